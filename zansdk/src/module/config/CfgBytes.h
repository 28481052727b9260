// Explicit byte order for configuration records: device records are
// big-endian, caller records are in host order (little-endian on every
// platform the library is built for). Every access goes through these, never
// through a cast of a record pointer.
#pragma once

#include <cstdint>
#include <cstring>

namespace zcfg {

inline uint16_t GetBe16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
inline uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t GetHost16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t GetHost32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PutHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void PutHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace zcfg
