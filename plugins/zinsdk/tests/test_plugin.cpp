// The plug-in as the host uses it: libZINSDK.so loaded by path, every entry
// bound by name, against the simulated device. Live video in the common
// frame format is checked against ffmpeg's decoding of the device's own
// sample; PTZ commands are checked as the device received them.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Orvo_Plugin.h>

#include "devsim/control_commands.h"
#include "devsim/devsim.h"
#include "devsim/preview_rig.h"
#include "devsim/rtsp_server.h"
#include "rtp_test_util.h"
#include "orvo_test_plugin.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using halvex::test::WaitUntil;
using rtptest::Bytes;

using orvotest::Plugin;

// The few ZANSDK entries the tests use to see the library's state, from the
// copy the plug-in loaded.
struct Zan {
    int32_t (*Init)() = nullptr;
    int32_t (*Cleanup)() = nullptr;
    int32_t (*SetConnectTime)(uint32_t, uint32_t) = nullptr;
    uint32_t (*GetLastError)() = nullptr;

    bool Bind()
    {
        void* lib = dlopen((halvex::test::RuntimeDir() + "/libZANSDK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib == nullptr)
            return false;
        Init = reinterpret_cast<decltype(Init)>(dlsym(lib, "ZAN_Init"));
        Cleanup = reinterpret_cast<decltype(Cleanup)>(dlsym(lib, "ZAN_Cleanup"));
        SetConnectTime = reinterpret_cast<decltype(SetConnectTime)>(dlsym(lib, "ZAN_SetConnectTime"));
        GetLastError = reinterpret_cast<decltype(GetLastError)>(dlsym(lib, "ZAN_GetLastError"));
        dlclose(lib);
        return Init && Cleanup && SetConnectTime && GetLastError;
    }
    // True while somebody holds the library initialised.
    bool Initialised() { return SetConnectTime(2000, 1) == 1; }
};

// What the host's data callback received for one real-play handle.
struct Host {
    std::mutex mu;
    rtptest::FrameCollector frames;
    std::set<int> handles; // every handle the callback was called with
    int handle = 0;        // what the start returned
    std::atomic<int> wrongType{0};
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};

    static void Callback(int handle, int dataType, char* buffer, int length, void* user)
    {
        auto* self = static_cast<Host*>(user);
        if (self->closed.load())
            ++self->afterClose;
        if (dataType != ORVO_DATA_TYPE_FRAME)
            ++self->wrongType;
        std::lock_guard<std::mutex> lock(self->mu);
        self->handles.insert(handle);
        self->frames.OnFrame(dataType, buffer, length);
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mu);
        return frames.frames.size();
    }
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin.Load("libZINSDK.so", &error)) << error;
        ASSERT_TRUE(zan.Bind());
    }
    void TearDown() override
    {
        plugin.Orvo_UnInitSDK();
        rig.Stop();
    }
    int Login(LOGIN_DEVICE_INFO* info = nullptr, const char* password = "12345")
    {
        LOGIN_DEVICE_INFO scratch{};
        return plugin.Orvo_LoginDevice("127.0.0.1", rig.device.Port(), "admin", password,
                                       info != nullptr ? info : &scratch, 0);
    }
    // A login to a peer that never answers, on its own thread: the call
    // holds the plug-in's manager until the peer goes.
    std::jthread LoginThatHangs(halvex::test::SilentPeer& silent)
    {
        std::jthread login([this, &silent] {
            LOGIN_DEVICE_INFO info{};
            EXPECT_EQ(plugin.Orvo_LoginDevice("127.0.0.1", silent.Port(), "admin", "12345", &info, 0), 0);
        });
        EXPECT_TRUE(WaitUntil([&] { return silent.Accepted() >= 1; }, 5s));
        return login;
    }
    // PTZ-relevant requests the device got after request number `from`.
    std::vector<std::pair<uint32_t, Bytes>> PtzRequestsSince(size_t from)
    {
        std::vector<std::pair<uint32_t, Bytes>> out;
        const auto requests = rig.device.Requests();
        for (size_t i = from; i < requests.size(); ++i) {
            const uint32_t c = requests[i].header.command;
            if (c == devsim::kCmdPtzControl || c == devsim::kCmdPtzControlWithSpeed)
                out.emplace_back(c, requests[i].payload);
        }
        return out;
    }

    Plugin plugin;
    Zan zan;
    devsim::PreviewRig rig;
};

