// Push-mode devices on a push server: the logon and its answer, the heart
// link that carries the user's commands afterwards, and the answers to the
// session requests a device pushes, hostile and malformed ones included.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "globalctrl/GlobalCtrl.h"
#include "halvex/HalvexEngine.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "pushserver.h"

using namespace pushtest;
using pushpeer::Frame;
using pushpeer::Received;
using halvex::test::WaitUntil;

namespace {

// State shared between the fixture and the two C callbacks, reached through g_receiver; the
// callbacks and the test body both read and write it, so every access takes lock.
struct Receiver {
    std::mutex lock;
    // Chooses OnRegister's return value: 0 while true, 1 once a test sets it false to see the
    // logon refused with status 3.
    bool accept = true;
    // Copied into the callback's out buffer on each call. Its heartbeat and overtimes fields are
    // what the logon test feeds in to see how the server corrects them.
    ZXR_REGISTER_ANSWER answer{};
    // Every register message in arrival order, refused logons and the byLogon 0 report of a
    // replaced login included.
    std::vector<ZXR_REGISTER_MESSAGE> seen;
    // The type of each exception raised, in order; tests wait on its size because exceptions
    // arrive apart from the logon answer.
    std::vector<uint32_t> exceptions;
};
// Set in SetUp and cleared in TearDown. Both callbacks dereference it unchecked, so they may only
// fire while a fixture is alive.
Receiver* g_receiver = nullptr;

// Register callback: the record is copied by value into seen, so the test can read it after the
// call returns. When the caller passes an out buffer, the prepared answer is written there.
int OnRegister(int32_t, void* record, void* out, void*)
{
    std::lock_guard<std::mutex> g(g_receiver->lock);
    ZXR_REGISTER_MESSAGE r{};
    std::memcpy(&r, record, sizeof r);
    g_receiver->seen.push_back(r);
    if (out != nullptr)
        std::memcpy(out, &g_receiver->answer, sizeof g_receiver->answer);
    return g_receiver->accept ? 0 : 1;
}

// Exception callback: records only the type; the other arguments are ignored.
void OnException(uint32_t type, int32_t, int32_t, void*)
{
    std::lock_guard<std::mutex> g(g_receiver->lock);
    g_receiver->exceptions.push_back(type);
}

// Number of users the user control holds; tests compare it before and after a logon to see whether
// a user was added or none left.
int UserCount()
{
    int n = 0;
    GetUserCtrl()->GetUserNum(&n);
    return n;
}

// True once the peer closed the connection (EOF) within the time.
bool Closed(int fd)
{
    uint8_t byte;
    // ReadExact is false when no byte arrives within 3000 ms or the stream ends. The following
    // non-blocking recv returns 0 only at EOF, so a socket that is merely silent, where recv fails
    // with no data, does not count as closed, and one that sends a byte is not closed either.
    return pushpeer::ReadExact(fd, &byte, 1, 3000) == false && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Each test gets a freshly initialised SDK and its own push server; port receives the port
// StartPushServer chose, and devices collects every client socket so TearDown closes them.
struct PushServer : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        // Talks the device opens leave capture and playback to the
        // application: no sound device is touched.
        GetGlobalCtrl()->SetLocalOptions(0x0102);
        g_receiver = &receiver;
        // Registered before the server starts, so an exception from the very first logon is
        // recorded.
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &OnException, nullptr);
        server = StartPushServer(&port);
        // A negative handle means the server could not start; ASSERT stops the test before any
        // Connect uses port.
        ASSERT_GE(server, 0);
    }
    void TearDown() override
    {
        // Users are probed by index from 0 to kMaxUsers - 1; each slot whose device info can be
        // read is stopped in the halvex engine and deleted, so every test starts with a user count
        // of 0.
        StopPushServer(server);
        for (int fd : devices)
            close(fd);
        for (int user = 0; user < kMaxUsers; ++user) {
            UserDeviceInfo dev{};
            if (GetUserCtrl()->GetDeviceInfo(user, &dev) == 0) {
                GetHalvexEngine()->StopHalvexWork(dev.userParam);
                GetUserCtrl()->DelUser(user);
            }
        }
        // The register callback is cleared before Fini and g_receiver only after it, so no
        // callback can find a null receiver while the SDK is still up.
        GetMsgCallBackInstance()->SetRegMessCallBack(nullptr, nullptr);
        GetGlobalCtrl()->Fini();
        g_receiver = nullptr;
    }

    // Logs a device on; the answer goes to `answer`, the device's socket is
    // returned (kept open by the fixture) or -1.
    int Logon(const LogonFields& fields, Received* answer, const char* from = nullptr)
    {
        // from names the local address the connection comes from; the other-host test passes
        // 127.0.0.2.
        const int fd = Connect(port, from);
        if (fd < 0)
            return -1;
        // Recorded before anything is sent, so TearDown closes the socket even when a later step
        // fails.
        devices.push_back(fd);
        // Logon frame: command 0x10000, sequence 0, status byte 1, flags 0x02. The answer is
        // expected with flags 0x82, the request's flags plus bit 7.
        if (!pushpeer::SendAll(fd, Frame(0x10000, 0, LogonContent(fields), 1, 0x02)))
            return -1;
        if (!pushpeer::ReadFrame(fd, answer))
            return -1;
        return fd;
    }

    // Sends one session request on a new connection and reads the answer.
    bool Request(uint32_t command, const Bytes& content, Received* answer, int* fd, const char* from = nullptr,
                 uint8_t type = 1, uint8_t flags = 0x01)
    {
        *fd = Connect(port, from);
        if (*fd < 0)
            return false;
        devices.push_back(*fd);
        // Sequence 9 is fixed so each answer can be checked to echo it.
        return pushpeer::SendAll(*fd, Frame(command, 9, content, 1, flags, type)) &&
               pushpeer::ReadFrame(*fd, answer);
    }

    Receiver receiver;
    int server = -1;
    uint16_t port = 0;
    std::vector<int> devices;
};

} // namespace

