// One request and its reply on a private-protocol link: header bytes as the
// simulated device received them, reply and body reading with its limits
// and failures, stream frames and HTTP-style replies, a content send cut
// part way by a peer that stops reading, and the short command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "devsim/devsim.h"
#include "link/CommandTable.h"
#include "link/MonitorServer.h"
#include "linkpeer.h"

using namespace linktest;
using devsim::Action;

namespace {

// Each test gets the SDK's global control from SdkTest and a fresh simulated device; a test
// scripts the device's answer for a command before it sends that command.
class Exchange : public SdkTest {
protected:
    void SetUp() override
    {
        SdkTest::SetUp();
        // The device has to listen before any test runs, since Send connects to dev_.Port().
        ASSERT_TRUE(dev_.Start());
    }

    // Opens a link to the device, sends `command` and reads the reply.
    int Send(uint32_t command, CommandRecvParam* recv, const Bytes& payload = {})
    {
        // Send returns -2 when the link cannot be opened, which keeps that case apart from the -1
        // of a failed exchange.
        LinkParam p = TcpLink(dev_.Port(), command);
        uint32_t id = 0;
        if (OpenCommandConnection(&p, nullptr, nullptr, &id) != 0)
            return -2;
        // An empty payload goes out as a null buffer of size 0.
        SendBuffer send{payload.empty() ? nullptr : const_cast<char*>(reinterpret_cast<const char*>(payload.data())),
                        uint32_t(payload.size())};
        const int rc = SendCommandWithRecv(int(id), command, &send, recv);
        // The exchange's error is read before the close and set again after it, so the caller's
        // LastError() reports the exchange whatever the close leaves behind.
        const uint32_t error = LastError();
        CloseCommandConnection(int(id));
        GetGlobalCtrl()->SetLastError(error);
        return rc;
    }

    devsim::Device dev_;
};

TEST_F(Exchange, NormalRequestHeaderAsTheDeviceReceivedIt)
{
    Action ok = Action::Status(1);
    dev_.Script(0x30200, ok);
    CommandRecvParam recv{};
    recv.timeout = 2000;
    // A 12-byte payload behind the 32-byte header gives the 44 bytes checked below: 32 + 12 = 44 =
    // 0x2C, the length in the first four expected bytes.
    const Bytes payload = {0, 0, 0, 1, 0, 0, 0, 0x15, 0, 0, 0, 0};
    ASSERT_EQ(Send(0x30200, &recv, payload), 0);
    ASSERT_TRUE(dev_.WaitForRequests(1, 5s));
    const Bytes raw = dev_.Requests().back().raw;
    ASSERT_EQ(raw.size(), 44u);

    uint32_t ip = 0;
    uint8_t mac[6] = {};
    GetGlobalCtrl()->GetBindIPv4(&ip);
    GetGlobalCtrl()->GetBindMac(mac);
    // The big-endian total length comes first, and bytes 12-15 carry the command 0x00030200
    // big-endian.
    Bytes expected = {0x00, 0x00, 0x00, 0x2C, 99, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x02, 0x00};
    PutLe(expected, ip);                            // client IPv4: last octet first
    PutBe(expected, 0x101);                         // device user id
    expected.insert(expected.end(), mac, mac + 6);
    // Two zero bytes follow the 6-byte MAC and end the header: 16 + 4 + 4 + 6 + 2 = 32.
    expected.insert(expected.end(), {0, 0});
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(raw, expected);
}

TEST_F(Exchange, LoginHeaderCarriesMarkerVersionAndFlag)
{
    dev_.Script(0x10000, Action::Status(3));
    // The device version here differs from TcpLink's default, and this login command gets a longer
    // header than a normal request.
    LinkParam p = TcpLink(dev_.Port(), 0x10000, 0x020220CE);
    uint32_t id = 0;
    ASSERT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), 0);
    Bytes payload(48, 0x41);
    SendBuffer send{reinterpret_cast<char*>(payload.data()), 48};
    CommandRecvParam recv{};
    recv.timeout = 2000;
    EXPECT_EQ(SendCommandWithRecv(int(id), 0x10000, &send, &recv), -1);
    EXPECT_EQ(recv.status, 3u);
    EXPECT_EQ(LastError(), 1u);   // user name or password
    CloseCommandConnection(int(id));

    const Bytes raw = dev_.Requests().back().raw;
    // The 48-byte payload comes after a 36-byte header: 84 - 48 = 36, and 84 = 0x54 is the length
    // in the first expected bytes.
    ASSERT_EQ(raw.size(), 84u);
    uint32_t ip = 0;
    GetGlobalCtrl()->GetBindIPv4(&ip);
    // Bytes 16-19 repeat TcpLink's clientVersion 0x04012E05, and the client IPv4 follows in bytes
    // 24-27.
    Bytes expected = {0x00, 0x00, 0x00, 0x54, 90, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00,
                      0x04, 0x01, 0x2E, 0x05, 0x6C, 0x9E, 0x0B, 0x47};
    PutLe(expected, ip);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 28), expected);
    // Byte 34 sits in the header, after the IP and before the payload at 36.
    EXPECT_EQ(raw[34], 1);
}

