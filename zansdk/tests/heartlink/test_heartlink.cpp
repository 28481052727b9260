// The heart link: commands over the device's own connection, reply matching,
// the device's keep-alives, logout and push messages, and the loss rule.
#include <atomic>
#include <functional>
#include <iterator>
#include <future>
#include <thread>

#include <sys/ioctl.h>

#include "heartlinkfixture.h"
#include "login/CommandWithUser.h"
#include "link/MonitorServer.h"

using namespace heartlinktest;
using pushpeer::Bytes;
using pushpeer::Frame;
using pushpeer::Received;
using halvex::test::WaitUntil;

namespace {

struct CommandOutcome {
    int rc = -2;
    uint32_t error = 0;
    Bytes reply;
};

// Runs SendCommandWithUser on its own thread, as an application would.
std::future<CommandOutcome> SendAsync(int user, uint32_t command, Bytes body, uint32_t recvSize = 4096)
{
    return std::async(std::launch::async, [=] {
        CommandOutcome o;
        Bytes buffer(recvSize);
        uint32_t got = 0;
        o.rc = SendCommandWithUser(user, command, body.empty() ? nullptr : body.data(), uint32_t(body.size()), 0,
                                   buffer.data(), recvSize, &got);
        o.error = LastError();
        if (o.rc == 0)
            o.reply.assign(buffer.begin(), buffer.begin() + got);
        return o;
    });
}

} // namespace

TEST_F(HeartLink, CommandsTravelOnTheDeviceConnectionWithRisingSequences)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);

    struct Case {
        uint32_t command;
        size_t bodySize;
        uint8_t typeByte;
    };
    // 1004 bytes still fit the session's own buffer, 1005 do not; the two
    // playback commands carry type byte 2.
    const Case cases[] = {{0x20000, 0, 1}, {0x30101, 12, 2}, {0x30102, 8, 2}, {0x1020, 1004, 1}, {0x1021, 1005, 1}};
    uint32_t expectSequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Bytes body(c.bodySize);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = uint8_t(i * 7 + 1);
        auto outcome = SendAsync(user, c.command, body);
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
        const uint8_t magic[4] = {0xD7, 0xC9, 0xCE, 0xC4};
        EXPECT_EQ(0, std::memcmp(r.header.data(), magic, 4));
        EXPECT_EQ(r.header[4], c.typeByte);
        EXPECT_EQ(r.header[5], 20);
        EXPECT_EQ(r.header[6], 1);
        EXPECT_EQ(r.header[7], 0);
        EXPECT_EQ(r.Command(), c.command);
        EXPECT_EQ(r.Sequence(), ++expectSequence);
        EXPECT_EQ(r.body, body);
        const Bytes answer = {uint8_t(c.command), 0xAB, uint8_t(c.bodySize)};
        ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(c.command, r.Sequence(), answer)));
        CommandOutcome o = outcome.get();
        EXPECT_EQ(o.rc, 0) << o.error;
        EXPECT_EQ(o.reply, answer);
    }
}

TEST_F(HeartLink, ReplyBufferRules)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    const int handle = HandleOf(user);

    // No buffer: one of exactly the reply's length is handed back.
    {
        auto done = std::async(std::launch::async, [&] {
            ShortCommand sc{};
            sc.size = kShortCommandSize;
            sc.link.command = 0x2222;
            const int rc = GetHalvexEngine()->SendCommandUseHeartLink(handle, &sc);
            const uint32_t size = sc.recv.bufferSize, got = sc.recv.received;
            ReleaseRecvBuffer(&sc.recv);
            return std::make_tuple(rc, size, got);
        });
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
        ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x2222, r.Sequence(), Bytes(37, 9))));
        EXPECT_EQ(done.get(), std::make_tuple(0, 37u, 37u));
    }
    // A buffer one byte short: 43.
    {
        auto outcome = SendAsync(user, 0x2223, {}, 36);
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
        ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x2223, r.Sequence(), Bytes(37, 9))));
        CommandOutcome o = outcome.get();
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.error, uint32_t(ZAN_ERR_NOENOUGH_BUF));
    }
}

