/*
 * Converts between address text, the SDK's 28-byte address record and system socket addresses.
 * IPv4 and IPv6 text is parsed and written by the local routines ParseV4, ParseV6 and FormatV6;
 * the one exception is LUX_MakeAddrByString, which reads IPv4 text with the system's inet_addr.
 * Ports and IPv4 addresses inside the record stay in network order. The constructors convert
 * host-order ports on the way in, and the readers convert them back. LuxAddrToSys and
 * LuxAddrFromSys are the only places where SDK family codes meet the system's codes.
 */
#include "lux_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

uint16_t LUX_Htons(uint16_t v) { return htons(v); }
uint16_t LUX_Ntohs(uint16_t v) { return ntohs(v); }
uint32_t LUX_Htonl(uint32_t v) { return htonl(v); }
uint32_t LUX_Ntohl(uint32_t v) { return ntohl(v); }

namespace {

// Accepts both the SDK code 23 and the system's AF_INET6, so callers may pass either code wherever
// this check is used.
bool IsV6Family(int family) { return family == LUX_AF_INET6 || family == AF_INET6; }

// The -1 for a non-hex character is what ends the digit loop in ParseV6.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four decimal parts, each below 256, separated by single dots; the
// whole text must be consumed.
bool ParseV4(const char* p, uint8_t out[4])
{
    // The check against 255 runs after each digit, so "256" fails at its third digit and a long
    // run of digits can never overflow v. Leading zeros pass, so "010" reads as 10.
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p - '0');
            if (v > 255) return false;
            ++p;
        }
        out[part] = uint8_t(v);
    }
    return *p == '\0';
}

// Collects up to eight 16-bit groups and remembers where "::" stood, then expands the gap with
// zero groups. For "1::2" the groups are 1 and 2 with the gap at index 1, giving 1,0,0,0,0,0,0,2.
bool ParseV6(const char* p, uint8_t out[16])
{
    uint16_t groups[8] = {};
    int n = 0;
    int gap = -1;  // group index where "::" stands
    bool tail4 = false;
    uint8_t v4[4] = {};

    // A leading "::" is handled here because the loop expects a group before each colon. A single
    // leading colon fails.
    if (*p == ':') {
        if (p[1] != ':') return false;
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        const char* start = p;
        unsigned v = 0;
        int digits = 0;
        // Takes at most four hex digits per group, so "12345::" fails at the fifth digit.
        while (HexValue(*p) >= 0) {
            if (++digits > 4) return false;
            v = (v << 4) | unsigned(HexValue(*p));
            ++p;
        }
        // The hex loop has already eaten the first decimal part of the tail, so ParseV4 starts
        // again from the beginning of that part.
        if (*p == '.') {
            // A dotted IPv4 tail ends the text and needs two free groups.
            if (n > 6 || !ParseV4(start, v4)) return false;
            tail4 = true;
            break;
        }
        // An empty group, which comes from a stray colon, fails here, and so does a ninth group.
        if (digits == 0 || n == 8) return false;
        groups[n++] = uint16_t(v);
        if (*p == '\0') break;
        if (*p != ':') return false;
        ++p;
        // A second colon marks the gap just before the next group, at index n. A second "::"
        // anywhere fails.
        if (*p == ':') {
            if (gap >= 0) return false;
            gap = n;
            ++p;
        } else if (*p == '\0') {
            return false;  // a single trailing colon
        }
    }

    int total = n + (tail4 ? 2 : 0);
    // With a gap at least one zero group must be filled in, so "1:2:3:4:5:6:7::8" (total 8) fails.
    // Without a gap, exactly eight groups are required.
    if (gap >= 0 ? total > 7 : total != 8) return false;

    uint16_t full[8] = {};
    int zeros = 8 - total;
    int out_i = 0;
    for (int i = 0; i < n; ++i) {
        if (i == gap) out_i += zeros;
        full[out_i++] = groups[i];
    }
    // The gap sits after the last group, as in "1::", so the zeros fill the end of the address.
    if (gap == n) out_i += zeros;
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = uint8_t(full[i] >> 8);
        out[2 * i + 1] = uint8_t(full[i] & 0xff);
    }
    // Groups 6 and 7 are still zero at this point, because the tail counted as two groups in
    // total. The four IPv4 bytes fill them.
    if (tail4) std::memcpy(out + 12, v4, 4);
    return true;
}

