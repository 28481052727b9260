/*
 * Wraps the POSIX socket calls behind the LUX_ functions: sockets are plain descriptors, addresses
 * pass through LuxAddrToSys and LuxAddrFromSys, and failures return LUX_FAIL with errno holding
 * the cause. Timed operations rest on WaitFd, a poll loop that measures elapsed time with the
 * monotonic TickMs and resumes after signals, and the fd-set and select functions are emulated on
 * poll with sets that list descriptors in a small array. Address lookups are copied from
 * getaddrinfo into calloc'd lists that LUX_FreeAddressInfo releases. The adapter list merges
 * getifaddrs records with the kernel's default-route table into nested lists released by
 * LUX_FreeAdapterList.
 */
#include "lux_socket.h"

#include "lux_asyncio.h"
#include "lux_init.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lux_detail {

// Monotonic time in milliseconds, so changes to the wall clock never stretch or cut a time-out.
// Example: 12 s and 345678901 ns give 12345.
int64_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace lux_detail

using lux_detail::TickMs;

namespace {

// Only for options whose value is a single int; a negative descriptor is refused without a system
// call.
int SetOpt(int s, int level, int name, int value)
{
    if (s < 0) return LUX_FAIL;
    return setsockopt(s, level, name, &value, sizeof(value)) == 0 ? LUX_OK : LUX_FAIL;
}

// len starts at sizeof(int), so only int-sized options are read.
int GetOpt(int s, int level, int name, int* value)
{
    if (s < 0 || value == nullptr) return LUX_FAIL;
    socklen_t len = sizeof(*value);
    return getsockopt(s, level, name, value, &len) == 0 ? LUX_OK : LUX_FAIL;
}

// Waits for `events` on one descriptor. timeoutMs -1 waits without limit;
// with a finite time-out, *left (when given) receives what is left of it.
// 1 ready (revents in *revents), 0 time-out, -1 failure. Interrupted waits
// resume with the remaining time.
int WaitFd(int s, short events, int timeoutMs, short* revents = nullptr, int* left = nullptr)
{
    // Elapsed time is always measured from this one start, so repeated interruptions never extend
    // the total. Example: a 500 ms wait interrupted after 200 ms polls again for 300 ms.
    const int64_t start = TickMs();
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const int64_t elapsed = TickMs() - start;
            wait = elapsed >= timeoutMs ? 0 : int(timeoutMs - elapsed);
        }
        pollfd p{s, events, 0};
        const int r = poll(&p, 1, wait);
        // Updated after every poll, interrupted ones included, so a caller that feeds *left into
        // its next call carries the real remainder forward.
        if (left != nullptr && timeoutMs >= 0) {
            const int64_t elapsed = TickMs() - start;
            *left = elapsed >= timeoutMs ? 0 : int(timeoutMs - elapsed);
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // poll reports a descriptor that is not open as ready with POLLNVAL; it is turned into a
        // failure with EBADF instead of a readiness the caller would act on.
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        if (revents) *revents = p.revents;
        return 1;
    }
}

// -1 means no limit; any other negative value is refused.
bool ValidTimeout(int timeoutMs) { return timeoutMs >= -1; }

// The IPv4 membership uses the local address as the interface, or INADDR_ANY when local is not
// IPv4; a group of any other family fails.
int Membership(int s, const LUX_ADDR_T* local, const LUX_ADDR_T* group, bool join)
{
    if (s < 0 || local == nullptr || group == nullptr) return LUX_FAIL;
    if (group->family == LUX_AF_INET) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = group->ipv4;
        m.imr_interface.s_addr = local->family == LUX_AF_INET ? local->ipv4 : INADDR_ANY;
        return setsockopt(s, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m,
                          sizeof(m)) == 0
                   ? LUX_OK
                   : LUX_FAIL;
    }
    if (group->family == LUX_AF_INET6) {
        ipv6_mreq m{};
        std::memcpy(&m.ipv6mr_multiaddr, group->ipv6, 16);
        m.ipv6mr_interface = group->ipv4;
        return setsockopt(s, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &m,
                          sizeof(m)) == 0
                   ? LUX_OK
                   : LUX_FAIL;
    }
    return LUX_FAIL;
}

// A null set is allowed and means the set is not used; a count above LUX_FD_SETSIZE is refused
// before any loop reads the array.
bool ValidSet(const LUX_FD_SET* set) { return set == nullptr || set->count <= LUX_FD_SETSIZE; }

}  // namespace

// ---- socket life and options ----------------------------------------------

LUX_SOCKET LUX_CreateSocket(int family, int type, int protocol)
{
    // The library's family number is mapped to the system's; type and protocol are passed through
    // unchanged.
    const int s = socket(LuxFamilyToSys(family), type, protocol);
    return s < 0 ? LUX_INVALID_SOCKET : s;
}