// MD5 of every decoded picture of an Annex-B file, by ffmpeg.
std::vector<std::string> FrameMd5(const std::string& h264, const std::string& out)
{
    const auto r = halvex::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-i", h264, "-f", "framemd5", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> sums;
    std::istringstream lines(halvex::test::ReadFile(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

Bytes Be32s(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(w >> shift));
    return b;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Only the 25 plug-in names leave the library, and ZANSDK is found beside
// the plug-in, not on the search path.
TEST_F(PluginTest, ExportsTheInterfaceOnlyAndFindsZansdkBesideItself)
{
    const std::string path = halvex::test::RuntimeDir() + "/libZINSDK.so";
    const auto nm = halvex::test::RunCommand({"nm", "-D", "--defined-only", path});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::istringstream lines(nm.output);
    int orvo = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        if (name.rfind("Orvo_", 0) == 0)
            ++orvo;
        else
            ADD_FAILURE() << "exported: " << name;
    }
    EXPECT_EQ(orvo, 25);
    const auto elf = halvex::test::RunCommand({"readelf", "-d", path});
    EXPECT_NE(elf.output.find("Library runpath: [$ORIGIN]"), std::string::npos) << elf.output;
    EXPECT_EQ(elf.output.find("Library rpath"), std::string::npos) << elf.output;
    EXPECT_NE(elf.output.find("Shared library: [libZANSDK.so]"), std::string::npos) << elf.output;
}

// Main and sub stream over RTSP: every buffer carries the host's handle and
// data type 4, frames start with the right header, key frames carry the
// parameter sets and the picture size, and the H.264 inside decodes to the
// pictures of the device's sample.
TEST_F(PluginTest, LiveVideoOfBothStreamsDecodesToTheDeviceSample)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg not installed");
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));

    LOGIN_DEVICE_INFO info{};
    info.ipChannels = 77;
    info.hostFlags[0] = 0xA5;
    const int login = Login(&info);
    ASSERT_GT(login, 0) << zan.GetLastError();
    const devsim::DeviceInfo device;
    EXPECT_EQ(info.channels, device.channels);
    EXPECT_EQ(info.alarmIn, device.alarmInputs);
    EXPECT_EQ(info.alarmOut, device.alarmOutputs);
    EXPECT_EQ(info.deviceClass, ORVO_DEVICE_CLASS_IP_CAMERA);
    EXPECT_EQ(info.ipChannels, 77) << "not learnt from the device: left as the host filled it";
    EXPECT_EQ(info.hostFlags[0], 0xA5);

    struct Stream {
        int orvoStream;
        bool sub;
        int width, height;
        Host host;
    };
    Stream streams[2] = {{0, false, 320, 240, {}}, {3, true, 176, 144, {}}};
    for (Stream& s : streams) {
        s.host.handle = plugin.Orvo_StartRealPlay(login, 1, s.orvoStream, 0, &Host::Callback, &s.host);
        ASSERT_GT(s.host.handle, 0) << zan.GetLastError();
    }
    EXPECT_NE(streams[0].host.handle, streams[1].host.handle);
    for (Stream& s : streams) {
        // One whole pass plus the frame that closes it.
        const size_t wanted = rig.rtsp.FramesPerPass(s.sub) + 2;
        ASSERT_TRUE(WaitUntil([&] { return s.host.FrameCount() >= wanted; }, 60s))
            << s.host.FrameCount() << " of " << wanted << "; RTSP requests " << rig.rtsp.Requests().size()
            << ", playing " << rig.rtsp.PlayingSessions() << ", packets sent " << rig.rtsp.PacketsSent();
    }
    for (Stream& s : streams) {
        s.host.closed = true;
        EXPECT_TRUE(plugin.Orvo_StopRealPlay(s.host.handle, 0, 0));
    }
    EXPECT_TRUE(WaitUntil([&] { return rig.rtsp.PlayingSessions() == 0; }, 10s));
    size_t main = 0, sub = 0;
    for (const auto& r : rig.rtsp.Requests()) {
        if (r.method != "PLAY")
            continue;
        main += r.uri.find("/ch01/main/") != std::string::npos;
        sub += r.uri.find("/ch01/sub/") != std::string::npos;
    }
    EXPECT_EQ(main, 1u);
    EXPECT_EQ(sub, 1u);

    halvex::test::TempDir dir;
    for (Stream& s : streams) {
        SCOPED_TRACE(s.sub ? "sub stream" : "main stream");
        std::lock_guard<std::mutex> lock(s.host.mu);
        EXPECT_EQ(s.host.afterClose.load(), 0);
        EXPECT_EQ(s.host.wrongType.load(), 0);
        EXPECT_EQ(s.host.handles, std::set<int>{s.host.handle});
        EXPECT_EQ(s.host.frames.errors, 0) << "a buffer that is not a frame of the format";
        int keys = 0;
        const auto& frames = s.host.frames.frames;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto nals = rtptest::SplitAnnexB(frames[i].payload);
            ASSERT_FALSE(nals.empty()) << i;
            bool idr = false;
            for (const Bytes& nal : nals)
                idr |= rtptest::NalType(nal) == 5;
            EXPECT_EQ(frames[i].key, idr) << "frame " << i;
            if (!frames[i].key)
                continue;
            ++keys;
            EXPECT_EQ(frames[i].version, ORVO_KEY_FRAME_VERSION);
            EXPECT_EQ(frames[i].rate, (25 & 0x1F) | 0x40);
            EXPECT_EQ(frames[i].width8, s.width / 8);
            EXPECT_EQ(frames[i].height8, s.height / 8);
            EXPECT_NE(frames[i].dateTime, 0u);
            ASSERT_GE(nals.size(), 3u);
            EXPECT_EQ(rtptest::NalType(nals[0]), 7);
            EXPECT_EQ(rtptest::NalType(nals[1]), 8);
        }
        EXPECT_GE(keys, 1);

        const std::string stream = dir.file(s.sub ? "sub.h264" : "main.h264");
        halvex::test::WriteFile(stream, s.host.frames.AnnexB());
        const auto source = FrameMd5(devsim::RtspServer::DefaultSample(s.sub), dir.file("src.md5"));
        const auto result = FrameMd5(stream, dir.file("out.md5"));
        ASSERT_EQ(source.size(), rig.rtsp.FramesPerPass(s.sub));
        ASSERT_GE(result.size(), source.size());
        // The sample loops; the stream may have joined anywhere in it.
        size_t offset = 0;
        while (offset < source.size() && source[offset] != result[0])
            ++offset;
        ASSERT_LT(offset, source.size()) << "first decoded picture is not in the sample";
        for (size_t i = 0; i < result.size(); ++i)
            ASSERT_EQ(result[i], source[(offset + i) % source.size()]) << "picture " << i;
    }
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

