/*
 * Loads an H.264 Annex-B file into access units and turns one access unit into RTP payloads.
 * SplitAnnexB cuts the bytes at each 00 00 01 start code. LoadSample groups the resulting NAL
 * units into pictures and keeps the first SPS and PPS it meets. Payloads sends each NAL unit whole
 * when it fits and cuts it into FU-A fragments when it does not.
 */
#include "rtsp_sample.h"

#include <fstream>
#include <iterator>

namespace devsim::rtsp {

namespace {

// Bytes before the first start code are dropped, and so are empty NAL units. For 00 00 00 01 67 AA
// 00 00 01 68, the first start code is matched at index 1, giving the NAL units 67 AA and 68; the
// leading zero of a 4-byte start code is trimmed from the unit before it.
std::vector<Nal> SplitAnnexB(const std::vector<uint8_t>& data)
{
    std::vector<Nal> nals;
    size_t i = 0;
    size_t start = std::string::npos;
    auto finish = [&](size_t end) {
        if (start == std::string::npos)
            return;
        while (end > start && data[end - 1] == 0)
            --end;  // trailing zeros belong to the next start code
        if (end > start)
            nals.emplace_back(data.begin() + std::ptrdiff_t(start), data.begin() + std::ptrdiff_t(end));
    };
    while (i + 3 <= data.size()) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    finish(data.size());
    return nals;
}

// Types 1 and 5 are coded slices, non-IDR and IDR; callers pass only non-empty units.
bool IsVcl(const Nal& n) { return (n[0] & 0x1F) == 1 || (n[0] & 0x1F) == 5; }

} // namespace

bool LoadSample(const std::string& path, Sample* sample, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open sample " + path;
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *sample = Sample{};
    std::vector<Nal> unit;
    bool unitHasPicture = false;
    for (Nal& nal : SplitAnnexB(data)) {
        const int type = nal[0] & 0x1F;
        // An access unit delimiter, SPS, PPS or SEI, or a slice whose first_mb_in_slice is 0
        // (first ue(v) bit set), ends the current unit only when that unit already holds a
        // picture; otherwise it joins the unit, so parameter sets stay with the picture they
        // precede.
        const bool startsUnit = type == 9 || type == 7 || type == 8 || type == 6 ||
                                (IsVcl(nal) && nal.size() > 1 && (nal[1] & 0x80));  // first_mb_in_slice == 0
        if (startsUnit && unitHasPicture) {
            sample->units.push_back(std::move(unit));
            unit.clear();
            unitHasPicture = false;
        }
        // Only the first SPS and PPS are kept for the description; later ones stay in their units.
        if (type == 7 && sample->sps.empty())
            sample->sps = nal;
        if (type == 8 && sample->pps.empty())
            sample->pps = nal;
        unitHasPicture = unitHasPicture || IsVcl(nal);
        unit.push_back(std::move(nal));
    }
    // NAL units after the last picture are dropped.
    if (unitHasPicture)
        sample->units.push_back(std::move(unit));
    if (sample->units.empty() || sample->sps.empty() || sample->pps.empty()) {
        *error = "sample holds no H.264 pictures with parameter sets: " + path;
        return false;
    }
    return true;
}

std::vector<std::vector<uint8_t>> Payloads(const std::vector<Nal>& unit, size_t maxPayload)
{
    std::vector<std::vector<uint8_t>> out;
    for (const Nal& nal : unit) {
        if (nal.size() <= maxPayload) {
            out.push_back(nal);
            continue;
        }
        // The FU indicator keeps the F and NRI bits and uses type 28, and the original header byte
        // is replaced by the FU header. A 2500-byte NAL unit with maxPayload 1000 sends 2499 body
        // bytes in 998-byte pieces: 998, 998 and 503, giving packets of 1000, 1000 and 505 bytes.
        const uint8_t indicator = uint8_t((nal[0] & 0xE0) | 28);
        const uint8_t type = nal[0] & 0x1F;
        const size_t chunk = maxPayload - 2;
        for (size_t pos = 1; pos < nal.size(); pos += chunk) {
            const size_t n = std::min(chunk, nal.size() - pos);
            std::vector<uint8_t> p;
            p.reserve(n + 2);
            p.push_back(indicator);
            uint8_t header = type;
            if (pos == 1)
                header |= 0x80;
            if (pos + n == nal.size())
                header |= 0x40;
            p.push_back(header);
            p.insert(p.end(), nal.begin() + std::ptrdiff_t(pos), nal.begin() + std::ptrdiff_t(pos + n));
            out.push_back(std::move(p));
        }
    }
    return out;
}

} // namespace devsim::rtsp