int LUX_CloseSocket(LUX_SOCKET s, int shutdownFirst)
{
    if (s < 0) return LUX_FAIL;
    // The result of shutdown is ignored, so close still runs on a socket that was never connected.
    if (shutdownFirst) shutdown(s, SHUT_RDWR);
    // Operations still queued on the descriptor end with one completion each
    // before the number can be reused by the next socket.
    LuxAsyncIO_OnClose(s);
    return close(s) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_Shutdown(LUX_SOCKET s, int how)
{
    if (s < 0) return LUX_FAIL;
    return shutdown(s, how) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_Bind(LUX_SOCKET s, const LUX_ADDR_T* addr)
{
    sockaddr_storage sa;
    unsigned len = 0;
    if (s < 0 || LuxAddrToSys(addr, &sa, &len) != LUX_OK) return LUX_FAIL;
    return bind(s, reinterpret_cast<sockaddr*>(&sa), len) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_Listen(LUX_SOCKET s, int backlog)
{
    if (s < 0) return LUX_FAIL;
    return listen(s, backlog) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_SetNonBlock(LUX_SOCKET s, int on)
{
    if (s < 0) return LUX_FAIL;
    // The current flags are read first so only O_NONBLOCK changes, and no write is made when it
    // already has the wanted value.
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0) return LUX_FAIL;
    const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (want == flags) return LUX_OK;
    return fcntl(s, F_SETFL, want) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_IoctlSocket(LUX_SOCKET s, unsigned long command, uint32_t* arg)
{
    if (s < 0 || arg == nullptr) return LUX_FAIL;
    // Only commands whose argument is one 32-bit word: anything else would
    // let the system write past it.
    if (command != LUX_FIONREAD && command != LUX_FIONBIO && command != LUX_SIOCATMARK) {
        errno = EINVAL;
        return LUX_FAIL;
    }
    // The system command works on an int: FIONBIO reads it as input, FIONREAD and SIOCATMARK write
    // their result back into it.
    int v = int(*arg);
    if (ioctl(s, command, &v) != 0) return LUX_FAIL;
    *arg = uint32_t(v);
    return LUX_OK;
}

// The LUX_ command numbers go to ioctl unchanged, so they must equal the system's.
static_assert(LUX_FIONREAD == FIONREAD && LUX_FIONBIO == FIONBIO && LUX_SIOCATMARK == SIOCATMARK,
              "control commands are the system's");

int LUX_SetReuseAddr(LUX_SOCKET s, int on) { return SetOpt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

int LUX_SetNoDelay(LUX_SOCKET s, int on) { return SetOpt(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Linger on with 0 seconds makes close reset the connection at once instead of waiting for unsent
// data.
int LUX_LingerOn(LUX_SOCKET s, int seconds)
{
    if (s < 0 || seconds < 0) return LUX_FAIL;
    linger l{1, seconds};
    return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? LUX_OK : LUX_FAIL;
}

// Restores the default close, which returns at once and sends remaining data in the background.
int LUX_LingerOff(LUX_SOCKET s)
{
    if (s < 0) return LUX_FAIL;
    linger l{0, 0};
    return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? LUX_OK : LUX_FAIL;
}

int LUX_SetBroadcast(LUX_SOCKET s) { return SetOpt(s, SOL_SOCKET, SO_BROADCAST, 1); }

// A value of 0 leaves that direction unchanged; both directions are attempted even when the first
// fails. Example: 1500 ms becomes 1 s and 500000 us.
int LUX_SetTimeOut(LUX_SOCKET s, int sendMs, int recvMs)
{
    if (s < 0 || sendMs < 0 || recvMs < 0) return LUX_FAIL;
    int rc = LUX_OK;
    auto set = [&](int name, int ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (setsockopt(s, SOL_SOCKET, name, &tv, sizeof(tv)) != 0) rc = LUX_FAIL;
    };
    if (sendMs != 0) set(SO_SNDTIMEO, sendMs);
    if (recvMs != 0) set(SO_RCVTIMEO, recvMs);
    return rc;
}

// As with the time-outs, 0 leaves a buffer unchanged and a failure on one direction still lets the
// other be set.
int LUX_SetBuffSize(LUX_SOCKET s, int sendSize, int recvSize)
{
    if (s < 0 || sendSize < 0 || recvSize < 0) return LUX_FAIL;
    int rc = LUX_OK;
    if (sendSize != 0 && SetOpt(s, SOL_SOCKET, SO_SNDBUF, sendSize) != LUX_OK) rc = LUX_FAIL;
    if (recvSize != 0 && SetOpt(s, SOL_SOCKET, SO_RCVBUF, recvSize) != LUX_OK) rc = LUX_FAIL;
    return rc;
}

// Either pointer may be null but not both; a read that fails stops before the second.
int LUX_GetBuffSize(LUX_SOCKET s, int* sendSize, int* recvSize)
{
    if (s < 0 || (sendSize == nullptr && recvSize == nullptr)) return LUX_FAIL;
    if (sendSize != nullptr && GetOpt(s, SOL_SOCKET, SO_SNDBUF, sendSize) != LUX_OK) return LUX_FAIL;
    if (recvSize != nullptr && GetOpt(s, SOL_SOCKET, SO_RCVBUF, recvSize) != LUX_OK) return LUX_FAIL;
    return LUX_OK;
}

// IP_TTL applies to IPv4 sockets and the hop-limit calls below to IPv6 sockets; each passes one
// int through SetOpt or GetOpt.
int LUX_SetTTL(LUX_SOCKET s, int ttl) { return SetOpt(s, IPPROTO_IP, IP_TTL, ttl); }
int LUX_GetTTL(LUX_SOCKET s, int* ttl) { return GetOpt(s, IPPROTO_IP, IP_TTL, ttl); }
int LUX_SetHopLimit(LUX_SOCKET s, int hops) { return SetOpt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops); }
int LUX_GetHopLimit(LUX_SOCKET s, int* hops) { return GetOpt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops); }
int LUX_SetMultiCastTTL(LUX_SOCKET s, int ttl) { return SetOpt(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl); }
int LUX_SetMultiCastHopLimit(LUX_SOCKET s, int hops)
{
    return SetOpt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
}
int LUX_SetTOS(LUX_SOCKET s, int tos) { return SetOpt(s, IPPROTO_IP, IP_TOS, tos); }
int LUX_GetTOS(LUX_SOCKET s, int* tos) { return GetOpt(s, IPPROTO_IP, IP_TOS, tos); }

int LUX_JoinMultiCastGroup(LUX_SOCKET s, const LUX_ADDR_T* local, const LUX_ADDR_T* group)
{
    return Membership(s, local, group, true);
}

int LUX_LeaveMultiCastGroup(LUX_SOCKET s, const LUX_ADDR_T* local, const LUX_ADDR_T* group)
{
    return Membership(s, local, group, false);
}

// The peer is queried first, so on an unconnected socket the call fails before the local address
// is read; pass a null peer to get only the local address.
int LUX_GetSocketAddr(LUX_SOCKET s, LUX_ADDR_T* local, LUX_ADDR_T* peer)
{
    if (s < 0 || (local == nullptr && peer == nullptr)) return LUX_FAIL;
    sockaddr_storage sa;
    socklen_t len;
    if (peer != nullptr) {
        len = sizeof(sa);
        if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
            LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), len, peer) != LUX_OK)
            return LUX_FAIL;
    }
    if (local != nullptr) {
        len = sizeof(sa);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
            LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), len, local) != LUX_OK)
            return LUX_FAIL;
    }
    return LUX_OK;
}

