// Listen servers (ZAN_StartListen) through the shipped library: every plain
// message type with its head reaches the listen callback, or the message
// callback when no listen callback was given; malformed messages are
// dropped; the server table's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZANSDK.h"
#include "devsim/alarm_records.h"
#include "devsim/devsim.h"
#include "devsim/listen_client.h"
#include "testsupport.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The head of a type-142 item; its last byte announces the text length.
constexpr size_t kAlarmTextHead = 32;

namespace {

struct Delivery {
    int32_t command = 0;
    ZXR_ALARMER_EX alarmer{};
    Bytes data;
};

struct Sink {
    std::mutex mu;
    std::vector<Delivery> got;

    void Add(int32_t command, const ZXR_ALARMER_EX* alarmer, const char* data, uint32_t length)
    {
        Delivery d;
        d.command = command;
        if (alarmer != nullptr)
            d.alarmer = *alarmer;
        d.data.assign(data, data + length);
        std::lock_guard<std::mutex> lock(mu);
        got.push_back(std::move(d));
    }
    std::vector<Delivery> Take()
    {
        std::lock_guard<std::mutex> lock(mu);
        return std::exchange(got, {});
    }
};

void OnListen(int32_t command, ZXR_ALARMER_EX* alarmer, char* data, uint32_t length, void* user)
{
    static_cast<Sink*>(user)->Add(command, alarmer, data, length);
}

Sink g_messageSink;
ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX* alarmer, char* data, uint32_t length, void*)
{
    g_messageSink.Add(command, alarmer, data, length);
    return 1;
}

Bytes Record(uint32_t command, uint32_t blockSize = 0)
{
    return devsim::BuildAlarmRecord(command, blockSize).bytes;
}

Bytes Times(const Bytes& item, int n, size_t pad = 0)
{
    Bytes out;
    for (int i = 0; i < n; ++i) {
        out.insert(out.end(), item.begin(), item.end());
        out.resize(out.size() + pad, 0);
    }
    return out;
}

// Type 141: a 76-byte head with a 4-character text, then `dataLength` bytes
// of data announced at +40.
Bytes PushMsg141(uint32_t dataLength, uint32_t announced)
{
    Bytes r(76, 0);
    r[75] = 4;
    r.insert(r.end(), {'t', 'e', 'x', 't'});
    r[40] = uint8_t(announced >> 24);
    r[41] = uint8_t(announced >> 16);
    r[42] = uint8_t(announced >> 8);
    r[43] = uint8_t(announced);
    r.insert(r.end(), dataLength, 0x5D);
    return r;
}

struct ListenServer : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(2000), 1);
        port = halvex::test::FreeTcpPort();
        handle = ZAN_StartListen("127.0.0.1", port, &OnListen, &sink);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        if (handle >= 0)
            EXPECT_EQ(ZAN_StopListen(handle), 1);
        EXPECT_EQ(ZAN_Cleanup(), 1);
    }
    // Sends one message on its own connection and waits until the server
    // closed it: by then every delivery of the message has been made.
    std::vector<Delivery> Push(const Bytes& message, Sink& from)
    {
        devsim::ListenClient client;
        EXPECT_TRUE(client.Connect(port));
        EXPECT_TRUE(client.Send(message));
        EXPECT_TRUE(client.WaitClosed(5s));
        return from.Take();
    }
    std::vector<Delivery> Push(const Bytes& message) { return Push(message, sink); }

    Sink sink;
    uint16_t port = 0;
    int32_t handle = -1;
    devsim::ListenDevice device;
};

struct TypeRow {
    uint8_t type;
    int32_t command;
    Bytes records;
    size_t count;
    size_t length;   // of each delivery
};