// A device whose streams do not speak RTP refuses the standard data
// callback: the preview is stopped again and the start fails instead of
// leaving a pane that never gets a picture.
TEST_F(PluginTest, StartFailsAndStopsWhenTheDeviceStreamIsNotRtp)
{
    std::string error;
    ASSERT_TRUE(rig.StartPrivate(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();
    Host host;
    EXPECT_EQ(plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &host), 0);
    // Whatever link the start opened is closed again.
    EXPECT_TRUE(WaitUntil([&] { return rig.service->StreamsRunning() == 0; }, 10s));
    const size_t started = rig.service->StreamsStarted();
    EXPECT_EQ(plugin.Orvo_StartRealPlay(login, 1, 2, 0, &Host::Callback, &host), 0);
    EXPECT_TRUE(WaitUntil([&] { return rig.service->StreamsRunning() == 0; }, 10s));
    EXPECT_LE(rig.service->StreamsStarted(), started + 1);
    EXPECT_EQ(host.FrameCount(), 0u);
    EXPECT_EQ(host.frames.calls, 0);
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

// Every direct and management PTZ command as the device receives it:
// user id and channel shifted by one, the speed halved into 1..7, the stop
// flags derived for the commands that carry them.
TEST_F(PluginTest, PtzCommandsReachTheDeviceWithTheirCodes)
{
    std::string error;
    ASSERT_TRUE(rig.device.Start(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();

    static constexpr uint32_t kPtz = devsim::kCmdPtzControl;
    static constexpr uint32_t kSpeed = devsim::kCmdPtzControlWithSpeed;
    const int channel = 2; // 3 on the wire
    auto speed = [](uint32_t code, uint32_t spd) { return std::make_pair(kSpeed, Be32s({3, code, spd})); };
    auto plain = [](std::initializer_list<uint32_t> words) { return std::make_pair(kPtz, Be32s(words)); };
    auto cruise = [](uint32_t code, Bytes tail) {
        return std::make_pair(kPtz, Concat(Be32s({3, code}), tail));
    };
    struct Case {
        const char* name;
        int command;
        int mode;
        PTZ_CTRL_PARAM param;
        bool result;
        std::vector<std::pair<uint32_t, Bytes>> sent;
        int stopAfter = -1; // param.stop after the call, when checked
    };
    const Case cases[] = {
        {"up, speed 0 raised to 1", 0, 0, {0, 0, 0, 0, 0, 0, {}}, true, {speed(21, 1)}},
        {"right, speed 1 raised to 1", 3, 0, {0, 1, 0, 0, 0, 0, {}}, true, {speed(24, 1)}},
        {"zoom in, speed 20 limited to 7", 4, 0, {0, 20, 0, 0, 0, 0, {}}, true, {speed(11, 7)}},
        {"iris close, negative speed", 9, 0, {0, -8, 0, 0, 0, 0, {}}, true, {speed(16, 1)}},
        {"down-right stop, speed 9 halved", 35, 0, {0, 9, 0, 0, 0, 1, {}}, true, {speed(~28u, 4)}},
        {"focus far", 7, 0, {0, 6, 0, 0, 0, 0, {}}, true, {speed(14, 3)}},
        {"pan cruise stop without stop flag", 40, 0, {0, 2, 0, 0, 0, 0, {}}, true, {speed(~29u, 1)}, 1},
        {"pan cruise start with stop flag", 39, 0, {0, 2, 0, 0, 0, 1, {}}, true, {speed(29, 1)}, 0},
        {"auxiliary 1 on", 52, 0, {1, 0, 0, 0, 0, 1, {}}, true, {speed(3, 1)}, 0},
        {"auxiliary 2 off", 53, 0, {2, 0, 0, 0, 0, 0, {}}, true, {speed(~2u, 1)}, 1},
        {"go to preset", 10, 0, {0, 5, 0, 0, 0, 0, {}}, true, {plain({3, 39, 5})}},
        {"tour start", 13, 0, {0x102, 0, 0, 0, 0, 0, {}}, true, {cruise(37, {2, 0, 0, 0})}},
        {"tour stop", 13, 0, {4, 0, 0, 0, 0, 1, {}}, true, {cruise(38, {4, 0, 0, 0})}},
        {"pattern record start", 45, 0, {}, true, {plain({3, 34})}},
        {"pattern record stop", 46, 0, {}, true, {plain({3, 35})}},
        {"pattern run", 47, 0, {}, true, {plain({3, 36})}},
        {"pattern stop", 48, 0, {}, true, {plain({3, 36})}},
        {"left border: nothing sent", 41, 0, {}, false, {}},
        {"line scan stop: nothing sent", 44, 0, {}, false, {}},
        {"set preset is not direct", 11, 0, {0, 3, 0, 0, 0, 0, {}}, false, {}},
        {"light", 14, 0, {}, false, {}},
        {"unknown command", 99, 0, {}, false, {}},
        {"manage: set preset", 11, 1, {0, 7, 0, 0, 0, 0, {}}, true, {plain({3, 8, 7})}},
        {"manage: delete preset", 12, 1, {0, 7, 0, 0, 0, 0, {}}, true, {plain({3, 9, 7})}},
        {"manage: add tour point", 13, 1, {3, 0x10005, 20, 6, 1, 0, {}}, true,
         {cruise(30, {3, 2, 0, 5}), cruise(31, {3, 2, 0, 20}), cruise(32, {3, 2, 0, 6})}},
        {"manage: delete tour point", 14, 1, {3, 4, 0, 0, 255, 0, {}}, true, {cruise(33, {3, 0, 0, 4})}},
        {"manage: read tours", 4, 1, {}, false, {}},
        {"manage: clear tour", 15, 1, {1, 0, 0, 0, 0, 0, {}}, false, {}},
        {"manage: direct code", 0, 1, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = rig.device.RequestCount();
        PTZ_CTRL_PARAM param = c.param;
        EXPECT_EQ(plugin.Orvo_SendPtzCtrl(login, channel, c.command, &param, nullptr, c.mode, false), c.result);
        if (!c.sent.empty()) {
            ASSERT_TRUE(rig.device.WaitForRequests(before + c.sent.size(), 5000ms));
        }
        EXPECT_EQ(PtzRequestsSince(before), c.sent);
        if (c.stopAfter >= 0) {
            EXPECT_EQ(param.stop, c.stopAfter);
        }
    }

    // A tour point the device refuses stops after the first call.
    rig.device.Script(kPtz, devsim::Action::Status(devsim::kStatusUnsupported));
    size_t before = rig.device.RequestCount();
    PTZ_CTRL_PARAM point{1, 2, 3, 4, 0, 0, {}};
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login, channel, 13, &point, nullptr, 1, false));
    EXPECT_EQ(PtzRequestsSince(before).size(), 1u);
    // A refused dwell time does not stop the speed call, whose result counts.
    rig.device.Script(kPtz, devsim::Action::Status(devsim::kStatusOk));
    rig.device.Script(kPtz, devsim::Action::Status(devsim::kStatusUnsupported));
    before = rig.device.RequestCount();
    EXPECT_TRUE(plugin.Orvo_SendPtzCtrl(login, channel, 13, &point, nullptr, 1, false));
    EXPECT_EQ(PtzRequestsSince(before).size(), 3u);

    // No parameter record, an unknown login: refused, nothing sent.
    before = rig.device.RequestCount();
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login, channel, 0, nullptr, nullptr, 0, false));
    PTZ_CTRL_PARAM up{0, 4, 0, 0, 0, 0, {}};
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login + 40, channel, 0, &up, nullptr, 0, false));
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(0, channel, 0, &up, nullptr, 0, false));
    EXPECT_TRUE(PtzRequestsSince(before).empty());
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