// ---- connecting and waiting -------------------------------------------------

int LUX_ConnectWithTimeOut(LUX_SOCKET s, const LUX_ADDR_T* addr, int timeoutMs)
{
    sockaddr_storage sa;
    unsigned len = 0;
    if (s < 0 || !ValidTimeout(timeoutMs) || LuxAddrToSys(addr, &sa, &len) != LUX_OK) return LUX_FAIL;
    auto* sp = reinterpret_cast<sockaddr*>(&sa);
    // -1 means a plain blocking connect with no time-out.
    if (timeoutMs == -1) return connect(s, sp, len) == 0 ? LUX_OK : LUX_FAIL;

    // Non-blocking mode lets connect return EINPROGRESS so completion can be waited for with poll.
    if (LUX_SetNonBlock(s, 1) != LUX_OK) return LUX_FAIL;
    int err = 0;
    bool ok = false;
    if (connect(s, sp, len) == 0) {
        ok = true;
    } else if (errno != EINPROGRESS) {
        err = errno;
    } else {
        // Writability marks the end of the attempt, successful or not; SO_ERROR tells which.
        const int r = WaitFd(s, POLLOUT, timeoutMs);
        if (r < 0) {
            err = errno;
            LUX_OutputDebugString("LUX_ConnectWithTimeOut: wait failed, error %d", err);
        } else if (r > 0) {
            socklen_t elen = sizeof(err);
            // SO_ERROR holds the result of the finished attempt, 0 for success.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
            if (err == 0)
                ok = true;
            else
                LUX_OutputDebugString("LUX_ConnectWithTimeOut: connect failed, error %d", err);
        }
    }
    // The socket is left in blocking mode on every path after this point.
    LUX_SetNonBlock(s, 0);
    if (ok) return LUX_OK;
    // errno is set from err because the mode change above may overwrite it; on time-out err is
    // still 0, so errno becomes 0.
    errno = err;
    return LUX_FAIL;
}

LUX_SOCKET LUX_Accept(LUX_SOCKET s, LUX_ADDR_T* peer, int timeoutMs)
{
    if (s < 0 || !ValidTimeout(timeoutMs)) return LUX_INVALID_SOCKET;
    // With a time-out, readability of the listening socket is waited for first; a time-out or a
    // poll failure gives LUX_INVALID_SOCKET.
    if (timeoutMs != -1 && WaitFd(s, POLLIN, timeoutMs) <= 0) return LUX_INVALID_SOCKET;
    sockaddr_storage sa;
    socklen_t len = sizeof(sa);
    int c;
    // Retried on interruption so a signal does not lose a pending connection.
    do {
        c = accept(s, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (c < 0 && errno == EINTR);
    if (c < 0) return LUX_INVALID_SOCKET;
    // The accepted socket is still returned when its address cannot be converted; the peer is then
    // all zeros.
    if (peer != nullptr && LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), len, peer) != LUX_OK)
        std::memset(peer, 0, sizeof(*peer));
    return c;
}