std::vector<TypeRow> EveryType()
{
    return {
        {2, 0x1100, Times(Record(0x1100), 2), 2, sizeof(ZXR_ALARMINFO)},
        {3, 0x1100, Record(0x1100), 1, sizeof(ZXR_ALARMINFO)},
        {4, 0x1500, Bytes(88, 0x44), 1, 88},
        {5, 0x1500, Bytes(88, 0x55), 1, 88},
        {18, 0x4000, Record(0x4000), 1, sizeof(ZXR_ALARMINFO_V30)},
        {20, 0x1500, Bytes(88, 0x20), 1, 88},
        {24, 0x1102, Record(0x1102, 100), 1, sizeof(ZXR_VCA_RULE_ALARM) + 100},
        {25, 0x1103, Record(0x1103), 1, sizeof(ZXR_PDC_ALARM)},
        {26, 0x4001, Record(0x4001), 1, sizeof(ZXR_IPALARMINFO)},
        {27, 0x4002, Record(0x4002), 1, sizeof(ZXR_IPALARMINFO_V31)},
        {30, 0x2810, Times(Bytes(88, 0), 2), 2, sizeof(ZXR_PUSH_MSG_30)},
        {31, 0x2820, Record(0x2820), 1, 340},
        // 170 bytes of records: two items, the last 10 bytes ignored.
        {32, 0x1120, Times(Record(0x1120), 2, 0), 2, sizeof(ZXR_SENSOR_ALARM)},
        {33, 0x1121, Record(0x1121), 1, sizeof(ZXR_SENSOR_ALARM)},
        {34, 0x1122, Record(0x1122), 1, sizeof(ZXR_SWITCH_ALARM)},
        {35, 0x1123, Record(0x1123), 1, sizeof(ZXR_ALARMHOST_EXCEPTION)},
        {36, 0x1125, Record(0x1125), 1, sizeof(ZXR_ALARM_MSG_4389)},
        {37, 0x1126, Record(0x1126), 1, sizeof(ZXR_ALARM_MSG_4390)},
        {38, 0x3050, Record(0x3050, 50), 1, sizeof(ZXR_SNAP_NEW_ALARM) + 6 * 50},
        {39, 0x3051, Record(0x3051), 1, sizeof(ZXR_PUSH_MSG_39)},
        {40, 0x4500, Record(0x4500), 1, 3712},
        {48, 0x1107, Record(0x1107), 1, sizeof(ZXR_ALARM_MSG_4359)},
        {49, 0x1106, Record(0x1106, 40), 1, sizeof(ZXR_ALARM_MSG_4358) + 80},
        {50, 0x1110, Record(0x1110, 60), 1, sizeof(ZXR_VCA_ALARM_4368) + 60},
        {51, 0x1111, Record(0x1111), 1, sizeof(ZXR_VCA_ALARM_4369)},
        {52, 0x1112, Record(0x1112, 30), 1, sizeof(ZXR_FACE_SNAP_ALARM) + 60},
        {53, 0x2902, Record(0x2902, 30), 1, sizeof(ZXR_FACE_SNAP_MATCH_ALARM) + 60},
        {128, 0x1104, Record(0x1104), 1, sizeof(ZXR_VIDEO_PLATFORM_ALARM)},
        {129, 0x1105, Times(Record(0x1105), 2, 132 - 68), 2, sizeof(ZXR_ALARMHOST_ALARM)},
        {137, 0x1127, Record(0x1127), 1, sizeof(ZXR_ALARM_MSG_4391)},
        {140, 0x1202, Record(0x1202), 1, sizeof(ZXR_GPS_ALARM)},
        {141, 0x2900, PushMsg141(20, 20), 1, sizeof(ZXR_PUSH_MSG_141) + 20},
        {142, 0x1200, Times(Record(0x1200), 2), 2, sizeof(ZXR_ALARMINFO_TEXT)},
        {143, 0x1201, Record(0x1201), 1, sizeof(ZXR_ALARMINFO_V30_PUSH)},
        {144, 0x4004, Record(0x4004), 1, sizeof(ZXR_DEFEND_DEV_ALARM)},
        {28, 0, Bytes(40, 0), 0, 0},
        {99, 0, Bytes(40, 0), 0, 0},
    };
}

} // namespace

TEST_F(ListenServer, EveryMessageTypeReachesTheListenCallback)
{
    for (TypeRow row : EveryType()) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        if (row.type == 32)
            row.records.resize(170, 0);
        const bool longHead = devsim::ListenTypeHasLongHead(row.type);
        const Bytes head = longHead ? devsim::ListenLongHead(device) : devsim::ListenShortHead(device);
        const auto got = Push(devsim::BuildPlainMessage(row.type, head, row.records));
        ASSERT_EQ(got.size(), row.count);
        for (const Delivery& d : got) {
            EXPECT_EQ(d.command, row.command);
            EXPECT_EQ(d.data.size(), row.length);
            // 10.0.1.2 from the head bytes 02 01 00 0A read in reverse order.
            EXPECT_STREQ(d.alarmer.sDeviceIP, "10.0.1.2");
            EXPECT_EQ(d.alarmer.byDeviceIPValid, 1);
            EXPECT_EQ(d.alarmer.lUserID, -1);
            EXPECT_EQ(d.alarmer.byUserIDValid, 0);
            EXPECT_STREQ(d.alarmer.sSocketIP, "127.0.0.1");
            EXPECT_EQ(d.alarmer.byMacAddrValid, longHead ? 1 : 0);
            if (longHead) {
                EXPECT_STREQ(d.alarmer.sDeviceName, "devsim-listen");
                EXPECT_EQ(d.alarmer.wLinkPort, 8000);
                EXPECT_EQ(d.alarmer.dwDeviceVersion, device.version);
            }
        }
    }
}

