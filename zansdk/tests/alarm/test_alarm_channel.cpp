// Alarm channels (ZAN_SetupAlarmChan / ZAN_CloseAlarmChan) through the
// shipped library against the simulated device: the set-up request, every
// alarm type delivered with its command and length, snapshots gathered from
// chunks, malformed frames dropped, and the reconnect of a silent channel.
#include <algorithm>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/alarm_records.h"
#include "devsim/alarm_service.h"
#include "devsim/devsim.h"
#include "testsupport.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using halvex::test::WaitUntil;

namespace {

// Copies one message-callback call: the command, the alarmer record by value and the data bytes,
// so tests can compare them after the callback has returned without holding the pointers the
// library passed in.
struct Delivery {
    int32_t command = 0;
    ZXR_ALARMER_EX alarmer{};
    Bytes data;
};

// Guards both logs below, because the callbacks append from library threads while the test thread
// reads. The logs are globals because the callbacks are registered with null user data and get no
// fixture pointer.
std::mutex g_mu;
std::vector<Delivery> g_messages;
std::vector<std::pair<uint32_t, int32_t>> g_exceptions;   // type, value (the alarm handle)

// Builds the copy before taking the lock, so the lock covers only the push. It reads `length`
// bytes from `data` and dereferences `alarmer` without a null check.
ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX* alarmer, char* data, uint32_t length, void*)
{
    Delivery d;
    d.command = command;
    d.alarmer = *alarmer;
    d.data.assign(data, data + length);
    std::lock_guard<std::mutex> lock(g_mu);
    g_messages.push_back(std::move(d));
    return 1;
}

// Keeps only the type and the value. The second integer argument is dropped, and ExceptionCount
// tallies by type alone.
void OnException(uint32_t type, int32_t, int32_t value, void*)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_exceptions.emplace_back(type, value);
}

// Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
std::vector<Delivery> Messages()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_messages;
}

// Adds the comparison result as 0 or 1 per entry.
size_t ExceptionCount(uint32_t type)
{
    std::lock_guard<std::mutex> lock(g_mu);
    size_t n = 0;
    for (const auto& e : g_exceptions)
        n += e.first == type;
    return n;
}

Bytes Record(uint32_t command, uint32_t blockSize = 0)
{
    return devsim::BuildAlarmRecord(command, blockSize).bytes;
}

// Writes the most significant byte first; for example, 756 becomes 00 00 02 F4. Exchange decodes a
// frame's type from bytes 4-7 the same way.
void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// These two values match the type-151 row of the table below: a type-151 frame is delivered as
// command 0x5001, so Exchange can use it as an end marker.
constexpr uint32_t kSentinelType = 151;
constexpr int32_t kSentinelCommand = 0x5001;

