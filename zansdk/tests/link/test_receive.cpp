// The receive thread of a link: the four receive modes against the simulated
// device's stream links, malformed units from in-test peers, time-outs, peer
// close, the pause hand-shake, stopping, and links over device-opened sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "devsim/stream_links.h"
#include "link/CommandTable.h"
#include "link/VarnProtocolInstance.h"
#include "linkpeer.h"
#include "testsupport.h"

using namespace linktest;
using devsim::StreamPlan;
using halvex::test::WaitUntil;

namespace {

class Receive : public SdkTest {
protected:
    void SetUp() override
    {
        SdkTest::SetUp();
        ASSERT_TRUE(server_.Start());
    }
    void TearDown() override
    {
        if (id_ >= 0) {
            EXPECT_EQ(CloseCommandConnection(id_), 0);
        }
        server_.Stop();
        SdkTest::TearDown();
    }

    // Opens a receiving link for `command`, sends its request (unless the
    // device streams unasked) and releases the paused receive thread.
    void Open(uint32_t command, const StreamPlan& plan, bool sendRequest = true, int recvTimeoutMs = 0)
    {
        server_.SetPlan(plan);
        LinkParam p = TcpLink(server_.Port(), command);
        uint32_t id = 0;
        ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec_, &id), 0);
        id_ = int(id);
        if (recvTimeoutMs != 0) {
            ASSERT_EQ(SetCommandRecvTimeOut(id_, recvTimeoutMs), 0);
        }
        if (sendRequest) {
            Bytes body = {0, 0, 0, 1, 0, 0, 0, 0};
            SendBuffer send{reinterpret_cast<char*>(body.data()), 8};
            ASSERT_EQ(SendCommandWithoutRecv(id_, command, &send), 0);
        }
        ASSERT_EQ(PauseCommandRecv(id_, 1), 0);
    }

    devsim::StreamServer server_;
    Recorder rec_;
    int id_ = -1;
};

TEST_F(Receive, RawStreamDeliversEveryByteThenThePeerClose)
{
    StreamPlan plan;
    plan.replyBody = Pattern(40, 9);
    plan.units = {Pattern(1000, 1), Pattern(300000, 2), Pattern(7, 3)};
    plan.end = StreamPlan::End::Close;
    Open(0x30000, plan);

    Bytes expected = Reply(1, plan.replyBody, false, 0x040130CF);
    for (const auto& u : plan.units)
        expected.insert(expected.end(), u.begin(), u.end());
    uint32_t error = 0;
    ASSERT_TRUE(rec_.WaitError(&error));
    EXPECT_EQ(error, 73u);
    EXPECT_EQ(rec_.Joined(), expected);
    for (const Unit& u : rec_.Units())
        EXPECT_LE(u.data.size(), 0x40000u) << "one receive fills at most the 256 KB buffer";

    // The device's request arrived with the stream command in a normal header.
    ASSERT_TRUE(server_.WaitForRequests(1, 5s));
    EXPECT_EQ(server_.Requests()[0].header.command, 0x30000u);
}

TEST_F(Receive, FramedUnitsAreDeliveredWholeWithTheirLength)
{
    for (uint32_t command : {0x111020u /* 1 KB area */, 0x30101u /* big buffer */}) {
        SCOPED_TRACE(command);
        StreamPlan plan;
        plan.reply = false;
        plan.form = StreamPlan::Form::Framed;
        plan.units = {Pattern(1, 1), Pattern(1020, 2), Pattern(5000, 3), Pattern(0x300000 - 4, 4)};
        Recorder fresh;
        server_.SetPlan(plan);
        LinkParam p = TcpLink(server_.Port(), command);
        uint32_t id = 0;
        ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &fresh, &id), 0);
        ASSERT_EQ(SendCommandWithoutRecv(int(id), command, nullptr), 0);
        ASSERT_EQ(PauseCommandRecv(int(id), 1), 0);
        ASSERT_TRUE(fresh.WaitUnits(4, 10s));
        const auto units = fresh.Units();
        for (size_t i = 0; i < 4; ++i) {
            Bytes expected;
            PutBe(expected, uint32_t(plan.units[i].size() + 4));
            expected.insert(expected.end(), plan.units[i].begin(), plan.units[i].end());
            EXPECT_EQ(units[i].error, 0u);
            EXPECT_EQ(units[i].data, expected) << "unit " << i;
        }
        EXPECT_EQ(CloseCommandConnection(int(id)), 0);
    }
}

