/*
 * Converts text between UTF-8 and a configurable or locale-derived code page through iconv, and
 * provides null-tolerant string, comparison and integer parsing and formatting helpers. The
 * configured code page is one process-wide string guarded by a mutex. Each conversion reads it
 * once through CurrentCodePage, then either returns the bytes unchanged or runs Convert, which
 * replaces each unconvertible character with '?'. Both integer parsers share ParseInteger, which
 * reports overflow and lets each public form pick its own overflow result; both formatters share
 * FormatInteger. Comparisons pass null arguments through CompareNull before reading any byte.
 */
#include "lux_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex& CodePageLock()
{
    static std::mutex m;
    return m;
}

std::string& ConfiguredCodePage()
{
    // Allocated on the heap and never destroyed, so the string outlives static destruction at
    // exit.
    static std::string& s = *new std::string();
    return s;
}

std::string CurrentCodePage()
{
    {
        std::lock_guard<std::mutex> g(CodePageLock());
        // The configured name is copied out under the lock, so a concurrent LUX_SetAnsiCodePage
        // cannot change it mid-read; an empty name means the locale decides.
        if (!ConfiguredCodePage().empty())
            return ConfiguredCodePage();
    }
    const char* cs = nl_langinfo(CODESET);
    return cs ? cs : "";
}

bool PassesThrough(const std::string& cp)
{
    // Drops '-' and '_' and upper-cases, so "utf-8", "UTF_8" and "Utf8" all become "UTF8"; an
    // empty name, meaning no code set is known, also passes through.
    std::string u;
    for (char c : cp)
        if (c != '-' && c != '_')
            u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u.empty() || u == "UTF8" || u == "ANSIX3.41968" || u == "ASCII" || u == "USASCII";
}

// Bytes of the UTF-8 character at p; 1 for a byte that starts none.
size_t Utf8SequenceLength(const char* p, size_t left)
{
    const auto lead = static_cast<unsigned char>(p[0]);
    // Lead bytes F0–F7 give four bytes, E0–EF three and C2–DF two; C0, C1, continuation bytes and
    // ASCII give 1. F8–FF land in the three-byte branch and are turned into 1 by the check below.
    // Example: "\xE4\xB8" with left 2 gives len 3 > left, so 1.
    const size_t len = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
    if (len > left || lead > 0xF7)
        return 1;
    // Every following byte must have the 10xxxxxx form; otherwise only the lead byte is skipped,
    // and the next byte gets its own chance to start a character.
    for (size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
            return 1;
    return len;
}

std::string Convert(const char* text, const std::string& to, const std::string& from)
{
    // Only a UTF-8 source is skipped by whole characters; any other source is skipped one byte at
    // a time.
    const bool fromUtf8 = from == "UTF-8";
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text; // unknown code page: leave the bytes alone
    std::string out;
    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
    // Output is collected in 1024-byte chunks; iconv reports E2BIG when a chunk fills, the chunk
    // is appended, and the loop goes on with the input pointer already advanced.
    char buf[1024];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, sizeof buf - oLeft);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // Invalid, cut-off or not representable: one '?' for the
            // character, go on.
            const size_t skip = fromUtf8 ? Utf8SequenceLength(in, inLeft) : 1;
            out += '?';
            in += skip;
            inLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // A final call with no input writes any shift sequence needed to return a stateful target
    // encoding to its initial state.
    char* o = buf;
    size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    iconv_close(cd);
    return out;
}