// Handles are ZANSDK's plus one; failures give 0 or false and leave the
// host's record alone; the unsupported entries answer their failure values.
TEST_F(PluginTest, HandlesFailuresAndStubs)
{
    std::string error;
    ASSERT_TRUE(rig.device.Start(&error)) << error;
    // Not initialised yet: nothing works.
    EXPECT_EQ(Login(), 0);

    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    LOGIN_DEVICE_INFO untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    LOGIN_DEVICE_INFO info = untouched;
    EXPECT_EQ(Login(&info, "wrong"), 0);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);

    const int first = Login();
    EXPECT_EQ(first, 1) << "ZANSDK user id 0";
    const int second = Login();
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(plugin.Orvo_Logout(1));
    EXPECT_FALSE(plugin.Orvo_Logout(1)) << "user id 0 is gone";
    EXPECT_FALSE(plugin.Orvo_Logout(0));
    EXPECT_FALSE(plugin.Orvo_StopRealPlay(0, 0, 0));
    EXPECT_FALSE(plugin.Orvo_StopRealPlay(999, 0, 0));
    EXPECT_EQ(plugin.Orvo_StartRealPlay(0, 1, 0, 0, &Host::Callback, nullptr), 0);
    EXPECT_EQ(plugin.Orvo_StartRealPlay(first, 1, 0, 0, &Host::Callback, nullptr), 0) << "logged out";

    // Configuration: only the on-screen text record of channels 0..3.
    std::vector<uint8_t> record(8 + 32 * 72, 0xEE);
    EXPECT_TRUE(plugin.Orvo_GetDevConfig(second, 23, 2, record.data(), 0, 0, false));
    std::vector<uint8_t> expected(record.size(), 0);
    expected[0] = 32;
    expected[4] = 2;
    expected[8 + 72 * 2] = 2;
    EXPECT_EQ(record, expected);
    for (const auto& [type, ch] : std::vector<std::pair<int, int>>{{23, 4}, {23, -1}, {1, 0}, {2, 0}, {22, 0}})
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(second, type, ch, record.data(), 0, 0, false)) << type << "/" << ch;
    EXPECT_FALSE(plugin.Orvo_GetDevConfig(second, 23, 0, nullptr, 0, 0, false));

    TALK_FORMAT_ENTRY talk{};
    RECORD_QUERY_PARAM query{};
    RECORD_FILE_INFO item{};
    SEARCH_DEVICE_INFO found[ORVO_SEARCH_MAX_ITEMS];
    int count = -7;
    char data[4] = {};
    EXPECT_EQ(plugin.Orvo_StartTalk(second, &talk, nullptr, nullptr), 0);
    EXPECT_FALSE(plugin.Orvo_StopTalk(1, 0));
    EXPECT_EQ(plugin.Orvo_SendTalkData(1, data, 4), 0);
    EXPECT_FALSE(plugin.Orvo_SetDevConfig(second, 23, 0, record.data(), 0, false));
    EXPECT_FALSE(plugin.Orvo_MakeKeyFrame(second, 0, 0));
    EXPECT_EQ(plugin.Orvo_QueryRecrodFile(&query, nullptr, nullptr), -1);
    EXPECT_EQ(plugin.Orvo_PlaybackByRecordFile(second, 0, &item, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(plugin.Orvo_DownLoadByRecordFile(second, 0, &item, "/nonexistent/x", nullptr, nullptr), 0);
    EXPECT_EQ(plugin.Orvo_PlaybackByTime(second, 0, 0, 100, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(plugin.Orvo_PlaybackControl(1, 1, 1));
    EXPECT_FALSE(plugin.Orvo_PausePlayback(1, 0, 0, true));
    EXPECT_FALSE(plugin.Orvo_StopPlayback(1, 0, 0));
    EXPECT_FALSE(plugin.Orvo_StopDownLoad(1, 0, 0));
    EXPECT_FALSE(plugin.Orvo_SeekPlayBack(1, -1, 5, 0, 0));
    EXPECT_FALSE(plugin.Orvo_SearchDevice(found, &count, 100));
    EXPECT_EQ(count, -7);
    EXPECT_FALSE(plugin.Orvo_SynDeviceTime(second));
    plugin.Orvo_SetMessageCallback(0, reinterpret_cast<void*>(&Host::Callback), nullptr);
    plugin.Orvo_SetMessageCallback(1, nullptr, nullptr);
    plugin.Orvo_SetMessageCallback(3, nullptr, nullptr);
    EXPECT_TRUE(plugin.Orvo_Logout(second));
}

// A lost connection: ZANSDK opens the stream again under the same handle,
// and each new RTSP session numbers its packets from a start 10000 below the
// last one's, far more than the reconnect wait lets a stream catch up on. Pictures come back after every drop, starting at a key
// frame, and every buffer stays a well-formed frame.
TEST_F(PluginTest, LiveVideoComesBackAfterEveryReconnectThatStartsLower)
{
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    uint16_t first = 50000;
    rig.rtsp.SetFirstSequence(first);
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();
    Host host;
    host.handle = plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &host);
    ASSERT_GT(host.handle, 0) << zan.GetLastError();
    // A second of video.
    ASSERT_TRUE(WaitUntil([&] { return host.FrameCount() >= 25; }, 30s));

    for (int drop = 1; drop <= 5; ++drop) {
        SCOPED_TRACE(testing::Message() << "drop " << drop);
        const size_t plays = rig.rtsp.CountRequests("PLAY");
        first = static_cast<uint16_t>(first - 10000);
        rig.rtsp.SetFirstSequence(first);
        rig.rtsp.DropConnections();
        rig.device.DropConnections();
        // The reconnect itself (the positive control): a new session plays.
        ASSERT_TRUE(WaitUntil([&] { return rig.rtsp.CountRequests("PLAY") > plays; }, 30s));
        const size_t before = host.FrameCount();
        // A whole second of the new session, so at least one key frame.
        ASSERT_TRUE(WaitUntil([&] { return host.FrameCount() >= before + 25; }, 30s))
            << "frames after the reconnect: " << host.FrameCount() - before;
        std::lock_guard<std::mutex> lock(host.mu);
        bool key = false;
        for (size_t i = before; i < host.frames.frames.size(); ++i)
            key |= host.frames.frames[i].key;
        EXPECT_TRUE(key);
    }
    EXPECT_TRUE(plugin.Orvo_StopRealPlay(host.handle, 0, 0));
    std::lock_guard<std::mutex> lock(host.mu);
    EXPECT_EQ(host.frames.errors, 0);
    EXPECT_EQ(host.wrongType.load(), 0);
    EXPECT_EQ(host.handles, std::set<int>{host.handle});
}

// Releasing the plug-in gives back exactly what it took from ZANSDK: its
// streams stop, and a library another user still holds stays initialised.
TEST_F(PluginTest, UnInitReleasesOnlyThePluginsOwnHold)
{
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;

    // Alone: after release the library is down and a fresh manager is
    // uninitialised.
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    EXPECT_TRUE(zan.Initialised());
    plugin.Orvo_UnInitSDK();
    EXPECT_FALSE(zan.Initialised());
    EXPECT_EQ(zan.GetLastError(), 3u);
    EXPECT_EQ(Login(), 0);

    // Beside another user of the library, with a stream still running.
    ASSERT_EQ(zan.Init(), 1);
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();
    Host host;
    host.handle = plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &host);
    ASSERT_GT(host.handle, 0);
    ASSERT_TRUE(WaitUntil([&] { return host.FrameCount() >= 3; }, 30s));
    host.closed = true;
    plugin.Orvo_UnInitSDK();
    EXPECT_TRUE(zan.Initialised()) << "the other user's hold was released";
    EXPECT_TRUE(WaitUntil([&] { return rig.rtsp.PlayingSessions() == 0; }, 10s));
    EXPECT_EQ(host.afterClose.load(), 0);
    EXPECT_EQ(zan.Cleanup(), 1);
    EXPECT_FALSE(zan.Initialised());
}

// Uninit while a login, stream starts and configuration calls run: the
// manager's streams stop at once (none calls the host once it returned),
// ZANSDK stays initialised until the last running call returned, and a
// plug-in initialised again meanwhile keeps playing when the old manager ends.
TEST_F(PluginTest, UnInitUnderRunningCallsThenInitAgainAndPlay)
{
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();
    Host old;
    old.handle = plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &old);
    ASSERT_GT(old.handle, 0);
    // Positive control: the old manager's stream does call the host.
    ASSERT_TRUE(WaitUntil([&] { return old.FrameCount() >= 3; }, 30s));

    halvex::test::SilentPeer silent;
    std::jthread slowLogin = LoginThatHangs(silent);
    std::atomic<bool> stop{false};
    std::thread starts([&] {
        Host host;
        while (!stop) {
            const int real = plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &host);
            if (real > 0)
                plugin.Orvo_StopRealPlay(real, 0, 0);
        }
    });
    std::thread configs([&] {
        std::vector<uint8_t> record(8 + 32 * 72);
        while (!stop)
            plugin.Orvo_GetDevConfig(login, 23, 0, record.data(), 0, 0, false);
    });

    plugin.Orvo_UnInitSDK();
    old.closed = true;
    EXPECT_TRUE(zan.Initialised()) << "ZANSDK was released under a running call";
    plugin.Orvo_UnInitSDK(); // a second one does nothing
    stop = true;
    starts.join();
    configs.join();

    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int again = Login();
    ASSERT_GT(again, 0) << zan.GetLastError();
    Host fresh;
    fresh.handle = plugin.Orvo_StartRealPlay(again, 1, 0, 0, &Host::Callback, &fresh);
    ASSERT_GT(fresh.handle, 0);
    ASSERT_TRUE(WaitUntil([&] { return fresh.FrameCount() >= 3; }, 30s));
    EXPECT_EQ(old.afterClose.load(), 0) << "a stream of the old manager called the host after uninit";

    // The old manager ends with its last call; the new one keeps playing.
    silent.Close();
    slowLogin.join();
    EXPECT_TRUE(zan.Initialised());
    const size_t before = fresh.FrameCount();
    EXPECT_TRUE(WaitUntil([&] { return fresh.FrameCount() >= before + 3; }, 30s))
        << "the old manager's end released the library under the new one";
    EXPECT_EQ(old.afterClose.load(), 0);
}