TEST_F(Receive, PushFramesCarryTheirHeaderWithTheContentLength)
{
    StreamPlan plan;
    plan.waitForRequest = false;
    plan.reply = false;
    plan.form = StreamPlan::Form::Push;
    plan.pushCommand = 0x111273;
    plan.units = {Pattern(12, 1), Pattern(0x300000, 2), {}};
    Open(0x111FFF, plan, false);
    ASSERT_TRUE(rec_.WaitUnits(3, 10s));
    const auto units = rec_.Units();
    for (size_t i = 0; i < 3; ++i) {
        Bytes expected = {0xD7, 0xC9, 0xCE, 0xC4, 1, 20, 1, 0x80, 0x00, 0x11, 0x12, 0x73, 0, 0, 0, 0};
        PutBe(expected, uint32_t(plan.units[i].size()));
        expected.insert(expected.end(), plan.units[i].begin(), plan.units[i].end());
        EXPECT_EQ(units[i].error, 0u);
        EXPECT_EQ(units[i].data, expected) << "unit " << i;
    }
}

// Malformed input on a receiving link: the first unit with an error and what
// was delivered before it.
struct MalformedCase {
    const char* name;
    uint32_t command;
    Bytes bytes;
    uint32_t error;
    std::vector<Bytes> before;   // units delivered without error first
};

Bytes PushHead(uint8_t kind, uint8_t headLength, uint32_t content)
{
    Bytes b = {0xD7, 0xC9, 0xCE, 0xC4, kind, headLength, 1, 0x80, 0, 0x11, 0x1F, 0xFF};
    b.resize(headLength - 4, 0);
    PutBe(b, content);
    return b;
}

TEST_F(Receive, MalformedUnitsFailCleanly)
{
    Bytes kind2 = PushHead(2, 24, 3);
    kind2.insert(kind2.end(), {7, 8, 9});
    Bytes kind2Unit = {0xD7, 0xC9, 0xCE, 0xC4, 2, 24, 1, 0x80, 0, 0x11, 0x1F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 3, 7, 8, 9};
    const MalformedCase cases[] = {
        {"framed length 4", 0x111020, {0, 0, 0, 4}, 9, {}},
        {"framed length 0", 0x111020, {0, 0, 0, 0}, 9, {}},
        {"framed length past 3 MB", 0x111020, {0, 0x30, 0, 1}, 9, {}},
        {"framed unit cut short", 0x111020, {0, 0, 0, 10, 1, 2}, 73, {}},
        {"push kind 1 with header length 24", 0x111FFF, PushHead(1, 24, 0), 6, {}},
        {"push kind 0", 0x111FFF, PushHead(0, 20, 0), 6, {}},
        {"push header length below 20", 0x111FFF, {0xD7, 0xC9, 0xCE, 0xC4, 2, 8, 1, 0x80}, 6, {}},
        {"push header length past the area", 0x111FFF, {0xD7, 0xC9, 0xCE, 0xC4, 2, 200, 1, 0x80}, 6, {}},
        {"push content past 3 MB", 0x111FFF, PushHead(1, 20, 0x300001), 9, {}},
        {"bytes before a frame go on as they are, then a longer header of kind 2", 0x111FFF,
         [&] { Bytes b = {1, 2, 3, 4}; b.insert(b.end(), kind2.begin(), kind2.end()); b.push_back(0xD7); return b; }(),
         73, {{1, 2, 3, 4}, kind2Unit}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        Recorder rec;
        LinkParam p = TcpLink(peer.Port(), c.command);
        uint32_t id = 0;
        ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec, &id), 0);
        rec.SetResult(1);   // stop at the first failed unit
        const int conn = peer.Accept();
        ASSERT_GE(conn, 0);
        ASSERT_EQ(PauseCommandRecv(int(id), 1), 0);
        Peer::Send(conn, c.bytes);
        shutdown(conn, SHUT_WR);
        uint32_t error = 0;
        ASSERT_TRUE(rec.WaitError(&error));
        EXPECT_EQ(error, c.error);
        const auto units = rec.Units();
        ASSERT_GE(units.size(), c.before.size() + 1);
        for (size_t i = 0; i < c.before.size(); ++i)
            EXPECT_EQ(units[i].data, c.before[i]);
        EXPECT_EQ(units[c.before.size()].error, c.error);
        EXPECT_EQ(CloseCommandConnection(int(id)), 0);
    }
}

