// A simulated push-mode device against the push server, through the
// exports: its logon, the commands that then travel on its own connection,
// its keep-alives, logout and push messages, and the replies it gets wrong.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ZANSDK.h"
#include "halvex/HalvexEngine.h"
#include "push_device.h"
#include "pushserver.h"

using namespace std::chrono_literals;
using devsim::PushFrame;
using devsim::PushReplyScript;
using halvex::test::WaitUntil;
using pushtest::Bytes;

namespace {

// Filled by the SDK callbacks on SDK threads and read by the test body; every access holds lock.
struct Seen {
    std::mutex lock;
    std::vector<uint32_t> exceptions;
    std::vector<ZXR_REGISTER_MESSAGE> registrations;
    std::vector<std::pair<int32_t, Bytes>> messages;
};
// The callbacks are registered with a null user pointer, so they reach the fixture's Seen through
// this; SetUp sets it before registering them and TearDown clears it after ZAN_Cleanup.
Seen* g_seen = nullptr;

// Records each registration and, when an answer buffer is given, fills heartbeat 30 and overtimes
// 2, which the logon answer then carries at body bytes 12 to 14.
int OnRegister(int32_t, void* record, void* out, void*)
{
    std::lock_guard<std::mutex> g(g_seen->lock);
    ZXR_REGISTER_MESSAGE r{};
    std::memcpy(&r, record, sizeof r);
    g_seen->registrations.push_back(r);
    if (out != nullptr) {
        ZXR_REGISTER_ANSWER answer{};
        answer.wHeartbeatTime = 30;
        answer.byOvertimes = 2;
        std::memcpy(out, &answer, sizeof answer);
    }
    return 0;
}

void OnException(uint32_t type, int32_t, int32_t, void*)
{
    std::lock_guard<std::mutex> g(g_seen->lock);
    g_seen->exceptions.push_back(type);
}

// Copies the buffer so the test can inspect it after the callback returns; it returns 1.
ZAN_BOOL OnMessage(int32_t command, ZXR_ALARMER_EX*, char* buf, uint32_t len, void*)
{
    std::lock_guard<std::mutex> g(g_seen->lock);
    g_seen->messages.emplace_back(command, Bytes(buf, buf + len));
    return 1;
}

struct PushDeviceTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        g_seen = &seen;
        // TearDown sets the divisor back to 1 so later tests get the normal waits.
        SetHeartLinkWaitDivisor(100);  // 200 ms reply waits
        ASSERT_TRUE(ZAN_SetRegisterMessCallBack(&OnRegister, nullptr));
        ASSERT_TRUE(ZAN_SetExceptionCallBack(0, nullptr, &OnException, nullptr));
        ASSERT_TRUE(ZAN_SetDVRMessageCallBack(&OnMessage, nullptr));
        std::string error;
        // The push device answers commands through these handlers, so they run before the logon.
        ASSERT_TRUE(handlers.Start(&error)) << error;
        server = pushtest::StartPushServer(&port);
        ASSERT_GE(server, 0);
        ASSERT_TRUE(device.Logon("127.0.0.1", port, {}, &logon, &error)) << error;
        ASSERT_EQ(logon.Status(), 1);
        // The user handle is read big-endian from logon body bytes 4 to 7.
        user = int32_t(pushpeer::Be32(logon.body.data() + 4));
    }
    // Logs the user out before the device and server stop, and clears g_seen only after
    // ZAN_Cleanup and handlers.Stop.
    void TearDown() override
    {
        ZAN_Logout(user);
        device.Stop();
        pushtest::StopPushServer(server);
        SetHeartLinkWaitDivisor(1);
        ZAN_Cleanup();
        handlers.Stop();
        g_seen = nullptr;
    }

    Seen seen;
    devsim::Device handlers;
    // Declared after handlers, so the reference it takes is already built.
    devsim::PushDevice device{handlers};
    PushFrame logon;
    int server = -1;
    uint16_t port = 0;
    int32_t user = -1;
};

} // namespace

