// The caller-record bytes that a get, an unchanged set and a second get may
// legitimately change, per SDK get command, each with its reason. Shared by
// the chain test over the simulated device's seeded records and the
// end-to-end test through the shipped library.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace lossy {

struct Range {
    uint32_t offset;
    uint32_t length;
    uint32_t count = 1;
    uint32_t stride = 0;
};

// A byte option that devices read from the last byte of a word and take in
// its first byte: what a get reads is not what a set sends.
inline const std::map<uint32_t, std::vector<Range>>& ZxrRanges()
{
    static const std::map<uint32_t, std::vector<Range>> ranges = {
        {104, {{52, 1}}},
        {200, {{52, 1}}},
        {1002, {{440, 1}}},
        // Entries outside their ranges (kind above 2, index 33 or more, count
        // above 16) are sent as zeros.
        {1054, {{8, 4752}}},
        {6122, {{8, 4752}}},
        // A set sends neither the first word nor flags 32-63.
        {1062, {{4, 4}, {52, 32}}},
        // Thousandths beyond a float's 24-bit precision do not survive it;
        // values on the 0.001 grid of a float's range do.
        {1181, {{40, 24}, {68, 4}}},
    };
    return ranges;
}

// Device-record bytes a set writes differently from what the get read:
// positions and rectangles are clamped, stream kinds and record types are
// mapped, the byte option moves within its word, and event handling entries
// 5 and 6 carry entries 9 and 10.
inline const std::map<uint32_t, std::vector<Range>>& WireRanges()
{
    static const std::map<uint32_t, std::vector<Range>> ranges = {
        {104, {{48, 8}, {380, 8}, {512, 8}, {524, 4}}},
        {200, {{48, 8}, {380, 8}, {512, 32}, {548, 4}}},
        {1002, {{108, 4}, {360, 4}, {1644, 8}, {1900, 32}, {1936, 4}}},
        {106, {{4, 1}, {16, 1}}},
        {132, {{4, 1}, {16, 1}}},
        {204, {{4, 1, 2, 16}}},
        {1040, {{4, 1, 4, 28}}},
        {108, {{10, 1, 7, 4}, {40, 1, 28, 8}}},
        {1004, {{10, 1, 7, 4}, {40, 1, 56, 8}}},
        {126, {{44, 16}}},
        {224, {{70, 2}}},
        {222, {{78, 2}}},
        // The size word of a type-1 stream source is written, never read.
        {1062, {{11292 + 4, 4, 64, 256}}},
        // The 16-bit device type follows the 8-bit one where that is set.
        {1100, {{138, 2}}},
        {1181, {{40, 24}, {68, 4}}},
        // The stream source of each analytics item writes its own size word.
        {163, {{8, 4, 28, 256}}},
    };
    return ranges;
}

// Clears the listed ranges of `bytes` for the record of `sdkGet`.
inline void Mask(const std::map<uint32_t, std::vector<Range>>& table, uint32_t sdkGet, std::vector<uint8_t>& bytes)
{
    auto it = table.find(sdkGet);
    if (it == table.end())
        return;
    for (const Range& r : it->second)
        for (uint32_t k = 0; k < r.count; ++k)
            for (uint32_t i = 0; i < r.length; ++i)
                if (r.offset + k * r.stride + i < bytes.size())
                    bytes[r.offset + k * r.stride + i] = 0;
}

} // namespace lossy