// A reply for another sequence, a failure status or a reply that never
// completes fail the command; none of them is taken by the next command.
TEST_F(HeartLink, BadRepliesFailTheirCommandAndNeverReachTheNext)
{
    SetHeartLinkWaitDivisor(100);  // reply waits of 200 ms
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);

    struct Case {
        const char* name;
        // Answers the request `r`; returns the error the command must end with.
        std::function<uint32_t(const Received& r)> answer;
    };
    const int fd = device->client;
    const Case cases[] = {
        {"sequence one lower",
         [&](const Received& r) {
             pushpeer::SendAll(fd, Frame(r.Command(), r.Sequence() - 1, Bytes(4, 1)));
             return uint32_t(ZAN_ERR_NETWORK_RECV_TIMEOUT);
         }},
        {"other command",
         [&](const Received& r) {
             pushpeer::SendAll(fd, Frame(r.Command() + 1, r.Sequence(), Bytes(4, 1)));
             return uint32_t(ZAN_ERR_NETWORK_RECV_TIMEOUT);
         }},
        {"failure status 4",
         [&](const Received& r) {
             pushpeer::SendAll(fd, Frame(r.Command(), r.Sequence(), {}, 4));
             return uint32_t(ZAN_ERR_NOENOUGHPRI);
         }},
        {"silence",
         [&](const Received&) { return uint32_t(ZAN_ERR_NETWORK_RECV_TIMEOUT); }},
        // Last: what follows a reply that announces more than it brings is,
        // for the link, the rest of that reply.
        {"length past the bytes sent",
         [&](const Received& r) {
             pushpeer::SendAll(fd, Frame(r.Command(), r.Sequence(), Bytes(10, 1), 1, 0, 1, 100));
             return uint32_t(ZAN_ERR_NETWORK_RECV_TIMEOUT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = SendAsync(user, 0x4000, {});
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(fd, &r));
        const uint32_t expected = c.answer(r);
        CommandOutcome o = outcome.get();
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.error, expected);
        if (&c == &cases[std::size(cases) - 1])
            break;

        // The late reply for the failed command arrives while the next one
        // waits: the next one takes only its own.
        auto next = SendAsync(user, 0x4000, {});
        Received r2;
        ASSERT_TRUE(pushpeer::ReadFrame(fd, &r2));
        EXPECT_EQ(r2.Sequence(), r.Sequence() + 1);
        pushpeer::SendAll(fd, Frame(0x4000, r.Sequence(), Bytes(3, 0xEE)));
        pushpeer::SendAll(fd, Frame(0x4000, r.Sequence(), {}, 4));
        pushpeer::SendAll(fd, Frame(0x4000, r2.Sequence(), Bytes(2, 0x55)));
        CommandOutcome o2 = next.get();
        EXPECT_EQ(o2.rc, 0) << "error " << o2.error;
        EXPECT_EQ(o2.reply, Bytes(2, 0x55));
    }
}

TEST_F(HeartLink, CommandsFromSeveralThreadsEachGetTheirOwnReply)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    const int fd = device->client;
    std::atomic<bool> stop{false};
    // The device echoes each request's body.
    std::thread echo([&] {
        Received r;
        while (!stop && pushpeer::ReadFrame(fd, &r, 200))
            pushpeer::SendAll(fd, Frame(r.Command(), r.Sequence(), r.body));
        while (!stop) {
            if (pushpeer::ReadFrame(fd, &r, 50))
                pushpeer::SendAll(fd, Frame(r.Command(), r.Sequence(), r.body));
        }
    });
    std::vector<std::future<bool>> senders;
    for (int t = 0; t < 4; ++t) {
        senders.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 10; ++i) {
                Bytes body = {uint8_t(t), uint8_t(i), 0x5A};
                Bytes reply(16);
                uint32_t got = 0;
                if (SendCommandWithUser(user, 0x5000 + uint32_t(t), body.data(), 3, 0, reply.data(), 16, &got) != 0)
                    return false;
                reply.resize(got);
                if (reply != body)
                    return false;
            }
            return true;
        }));
    }
    for (auto& s : senders)
        EXPECT_TRUE(s.get());
    stop = true;
    echo.join();
}

