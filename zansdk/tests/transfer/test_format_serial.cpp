// Disk format and serial channels at engine level against the simulated
// device, and over a connection the test opens for a push-mode device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devsim/format_service.h"
#include "devsim/serial_service.h"
#include "testsupport.h"
#include "transfer/NetFormat.h"
#include "transfer/NetSerial.h"
#include "transfer_rig.h"

namespace {

using devsim::StatusFrame;
using halvex::test::WaitUntil;
using transfer_test::ConnectedPair;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct PushCapture {
    static inline std::vector<std::pair<uint32_t, Bytes>> sent;
    static int Send(int, uint32_t command, const void* body, uint32_t length)
    {
        const auto* p = static_cast<const uint8_t*>(body);
        sent.emplace_back(command, Bytes(p, p + length));
        return 0;
    }
};

class Format : public transfer_test::Rig {
protected:
    struct Progress {
        int disk = -9, progress = -9, state = -9;
    };
    Progress Read(int handle)
    {
        Progress p;
        EXPECT_EQ(engine->GetFormatProgress(handle, &p.disk, &p.progress, &p.state), 0);
        return p;
    }
    int WaitState(int handle, int state)
    {
        int seen = -9;
        WaitUntil([&] { return (seen = Read(handle).state) == state; }, 10s);
        return seen;
    }
    CNetFormatEngine* engine = GetNetFormatEngine();
    devsim::FormatService service{device};
};

TEST_F(Format, ProgressThenFinished)
{
    service.SetPlan({{StatusFrame(28, {1, 30}), StatusFrame(28, {1, 60}), StatusFrame(29)}});
    engine->Init();
    int handle = -1;
    ASSERT_EQ(engine->StartFormat(user, 2, &handle), 0) << LastError();
    EXPECT_EQ(WaitState(handle, 1), 1);
    const Progress p = Read(handle);
    EXPECT_EQ(p.progress, 100);   // whatever the last progress frame said
    EXPECT_EQ(p.disk, 1);
    EXPECT_EQ(service.Disks(), std::vector<uint32_t>{2});
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_DISKFORMAT), 0);
    EXPECT_EQ(engine->StopFormat(handle), 0);
    EXPECT_EQ(engine->StopFormat(handle), -1);
}

// Failure frames, frames too short for their words and time-outs: state 2
// and one 0x8011 for each failed format.
TEST_F(Format, FailuresGiveState2AndOneException)
{
    SetTransferRecvTimeoutForTest(50, 3);
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
    } cases[] = {
        {"type 12", {StatusFrame(28, {0, 10}), StatusFrame(12), StatusFrame(16)}},
        {"type 16", {StatusFrame(16)}},
        {"unknown type", {StatusFrame(77, {1})}},
        {"progress without its words", {StatusFrame(28)}},
        {"silence", {}},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetPlan({c.frames});
        engine->Init();
        int handle = -1;
        ASSERT_EQ(engine->StartFormat(user, 0, &handle), 0);
        EXPECT_EQ(WaitState(handle, 2), 2);
        ++expected;
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_DISKFORMAT) == expected; }));
        EXPECT_EQ(engine->StopFormat(handle), 0);
        EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_DISKFORMAT), expected);
    }
}

TEST_F(Format, PushModeConnectBack)
{
    PushCapture::sent.clear();
    SetFormatSerialPushSenderForTest(&PushCapture::Send);
    SetPush(true);
    engine->Init();
    int handle = -1;
    ASSERT_EQ(engine->StartFormat(user, 3, &handle), 0) << LastError();
    ASSERT_EQ(PushCapture::sent.size(), 1u);
    EXPECT_EQ(PushCapture::sent[0].first, 0x30C00u);
    EXPECT_EQ(PushCapture::sent[0].second, (Bytes{0, 0, 0, 3, uint8_t(handle >> 8), uint8_t(handle), 0, 0}));
    EXPECT_EQ(Read(handle).state, -1);
    auto [deviceEnd, clientEnd] = ConnectedPair();
    EXPECT_EQ(engine->Format3GStart(user + 1, handle, clientEnd), -1);
    ASSERT_EQ(engine->Format3GStart(user, handle, clientEnd), 0) << LastError();
    service.SetPlan({{StatusFrame(28, {3, 50}), StatusFrame(29)}});
    std::thread play([&, fd = deviceEnd] { service.Play(fd); });
    EXPECT_EQ(WaitState(handle, 1), 1);
    EXPECT_EQ(engine->StopFormat(handle), 0);
    play.join();
    close(deviceEnd);
    SetFormatSerialPushSenderForTest(nullptr);
}

