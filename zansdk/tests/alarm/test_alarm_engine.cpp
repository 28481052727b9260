// The alarm module's own limits (one tick thread for all registered links
// that ends with the last, the table of 1024 sessions) and its channels on
// connections a device opened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "alarm/AlarmEngine.h"
#include "login/UserCtrl.h"
#include "testsupport.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_ticks[3];

int OnTick(void* context, char*, uint32_t, uint32_t error)
{
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT)
        ++g_ticks[reinterpret_cast<intptr_t>(context)];
    return 0;
}

} // namespace

TEST(AlarmTick, OneThreadServesEveryLinkAndEndsWithTheLast)
{
    SetAlarmTickPeriod(20);
    TimeoutProxy proxy;
    EXPECT_FALSE(proxy.TickThreadRunning());
    ASSERT_EQ(proxy.Register(5, &OnTick, reinterpret_cast<void*>(1)), 0);
    ASSERT_EQ(proxy.Register(7, &OnTick, reinterpret_cast<void*>(2)), 0);
    EXPECT_EQ(proxy.Register(7, &OnTick, reinterpret_cast<void*>(2)), 0);   // already there
    EXPECT_EQ(proxy.Count(), 2u);
    EXPECT_EQ(proxy.Register(1024, &OnTick, nullptr), -1);
    EXPECT_TRUE(halvex::test::WaitUntil([] { return g_ticks[1] >= 2 && g_ticks[2] >= 2; }, 5s));

    EXPECT_EQ(proxy.Unregister(5), 0);
    EXPECT_TRUE(proxy.TickThreadRunning());
    const int before = g_ticks[2];
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return g_ticks[2] > before; }, 5s));
    const int one = g_ticks[1];
    EXPECT_EQ(proxy.Unregister(5), -1);
    EXPECT_EQ(proxy.Unregister(-1), -1);
    EXPECT_EQ(proxy.Unregister(7), 0);
    EXPECT_FALSE(proxy.TickThreadRunning());
    // The unregistered link saw no tick after it left.
    EXPECT_EQ(g_ticks[1], one);
    SetAlarmTickPeriod(0);
}

TEST(AlarmTable, The1025thSessionIsRefused)
{
    std::vector<int> indices;
    for (int i = 0; i < kAlarmSessionMax; ++i) {
        int index = -1;
        ASSERT_EQ(CAlarmEngine::AllocSession(&index), 0) << i;
        indices.push_back(index);
    }
    int index = -1;
    EXPECT_EQ(CAlarmEngine::AllocSession(&index), -1);
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, uint32_t(ZAN_ERR_MAX_NUM));
    for (int i : indices)
        EXPECT_EQ(CAlarmEngine::FreeSession(i), 0);
    EXPECT_EQ(CAlarmEngine::SessionCount(), 0u);
}

namespace {

std::mutex g_mu;
std::vector<std::pair<int32_t, ZXR_ALARMER_EX>> g_got;

ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX* alarmer, char*, uint32_t, void*)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_got.emplace_back(command, *alarmer);
    return 1;
}

// A connected pair over loopback: the device's end and the one the client
// accepted (what a listen server hands on).
std::pair<int, int> Connection()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {-1, -1};
    const int device = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(device, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {-1, -1};
    const int accepted = accept(listener, nullptr, nullptr);
    close(listener);
    return {device, accepted};
}

} // namespace