// One scripted reply and what the exchange must report for it; `received` is compared only when it
// is not 0.
struct ReplyCase {
    const char* name;
    uint32_t command;
    Action action;
    uint32_t bufferSize;   // 0: let the link allocate
    int rc;
    uint32_t error;
    uint32_t received;     // checked when not 0
};

Action WithStatus(Action a, uint32_t status)
{
    a.status = status;
    return a;
}

Action WithBody(Action a, size_t n)
{
    a.body = Pattern(n);
    return a;
}

TEST_F(Exchange, RepliesStatusesAndBodies)
{
    // Examples: a 100-byte body into a 99-byte caller buffer fails with error 43. Status 13 fails
    // with error 23 after reading only the 16-byte header. A scripted length of 8 or 16 still
    // counts as 16 received and reads no body.
    const ReplyCase cases[] = {
        {"success with a body", 0x30200, WithBody(Action::Status(1), 100), 0, 0, 0, 100},
        {"success, body into the caller's buffer", 0x30200, WithBody(Action::Status(1), 100), 100, 0, 0, 100},
        {"caller's buffer too small", 0x30200, WithBody(Action::Status(1), 100), 99, -1, 43, 0},
        {"unsupported command", 0x30200, Action::Status(13), 0, -1, 23, 16},
        {"second login form asked: failure without an error", 0x10000, Action::Status(39), 0, -1, 0, 16},
        {"challenge: body still read", 0x10000, Action::Challenge("abc"), 0, -1, 0, 4},
        {"length exactly 16: no body", 0x30200, WithStatus(Action::ShortLength(16), 1), 0, 0, 0, 16},
        {"length below 16: no body", 0x30200, WithStatus(Action::ShortLength(8), 1), 0, 0, 0, 16},
        {"body past the limit refused before reading", 0x30200, WithStatus(Action::LengthPastLimit(), 1), 0, -1, 41, 0},
        {"large-body command accepts it, then times out", 0x20A00, WithStatus(Action::LengthPastLimit(), 1), 0, -1, 10, 0},
        {"truncated body, device closes", 0x30200, WithStatus(Action::TruncatedBody(64), 1), 0, -1, 73, 0},
        {"device stalls", 0x30200, Action::Stall(), 0, -1, 10, 0},
        {"device drops the link", 0x30200, Action::Drop(), 0, -1, 73, 0},
        {"device resets the link", 0x30200, Action::Reset(), 0, -1, 9, 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        dev_.ClearScripts();
        dev_.Script(c.command, c.action);
        // With a bufferSize of 0 the vector stays empty, the link allocates, and the loop releases
        // that buffer with ReleaseRecvBuffer.
        Bytes own(c.bufferSize);
        CommandRecvParam recv{};
        // The short time-out bounds the cases that expect error 10 (the stall, and the large-body
        // command that waits for a body that never comes).
        recv.timeout = 400;
        if (c.bufferSize != 0) {
            recv.buffer = reinterpret_cast<char*>(own.data());
            recv.bufferSize = c.bufferSize;
        }
        EXPECT_EQ(Send(c.command, &recv), c.rc);
        EXPECT_EQ(LastError(), c.error);
        if (c.received != 0) {
            EXPECT_EQ(recv.received, c.received);
        }
        // Only the successful cases with a 100-byte body compare the bytes against the device's
        // Pattern(100).
        if (c.rc == 0 && c.received == 100) {
            EXPECT_EQ(Bytes(recv.buffer, recv.buffer + 100), Pattern(100));
        }
        if (c.bufferSize == 0) {
            // A link-allocated buffer must be gone after a failure that sets an error. Release is
            // still called for every link-allocated case, including successes.
            if (c.rc != 0 && c.error != 0) {
                EXPECT_EQ(recv.buffer, nullptr) << "a failed read frees what it allocated";
            }
            ReleaseRecvBuffer(&recv);
        }
    }
}

// Peer-driven cases: the test writes the reply bytes itself.
class PeerExchange : public SdkTest {
protected:
    // The link is pointed at the test's own peer, and the accepted connection is kept in conn_ so
    // the test thread can play the device. EXPECT is used rather than ASSERT because gtest allows
    // ASSERT only in functions returning void.
    uint32_t Open(uint32_t command)
    {
        LinkParam p = TcpLink(peer_.Port(), command);
        uint32_t id = 0;
        EXPECT_EQ(OpenCommandConnection(&p, nullptr, nullptr, &id), 0);
        conn_ = peer_.Accept();
        EXPECT_GE(conn_, 0);
        return id;
    }

    Peer peer_;
    int conn_ = -1;
};

TEST_F(PeerExchange, BodyAboveTheLimitIsReadIntoALargeEnoughCallerBuffer)
{
    const uint32_t id = Open(0x30200);
    // The body is above the size the link accepts on its own, yet it is read because the caller's
    // buffer is large enough for all 0x300001 bytes.
    const Bytes body = Pattern(0x300001, 3);
    std::thread device([&] {
        // The peer reads the whole request before replying, so the reply never overtakes it.
        Peer::ReadRequest(conn_);
        Peer::Send(conn_, Reply(1, body));
    });
    std::vector<char> buffer(0x300001);
    CommandRecvParam recv{};
    recv.timeout = 5000;
    recv.buffer = buffer.data();
    recv.bufferSize = uint32_t(buffer.size());
    // A null SendBuffer sends the header with no payload.
    EXPECT_EQ(SendCommandWithRecv(int(id), 0x30200, nullptr, &recv), 0);
    device.join();
    EXPECT_EQ(recv.received, 0x300001u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), reinterpret_cast<uint8_t*>(buffer.data())));
    CloseCommandConnection(int(id));
}