void LUX_FdZero(LUX_FD_SET* set)
{
    if (set != nullptr) set->count = 0;
}

// A descriptor already present is not added twice; a full set refuses a new one.
int LUX_FdSet(LUX_SOCKET s, LUX_FD_SET* set)
{
    if (s < 0 || set == nullptr || !ValidSet(set)) return LUX_FAIL;
    if (LUX_FdIsSet(s, set)) return LUX_OK;
    if (set->count >= LUX_FD_SETSIZE) return LUX_FAIL;
    set->fds[set->count++] = s;
    return LUX_OK;
}

int LUX_FdClr(LUX_SOCKET s, LUX_FD_SET* set)
{
    if (set == nullptr || !ValidSet(set)) return LUX_FAIL;
    for (uint32_t i = 0; i < set->count; ++i) {
        if (set->fds[i] == s) {
            // The last entry moves into the freed place, so order is not kept; clearing a
            // descriptor that is absent still returns LUX_OK.
            set->fds[i] = set->fds[--set->count];
            return LUX_OK;
        }
    }
    return LUX_OK;
}

int LUX_FdIsSet(LUX_SOCKET s, const LUX_FD_SET* set)
{
    if (set == nullptr || !ValidSet(set)) return 0;
    for (uint32_t i = 0; i < set->count; ++i)
        if (set->fds[i] == s) return 1;
    return 0;
}

int LUX_Select(int count, LUX_FD_SET* readSet, LUX_FD_SET* writeSet, LUX_FD_SET* errorSet, timeval* tv)
{
    if (!ValidSet(readSet) || !ValidSet(writeSet) || !ValidSet(errorSet)) return LUX_FAIL;
    if (tv != nullptr && (tv->tv_sec < 0 || tv->tv_usec < 0)) return LUX_FAIL;

    // One pollfd per descriptor, with events merged across sets. Example: descriptor 5 in the read
    // and write sets gives one entry with POLLIN and POLLOUT.
    std::vector<pollfd> fds;
    LUX_FD_SET* sets[3] = {readSet, writeSet, errorSet};
    const short want[3] = {POLLIN, POLLOUT, POLLPRI};
    for (int k = 0; k < 3; ++k) {
        if (sets[k] == nullptr) continue;
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const int s = sets[k]->fds[i];
            auto it = std::find_if(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; });
            if (it == fds.end())
                fds.push_back(pollfd{s, want[k], 0});
            else
                it->events |= want[k];
        }
    }

    int timeoutMs = -1;
    if (tv != nullptr) {
        // Microseconds are rounded up and the total is capped at the largest int. Example: 1 s and
        // 1 us gives 1001 ms, and 0 s and 0 us gives 0, a poll that returns at once.
        const int64_t ms = int64_t(tv->tv_sec) * 1000 + (tv->tv_usec + 999) / 1000;
        timeoutMs = int(std::min<int64_t>(ms, 0x7fffffff));
    }
    int r;
    do {
        r = poll(fds.data(), fds.size(), timeoutMs);
    } while (r < 0 && errno == EINTR && tv == nullptr);
    if (r < 0) return LUX_FAIL;
    for (const pollfd& p : fds) {
        // One descriptor that is not open fails the whole call with EBADF and leaves every set
        // unchanged.
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return LUX_FAIL;
        }
    }

    // What each set counts as ready, as the system's select reports it.
    const short ready[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR | POLLHUP, POLLPRI | POLLERR};
    // A descriptor ready in two sets counts twice in the total, as select counts it.
    int total = 0;
    for (int k = 0; k < 3; ++k) {
        LUX_FD_SET* set = sets[k];
        if (set == nullptr) continue;
        // Each set is compacted in place to its ready descriptors, in their former order.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < set->count; ++i) {
            const int s = set->fds[i];
            auto it = std::find_if(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; });
            if (it != fds.end() && (it->revents & ready[k])) set->fds[kept++] = s;
        }
        set->count = kept;
        total += int(kept);
    }
    return total;
}

int LUX_SelectEx(int count, LUX_FD_SET* readSet, LUX_FD_SET* writeSet, LUX_FD_SET* errorSet, timeval* tv)
{
    // tv is read by LUX_Select and then rewritten with the time left, whatever the result.
    const int64_t before = TickMs();
    const int r = LUX_Select(count, readSet, writeSet, errorSet, tv);
    if (tv != nullptr && tv->tv_sec >= 0 && tv->tv_usec >= 0) {
        const int64_t elapsed = TickMs() - before;
        if (elapsed < 0) {
            tv->tv_sec = 0;
            tv->tv_usec = 0;
        } else if (elapsed > 0) {
            // tv_usec is rounded down to whole milliseconds here. Example: tv of 2 s and 0 us with
            // 750 ms elapsed becomes 1 s and 250000 us; with 0 ms elapsed tv is left as it was.
            int64_t leftMs = int64_t(tv->tv_sec) * 1000 + tv->tv_usec / 1000 - elapsed;
            if (leftMs < 0) leftMs = 0;
            tv->tv_sec = leftMs / 1000;
            tv->tv_usec = (leftMs % 1000) * 1000;
        }
    }
    return r;
}

