// Sockets of the portable runtime: creation and options, multicast
// membership, connect/accept/readiness with time-outs, blocking transfers
// with time-outs, host names, name lookup and the list of network adapters.
//
// A socket is its plain descriptor; -1 is the invalid socket. Every function
// returns 0 (or a count) on success and -1 on failure, refuses null pointers
// and negative lengths before any system call, and leaves errno to the
// caller. Every send uses MSG_NOSIGNAL: a peer that closed never raises
// SIGPIPE. Readiness is waited for with poll, so descriptors above 1023 work.
#pragma once

#include "lux_addr.h"
#include "lux_types.h"

struct hostent;
struct timeval;

using LUX_SOCKET = int;
#define LUX_INVALID_SOCKET (-1)

// Commands for LUX_IoctlSocket (the system's values); no other command is
// passed through.
#define LUX_FIONREAD 0x541B    // bytes waiting to be read
#define LUX_FIONBIO 0x5421     // non-blocking mode on/off
#define LUX_SIOCATMARK 0x8905  // at the urgent-data mark

// Directions for LUX_Shutdown.
#define LUX_SD_RECEIVE 0
#define LUX_SD_SEND 1
#define LUX_SD_BOTH 2

// ---- socket life and options ----------------------------------------------

// family 2/23 (the system's AF_INET6 is accepted too), type and protocol as
// the system's.
LUX_SOCKET LUX_CreateSocket(int family, int type, int protocol);
// With shutdownFirst, both directions are shut down before the close; that
// wakes a thread blocked in a receive or accept on it. Asynchronous
// operations still pending on the socket complete with ECANCELED.
int LUX_CloseSocket(LUX_SOCKET s, int shutdownFirst);
int LUX_Shutdown(LUX_SOCKET s, int how);
int LUX_Bind(LUX_SOCKET s, const LUX_ADDR_T* addr);
int LUX_Listen(LUX_SOCKET s, int backlog);
int LUX_SetNonBlock(LUX_SOCKET s, int on);
int LUX_IoctlSocket(LUX_SOCKET s, unsigned long command, uint32_t* arg);
int LUX_SetReuseAddr(LUX_SOCKET s, int on);
int LUX_SetNoDelay(LUX_SOCKET s, int on);
// seconds 0 makes the close abortive (the peer sees a reset).
int LUX_LingerOn(LUX_SOCKET s, int seconds);
int LUX_LingerOff(LUX_SOCKET s);
int LUX_SetBroadcast(LUX_SOCKET s);
// Sets each time-out (ms) that is not 0; -1 if either setting fails.
int LUX_SetTimeOut(LUX_SOCKET s, int sendMs, int recvMs);
// Sets each size that is not 0; -1 if either setting fails.
int LUX_SetBuffSize(LUX_SOCKET s, int sendSize, int recvSize);
// Reads each size whose pointer is not null (-1 when both are null).
int LUX_GetBuffSize(LUX_SOCKET s, int* sendSize, int* recvSize);
int LUX_SetTTL(LUX_SOCKET s, int ttl);
int LUX_GetTTL(LUX_SOCKET s, int* ttl);
int LUX_SetHopLimit(LUX_SOCKET s, int hops);
int LUX_GetHopLimit(LUX_SOCKET s, int* hops);
int LUX_SetMultiCastTTL(LUX_SOCKET s, int ttl);
int LUX_SetMultiCastHopLimit(LUX_SOCKET s, int hops);
int LUX_SetTOS(LUX_SOCKET s, int tos);
int LUX_GetTOS(LUX_SOCKET s, int* tos);
// Family from the group. IPv4: the group on the interface of the local
// address. IPv6: the group on the interface whose index is the group
// record's 32-bit word at offset 4 (LUX_ADDR_T::ipv4).
int LUX_JoinMultiCastGroup(LUX_SOCKET s, const LUX_ADDR_T* local, const LUX_ADDR_T* group);
int LUX_LeaveMultiCastGroup(LUX_SOCKET s, const LUX_ADDR_T* local, const LUX_ADDR_T* group);
// Fills the peer address when asked, then the local one when asked.
int LUX_GetSocketAddr(LUX_SOCKET s, LUX_ADDR_T* local, LUX_ADDR_T* peer);

// ---- connecting and waiting -------------------------------------------------

// timeoutMs -1 connects in blocking mode. Otherwise the connect runs
// non-blocking and waits at most timeoutMs; the socket is blocking again
// afterwards in every case. On failure errno holds the error found (0 for a
// time-out).
int LUX_ConnectWithTimeOut(LUX_SOCKET s, const LUX_ADDR_T* addr, int timeoutMs);
// timeoutMs -1 waits without limit; otherwise a connection not ready in
// time gives -1 without accepting.
LUX_SOCKET LUX_Accept(LUX_SOCKET s, LUX_ADDR_T* peer, int timeoutMs);

// A set of sockets for LUX_Select: a list of descriptors, so any descriptor
// value fits (unlike the system's bit set, which ends at 1023).
#define LUX_FD_SETSIZE 1024
struct LUX_FD_SET {
    uint32_t count;
    LUX_SOCKET fds[LUX_FD_SETSIZE];
};
void LUX_FdZero(LUX_FD_SET* set);
// -1 when the set is full or an argument is bad; adding a member twice is a
// no-op.
int LUX_FdSet(LUX_SOCKET s, LUX_FD_SET* set);
int LUX_FdClr(LUX_SOCKET s, LUX_FD_SET* set);
int LUX_FdIsSet(LUX_SOCKET s, const LUX_FD_SET* set);