TEST_F(Receive, AFrameStartingLateInAnIdleWaitArrivesWhole)
{
    // The length comes near the end of a wait and the rest after that wait
    // would have ended: the frame is delivered whole and the next one too.
    Peer peer;
    LinkParam p = TcpLink(peer.Port(), 0x111020);
    uint32_t id = 0;
    ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec_, &id), 0);
    id_ = int(id);
    ASSERT_EQ(SetCommandRecvTimeOut(id_, 600), 0);
    const int conn = peer.Accept();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(PauseCommandRecv(id_, 1), 0);   // the first wait begins
    Bytes first;
    PutBe(first, 12);
    const Bytes body = Pattern(8, 5);
    first.insert(first.end(), body.begin(), body.end());
    Bytes second;
    PutBe(second, 8);
    second.insert(second.end(), {9, 9, 9, 9});
    std::this_thread::sleep_for(450ms);
    ASSERT_TRUE(Peer::Send(conn, Bytes(first.begin(), first.begin() + 4)));
    std::this_thread::sleep_for(300ms);       // past the wait's end, not the frame's
    ASSERT_TRUE(Peer::Send(conn, Bytes(first.begin() + 4, first.end())));
    ASSERT_TRUE(Peer::Send(conn, second));
    std::vector<Bytes> whole;
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        whole.clear();
        for (const Unit& u : rec_.Units())
            if (u.error == 0)
                whole.push_back(u.data);
        return whole.size() >= 2;
    }, 5s));
    EXPECT_EQ(whole[0], first);
    EXPECT_EQ(whole[1], second);
}

TEST_F(Receive, IdleLinkTimesOutAfterItsReceiveTimeOut)
{
    StreamPlan plan;
    plan.reply = false;
    const auto start = std::chrono::steady_clock::now();
    Open(0x30000, plan, true, 1500);
    uint32_t error = 0;
    ASSERT_TRUE(rec_.WaitError(&error, 10s));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, 10u);
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 4000ms);
    // The callback returned 0: the link goes on waiting.
    ASSERT_TRUE(rec_.WaitUnits(2, 10s));
    EXPECT_EQ(rec_.Units()[1].error, 10u);
}

TEST_F(Receive, TheReceiveThreadWaitsForTheOwnerBeforeDelivering)
{
    StreamPlan plan;
    plan.waitForRequest = false;
    plan.reply = false;
    plan.units = {Pattern(64)};
    server_.SetPlan(plan);
    LinkParam p = TcpLink(server_.Port(), 0x30000);
    uint32_t id = 0;
    ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec_, &id), 0);
    id_ = int(id);
    // The stream is there; the paused thread holds it back until resumed,
    // which must come well before the thread's own 5-second give-up.
    EXPECT_FALSE(rec_.WaitUnits(1, 300ms));
    ASSERT_EQ(PauseCommandRecv(id_, 1), 0);
    // The same window sees the unit once the owner resumes the thread.
    ASSERT_TRUE(rec_.WaitUnits(1, 300ms));
    EXPECT_EQ(rec_.Joined(), Pattern(64));
}