// ---- transfers ----------------------------------------------------------------

int LUX_Send(LUX_SOCKET s, const void* buf, int len)
{
    if (s < 0 || buf == nullptr || len < 0) return LUX_FAIL;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(s, buf, size_t(len), MSG_NOSIGNAL);
    return n < 0 ? LUX_FAIL : int(n);
}

int LUX_Recv(LUX_SOCKET s, void* buf, int size)
{
    if (s < 0 || buf == nullptr || size < 0) return LUX_FAIL;
    // 0 bytes means the peer closed the connection and is returned as 0, not as a failure.
    const ssize_t n = recv(s, buf, size_t(size), 0);
    return n < 0 ? LUX_FAIL : int(n);
}

int LUX_SendTo(LUX_SOCKET s, const void* buf, int len, const LUX_ADDR_T* to)
{
    sockaddr_storage sa;
    unsigned salen = 0;
    if (s < 0 || buf == nullptr || len < 0 || LuxAddrToSys(to, &sa, &salen) != LUX_OK) return LUX_FAIL;
    const ssize_t n = sendto(s, buf, size_t(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), salen);
    return n < 0 ? LUX_FAIL : int(n);
}

int LUX_RecvFrom(LUX_SOCKET s, void* buf, int size, LUX_ADDR_T* from)
{
    if (s < 0 || buf == nullptr || size < 0) return LUX_FAIL;
    sockaddr_storage sa;
    socklen_t salen = sizeof(sa);
    // The sender's address is filled only on success and is zeroed when it cannot be converted.
    const ssize_t n = recvfrom(s, buf, size_t(size), 0, reinterpret_cast<sockaddr*>(&sa), &salen);
    if (n < 0) return LUX_FAIL;
    if (from != nullptr && LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), salen, from) != LUX_OK)
        std::memset(from, 0, sizeof(*from));
    return int(n);
}

int LUX_SendWithTimeOut(LUX_SOCKET s, const void* buf, int len, int timeoutMs)
{
    // Returns the number of bytes sent, possibly fewer than len and 0 on an immediate time-out;
    // after the checks it never returns LUX_FAIL. The time-out covers the whole call, not each
    // send.
    if (s < 0 || buf == nullptr || len < 0 || !ValidTimeout(timeoutMs)) return LUX_FAIL;
    const auto* p = static_cast<const char*>(buf);
    int sent = 0;
    int left = timeoutMs;
    // With a finite time-out each send is non-blocking: a blocking send of a
    // large buffer to a stalled peer would otherwise wait past the time-out.
    const int flags = MSG_NOSIGNAL | (timeoutMs == -1 ? 0 : MSG_DONTWAIT);
    while (sent < len) {
        // WaitFd writes the remaining time back into left. Example: a 1000 ms limit with 300 ms
        // spent in the first round leaves 700 ms for the next.
        const int r = WaitFd(s, POLLOUT, left, nullptr, &left);
        if (r <= 0) break;
        const ssize_t n = send(s, p + sent, size_t(len - sent), flags);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A send that could not go ahead with no time left ends the loop instead of spinning
            // on a zero-length wait.
            if (timeoutMs != -1 && left == 0) break;
            continue;
        }
        if (n <= 0) break;
        sent += int(n);
        if (timeoutMs != -1 && left == 0) break;
    }
    return sent;
}