// Records with blocks arrive as one buffer: the record, then the blocks in
// order, the record's pointers on the copies.
TEST_F(ListenServer, BlocksFollowTheirRecordAndPointersLeadToThem)
{
    const auto got = Push(devsim::BuildPlainMessage(49, devsim::ListenLongHead(device), Record(0x1106, 40)));
    ASSERT_EQ(got.size(), 1u);
    const Bytes& d = got[0].data;
    ASSERT_EQ(d.size(), sizeof(ZXR_ALARM_MSG_4358) + 80);
    ZXR_ALARM_MSG_4358 record{};
    std::memcpy(&record, d.data(), sizeof record);
    EXPECT_EQ(record.dwData1Len, 40u);
    EXPECT_EQ(record.dwData2Len, 40u);
    EXPECT_EQ(d[sizeof record], devsim::AlarmBlockFill(0));
    EXPECT_EQ(d[sizeof record + 40], devsim::AlarmBlockFill(1));

}

// A long head of IP version 1 names the device by its IPv6 address.
TEST_F(ListenServer, LongHeadWithAnIpv6Address)
{
    Bytes head = devsim::ListenLongHead(device);
    head[0] = 1;
    std::fill(head.begin() + 85, head.begin() + 109, 0);
    const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    std::memcpy(head.data() + 85 + 4, address, 16);
    const auto got = Push(devsim::BuildPlainMessage(3, head, Record(0x1100)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].alarmer.sDeviceIP, "2001:db8::42");
    EXPECT_EQ(got[0].alarmer.byIpProtocol, 1);
}

TEST_F(ListenServer, Type137IsAcknowledgedWithFiveLittleEndianWords)
{
    Bytes record = Record(0x1127);
    const uint8_t second[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(record.data() + 4, second, 4);
    devsim::ListenClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(devsim::BuildPlainMessage(137, devsim::ListenLongHead(device), record)));
    const Bytes ack = client.Read(20, 5s);
    const Bytes expected = {20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ack, expected);
    EXPECT_TRUE(client.WaitClosed(5s));
    EXPECT_EQ(sink.Take().size(), 1u);
}

TEST_F(ListenServer, KeepAliveIsDroppedAndTheNextMessageRead)
{
    Bytes both = devsim::BuildListenKeepAlive();
    const Bytes real = devsim::BuildPlainMessage(5, devsim::ListenShortHead(device), Bytes(88, 0x77));
    both.insert(both.end(), real.begin(), real.end());
    const auto got = Push(both);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x1500);
    EXPECT_EQ(got[0].data, Bytes(88, 0x77));
}

// Without a listen callback the messages go to the application's message
// callback; with one, the message callback sees nothing.
TEST_F(ListenServer, MessageCallbackWhenNoListenCallback)
{
    ASSERT_EQ(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr), 1);
    const uint16_t other = halvex::test::FreeTcpPort();
    const int32_t plain = ZAN_StartListen("127.0.0.1", other, nullptr, nullptr);
    ASSERT_GE(plain, 0) << ZAN_GetLastError();

    const Bytes message = devsim::BuildPlainMessage(2, devsim::ListenShortHead(device), Record(0x1100));
    EXPECT_EQ(Push(message).size(), 1u);
    EXPECT_TRUE(g_messageSink.Take().empty());

    devsim::ListenClient client;
    ASSERT_TRUE(client.Connect(other));
    ASSERT_TRUE(client.Send(message));
    ASSERT_TRUE(client.WaitClosed(5s));
    const auto got = g_messageSink.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x1100);
    EXPECT_EQ(got[0].data.size(), sizeof(ZXR_ALARMINFO));
    EXPECT_TRUE(sink.Take().empty());
    EXPECT_EQ(ZAN_StopListen(plain), 1);
}

