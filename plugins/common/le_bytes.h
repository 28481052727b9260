// Little-endian 32-bit words at a byte position: the frame headers the
// plug-ins write and the device records of their libraries. Read and written
// byte by byte, never by casting a record pointer over a buffer.
#pragma once

#include <cstdint>

namespace le_bytes {

inline uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace le_bytes