// A channel on a connection the device opened: nothing is sent to set it
// up, frames are delivered, the device's address is left out of the
// identity (the push user's address is not known), and a device that goes
// away ends the link without a reconnect.
TEST(AlarmPushLink, FramesOnADeviceOpenedConnection)
{
    ASSERT_EQ(ZAN_Init(), 1);
    ASSERT_EQ(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr), 1);
    UserInfo info{};
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 8000, &info.deviceAddr);
    info.deviceVersion = 0x040130CF;
    info.deviceInfo.pushFlag = 0;
    std::memcpy(info.deviceInfo.serialNumber, "PUSH-0001", 9);
    int user = -1;
    ASSERT_EQ(GetUserCtrl()->AddUser(&info, &user), 0);

    auto [device, accepted] = Connection();
    ASSERT_GE(device, 0);
    CAlarmEngine* engine = GetAlarmEngine();
    engine->Init();
    int handle = -1;
    ASSERT_EQ(engine->SetupAlarmChan(user, kAlarmCmdNew, &handle, accepted, nullptr), 0) << ZAN_GetLastError();

    const uint8_t frame[8 + 24] = {0, 0, 0, 32, 0, 0, 0, 20};
    ASSERT_EQ(send(device, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
    ASSERT_TRUE(halvex::test::WaitUntil([] {
        std::lock_guard<std::mutex> lock(g_mu);
        return !g_got.empty();
    }, 5s));
    {
        std::lock_guard<std::mutex> lock(g_mu);
        EXPECT_EQ(g_got[0].first, 0x1100);
        EXPECT_EQ(g_got[0].second.lUserID, user);
        EXPECT_STREQ(reinterpret_cast<const char*>(g_got[0].second.sSerialNumber), "PUSH-0001");
        EXPECT_EQ(g_got[0].second.byDeviceIPValid, 0);
        EXPECT_EQ(g_got[0].second.byLinkPortValid, 0);
    }
    // The client sent nothing on the connection.
    uint8_t scratch[16];
    EXPECT_EQ(recv(device, scratch, sizeof scratch, MSG_DONTWAIT), -1);
    EXPECT_FALSE(GetTimeoutProxy()->TickThreadRunning());
    close(device);
    EXPECT_EQ(engine->CloseAlarmChan(handle), 0);
    engine->Fini();
    GetUserCtrl()->DelUser(user);
    EXPECT_EQ(ZAN_Cleanup(), 1);
}

namespace {

std::vector<uint8_t> Frame(uint32_t type, const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> f(8);
    const uint32_t length = uint32_t(8 + record.size());
    for (int i = 0; i < 4; ++i) {
        f[i] = uint8_t(length >> (24 - 8 * i));
        f[4 + i] = uint8_t(type >> (24 - 8 * i));
    }
    f.insert(f.end(), record.begin(), record.end());
    return f;
}

std::vector<uint8_t> Chunk(uint32_t number, uint32_t announced, size_t bytes)
{
    std::vector<uint8_t> r(20, 0);
    for (int i = 0; i < 4; ++i) {
        r[i] = uint8_t(number >> (24 - 8 * i));
        r[4 + i] = uint8_t(announced >> (24 - 8 * i));
    }
    r.resize(20 + bytes, 0x5A);
    return Frame(0x20001, r);
}

uint32_t FeedError(CAlarmSession& session, const std::vector<uint8_t>& frame)
{
    GetGlobalCtrl()->SetLastError(0);
    session.ProcessAlarmMessage(frame.data(), uint32_t(frame.size()));
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    return error;
}

} // namespace

// Snapshot chunks that do not continue the picture in order, or that would
// write past the room the record announced, set error 11 and are not
// written; an end without a record is error 17.
TEST(AlarmSnapshot, InconsistentChunksSetError11)
{
    std::vector<uint8_t> record(220, 0);
    record[3] = 220;
    record[55] = 100;   // a 100-byte picture follows in chunks
    CAlarmSession session;

    EXPECT_EQ(FeedError(session, Frame(23, record)), 0u);
    EXPECT_EQ(FeedError(session, Chunk(2, 40, 40)), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));   // out of order
    EXPECT_EQ(FeedError(session, Chunk(1, 40, 40)), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));   // numbering reset
    // The end finds the picture incomplete: the record is refused too.
    EXPECT_EQ(FeedError(session, Frame(0x20002, {})), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));

    EXPECT_EQ(FeedError(session, Frame(23, record)), 0u);
    EXPECT_EQ(FeedError(session, Chunk(1, 60, 60)), 0u);
    EXPECT_EQ(FeedError(session, Chunk(2, 60, 60)), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));   // past the room
    EXPECT_EQ(FeedError(session, Chunk(1, 80, 40)), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));   // length lies
    EXPECT_EQ(FeedError(session, Frame(0x20002, {})), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));
    EXPECT_EQ(FeedError(session, Frame(0x20002, {})), uint32_t(ZAN_ERR_PARAMETER));         // no record held
}