TEST_F(PushServer, LogonAnswersAndCorrectsTheHeartParameters)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    struct Case {
        uint16_t heartbeat;
        uint8_t overtimes;
        uint8_t status;
        uint16_t answeredHeartbeat;
        uint8_t answeredOvertimes;
    };
    // Heartbeat 0 is answered with the defaults 15 and 3; 30/5 and 180/1 come back unchanged; 33
    // and 185 get status 33, zero heart fields, a closed connection and no new user.
    const Case cases[] = {
        {0, 0, 1, 15, 3}, {30, 5, 1, 30, 5}, {180, 1, 1, 180, 1}, {33, 3, 33, 0, 0}, {185, 3, 33, 0, 0},
    };
    int logons = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heartbeat);
        receiver.answer.wHeartbeatTime = c.heartbeat;
        receiver.answer.byOvertimes = c.overtimes;
        LogonFields fields;
        // A distinct device ID per case, so each logon is new rather than a second logon replacing
        // the last.
        fields.deviceId = "PUSH-CAM-" + std::to_string(logons++);
        const int usersBefore = UserCount();
        Received answer;
        const int fd = Logon(fields, &answer);
        ASSERT_GE(fd, 0);
        // The header comes back with type 1, length 20, the status and bit 7
        // added to the request's flags; 28 content bytes.
        EXPECT_EQ(answer.header, Frame(0x10000, 0, {}, c.status, 0x82, 1, 28));
        ASSERT_EQ(answer.body.size(), 28u);
        const Bytes& b = answer.body;
        // Bytes 0-1 repeat the content length, 28, big-endian.
        EXPECT_EQ(b[0] << 8 | b[1], 28);
        EXPECT_EQ(b[2], 1);
        EXPECT_EQ(b[3], 0);
        EXPECT_EQ(pushpeer::Be32(b, 8), 0x04012E05u);
        EXPECT_EQ(b[12] << 8 | b[13], c.answeredHeartbeat);
        EXPECT_EQ(b[14], c.answeredOvertimes);
        // Bytes 15 to 27, thirteen of them, must all be zero.
        EXPECT_EQ(Bytes(b.begin() + 15, b.end()), Bytes(13, 0));
        if (c.status == 1) {
            // Bytes 4-7 carry the new user's index, big-endian.
            const int user = int(pushpeer::Be32(b, 4));
            EXPECT_EQ(UserCount(), usersBefore + 1);
            UserInfo info{};
            ASSERT_EQ(GetUserCtrl()->GetUserInfo(user, &info), 0);
            EXPECT_EQ(info.deviceInfo.pushFlag, 1);
            EXPECT_EQ(info.deviceUserId, 0x1234);
            EXPECT_STREQ(LUX_GetAddrString(&info.deviceAddr), "127.0.0.1");
            uint16_t heartbeat = 0;
            uint8_t overtimes = 0;
            ASSERT_EQ(GetHalvexEngine()->GetHeartParam(info.deviceInfo.userParam, &heartbeat, &overtimes), 0);
            EXPECT_EQ(heartbeat, c.answeredHeartbeat);
            EXPECT_EQ(overtimes, c.answeredOvertimes);
        } else {
            EXPECT_TRUE(Closed(fd));
            EXPECT_EQ(UserCount(), usersBefore);
        }
    }
    std::lock_guard<std::mutex> g(receiver.lock);
    // Five entries for five cases: the callback is asked about refused logons too, not only
    // accepted ones.
    ASSERT_EQ(receiver.seen.size(), 5u);
    const ZXR_REGISTER_MESSAGE& r = receiver.seen[0];
    EXPECT_STREQ(r.sDeviceID, "PUSH-CAM-0");
    // Compared over all 16 bytes, so the zero padding after the password is checked as well.
    EXPECT_EQ(0, std::memcmp(r.sPassword, "pa55word\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(0, std::memcmp(r.sSerialNumber, "HX-PUSH-0001", 12));
    EXPECT_EQ(r.dwDeviceValue, 0x0203u);
    EXPECT_EQ(r.byLogon, 1);
}

TEST_F(PushServer, LogonRaisesItsExceptionOnlyWhenAccepted)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received answer;
    // Only this one accepted logon happens, so exactly one exception is expected; WaitUntil is
    // needed because it is raised after the answer reaches the device.
    ASSERT_GE(Logon({}, &answer), 0);
    ASSERT_EQ(answer.header[6], 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(receiver.lock);
        return receiver.exceptions.size() == 1;
    }));
    std::lock_guard<std::mutex> g(receiver.lock);
    EXPECT_EQ(receiver.exceptions[0], uint32_t(ZAN_EXCEPTION_PUSH_LOGON));
}