class Serial : public transfer_test::Rig {
protected:
    struct Received {
        std::mutex mu;
        Bytes data, port, channel0, channel1;
        uint32_t portValue = 0, channel = 0;
    };
    static void OnData(int, const void* d, uint32_t n, void* u)
    {
        auto* r = static_cast<Received*>(u);
        std::lock_guard<std::mutex> lock(r->mu);
        r->data.insert(r->data.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    }
    static void OnPort(int, uint32_t port, const void* d, uint32_t n, void* u)
    {
        auto* r = static_cast<Received*>(u);
        std::lock_guard<std::mutex> lock(r->mu);
        r->portValue = port;
        r->port.insert(r->port.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    }
    static void OnChannel(int, uint32_t channel, int direction, const void* d, uint32_t n, void* u)
    {
        auto* r = static_cast<Received*>(u);
        std::lock_guard<std::mutex> lock(r->mu);
        r->channel = channel;
        Bytes& out = direction == 0 ? r->channel0 : r->channel1;
        out.insert(out.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    }
    size_t Size(const Bytes& b)
    {
        std::lock_guard<std::mutex> lock(received.mu);
        return b.size();
    }
    int Start(uint32_t command, uint32_t port = 2)
    {
        SerialStartParam param = {user, port, command, &OnData, &received, &OnPort, &received, &OnChannel, {}};
        engine->Init();
        int handle = -1;
        if (engine->StartSerial(&param, &handle) != 0)
            return -1;
        return handle;
    }
    // A push-mode session whose push request goes to `sender`.
    int StartPushed(TransferPushSender sender, uint32_t port)
    {
        SetFormatSerialPushSenderForTest(sender);
        SetPush(true);
        const int handle = Start(0x30600, port);
        SetPush(false);
        SetFormatSerialPushSenderForTest(nullptr);
        return handle;
    }
    CNetSerialEngine* engine = GetNetSerialEngine();
    devsim::SerialService service{device, {0x30600, 0x30603}};
    Received received;
};

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + 1);
    return b;
}

// Sends split into packets of at most 1016 data bytes, each with its own
// length and the port; the device's echo reaches both data callbacks.
TEST_F(Serial, SendsSplitAndDataComesBack)
{
    const int handle = Start(0x30600, 5);
    ASSERT_GE(handle, 0) << LastError();
    EXPECT_EQ(service.Ports(), std::vector<uint32_t>{5});
    struct Case {
        size_t size;
        std::vector<uint32_t> lengths;
    } cases[] = {{2500, {1024, 1024, 476}}, {1016, {1024}}, {1017, {1024, 9}}};
    size_t total = 0;
    Bytes all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const size_t before = service.Packets().size();
        const Bytes data = Pattern(c.size);
        ASSERT_EQ(engine->SerialSend(handle, 5, data.data(), uint32_t(data.size())), 0) << LastError();
        ASSERT_TRUE(service.WaitForPackets(before + c.lengths.size(), 5s));
        const auto packets = service.Packets();
        Bytes got;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            EXPECT_EQ(packets[before + i].length, c.lengths[i]);
            EXPECT_EQ(packets[before + i].port, 5u);
            got.insert(got.end(), packets[before + i].data.begin(), packets[before + i].data.end());
        }
        EXPECT_EQ(got, data);
        total += c.size;
        all.insert(all.end(), data.begin(), data.end());
    }
    ASSERT_TRUE(WaitUntil([&] { return Size(received.port) == total && Size(received.data) == total; }));
    EXPECT_EQ(received.data, all);
    EXPECT_EQ(received.port, all);
    EXPECT_EQ(received.portValue, 5u);
    EXPECT_EQ(engine->SerialSend(handle, 5, nullptr, 3), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(engine->StopSerial(handle), 0);
}

TEST_F(Serial, ChannelCommandDeliversBothDirections)
{
    const int handle = Start(0x30603, 9);
    ASSERT_GE(handle, 0);
    const Bytes data = Pattern(100);
    ASSERT_EQ(engine->SerialSend(handle, 9, data.data(), 100), 0);
    ASSERT_TRUE(WaitUntil([&] { return Size(received.channel0) == 100 && Size(received.channel1) == 100; }));
    EXPECT_EQ(received.channel0, data);
    EXPECT_EQ(received.channel1, data);
    EXPECT_EQ(received.channel, 9u);
    EXPECT_EQ(Size(received.data), 0u);
    EXPECT_EQ(engine->StopSerial(handle), 0);
}

