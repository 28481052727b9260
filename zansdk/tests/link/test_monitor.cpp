// Listen servers: plain messages in either byte order, the device's own
// keep-alives, pushed requests handed over with their socket, malformed
// lengths and headers, the UDP address query, stopping, and the accept
// back-off when the process runs out of descriptors.
#include <poll.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "link/MonitorServer.h"
#include "linkpeer.h"

using namespace linktest;

namespace {

// One callback invocation as the test saw it: the bytes copied out, the reported length and error,
// whether the socket was handed over, and the peer's port.
struct Delivery {
    Bytes data;
    uint32_t length;
    uint32_t error;
    int pushed;
    uint16_t peerPort;
};

// Runs one listen server per test and records every callback under mu_, so test bodies can block
// on cv_ until a given number of deliveries has arrived; handle_ stays -1 whenever no server is
// running.
class Monitor : public SdkTest {
protected:
    void TearDown() override
    {
        // Tests that stop the server themselves reset handle_ to -1, so it is not stopped a second
        // time here.
        if (handle_ >= 0) {
            EXPECT_EQ(StopMonitorServer(handle_), 0);
        }
        SdkTest::TearDown();
    }

    // The server passes the fixture as user; for a pushed request the socket belongs to the
    // callback, which writes "ACK" and closes it (PushedRequests reads those three bytes).
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
    static void CallBack(LUX_ADDR_T* peer, void* user, char* data, uint32_t length, uint32_t error, int socket,
                         int pushed)
    {
        auto* self = static_cast<Monitor*>(user);
        if (pushed != 0) {
            // The socket is ours now: answer and close it.
            const char ack[] = "ACK";
            send(socket, ack, 3, MSG_NOSIGNAL);
            close(socket);
        }
        // The record is added and announced under the same mutex that WaitDeliveries' predicate
        // reads, so no notification is lost between its check and its wait.
        std::lock_guard<std::mutex> lock(self->mu_);
        self->got_.push_back({Bytes(data, data + length), length, error, pushed, LUX_GetAddrPort(peer)});
        self->cv_.notify_all();
    }

    // networkOrder 1 makes the server read plain lengths big-endian, per PlainMessages; a nonzero
    // udp also answers address queries on the same port. A failed ASSERT only leaves Start, so
    // callers still see the fatal failure but run on.
    void Start(int networkOrder, int udp = 0)
    {
        port_ = halvex::test::FreeTcpPort();
        LUX_ADDR_T addr{};
        ASSERT_EQ(LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port_, &addr), 0);
        ASSERT_EQ(StartMonitorServer(&addr, &CallBack, this, udp, &handle_, networkOrder), 0);
    }

    // Uses EXPECT rather than ASSERT so it can return the descriptor; a failed connect shows up as
    // a failure, not an early return.
    int Connect()
    {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return c;
    }

    // The count is cumulative over the whole test, across server restarts, so callers ask for
    // before + 1 rather than 1.
    bool WaitDeliveries(size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
    }

    // Returns a copy so callers can index it after the lock is released while the server thread
    // keeps appending.
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return got_;
    }

    uint16_t port_ = 0;
    int handle_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Delivery> got_;
};