TEST_F(HeartLink, KeepAliveAndLogoutAreAnsweredAndLogoutIsReported)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    for (uint32_t command : {0x10200u, 0x10100u}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(command, 77, {}, 1, 0x40, 3)));
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
        const Bytes expected = Frame(command, 77, {}, 1, 0x41, 1);
        EXPECT_EQ(r.header, expected);
    }
    ASSERT_TRUE(WaitUntil([&] { return reports.Registrations() == 1; }));
    std::lock_guard<std::mutex> g(reports.lock);
    const ZXR_REGISTER_MESSAGE& notice = reports.registrations[0];
    EXPECT_EQ(notice.byLogon, 0);
    EXPECT_STREQ(notice.sDeviceID, "push-dev-0");
    EXPECT_EQ(0, std::memcmp(notice.sSerialNumber, "SERIAL-0123456789", 17));
    EXPECT_EQ(notice.dwDeviceValue, 0x1234u);
}

TEST_F(HeartLink, PushMessagesReachTheMessageCallbackAndShortOnesAreDropped)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    Bytes body(84);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i + 1);
    // Too short to reach the last field: dropped; the full one after it
    // shows the link went on reading.
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x116144, 1, Bytes(83, 0xCC))));
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x116144, 2, body)));
    ASSERT_TRUE(WaitUntil([&] { return reports.Messages() >= 1; }));
    std::lock_guard<std::mutex> g(reports.lock);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messageCommands[0], 0x6001);
    const Bytes& m = reports.messages[0];
    ASSERT_EQ(m.size(), 116u);
    auto host = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, m.data() + at, 4);
        return v;
    };
    EXPECT_EQ(host(0), pushpeer::Be32(body, 0));
    EXPECT_EQ(host(4), pushpeer::Be32(body, 4));
    EXPECT_EQ(0, std::memcmp(m.data() + 8, body.data() + 8, 32));
    EXPECT_EQ(host(40), pushpeer::Be32(body, 40));
    EXPECT_EQ(host(44), 0u);  // not carried
    EXPECT_EQ(host(76), pushpeer::Be32(body, 76));
    EXPECT_EQ(host(80), pushpeer::Be32(body, 80));
    EXPECT_EQ(reports.lastSource.lUserID, user);
    EXPECT_EQ(reports.lastSource.byUserIDValid, 1);
    EXPECT_EQ(0, std::memcmp(reports.lastSource.sSerialNumber, "SERIAL-0123456789", 17));
    EXPECT_STREQ(reports.lastSource.sDeviceIP, "127.0.0.1");
}

// Heart-beat 15, overtimes 3, 20 s class: every time-out is an exception.
// 0x8000 at the first, the logout notice once at the third, the fifth ends
// the receive loop. The hook makes a time-out 50 ms.
TEST_F(HeartLink, LossRule)
{
    SetHeartLinkWaitDivisor(400);
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    // Positive control: the link answers while it is alive.
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x10200, 1)));
    Received r;
    ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));

    ASSERT_TRUE(WaitUntil([&] { return reports.Registrations() == 1; }));
    EXPECT_EQ(reports.Count(ZAN_EXCEPTION_KEEPALIVE), 1u);
    // Two more silent periods end the loop; give them twenty. Data sent
    // after that is never read: the keep-alive answered above goes
    // unanswered now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x10200, 2)));
    Received none;
    EXPECT_FALSE(pushpeer::ReadFrame(device->client, &none, 500));
    EXPECT_EQ(reports.Registrations(), 1u);
    EXPECT_EQ(reports.Count(ZAN_EXCEPTION_KEEPALIVE), 1u);
    EXPECT_EQ(reports.Count(ZAN_EXCEPTION_RESUME_KEEPALIVE), 0u);
}

