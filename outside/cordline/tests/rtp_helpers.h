// Test helpers: RTP to Annex-B H.264, decoded-frame checksums by ffmpeg and
// the MD5 of a picture handed to a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cordtest {

using Packet = std::vector<uint8_t>;

// Payloads of H.264 RTP packets (single NAL, STAP-A, FU-A) as an Annex-B stream.
std::string ToAnnexB(const std::vector<Packet>& packets);

// MD5 of every decoded frame of an Annex-B file, by ffmpeg's framemd5 muxer;
// the first `limit` frames when limit > 0. Empty when ffmpeg fails.
std::vector<std::string> FrameMd5(const std::string& path, int limit = 0);
std::vector<std::string> FrameMd5FromUrl(const std::vector<std::string>& inputArgs, int limit);

// MD5 of `size` bytes at `data`, as lowercase hex.
std::string Md5Hex(const char* data, size_t size);

uint16_t Seq(const Packet& p);
uint32_t Ssrc(const Packet& p);

} // namespace cordtest