struct AlarmChannel : ::testing::Test {
    // Runs once for the suite, before the first ZAN_Init in SetUp. The overwrite flag 1 replaces
    // any value already in the environment.
    static void SetUpTestSuite()
    {
        // Shortened periods: the tick and the links' receive time-out.
        setenv("ZANSDK_ALARM_TICK_MS", "100", 1);
        setenv("ZANSDK_ALARM_RECV_MS", "300", 1);
    }
    void SetUp() override
    {
        // Each test gets its own library session, paired with ZAN_Cleanup in TearDown.
        ASSERT_EQ(ZAN_Init(), 1);
        // A link time-out of 6 s over the nominal 5 s time-out: one silent
        // period is the limit.
        ASSERT_EQ(ZAN_SetRecvTimeOut(1000), 1);
        // The second argument 1 turns reconnect on; ReconnectOffReportsTheLoss calls this again
        // with 0.
        ASSERT_EQ(ZAN_SetReconnect(100, 1), 1);
        ASSERT_EQ(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &OnException, nullptr), 1);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_messages.clear();
            g_exceptions.clear();
        }
        ASSERT_TRUE(device.Start());
        // Keeps channels from going silent; SilenceStartsAReconnect sets this to 0ms to force a
        // rebuild.
        alarms.SetKeepAlive(50ms);
        // `user` stays the fixture's -1 if this fails, and the assertion stops the test.
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        // The library is cleaned up while the device is still running; the device stops
        // afterwards.
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    // Notes how many channels the device has seen, then waits for one more. This way the returned
    // handle's channel is known on the device side before any frame is sent. A failed set-up is
    // only an EXPECT, so the handle is returned even when it is negative.
    int32_t Open()
    {
        const int opened = alarms.ChannelsOpened();
        const int32_t handle = ZAN_SetupAlarmChan(user);
        EXPECT_GE(handle, 0) << ZAN_GetLastError();
        EXPECT_TRUE(alarms.WaitForChannels(opened + 1, 5s));
        return handle;
    }
    // Sends `frames` then a sentinel; once the sentinel is delivered every
    // frame before it has been handled. The deliveries before the sentinel.
    std::vector<Delivery> Exchange(const std::vector<Bytes>& frames)
    {
        // Deliveries from earlier exchanges or rows are excluded by starting the count here.
        const size_t before = Messages().size();
        // A frame of the sentinel's own type is delivered like it: the
        // sentinel is the delivery after all of those.
        size_t sentinels = 1;
        // Reads each frame's type from bytes 4-7 as big-endian. For example, a type-151 frame
        // raises `sentinels` to 2, because its delivery also carries command 0x5001 and the wait
        // must skip past it.
        for (const Bytes& f : frames) {
            EXPECT_TRUE(alarms.SendRaw(f));
            if (f.size() >= 8 && (uint32_t(f[4]) << 24 | uint32_t(f[5]) << 16 | uint32_t(f[6]) << 8 | f[7]) ==
                                     kSentinelType)
                ++sentinels;
        }
        // The sentinel goes out after all frames, so the wait depends on frames being handled in
        // the order they were sent.
        EXPECT_TRUE(alarms.SendFrame(kSentinelType, Record(0x5001)));
        // `seen >= sentinels` is checked first and is at least 1, so `m.back()` is never called on
        // an empty log. The std::min keeps the start offset inside `m`.
        EXPECT_TRUE(WaitUntil([&] {
            const auto m = Messages();
            const auto seen = size_t(std::count_if(m.begin() + std::ptrdiff_t(std::min(before, m.size())), m.end(),
                                                   [](const Delivery& d) { return d.command == kSentinelCommand; }));
            return seen >= sentinels && m.back().command == kSentinelCommand;
        }, 5s));
        auto all = Messages();
        // Drops only the last delivery, which is the sentinel; a type-151 frame from `frames`
        // stays in the result.
        std::vector<Delivery> got(all.begin() + std::ptrdiff_t(before), all.end() - 1);
        return got;
    }

    // Declared before `alarms`, so the device exists when `alarms` is constructed with a reference
    // to it.
    devsim::Device device;
    devsim::AlarmService alarms{device};
    int32_t user = -1;
};

} // namespace

TEST_F(AlarmChannel, SetupCommandFollowsTheDeviceVersion)
{
    const int32_t newer = Open();
    EXPECT_EQ(ZAN_CloseAlarmChan(newer), 1);

    devsim::DeviceInfo info;
    info.version = 0x03001000;                 // below 3.0 build 0x209C
    info.capabilities = {0x80, 0x04, 0, 0};    // flag byte 1 bit 2: a set-up body
    // The new info is followed by a fresh login, so the second channel is set up by a session that
    // saw it.
    device.SetDeviceInfo(info);
    ASSERT_EQ(ZAN_Logout(user), 1);
    user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0);
    const int32_t older = Open();
    // A handle that set-up never returned is refused with ZAN_ERR_PARAMETER, unlike the
    // already-closed handle below, which gives ZAN_ERR_ORDER.
    EXPECT_EQ(ZAN_CloseAlarmChan(1024), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_CloseAlarmChan(older), 1);

    // The set-ups are recorded in order: index 0 is from the first login, index 1 is from the
    // changed device info.
    const auto setups = alarms.Setups();
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].header.command, devsim::kCmdAlarmSetup);
    EXPECT_TRUE(setups[0].payload.empty());
    EXPECT_EQ(setups[1].header.command, devsim::kCmdAlarmSetupOld);
    EXPECT_EQ(setups[1].payload, Bytes(20, 0));

    // Closing twice and a user that is not logged in fail.
    EXPECT_EQ(ZAN_CloseAlarmChan(older), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_ORDER));
    // `user + 1` was never logged in.
    EXPECT_EQ(ZAN_SetupAlarmChan(user + 1), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_USERNOTEXIST));
}

