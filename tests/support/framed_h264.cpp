/*
 * Cuts an Annex-B H.264 file into access units using ffprobe's packet lines, then wraps units in
 * the frame format's headers. SplitH264 takes each unit's bytes from the file at ffprobe's offset
 * and length. FrameUnits gives key units the FD header and all others the FC header. Every header
 * field is written byte by byte from the caller's values.
 */
#include "framed_h264.h"

#include "testsupport.h"

#include <sstream>

namespace halvex::test {

std::vector<AccessUnit> SplitH264(const std::string& path, CommandResult* probe)
{
    const CommandResult r =
        RunCommand({"ffprobe", "-v", "error", "-show_entries", "packet=size,pos,flags", "-of", "csv=p=0", path});
    if (probe)
        *probe = r;
    const std::string raw = ReadFile(path);
    std::vector<AccessUnit> units;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // Each csv line is "size,pos,flags", e.g. "512,0,K__" gives 512 bytes at offset 0, key; a
        // line without two commas is skipped.
        const size_t a = line.find(','), b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const size_t size = std::stoul(line.substr(0, a)), pos = std::stoul(line.substr(a + 1, b - a - 1));
        if (pos + size > raw.size())
            continue;
        // A unit is key when a 'K' appears in the flags after the second comma.
        units.push_back({raw.substr(pos, size), line.find('K', b) != std::string::npos});
    }
    return units;
}

void PutLe32(std::string& out, uint32_t v)
{
    // Least significant byte first: 0x01020304 appends 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i) & 0xFF));
}

uint32_t PackTime(int y, int mo, int d, int h, int mi, int s)
{
    // Second in bits 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, years since 2000 from
    // bit 26.
    return uint32_t(y - 2000) << 26 | uint32_t(mo) << 22 | uint32_t(d) << 17 | uint32_t(h) << 12 |
           uint32_t(mi) << 6 | uint32_t(s);
}

std::string KeyFrame(const std::string& payload, uint8_t rateByte, int width, int height, uint32_t time)
{
    // The length argument keeps the two leading zero bytes, which a plain C-string constructor
    // would stop at.
    std::string f("\x00\x00\x01\xFD", 4);
    f.push_back(2);
    f.push_back(char(rateByte));
    // Sizes are stored in units of 8 pixels: a width of 1920 becomes 240.
    f.push_back(char(width / 8));
    f.push_back(char(height / 8));
    PutLe32(f, time);
    PutLe32(f, uint32_t(payload.size()));
    return f + payload;
}

std::string VideoFrame(const std::string& payload)
{
    std::string f("\x00\x00\x01\xFC", 4);
    PutLe32(f, uint32_t(payload.size()));
    return f + payload;
}

std::string FrameUnits(const std::vector<AccessUnit>& units, uint8_t rateByte, int width, int height, uint32_t time)
{
    std::string out;
    for (const AccessUnit& u : units)
        out += u.key ? KeyFrame(u.bytes, rateByte, width, height, time) : VideoFrame(u.bytes);
    return out;
}

} // namespace halvex::test