// A message from a device the client is logged in to names that user; the
// short head takes the device port from the login.
TEST_F(ListenServer, LoggedInPeerGivesItsUserId)
{
    devsim::Device dev;
    ASSERT_TRUE(dev.Start());
    const int32_t user = ZAN_Login("127.0.0.1", dev.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    const auto got = Push(devsim::BuildPlainMessage(2, devsim::ListenShortHead(device), Record(0x1100)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].alarmer.lUserID, user);
    EXPECT_EQ(got[0].alarmer.byUserIDValid, 1);
    EXPECT_EQ(got[0].alarmer.wLinkPort, dev.Port());
    EXPECT_EQ(got[0].alarmer.byLinkPortValid, 1);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// Heads, items and blocks that run past the message are dropped whole;
// the good message after each shows the server still answers.
TEST_F(ListenServer, MalformedMessagesDeliverNothing)
{
    Bytes past142 = Record(0x1200);
    past142.push_back(0);                       // a second item cut after one byte
    Bytes count144 = Record(0x4004);
    count144.resize(count144.size() - 2);      // three values announced, two sent
    Bytes pic24 = Record(0x1102, 100);
    pic24.resize(pic24.size() - 1);
    Bytes blocks49 = Record(0x1106, 40);
    blocks49.resize(blocks49.size() - 40);
    Bytes pics38 = Record(0x3050, 10);
    pics38.resize(pics38.size() - 1);
    Bytes big144 = Record(0x4004);
    big144[28] = 0x00;
    big144[29] = 0x01;                          // 0x1FFFE bytes: 65535 values
    big144[30] = 0xFF;
    big144[31] = 0xFE;

    struct Bad {
        const char* name;
        Bytes message;
    };
    const auto shortHead = devsim::ListenShortHead(device);
    const auto longHead = devsim::ListenLongHead(device);
    const Bad cases[] = {
        {"short type with a 3-byte head", devsim::BuildPlainMessage(2, Bytes(3, 1), {})},
        {"long type with a 100-byte head", devsim::BuildPlainMessage(3, Bytes(100, 0), {})},
        {"type 142 item past the end", devsim::BuildPlainMessage(142, shortHead, past142)},
        {"type 144 values past the end", devsim::BuildPlainMessage(144, longHead, count144)},
        {"type 144 with 65535 values", devsim::BuildPlainMessage(144, longHead, big144)},
        {"type 24 picture past the end", devsim::BuildPlainMessage(24, longHead, pic24)},
        {"type 49 blocks past the end", devsim::BuildPlainMessage(49, longHead, blocks49)},
        {"type 38 pictures past the end", devsim::BuildPlainMessage(38, longHead, pics38)},
        {"type 141 data past the end", devsim::BuildPlainMessage(141, shortHead, PushMsg141(10, 11))},
        {"type 141 data length wraps", devsim::BuildPlainMessage(141, shortHead, PushMsg141(10, 0xFFFFFFF0u))},
        {"type 26 shorter than its record", devsim::BuildPlainMessage(26, longHead, Bytes(100, 0))},
        {"type 137 shorter than its record", devsim::BuildPlainMessage(137, longHead, Bytes(171, 0))},
        {"length below 7", devsim::BuildPlainMessage(2, {}, {}, 6)},
    };
    const Bytes good = devsim::BuildPlainMessage(5, shortHead, Bytes(88, 1));
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Push(c.message).empty());
        EXPECT_EQ(Push(good).size(), 1u);
    }
}

// Type 142 items follow one another by the length their heads announce: a
// text holding a zero byte neither cuts the item short nor shifts the next.
TEST_F(ListenServer, Type142StepsByTheAnnouncedTextLength)
{
    Bytes first = Record(0x1200);   // text "abcde"
    first[kAlarmTextHead + 2] = 0;  // "ab\0de"
    Bytes second = Record(0x1200);
    second[4] = 7;                  // alarm type 7, host order
    Bytes records = first;
    records.insert(records.end(), second.begin(), second.end());
    const auto got = Push(devsim::BuildPlainMessage(142, devsim::ListenShortHead(device), records));
    ASSERT_EQ(got.size(), 2u);
    ZXR_ALARMINFO_TEXT a{}, b{};
    ASSERT_EQ(got[0].data.size(), sizeof a);
    ASSERT_EQ(got[1].data.size(), sizeof b);
    std::memcpy(&a, got[0].data.data(), sizeof a);
    std::memcpy(&b, got[1].data.data(), sizeof b);
    EXPECT_EQ(0, std::memcmp(a.sText, "ab\0de", 6));
    EXPECT_EQ(a.struAlarm.dwAlarmType, 0u);
    EXPECT_EQ(b.struAlarm.dwAlarmType, 7u);
    EXPECT_STREQ(b.sText, "abcde");
}