TEST_F(HeartLink, DataAfterAnExceptionReportsTheReturnAndResetsTheCount)
{
    SetHeartLinkWaitDivisor(100);  // 200 ms per time-out, five of them before the end
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    ASSERT_TRUE(WaitUntil([&] { return reports.Count(ZAN_EXCEPTION_KEEPALIVE) == 1; }));
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x10200, 5)));
    Received r;
    ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
    ASSERT_TRUE(WaitUntil([&] { return reports.Count(ZAN_EXCEPTION_RESUME_KEEPALIVE) == 1; }));
    // The count started again: a new loss is reported as a new 0x8000.
    ASSERT_TRUE(WaitUntil([&] { return reports.Count(ZAN_EXCEPTION_KEEPALIVE) == 2; }));
}

TEST_F(HeartLink, HandleAndOrderErrors)
{
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    const int handle = HandleOf(user);
    CHalvexEngine* engine = GetHalvexEngine();
    ShortCommand sc{};
    sc.size = kShortCommandSize;
    const int freeSlot = (handle + 1) % kHeartLinkSessions;
    struct Case {
        const char* name;
        std::function<int()> call;
        uint32_t error;
    };
    const Case cases[] = {
        {"send index -1", [&] { return engine->SendCommandUseHeartLink(-1, &sc); }, ZAN_ERR_PARAMETER},
        {"send index 2048", [&] { return engine->SendCommandUseHeartLink(2048, &sc); }, ZAN_ERR_PARAMETER},
        {"send empty slot", [&] { return engine->SendCommandUseHeartLink(freeSlot, &sc); }, ZAN_ERR_ORDER},
        {"send null record", [&] { return engine->SendCommandUseHeartLink(handle, nullptr); }, ZAN_ERR_PARAMETER},
        {"stop index 2048", [&] { return engine->StopHalvexWork(2048); }, ZAN_ERR_PARAMETER},
        {"stop empty slot", [&] { return engine->StopHalvexWork(freeSlot); }, ZAN_ERR_ORDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(LastError(), c.error);
    }

    uint16_t heartbeat = 0;
    uint8_t overtimes = 0;
    ASSERT_EQ(engine->GetHeartParam(handle, &heartbeat, &overtimes), 0);
    EXPECT_EQ(heartbeat, 15);
    EXPECT_EQ(overtimes, 3);

    // Stopped once: the second stop finds the slot empty and the device's
    // end sees the connection closed.
    EXPECT_EQ(engine->StopHalvexWork(handle), 0);
    EXPECT_EQ(engine->StopHalvexWork(handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
    uint8_t byte;
    EXPECT_EQ(recv(device->client, &byte, 1, 0), 0);
    EXPECT_EQ(SendCommandWithUser(user, 0x20000, nullptr, 0), -1);
}

// The reply wait follows the user's time-out class (20, 25, 30 s) and is
// 60 s for 0x116018 whatever the class; the hook divides them by 100.
TEST_F(HeartLink, ReplyWaitByTimeoutClassAndCommand)
{
    SetHeartLinkWaitDivisor(100);
    struct Case {
        uint8_t timeoutClass;
        uint32_t command;
        int minimumMs;
    };
    const Case cases[] = {{0, 0x4000, 200}, {1, 0x4000, 250}, {2, 0x4000, 300}, {3, 0x4000, 200}, {1, 0x116018, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.timeoutClass) << " " << c.command);
        std::unique_ptr<pushpeer::TcpPair> device;
        const int user = AddPushUser(&device, 15, 3, c.timeoutClass);
        ASSERT_GE(user, 0);
        const auto start = std::chrono::steady_clock::now();
        CommandOutcome o = SendAsync(user, c.command, {}).get();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(o.error, uint32_t(ZAN_ERR_NETWORK_RECV_TIMEOUT));
        EXPECT_GE(elapsed, c.minimumMs);
        // Shorter waits stay short: a class-0 wait is not a 60 s one.
        if (c.minimumMs == 200) {
            EXPECT_LT(elapsed, 600);
        }
    }
}

// A frame that starts shortly before an idle receive wait runs out still
// gets the whole time-out for its rest, and the frames after it are read in
// step.
TEST_F(HeartLink, FrameStartingLateInAnIdleWaitArrivesWhole)
{
    SetHeartLinkWaitDivisor(50);  // 400 ms receive time-out
    std::unique_ptr<pushpeer::TcpPair> device;
    const int user = AddPushUser(&device);
    ASSERT_GE(user, 0);
    Received r;
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x10200, 1)));
    ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));  // a new wait begins now
    const Bytes second = Frame(0x10200, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(pushpeer::SendAll(device->client, Bytes(second.begin(), second.begin() + 4)));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the wait's end, not the frame's
    ASSERT_TRUE(pushpeer::SendAll(device->client, Bytes(second.begin() + 4, second.end())));
    ASSERT_TRUE(pushpeer::SendAll(device->client, Frame(0x10200, 3)));
    ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
    EXPECT_EQ(r.Sequence(), 2u);
    ASSERT_TRUE(pushpeer::ReadFrame(device->client, &r));
    EXPECT_EQ(r.Sequence(), 3u);
}

