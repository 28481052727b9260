// Sockets on loopback: time-outs against peers that stall or close, partial
// deliveries, descriptors above 1023, UDP and multicast, options, names and
// the adapter list (checked against /sys/class/net).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lux_socket.h"
#include "testsupport.h"

using halvex::test::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed milliseconds on the steady clock, so wall-clock changes cannot distort the time-out
// checks.
int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Port 0 lets bind pick a free port.
LUX_ADDR_T Loopback(uint16_t port)
{
    LUX_ADDR_T a;
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port, &a);
    return a;
}

// A plain listening socket on 127.0.0.1 with a system-chosen port.
int PlainListen(int backlog, uint16_t* port)
{
    // Uses the plain sockets API, so runtime calls are tested against a peer the runtime did not
    // set up. It returns -1 and closes the socket if bind or listen fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(sa);
    // Reads back the port the kernel chose for port 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// A connected pair over loopback: `client` made with the runtime, `server`
// the plain accepted peer.
struct Pair {
    int client = -1;
    int server = -1;
    uint16_t port = 0;
    Pair()
    {
        // The listener serves only this one connection and is closed right after the accept.
        const int l = PlainListen(4, &port);
        client = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
        const LUX_ADDR_T a = Loopback(port);
        EXPECT_EQ(LUX_ConnectWithTimeOut(client, &a, 2000), 0);
        // The connect already returned, so the connection is queued and this accept does not wait.
        server = accept(l, nullptr, nullptr);
        close(l);
    }
    ~Pair()
    {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

bool IsBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// Bytes queued for reading as reported by `FIONREAD`; 0 if the ioctl fails, since n starts at 0.
int Pending(int fd)
{
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

}  // namespace

TEST(LuxSocketConnect, ConnectsRefusesAndTimesOut)
{
    uint16_t port = 0;
    // Backlog 0 keeps the accept queue tiny, so a few unaccepted connects fill it.
    const int l = PlainListen(0, &port);
    ASSERT_GE(l, 0);

    // Connected at once on loopback.
    const int ok = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    const LUX_ADDR_T a = Loopback(port);
    EXPECT_EQ(LUX_ConnectWithTimeOut(ok, &a, 1000), 0);
    // A connect with a time-out leaves the socket in blocking mode afterwards.
    EXPECT_TRUE(IsBlocking(ok));

    // Fill the listener's accept queue: further handshakes are dropped and
    // a connect has to wait.
    std::vector<int> fillers;
    bool stalled = false;
    // Up to 8 non-blocking connects, each given 100 ms to become writable. A select result of 0
    // means that handshake is stuck, so the loop stops.
    for (int i = 0; i < 8 && !stalled; ++i) {
        const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        fillers.push_back(f);
        LUX_FD_SET w;
        LUX_FdZero(&w);
        LUX_FdSet(f, &w);
        timeval tv{0, 100000};
        stalled = LUX_Select(0, nullptr, &w, nullptr, &tv) == 0;
    }
    if (stalled) {
        const int s = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
        const auto start = Clock::now();
        // `errno` is preset to a value no call sets, so the check below proves the time-out path
        // writes 0.
        errno = 12345;
        EXPECT_EQ(LUX_ConnectWithTimeOut(s, &a, 300), -1);
        const int64_t took = MsSince(start);
        EXPECT_EQ(errno, 0);  // a time-out leaves error 0
        // A 300 ms time-out must take at least about that long, but far less than 2 s.
        EXPECT_GE(took, 280);
        EXPECT_LT(took, 2000);
        EXPECT_TRUE(IsBlocking(s));
        close(s);
    } else {
        ADD_FAILURE() << "could not make a connect stall on loopback";
    }
    // Closing the listener leaves nothing on the port, which sets up the refused cases.
    for (int f : fillers) close(f);
    close(ok);
    close(l);

    // Nobody listens any more: refused, with the error kept.
    const int r = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(LUX_ConnectWithTimeOut(r, &a, 1000), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(IsBlocking(r));
    close(r);
    const int b = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    // A time-out of -1 still fails at once with `ECONNREFUSED` when nothing listens.
    EXPECT_EQ(LUX_ConnectWithTimeOut(b, &a, -1), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(b);
}

TEST(LuxSocketConnect, AcceptWaitsAtMostItsTimeOut)
{
    const int l = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    const LUX_ADDR_T any = Loopback(0);
    ASSERT_EQ(LUX_Bind(l, &any), 0);
    ASSERT_EQ(LUX_Listen(l, 0x7fffffff), 0);  // clamped by the system
    LUX_ADDR_T local;
    ASSERT_EQ(LUX_GetSocketAddr(l, &local, nullptr), 0);

    auto start = Clock::now();
    // No client yet: the 100 ms accept returns -1 after 90 to 1500 ms.
    EXPECT_EQ(LUX_Accept(l, nullptr, 100), -1);
    const int64_t took = MsSince(start);
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 1500);

    const int c = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(LUX_ConnectWithTimeOut(c, &local, 1000), 0);
    LUX_ADDR_T peer{}, clientLocal{};
    // `peer` gets the client's address; its port must equal `c`'s local port.
    const int s = LUX_Accept(l, &peer, 1000);
    ASSERT_GE(s, 0);
    ASSERT_EQ(LUX_GetSocketAddr(c, &clientLocal, nullptr), 0);
    EXPECT_EQ(LUX_GetAddrPort(&peer), LUX_GetAddrPort(&clientLocal));
    EXPECT_STREQ(LUX_GetAddrString(&peer), "127.0.0.1");

    LUX_ADDR_T p2{}, l2{};
    // With both outputs given, the peer port of the client is the listener's port.
    ASSERT_EQ(LUX_GetSocketAddr(c, &l2, &p2), 0);
    EXPECT_EQ(LUX_GetAddrPort(&p2), LUX_GetAddrPort(&local));
    // At least one output pointer is required.
    EXPECT_EQ(LUX_GetSocketAddr(c, nullptr, nullptr), -1);
    EXPECT_EQ(LUX_GetSocketAddr(l, nullptr, &p2), -1);  // a listener has no peer

    LUX_CloseSocket(s, 1);
    LUX_CloseSocket(c, 0);
    LUX_CloseSocket(l, 0);
}

TEST(LuxSocketTransfer, RecvAllCollectsPartialDeliveries)
{
    Pair p;
    std::atomic<int> result{-2};
    char buf[16] = {};
    // Runs on its own thread with a 5 s limit; -2 in `result` means it has not returned.
    std::thread rx([&] { result = LUX_RecvAllWithTimeOut(p.client, buf, 16, 5000); });
    for (int chunk = 0; chunk < 4; ++chunk) {
        // Four chunks of four identical letters, a through d, so the expected whole is
        // "aaaabbbbccccdddd".
        const char data[4] = {char('a' + chunk), char('a' + chunk), char('a' + chunk), char('a' + chunk)};
        ASSERT_EQ(send(p.server, data, 4, 0), 4);
        // Let the receiver take each chunk before the next one comes.
        WaitUntil([&] { return Pending(p.client) == 0 || result != -2; }, std::chrono::seconds(2));
    }
    rx.join();
    EXPECT_EQ(result, 16);
    EXPECT_EQ(std::string(buf, 16), "aaaabbbbccccdddd");
}

TEST(LuxSocketTransfer, RecvAllAgainstStallingAndClosingPeer)
{
    {
        Pair p;
        ASSERT_EQ(send(p.server, "0123456789", 10, 0), 10);
        char buf[16];
        const auto start = Clock::now();
        // Only 10 of 16 bytes ever come, so after the 200 ms limit the call returns the 10 it has.
        EXPECT_EQ(LUX_RecvAllWithTimeOut(p.client, buf, 16, 200), 10);  // what arrived
        EXPECT_GE(MsSince(start), 180);
        EXPECT_EQ(std::string(buf, 10), "0123456789");
    }
    {
        Pair p;
        ASSERT_EQ(send(p.server, "0123456789", 10, 0), 10);
        // Half-closing after 10 bytes makes the stream end before 16 bytes arrive. Unlike the
        // time-out case above, this returns -1.
        shutdown(p.server, SHUT_WR);
        char buf[16];
        EXPECT_EQ(LUX_RecvAllWithTimeOut(p.client, buf, 16, 2000), -1);
    }
    {
        Pair p;
        char buf[4];
        // A length of 0 returns 0 without waiting.
        EXPECT_EQ(LUX_RecvAllWithTimeOut(p.client, buf, 0, 100), 0);
    }
}

TEST(LuxSocketTransfer, RecvWithTimeOut)
{
    Pair p;
    char buf[32];
    auto start = Clock::now();
    // Nothing was sent, so the receive returns -1 after about its 150 ms.
    EXPECT_EQ(LUX_RecvWithTimeOut(p.client, buf, sizeof(buf), 150), -1);
    EXPECT_GE(MsSince(start), 130);

    ASSERT_EQ(send(p.server, "hello", 5, 0), 5);
    EXPECT_EQ(LUX_RecvWithTimeOut(p.client, buf, sizeof(buf), 1000), 5);

    // A receive blocked without limit ends when the socket is shut down from
    // another thread.
    std::atomic<int> blocked{-2};
    // A time-out of -1 waits without limit.
    std::thread rx([&] { blocked = LUX_RecvWithTimeOut(p.client, buf, sizeof(buf), -1); });
    // Checks the receive is still blocked 50 ms later, before the shutdown.
    EXPECT_FALSE(WaitUntil([&] { return blocked != -2; }, std::chrono::milliseconds(50)));
    ASSERT_EQ(LUX_Shutdown(p.client, LUX_SD_BOTH), 0);
    rx.join();
    EXPECT_EQ(blocked, -1);

    Pair q;
    close(q.server);
    q.server = -1;
    // The peer is closed, so the receive returns -1 within its limit instead of waiting.
    EXPECT_EQ(LUX_RecvWithTimeOut(q.client, buf, sizeof(buf), 1000), -1);  // closed
}

TEST(LuxSocketTransfer, SendWithTimeOutStopsAtAStalledPeer)
{
    Pair p;
    // Small buffers on both sides, and `p.server` never reads, so the 8 MiB cannot all leave and
    // the send must stop at its time-out.
    LUX_SetBuffSize(p.client, 16384, 0);
    int small = 16384;
    setsockopt(p.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::vector<char> big(8 << 20, 'x');
    const auto start = Clock::now();
    // Returns how much was sent when the 300 ms ran out: more than 0 but less than the whole.
    const int sent = LUX_SendWithTimeOut(p.client, big.data(), int(big.size()), 300);
    const int64_t took = MsSince(start);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, int(big.size()));
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 2500);
}

TEST(LuxSocketTransfer, SendWithoutTimeOutDeliversEverything)
{
    Pair p;
    std::vector<char> data(4 << 20);
    // Adding i / 4096 shifts the pattern for each 4 KiB block, so a misplaced block changes the
    // content.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 4096);
    std::vector<char> got;
    std::thread rx([&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(p.server, buf, sizeof(buf), 0);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(LUX_SendWithTimeOut(p.client, data.data(), int(data.size()), -1), int(data.size()));
    // The write shutdown ends the reader's loop with recv returning 0.
    shutdown(p.client, SHUT_WR);
    rx.join();
    EXPECT_TRUE(got == data);
}

TEST(LuxSocketTransfer, SendingToAClosedPeerRaisesNoSignal)
{
    Pair p;
    close(p.server);
    p.server = -1;
    int rc = 0;
    // Early sends may still succeed before the peer's reset arrives; the loop stops at the first
    // -1, with at most 100 tries.
    for (int i = 0; i < 100 && rc >= 0; ++i) rc = LUX_Send(p.client, "x", 1);
    EXPECT_EQ(rc, -1);  // the process is still alive: no SIGPIPE
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    // Both the timed and the unlimited send must report fewer than the 3 bytes.
    EXPECT_LT(LUX_SendWithTimeOut(p.client, "abc", 3, 200), 3);
    EXPECT_LT(LUX_SendWithTimeOut(p.client, "abc", 3, -1), 3);
}

TEST(LuxSocketWait, DescriptorsAbove1023Work)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the soft limit to at most 4096, bounded by the hard limit, so `dup2` to 1500 and 1600
    // can succeed. The test skips if the limit stays too low.
    if (lim.rlim_cur <= 2000) {
        lim.rlim_cur = std::min<rlim_t>(4096, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur <= 2000) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur;

    Pair p;
    const int high = 1500;
    // Numbers above 1023 do not fit a classic select set, so each runtime wait call is exercised
    // on 1500 and 1600.
    ASSERT_EQ(dup2(p.client, high), high);
    const int highListen = 1600;
    uint16_t port = 0;
    const int l = PlainListen(4, &port);
    ASSERT_EQ(dup2(l, highListen), highListen);
    // Only the copy at 1600 keeps the listening socket open.
    close(l);

    char buf[8];
    EXPECT_EQ(LUX_RecvWithTimeOut(high, buf, sizeof(buf), 50), -1);
    ASSERT_EQ(send(p.server, "abc", 3, 0), 3);
    EXPECT_EQ(LUX_RecvAllWithTimeOut(high, buf, 3, 1000), 3);
    EXPECT_EQ(LUX_SendWithTimeOut(high, "xyz", 3, 1000), 3);
    EXPECT_EQ(LUX_Accept(highListen, nullptr, 50), -1);

    LUX_FD_SET r;
    LUX_FdZero(&r);
    LUX_FdSet(high, &r);
    ASSERT_EQ(send(p.server, "d", 1, 0), 1);
    timeval tv{1, 0};
    // One byte is pending, so the select reports exactly one ready descriptor and leaves 1500 in
    // the read set.
    EXPECT_EQ(LUX_Select(0, &r, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(LUX_FdIsSet(high, &r));

    const int c = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    const LUX_ADDR_T a = Loopback(port);
    ASSERT_EQ(LUX_ConnectWithTimeOut(c, &a, 1000), 0);
    // The connection from `c` is accepted through the high-numbered listener.
    const int s = LUX_Accept(highListen, nullptr, 1000);
    EXPECT_GE(s, 0);
    close(s);
    close(c);
    close(high);
    close(highListen);
}

TEST(LuxSocketWait, SelectReducesSetsAndSelectExReportsTimeLeft)
{
    Pair p;
    LUX_FD_SET r, w;
    LUX_FdZero(&r);
    LUX_FdZero(&w);
    LUX_FdSet(p.client, &r);
    LUX_FdSet(p.client, &w);
    // Adding a descriptor that is already in the set does not raise `count`.
    LUX_FdSet(p.client, &w);  // twice is once
    EXPECT_EQ(w.count, 1u);
    timeval zero{0, 0};
    // A zero time-out polls once. The client is writable with nothing to read, so its entry is
    // cleared from the read set only.
    EXPECT_EQ(LUX_Select(0, &r, &w, nullptr, &zero), 1);  // writable, nothing to read
    EXPECT_FALSE(LUX_FdIsSet(p.client, &r));
    EXPECT_TRUE(LUX_FdIsSet(p.client, &w));

    // Time left after a time-out is zero; after an early wake it is most of
    // what was given.
    LUX_FdZero(&r);
    LUX_FdSet(p.client, &r);
    timeval tv{0, 150000};
    // `LUX_SelectEx` writes the time left back into `tv`; after a full time-out, under 30 ms
    // remains.
    EXPECT_EQ(LUX_SelectEx(0, &r, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_LT(tv.tv_usec, 30000);

    ASSERT_EQ(send(p.server, "x", 1, 0), 1);
    LUX_FdZero(&r);
    LUX_FdSet(p.client, &r);
    timeval tv2{5, 0};
    EXPECT_EQ(LUX_SelectEx(0, &r, nullptr, nullptr, &tv2), 1);
    // A byte is already waiting, so the wait returns at once with most of the 5 s left.
    EXPECT_GE(tv2.tv_sec, 3);

    // A full set refuses more; a corrupt count is refused.
    LUX_FD_SET full;
    LUX_FdZero(&full);
    // Fills the set to `LUX_FD_SETSIZE` using large numbers that are never waited on; one more is
    // refused.
    for (int i = 0; i < LUX_FD_SETSIZE; ++i) ASSERT_EQ(LUX_FdSet(100000 + i, &full), 0);
    EXPECT_EQ(LUX_FdSet(5, &full), -1);
    // Clearing one entry succeeds and removes it.
    EXPECT_EQ(LUX_FdClr(100000, &full), 0);
    EXPECT_FALSE(LUX_FdIsSet(100000, &full));
    // A count beyond capacity is rejected by select, and a lookup in that set returns 0.
    full.count = LUX_FD_SETSIZE + 1;
    EXPECT_EQ(LUX_Select(0, &full, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(LUX_FdIsSet(5, &full), 0);

    // A closed descriptor in a set fails the wait.
    LUX_FD_SET bad;
    LUX_FdZero(&bad);
    LUX_FdSet(1999, &bad);
    EXPECT_EQ(LUX_Select(0, &bad, nullptr, nullptr, &zero), -1);
    // Any invalid descriptor in a set makes the whole wait fail with `EBADF`.
    EXPECT_EQ(errno, EBADF);
}

TEST(LuxSocketUdp, DatagramsBothFamilies)
{
    struct Fam {
        int family;
        const char* host;
    };
    // The same checks run for IPv4 and IPv6 loopback; IPv6 is skipped where its bind fails.
    for (const Fam f : {Fam{LUX_AF_INET, "127.0.0.1"}, Fam{LUX_AF_INET6, "::1"}}) {
        const int rx = LUX_CreateSocket(f.family, SOCK_DGRAM, 0);
        const int tx = LUX_CreateSocket(f.family, SOCK_DGRAM, 0);
        ASSERT_GE(rx, 0);
        LUX_ADDR_T at;
        ASSERT_EQ(LUX_MakeAddrByString(f.family, f.host, 0, &at), 0);
        if (LUX_Bind(rx, &at) != 0) {
            close(rx);
            close(tx);
            if (f.family == LUX_AF_INET6) continue;  // no IPv6 loopback here
            FAIL() << "bind";
        }
        ASSERT_EQ(LUX_Bind(tx, &at), 0);
        LUX_ADDR_T rxAddr, txAddr;
        ASSERT_EQ(LUX_GetSocketAddr(rx, &rxAddr, nullptr), 0);
        ASSERT_EQ(LUX_GetSocketAddr(tx, &txAddr, nullptr), 0);
        EXPECT_EQ(rxAddr.family, f.family);

        // Sent to `rx`'s bound address, with its system-chosen port.
        EXPECT_EQ(LUX_SendTo(tx, "datagram", 8, &rxAddr), 8);
        char buf[64];
        LUX_ADDR_T from{};
        EXPECT_EQ(LUX_RecvFrom(rx, buf, sizeof(buf), &from), 8);
        EXPECT_EQ(std::string(buf, 8), "datagram");
        EXPECT_EQ(from.family, f.family);
        EXPECT_EQ(LUX_GetAddrPort(&from), LUX_GetAddrPort(&txAddr));
        // The sender's address text must match the loopback host it was bound to.
        EXPECT_STREQ(LUX_GetAddrString(&from), f.host);
        close(rx);
        close(tx);
    }
}

TEST(LuxSocketUdp, MulticastJoinOnLoopback)
{
    const int rx = LUX_CreateSocket(LUX_AF_INET, SOCK_DGRAM, 0);
    // Address reuse is enabled before the bind.
    LUX_SetReuseAddr(rx, 1);
    LUX_ADDR_T any;
    LUX_MakeAddrByString(LUX_AF_INET, "", 0, &any);
    ASSERT_EQ(LUX_Bind(rx, &any), 0);
    LUX_ADDR_T bound;
    LUX_GetSocketAddr(rx, &bound, nullptr);
    LUX_ADDR_T local = Loopback(0), group;
    // The group uses `rx`'s bound port, so datagrams sent to the group reach `rx`.
    LUX_MakeAddrByString(LUX_AF_INET, "239.255.77.77", LUX_GetAddrPort(&bound), &group);
    // Skipped, not failed, where the system refuses membership on loopback.
    if (LUX_JoinMultiCastGroup(rx, &local, &group) != 0) {
        close(rx);
        GTEST_SKIP() << "multicast membership on loopback refused: " << std::strerror(errno);
    }

    const int tx = LUX_CreateSocket(LUX_AF_INET, SOCK_DGRAM, 0);
    in_addr ifaddr{htonl(INADDR_LOOPBACK)};
    // Makes `tx` send group traffic out through the loopback interface.
    setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
    ASSERT_EQ(LUX_SetMultiCastTTL(tx, 1), 0);
    char buf[16];
    // Skipped where the datagram does not come back within 1 s.
    if (LUX_SendTo(tx, "mc", 2, &group) != 2 || LUX_RecvWithTimeOut(rx, buf, sizeof(buf), 1000) != 2) {
        close(tx);
        close(rx);
        GTEST_SKIP() << "the kernel does not route multicast over loopback here";
    }
    EXPECT_EQ(LUX_LeaveMultiCastGroup(rx, &local, &group), 0);
    // Leaving twice fails because membership already ended.
    EXPECT_EQ(LUX_LeaveMultiCastGroup(rx, &local, &group), -1);  // no longer a member
    LUX_ADDR_T odd = group;
    // A join with an altered family, or with no local address, is refused.
    odd.family = 7;
    EXPECT_EQ(LUX_JoinMultiCastGroup(rx, &local, &odd), -1);
    EXPECT_EQ(LUX_JoinMultiCastGroup(rx, nullptr, &group), -1);
    close(tx);
    close(rx);
}

TEST(LuxSocketOptions, OptionsTakeEffect)
{
    {
        // Linger 0: the close resets the connection.
        Pair p;
        // With linger on and time 0, closing the client resets the connection, so the server's
        // recv fails with `ECONNRESET`.
        ASSERT_EQ(LUX_LingerOn(p.client, 0), 0);
        ASSERT_EQ(LUX_CloseSocket(p.client, 0), 0);
        p.client = -1;
        char b;
        EXPECT_EQ(recv(p.server, &b, 1, 0), -1);
        EXPECT_EQ(errno, ECONNRESET);
    }
    Pair p;
    // Receive time-out of the system call.
    ASSERT_EQ(LUX_SetTimeOut(p.client, 0, 100), 0);
    char b;
    const auto start = Clock::now();
    EXPECT_EQ(LUX_Recv(p.client, &b, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_GE(MsSince(start), 80);

    int snd = 0, rcv = 0;
    ASSERT_EQ(LUX_SetBuffSize(p.client, 65536, 65536), 0);
    ASSERT_EQ(LUX_GetBuffSize(p.client, &snd, &rcv), 0);
    // The system may round buffer sizes up, so only lower bounds are checked.
    EXPECT_GE(snd, 65536);
    EXPECT_GE(rcv, 65536);
    EXPECT_EQ(LUX_GetBuffSize(p.client, nullptr, nullptr), -1);

    int v = 0;
    ASSERT_EQ(LUX_SetTTL(p.client, 17), 0);
    ASSERT_EQ(LUX_GetTTL(p.client, &v), 0);
    EXPECT_EQ(v, 17);
    ASSERT_EQ(LUX_SetTOS(p.client, 0x10), 0);
    ASSERT_EQ(LUX_GetTOS(p.client, &v), 0);
    EXPECT_EQ(v, 0x10);
    ASSERT_EQ(LUX_SetNoDelay(p.client, 1), 0);
    socklen_t len = sizeof(v);
    // Read back with plain `getsockopt` to confirm the option really took effect.
    getsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_NE(v, 0);

    uint32_t waiting = 0;
    ASSERT_EQ(send(p.server, "abcde", 5, 0), 5);
    // Polls until the runtime's `FIONREAD` reports all 5 bytes.
    EXPECT_TRUE(WaitUntil([&] {
        return LUX_IoctlSocket(p.client, LUX_FIONREAD, &waiting) == 0 && waiting == 5;
    }));
    uint32_t on = 1;
    // `LUX_FIONBIO` with 1 switches the socket to non-blocking.
    ASSERT_EQ(LUX_IoctlSocket(p.client, LUX_FIONBIO, &on), 0);
    EXPECT_FALSE(IsBlocking(p.client));

    const int u6 = LUX_CreateSocket(LUX_AF_INET6, SOCK_DGRAM, 0);
    // IPv6 hop-limit checks run only where an IPv6 datagram socket can be created.
    if (u6 >= 0) {
        ASSERT_EQ(LUX_SetHopLimit(u6, 9), 0);
        ASSERT_EQ(LUX_GetHopLimit(u6, &v), 0);
        EXPECT_EQ(v, 9);
        EXPECT_EQ(LUX_SetMultiCastHopLimit(u6, 2), 0);
        close(u6);
    }
}

TEST(LuxSocketArgs, BadArgumentsFailWithoutCrashing)
{
    Pair p;
    char buf[8];
    LUX_ADDR_T a = Loopback(1);
    LUX_ADDR_T unknown{};
    unknown.family = 99;
    struct Call {
        const char* what;
        int rc;
    };
    // Every call runs while the array is built; each must return -1 without crashing.
    const Call calls[] = {
        {"Send null", LUX_Send(p.client, nullptr, 4)},
        {"Send negative", LUX_Send(p.client, buf, -1)},
        {"Recv negative", LUX_Recv(p.client, buf, -8)},
        {"Recv bad socket", LUX_Recv(-1, buf, 8)},
        {"SendTo null addr", LUX_SendTo(p.client, buf, 1, nullptr)},
        {"SendTo unknown family", LUX_SendTo(p.client, buf, 1, &unknown)},
        {"RecvFrom negative", LUX_RecvFrom(p.client, buf, -1, nullptr)},
        {"SendWithTimeOut negative", LUX_SendWithTimeOut(p.client, buf, -1, 10)},
        {"SendWithTimeOut bad time", LUX_SendWithTimeOut(p.client, buf, 1, -2)},
        {"RecvWithTimeOut null", LUX_RecvWithTimeOut(p.client, nullptr, 8, 10)},
        {"RecvAll negative", LUX_RecvAllWithTimeOut(p.client, buf, -1, 10)},
        {"RecvAll bad time", LUX_RecvAllWithTimeOut(p.client, buf, 1, -7)},
        {"Connect null", LUX_ConnectWithTimeOut(p.client, nullptr, 10)},
        {"Connect unknown", LUX_ConnectWithTimeOut(p.client, &unknown, 10)},
        {"Connect bad socket", LUX_ConnectWithTimeOut(-1, &a, 10)},
        {"Accept bad socket", LUX_Accept(-1, nullptr, 10)},
        {"Accept bad time", LUX_Accept(p.client, nullptr, -3)},
        {"Bind null", LUX_Bind(p.client, nullptr)},
        {"SetTimeOut negative", LUX_SetTimeOut(p.client, -1, 0)},
        {"SetBuffSize negative", LUX_SetBuffSize(p.client, 0, -1)},
        {"LingerOn negative", LUX_LingerOn(p.client, -1)},
        {"Ioctl null", LUX_IoctlSocket(p.client, LUX_FIONREAD, nullptr)},
        {"Ioctl wider argument", LUX_IoctlSocket(p.client, SIOCGIFCONF, reinterpret_cast<uint32_t*>(buf))},
        {"GetTTL null", LUX_GetTTL(p.client, nullptr)},
        {"Close bad", LUX_CloseSocket(-1, 1)},
        {"HostName null", LUX_GetHostName(nullptr, 10)},
        {"HostName size", LUX_GetHostName(buf, 0)},
        {"AddressInfo null out", LUX_GetAddressInfo("127.0.0.1", nullptr, nullptr, nullptr)},
        {"AdapterList null", LUX_GetAdapterList(nullptr)},
        {"MacAddr null", LUX_GetMacAddr(nullptr, reinterpret_cast<uint8_t*>(buf), nullptr)},
    };
    for (const Call& c : calls) EXPECT_EQ(c.rc, -1) << c.what;
    // A null name gives a null host entry, not a crash.
    EXPECT_EQ(LUX_GetHostByName(nullptr), nullptr);
}

TEST(LuxSocketNames, HostNameAndLookups)
{
    char name[256];
    ASSERT_EQ(LUX_GetHostName(name, sizeof(name)), 0);
    // Compared with Python's `socket.gethostname`; `print` adds the trailing newline.
    const auto py = halvex::test::RunCommand({"python3", "-c", "import socket; print(socket.gethostname())"});
    ASSERT_EQ(py.exitCode, 0);
    EXPECT_EQ(std::string(name) + "\n", py.output);
    char tiny[1];
    // A buffer of 1 byte is too small and is refused.
    EXPECT_EQ(LUX_GetHostName(tiny, 1), -1);

    hostent* h = LUX_GetHostByName("127.0.0.1");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    // The first address must equal the four-byte literal.
    EXPECT_EQ(std::memcmp(h->h_addr_list[0], "\x7f\x00\x00\x01", 4), 0);

    LUX_ADDR_INFO hints{};
    hints.family = LUX_AF_INET;
    hints.socktype = SOCK_STREAM;
    LUX_ADDR_INFO* list = nullptr;
    // The service string "554" becomes port 554 in the result.
    ASSERT_EQ(LUX_GetAddressInfo("127.0.0.1", "554", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->family, uint32_t(LUX_AF_INET));
    EXPECT_EQ(list->addr.family, LUX_AF_INET);
    EXPECT_EQ(LUX_GetAddrPort(&list->addr), 554);
    EXPECT_STREQ(LUX_GetAddrString(&list->addr), "127.0.0.1");
    LUX_FreeAddressInfo(list);

    hints = {};
    hints.flags = AI_NUMERICHOST | AI_CANONNAME;
    ASSERT_EQ(LUX_GetAddressInfo("::1", nullptr, &hints, &list), 0);
    EXPECT_EQ(list->family, uint32_t(LUX_AF_INET6));
    EXPECT_STREQ(LUX_GetAddrString(&list->addr), "::1");
    LUX_FreeAddressInfo(list);

    // `list` is preset to a non-null value, so the check below proves a failed lookup resets it to
    // null.
    list = reinterpret_cast<LUX_ADDR_INFO*>(0x1);
    EXPECT_EQ(LUX_GetAddressInfo("not an address", nullptr, &hints, &list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(errno, 0);
    // Freeing a null list is accepted.
    LUX_FreeAddressInfo(nullptr);
}

namespace {

// First line of a text file; empty if the file cannot be opened.
std::string SysText(const std::string& path)
{
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// Formats `addressLength` bytes as lowercase hex joined by colons, e.g. 02 11 22 33 44 55 →
// "02:11:22:33:44:55". `part` fits ":xx" plus the terminator.
std::string MacText(const LUX_ADAPTER_INFO* a)
{
    std::string s;
    char part[4];
    for (uint32_t i = 0; i < a->addressLength; ++i) {
        std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", a->address[i]);
        s += part;
    }
    return s;
}

}  // namespace

TEST(LuxSocketAdapters, ListMatchesTheSystem)
{
    LUX_ADAPTER_INFO* list = nullptr;
    ASSERT_EQ(LUX_GetAdapterList(&list), 0);
    uint32_t lastIndex = 0;
    const LUX_ADAPTER_INFO* withIp = nullptr;
    for (const LUX_ADAPTER_INFO* a = list; a != nullptr; a = a->next) {
        const std::string dir = std::string("/sys/class/net/") + a->name;
        // Loopback is never listed.
        EXPECT_NE(std::string(a->name), "lo");
        EXPECT_EQ(SysText(dir + "/ifindex"), std::to_string(a->index)) << a->name;
        // Adapters must come in strictly increasing index order.
        EXPECT_GT(a->index, lastIndex);
        lastIndex = a->index;
        // Only 6-byte hardware addresses are compared with the system's text.
        if (a->addressLength == 6) {
            EXPECT_EQ(MacText(a), SysText(dir + "/address")) << a->name;
        }
        // The first adapter with an IPv4 list is kept for the MAC lookup below.
        if (a->ipList != nullptr && withIp == nullptr) withIp = a;
    }

    uint8_t mac[8];
    // Filled with `0xAB` so any write by a failed lookup would show.
    std::memset(mac, 0xAB, sizeof(mac));
    uint32_t len = sizeof(mac);
    // For this address the lookup fails and leaves both the buffer and `len` untouched.
    EXPECT_EQ(LUX_GetMacAddr("203.0.113.77", mac, &len), -1);
    EXPECT_EQ(mac[0], 0xAB);  // untouched
    EXPECT_EQ(len, sizeof(mac));
    // A zero-length buffer is refused.
    len = 0;
    EXPECT_EQ(LUX_GetMacAddr("203.0.113.77", mac, &len), -1);
    if (withIp != nullptr && withIp->addressLength > 0) {
        len = sizeof(mac);
        // Looking up an adapter's own IPv4 address returns its hardware address and length.
        ASSERT_EQ(LUX_GetMacAddr(withIp->ipList->address, mac, &len), 0);
        EXPECT_EQ(len, withIp->addressLength);
        EXPECT_EQ(std::memcmp(mac, withIp->address, len), 0);
        len = 1;  // too small for the address: refused, not overrun
        EXPECT_EQ(LUX_GetMacAddr(withIp->ipList->address, mac, &len), -1);
    }
    LUX_FreeAdapterList(list);
}

namespace {

// Storage for a fake interface list entry.
struct FakeIf {
    // Keeps the list node and the storage it points into together. The pointers stay valid while
    // the vector is not resized.
    ifaddrs node{};
    sockaddr_storage addr{};
    sockaddr_storage mask{};
    // Room for a `sockaddr_ll` plus 32 bytes, so a 16-byte hardware address fits past the
    // structure's own address field.
    unsigned char packet[sizeof(sockaddr_ll) + 32]{};
};

}  // namespace

TEST(LuxSocketAdapters, BuildsFromInterfaceList)
{
    // Sized once, so pointers into the elements stay valid.
    std::vector<FakeIf> f(7);
    // Fills one entry as a link-layer (`AF_PACKET`) record with an interface index and hardware
    // address.
    auto link = [&](int i, const char* name, unsigned flags, int index, const std::vector<uint8_t>& hw) {
        f[size_t(i)].node.ifa_name = const_cast<char*>(name);
        f[size_t(i)].node.ifa_flags = flags;
        auto* ll = reinterpret_cast<sockaddr_ll*>(f[size_t(i)].packet);
        ll->sll_family = AF_PACKET;
        ll->sll_ifindex = index;
        ll->sll_hatype = ARPHRD_ETHER;
        ll->sll_halen = uint8_t(hw.size());
        std::memcpy(ll->sll_addr, hw.data(), hw.size());
        f[size_t(i)].node.ifa_addr = reinterpret_cast<sockaddr*>(ll);
    };
    // Fills one entry as an IPv4 address with its netmask.
    auto ip4 = [&](int i, const char* name, unsigned flags, const char* addr, const char* mask) {
        f[size_t(i)].node.ifa_name = const_cast<char*>(name);
        f[size_t(i)].node.ifa_flags = flags;
        auto* a = reinterpret_cast<sockaddr_in*>(&f[size_t(i)].addr);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a->sin_addr);
        auto* m = reinterpret_cast<sockaddr_in*>(&f[size_t(i)].mask);
        m->sin_family = AF_INET;
        inet_pton(AF_INET, mask, &m->sin_addr);
        f[size_t(i)].node.ifa_addr = reinterpret_cast<sockaddr*>(a);
        f[size_t(i)].node.ifa_netmask = reinterpret_cast<sockaddr*>(m);
    };
    link(0, "lo", IFF_LOOPBACK | IFF_UP, 1, {0, 0, 0, 0, 0, 0});
    ip4(1, "lo", IFF_LOOPBACK | IFF_UP, "127.0.0.1", "255.0.0.0");
    link(2, "eth1", IFF_UP, 3, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    ip4(3, "eth1", IFF_UP, "10.0.0.5", "255.255.255.0");
    ip4(4, "eth1:1", IFF_UP, "10.0.0.6", "255.255.255.0");  // an address label
    // A tunnel with a 16-byte hardware address comes earlier by index.
    link(5, "tnl6", IFF_UP, 2, std::vector<uint8_t>(16, 0x77));
    // An IPv6 address on eth1 with no netmask.
    f[6].node.ifa_name = const_cast<char*>("eth1");
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&f[6].addr);
    a6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &a6->sin6_addr);
    f[6].node.ifa_addr = reinterpret_cast<sockaddr*>(a6);
    // Chains the entries in array order, f[0] through f[6], as a system interface list would be.
    for (size_t i = 0; i + 1 < f.size(); ++i) f[i].node.ifa_next = &f[i + 1].node;

    in_addr gw{};
    inet_pton(AF_INET, "10.0.0.1", &gw);
    char routes[256];
    // Route text with a header and tab-separated rows. The gateway field is the raw `s_addr`
    // printed as hex. Only the first row has a non-zero gateway.
    std::snprintf(routes, sizeof(routes),
                  "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                  "eth1\t00000000\t%08X\t0003\t0\t0\t0\t00000000\n"
                  "eth1\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n",
                  gw.s_addr);

    LUX_ADAPTER_INFO* list = nullptr;
    // Built from the fake interface list and route text instead of the live system.
    ASSERT_EQ(lux_detail::BuildAdapterList(&f[0].node, routes, &list), 0);
    ASSERT_NE(list, nullptr);
    // `tnl6` comes first because the list is ordered by index, 2 before 3.
    EXPECT_STREQ(list->name, "tnl6");
    EXPECT_EQ(list->index, 2u);
    EXPECT_EQ(list->addressLength, 0u);  // kept, without the oversized address
    const LUX_ADAPTER_INFO* eth = list->next;
    ASSERT_NE(eth, nullptr);
    // Loopback is skipped, and the label eth1:1 adds its address to eth1 instead of making a new
    // adapter.
    EXPECT_EQ(eth->next, nullptr);  // loopback skipped
    EXPECT_STREQ(eth->name, "eth1");
    EXPECT_EQ(eth->index, 3u);
    EXPECT_EQ(eth->type, uint32_t(LUX_ADAPTER_TYPE_ETHERNET));
    EXPECT_EQ(MacText(eth), "02:11:22:33:44:55");
    ASSERT_NE(eth->ipList, nullptr);
    EXPECT_STREQ(eth->ipList->address, "10.0.0.5");
    EXPECT_STREQ(eth->ipList->mask, "255.255.255.0");
    ASSERT_NE(eth->ipList->next, nullptr);
    // The labelled address follows eth1's own address in the IPv4 list.
    EXPECT_STREQ(eth->ipList->next->address, "10.0.0.6");
    ASSERT_NE(eth->gatewayList, nullptr);
    EXPECT_STREQ(eth->gatewayList->address, "10.0.0.1");
    // Only the route row with a non-zero gateway adds a gateway.
    EXPECT_EQ(eth->gatewayList->next, nullptr);
    EXPECT_EQ(eth->dhcpServerList, nullptr);
    ASSERT_NE(eth->ipv6List, nullptr);
    // The IPv6 address is kept as raw bytes; first and last bytes are checked.
    EXPECT_EQ(eth->ipv6List->address[0], 0xfe);
    EXPECT_EQ(eth->ipv6List->address[15], 1);
    LUX_FreeAdapterList(list);

    // Garbage route text and an empty interface list are harmless.
    ASSERT_EQ(lux_detail::BuildAdapterList(&f[0].node, "junk\n\t\t\nx y z w\n", &list), 0);
    LUX_FreeAdapterList(list);
    // A null interface list gives success and an empty list.
    ASSERT_EQ(lux_detail::BuildAdapterList(nullptr, nullptr, &list), 0);
    EXPECT_EQ(list, nullptr);
}