// A device that forgot the login answers 30: the client logs in again and
// the set-up goes through; a refusal fails the set-up and leaves nothing.
TEST_F(AlarmChannel, SetupAfterReloginAndRefusal)
{
    device.ForgetAllUsers();
    const int32_t handle = Open();
    ASSERT_GE(handle, 0);
    const auto setups = alarms.Setups();
    ASSERT_EQ(setups.size(), 1u);   // the first request was answered 30 by the device itself
    // After the repeated login the device holds exactly one session.
    EXPECT_EQ(device.ActiveUsers().size(), 1u);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);

    // While the device refuses, set-up returns -1. After the status is restored, Open shows the
    // refusal left nothing that blocks a later set-up.
    alarms.SetSetupStatus(23);
    EXPECT_EQ(ZAN_SetupAlarmChan(user), -1);
    EXPECT_NE(ZAN_GetLastError(), 0u);
    alarms.SetSetupStatus(devsim::kStatusOk);
    const int32_t again = Open();
    EXPECT_GE(again, 0);
    EXPECT_EQ(ZAN_CloseAlarmChan(again), 1);
}

TEST_F(AlarmChannel, EveryAlarmTypeIsDeliveredWithItsCommandAndLength)
{
    // The size word says 756 bytes but only 700 follow, so the type-170 row that sends this
    // expects no delivery.
    Bytes shortSnapNew(700, 0);                // 708-byte message: ignored
    PutBe32(shortSnapNew, 0, 756);
    struct Row {
        uint32_t type;
        Bytes record;
        int32_t command;    // 0: nothing delivered
        size_t length;
    };
    // `length` is the exact byte count the callback receives. For rows with blocks it exceeds the
    // record size by an amount set per type; for example, type 23 with 10 gives 50 extra bytes and
    // type 170 with 50 gives 300.
    const Row rows[] = {
        {2, {}, 0, 0},
        {20, Record(0x1100), 0x1100, sizeof(ZXR_ALARMINFO)},
        {23, Record(0x2800, 10), 0x2800, sizeof(ZXR_SNAP_ALARM) + 50},
        {102, Record(0x1102, 100), 0x1102, sizeof(ZXR_VCA_RULE_ALARM) + 100},
        {103, Record(0x1103), 0x1103, sizeof(ZXR_PDC_ALARM)},
        {104, Record(0x4000), 0x4000, sizeof(ZXR_ALARMINFO_V30)},
        {105, Record(0x4001), 0x4001, sizeof(ZXR_IPALARMINFO)},
        {106, Record(0x4002), 0x4002, sizeof(ZXR_IPALARMINFO_V31)},
        {107, Bytes(64, 0), 0, 0},
        {108, Record(0x2820), 0x2820, 340},
        {110, Record(0x1104), 0x1104, sizeof(ZXR_VIDEO_PLATFORM_ALARM)},
        {120, Record(0x1110, 60), 0x1110, sizeof(ZXR_VCA_ALARM_4368) + 60},
        {121, Record(0x1111), 0x1111, sizeof(ZXR_VCA_ALARM_4369)},
        {123, Record(0x1106, 40), 0x1106, sizeof(ZXR_ALARM_MSG_4358) + 80},
        {124, Record(0x1107), 0x1107, sizeof(ZXR_ALARM_MSG_4359)},
        {125, Record(0x1112, 30), 0x1112, sizeof(ZXR_FACE_SNAP_ALARM) + 60},
        {127, Record(0x2902, 30), 0x2902, sizeof(ZXR_FACE_SNAP_MATCH_ALARM) + 60},
        {130, Record(0x1105), 0x1105, sizeof(ZXR_ALARMHOST_ALARM)},
        {131, Record(0x1120), 0x1120, sizeof(ZXR_SENSOR_ALARM)},
        {132, Record(0x1121), 0x1121, sizeof(ZXR_SENSOR_ALARM)},
        {133, Record(0x1122), 0x1122, sizeof(ZXR_SWITCH_ALARM)},
        {134, Record(0x1123), 0x1123, sizeof(ZXR_ALARMHOST_EXCEPTION)},
        {135, Record(0x1125), 0x1125, sizeof(ZXR_ALARM_MSG_4389)},
        {136, Record(0x1126), 0x1126, sizeof(ZXR_ALARM_MSG_4390)},
        {137, Record(0x1127), 0x1127, sizeof(ZXR_ALARM_MSG_4391)},
        {140, Record(0x1202), 0x1202, sizeof(ZXR_GPS_ALARM)},
        {142, Record(0x1200), 0x1200, sizeof(ZXR_ALARMINFO_TEXT)},
        {143, Record(0x1201), 0x1201, sizeof(ZXR_ALARMINFO_V30_TEXT)},
        {144, Record(0x4004), 0x4004, sizeof(ZXR_DEFEND_DEV_ALARM)},
        {150, Record(0x5000), 0x5000, sizeof(ZXR_ALARM_MSG_20480)},
        {151, Record(0x5001), 0x5001, sizeof(ZXR_ALARM_MSG_20481)},
        {170, Record(0x3050, 50), 0x3050, sizeof(ZXR_SNAP_NEW_ALARM) + 300},
        {170, shortSnapNew, 0, 0},
        {0x4242, Bytes(16, 0), 0, 0},
    };
    // All rows share one channel, and each row is its own exchange, so every delivery is tied to
    // one frame. A row with no delivery must also leave the channel working for the next row.
    const int32_t handle = Open();
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        const auto got = Exchange({devsim::AlarmFrame(row.type, row.record)});
        if (row.command == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, row.command);
        EXPECT_EQ(got[0].data.size(), row.length);
        // Each delivery identifies its source by the login's user handle, the device's serial, the
        // address and the port used to log in.
        EXPECT_EQ(got[0].alarmer.lUserID, user);
        EXPECT_EQ(got[0].alarmer.bySerialValid, 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(got[0].alarmer.sSerialNumber), "DEVSIM-0001");
        EXPECT_STREQ(got[0].alarmer.sDeviceIP, "127.0.0.1");
        EXPECT_EQ(got[0].alarmer.wLinkPort, device.Port());
    }
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// Blocks follow the record in the order of its length fields.
TEST_F(AlarmChannel, BlocksFollowTheRecordInOrder)
{
    const int32_t handle = Open();
    const auto got = Exchange({devsim::AlarmFrame(125, Record(0x1112, 30))});
    ASSERT_EQ(got.size(), 1u);
    const Bytes& d = got[0].data;
    // A 30-byte block size yields two 30-byte blocks after the record. The first is filled with
    // AlarmBlockFill(0) and the second with AlarmBlockFill(1).
    ASSERT_EQ(d.size(), sizeof(ZXR_FACE_SNAP_ALARM) + 60);
    EXPECT_EQ(Bytes(d.begin() + sizeof(ZXR_FACE_SNAP_ALARM), d.begin() + sizeof(ZXR_FACE_SNAP_ALARM) + 30),
              Bytes(30, devsim::AlarmBlockFill(0)));
    EXPECT_EQ(Bytes(d.end() - 30, d.end()), Bytes(30, devsim::AlarmBlockFill(1)));
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

TEST_F(AlarmChannel, Type137IsAnsweredOnTheChannel)
{
    const int32_t handle = Open();
    Bytes record = Record(0x1127);
    const uint8_t second[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // Marks bytes 4-7 of the record; the answer's last four bytes must be these same bytes,
    // unchanged.
    std::memcpy(record.data() + 4, second, 4);
    ASSERT_EQ(Exchange({devsim::AlarmFrame(137, record)}).size(), 1u);
    // The answer is sent on the channel separately from the delivery, so it is waited for after
    // the exchange.
    ASSERT_TRUE(alarms.WaitForAnswers(1, 5s));
    const Bytes expected = {20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(alarms.Answers()[0], expected);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// A type-23 record announcing a 100-byte picture, then chunks of it.
TEST_F(AlarmChannel, SnapshotChunksInOrderAreDeliveredOthersAreNot)
{
    Bytes snap(220, 0);
    // The size word 220 at offset 0 and the 100 at offset 52 announce the picture. The two chunks
    // below, 60 and 40 bytes, fill it exactly.
    PutBe32(snap, 0, 220);
    PutBe32(snap, 52, 100);
    const Bytes first(60, 0x61), second(40, 0x62);
    const Bytes end = devsim::AlarmFrame(0x20002, {});
    const int32_t handle = Open();

    auto got = Exchange({devsim::AlarmFrame(23, snap), devsim::SnapshotChunk(1, first),
                         devsim::SnapshotChunk(2, second), end});
    // The record and its chunks arrive as one message: the record, then the 100 picture bytes in
    // chunk order.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x2800);
    ASSERT_EQ(got[0].data.size(), sizeof(ZXR_SNAP_ALARM) + 100);
    Bytes picture(got[0].data.begin() + sizeof(ZXR_SNAP_ALARM), got[0].data.end());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(picture, expected);

    struct Case {
        const char* name;
        std::vector<Bytes> frames;
    };
    Bytes lying = devsim::SnapshotChunk(1, Bytes(150, 0x63));   // 150 bytes into room for 100
    const Case bad[] = {
        {"out of order", {devsim::AlarmFrame(23, snap), devsim::SnapshotChunk(2, second),
                          devsim::SnapshotChunk(1, first), end}},
        {"chunk past the buffer", {devsim::AlarmFrame(23, snap), lying, end}},
        {"end without a record", {end}},
    };
    // The cases share the channel. The last case, an end frame alone, would deliver if an earlier
    // failure had left a snapshot pending.
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Exchange(c.frames).empty());
    }
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// Blocks or records that run past their frame are dropped; the channel
// keeps delivering.
TEST_F(AlarmChannel, MalformedFramesAreDropped)
{
    // Works on a copy and removes the last `by` bytes.
    auto cut = [](Bytes r, size_t by) {
        r.resize(r.size() - by);
        return r;
    };
    Bytes values = Record(0x4004);
    values.resize(values.size() - 1);
    Bytes hugeSnap = Record(0x2800, 10);
    PutBe32(hugeSnap, 44, 0xFFFFFFF0u);                 // a length that wraps 32 bits
    // Each case ends a record or one of its blocks before the length it declares, and each must
    // yield no delivery.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"type 123 second block cut", devsim::AlarmFrame(123, cut(Record(0x1106, 40), 1))},
        {"type 125 wrong size word", devsim::AlarmFrame(125, cut(Record(0x1112), 4))},
        {"type 102 picture cut", devsim::AlarmFrame(102, cut(Record(0x1102, 100), 1))},
        {"type 170 pictures cut", devsim::AlarmFrame(170, cut(Record(0x3050, 50), 1))},
        {"type 144 values cut", devsim::AlarmFrame(144, values)},
        {"type 105 short", devsim::AlarmFrame(105, Bytes(100, 0))},
        {"type 23 wrapping lengths", devsim::AlarmFrame(23, hugeSnap)},
        {"type 140 text past the end", devsim::AlarmFrame(140, cut(Record(0x1202), 1))},
    };
    const int32_t handle = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_TRUE(Exchange({c.second}).empty());
    }
    // Still one channel: a malformed record drops only that message. A bad frame length, by
    // contrast, rebuilds the channel (see BadFrameLengthCountsAsReceiveError).
    EXPECT_EQ(alarms.ChannelsOpened(), 1);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// A channel that goes silent past its limit is rebuilt: 0x8006, a new
// set-up, 0x8016. Keep-alives keep a channel from that.
TEST_F(AlarmChannel, SilenceStartsAReconnect)
{
    const int32_t handle = Open();
    // Positive control first: with keep-alives the channel lives through
    // several limits.
    EXPECT_FALSE(WaitUntil([&] { return alarms.ChannelsOpened() > 1; }, 1500ms));
    // Stopping keep-alives lets the channel go silent; the device must then see a second channel
    // opened.
    alarms.SetKeepAlive(0ms);
    ASSERT_TRUE(alarms.WaitForChannels(2, 10s));
    // Exceptions reach the callback from several pool threads: the attempt
    // and the success may arrive in either order.
    EXPECT_TRUE(WaitUntil([&] {
        return ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECTSUCCESS) == 1 &&
               ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECT) >= 1;
    }, 5s)) << ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECTSUCCESS) << " " << ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECT);
    // With reconnect on, the loss is not reported as ZAN_EXCEPTION_ALARM.
    EXPECT_EQ(ExceptionCount(ZAN_EXCEPTION_ALARM), 0u);
    // The rebuilt channel delivers.
    alarms.SetKeepAlive(50ms);
    EXPECT_EQ(Exchange({devsim::AlarmFrame(20, Record(0x1100))}).size(), 1u);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
    // Entry 1 is the rebuild's set-up, which uses the same command as the first.
    EXPECT_EQ(alarms.Setups()[1].header.command, devsim::kCmdAlarmSetup);
}