TEST_F(PushServer, LogonWithoutOrAgainstTheReceiverIsRefusedAndTheUserRemoved)
{
    // First with no register callback at all, then with one that returns 1: both give status 3, a
    // closed socket and no user left. accept only matters on the second pass.
    for (bool withReceiver : {false, true}) {
        SCOPED_TRACE(withReceiver);
        GetMsgCallBackInstance()->SetRegMessCallBack(withReceiver ? &OnRegister : nullptr, nullptr);
        receiver.accept = false;
        Received answer;
        const int fd = Logon({}, &answer);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(answer.header[6], 3);
        EXPECT_TRUE(Closed(fd));
        EXPECT_EQ(UserCount(), 0);
    }
}

// A device that logs on again while its old login lives: the receiver first
// hears that the old one is gone, then gets the new logon.
TEST_F(PushServer, SecondLogonOfADeviceReportsTheOldOneGone)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received first, second;
    // Both logons use the default fields, so they name the same device ID, PUSH-CAM-01, and the
    // second replaces the first.
    ASSERT_GE(Logon({}, &first), 0);
    ASSERT_GE(Logon({}, &second), 0);
    ASSERT_EQ(first.header[6], 1);
    ASSERT_EQ(second.header[6], 1);
    std::lock_guard<std::mutex> g(receiver.lock);
    ASSERT_EQ(receiver.seen.size(), 3u);
    // Expected order: first logon (1), the old login gone (0), second logon (1).
    const uint8_t flags[] = {1, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(receiver.seen[i].byLogon, flags[i]);
        EXPECT_STREQ(receiver.seen[i].sDeviceID, "PUSH-CAM-01");
    }
}

TEST_F(PushServer, ShortLogonIsRefusedWithBadLength)
{
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    devices.push_back(fd);
    // 151 content bytes of 1 sent under command 0x10010 are answered with status 14, the
    // bad-length status.
    ASSERT_TRUE(pushpeer::SendAll(fd, Frame(0x10010, 0, Bytes(151, 1))));
    Received answer;
    ASSERT_TRUE(pushpeer::ReadFrame(fd, &answer));
    EXPECT_EQ(answer.header[6], 14);
    EXPECT_TRUE(Closed(fd));
    EXPECT_EQ(UserCount(), 0);
}

