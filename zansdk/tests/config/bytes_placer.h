// Test-only images of records: a buffer of a given size with values placed
// at offsets, written here independently of the converters.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace placer {

struct Field {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

inline Field Be16(uint32_t off, uint16_t v) { return {off, {uint8_t(v >> 8), uint8_t(v)}}; }
inline Field Be32(uint32_t off, uint32_t v)
{
    return {off, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}};
}
inline Field Le16(uint32_t off, uint16_t v) { return {off, {uint8_t(v), uint8_t(v >> 8)}}; }
inline Field Le32(uint32_t off, uint32_t v)
{
    return {off, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}
inline Field U8(uint32_t off, uint8_t v) { return {off, {v}}; }
inline Field Bytes(uint32_t off, std::initializer_list<uint8_t> b) { return {off, std::vector<uint8_t>(b)}; }
inline Field Text(uint32_t off, const std::string& s) { return {off, std::vector<uint8_t>(s.begin(), s.end())}; }
// n bytes counting up from `first`.
inline Field Run(uint32_t off, uint32_t n, uint8_t first)
{
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return {off, b};
}

inline std::vector<uint8_t> Image(size_t size, std::initializer_list<Field> fields)
{
    std::vector<uint8_t> out(size, 0);
    for (const Field& f : fields) {
        if (f.offset + f.bytes.size() > size)
            throw std::out_of_range("field outside the image");
        std::memcpy(out.data() + f.offset, f.bytes.data(), f.bytes.size());
    }
    return out;
}

} // namespace placer