int DigitValue(char c)
{
    // Maps 0-9, a-z and A-Z to 0–35 and anything else to 99, which ends the digit loop for every
    // accepted base, since bases stop at 16.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Parses into a magnitude; `overflow` when it passes `limit`.
int64_t ParseInteger(const char* text, char** end, int base, uint64_t posLimit, uint64_t negLimit, bool* overflow)
{
    *overflow = false;
    // The end pointer starts at the text itself and moves only once a digit is read, so input
    // without digits leaves it at the start even after spaces or a sign.
    if (end)
        *end = const_cast<char*>(text);
    if (!text || base < 0 || base == 1 || base > 16)
        return 0;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The 0x prefix is taken only when a hex digit follows it; "0xg" in base 0 becomes base 8 and
    // parses just "0", leaving the end at the 'x'.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    // The negative limit is one larger than the positive one, which admits the most negative
    // value, e.g. -2147483648 for the 32-bit form.
    const uint64_t limit = negative ? negLimit : posLimit;
    uint64_t value = 0;
    const char* digitsStart = p;
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        // Checks before multiplying so the magnitude never wraps. With limit 2147483647 and value
        // 214748364: digit 7 gives 2147483640 / 10 = 214748364, not greater, so value becomes
        // 2147483647; digit 8 gives 214748363, so overflow is set. Digits after an overflow are
        // still consumed, so the end lands after the whole number.
        if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            *overflow = true;
        else
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (p == digitsStart)
        return 0; // no digit: the end stays at the start
    if (end)
        *end = const_cast<char*>(p);
    if (*overflow)
        return negative ? -1 : 1; // the sign of the clamp
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN without signed
    // overflow.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

char* FormatInteger(char* buffer, uint64_t magnitude, bool negative, int base)
{
    // 72 bytes exceed the 64 digits of the longest case, a 64-bit magnitude in base 2.
    char digits[72];
    int n = 0;
    // Digits come out least significant first and are copied back reversed; the do-while makes
    // zero print as "0".
    do {
        const int d = static_cast<int>(magnitude % static_cast<uint64_t>(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= static_cast<uint64_t>(base);
    } while (magnitude != 0);
    char* o = buffer;
    if (negative)
        *o++ = '-';
    while (n > 0)
        *o++ = digits[--n];
    *o = '\0';
    return buffer;
}

int CompareNull(const char* a, const char* b, bool* done)
{
    *done = !a || !b;
    if (!a && !b)
        return 0;
    return !a ? -1 : 1;
}

int Upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

} // namespace

std::string LUX_AnsiToUtf8(const char* text)
{
    if (!text)
        return {};
    const std::string cp = CurrentCodePage();
    if (PassesThrough(cp))
        return text;
    return Convert(text, "UTF-8", cp);
}

std::string LUX_Utf8ToAnsi(const char* text)
{
    if (!text)
        return {};
    const std::string cp = CurrentCodePage();
    if (PassesThrough(cp))
        return text;
    return Convert(text, cp, "UTF-8");
}

int LUX_SetAnsiCodePage(const char* codePage)
{
    if (codePage && *codePage) {
        iconv_t cd = iconv_open("UTF-8", codePage);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return LUX_ERROR;
        iconv_close(cd);
    }
    std::lock_guard<std::mutex> g(CodePageLock());
    // Null and empty both store an empty name, which CurrentCodePage reads as "use the locale".
    ConfiguredCodePage() = codePage ? codePage : "";
    return LUX_OK;
}

char* LUX_Itoa(char* buffer, int32_t value, int base)
{
    if (!buffer || base < 2 || base > 36)
        return nullptr;
    // Widening to 64 bits before negating makes INT32_MIN give the magnitude 2147483648. Other
    // bases print the 32-bit pattern, so -1 in base 16 is "ffffffff".
    if (base == 10 && value < 0)
        return FormatInteger(buffer, 0 - static_cast<uint64_t>(static_cast<int64_t>(value)), true, base);
    return FormatInteger(buffer, static_cast<uint32_t>(value), false, base);
}

char* LUX_Ltoa(char* buffer, int64_t value, int base)
{
    if (!buffer || base < 2 || base > 36)
        return nullptr;
    if (base == 10 && value < 0)
        return FormatInteger(buffer, 0 - static_cast<uint64_t>(value), true, base);
    return FormatInteger(buffer, static_cast<uint64_t>(value), false, base);
}

int64_t LUX_StrToInt64(const char* text, char** end, int base)
{
    bool overflow;
    const int64_t v = ParseInteger(text, end, base, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, &overflow);
    return overflow ? -1 : v;
}

int32_t LUX_StrToInt32(const char* text, char** end, int base)
{
    bool overflow;
    const int64_t v = ParseInteger(text, end, base, 0x7FFFFFFFull, 0x80000000ull, &overflow);
    // ParseInteger returns -1 or 1 on overflow, so the sign picks the clamp: "-99999999999" gives
    // INT32_MIN.
    if (overflow)
        return v < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(v);
}

int64_t LUX_AToI64(const char* text)
{
    return LUX_StrToInt64(text, nullptr, 10);
}

int32_t LUX_AToI32(const char* text)
{
    return LUX_StrToInt32(text, nullptr, 10);
}

char* LUX_Strcpy(char* destination, const char* source)
{
    if (!destination || !source)
        return nullptr;
    return std::strcpy(destination, source);
}

char* LUX_Strncpy(char* destination, const char* source, size_t n)
{
    if (!destination || !source)
        return nullptr;
    return std::strncpy(destination, source, n);
}

size_t LUX_CopyTextField(void* to, size_t toSize, const void* from, size_t fromSize)
{
    if (to == nullptr)
        return 0;
    // strnlen stops at the smaller size. Example: toSize 8, fromSize 16, "abc" copies 3 bytes and
    // zeroes 5; a 10-character unterminated field with toSize 8 copies 8 and zeroes none.
    const size_t limit = fromSize < toSize ? fromSize : toSize;
    const size_t n = from ? strnlen(static_cast<const char*>(from), limit) : 0;
    if (n != 0)
        std::memmove(to, from, n);
    std::memset(static_cast<char*>(to) + n, 0, toSize - n);
    return n;
}

char* LUX_Strdup(const char* text)
{
    return text ? ::strdup(text) : nullptr;
}

char* LUX_Strndup(const char* text, size_t n)
{
    return text ? ::strndup(text, n) : nullptr;
}

int LUX_Strcmp(const char* a, const char* b)
{
    bool done;
    const int r = CompareNull(a, b, &done);
    if (done)
        return r;
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    // Stops at the first difference or at a's terminator; comparing as unsigned char orders bytes
    // above 0x7F after ASCII.
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

int LUX_Strncmp(const char* a, const char* b, size_t n)
{
    bool done;
    const int r = CompareNull(a, b, &done);
    if (done)
        return n == 0 ? 0 : r;
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        // A shared terminator gives 0 through the subtraction; n bounds the comparison even when
        // neither string ends.
        if (*x != *y || !*x)
            return static_cast<int>(*x) - static_cast<int>(*y);
    }
    return 0;
}

int LUX_Strcasecmp(const char* a, const char* b)
{
    return LUX_Strncasecmp(a, b, static_cast<size_t>(-1));
}

int LUX_Strncasecmp(const char* a, const char* b, size_t n)
{
    bool done;
    const int r = CompareNull(a, b, &done);
    if (done)
        return n == 0 ? 0 : r;
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        const int cx = Upper(*x);
        const int cy = Upper(*y);
        // Both sides are folded with Upper before comparing, so "a" against "B" gives 'A' - 'B' =
        // -1.
        if (cx != cy || !*x)
            return cx - cy;
    }
    return 0;
}

char* LUX_Strchr(const char* text, int c)
{
    if (!text)
        return nullptr;
    const char ch = static_cast<char>(c);
    for (const char* p = text; *p; ++p)
        if (*p == ch)
            return const_cast<char*>(p);
    return nullptr;
}

void* LUX_Memchr(const void* buffer, int byte, size_t n)
{
    if (!buffer)
        return nullptr;
    return const_cast<void*>(std::memchr(buffer, byte, n));
}

char* LUX_Strstr(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return nullptr;
    return const_cast<char*>(std::strstr(text, pattern));
}

char* LUX_Strnstr(const char* text, const char* pattern, size_t n)
{
    if (!text || !pattern)
        return nullptr;
    // Never read the pattern past its end.
    const size_t len = strnlen(pattern, n);
    // An empty pattern, or an n of 0, matches at the start of the text.
    if (len == 0)
        return const_cast<char*>(text);
    for (const char* p = text; *p; ++p) {
        // Reads no further than len bytes, ending the scan once fewer remain. Example: text
        // "abcd", pattern "cdx", n 2: len is 2 and the match is at "cd".
        if (strnlen(p, len) < len)
            return nullptr; // the rest of the text is shorter than the pattern
        if (std::memcmp(p, pattern, len) == 0)
            return const_cast<char*>(p);
    }
    return nullptr;
}

char* LUX_Strcasestr(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return nullptr;
    const size_t len = std::strlen(pattern);
    if (len == 0)
        return const_cast<char*>(text);
    for (const char* p = text; *p; ++p)
        if (::strncasecmp(p, pattern, len) == 0)
            return const_cast<char*>(p);
    return nullptr;
}

int LUX_Atoi(const char* text)
{
    return text ? std::atoi(text) : 0;
}

char* LUX_Strcat(char* destination, const char* source)
{
    if (!destination || !source)
        return nullptr;
    return std::strcat(destination, source);
}

size_t LUX_Strlen(const char* text)
{
    return text ? std::strlen(text) : 0;
}

int LUX_Memcmp(const void* a, const void* b, size_t n)
{
    // A zero length compares equal even with null pointers, before the null ordering applies.
    if (n == 0)
        return 0;
    if (!a || !b)
        return (!a && !b) ? 0 : (!a ? -1 : 1);
    const int r = std::memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int LUX_Stricmp(const char* a, const char* b)
{
    bool done;
    const int r = CompareNull(a, b, &done);
    // Non-null input goes to the system strcasecmp, whose folding follows the current locale
    // rather than the ASCII-only Upper of LUX_Strcasecmp.
    return done ? r : ::strcasecmp(a, b);
}

int LUX_Strnicmp(const char* a, const char* b, size_t n)
{
    bool done;
    const int r = CompareNull(a, b, &done);
    if (done)
        return n == 0 ? 0 : r;
    return ::strncasecmp(a, b, n);
}

char* LUX_Strrchr(const char* text, int c)
{
    // Unlike LUX_Strchr, std::strrchr with c of 0 returns the terminator.
    return text ? const_cast<char*>(std::strrchr(text, c)) : nullptr;
}
