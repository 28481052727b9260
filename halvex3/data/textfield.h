// Fixed-size, zero-terminated text fields of the file records: bounded reads
// and writes that always leave a terminator and never split a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace halvex3 {

// Length of `text` cut to at most `max` bytes without splitting a UTF-8
// sequence.
inline size_t Utf8CutLength(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text.size();
    size_t n = max;
    // Step back over continuation bytes to the start of the cut sequence.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

template <size_t N>
inline void SetField(char (&field)[N], std::string_view text)
{
    static_assert(N > 0);
    const size_t n = Utf8CutLength(text, N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// A field's text: up to its first zero or its end (a full field has no
// terminator).
inline std::string_view FieldText(const char* field, size_t size)
{
    const void* end = std::memchr(field, 0, size);
    return std::string_view(field, end ? size_t(static_cast<const char*>(end) - field) : size);
}

template <size_t N>
inline std::string_view FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// atoi-like: optional blanks and sign, then the leading decimal digits; 0 when
// there are none. Out-of-range values are clamped instead of overflowing.
inline int ParseLeadingInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return 0;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// A decimal number as the files hold it: optional blanks and sign, then the
// leading digits; 0 for null or without digits. Values up to 2^32 - 1 wrap
// back to the negative int they were written from (identifiers and times are
// written unsigned); anything beyond the 32-bit range is clamped.
inline int ParseWrappedInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return 0;
    if (v > 0xFFFFFFFFLL)
        v = 0xFFFFFFFFLL;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

} // namespace halvex3