// After the logon every command for the user travels on the device's own
// connection; logout stops the heart link and closes it.
TEST_F(PushServer, CommandsOfALoggedOnDeviceUseItsConnection)
{
    ASSERT_TRUE(ZAN_SetRegisterMessCallBack(&OnRegister, nullptr));
    Received answer;
    const int fd = Logon({}, &answer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(answer.header[6], 1);
    const int user = int(pushpeer::Be32(answer.body, 4));
    for (uint32_t sequence = 1; sequence <= 2; ++sequence) {
        // SendCommandWithUser blocks until the device replies, so it runs on another thread while
        // this one plays the device: it reads the command frame, answers with the same sequence
        // and 5 bytes, and the call returns 0 with got equal to 5.
        auto done = std::async(std::launch::async, [&] {
            uint8_t reply[8] = {};
            uint32_t got = 0;
            const int rc = SendCommandWithUser(user, 0x30200, "\x01\x02", 2, 0, reply, sizeof reply, &got);
            return std::make_pair(rc, got);
        });
        Received r;
        ASSERT_TRUE(pushpeer::ReadFrame(fd, &r));
        EXPECT_EQ(r.Command(), 0x30200u);
        // Sequences on the device's connection start at 1 and grow by one per command.
        EXPECT_EQ(r.Sequence(), sequence);
        EXPECT_EQ(r.body, Bytes({1, 2}));
        ASSERT_TRUE(pushpeer::SendAll(fd, Frame(0x30200, r.Sequence(), Bytes(5, 7))));
        EXPECT_EQ(done.get(), std::make_pair(0, 5u));
    }
    ASSERT_TRUE(ZAN_Logout(user));
    EXPECT_TRUE(Closed(fd));
}

// One row per request kind: a content one byte short of its layout gives
// 14, an unknown user 30; a known user passes to its module. The
// connect-backs name a session that does not exist (33); the sessions the
// device opens on its own start and, with no receiver set, are refused with
// 4 and stopped again. Every refusal closes the connection.
TEST_F(PushServer, SessionRequestAnswers)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received logon;
    ASSERT_GE(Logon({}, &logon), 0);
    const uint32_t user = pushpeer::Be32(logon.body, 4);

    // The lambdas build each request kind's minimal valid content: the user index at offset 0 or
    // 4, plus any length field matched by trailing bytes. preview puts 40 at byte 25 with 40 extra
    // bytes, byFile 4 at byte 117 with 4 extra, picture the word 10 at 44 with 10 extra.
    auto plain = [](uint32_t u) {
        Bytes c(6, 0);
        pushpeer::PutBe32(c, 0, u);
        c[5] = 3;
        return c;
    };
    auto preview = [](uint32_t u) {
        Bytes c(28 + 40, 0);
        pushpeer::PutBe32(c, 4, u);
        c[25] = 40;
        return c;
    };
    auto byFile = [](uint32_t u) {
        Bytes c(120 + 4, 0);
        pushpeer::PutBe32(c, 0, u);
        c[117] = 4;
        return c;
    };
    auto byTime = [](uint32_t u) {
        Bytes c(68, 0);
        pushpeer::PutBe32(c, 0, u);
        return c;
    };
    auto voice = [](uint32_t u) {
        Bytes c(9, 0);
        pushpeer::PutBe32(c, 0, u);
        return c;
    };
    auto alarm = [](uint32_t u) {
        Bytes c(4, 0);
        pushpeer::PutBe32(c, 0, u);
        return c;
    };
    auto picture = [](uint32_t u) {
        Bytes c(48 + 10, 0);
        pushpeer::PutBe32(c, 4, u);
        pushpeer::PutBe32(c, 44, 10);
        return c;
    };
    struct Case {
        uint32_t command;
        std::function<Bytes(uint32_t)> content;
        // 0x81 keeps bit 0 of the request flags and adds bit 7; 0x80 clears bit 0.
        uint8_t flags;  // answer flags for request flags 0x01
        uint32_t answerLength;
        // Status when the content is valid and names the logged-on user; 33 unless the row gives
        // 4.
        uint8_t knownStatus = 33;
    };
    const Case cases[] = {
        {0x30100, plain, 0x81, 0},    {0x90413, plain, 0x81, 0},   {0x111040, plain, 0x81, 0},
        {0x30E00, plain, 0x80, 0},    {0x111000, plain, 0x80, 0},  {0x111001, plain, 0x80, 0},
        {0x30600, plain, 0x80, 0},    {0x30C00, plain, 0x81, 0},   {0x30B00, plain, 0x80, 4},
        {0x1118A5, plain, 0x81, 0},   {0x11601E, plain, 0x81, 0},  {0x30000, preview, 0x81, 4, 4},
        {0x30001, preview, 0x81, 4, 4},  {0x30101, byFile, 0x81, 0, 4},  {0x30102, byTime, 0x81, 0, 4},
        {0x30400, alarm, 0x80, 0, 4},    {0x111020, alarm, 0x80, 0, 4},  {0x30500, voice, 0x81, 0, 4},
        {0x111030, voice, 0x81, 0, 4},   {0x1119D0, picture, 0x80, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes good = c.content(user);
        struct Variant {
            const char* name;
            Bytes content;
            uint8_t status;
        };
        // One byte shorter than the valid layout; e.g. preview's 68 bytes become 67, answered 14.
        Bytes shortOne(good.begin(), good.end() - 1);
        const Variant variants[] = {
            {"short", shortOne, 14},
            {"unknown user", c.content(user + 1), 30},
            {"known user", good, c.knownStatus},
        };
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            // Contents of 3 bytes or fewer never get past the server.
            if (v.content.size() <= 3)
                continue;
            Received answer;
            int fd = -1;
            // Each variant runs on its own new connection, because every refusal closes the one it
            // came on.
            ASSERT_TRUE(Request(c.command, v.content, &answer, &fd));
            EXPECT_EQ(answer.header[4], 1);
            EXPECT_EQ(answer.header[5], 20);
            EXPECT_EQ(answer.header[6], v.status);
            EXPECT_EQ(answer.header[7], c.flags);
            EXPECT_EQ(answer.Command(), c.command);
            EXPECT_EQ(answer.Sequence(), 9u);
            EXPECT_EQ(answer.Length(), c.answerLength);
            EXPECT_TRUE(Closed(fd));
        }
    }
}