TEST_F(Receive, StoppingEndsTheThreadAtOnceAndSilencesTheCallback)
{
    StreamPlan plan;
    plan.reply = false;
    Open(0x111020, plan);
    ASSERT_TRUE(server_.WaitForRequests(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StopCommandConnection(id_), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "not waiting out the 5 s receive time-out";
    EXPECT_TRUE(rec_.Units().empty()) << "no error reported for a stop";
    // The device sees the client leave; the id stays valid until the close.
    EXPECT_TRUE(server_.WaitForClientsGone(1, 5s));
    EXPECT_EQ(EnableCommandCallBack(id_, 1), 0);
}

TEST_F(Receive, CallbackResultEndsTheThreadAfterAFailedUnit)
{
    StreamPlan plan;
    plan.reply = false;
    plan.end = StreamPlan::End::Close;
    rec_.SetResult(1);
    Open(0x30000, plan);
    uint32_t error = 0;
    ASSERT_TRUE(rec_.WaitError(&error));
    EXPECT_EQ(error, 73u);
    // A second error would follow 5 ms later had the thread gone on.
    EXPECT_FALSE(rec_.WaitUnits(2, 300ms));
}

TEST_F(Receive, AttachedSocketSpeaksInPushHeaders)
{
    Peer device;
    // The "device" connects to us; the test plays both ends of that connection.
    const int outbound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(device.Port());
    ASSERT_EQ(connect(outbound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int deviceEnd = device.Accept();
    ASSERT_GE(deviceEnd, 0);

    LinkParam p = TcpLink(device.Port(), 0x111FFF);
    p.attach = 1;
    p.socket = outbound;
    uint32_t id = 0;
    ASSERT_EQ(OpenCommandConnection(&p, &Recorder::CallBack, &rec_, &id), 0);
    id_ = int(id);
    ASSERT_EQ(PauseCommandRecv(id_, 1), 0);
    Bytes payload = {0xAA, 0xBB};
    SendBuffer send{reinterpret_cast<char*>(payload.data()), 2};
    ASSERT_EQ(SendCommandWithoutRecv(id_, 0x30000, &send), 0);
    const Bytes expected = {0xD7, 0xC9, 0xCE, 0xC4, 1, 20, 1, 0x80, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB};
    EXPECT_EQ(Peer::Read(deviceEnd, expected.size()), expected);

    Bytes frame = PushHead(1, 20, 2);
    frame.insert(frame.end(), {5, 6});
    Peer::Send(deviceEnd, frame);
    ASSERT_TRUE(rec_.WaitUnits(1));
    EXPECT_EQ(rec_.Units()[0].data, frame);
}

// A link closed from its own receive callback: the close returns at once,
// the connection goes, and the link's memory is given back only after its
// receive thread has left it (AddressSanitizer reports any later touch,
// pool blocks included).
TEST_F(Receive, LinkClosedFromItsOwnCallback)
{
    Peer device;
    const uint32_t usedBefore = IVarnProtocolInstance::ObjectPool().UsedBlocks();
    struct Self {
        int id = -1;
        std::atomic<int> closed{-2};
        static int CallBack(void* user, char*, uint32_t, uint32_t)
        {
            auto* self = static_cast<Self*>(user);
            self->closed = CloseCommandConnection(self->id);
            return 0;
        }
    } self;
    LinkParam p = TcpLink(device.Port(), 0x1234);
    uint32_t id = 0;
    ASSERT_EQ(OpenCommandConnection(&p, &Self::CallBack, &self, &id), 0);
    self.id = int(id);
    const int deviceEnd = device.Accept();
    ASSERT_GE(deviceEnd, 0);
    ASSERT_EQ(PauseCommandRecv(self.id, 1), 0);
    Bytes frame;
    PutBe(frame, 8);
    PutBe(frame, 0x01020304);
    ASSERT_TRUE(Peer::Send(deviceEnd, frame));
    ASSERT_TRUE(WaitUntil([&] { return self.closed.load() != -2; }));
    EXPECT_EQ(self.closed.load(), 0);
    EXPECT_TRUE(Peer::WaitClosed(deviceEnd));
    EXPECT_EQ(FindCommandInstance(self.id), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return IVarnProtocolInstance::ObjectPool().UsedBlocks() == usedBefore; }));
}

} // namespace