TEST_F(AlarmChannel, ReconnectOffReportsTheLoss)
{
    // With reconnect off, dropping the channels gives one loss exception, no reconnect attempt and
    // no new channel.
    ASSERT_EQ(ZAN_SetReconnect(100, 0), 1);
    const int32_t handle = Open();
    alarms.DropChannels();
    EXPECT_TRUE(WaitUntil([&] { return ExceptionCount(ZAN_EXCEPTION_ALARM) == 1; }, 5s));
    EXPECT_EQ(ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECT), 0u);
    EXPECT_EQ(alarms.ChannelsOpened(), 1);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// A frame whose length word is 4 or less, or past the frame limit, is a
// receive error: the channel is rebuilt.
TEST_F(AlarmChannel, BadFrameLengthCountsAsReceiveError)
{
    const Bytes cases[] = {{0, 0, 0, 4}, {0x00, 0x30, 0x00, 0x01, 0, 0, 0, 20}};
    const int32_t handle = Open();
    // Each case must add exactly one channel, so the expected count rises by one per frame.
    int opened = alarms.ChannelsOpened();
    for (const Bytes& frame : cases) {
        SCOPED_TRACE(frame.size());
        // The success count is taken per case so that each frame must add exactly one rebuild.
        const size_t rebuilt = ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECTSUCCESS);
        ASSERT_TRUE(alarms.SendRaw(frame));
        ASSERT_TRUE(alarms.WaitForChannels(++opened, 10s));
        EXPECT_TRUE(WaitUntil([&] { return ExceptionCount(ZAN_EXCEPTION_ALARMRECONNECTSUCCESS) == rebuilt + 1; }, 5s));
    }
    // After both rebuilds the channel still delivers.
    EXPECT_EQ(Exchange({devsim::AlarmFrame(20, Record(0x1100))}).size(), 1u);
    EXPECT_EQ(ZAN_CloseAlarmChan(handle), 1);
}

// Two channels, closed one after the other; logout closes what is left.
TEST_F(AlarmChannel, TwoChannelsAndLogout)
{
    const int32_t a = Open();
    const int32_t b = Open();
    ASSERT_NE(a, b);
    EXPECT_EQ(ZAN_CloseAlarmChan(a), 1);
    EXPECT_EQ(Exchange({devsim::AlarmFrame(20, Record(0x1100))}).size(), 1u);
    // Logout closes the channel left open, so closing `b` afterwards fails.
    EXPECT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(WaitUntil([&] { return alarms.OpenChannels() == 0; }, 5s));
    EXPECT_EQ(ZAN_CloseAlarmChan(b), 0);
}