// Writes the text into tmp (large enough for any address) and returns its
// length.
int FormatV6(const uint8_t* a, char* tmp)
{
    // Finds the longest run of zero groups. Because the comparison is strict, the first of several
    // equal runs wins.
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = uint16_t((a[2 * i] << 8) | a[2 * i + 1]);

    int bestBase = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0) ++j;
        if (j - i > bestLen) {
            bestBase = i;
            bestLen = j - i;
        }
        i = j;
    }
    // A single zero group is written as "0", never as "::".
    if (bestLen < 2) bestBase = -1;

    char* o = tmp;
    for (int i = 0; i < 8; ++i) {
        if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLen) {
            if (i == bestBase) *o++ = ':';
            continue;
        }
        if (i != 0) *o++ = ':';
        if (i == 6 && bestBase == 0 && (bestLen == 6 || (bestLen == 5 && w[5] == 0xffff))) {
            o += std::sprintf(o, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
            break;
        }
        o += std::sprintf(o, "%x", w[i]);
    }
    // A zero run that reaches group 7 needs one more colon. For 1,0,0,0,0,0,0,0 the loop writes
    // "1:" and this line makes it "1::". For all zeros it gives "::".
    if (bestBase >= 0 && bestBase + bestLen == 8) *o++ = ':';
    *o = '\0';
    return int(o - tmp);
}

}  // namespace

int LuxFamilyToSys(int family)
{
    if (family == LUX_AF_INET) return AF_INET;
    if (IsV6Family(family)) return AF_INET6;
    return family;
}

// Port and address are copied as they are, because both are already in network order. For IPv6,
// the ipv4 field becomes the flow word and reserved becomes the scope id.
int LuxAddrToSys(const LUX_ADDR_T* addr, sockaddr_storage* sa, unsigned* len)
{
    if (addr == nullptr || sa == nullptr || len == nullptr) return LUX_FAIL;
    // Zeroing first clears every byte the chosen family does not set, such as sin_zero.
    std::memset(sa, 0, sizeof(*sa));
    if (addr->family == LUX_AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(sa);
        in->sin_family = AF_INET;
        in->sin_port = addr->port;
        in->sin_addr.s_addr = addr->ipv4;
        *len = sizeof(sockaddr_in);
        return LUX_OK;
    }
    if (addr->family == LUX_AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = addr->port;
        in6->sin6_flowinfo = addr->ipv4;
        std::memcpy(&in6->sin6_addr, addr->ipv6, 16);
        in6->sin6_scope_id = addr->reserved;
        *len = sizeof(sockaddr_in6);
        return LUX_OK;
    }
    return LUX_FAIL;
}

int LuxAddrFromSys(const sockaddr* sa, unsigned len, LUX_ADDR_T* out)
{
    if (sa == nullptr || out == nullptr) return LUX_FAIL;
    // A length shorter than the family's structure fails, so no bytes are read beyond what the
    // caller passed.
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof(in));
        std::memset(out, 0, sizeof(*out));
        out->family = LUX_AF_INET;
        out->port = in.sin_port;
        out->ipv4 = in.sin_addr.s_addr;
        return LUX_OK;
    }
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof(in6));
        std::memset(out, 0, sizeof(*out));
        out->family = LUX_AF_INET6;
        out->port = in6.sin6_port;
        out->ipv4 = in6.sin6_flowinfo;
        std::memcpy(out->ipv6, &in6.sin6_addr, 16);
        out->reserved = in6.sin6_scope_id;
        return LUX_OK;
    }
    return LUX_FAIL;
}

// IPv4 text never goes through ParseV4 here; inet_addr gives the address already in network order.
// INADDR_ANY is 0 in either byte order.
int LUX_MakeAddrByString(int family, const char* text, uint16_t port, LUX_ADDR_T* out)
{
    if (out == nullptr) return LUX_FAIL;
    const bool any = text == nullptr || text[0] == '\0';
    if (family == LUX_AF_INET) {
        uint32_t a = INADDR_ANY;
        if (!any) {
            a = inet_addr(text);
            if (a == INADDR_NONE) return LUX_FAIL;
        }
        return LUX_MakeAddr4ByInt(a, port, out);
    }
    if (family == LUX_AF_INET6) {
        uint8_t a[16] = {};
        // With null or empty text, a stays all zero bytes.
        if (!any && LUX_InetPton(LUX_AF_INET6, text, a) != LUX_OK) return LUX_FAIL;
        return LUX_MakeAddrByIPv6(a, port, out);
    }
    return LUX_FAIL;
}

int LUX_MakeAddr4ByInt(uint32_t addr, uint16_t port, LUX_ADDR_T* out)
{
    if (out == nullptr) return LUX_FAIL;
    std::memset(out, 0, sizeof(*out));
    out->family = LUX_AF_INET;
    out->port = htons(port);
    out->ipv4 = addr;
    return LUX_OK;
}

int LUX_MakeAddrByIPv6(const uint8_t* addr16, uint16_t port, LUX_ADDR_T* out)
{
    if (addr16 == nullptr || out == nullptr) return LUX_FAIL;
    std::memset(out, 0, sizeof(*out));
    out->family = LUX_AF_INET6;
    out->port = htons(port);
    std::memcpy(out->ipv6, addr16, 16);
    return LUX_OK;
}