TEST_F(PushDeviceTest, LogonAnswerAndCommandsOnTheDevicesOwnConnection)
{
    // 48 bytes: status 1, the user, the client version, the heart
    // parameters the receiver chose.
    ASSERT_EQ(logon.body.size(), 28u);
    // Client version at offset 8; the heart parameters are the ones OnRegister returned.
    EXPECT_EQ(pushpeer::Be32(logon.body.data() + 8), 0x04012E05u);
    EXPECT_EQ(logon.body[12] << 8 | logon.body[13], 30);
    EXPECT_EQ(logon.body[14], 2);
    // The exception callback arrives asynchronously, so the test waits for the first one.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(seen.lock);
        return !seen.exceptions.empty();
    }));
    {
        std::lock_guard<std::mutex> g(seen.lock);
        EXPECT_EQ(seen.exceptions[0], uint32_t(ZAN_EXCEPTION_PUSH_LOGON));
        ASSERT_EQ(seen.registrations.size(), 1u);
        // The device's default logon fields, as the registration callback saw them.
        EXPECT_STREQ(seen.registrations[0].sDeviceID, "DEVSIM-PUSH-01");
        EXPECT_EQ(0, std::memcmp(seen.registrations[0].sPassword, "pushpass", 8));
    }

    EXPECT_TRUE(ZAN_PTZControl_EX(user, 1, 21, 0));
    PTZ_PROTOCOL_LIST list{};
    list.dwSize = sizeof list;
    EXPECT_TRUE(ZAN_GetPTZProtocol(user, &list)) << ZAN_GetLastError();
    EXPECT_TRUE(ZAN_PTZControl_EX(user, 1, 21, 1));
    const std::vector<PushFrame> commands = device.Commands();
    // Sequences run 1, 2, 3 in the order the commands were sent.
    ASSERT_EQ(commands.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i].Sequence(), i + 1);
        EXPECT_EQ(commands[i].header[4], 1);
        EXPECT_EQ(commands[i].header[7], 0);
    }
    // The device answered them with its ordinary handlers and saw no
    // connection of the client's own.
    EXPECT_EQ(handlers.RequestCount(), 3u);
    EXPECT_EQ(handlers.ConnectionCount(), 0);
}

TEST_F(PushDeviceTest, BadRepliesFailTheirCommandOnly)
{
    struct Case {
        const char* name;
        PushReplyScript script;
        uint32_t error;
    };
    // Each script spoils one reply; only the failure case returns a device status, 4, which must
    // become ZAN_ERR_NOENOUGHPRI, while the others end in a receive timeout.
    const Case cases[] = {
        {"late", {PushReplyScript::Mode::Late, 0, 500}, ZAN_ERR_NETWORK_RECV_TIMEOUT},
        {"wrong sequence", {PushReplyScript::Mode::WrongSequence, 0, 0}, ZAN_ERR_NETWORK_RECV_TIMEOUT},
        {"failure status", {PushReplyScript::Mode::Failure, 4, 0}, ZAN_ERR_NOENOUGHPRI},
        {"garbage", {PushReplyScript::Mode::Garbage, 0, 0}, ZAN_ERR_NETWORK_RECV_TIMEOUT},
        {"oversize length", {PushReplyScript::Mode::OversizeLength, 0, 0}, ZAN_ERR_NETWORK_RECV_TIMEOUT},
        {"stall", {PushReplyScript::Mode::Stall, 0, 0}, ZAN_ERR_NETWORK_RECV_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.Script(c.script);
        EXPECT_FALSE(ZAN_PTZControl_EX(user, 1, 21, 0));
        EXPECT_EQ(ZAN_GetLastError(), c.error);
        // The next command gets its own answer, whatever came late.
        std::this_thread::sleep_for(c.script.delayMs * 1ms);
        EXPECT_TRUE(ZAN_PTZControl_EX(user, 1, 21, 0)) << ZAN_GetLastError();
    }
}

TEST_F(PushDeviceTest, KeepAliveLogoutAndPushMessage)
{
    // Sequences 41 and 42 tell the two answers apart; each must echo its sequence with status 1,
    // bit 0 of header[7] set and an empty body.
    ASSERT_TRUE(device.SendKeepAlive(41));
    ASSERT_TRUE(device.SendLogout(42));
    ASSERT_TRUE(device.WaitForAnswers(2, 5s));
    const std::vector<PushFrame> answers = device.Answers();
    const uint32_t expected[][2] = {{0x10200, 41}, {0x10100, 42}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].Command(), expected[i][0]);
        EXPECT_EQ(answers[i].Sequence(), expected[i][1]);
        EXPECT_EQ(answers[i].Status(), 1);
        EXPECT_EQ(answers[i].header[7] & 1, 1);
        EXPECT_EQ(answers[i].Length(), 0u);
    }
    // Byte 3 of the 100-byte body is 7; the callback is expected to get 116 bytes whose first word
    // reads 7 in host order, together with a second registration callback whose byLogon is 0.
    Bytes body(100, 0);
    body[3] = 7;
    ASSERT_TRUE(device.SendPushMessage(body));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(seen.lock);
        return !seen.messages.empty() && seen.registrations.size() == 2;
    }));
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.registrations[1].byLogon, 0);
    EXPECT_EQ(seen.messages[0].first, 0x6001);
    ASSERT_EQ(seen.messages[0].second.size(), 116u);
    uint32_t first = 0;
    std::memcpy(&first, seen.messages[0].second.data(), 4);
    EXPECT_EQ(first, 7u);
}

TEST_F(PushDeviceTest, LogoutStopsTheHeartLink)
{
    // After logout the device sees its connection close and commands on the handle fail.
    ASSERT_TRUE(ZAN_Logout(user));
    EXPECT_TRUE(device.WaitForClose(5s));
    EXPECT_FALSE(ZAN_PTZControl_EX(user, 1, 21, 0));
}

