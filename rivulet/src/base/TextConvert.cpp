/*
 * Converts UTF-8 to GB2312 through iconv, feeding it one validated UTF-8 character per call so
 * that each bad byte or unconvertible character becomes exactly one '?' and conversion goes on.
 * Utf8ToAnsiCopy and Utf8ToAnsiText both run Convert and differ only in handing back a malloc copy
 * or a string.
 */
#include "TextConvert.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rivulet {
namespace {

// Length of the valid UTF-8 sequence at p (at most `left` bytes), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (len > left)
        return 0;
    // The mask keeps the payload bits of the lead byte: for len 3 it is 0x7F >> 3 = 0x0F.
    uint32_t cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF; for C0 80 the value is 0, below
    // 0x80, so each of the two bytes becomes '?'.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool Convert(const char* utf8, std::string& out)
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    const size_t total = std::strlen(utf8);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(utf8);
    size_t pos = 0;
    out.clear();
    // A single GB2312 character takes at most two bytes, so 256 is ample for one call.
    char buf[256];
    while (pos < total) {
        const size_t seq = Utf8SequenceLength(in + pos, total - pos);
        if (seq == 0) {
            out.push_back('?');
            ++pos;
            continue;
        }
        // One character at a time keeps the error handling exact.
        char* src = const_cast<char*>(reinterpret_cast<const char*>(in + pos));
        size_t srcLeft = seq;
        char* dst = buf;
        size_t dstLeft = sizeof(buf);
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            // Resets the converter's shift state after a failure so the next character starts
            // clean.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
        } else {
            out.append(buf, sizeof(buf) - dstLeft);
        }
        pos += seq;
    }
    iconv_close(cd);
    return true;
}

}  // namespace

char* Utf8ToAnsiCopy(const char* utf8)
{
    if (!utf8)
        return nullptr;
    std::string text;
    if (!Convert(utf8, text))
        return nullptr;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

std::string Utf8ToAnsiText(const char* utf8)
{
    std::string text;
    if (!utf8 || !Convert(utf8, text))
        return {};
    return text;
}

}  // namespace rivulet
