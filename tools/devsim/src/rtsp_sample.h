// H.264 sample of the RTSP server: an Annex-B file cut into access units
// and the RTP packets (RFC 6184 single NAL unit and FU-A) of one unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim::rtsp {

using Nal = std::vector<uint8_t>;

struct Sample {
    std::vector<std::vector<Nal>> units;   // access units, NAL units without start codes
    Nal sps, pps;
};

bool LoadSample(const std::string& path, Sample* sample, std::string* error);

// RTP payloads of one access unit; the last one carries the marker bit.
std::vector<std::vector<uint8_t>> Payloads(const std::vector<Nal>& unit, size_t maxPayload);

} // namespace devsim::rtsp