// Uninit while a login to a silent peer still holds the old manager: the
// manager's own logins end with uninit (the device drops their sessions),
// and a login of the plug-in initialised again stays.
TEST_F(PluginTest, UnInitLogsTheOldManagersLoginsOut)
{
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int login = Login();
    ASSERT_GT(login, 0) << zan.GetLastError();
    ASSERT_EQ(rig.device.ActiveUsers().size(), 1u);

    halvex::test::SilentPeer silent;
    std::jthread slowLogin = LoginThatHangs(silent);
    plugin.Orvo_UnInitSDK();
    EXPECT_TRUE(WaitUntil([&] { return rig.device.ActiveUsers().empty(); }, 10s))
        << "the old manager's login stayed open after uninit";

    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    const int again = Login();
    ASSERT_GT(again, 0) << zan.GetLastError();
    EXPECT_EQ(rig.device.ActiveUsers().size(), 1u);
    silent.Close();
    slowLogin.join();
    EXPECT_EQ(rig.device.ActiveUsers().size(), 1u) << "the old manager's end logged out a newer login";
    EXPECT_TRUE(plugin.Orvo_Logout(again));
}

// The host exits right after releasing the plug-ins. A logout of the old
// manager still waiting for a device that answers late then goes on, ends
// the manager and releases ZANSDK in a process whose static objects exit
// already destroyed: nothing it reaches may be one of them.
TEST(PluginExit, ALogoutStillRunningAfterUnInitOutlivesExit)
{
    devsim::Device device;
    devsim::HeldReply held(devsim::Reply{}, 60s);
    device.SetHandler(devsim::kCmdLogout, held.handler());
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    const halvex::test::ExitChildRun run = halvex::test::RunExitChild(
        HALVEX_EXIT_CHILD, "orvo", halvex::test::RuntimeDir() + "/libZINSDK.so", device.Port(),
        [&] { return held.WaitAsked(20s); }, [&] { held.Release(); });
    device.Stop();
    halvex::test::ExpectExitedCleanly(run);
}