// The length field counts itself: Plain(12, false) gives {12, 0, 0, 0} followed by 8 pattern
// bytes. length must be at least 4, or length - 4 wraps around.
Bytes Plain(size_t length, bool bigEndian, uint8_t seed = 1)
{
    Bytes b;
    bigEndian ? PutBe(b, uint32_t(length)) : PutLe(b, uint32_t(length));
    const Bytes rest = Pattern(length - 4, seed);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

struct PlainCase {
    const char* name;
    int networkOrder;
    Bytes bytes;            // sent, then the client closes its side
    uint32_t length;        // delivered length (0: a failure)
    uint32_t error;
    Bytes expected;         // delivered bytes when length > 0
};

TEST_F(Monitor, PlainMessages)
{
    // An 8-byte unit whose little-endian length is 8; the server skips it and delivers the message
    // that follows.
    const Bytes keepAlive = {8, 0, 0, 0, 0xFF, 0, 2, 0};
    Bytes keepAliveThenMessage = keepAlive;
    const Bytes message = Plain(12, false, 5);
    keepAliveThenMessage.insert(keepAliveThenMessage.end(), message.begin(), message.end());
    // Announces 100 bytes but sends 10 before the half-close, so the connection ends inside the
    // message.
    Bytes truncated = Plain(100, false);
    truncated.resize(10);
    // Worked limits: Plain(12, true) on a little-endian server reads {0, 0, 0, 12} as 0x0C000000,
    // far past the limit, hence error 9; {0, 0x60, 0, 1} big-endian is 0x600001, one byte past 6 ×
    // 1048576; 102400 and 102401 sit on either side of the buffer boundary.
    const PlainCase cases[] = {
        {"little-endian length", 0, Plain(12, false), 12, 0, Plain(12, false)},
        {"big-endian length on a network-order server", 1, Plain(12, true), 12, 0, Plain(12, true)},
        {"big-endian length on a little-endian server is huge", 0, Plain(12, true), 0, 9, {}},
        {"length below 4", 0, {3, 0, 0, 0}, 0, 9, {}},
        {"length past 6 MB", 1, {0, 0x60, 0, 1}, 0, 9, {}},
        {"just its length", 0, {4, 0, 0, 0}, 4, 0, {4, 0, 0, 0}},
        {"fits the thread's buffer", 0, Plain(102400, false, 7), 102400, 0, Plain(102400, false, 7)},
        {"one byte more takes a heap buffer", 0, Plain(102401, false, 8), 102401, 0, Plain(102401, false, 8)},
        {"device keep-alive skipped, next message delivered", 0, keepAliveThenMessage, 12, 0, message},
        {"peer closes at once: reason of the first read", 0, {}, 0, 73, {}},
        {"peer closes inside a message: no reason", 0, truncated, 0, 0, {}},
    };
    // Holds the byte order of the running server; -1 forces a start for the first case, and the
    // server is restarted only when a case's order differs from the previous one.
    int server = -1;
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (server != c.networkOrder) {
            if (handle_ >= 0) {
                ASSERT_EQ(StopMonitorServer(handle_), 0);
            }
            Start(c.networkOrder);
            server = c.networkOrder;
        }
        // Deliveries accumulate, so each case looks only at the entry after this index.
        const size_t before = Deliveries().size();
        const int client = Connect();
        Peer::Send(client, c.bytes);
        // The half-close gives the server end of input after the bytes, which the empty and
        // truncated cases depend on.
        shutdown(client, SHUT_WR);
        ASSERT_TRUE(WaitDeliveries(before + 1));
        const Delivery d = Deliveries()[before];
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.pushed, 0);
        if (c.length > 0) {
            EXPECT_EQ(d.data, c.expected);
        }
        // The server closes a plain connection once the owner has it.
        EXPECT_TRUE(Peer::WaitClosed(client));
        close(client);
    }
}