TEST_F(PeerExchange, HostOrderReplyLength)
{
    const uint32_t id = Open(0x30200);
    std::thread device([&] {
        Peer::ReadRequest(conn_);
        // The length 16 + 5 = 21 is written little-endian. hostOrder = 1 makes the link read it
        // that way, so the body counts as 5 bytes.
        Peer::Send(conn_, Reply(1, Pattern(5), true));
    });
    CommandRecvParam recv{};
    recv.timeout = 2000;
    recv.hostOrder = 1;
    EXPECT_EQ(SendCommandWithRecv(int(id), 0x30200, nullptr, &recv), 0);
    device.join();
    EXPECT_EQ(recv.received, 5u);
    ReleaseRecvBuffer(&recv);
    CloseCommandConnection(int(id));
}

TEST_F(PeerExchange, StreamFramesAndHttpReplies)
{
    const std::string http = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-length: 5\r\n\r\nhello";
    // Frames start with a 4-byte big-endian length that counts itself: 10 means 6 body bytes, 4
    // means an empty frame, and 2 is below its own size, giving error 9. With mode 5 the whole
    // HTTP text, head included, is received. 9000 bytes with no blank line fail with error 9.
    const struct {
        const char* name;
        Bytes answer;
        uint32_t mode;       // extra field: 5 asks for an HTTP-style reply
        int rc;
        uint32_t error;
        uint32_t received;
        Bytes body;
    } cases[] = {
        {"empty frame", {0, 0, 0, 4}, 0, 0, 0, 4, {}},
        {"frame with six bytes", {0, 0, 0, 10, 1, 2, 3, 4, 5, 6}, 0, 0, 0, 6, {1, 2, 3, 4, 5, 6}},
        {"length below its own size", {0, 0, 0, 2}, 0, -1, 9, 0, {}},
        {"frame cut short", {0, 0, 0, 10, 1, 2}, 0, -1, 73, 0, {}},
        {"HTTP reply: head and body", Bytes(http.begin(), http.end()), 5, 0, 0, uint32_t(http.size()),
         Bytes(http.begin(), http.end())},
        {"HTTP head never ends", Bytes(9000, 'x'), 5, -1, 9, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = Open(0x30B00);
        Bytes content = {9, 8, 7};
        SendBuffer send{reinterpret_cast<char*>(content.data()), 3};
        std::thread device([&] {
            // The first three bytes the peer gets are the content itself.
            EXPECT_EQ(Peer::Read(conn_, 3), content);
            Peer::Send(conn_, c.answer);
            // Closing the peer's write side ends a short answer with end of stream instead of the
            // time-out, which is how "frame cut short" gets error 73.
            shutdown(conn_, SHUT_WR);
        });
        CommandRecvParam recv{};
        recv.timeout = 2000;
        recv.extra = c.mode;
        EXPECT_EQ(SendCommandContentWithRecv(int(id), &send, &recv), c.rc);
        device.join();
        if (c.rc == 0) {
            EXPECT_EQ(recv.received, c.received);
            if (!c.body.empty()) {
                EXPECT_EQ(Bytes(recv.buffer, recv.buffer + c.body.size()), c.body);
            }
        } else {
            EXPECT_EQ(LastError(), c.error);
        }
        ReleaseRecvBuffer(&recv);
        CloseCommandConnection(int(id));
    }
}

TEST_F(PeerExchange, DestroyingTheLinkAbortsAReadWithoutTouchingTheReadersError)
{
    const uint32_t id = Open(0x30200);
    int rc = 0;
    uint32_t error = 0;
    std::thread reader([&] {
        // Last errors are per thread, so this value shows whether the aborted read wrote an error
        // of its own.
        GetGlobalCtrl()->SetLastError(12345);
        CommandRecvParam recv{};
        recv.timeout = 20000;
        rc = SendCommandWithRecv(int(id), 0x30200, nullptr, &recv);
        error = LastError();
    });
    // 32 bytes is a header-only request, which proves the reader is now waiting for the reply.
    ASSERT_EQ(Peer::ReadRequest(conn_).size(), 32u);
    const auto start = std::chrono::steady_clock::now();
    // Stopping from another thread has to end the reader's 20-second wait well within the 5
    // seconds checked below.
    EXPECT_EQ(StopCommandConnection(int(id)), 0);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, 12345u);
    // Closing still succeeds after a stop.
    EXPECT_EQ(CloseCommandConnection(int(id)), 0);
}