int LUX_RecvWithTimeOut(LUX_SOCKET s, void* buf, int size, int timeoutMs)
{
    if (s < 0 || buf == nullptr || size < 0 || !ValidTimeout(timeoutMs)) return LUX_FAIL;
    // A single recv follows one wait; a time-out or a wait failure gives LUX_FAIL.
    if (WaitFd(s, POLLIN, timeoutMs) <= 0) return LUX_FAIL;
    ssize_t n;
    do {
        n = recv(s, buf, size_t(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A closed peer (0 bytes) is reported as LUX_FAIL, the same as a time-out.
    return n > 0 ? int(n) : LUX_FAIL;
}

int LUX_RecvAllWithTimeOut(LUX_SOCKET s, void* buf, int count, int timeoutMs)
{
    // Gathers up to count bytes under one overall time-out: a time-out returns the bytes received
    // so far, while a closed peer or an error returns LUX_FAIL even after partial data.
    if (s < 0 || buf == nullptr || count < 0 || !ValidTimeout(timeoutMs)) return LUX_FAIL;
    auto* p = static_cast<char*>(buf);
    int got = 0;
    int left = timeoutMs;
    while (got < count) {
        const int r = WaitFd(s, POLLIN, left, nullptr, &left);
        if (r < 0) return LUX_FAIL;
        if (r == 0) break;  // time-out: what arrived so far
        const ssize_t n = recv(s, p + got, size_t(count - got), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (timeoutMs != -1 && left == 0) break;
            continue;
        }
        // 0 here means the peer closed the connection before count bytes arrived.
        if (n <= 0) return LUX_FAIL;
        got += int(n);
        if (timeoutMs != -1 && left == 0) break;
    }
    return got;
}

// ---- names ----------------------------------------------------------------------

int LUX_GetHostName(char* buf, int size)
{
    // size must be positive; the name is copied into buf.
    if (buf == nullptr || size <= 0) return LUX_FAIL;
    if (gethostname(buf, size_t(size)) != 0) return LUX_FAIL;
    // A name cut to the buffer is not terminated by the system.
    if (std::memchr(buf, '\0', size_t(size)) == nullptr) {
        errno = ENAMETOOLONG;
        return LUX_FAIL;
    }
    return LUX_OK;
}

hostent* LUX_GetHostByName(const char* name)
{
    if (name == nullptr) return nullptr;
    // The returned entry and the strings it points to live in thread-local storage and stay valid
    // until the same thread calls again.
    thread_local hostent entry;
    thread_local std::vector<char> storage(1024);
    for (;;) {
        hostent* result = nullptr;
        int herr = 0;
        const int rc = gethostbyname_r(name, &entry, storage.data(), storage.size(), &result, &herr);
        // The buffer doubles on ERANGE, 1024, 2048 and so on, until it reaches 1 MiB; an ERANGE at
        // that size returns nullptr.
        if (rc == ERANGE && storage.size() < (1u << 20)) {
            storage.resize(storage.size() * 2);
            continue;
        }
        return rc == 0 ? result : nullptr;
    }
}

void LUX_FreeAddressInfo(LUX_ADDR_INFO* list)
{
    // canonName was copied with strdup and each node with calloc, so both are released with free.
    while (list != nullptr) {
        LUX_ADDR_INFO* next = list->next;
        std::free(list->canonName);
        std::free(list);
        list = next;
    }
}

int LUX_GetAddressInfo(const char* node, const char* service, const LUX_ADDR_INFO* hints,
                       LUX_ADDR_INFO** out)
{
    // On every failure *out stays null, so the caller frees nothing.
    if (out == nullptr || (node == nullptr && service == nullptr)) return LUX_FAIL;
    *out = nullptr;
    addrinfo h{};
    if (hints != nullptr) {
        h.ai_flags = int(hints->flags);
        // Family 0 becomes AF_UNSPEC, letting the resolver return both address families.
        h.ai_family = hints->family == 0 ? AF_UNSPEC : LuxFamilyToSys(int(hints->family));
        h.ai_socktype = int(hints->socktype);
        h.ai_protocol = int(hints->protocol);
    }
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(node, service, hints ? &h : nullptr, &res);
    if (rc != 0) {
        // getaddrinfo errors are EAI_ codes rather than errno values and are stored in errno as
        // they are; EAI_SYSTEM keeps the errno the resolver set.
        if (rc != EAI_SYSTEM) errno = rc;
        return LUX_FAIL;
    }
    LUX_ADDR_INFO* head = nullptr;
    // tail always points at the last next field, so entries stay in resolver order.
    LUX_ADDR_INFO** tail = &head;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        auto* e = static_cast<LUX_ADDR_INFO*>(std::calloc(1, sizeof(LUX_ADDR_INFO)));
        if (e == nullptr) {
            LUX_FreeAddressInfo(head);
            freeaddrinfo(res);
            errno = ENOMEM;
            return LUX_FAIL;
        }
        *tail = e;
        tail = &e->next;
        e->flags = uint32_t(ai->ai_flags);
        // Families other than IPv4 and IPv6 keep the system's number.
        e->family = ai->ai_family == AF_INET6 ? LUX_AF_INET6 : ai->ai_family == AF_INET ? LUX_AF_INET
                                                                                       : uint32_t(ai->ai_family);
        e->socktype = uint32_t(ai->ai_socktype);
        e->protocol = uint32_t(ai->ai_protocol);
        if (ai->ai_addr != nullptr) LuxAddrFromSys(ai->ai_addr, ai->ai_addrlen, &e->addr);
        if (ai->ai_canonname != nullptr) {
            e->canonName = strdup(ai->ai_canonname);
            if (e->canonName == nullptr) {
                LUX_FreeAddressInfo(head);
                freeaddrinfo(res);
                errno = ENOMEM;
                return LUX_FAIL;
            }
        }
    }
    freeaddrinfo(res);
    *out = head;
    // errno is cleared on success, so a value left by an earlier failure is not read as the result
    // of this call.
    errno = 0;
    return LUX_OK;
}

void LUX_SetLastError(int code) { errno = code; }

// ---- adapters ---------------------------------------------------------------------

namespace lux_detail {

int BuildAdapterList(const ifaddrs* list, const char* routeTable, LUX_ADAPTER_INFO** out)
{
    // Groups the interface records by name, attaches default gateways parsed from the route text,
    // drops loopback interfaces, orders by interface index and copies everything into calloc'd
    // lists; on failure the partial list is freed and *out stays null.
    if (out == nullptr) return LUX_FAIL;
    *out = nullptr;

    struct Iface {
        uint32_t index = 0;
        bool loopback = false;
        unsigned short hatype = 0;
        int macLen = 0;
        uint8_t mac[LUX_MAX_ADAPTER_ADDRESS_LEN] = {};
        std::vector<std::pair<in_addr, in_addr>> v4;
        std::vector<in6_addr> v6;
        std::vector<in_addr> gateways;
    };
    // A map keyed by name, so interfaces are in name order before the sort by index.
    std::map<std::string, Iface> byName;

    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr) continue;
        // Address labels ("eth0:1") belong to their interface.
        std::string name = i->ifa_name;
        // "eth0:1" becomes "eth0"; a name without ':' stays whole because find returns npos.
        name = name.substr(0, name.find(':'));
        Iface& f = byName[name];
        if (i->ifa_flags & IFF_LOOPBACK) f.loopback = true;
        // Records without an address still create the interface entry and can mark it loopback.
        if (i->ifa_addr == nullptr) continue;
        switch (i->ifa_addr->sa_family) {
        case AF_PACKET: {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            f.index = uint32_t(ll->sll_ifindex);
            f.hatype = ll->sll_hatype;
            if (ll->sll_halen > LUX_MAX_ADAPTER_ADDRESS_LEN) {
                // Tunnel and InfiniBand links carry longer hardware
                // addresses: such an adapter is listed without one rather
                // than losing every adapter of the computer.
                LUX_OutputDebugString("LUX_GetAdapterList: hardware address of %s has %u bytes, not kept", name.c_str(),
                          unsigned(ll->sll_halen));
                f.macLen = 0;
            } else {
                f.macLen = ll->sll_halen;
                std::memcpy(f.mac, ll->sll_addr, ll->sll_halen);
            }
            break;
        }
        case AF_INET: {
            in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            in_addr m{};
            // The mask is kept only when it is an IPv4 address; otherwise it stays 0.0.0.0.
            if (i->ifa_netmask != nullptr && i->ifa_netmask->sa_family == AF_INET)
                m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
            f.v4.emplace_back(a, m);
            break;
        }
        case AF_INET6:
            f.v6.push_back(reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            break;
        default:
            break;
        }
    }

    // Default routes: "Iface Destination Gateway Flags ..." with hexadecimal
    // words as the kernel stores them.
    if (routeTable != nullptr) {
        std::istringstream lines(routeTable);
        std::string line;
        // The first line holds the column names.
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string iface, dest, gw, flags;
            if (!(fields >> iface >> dest >> gw >> flags)) continue;
            auto it = byName.find(iface);
            // Only default routes, whose destination field is all zeros, are kept, and only for
            // interfaces seen above.
            if (it == byName.end() || dest != "00000000") continue;
            char* end = nullptr;
            const unsigned long fl = std::strtoul(flags.c_str(), &end, 16);
            const unsigned long g = std::strtoul(gw.c_str(), &end, 16);
            // Flag bit 0x2 marks a route through a gateway. The gateway word holds the address
            // bytes in the order the kernel stores them, so it goes straight into s_addr: on a
            // little-endian machine "0101A8C0" gives 192.168.1.1.
            if (!(fl & 0x2) || *end != '\0' || g > 0xffffffffUL) continue;  // RTF_GATEWAY
            in_addr a{};
            a.s_addr = uint32_t(g);
            it->second.gateways.push_back(a);
        }
    }

    std::vector<std::pair<std::string, Iface*>> order;
    for (auto& [name, f] : byName) {
        if (f.loopback) continue;
        // An interface with no packet record gets its index from its name; 0 if that fails too.
        if (f.index == 0) f.index = if_nametoindex(name.c_str());
        order.emplace_back(name, &f);
    }
    // Stable, so interfaces with equal indexes keep their name order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second->index < b.second->index; });

    LUX_ADAPTER_INFO* head = nullptr;
    LUX_ADAPTER_INFO** tail = &head;
    // Each adapter is linked before it is filled, so freeing head also frees the one being built.
    auto fail = [&]() {
        LUX_FreeAdapterList(head);
        LUX_OutputDebugString("LUX_GetAdapterList: out of memory");
        errno = ENOMEM;
        return LUX_FAIL;
    };
    // Appends one text entry and moves the tail pointer on; the mask is empty when m is null.
    auto addText = [](LUX_ADAPTER_ADDR*** t, in_addr a, const in_addr* m) {
        auto* e = static_cast<LUX_ADAPTER_ADDR*>(std::calloc(1, sizeof(LUX_ADAPTER_ADDR)));
        if (e == nullptr) return false;
        inet_ntop(AF_INET, &a, e->address, sizeof(e->address));
        if (m != nullptr) inet_ntop(AF_INET, m, e->mask, sizeof(e->mask));
        **t = e;
        *t = &e->next;
        return true;
    };
    for (auto& [name, f] : order) {
        auto* a = static_cast<LUX_ADAPTER_INFO*>(std::calloc(1, sizeof(LUX_ADAPTER_INFO)));
        if (a == nullptr) return fail();
        *tail = a;
        tail = &a->next;
        a->index = f->index;
        std::snprintf(a->name, sizeof(a->name), "%s", name.c_str());
        std::snprintf(a->description, sizeof(a->description), "%s", name.c_str());
        a->addressLength = uint32_t(f->macLen);
        // The whole array is copied; bytes past macLen are zero from the Iface initialiser.
        std::memcpy(a->address, f->mac, sizeof(a->address));
        // An Ethernet-type interface with a wireless directory in sysfs is reported as wireless.
        if (f->hatype == ARPHRD_ETHER) {
            struct stat st;
            const std::string wireless = "/sys/class/net/" + name + "/wireless";
            a->type = stat(wireless.c_str(), &st) == 0 ? LUX_ADAPTER_TYPE_WIRELESS : LUX_ADAPTER_TYPE_ETHERNET;
        } else if (f->hatype == ARPHRD_PPP) {
            a->type = LUX_ADAPTER_TYPE_PPP;
        } else {
            a->type = LUX_ADAPTER_TYPE_OTHER;
        }
        // dhcpEnabled is always 0 and dhcpServerList stays null from calloc.
        a->dhcpEnabled = 0;
        LUX_ADAPTER_ADDR** t = &a->ipList;
        for (const auto& [addr, mask] : f->v4)
            if (!addText(&t, addr, &mask)) return fail();
        t = &a->gatewayList;
        for (const in_addr& g : f->gateways)
            if (!addText(&t, g, nullptr)) return fail();
        LUX_ADAPTER_ADDR6** t6 = &a->ipv6List;
        for (const in6_addr& v6 : f->v6) {
            auto* e = static_cast<LUX_ADAPTER_ADDR6*>(std::calloc(1, sizeof(LUX_ADAPTER_ADDR6)));
            if (e == nullptr) return fail();
            std::memcpy(e->address, &v6, 16);
            *t6 = e;
            t6 = &e->next;
        }
    }
    *out = head;
    return LUX_OK;
}

}  // namespace lux_detail