// Lays out a pushed request: 16 fixed bytes, 0xEE padding up to headLength - 4, the big-endian
// content length as the header's last four bytes, then contentBytes of body. With headLength 20
// the length lands at 16-19; with 24 it lands at 20-23. contentBytes may be smaller than content,
// as in the over-limit case, which sends no body.
Bytes Pushed(uint8_t kind, uint8_t headLength, uint32_t content, size_t contentBytes)
{
    Bytes b = {0xD7, 0xC9, 0xCE, 0xC4, kind, headLength, 1, 0x80, 0x00, 0x11, 0x14, 0x20, 0, 0, 0, 9};
    b.resize(headLength - 4, 0xEE);
    PutBe(b, content);
    const Bytes body = Pattern(contentBytes, 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(Monitor, PushedRequests)
{
    Start(0);
    // Delivered length is 20 plus the content, whatever the sent header length: 0x300000 + 0x14
    // for the longest content, and 20 + 4 = 24 for kind 2 with a 24-byte header.
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t length;   // delivered (0: refused)
        uint32_t error;
    } cases[] = {
        {"request of 8 content bytes", Pushed(1, 20, 8, 8), 28, 0},
        {"longest content", Pushed(1, 20, 0x300000, 0x300000), 0x300014, 0},
        {"content one past the limit", Pushed(1, 20, 0x300001, 0), 0, 9},
        {"content of 3 bytes", Pushed(1, 20, 3, 3), 0, 9},
        {"kind 1 with header length 24", Pushed(1, 24, 4, 4), 0, 6},
        {"kind 0", Pushed(0, 20, 4, 4), 0, 6},
        {"kind 2 with a header length below 20", Bytes{0xD7, 0xC9, 0xCE, 0xC4, 2, 12, 1, 0x80, 0, 0, 0, 0}, 0, 6},
        {"kind 2 with header length 24: content length from bytes 20-23", Pushed(2, 24, 4, 4), 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Deliveries().size();
        const int client = Connect();
        Peer::Send(client, c.bytes);
        ASSERT_TRUE(WaitDeliveries(before + 1));
        const Delivery d = Deliveries()[before];
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.error, c.error);
        if (c.length > 0) {
            EXPECT_EQ(d.pushed, 1);
            // The unit: the first 20 header bytes, the content length at 16.
            Bytes head(c.bytes.begin(), c.bytes.begin() + 16);
            // Rebuilds the 20-byte header the owner receives; for kind 2 with header length 24,
            // c.length is 24, so 4 is appended.
            PutBe(head, c.length - 20);
            EXPECT_EQ(Bytes(d.data.begin(), d.data.begin() + 20), head);
            // The body starts right after the sent header, past any padding, while in the delivery
            // it always starts at 20.
            const size_t headLength = c.bytes[5];
            EXPECT_TRUE(std::equal(d.data.begin() + 20, d.data.end(), c.bytes.begin() + std::ptrdiff_t(headLength)));
            // The owner answered on the handed-over socket.
            EXPECT_EQ(Peer::Read(client, 3), (Bytes{'A', 'C', 'K'}));
        } else {
            EXPECT_EQ(d.pushed, 0);
            // A refused request is never handed over; the server closes the connection itself.
            EXPECT_TRUE(Peer::WaitClosed(client));
        }
        close(client);
    }
}

TEST_F(Monitor, UdpAddressQueryAnswersOnlyWholeQueries)
{
    Start(0, 1);
    const int c = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(c, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t len = sizeof me;
    // The port the kernel chose for the client is part of the expected answer.
    getsockname(c, reinterpret_cast<sockaddr*>(&me), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);

    Bytes query = {0xD7, 0xC9, 0xCE, 0xC4, 1, 20, 1, 0x80, 0x00, 0x11, 0x14, 0x20, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes otherCommand = query;
    // Changing byte 11 gives another command, and the changed last byte makes its echo
    // distinguishable; shortQuery keeps only 12 of the 20 bytes.
    otherCommand[11] = 0x21;
    otherCommand[19] = 0x77;
    Bytes shortQuery(query.begin(), query.begin() + 12);
    // Only the last of these earns an answer; UDP on loopback keeps order.
    for (const Bytes* d : {&otherCommand, &shortQuery, &query})
        ASSERT_EQ(sendto(c, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(d->size()));

    pollfd p{c, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t answer[100];
    ASSERT_EQ(recv(c, answer, sizeof answer, 0), 48);
    // Expected 48 bytes: the 20-byte query, the sender's IPv4 address (24 bytes so far), zeros up
    // to 44, the sender's port big-endian at 44-45, then two zero bytes.
    Bytes expected = query;
    expected.insert(expected.end(), {127, 0, 0, 1});
    expected.resize(44, 0);
    expected.push_back(uint8_t(ntohs(me.sin_port) >> 8));
    expected.push_back(uint8_t(ntohs(me.sin_port)));
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(Bytes(answer, answer + 48), expected);
    close(c);
}

TEST_F(Monitor, StartAndStopFailures)
{
    int handle = -1;
    EXPECT_EQ(StartMonitorServer(nullptr, &CallBack, this, 0, &handle, 0), -1);
    EXPECT_EQ(LastError(), 17u);
    Start(0);
    // The same port again: bind fails and nothing is left behind.
    LUX_ADDR_T addr{};
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port_, &addr);
    // Clears the last error so the 72 checked below can only come from this call.
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(StartMonitorServer(&addr, &CallBack, this, 0, &handle, 0), -1);
    EXPECT_EQ(LastError(), 72u);
    EXPECT_EQ(handle, -1);

    EXPECT_EQ(StopMonitorServer(handle_), 0);
    EXPECT_EQ(StopMonitorServer(handle_), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(StopMonitorServer(-1), -1);
    EXPECT_EQ(StopMonitorServer(4096), -1);
    // Already stopped above; TearDown must not stop it again.
    handle_ = -1;
}

TEST_F(Monitor, FailedAcceptsBackOff)
{
    Start(0);
    // One connection first, so the accept thread and its pool are set up
    // before descriptors run out.
    const int first = Connect();
    Peer::Send(first, Plain(8, false));
    ASSERT_TRUE(WaitDeliveries(1));
    // The server closes its end right after the delivery; wait for that, so
    // that no descriptor number below the limit set next is freed later.
    pollfd closed{first, POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 5000), 1);
    char byte = 0;
    // 0 for an orderly end and -1 for a reset both mean the server has closed its side.
    ASSERT_LE(recv(first, &byte, 1, 0), 0);   // an end or a reset: either way the server let go
    close(first);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Created before the limit is lowered, since afterwards the test could not open a socket
    // either.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // No descriptor number is free below the limit: every accept fails.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // The kernel completes the handshake into the listen backlog without an accept, so connect
    // succeeds while every accept fails. Its result is checked only after the limit is restored.
    const int connected = connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const auto start = std::chrono::steady_clock::now();
    // Three failed accepts with a pause after each of the first two take at least two back-off
    // intervals; the check allows 20 ms of slack.
    const bool failedThrice = halvex::test::WaitUntil([&] { return GetMonitorServerAcceptFailures(handle_) >= 3; }, 5s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Restored before any ASSERT, since an early return would otherwise leave the process short of
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(failedThrice);
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * kAcceptBackoffMs - 20)) << "failed accepts retried without a pause";

    // With descriptors back, the waiting connection is served.
    Peer::Send(client, Plain(12, false));
    // Two in all: the first connection's message and this one.
    ASSERT_TRUE(WaitDeliveries(2));
    EXPECT_EQ(Deliveries()[1].length, 12u);
    close(client);
}

} // namespace