namespace {

// Bytes waiting in the device's receive queue.
int Pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

// A device that stops reading: a command inside its send neither keeps a
// stop or a logout waiting (the stop shuts the connection down under it)
// nor, left alone, outlasts its own bound (the reply wait of the session).
TEST_F(HeartLink, DeviceThatStopsReadingBlocksNeitherStopNorLogout)
{
    struct Case {
        const char* name;
        uint32_t divisor;                       // 1: a 20 s bound, 100: 200 ms
        std::function<int(int user)> end;       // null: the command ends alone
    };
    const Case cases[] = {
        {"stop", 1, [](int user) { return GetHalvexEngine()->StopHalvexWork(GetUserCtrl()->GetUserParam(user)); }},
        {"logout", 1, [](int user) { return CHalvexEngine::DestroySessionsOfUser(user); }},
        {"send bound", 100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetHeartLinkWaitDivisor(c.divisor);
        std::unique_ptr<pushpeer::TcpPair> device;
        const int user = AddPushUser(&device, 15, 3, 0, 4096);
        ASSERT_GE(user, 0);
        // 1 MiB cannot pass a few kilobytes of buffers: once the device holds
        // the first bytes, the command is inside its send.
        auto outcome = SendAsync(user, 0x4000, Bytes(1 << 20, 0x11));
        ASSERT_TRUE(WaitUntil([&] { return Pending(device->client) > 0; }));
        ASSERT_NE(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);

        const auto start = std::chrono::steady_clock::now();
        std::future<int> ended;
        if (c.end)
            ended = std::async(std::launch::async, c.end, user);
        std::future<CommandOutcome>* last = &outcome;
        const bool inTime = (c.end ? ended.wait_for(std::chrono::seconds(3)) : last->wait_for(std::chrono::seconds(3))) ==
                            std::future_status::ready;
        if (!inTime)
            shutdown(device->client, SHUT_RDWR);   // let a blocked send go, so the test ends
        EXPECT_TRUE(inTime) << "still blocked after 3 s";
        if (c.end) {
            EXPECT_EQ(ended.get(), 0);
        }
        const CommandOutcome o = outcome.get();
        EXPECT_EQ(o.rc, -1);
        if (!c.end) {
            EXPECT_EQ(o.error, uint32_t(ZAN_ERR_NETWORK_SEND));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}
