// Socket addresses of the portable runtime: the one address record for IPv4
// and IPv6 (LUX_ADDR_T), its constructors and readers, address text in both
// directions, and byte order.
//
// Family codes inside LUX_ADDR_T are the SDK's own (2 IPv4, 23 IPv6): stored
// records and device messages carry them. They are mapped to the system's
// AF_INET/AF_INET6 only where an address is handed to or taken from the
// system (LuxAddrToSys / LuxAddrFromSys).
#pragma once

#include "lux_types.h"

struct sockaddr;
struct sockaddr_storage;

#define LUX_AF_INET 2
#define LUX_AF_INET6 23

// Size of the per-thread buffer behind LUX_GetAddrString.
#define LUX_ADDR_STRING_LEN 128

// Laid out like the IPv6 socket address, whose first 16 bytes are the IPv4
// socket address.
struct LUX_ADDR_T {
    uint16_t family;    // LUX_AF_INET or LUX_AF_INET6
    uint16_t port;      // network byte order
    uint32_t ipv4;      // IPv4: the address, network order. IPv6: the flow word,
                        // which the multicast operations read as interface index
    uint8_t ipv6[16];   // IPv6 address
    uint32_t reserved;  // not used by the runtime (carries the IPv6 scope id)
};
static_assert(sizeof(LUX_ADDR_T) == 28, "LUX_ADDR_T is a 28-byte record");

// Flat view of an address: family, address bytes (IPv4 in the first four),
// port in host order.
struct LUX_ADDR_DETAIL {
    uint32_t family;
    uint8_t addr[16];
    uint32_t port;
};
static_assert(sizeof(LUX_ADDR_DETAIL) == 24, "LUX_ADDR_DETAIL is a 24-byte record");

// Byte order between host and network (big-endian).
uint16_t LUX_Htons(uint16_t v);
uint16_t LUX_Ntohs(uint16_t v);
uint32_t LUX_Htonl(uint32_t v);
uint32_t LUX_Ntohl(uint32_t v);

// family 2 or 23; text null or empty means the any-address; port in host
// order. IPv4 text goes through the system's dotted-address parser (so
// "255.255.255.255" is refused like a malformed text); IPv6 through
// LUX_InetPton.
int LUX_MakeAddrByString(int family, const char* text, uint16_t port, LUX_ADDR_T* out);
// addr in network order.
int LUX_MakeAddr4ByInt(uint32_t addr, uint16_t port, LUX_ADDR_T* out);
int LUX_MakeAddrByIPv6(const uint8_t* addr16, uint16_t port, LUX_ADDR_T* out);
int LUX_SetAddrPort(LUX_ADDR_T* addr, uint16_t port);
// Copies count bytes (1 to sizeof(LUX_ADDR_T)); -1 for a null pointer or a
// count outside that range.
int LUX_CopyAddr(const LUX_ADDR_T* src, int count, LUX_ADDR_T* dst);
int LUX_GetAddrType(const LUX_ADDR_T* addr);            // family, -1 for null
uint16_t LUX_GetAddrPort(const LUX_ADDR_T* addr);       // host order, 0 for null
int LUX_GetAddrIPv4(const LUX_ADDR_T* addr, uint32_t* out);  // network order
int LUX_GetAddrIPv6(const LUX_ADDR_T* addr, uint8_t* out16);
// Text of the address (without port) in a buffer owned by the calling
// thread, valid until that thread's next call; null for null or an unknown
// family.
const char* LUX_GetAddrString(const LUX_ADDR_T* addr);
char* LUX_GetAddrStringEx(const LUX_ADDR_T* addr, char* buf, int size);
int LUX_GetAddrDetail(const LUX_ADDR_T* addr, LUX_ADDR_DETAIL* out);

// family 2 (4 bytes) or 23 (16 bytes). Writes nothing and returns null when
// the text and its terminating zero do not fit `size`.
char* LUX_InetNtop(int family, const void* src, char* buf, int size);
// IPv6 text of 16 address bytes (the form LUX_InetNtop gives family 23):
// the longest run of two or more zero groups (the first of equal runs)
// written "::", and a dotted IPv4 tail for IPv4-compatible and IPv4-mapped
// addresses. Null when the text and its terminator do not fit `size`.
char* LUX_Ipv6ToText(const uint8_t* addr16, char* buf, int size);
// 0, or -1 when the text is not a valid address of the family. IPv4: exactly
// four decimal parts below 256 (leading zeros allowed). IPv6: the standard
// text forms with an optional dotted IPv4 tail.
int LUX_InetPton(int family, const char* text, void* dst);
// IPv6 (16 bytes written) when the text holds a colon, else IPv4 (4 bytes).
int LUX_ParseIPString(const char* text, void* out);

// Boundary to the system. LuxAddrToSys fills `sa` and its length (16 for
// IPv4, 28 for IPv6); -1 for null or an unknown family. LuxAddrFromSys
// accepts AF_INET and AF_INET6 addresses of sufficient length.
int LuxAddrToSys(const LUX_ADDR_T* addr, sockaddr_storage* sa, unsigned* len);
int LuxAddrFromSys(const sockaddr* sa, unsigned len, LUX_ADDR_T* out);
// Maps a family code given by a caller (2, 23, or the system's AF_INET6) to
// the system's code; other values pass unchanged.
int LuxFamilyToSys(int family);