int LUX_GetAdapterList(LUX_ADAPTER_INFO** out)
{
    if (out == nullptr) return LUX_FAIL;
    *out = nullptr;
    ifaddrs* ifa = nullptr;
    if (getifaddrs(&ifa) != 0) {
        LUX_OutputDebugString("LUX_GetAdapterList: interface query failed, error %d", errno);
        return LUX_FAIL;
    }
    // If the route file cannot be read the text is empty, and adapters are listed without
    // gateways.
    std::ifstream routes("/proc/net/route");
    std::stringstream text;
    text << routes.rdbuf();
    // The builder copies all it keeps, so the interface records can be freed right after.
    const int rc = lux_detail::BuildAdapterList(ifa, text.str().c_str(), out);
    freeifaddrs(ifa);
    return rc;
}

void LUX_FreeAdapterList(LUX_ADAPTER_INFO* list)
{
    while (list != nullptr) {
        LUX_ADAPTER_INFO* next = list->next;
        // Frees all three address lists of each adapter, then its IPv6 list and the adapter
        // itself.
        for (LUX_ADAPTER_ADDR* l : {list->ipList, list->gatewayList, list->dhcpServerList}) {
            while (l != nullptr) {
                LUX_ADAPTER_ADDR* n = l->next;
                std::free(l);
                l = n;
            }
        }
        for (LUX_ADAPTER_ADDR6* l = list->ipv6List; l != nullptr;) {
            LUX_ADAPTER_ADDR6* n = l->next;
            std::free(l);
            l = n;
        }
        std::free(list);
        list = next;
    }
}

int LUX_GetMacAddr(const char* ip, uint8_t* buf, uint32_t* len)
{
    // *len is the buffer size on entry and the address length on success.
    if (ip == nullptr || buf == nullptr || len == nullptr || *len == 0) return LUX_FAIL;
    LUX_ADAPTER_INFO* list = nullptr;
    if (LUX_GetAdapterList(&list) != LUX_OK) return LUX_FAIL;
    int rc = LUX_FAIL;
    for (LUX_ADAPTER_INFO* a = list; a != nullptr; a = a->next) {
        // Only the first IPv4 address of each adapter is compared; the first adapter that matches
        // decides, and a buffer too small for its address fails without searching further.
        if (a->ipList == nullptr || std::strcmp(a->ipList->address, ip) != 0) continue;
        if (a->addressLength <= *len) {
            std::memcpy(buf, a->address, a->addressLength);
            *len = a->addressLength;
            rc = LUX_OK;
        }
        break;
    }
    LUX_FreeAdapterList(list);
    return rc;
}
