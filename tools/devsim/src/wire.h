// Byte order helpers of the private protocol as the device reads and writes
// it: big-endian words, except the client IPv4 field (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim::wire {

inline uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void AppendBe32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    PutBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Header sizes by form.
inline constexpr size_t kNormalHeader = 32;
inline constexpr size_t kNormalHeader6 = 48;
inline constexpr size_t kLoginHeader = 36;
inline constexpr size_t kLoginHeader6 = 52;
inline constexpr size_t kPushHeader = 20;
inline constexpr size_t kPushHeaderMax = 128;
inline constexpr size_t kReplyHeader = 16;

// Largest request the device reads: the body limit plus the largest header.
inline constexpr uint32_t kMaxRequest = 0x300000 + 52;

inline bool IsLoginCommand(uint32_t command) { return command == 0x10000 || command == 0x10010; }

} // namespace devsim::wire