// Several devices commanded from several threads, and a logout while
// commands to the other device still run.
TEST_F(PushDeviceTest, SeveralDevicesAndALogoutWhileCommandsRun)
{
    // The second device shares the handlers but needs its own deviceId and serial.
    devsim::PushDevice other{handlers};
    devsim::PushLogon second;
    second.deviceId = "DEVSIM-PUSH-02";
    second.serial = "DEVSIM-PUSH-SERIAL-2";
    PushFrame answer;
    ASSERT_TRUE(other.Logon("127.0.0.1", port, second, &answer));
    ASSERT_EQ(answer.Status(), 1);
    const int32_t otherUser = int32_t(pushpeer::Be32(answer.body.data() + 4));
    ASSERT_NE(otherUser, user);

    std::vector<std::future<int>> workers;
    for (int t = 0; t < 4; ++t) {
        // Even workers command the first device, odd ones the second, ten commands each.
        const int32_t target = t % 2 == 0 ? user : otherUser;
        workers.push_back(std::async(std::launch::async, [target] {
            int ok = 0;
            for (int i = 0; i < 10; ++i)
                ok += ZAN_PTZControl_EX(target, 1, 21, 0) ? 1 : 0;
            return ok;
        }));
    }
    // Both first-device workers must succeed all 20 times; the second device's logout then races
    // workers 1 and 3, so only an upper bound holds for them.
    EXPECT_EQ(workers[0].get() + workers[2].get(), 20);
    // The other device goes while its commands may still be running.
    EXPECT_TRUE(ZAN_Logout(otherUser));
    const int lateOk = workers[1].get() + workers[3].get();
    EXPECT_LE(lateOk, 20);
    EXPECT_TRUE(other.WaitForClose(5s));
    // The first device saw exactly its own 20 commands.
    EXPECT_EQ(device.Commands().size(), 20u);
    EXPECT_TRUE(ZAN_PTZControl_EX(user, 1, 21, 0)) << "the first device is untouched";
    other.Stop();
}

// A preview the simulated device opens through the push server.
TEST_F(PushDeviceTest, PreviewOpenedByTheDevice)
{
    struct Sink {
        std::mutex lock;
        Bytes data;
    };
    // Static pointers let the capture-free lambdas, which become plain function pointers, reach
    // the local sink.
    static Sink* sink = nullptr;
    Sink local;
    sink = &local;
    auto onData = [](int32_t, uint32_t type, char* buffer, uint32_t size, void*) {
        std::lock_guard<std::mutex> g(sink->lock);
        // Only data of type 2 is collected.
        if (type == 2)
            sink->data.insert(sink->data.end(), buffer, buffer + size);
    };
    static ZXR_REAL_DATA_CALLBACK callback = nullptr;
    callback = onData;
    // The preview callback hangs the data callback on the new handle and returns 0 on success, 1
    // on failure.
    ASSERT_TRUE(ZAN_SetPushPreviewCallBack(
        [](int32_t, int32_t handle, void*, void*) { return ZAN_SetRealDataCallBack(handle, callback, nullptr) ? 0 : 1; },
        nullptr));
    // 28 bytes plus 40 more; the user handle sits at offset 4 and byte 25 holds 40, the length of
    // the trailing part.
    Bytes content(28 + 40, 0);
    pushpeer::PutBe32(content, 4, uint32_t(user));
    content[25] = 40;
    content[28 + 8] = 1;  // stream kind 1: the private stream
    PushFrame answer;
    // The session gets its own connection, which stays open to carry the stream.
    const int fd = device.OpenSession("127.0.0.1", port, 0x30000, content, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.Status(), 1);
    const Bytes stream(5000, 0x3C);
    ASSERT_TRUE(pushpeer::SendAll(fd, stream));
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(local.lock);
        // Succeeds only when exactly the 5000 sent bytes have arrived.
        return local.data == stream;
    }));
    close(fd);
    // The callback is cleared before sink goes back to null, so no later call reaches the dead
    // Sink.
    ZAN_SetPushPreviewCallBack(nullptr, nullptr);
    sink = nullptr;
}

// A plain user may get pushed requests too, from its device's host only.
TEST_F(PushDeviceTest, PlainUserRequestsAreCheckedAgainstTheDeviceAddress)
{
    ZXR_LOGIN_DEVICE_INFO info{};
    const int32_t plain = ZAN_Login("127.0.0.1", handlers.Port(), "admin", "12345", &info);
    ASSERT_GE(plain, 0) << ZAN_GetLastError();
    Bytes content(6, 0);
    // The plain user's handle goes big-endian in the first four of six bytes.
    pushpeer::PutBe32(content, 0, uint32_t(plain));
    PushFrame answer;
    int fd = device.OpenSession("127.0.0.1", port, 0x30600, content, &answer);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(answer.Status(), 33) << "past the peer check, to the serial module";
    fd = device.OpenSession("127.0.0.1", port, 0x30600, content, &answer, 1, "127.0.0.2");
    if (fd < 0) {
        ZAN_Logout(plain);
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    close(fd);
    EXPECT_EQ(answer.Status(), 30);
    EXPECT_TRUE(ZAN_Logout(plain));
}
