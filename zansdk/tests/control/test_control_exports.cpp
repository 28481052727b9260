// Device control, PTZ and picture exports through the shipped library's
// interface, with the request bytes checked as the simulated device got them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ZANSDK.h"
#include "devsim/control_commands.h"
#include "devsim/devsim.h"
#include "testsupport.h"

using Bytes = std::vector<uint8_t>;

namespace {

// SetUp logs in with a 1-second receive timeout. TearDown calls Cleanup and stops the device
// without logging out.
struct ControlExports : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetRecvTimeOut(1000), 1);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = Login();
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }
    int32_t Login()
    {
        return ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    }
    // Logs in again to a device that reports `version`.
    void UseDeviceVersion(uint32_t version)
    {
        // Only the version is set, so the other device-info fields keep their defaults for the new
        // login.
        devsim::DeviceInfo info;
        info.version = version;
        device.SetDeviceInfo(info);
        ASSERT_EQ(ZAN_Logout(user), 1);
        user = Login();
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    // The body of the last request of `command`; fails when none came.
    Bytes LastBody(uint32_t command)
    {
        // Searches from the newest request, so a command sent more than once yields its latest
        // body. When none is found, it adds a failure and returns an empty body.
        const auto requests = device.Requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->header.command == command)
                return it->payload;
        }
        ADD_FAILURE() << "no request 0x" << std::hex << command;
        return {};
    }
    // Counting before and after each call proves that exactly one request of that command was
    // sent.
    size_t Count(uint32_t command)
    {
        size_t n = 0;
        for (const auto& r : device.Requests())
            n += r.header.command == command;
        return n;
    }

    devsim::Device device;
    int32_t user = -1;
};