TEST_F(PushServer, PlaybackAnswerKeepsTheRequestTypeAndChecksItsLengths)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received logon;
    ASSERT_GE(Logon({}, &logon), 0);
    const uint32_t user = pushpeer::Be32(logon.body, 4);
    struct Case {
        const char* name;
        uint32_t command;
        uint8_t type;
        size_t size;
        uint16_t nameLength;
        uint8_t status;
    };
    // Bytes 116-117 carry the file name length: over 100 gives 14. With type 2, a by-file request
    // also needs 4 trailing bytes (124 refused, 128 passes) and a by-time one needs 84 rather than
    // 80; passing ones reach the module and are refused with 4.
    const Case cases[] = {
        {"file name over 100", 0x30101, 1, 120 + 101, 101, 14},
        {"type 2 needs the trailing word", 0x30101, 2, 120 + 4, 4, 14},
        {"type 2 with it", 0x30101, 2, 120 + 8, 4, 4},
        {"by time, type 2 short", 0x30102, 2, 80, 0, 14},
        {"by time, type 2", 0x30102, 2, 84, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content(c.size, 0);
        pushpeer::PutBe32(content, 0, user);
        if (c.command == 0x30101) {
            content[116] = uint8_t(c.nameLength >> 8);
            content[117] = uint8_t(c.nameLength);
        }
        Received answer;
        int fd = -1;
        ASSERT_TRUE(Request(c.command, content, &answer, &fd, nullptr, c.type));
        // The answer's type byte echoes the request's type, 1 or 2.
        EXPECT_EQ(answer.header[4], c.type);
        EXPECT_EQ(answer.header[6], c.status);
    }
}

TEST_F(PushServer, PreviewHeaderLengthsOutsideOneToHundredAreRefused)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received logon;
    ASSERT_GE(Logon({}, &logon), 0);
    const uint32_t user = pushpeer::Be32(logon.body, 4);
    for (uint16_t n : {uint16_t(0), uint16_t(101)}) {
        SCOPED_TRACE(n);
        // The content is sized 28 + n, so only the header length in bytes 24-25 is out of range: 0
        // and 101 both give 14.
        Bytes content(28 + n, 0);
        pushpeer::PutBe32(content, 4, user);
        content[24] = uint8_t(n >> 8);
        content[25] = uint8_t(n);
        Received answer;
        int fd = -1;
        ASSERT_TRUE(Request(0x30000, content, &answer, &fd));
        EXPECT_EQ(answer.header[6], 14);
        EXPECT_TRUE(Closed(fd));
    }
}