int LUX_SetAddrPort(LUX_ADDR_T* addr, uint16_t port)
{
    if (addr == nullptr) return LUX_FAIL;
    addr->port = htons(port);
    return LUX_OK;
}

int LUX_CopyAddr(const LUX_ADDR_T* src, int count, LUX_ADDR_T* dst)
{
    // count limits the copy to between 1 and 28 bytes, so a short count copies only the leading
    // fields, such as family and port.
    if (src == nullptr || dst == nullptr || count <= 0 || count > int(sizeof(LUX_ADDR_T)))
        return LUX_FAIL;
    // memmove, so src and dst may overlap.
    std::memmove(dst, src, size_t(count));
    return LUX_OK;
}

int LUX_GetAddrType(const LUX_ADDR_T* addr) { return addr ? addr->family : LUX_FAIL; }

uint16_t LUX_GetAddrPort(const LUX_ADDR_T* addr) { return addr ? ntohs(addr->port) : 0; }

int LUX_GetAddrIPv4(const LUX_ADDR_T* addr, uint32_t* out)
{
    if (addr == nullptr || out == nullptr || addr->family != LUX_AF_INET) return LUX_FAIL;
    *out = addr->ipv4;
    return LUX_OK;
}

int LUX_GetAddrIPv6(const LUX_ADDR_T* addr, uint8_t* out16)
{
    if (addr == nullptr || out16 == nullptr || addr->family != LUX_AF_INET6) return LUX_FAIL;
    std::memcpy(out16, addr->ipv6, 16);
    return LUX_OK;
}

char* LUX_GetAddrStringEx(const LUX_ADDR_T* addr, char* buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0) return nullptr;
    // ipv4 is in network order, so reading its bytes in memory order gives the dotted text
    // directly.
    if (addr->family == LUX_AF_INET) return LUX_InetNtop(LUX_AF_INET, &addr->ipv4, buf, size);
    if (addr->family == LUX_AF_INET6) return LUX_InetNtop(LUX_AF_INET6, addr->ipv6, buf, size);
    return nullptr;
}

const char* LUX_GetAddrString(const LUX_ADDR_T* addr)
{
    // One buffer per thread: log lines from several threads must not
    // overwrite each other's text.
    thread_local char buf[LUX_ADDR_STRING_LEN];
    return LUX_GetAddrStringEx(addr, buf, sizeof(buf));
}

int LUX_GetAddrDetail(const LUX_ADDR_T* addr, LUX_ADDR_DETAIL* out)
{
    if (addr == nullptr || out == nullptr) return LUX_FAIL;
    if (addr->family != LUX_AF_INET && addr->family != LUX_AF_INET6) return LUX_FAIL;
    std::memset(out, 0, sizeof(*out));
    out->family = addr->family;
    if (addr->family == LUX_AF_INET)
        std::memcpy(out->addr, &addr->ipv4, 4);
    else
        std::memcpy(out->addr, addr->ipv6, 16);
    // The DETAIL record carries the port in host order, but IPv4 address bytes keep their network
    // order.
    out->port = ntohs(addr->port);
    return LUX_OK;
}

// The text is written to tmp first, so buf is left untouched when it is too small. Any IPv6 text
// is at most 39 characters and fits easily.
char* LUX_InetNtop(int family, const void* src, char* buf, int size)
{
    if (src == nullptr || buf == nullptr || size <= 0) return nullptr;
    char tmp[64];
    int len;
    const auto* a = static_cast<const uint8_t*>(src);
    if (family == LUX_AF_INET)
        len = std::snprintf(tmp, sizeof(tmp), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    else if (IsV6Family(family))
        len = FormatV6(a, tmp);
    else
        return nullptr;
    if (len + 1 > size) return nullptr;
    std::memcpy(buf, tmp, size_t(len) + 1);
    return buf;
}

char* LUX_Ipv6ToText(const uint8_t* addr16, char* buf, int size)
{
    return LUX_InetNtop(LUX_AF_INET6, addr16, buf, size);
}

int LUX_InetPton(int family, const char* text, void* dst)
{
    if (text == nullptr || dst == nullptr) return LUX_FAIL;
    if (family == LUX_AF_INET) {
        uint8_t a[4];
        if (!ParseV4(text, a)) return LUX_FAIL;
        std::memcpy(dst, a, 4);
        return LUX_OK;
    }
    if (IsV6Family(family)) {
        uint8_t a[16];
        if (!ParseV6(text, a)) return LUX_FAIL;
        std::memcpy(dst, a, 16);
        return LUX_OK;
    }
    return LUX_FAIL;
}

int LUX_ParseIPString(const char* text, void* out)
{
    if (text == nullptr || out == nullptr) return LUX_FAIL;
    const int family = std::strchr(text, ':') ? LUX_AF_INET6 : LUX_AF_INET;
    return LUX_InetPton(family, text, out);
}