// 255 in a count of the login record means "not reported": the host's value
// stays, and the plug-in's log switch tells it.
TEST_F(PluginTest, ACountNotReportedKeepsTheHostsValueAndIsToldThroughTheLogSwitch)
{
    setenv("ZINSDK_DEBUG", "1", 1); // read once, at the plug-in's first line
    devsim::DeviceInfo device;
    device.channels = 255;
    device.alarmOutputs = 255;
    rig.device.SetDeviceInfo(device);
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    LOGIN_DEVICE_INFO info{};
    info.channels = 16;
    info.alarmOut = 3;
    testing::internal::CaptureStderr();
    const int login = Login(&info);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("ZINSDK_DEBUG");
    ASSERT_GT(login, 0) << zan.GetLastError();
    EXPECT_EQ(info.channels, 16);
    EXPECT_EQ(info.alarmIn, device.alarmInputs);
    EXPECT_EQ(info.alarmOut, 3);
    EXPECT_EQ(err, "device does not report its channels (255)\n"
                   "device does not report its alarm outputs (255)\n");
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

// A library loaded into another program writes nothing into that program's
// terminal: a live stream, a login to a device that is not there and the
// stream's end leave stdout and stderr empty.
TEST_F(PluginTest, LiveStreamAndFailedConnectPrintNothing)
{
    std::string error;
    ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    ASSERT_TRUE(plugin.Orvo_InitSDK(9));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int login = Login();
    Host host;
    if (login > 0)
        host.handle = plugin.Orvo_StartRealPlay(login, 1, 0, 0, &Host::Callback, &host);
    const bool streamed = host.handle > 0 && WaitUntil([&] { return host.FrameCount() >= 3; }, 30s);
    if (host.handle > 0)
        plugin.Orvo_StopRealPlay(host.handle, 0, 0);
    LOGIN_DEVICE_INFO info{};
    const int offline =
        plugin.Orvo_LoginDevice("127.0.0.1", halvex::test::FreeTcpPort(), "admin", "12345", &info, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GT(login, 0);
    EXPECT_TRUE(streamed);
    EXPECT_LE(offline, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}