// Builds a scripted reply that carries body; every other field of the action keeps its default.
devsim::Action AnswerBody(Bytes body)
{
    devsim::Action a;
    a.body = std::move(body);
    return a;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// stat returns 0 only when the path exists, which lets the tests check that no file was created.
bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Every command family sends its code and body exactly as the device reads
// them: big-endian words, the raw bytes where the layout says so.
TEST_F(ControlExports, RequestBytesOfEachExport)
{
    // These have static storage so lambdas without captures can use them.
    static char ptzCode[] = {'\xA0', '\x01', '\x02'};
    static int32_t zoom[5] = {10, 20, -1, 40, 50};
    static uint16_t jpegPara[2] = {0x0102, 0x0304};
    halvex::test::TempDir dir;
    const std::string jpeg = dir.path() + "/shot.jpg";
    ZXR_CRUISE_RET cruise{};
    PTZ_PROTOCOL_LIST protocols{};
    uint8_t alarms[96] = {};
    uint32_t level[4] = {};

    struct Case {
        const char* name;
        std::function<ZAN_BOOL(int32_t)> call;
        uint32_t command;
        Bytes body;
    };
    // Levels 0 and 1 both send byte 0, and 10 and 11 both send 255. A stop sends ~21 (0xFFFFFFEA).
    // Preset and cruise values, the zoom values (-1 as FF FF FF FF) and the JPEG words go out
    // big-endian after the channel.
    const Case cases[] = {
        {"SetVideoEffect levels 0 1 10 11", [](int32_t u) { return ZAN_SetVideoEffect(u, 2, 0, 1, 10, 11); },
         0x30008, {0, 0, 0, 2, 0, 0, 255, 255}},
        {"SetVideoEffect levels 2 5 6 9", [](int32_t u) { return ZAN_SetVideoEffect(u, 1, 2, 5, 6, 9); },
         0x30008, {0, 0, 0, 1, 25, 100, 128, 224}},
        {"GetVideoEffect", [&](int32_t u) { return ZAN_GetVideoEffect(u, 5, &level[0], &level[1], &level[2], &level[3]); },
         0x30007, {0, 0, 0, 5}},
        {"MakeKeyFrame", [](int32_t u) { return ZAN_MakeKeyFrame(u, 3); }, 0x90100, {0, 0, 0, 3}},
        {"MakeKeyFrameSub", [](int32_t u) { return ZAN_MakeKeyFrameSub(u, 0x01020304); }, 0x90101, {1, 2, 3, 4}},
        {"GetPTZProtocol", [&](int32_t u) { return ZAN_GetPTZProtocol(u, &protocols); }, 0x111080, {}},
        {"GetPTZCtrl_EX", [](int32_t u) { return ZAN_GetPTZCtrl_EX(u, 7); }, 0x30201, {0, 0, 0, 7}},
        {"PTZControl_EX start", [](int32_t u) { return ZAN_PTZControl_EX(u, 1, 21, 0); }, 0x30200,
         {0, 0, 0, 1, 0, 0, 0, 21}},
        {"PTZControl_EX stop", [](int32_t u) { return ZAN_PTZControl_EX(u, 1, 21, 1); }, 0x30200,
         {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xEA}},
        {"TransPTZ_EX", [](int32_t u) { return ZAN_TransPTZ_EX(u, 2, ptzCode, 3); }, 0x30601,
         {0, 0, 0, 2, 0, 0, 0, 2, 0xA0, 0x01, 0x02}},
        {"PTZPreset_EX", [](int32_t u) { return ZAN_PTZPreset_EX(u, 1, 8, 0x105); }, 0x30200,
         {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 1, 5}},
        {"PTZCruise_EX", [](int32_t u) { return ZAN_PTZCruise_EX(u, 1, 30, 2, 3, 0x0102); }, 0x30200,
         {0, 0, 0, 1, 0, 0, 0, 30, 2, 3, 1, 2}},
        {"PTZTrack_EX", [](int32_t u) { return ZAN_PTZTrack_EX(u, 4, 38); }, 0x30200,
         {0, 0, 0, 4, 0, 0, 0, 38}},
        {"PTZControlWithSpeed_EX stop", [](int32_t u) { return ZAN_PTZControlWithSpeed_EX(u, 1, 21, 1, 7); },
         0x30203, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xEA, 0, 0, 0, 7}},
        {"PTZControlWithSpeed_EX start", [](int32_t u) { return ZAN_PTZControlWithSpeed_EX(u, 1, 0, 0, 3); },
         0x30203, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"PTZSelZoomIn_EX", [](int32_t u) { return ZAN_PTZSelZoomIn_EX(u, 1, zoom); }, 0x30290,
         {0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 20, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 40, 0, 0, 0, 50}},
        {"GetPTZCruise", [&](int32_t u) { return ZAN_GetPTZCruise(u, 1, 3, &cruise); }, 0x30210,
         {0, 0, 0, 1, 0, 0, 0, 3}},
        {"CaptureJPEGPicture", [&](int32_t u) { return ZAN_CaptureJPEGPicture(u, 2, jpegPara, jpeg.c_str()); },
         0x30009, {0, 0, 0, 2, 1, 2, 3, 4}},
        {"RebootDVR", [](int32_t u) { return ZAN_RebootDVR(u); }, 0x30900, {}},
        {"ShutDownDVR", [](int32_t u) { return ZAN_ShutDownDVR(u); }, 0x30A00, {}},
        {"GetAlarmOut", [&](int32_t u) { return ZAN_GetAlarmOut(u, alarms); }, 0x111010, {}},
        {"SetAlarmOut", [](int32_t u) { return ZAN_SetAlarmOut(u, 2, 1); }, 0x30401, {0, 0, 0, 2, 0, 0, 0, 1}},
        {"StartDVRRecord", [](int32_t u) { return ZAN_StartDVRRecord(u, 1, 4); }, 0x30D00,
         {0, 0, 0, 1, 0, 0, 0, 4}},
        {"StopDVRRecord", [](int32_t u) { return ZAN_StopDVRRecord(u, 1); }, 0x30D01, {0, 0, 0, 1}},
        {"RestoreConfig", [](int32_t u) { return ZAN_RestoreConfig(u); }, 0x30700, {}},
        {"SaveConfig", [](int32_t u) { return ZAN_SaveConfig(u); }, 0x30800, {}},
        {"FocusOnePush", [](int32_t u) { return ZAN_FocusOnePush(u, 2); }, 0x113003, {0, 0, 0, 2}},
        {"ResetLens", [](int32_t u) { return ZAN_ResetLens(u, 2); }, 0x113004, {0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Count(c.command);
        // Each export must succeed, leave error 0, add exactly one request and send exactly the
        // listed body.
        EXPECT_EQ(c.call(user), 1) << ZAN_GetLastError();
        EXPECT_EQ(ZAN_GetLastError(), 0u);
        EXPECT_EQ(Count(c.command), before + 1);
        EXPECT_EQ(LastBody(c.command), c.body);
    }
}

// Replies become the caller's values: effect bytes back to levels, the
// cruise route unchanged, the picture written whole.
TEST_F(ControlExports, RepliesConvertedIntoCallerRecords)
{
    uint32_t level[4] = {99, 99, 99, 99};
    // The reply bytes 26, 0, 128 and 255 come back as levels 2, 1, 6 and 10.
    ASSERT_EQ(ZAN_GetVideoEffect(user, 0, &level[0], &level[1], &level[2], &level[3]), 1);
    EXPECT_EQ(level[0], 2u);    // 26
    EXPECT_EQ(level[1], 1u);    // 0
    EXPECT_EQ(level[2], 6u);    // 128
    EXPECT_EQ(level[3], 10u);   // 255
    // Null pointers are skipped.
    EXPECT_EQ(ZAN_GetVideoEffect(user, 0, nullptr, &level[1], nullptr, nullptr), 1);

    ZXR_CRUISE_RET cruise{};
    ASSERT_EQ(ZAN_GetPTZCruise(user, 0, 1, &cruise), 1);
    const Bytes expected = devsim::ControlReplies::DefaultCruise();
    // The 128 cruise bytes reach the caller unchanged.
    EXPECT_EQ(Bytes(cruise.byData, cruise.byData + 128), expected);

    halvex::test::TempDir dir;
    const std::string path = dir.path() + "/snap.jpg";
    {
        std::ofstream(path) << std::string(5000, 'x');   // a longer old file is truncated
    }
    uint16_t para[2] = {0, 2};
    ASSERT_EQ(ZAN_CaptureJPEGPicture(user, 1, para, path.c_str()), 1) << ZAN_GetLastError();
    // The file holds exactly the device's picture, with nothing left over from the 5000 bytes
    // written before.
    EXPECT_EQ(ReadFile(path), devsim::ControlReplies::DefaultJpeg());
}

TEST_F(ControlExports, VideoEffectReplyOfAnotherLengthIsVersionMismatch)
{
    uint32_t level = 0;
    // Both a 3-byte reply and an empty reply fail with error 6, and no level is returned.
    device.Script(devsim::kCmdGetVideoEffect, AnswerBody({1, 2, 3}));
    EXPECT_EQ(ZAN_GetVideoEffect(user, 0, &level, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), 6u);
    device.Script(devsim::kCmdGetVideoEffect, AnswerBody({}));
    EXPECT_EQ(ZAN_GetVideoEffect(user, 0, &level, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), 6u);
}

TEST_F(ControlExports, PtzProtocolListFromDevice)
{
    devsim::ControlReplies replies;
    replies.ptzProtocols = {{3, "PELCO_P"}, {150, "SIXTEEN_CHARS_XX"}};
    devsim::InstallControlCommands(device, replies);
    PTZ_PROTOCOL_LIST list;
    std::memset(&list, 0xEE, sizeof list);
    ASSERT_EQ(ZAN_GetPTZProtocol(user, &list), 1) << ZAN_GetLastError();
    // Only the two listed entries are filled. The 16-character name fills its field exactly, with
    // no terminator checked. Unused entries up to 199 are zero, while byRes keeps the caller's
    // bytes.
    EXPECT_EQ(list.dwSize, 4016u);
    EXPECT_EQ(list.dwPtzNum, 2u);
    EXPECT_EQ(list.struPtz[0].dwType, 3u);
    EXPECT_STREQ(list.struPtz[0].byDescribe, "PELCO_P");
    EXPECT_EQ(list.struPtz[1].dwType, 150u);
    EXPECT_EQ(std::string(list.struPtz[1].byDescribe, 16), "SIXTEEN_CHARS_XX");
    EXPECT_EQ(list.struPtz[199].dwType, 0u);
    for (uint8_t b : list.byRes)
        EXPECT_EQ(b, 0xEE);   // the caller's tail stays untouched
}

TEST_F(ControlExports, PtzProtocolDefaultsWhenDeviceCannotList)
{
    // Device status 13 still yields success with error 0 and a list of 103 built-in entries.
    // Status 4 fails with error 2.
    device.Script(devsim::kCmdGetPtzProtocol, devsim::Action::Status(13));   // not supported → 23
    PTZ_PROTOCOL_LIST list{};
    ASSERT_EQ(ZAN_GetPTZProtocol(user, &list), 1);
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_EQ(list.dwSize, 4016u);
    EXPECT_EQ(list.dwPtzNum, 103u);
    EXPECT_EQ(list.struPtz[0].dwType, 0u);
    EXPECT_STREQ(list.struPtz[0].byDescribe, "YOULI");
    EXPECT_EQ(list.struPtz[8].dwType, 8u);
    EXPECT_STREQ(list.struPtz[8].byDescribe, "PELCO_D");
    EXPECT_STREQ(list.struPtz[64].byDescribe, "PZ_CC440");
    EXPECT_EQ(list.struPtz[102].dwType, 102u);
    EXPECT_STREQ(list.struPtz[102].byDescribe, "I3_Z2200");

    // Any other failure is the caller's.
    device.Script(devsim::kCmdGetPtzProtocol, devsim::Action::Status(4));
    EXPECT_EQ(ZAN_GetPTZProtocol(user, &list), 0);
    EXPECT_EQ(ZAN_GetLastError(), 2u);
}

TEST_F(ControlExports, MalformedPtzProtocolRepliesFailCleanly)
{
    // Four bad replies: byte 3 zeroed, the count at byte 4004 raised to 0x7F, the reply cut to 100
    // bytes, and an empty body. Each fails with error 6.
    Bytes good = devsim::BuildPtzProtocolReply({{1, "A"}});
    Bytes wrongField = good;
    wrongField[3] = 0x00;
    Bytes hugeCount = good;
    hugeCount[4004] = 0x7F;   // count far beyond the 200 entries
    Bytes truncated(good.begin(), good.begin() + 100);
    for (const Bytes& body : {wrongField, hugeCount, truncated, Bytes{}}) {
        device.Script(devsim::kCmdGetPtzProtocol, AnswerBody(body));
        PTZ_PROTOCOL_LIST list{};
        EXPECT_EQ(ZAN_GetPTZProtocol(user, &list), 0);
        EXPECT_EQ(ZAN_GetLastError(), 6u);
    }
}

// Older devices count cruise routes and points from 0, and the value of
// cruise command 30 too; newer ones take them as given.
TEST_F(ControlExports, CruiseBytesFollowDeviceGeneration)
{
    struct Case {
        uint32_t version;
        uint32_t command;
        uint8_t b1, b2;
        uint16_t value;
        Bytes tail;
    };
    // Below 0x0300209C, command 30 sends route, point and value minus one (1, 1, 5 → 0, 0, 0, 4),
    // so 0 wraps to 0xFF and value 0 to 0xFFFF. Command 31 keeps its value. Newer devices get the
    // numbers as given.
    const Case cases[] = {
        {0x0300209B, 30, 1, 1, 5, {0, 0, 0, 4}},
        {0x0300209C, 30, 1, 1, 5, {1, 1, 0, 5}},
        {0x0300209B, 31, 1, 1, 5, {0, 0, 0, 5}},
        {0x0300209B, 30, 0, 9, 0, {0xFF, 8, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " cmd " << std::dec << c.command);
        UseDeviceVersion(c.version);
        ASSERT_EQ(ZAN_PTZCruise_EX(user, 2, c.command, c.b1, c.b2, c.value), 1) << ZAN_GetLastError();
        Bytes expected{0, 0, 0, 2, 0, 0, 0, uint8_t(c.command)};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(LastBody(devsim::kCmdPtzControl), expected);
    }
}

TEST_F(ControlExports, AlarmOutputsByDeviceGeneration)
{
    uint8_t state[100];
    std::memset(state, 0xEE, sizeof state);
    // Each reply bit becomes one byte: byte 0 = 0x05 sets outputs 0 and 2, and bit 7 of byte 11
    // sets output 95. Only 96 bytes are written.
    ASSERT_EQ(ZAN_GetAlarmOut(user, state), 1);
    // Reply bytes 0 = 0x05 and 11 = 0x80: outputs 0, 2 and 95.
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(state[i], (i == 0 || i == 2 || i == 95) ? 1 : 0) << i;
    EXPECT_EQ(state[96], 0xEE);

    UseDeviceVersion(0x0300209B);
    std::memset(state, 0xEE, sizeof state);
    ASSERT_EQ(ZAN_GetAlarmOut(user, state), 1);
    EXPECT_EQ(Count(devsim::kCmdGetAlarmOutOld), 1u);
    // Word 0x0A: outputs 1 and 3; nothing past the fourth byte changes.
    EXPECT_EQ(Bytes(state, state + 5), (Bytes{0, 1, 0, 1, 0xEE}));
}

TEST_F(ControlExports, JpegFileErrors)
{
    halvex::test::TempDir dir;
    uint16_t para[2] = {0, 0};
    const std::string missing = dir.path() + "/no/such/dir/a.jpg";
    // A path in a missing directory fails with 34 and creates nothing. Device status 7 fails with
    // 4. An empty reply fails with 11. None of these leaves a file behind.
    EXPECT_EQ(ZAN_CaptureJPEGPicture(user, 0, para, missing.c_str()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 34u);
    EXPECT_FALSE(Exists(missing));

    // A failed command creates no file.
    const std::string path = dir.path() + "/a.jpg";
    device.Script(devsim::kCmdCaptureJpeg, devsim::Action::Status(7));
    EXPECT_EQ(ZAN_CaptureJPEGPicture(user, 0, para, path.c_str()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 4u);
    EXPECT_FALSE(Exists(path));

    // A success without a picture is a failure, and writes no file.
    device.Script(devsim::kCmdCaptureJpeg, AnswerBody({}));
    EXPECT_EQ(ZAN_CaptureJPEGPicture(user, 0, para, path.c_str()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 11u);
    EXPECT_FALSE(Exists(path));
}

TEST_F(ControlExports, ArgumentErrorsSendNothing)
{
    uint16_t para[2] = {0, 0};
    // Null buffers and users at 2048, 5000 or -1 all fail with 17 before anything is sent, which
    // the request count checked afterwards confirms.
    const std::pair<const char*, std::function<ZAN_BOOL()>> cases[] = {
        {"GetPTZProtocol", [&] { return ZAN_GetPTZProtocol(user, nullptr); }},
        {"GetAlarmOut", [&] { return ZAN_GetAlarmOut(user, nullptr); }},
        {"CaptureJPEG params", [&] { return ZAN_CaptureJPEGPicture(user, 0, nullptr, "/tmp/x.jpg"); }},
        {"CaptureJPEG name", [&] { return ZAN_CaptureJPEGPicture(user, 0, para, nullptr); }},
        {"TransPTZ_EX", [&] { return ZAN_TransPTZ_EX(user, 0, nullptr, 4); }},
        {"PTZSelZoomIn_EX", [&] { return ZAN_PTZSelZoomIn_EX(user, 0, nullptr); }},
        {"user out of range", [] { return ZAN_PTZControl_EX(2048, 0, 1, 0); }},
        {"negative user", [] { return ZAN_FocusOnePush(-1, 0); }},
        {"cruise, user out of range", [] { return ZAN_PTZCruise_EX(5000, 0, 30, 1, 1, 1); }},
    };
    const size_t before = device.RequestCount();
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(ZAN_GetLastError(), 17u);
    }
    EXPECT_EQ(device.RequestCount(), before);

    // A free user record: the user control or the command layer says 47.
    const int32_t freeUser = user + 1;
    uint8_t state[96];
    for (auto call : std::initializer_list<std::function<ZAN_BOOL()>>{
             [&] { return ZAN_GetAlarmOut(freeUser, state); },
             [&] { return ZAN_ResetLens(freeUser, 0); },
             [&] { return ZAN_PTZCruise_EX(freeUser, 0, 30, 1, 1, 1); },
             [&] { return ZAN_RebootDVR(freeUser); }}) {
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(ZAN_GetLastError(), 47u);
    }
}

// A failure status of the device becomes the mapped SDK error.
TEST_F(ControlExports, DeviceFailureStatusIsMapped)
{
    struct Case {
        uint32_t command;
        uint32_t status;
        uint32_t error;
        std::function<ZAN_BOOL(int32_t)> call;
    };
    uint8_t state[96];
    // Device status maps to SDK error: 4 → 2, 5 → 13, 16 → 22, 13 → 23, 250 stays 250, and 0x12345
    // → 29.
    const Case cases[] = {
        {devsim::kCmdPtzControl, 4, 2, [](int32_t u) { return ZAN_PTZControl_EX(u, 0, 1, 0); }},
        {devsim::kCmdReboot, 5, 13, [](int32_t u) { return ZAN_RebootDVR(u); }},
        {devsim::kCmdSetAlarmOut, 16, 22, [](int32_t u) { return ZAN_SetAlarmOut(u, 0, 1); }},
        {devsim::kCmdGetAlarmOutNew, 13, 23, [&](int32_t u) { return ZAN_GetAlarmOut(u, state); }},
        {devsim::kCmdStartRecord, 250, 250, [](int32_t u) { return ZAN_StartDVRRecord(u, 0, 0); }},
        {devsim::kCmdTransPtz, 0x12345, 29, [](int32_t u) {
             static char code[1] = {1};
             return ZAN_TransPTZ_EX(u, 0, code, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status);
        device.Script(c.command, devsim::Action::Status(c.status));
        EXPECT_EQ(c.call(user), 0);
        EXPECT_EQ(ZAN_GetLastError(), c.error);
    }
}

// This test uses no fixture, so ZAN_Init never runs. Every export must return 0 with error 3.
TEST(ControlExportsUninitialised, EveryExportSaysNotInitialised)
{
    uint16_t para[2] = {};
    PTZ_PROTOCOL_LIST list{};
    uint8_t state[96];
    int32_t zoom[5] = {};
    char code[1] = {};
    const std::function<ZAN_BOOL()> calls[] = {
        [] { return ZAN_SetVideoEffect(0, 0, 1, 1, 1, 1); },
        [] { return ZAN_GetVideoEffect(0, 0, nullptr, nullptr, nullptr, nullptr); },
        [] { return ZAN_MakeKeyFrame(0, 0); },
        [] { return ZAN_MakeKeyFrameSub(0, 0); },
        [&] { return ZAN_GetPTZProtocol(0, &list); },
        [] { return ZAN_GetPTZCtrl_EX(0, 0); },
        [] { return ZAN_PTZControl_EX(0, 0, 1, 0); },
        [&] { return ZAN_TransPTZ_EX(0, 0, code, 1); },
        [] { return ZAN_PTZPreset_EX(0, 0, 1, 1); },
        [] { return ZAN_PTZCruise_EX(0, 0, 1, 1, 1, 1); },
        [] { return ZAN_PTZTrack_EX(0, 0, 1); },
        [] { return ZAN_PTZControlWithSpeed_EX(0, 0, 1, 0, 1); },
        [&] { return ZAN_PTZSelZoomIn_EX(0, 0, zoom); },
        [] { return ZAN_GetPTZCruise(0, 0, 0, nullptr); },
        [&] { return ZAN_CaptureJPEGPicture(0, 0, para, "/nonexistent/x.jpg"); },
        [] { return ZAN_RebootDVR(0); },
        [] { return ZAN_ShutDownDVR(0); },
        [&] { return ZAN_GetAlarmOut(0, state); },
        [] { return ZAN_SetAlarmOut(0, 0, 0); },
        [] { return ZAN_StartDVRRecord(0, 0, 0); },
        [] { return ZAN_StopDVRRecord(0, 0); },
        [] { return ZAN_RestoreConfig(0); },
        [] { return ZAN_SaveConfig(0); },
        [] { return ZAN_FocusOnePush(0, 0); },
        [] { return ZAN_ResetLens(0, 0); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), 0);
        EXPECT_EQ(ZAN_GetLastError(), 3u);
    }
}