// A dropped link is opened again (0x8007, then 0x8008) and sends go on; a
// device that refuses the new link keeps the session relinking, and a send
// meanwhile fails with error 8.
TEST_F(Serial, RelinkAndSendDuringRelink)
{
    GetGlobalCtrl()->SetReconnect(1, 50);
    const int handle = Start(0x30600);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(WaitUntil([&] { return service.Channels() == 1; }));
    service.DropAll();
    // Exceptions arrive through a thread pool, in any order.
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(0x8008) == 1 && exceptions.Count(0x8007) >= 1; }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return service.Channels() == 1; }));
    EXPECT_EQ(service.Opened(), 2u);
    const Bytes data = Pattern(10);
    EXPECT_EQ(engine->SerialSend(handle, 2, data.data(), 10), 0) << LastError();

    GetGlobalCtrl()->SetReconnect(1, 10000);
    for (int i = 0; i < 4; ++i)
        device.Script(0x30600, devsim::Action::Status(13));
    const int before = exceptions.Count(0x8007);
    service.DropAll();
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(0x8007) > before; }, 10s));
    EXPECT_EQ(engine->SerialSend(handle, 2, data.data(), 10), -1);
    EXPECT_EQ(LastError(), 8u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->StopSerial(handle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    device.ClearScripts();
}

// A send naming a serial session whose start is still under way (its push
// request is out, the session not yet handed out) is refused at once as
// out of order, as a send to an empty slot is.
struct EarlySend {
    static inline int rc = 0;
    static inline uint32_t error = 0;
    static int Send(int, uint32_t, const void* body, uint32_t length)
    {
        if (length < 6)
            return -1;
        const auto* p = static_cast<const uint8_t*>(body);
        const int handle = p[4] << 8 | p[5];
        const uint8_t data[4] = {1, 2, 3, 4};
        GetGlobalCtrl()->SetLastError(0);
        rc = GetNetSerialEngine()->SerialSend(handle, 2, data, sizeof data);
        GetGlobalCtrl()->GetLastError(&error);
        return 0;
    }
};

TEST_F(Serial, SendOnASessionStillStartingIsRefused)
{
    const int handle = StartPushed(&EarlySend::Send, 4);
    ASSERT_GE(handle, 0) << LastError();
    EXPECT_EQ(EarlySend::rc, -1);
    EXPECT_EQ(EarlySend::error, uint32_t(ZAN_ERR_ORDER));
    EXPECT_EQ(engine->StopSerial(handle), 0);
}

// A send to a push-mode device that never connects back waits seconds for
// a link that is not there; a close meanwhile cuts the wait instead of
// waiting behind it, and the send fails as a send.
TEST_F(Serial, CloseCutsASendWaitingForADeviceThatNeverConnects)
{
    const int handle = StartPushed(&PushCapture::Send, 4);
    ASSERT_GE(handle, 0) << LastError();
    std::atomic<bool> returned{false};
    int rc = 0;
    uint32_t error = 0;
    std::thread sender([&] {
        const uint8_t data[4] = {1, 2, 3, 4};
        rc = engine->SerialSend(handle, 4, data, sizeof data);
        error = LastError();
        returned = true;
    });
    // Time for the send to get into its wait; the error below tells whether it did.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(returned.load());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->StopSerial(handle), 0);
    const auto stopTook = std::chrono::steady_clock::now() - start;
    sender.join();
    const auto sendTook = std::chrono::steady_clock::now() - start;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    EXPECT_LT(stopTook, 1s) << duration_cast<milliseconds>(stopTook).count() << " ms";
    EXPECT_LT(sendTook, 1s) << duration_cast<milliseconds>(sendTook).count() << " ms";
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, uint32_t(ZAN_ERR_NETWORK_SEND));
}

// Push mode: the request names port and session; the device's connection
// carries the channel; frames shorter than their header are skipped; a
// lost link is not relinked: 0x8004.
TEST_F(Serial, PushSessionShortFramesAndNoRelink)
{
    PushCapture::sent.clear();
    SetFormatSerialPushSenderForTest(&PushCapture::Send);
    GetGlobalCtrl()->SetReconnect(1, 50);
    SetPush(true);
    const int handle = Start(0x30600, 4);
    SetPush(false);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_EQ(PushCapture::sent.size(), 1u);
    EXPECT_EQ(PushCapture::sent[0].second, (Bytes{0, 0, 0, 4, uint8_t(handle >> 8), uint8_t(handle), 0, 0}));
    auto [deviceEnd, clientEnd] = ConnectedPair();
    ASSERT_EQ(engine->Serial3GStart(user, handle, clientEnd), 0) << LastError();
    // Frames of lengths 5 to 7 are shorter than their header; then one with "ok".
    Bytes frames;
    for (uint32_t length : {5u, 6u, 7u}) {
        Bytes f(length, 0);
        f[3] = uint8_t(length);
        f[length - 1] = 20;
        frames.insert(frames.end(), f.begin(), f.end());
    }
    const Bytes good = {0, 0, 0, 10, 0, 0, 0, 20, 'o', 'k'};
    frames.insert(frames.end(), good.begin(), good.end());
    ASSERT_EQ(send(deviceEnd, frames.data(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
    ASSERT_TRUE(WaitUntil([&] { return Size(received.data) == 2; }));
    EXPECT_EQ(received.data, (Bytes{'o', 'k'}));
    close(deviceEnd);
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_SERIAL) == 1; }, 10s));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_SERIALRECONNECT), 0);
    EXPECT_EQ(engine->StopSerial(handle), 0);
    SetFormatSerialPushSenderForTest(nullptr);
}

} // namespace