// Devices push at the same time: every message is decoded and delivered,
// each on its own connection thread.
TEST_F(ListenServer, ConcurrentDevices)
{
    constexpr int kDevices = 8, kEach = 20;
    std::vector<std::thread> devices;
    for (int d = 0; d < kDevices; ++d)
        devices.emplace_back([&, d] {
            for (int i = 0; i < kEach; ++i) {
                devsim::ListenClient client;
                if (!client.Connect(port))
                    return;
                client.Send(devsim::BuildPlainMessage(5, devsim::ListenShortHead(device), Bytes(88, uint8_t(d))));
                client.WaitClosed(5s);
            }
        });
    for (auto& t : devices)
        t.join();
    const auto got = sink.Take();
    ASSERT_EQ(got.size(), size_t(kDevices * kEach));
    std::vector<int> perDevice(kDevices, 0);
    for (const Delivery& d : got)
        ++perDevice[d.data.at(0)];
    EXPECT_EQ(perDevice, std::vector<int>(kDevices, kEach));
}

TEST_F(ListenServer, ServerTableLimits)
{
    // The same address text and port again: 17.
    EXPECT_EQ(ZAN_StartListen("127.0.0.1", port, &OnListen, &sink), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(ZAN_StartServer("127.0.0.1", port, 0), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));

    // Nine more fill the table; the eleventh server is refused with 46.
    std::vector<int32_t> more;
    for (int i = 0; i < 9; ++i) {
        const int32_t h = i % 2 == 0 ? ZAN_StartListen("127.0.0.1", halvex::test::FreeTcpPort(), nullptr, nullptr)
                                     : ZAN_StartServer("127.0.0.1", halvex::test::FreeTcpPort(), 0);
        ASSERT_GE(h, 0) << ZAN_GetLastError();
        more.push_back(h);
    }
    EXPECT_EQ(ZAN_StartListen("127.0.0.1", halvex::test::FreeTcpPort(), nullptr, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_MAX_NUM));
    for (int32_t h : more)
        EXPECT_EQ(ZAN_StopListen(h), 1);

    // Stopping a free slot or an index out of range fails.
    EXPECT_EQ(ZAN_StopListen(more[0]), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_ORDER));
    EXPECT_EQ(ZAN_StopServer(10), 0);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_PARAMETER));
    // The server still delivers after all that.
    EXPECT_EQ(Push(devsim::BuildPlainMessage(5, devsim::ListenShortHead(device), Bytes(88, 1))).size(), 1u);
}

// The last clean-up stops the servers still running: the port is free again.
TEST(ListenLifecycle, CleanupStopsRunningServers)
{
    ASSERT_EQ(ZAN_Init(), 1);
    const uint16_t port = halvex::test::FreeTcpPort();
    ASSERT_GE(ZAN_StartListen("127.0.0.1", port, nullptr, nullptr), 0);
    devsim::ListenClient client;
    EXPECT_TRUE(client.Connect(port));
    client.Close();
    ASSERT_EQ(ZAN_Cleanup(), 1);
    EXPECT_FALSE(client.Connect(port));
    EXPECT_EQ(ZAN_StartListen("127.0.0.1", port, nullptr, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_NOINIT));
}

// A push server reads plain messages with a big-endian length and hands
// them to the message callback; pushed requests go to the request
// dispatcher, which closes the connection of a command it does not know
// without an answer.
TEST(PushServer, PlainMessagesAndUnknownPushedRequests)
{
    ASSERT_EQ(ZAN_Init(), 1);
    ASSERT_EQ(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr), 1);
    const uint16_t port = halvex::test::FreeTcpPort();
    const int32_t server = ZAN_StartServer("127.0.0.1", port, 0);
    ASSERT_GE(server, 0) << ZAN_GetLastError();

    devsim::ListenDevice device;
    Bytes message = devsim::BuildPlainMessage(5, devsim::ListenShortHead(device), Bytes(88, 3));
    const uint32_t length = uint32_t(message.size());
    message[0] = uint8_t(length >> 24);
    message[1] = uint8_t(length >> 16);
    message[2] = uint8_t(length >> 8);
    message[3] = uint8_t(length);
    {
        devsim::ListenClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(message));
        ASSERT_TRUE(client.WaitClosed(5s));
        const auto got = g_messageSink.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, 0x1500);
        EXPECT_EQ(got[0].data, Bytes(88, 3));
    }
    {
        const Bytes pushed = {0xD7, 0xC9, 0xCE, 0xC4, 1, 20, 1, 0, 0x00, 0x12, 0x34, 0x56, 0, 0, 0, 1, 0, 0, 0, 4,
                              0,    0,    0,    7};
        devsim::ListenClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(pushed));
        EXPECT_TRUE(client.Read(1, 5s).empty());
        EXPECT_TRUE(client.WaitClosed(1s));
        EXPECT_TRUE(g_messageSink.Take().empty());
    }
    EXPECT_EQ(ZAN_StopServer(server), 1);
    EXPECT_EQ(ZAN_Cleanup(), 1);
}