// A peer that stops reading cuts a content send part way. The link keeps
// the rest: it goes out ahead of the next message, and a retry of the cut
// message sends nothing but the rest. The peer reads every message whole,
// in order, each byte once.
TEST_F(PeerExchange, AContentSendCutPartWayIsFinishedNeverRepeated)
{
    // The first message of 12 MiB cannot fit in the socket buffers, so the 300 ms send gives up
    // with error 8 while part of it is still unsent.
    const Bytes first = Pattern(12 << 20, 5);   // more than both socket buffers hold
    const Bytes second = Pattern(1000, 9);
    auto buffer = [](const Bytes& b) {
        return SendBuffer{const_cast<char*>(reinterpret_cast<const char*>(b.data())), uint32_t(b.size())};
    };
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "the cut message tried again" : "the next message");
        const uint32_t id = Open(0x30B00);
        SendBuffer a = buffer(first), b = buffer(second);
        // Nothing is read yet: the send runs out of time part way.
        EXPECT_EQ(SendCommandContentWithoutRecv(int(id), &a, 300), -1);
        EXPECT_EQ(LastError(), 8u);
        Bytes got;
        // The peer starts reading only after the cut send, and it expects exactly both messages,
        // each byte once.
        std::thread device([&] { got = Peer::Read(conn_, first.size() + second.size(), 10s); });
        if (retry) {
            // The retry of the cut message may send only what the cut left unsent; otherwise the
            // peer would read bytes twice.
            EXPECT_EQ(RetryCommandContentWithoutRecv(int(id), &a, 10000), 0);
        }
        EXPECT_EQ(SendCommandContentWithoutRecv(int(id), &b, 10000), 0);
        device.join();
        Bytes expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(got.size(), expected.size());
        // On a mismatch the message reports the offset of the first byte that differs.
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differ.first == got.end()) << "the peer's bytes part from the messages at "
                                               << (differ.first - got.begin());
        CloseCommandConnection(int(id));
    }
}

TEST_F(Exchange, ShortCommand)
{
    ShortCommand cmd{};
    cmd.size = 184;   // sizeof on this platform is not the agreed value
    cmd.link = TcpLink(dev_.Port(), 0x30200);
    // A wrong size fails with error 17 before any connection, and a null command also fails.
    EXPECT_EQ(ShellExecuteCommand(&cmd), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(ShellExecuteCommand(nullptr), -1);

    dev_.Script(0x30200, WithBody(Action::Status(1), 8));
    // With the agreed size the scripted 8-byte body comes back in a buffer the link allocated.
    cmd.size = kShortCommandSize;
    cmd.recv.timeout = 2000;
    EXPECT_EQ(ShellExecuteCommand(&cmd), 0);
    EXPECT_EQ(cmd.recv.received, 8u);
    ReleaseRecvBuffer(&cmd.recv);

    // Nothing listens: the open fails and its error stays.
    ShortCommand refused{};
    refused.size = kShortCommandSize;
    // FreeTcpPort gives a port that nothing listens on, so the open fails with error 7.
    refused.link = TcpLink(halvex::test::FreeTcpPort(), 0x30200);
    EXPECT_EQ(ShellExecuteCommand(&refused), -1);
    EXPECT_EQ(LastError(), 7u);
}

} // namespace