// Waits until a socket of a set is ready (read: data, end of stream or a
// pending connection; write: room to send; error: urgent data or a failed
// connect). `count` is ignored. The sets are reduced to the ready sockets;
// the result is the number of ready entries over all sets, 0 on time-out, -1
// on failure. tv null waits without limit.
int LUX_Select(int count, LUX_FD_SET* readSet, LUX_FD_SET* writeSet, LUX_FD_SET* errorSet,
               timeval* tv);
// As LUX_Select; with a time-out, writes back the time that is left.
int LUX_SelectEx(int count, LUX_FD_SET* readSet, LUX_FD_SET* writeSet, LUX_FD_SET* errorSet,
                 timeval* tv);

// ---- transfers ----------------------------------------------------------------

int LUX_Send(LUX_SOCKET s, const void* buf, int len);
int LUX_Recv(LUX_SOCKET s, void* buf, int size);
int LUX_SendTo(LUX_SOCKET s, const void* buf, int len, const LUX_ADDR_T* to);
int LUX_RecvFrom(LUX_SOCKET s, void* buf, int size, LUX_ADDR_T* from);
// Sends until all bytes are sent, a send fails, or the time-out (-1 = none)
// is used up; the result is the number of bytes sent.
int LUX_SendWithTimeOut(LUX_SOCKET s, const void* buf, int len, int timeoutMs);
// One receive after waiting for data: the byte count, or -1 on time-out, on
// a closed connection and on failure.
int LUX_RecvWithTimeOut(LUX_SOCKET s, void* buf, int size, int timeoutMs);
// Receives until exactly `count` bytes arrived: count, fewer after a
// time-out, or -1 when the connection closes or fails on the way.
int LUX_RecvAllWithTimeOut(LUX_SOCKET s, void* buf, int count, int timeoutMs);

// ---- names and adapters ---------------------------------------------------

int LUX_GetHostName(char* buf, int size);
// The host entry lives in storage of the calling thread until its next
// lookup.
hostent* LUX_GetHostByName(const char* name);

// One entry of a name lookup. Family and address family codes are the SDK's
// (2/23); socket type and protocol are the system's.
struct LUX_ADDR_INFO {
    uint32_t flags;
    uint32_t family;
    uint32_t socktype;
    uint32_t protocol;
    LUX_ADDR_T addr;
    char* canonName;      // owned copy or null
    LUX_ADDR_INFO* next;
};
// 52 bytes with 4-byte pointers; 64 here (two pointers and alignment).
static_assert(sizeof(LUX_ADDR_INFO) == 64, "LUX_ADDR_INFO layout");

// node/service as getaddrinfo; hints may be null (flags, family, socket type
// and protocol are used). errno holds the lookup's result code (0, or the
// resolver's EAI_ code, or errno for a system failure) in both outcomes.
int LUX_GetAddressInfo(const char* node, const char* service, const LUX_ADDR_INFO* hints,
                       LUX_ADDR_INFO** out);
void LUX_FreeAddressInfo(LUX_ADDR_INFO* list);

#define LUX_MAX_ADAPTER_NAME_LEN 260
#define LUX_MAX_ADAPTER_DESC_LEN 132
#define LUX_MAX_ADAPTER_ADDRESS_LEN 8

// Adapter types (as reported to callers).
#define LUX_ADAPTER_TYPE_OTHER 1
#define LUX_ADAPTER_TYPE_ETHERNET 6
#define LUX_ADAPTER_TYPE_PPP 23
#define LUX_ADAPTER_TYPE_WIRELESS 71

// One IPv4 address, gateway or DHCP server, as text.
struct LUX_ADAPTER_ADDR {
    LUX_ADAPTER_ADDR* next;
    char address[16];
    char mask[16];
};
static_assert(sizeof(LUX_ADAPTER_ADDR) == 40, "36 bytes with 4-byte pointers");

struct LUX_ADAPTER_ADDR6 {
    LUX_ADAPTER_ADDR6* next;
    uint8_t address[16];
    uint8_t reserved[16];
};
static_assert(sizeof(LUX_ADAPTER_ADDR6) == 40, "36 bytes with 4-byte pointers");

struct LUX_ADAPTER_INFO {
    LUX_ADAPTER_INFO* next;
    uint32_t index;
    char name[LUX_MAX_ADAPTER_NAME_LEN];
    char description[LUX_MAX_ADAPTER_DESC_LEN];
    uint32_t addressLength;
    uint8_t address[LUX_MAX_ADAPTER_ADDRESS_LEN];
    uint32_t type;
    uint32_t dhcpEnabled;
    LUX_ADAPTER_ADDR* ipList;
    LUX_ADAPTER_ADDR* gatewayList;
    LUX_ADAPTER_ADDR* dhcpServerList;
    LUX_ADAPTER_ADDR6* ipv6List;
};
// 436 bytes with 4-byte pointers; 456 here.
static_assert(sizeof(LUX_ADAPTER_INFO) == 456, "LUX_ADAPTER_INFO layout");

// The computer's network adapters except loopback, ordered by interface
// index; *out is null when there is none.
int LUX_GetAdapterList(LUX_ADAPTER_INFO** out);
void LUX_FreeAdapterList(LUX_ADAPTER_INFO* list);
// Physical address of the first adapter whose first IPv4 address is `ip`.
// *len gives the room in buf and receives the byte count; -1 (buf untouched)
// when no adapter matches or the room is too small.
int LUX_GetMacAddr(const char* ip, uint8_t* buf, uint32_t* len);

void LUX_SetLastError(int code);

struct ifaddrs;

namespace lux_detail {
// Builds the adapter list from the system's interface list and the text of
// the kernel's IPv4 route table (for default gateways); behind
// LUX_GetAdapterList.
int BuildAdapterList(const ifaddrs* list, const char* routeTable, LUX_ADAPTER_INFO** out);
// Milliseconds of a monotonic clock.
int64_t TickMs();
}  // namespace lux_detail
