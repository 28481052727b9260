// Reading and writing numbers at a byte position with an explicit byte order.
//
// Wire formats and fixed-layout records are read and written through these,
// never by casting a record pointer over a buffer. "Host" order is the order
// of the caller's records (little-endian on every platform the library is
// built for); memcpy keeps those accesses free of alignment assumptions.
#pragma once

#include <cstdint>
#include <cstring>

namespace byteorder {

inline uint16_t GetBe16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
inline uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t GetBe64(const uint8_t* p) { return uint64_t(GetBe32(p)) << 32 | GetBe32(p + 4); }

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
inline void PutBe64(uint8_t* p, uint64_t v)
{
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}

inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | uint16_t(p[1]) << 8); }
inline uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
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
inline float GetHostFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PutHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void PutHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void PutHostFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// A big-endian field of a device record into a host-order field of a caller's.
inline void BeToHost16(uint8_t* host, const uint8_t* be) { PutHost16(host, GetBe16(be)); }
inline void BeToHost32(uint8_t* host, const uint8_t* be) { PutHost32(host, GetBe32(be)); }

} // namespace byteorder
