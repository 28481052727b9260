/*
 * Decodes and encodes Base64 with the standard alphabet. Sextet maps a character to its 6-bit
 * value, or to -1 for anything else, '=' included. Both encoders share EncodeGroups, which can put
 * a CR LF after a fixed number of complete groups, and Base64EncodeLinesLength predicts exactly
 * what it writes with those breaks.
 */
#include "protocol/Base64Lines.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr size_t kGroupsPerLine = 20;

} // namespace

int Base64Decode(const char* text, uint8_t* out, size_t outSize, size_t count)
{
    if (text == nullptr || out == nullptr || count == 0 || outSize == 0)
        return -1;
    size_t written = 0;
    size_t i = 0;
    while (i < count && text[i] != '\0') {
        if (text[i] == '\r' || text[i] == '\n') {
            ++i;
            continue;
        }
        // A group is four characters inside count, with no CR or LF within it; a shorter remainder
        // fails.
        if (count - i < 4)
            return -1;
        const char* g = text + i;
        const int a = Sextet(g[0]);
        const int b = Sextet(g[1]);
        if (a < 0 || b < 0)
            return -1;
        int c = 0;
        int d = 0;
        size_t bytes;
        // "xx==" yields one byte and "xxx=" two. An '=' in the first two places already failed in
        // Sextet.
        if (g[2] == '=') {
            if (g[3] != '=')
                return -1;
            bytes = 1;
        } else if (g[3] == '=') {
            c = Sextet(g[2]);
            bytes = 2;
        } else {
            c = Sextet(g[2]);
            d = Sextet(g[3]);
            bytes = 3;
        }
        // c and d stay 0 for the padded positions, so only a bad real character fails here.
        if (c < 0 || d < 0)
            return -1;
        // The + 1 keeps room for the terminating zero: with outSize 4, a three-byte group fits
        // exactly.
        if (outSize - written < bytes + 1)
            return -1;
        // The four 6-bit values make 24 bits, and the bytes are taken from the high end down.
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out[written++] = uint8_t(v >> 16);
        if (bytes > 1)
            out[written++] = uint8_t(v >> 8);
        if (bytes > 2)
            out[written++] = uint8_t(v);
        i += 4;
    }
    out[written] = 0;
    return int(written);
}

size_t Base64EncodeLinesLength(size_t length)
{
    // For 64 bytes: 21 complete groups plus one partial make 88 characters, and 21 / 20 gives one
    // CR LF, so 90. For 60 bytes the 20th group is also the last, and the result still ends in CR
    // LF: 82.
    const size_t complete = length / 3;
    const size_t groups = complete + (length % 3 != 0 ? 1 : 0);
    return groups * 4 + (complete / kGroupsPerLine) * 2;
}

namespace {

// Writes the groups of `length` bytes, a CR LF after every `lineGroups`
// complete groups (0: none); returns the characters written.
size_t EncodeGroups(const uint8_t* data, size_t length, char* out, size_t lineGroups)
{
    size_t pos = 0;
    size_t groups = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[pos++] = kAlphabet[(v >> 18) & 63];
        out[pos++] = kAlphabet[(v >> 12) & 63];
        out[pos++] = kAlphabet[(v >> 6) & 63];
        out[pos++] = kAlphabet[v & 63];
        // groups is only counted when breaks are requested.
        if (lineGroups != 0 && ++groups % lineGroups == 0) {
            out[pos++] = '\r';
            out[pos++] = '\n';
        }
    }
    const size_t rest = length - i;
    if (rest != 0) {
        // Missing input bytes count as zero bits.
        const uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0u);
        out[pos++] = kAlphabet[(v >> 18) & 63];
        out[pos++] = kAlphabet[(v >> 12) & 63];
        out[pos++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[pos++] = '=';
    }
    return pos;
}

} // namespace

int Base64EncodeLines(const uint8_t* data, size_t length, char* out, size_t outSize)
{
    if (data == nullptr || out == nullptr || length == 0)
        return -1;
    const size_t need = Base64EncodeLinesLength(length);
    // A length that does not fit in int could not be returned.
    if (outSize < need || need > size_t(INT32_MAX))
        return -1;
    return int(EncodeGroups(data, length, out, kGroupsPerLine));
}

size_t Base64EncodeGroups(const uint8_t* data, size_t length, char* out)
{
    return EncodeGroups(data, length, out, 0);
}