// A host that is not the device of the user it names gets nothing: status
// 30 and the connection closed, for every kind, the alarm set-up included.
TEST_F(PushServer, RequestsFromAnotherHostNamingAUserAreRefused)
{
    GetMsgCallBackInstance()->SetRegMessCallBack(&OnRegister, nullptr);
    Received logon;
    ASSERT_GE(Logon({}, &logon), 0);
    const uint32_t user = pushpeer::Be32(logon.body, 4);
    const int probe = Connect(port, "127.0.0.2");
    if (probe < 0)
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    close(probe);
    // The known host reaches the module: the alarm channel and the talk
    // start and are refused by the absent receivers (4), the serial names
    // no session (33).
    const std::pair<uint32_t, uint8_t> cases[] = {{0x30400u, 4}, {0x30600u, 33}, {0x30500u, 4}};
    for (const auto& [command, known] : cases) {
        SCOPED_TRACE(command);
        // Nine bytes with the user at offset 0 is long enough for all three commands.
        Bytes content(9, 0);
        pushpeer::PutBe32(content, 0, user);
        Received answer;
        int fd = -1;
        ASSERT_TRUE(Request(command, content, &answer, &fd, "127.0.0.2"));
        EXPECT_EQ(answer.header[6], 30);
        EXPECT_TRUE(Closed(fd));
        // Positive control: the same request from the device's host passes
        // the check and reaches its module.
        ASSERT_TRUE(Request(command, content, &answer, &fd));
        EXPECT_EQ(answer.header[6], known);
    }
}

TEST_F(PushServer, UnknownCommandsAreClosedUnanswered)
{
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    devices.push_back(fd);
    // Command 0x77777 gets no answer at all; the connection is just closed.
    ASSERT_TRUE(pushpeer::SendAll(fd, Frame(0x77777, 1, Bytes(8, 0))));
    EXPECT_TRUE(Closed(fd));
}

// The dispatcher on its own refuses what the server would never hand it:
// each of these closes the socket without an answer.
TEST(PushedRequestParser, MalformedRequestsAreClosedUnanswered)
{
    // Good frame, then four broken ones: ten bytes of 0xD7, the first byte zeroed, and header
    // length byte 5 set to 19 or 129 instead of 20.
    Bytes good = Frame(0x30600, 1, Bytes(6, 0));
    Bytes badMagic = good;
    badMagic[0] = 0;
    Bytes shortHeader = good;
    shortHeader[5] = 19;
    Bytes longHeader = good;
    longHeader[5] = 129;
    const Bytes cases[] = {Bytes(10, 0xD7), badMagic, shortHeader, longHeader};
    for (const Bytes& c : cases) {
        int pair[2];
        // The dispatcher gets pair[0]; recv returning 0 on pair[1] shows it closed that end
        // without writing a byte, so the test closes only pair[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Copied because the dispatcher takes a mutable char pointer.
        Bytes copy = c;
        DispatchPushedRequest(nullptr, reinterpret_cast<char*>(copy.data()), uint32_t(copy.size()), pair[0]);
        uint8_t byte;
        EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0);
        close(pair[1]);
    }
}

TEST(ReceiverSetters, NeedTheInitialisedSdk)
{
    // Without ZAN_Init every setter fails and the last error is ZAN_ERR_NOINIT; after it each
    // succeeds, null callbacks included, and the last error is 0.
    EXPECT_FALSE(ZAN_SetRegisterMessCallBack(&OnRegister, nullptr));
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_NOINIT));
    EXPECT_FALSE(ZAN_SetPushPreviewCallBack(nullptr, nullptr));
    EXPECT_FALSE(ZAN_SetPushPlayBackCallBack(nullptr, nullptr));
    EXPECT_FALSE(ZAN_SetPushVoiceCallBack(nullptr, nullptr));
    EXPECT_FALSE(ZAN_SetPicViewCallBack(nullptr, nullptr));
    EXPECT_EQ(ZAN_GetLastError(), uint32_t(ZAN_ERR_NOINIT));
    ASSERT_TRUE(ZAN_Init());
    EXPECT_TRUE(ZAN_SetPushPreviewCallBack(nullptr, nullptr));
    EXPECT_TRUE(ZAN_SetPushPlayBackCallBack(nullptr, nullptr));
    EXPECT_TRUE(ZAN_SetPushVoiceCallBack(nullptr, nullptr));
    EXPECT_TRUE(ZAN_SetPicViewCallBack(nullptr, nullptr));
    EXPECT_TRUE(ZAN_SetRegisterMessCallBack(nullptr, nullptr));
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    ZAN_Cleanup();
}
