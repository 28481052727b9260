// The plug-in against devsim's device of its family: exports, login, live
// video, PTZ, configuration checked at the device, time sync.
#include "plugin_fixture.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

using namespace kelsdk_test;
using halvex::test::RunCommand;
using halvex::test::RuntimeDir;
using halvex::test::WaitUntil;

namespace {

// Lists the dynamic symbols a shared library defines. It runs nm -D --defined-only and keeps, from
// each output line, the text after its last space; lines with no space are skipped. If nm fails,
// the test is marked failed, but whatever output came back is still parsed, so the set comparison
// that follows reports the mismatch as well.
std::set<std::string> DefinedDynamic(const std::string& library)
{
    const auto r = RunCommand({"nm", "-D", "--defined-only", library});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.rfind(' ');
        if (space != std::string::npos)
            names.insert(line.substr(space + 1));
    }
    return names;
}

// Reads the signed 32-bit value at byte offset off through Le32. No bounds are checked, so off + 4
// must lie within b.
int32_t Get32(const Bytes& b, size_t off)
{
    return int32_t(Le32(b.data() + off));
}

// Writes v at off with the lowest byte first, so 0x77 becomes the bytes 77 00 00 00. There is no
// bounds check; off + 4 must lie within b.
void Put32(Bytes& b, size_t off, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// Returns the offsets at which two buffers differ, comparing only over the shorter length. Bytes
// one buffer holds beyond the other's end never appear, so callers check sizes separately where
// that matters.
std::vector<size_t> Diff(const Bytes& a, const Bytes& b)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            out.push_back(i);
    return out;
}

} // namespace

// Set equality fails on a missing symbol and on an extra one alike, so each library must export
// exactly its list and nothing besides.
TEST(KelsdkExports, ExactlyTheInterfaceAndTheLibraryEntries)
{
    std::set<std::string> orvo;
// ORVO_EXPORTS is an X-macro: each entry expands here to an insert of its stringized name, so the
// expected set follows the interface list without restating it.
#define KELSDK_TEST_NAME(n, name) orvo.insert(#name);
    ORVO_EXPORTS(KELSDK_TEST_NAME)
#undef KELSDK_TEST_NAME
    EXPECT_EQ(DefinedDynamic(RuntimeDir() + "/libKELSDK.so"), orvo);
    const std::set<std::string> quor = {
        "Quor_Init", "Quor_Cleanup", "Quor_SetConnectTime", "Quor_Login", "Quor_Logout",
        "Quor_SetAlarmCallback", "Quor_SubscribeAlarms", "Quor_UnsubscribeAlarms",
        "Quor_GetConfig", "Quor_SetConfig", "Quor_StartLive", "Quor_StopLive",
        "Quor_SetLiveDataCallback", "Quor_ClearLiveDataCallback", "Quor_QueryFiles",
        "Quor_PlayBack", "Quor_StopPlayBack", "Quor_PlayBackControl", "Quor_Download",
        "Quor_StopDownload", "Quor_PtzControl", "Quor_SearchDevices", "Quor_StartTalk",
        "Quor_SendTalk", "Quor_StopTalk"};
    // A std::set silently merges a duplicated literal, so this count guards the list itself: 25
    // distinct names must be written out.
    EXPECT_EQ(quor.size(), 25u);
    EXPECT_EQ(DefinedDynamic(RuntimeDir() + "/libQuorlib.so"), quor);
}

TEST_F(KelsdkPlugin, LoginFillsDeviceInfoByTheRecord)
{
    // The counts the simulated device reports, and the info the login must leave. The device type
    // is expected to come back as deviceClass.
    struct Case {
        int32_t analog, ip, in, out, type;
        LOGIN_DEVICE_INFO expected;
    };
    // Every field starts at a value no case produces, so a field the login leaves alone stays
    // visible. The two hostFlags must survive every login.
    const LOGIN_DEVICE_INFO host{99, 98, 97, 96, 95, {7, 8}, {0, 0}};
    // Fields are read in the order channels, alarmIn, alarmOut, ipChannels, deviceClass. In the
    // first case, 8 analog plus 4 IP channels give 12 channels, the alarm counts pass through, and
    // device type 1 becomes class 3; types 0, 2, 3 and 7 become 1, 2, 4 and 1. In the overflow
    // case, each 0x7FFFFFFF is capped to 254, so channels is 254 + 254 = 508, and an alarm output
    // count of -1 gives 0.
    const Case cases[] = {
        {8, 4, 4, 2, 1, {12, 4, 2, 4, 3, {7, 8}, {0, 0}}},
        {16, 0, 16, 4, 0, {16, 16, 4, 0, 1, {7, 8}, {0, 0}}},
        {4, 0, 1, 1, 2, {4, 1, 1, 0, 2, {7, 8}, {0, 0}}},
        {8, 8, 0, 0, 3, {16, 0, 0, 8, 4, {7, 8}, {0, 0}}},
        {8, 4, 2, 1, 7, {12, 2, 1, 4, 1, {7, 8}, {0, 0}}},
        // 255 = not reported: the host's values stay.
        {255, 4, 255, 255, 2, {99, 98, 97, 96, 2, {7, 8}, {0, 0}}},
        // IP channels not reported: none.
        {8, 255, 4, 2, 1, {8, 4, 2, 0, 3, {7, 8}, {0, 0}}},
        // Counts beyond what the record can carry (at most 254 each, a
        // negative one is none): the device logs in with the bound applied,
        // never with a sum that overflows.
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, -1, 2, {508, 254, 0, 254, 2, {7, 8}, {0, 0}}},
        {300, -5, 256, 1000, 1, {254, 254, 254, 0, 3, {7, 8}, {0, 0}}},
    };
    // The last case shows the bounds work independently: 300 analog channels become 254, -5 IP
    // channels count as none, and alarm counts of 256 and 1000 are both capped to 254.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "analog " << c.analog << " type " << c.type);
        devsim::quor::Config config;
        config.analogChannels = c.analog;
        config.ipChannels = c.ip;
        config.alarmIn = c.in;
        config.alarmOut = c.out;
        config.deviceType = c.type;
        // Each case starts its own device, so no reported count carries over from the previous
        // case.
        auto device = StartDevice(config);
        LOGIN_DEVICE_INFO info = host;
        const int login = Login(*device, &info);
        ASSERT_GT(login, 0);
        EXPECT_EQ(info.channels, c.expected.channels);
        EXPECT_EQ(info.alarmIn, c.expected.alarmIn);
        EXPECT_EQ(info.alarmOut, c.expected.alarmOut);
        EXPECT_EQ(info.ipChannels, c.expected.ipChannels);
        EXPECT_EQ(info.deviceClass, c.expected.deviceClass);
        EXPECT_EQ(info.hostFlags[0], 7);
        EXPECT_EQ(info.hostFlags[1], 8);
        // The first logout of a handle succeeds. The second call on the same handle must fail,
        // which shows the handle was released.
        EXPECT_TRUE(plugin.Orvo_Logout(login));
        EXPECT_FALSE(plugin.Orvo_Logout(login));
    }
    auto device = StartDevice();
    LOGIN_DEVICE_INFO info = host;
    // With the wrong password the login returns 0 and the info is not written: channels still
    // holds the host's 99.
    EXPECT_EQ(Login(*device, &info, "wrong"), 0);
    EXPECT_EQ(info.channels, 99);
    // FreeTcpPort gives a port with nothing listening on it, so the connection fails and the login
    // returns 0.
    EXPECT_EQ(plugin.Orvo_LoginDevice("127.0.0.1", halvex::test::FreeTcpPort(), "admin", "12345",
                                      &info, 0),
              0);
    // No stream was started in this test, and the key frame request for handle 1 returns false.
    EXPECT_FALSE(plugin.Orvo_MakeKeyFrame(1, 0, 0));
}

// The login carries user name and password of at most 255 bytes each. One
// byte more is refused, not sent cut: a device holding the cut text would
// let the wrong credential in.
TEST_F(KelsdkPlugin, CredentialsFillTheLoginOrAreRefused)
{
    // The device accepts credentials of exactly 255 bytes each, the longest the login can carry.
    devsim::quor::Config config;
    config.user = std::string(255, 'u');
    config.password = std::string(255, 'p');
    auto device = StartDevice(config);
    struct Case {
        std::string user, password;
        bool in;
    };
    // The second and third cases add one byte to one credential. A plug-in that cut the text to
    // 255 bytes would send the device's own credential and get in, so both of these logins must
    // fail.
    const Case cases[] = {
        {config.user, config.password, true},
        {config.user + "u", config.password, false},
        {config.user, config.password + "p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user.size() << " " << c.password.size());
        LOGIN_DEVICE_INFO info{};
        const int login =
            plugin.Orvo_LoginDevice("127.0.0.1", device->Port(), c.user.c_str(), c.password.c_str(), &info, 0);
        // Comparing login > 0 with the expected outcome covers both directions. Only successful
        // logins are logged out, so each case leaves the device with no session open.
        EXPECT_EQ(login > 0, c.in);
        if (login > 0)
            EXPECT_TRUE(plugin.Orvo_Logout(login));
    }
}

TEST_F(KelsdkPlugin, LiveFramesAreWellFormedAndStopEndsDelivery)
{
    devsim::quor::Config config;
    config.pace = 4;
    auto device = StartDevice(config);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    struct Stream {
        int channel, stream;
        Collected data;
        int handle = 0;
    };
    // Two channels with two stream numbers each. Every stream has its own Collected sink, so each
    // handle's deliveries are checked on their own.
    Stream streams[4] = {{0, 0, {}, 0}, {0, 2, {}, 0}, {1, 1, {}, 0}, {1, 4, {}, 0}};
    // Taken before any stream starts, so each key frame's packed time must fall between this
    // second minus one and the time of the check plus one.
    const time_t started = time(nullptr);
    for (Stream& s : streams) {
        s.handle = plugin.Orvo_StartRealPlay(login, s.channel, s.stream, 0, &Collected::Data,
                                             &s.data);
        ASSERT_GT(s.handle, 0);
    }
    for (Stream& s : streams) {
        // Waits until each stream holds two key frames. The order check below skips the pictures
        // before the first key frame, so pictures must arrive after it for that check to mean
        // anything.
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<Frame> frames;
            SplitFrames(s.data.Snapshot(), &frames);
            return std::count_if(frames.begin(), frames.end(),
                                 [](const Frame& f) { return f.kind == 0xFD; }) >= 2;
        }, std::chrono::seconds(10)));
    }
    for (Stream& s : streams) {
        ASSERT_TRUE(plugin.Orvo_StopRealPlay(s.handle, 0, 0));
        // The call count is taken right after the stop; it must not rise afterwards.
        const int calls = s.data.calls;
        std::vector<Frame> frames;
        ASSERT_TRUE(SplitFrames(s.data.Snapshot(), &frames));
        ASSERT_FALSE(frames.empty());
        // Whole frames from the first one delivered; a key frame follows.
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                                [](const Frame& f) { return f.kind == 0xFD; }));
        // The device shows the channel's normal recording: from the first
        // key frame on, the pictures are its access units in order, looped.
        // Its audio is the recording's A-law, 640 bytes behind every second
        // picture.
        std::vector<Bytes> recorded, sound;
        // Builds the reference from the device's own kind-0 recordings on this channel. Frames of
        // type 3 are the audio and go to sound; every other type is a picture.
        for (const auto& r : device->Recordings())
            if (r.kind == 0 && r.channel == s.channel)
                for (const auto& f : devsim::quor::RecordingFrames(r))
                    (f.type != 3 ? recorded : sound).push_back(f.payload);
        ASSERT_FALSE(recorded.empty());
        size_t heard = 0;
        for (const Frame& f : frames)
            if (f.kind == 0xF0) {
                // Each audio frame must equal one of the recording's audio frames, and heard makes
                // sure at least one audio frame arrived.
                EXPECT_NE(std::find(sound.begin(), sound.end(), f.payload), sound.end());
                ++heard;
            }
        EXPECT_GT(heard, 0u);
        // next equal to recorded.size() means no position has been placed yet. Pictures before the
        // first key frame are skipped; that key frame is then located in the recording. Every
        // later picture must be the next recorded one, wrapping at the end: with 250 pictures and
        // the key frame at 249, the following picture is compared with picture 0.
        size_t next = recorded.size(); // not yet placed
        for (const Frame& f : frames) {
            if (f.kind == 0xF0)
                continue;
            if (next == recorded.size()) {
                if (f.kind != 0xFD)
                    continue;
                next = size_t(std::find(recorded.begin(), recorded.end(), f.payload) - recorded.begin());
                ASSERT_LT(next, recorded.size()) << "a key frame the recording does not hold";
            }
            EXPECT_TRUE(f.payload == recorded[next]) << "picture " << next;
            next = (next + 1) % recorded.size();
        }
        for (const Frame& f : frames) {
            if (f.kind == 0xFD) {
                // Key frame headers carry 25 at byte 5, and 352 and 288 divided by 8 (44 and 36)
                // at bytes 6 and 7. Bytes 8 to 11 hold the packed time.
                EXPECT_EQ(f.header[5], 25);
                EXPECT_EQ(f.header[6], 352 / 8);
                EXPECT_EQ(f.header[7], 288 / 8);
                const uint32_t t = Le32(f.header.data() + 8);
                EXPECT_GE(t, PackedTime(started - 1));
                EXPECT_LE(t, PackedTime(time(nullptr) + 1));
            }
            if (f.kind != 0xF0) {
                ASSERT_GE(f.payload.size(), 5u);
                // Every picture payload opens with the bytes 0 0 0 1. The low five bits of the
                // next byte must be 7 for a key frame and 1 for any other picture.
                EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + 4), (Bytes{0, 0, 0, 1}));
                // Key frames carry their parameter sets first.
                EXPECT_EQ(f.payload[4] & 0x1F, f.kind == 0xFD ? 7 : 1);
            } else {
                // Audio frames carry 14 at header byte 4 and exactly 640 payload bytes.
                EXPECT_EQ(f.header[4], 14);
                EXPECT_EQ(f.payload.size(), 640u);
            }
        }
        // The device keeps streaming the other links; this one is quiet now.
        const int sentBefore = device->LiveFramesSent();
        // When the last stream is checked, every link has been stopped, so LiveFramesSent would
        // never rise; the wait is skipped for it.
        ASSERT_TRUE(s.handle == streams[3].handle ||
                    WaitUntil([&] { return device->LiveFramesSent() > sentBefore + 5; }));
        EXPECT_EQ(s.data.calls, calls);
    }
    // A handle that was already stopped cannot be stopped again.
    EXPECT_FALSE(plugin.Orvo_StopRealPlay(streams[0].handle, 0, 0));
    // Channel 40 is refused, with 0 as the handle.
    EXPECT_EQ(plugin.Orvo_StartRealPlay(login, 40, 0, 0, &Collected::Data, nullptr), 0);
    // A login handle 1000 above a real one is unknown and refused.
    EXPECT_EQ(plugin.Orvo_StartRealPlay(login + 1000, 0, 0, 0, &Collected::Data, nullptr), 0);
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

TEST_F(KelsdkPlugin, PtzCommandsReachTheDeviceAsTheFamilyCodes)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    // code is the device PTZ code the call must reach, with -1 meaning refused. tourOrder marks
    // the codes for which the device receives p0 first and p4 second, instead of the other way
    // round.
    struct Case {
        int mode, command;
        uint8_t stop;
        int code; // -1: refused
        bool tourOrder;
    };
    // In mode 0, command 4 maps to code 9, and command 13 maps to 28, or to 29 with stop set. Mode
    // 1 accepts commands 11 to 15 and refuses commands that mode 0 takes. Mode 2 behaves as mode
    // 0.
    const Case cases[] = {
        {0, 0, 0, 0, false},   {0, 1, 1, 1, false},   {0, 2, 0, 2, false},   {0, 3, 0, 3, false},
        {0, 4, 0, 9, false},   {0, 5, 0, 8, false},   {0, 6, 0, 11, false},  {0, 7, 0, 10, false},
        {0, 8, 0, 12, false},  {0, 9, 0, 13, false},  {0, 10, 0, 19, false}, {0, 13, 0, 28, true},
        {0, 13, 1, 29, true},  {0, 32, 0, 4, false},  {0, 33, 0, 6, false},  {0, 34, 0, 5, false},
        {0, 35, 1, 7, false},  {0, 39, 0, 20, false}, {0, 40, 0, 21, false}, {0, 41, 0, 22, false},
        {0, 42, 0, 23, false}, {0, 43, 0, 24, false}, {0, 44, 0, 25, false},
        {2, 4, 0, 9, false}, // any mode but 1 is direct
        {0, 11, 0, -1, false}, {0, 12, 0, -1, false}, {0, 14, 0, -1, false},
        {0, 45, 0, -1, false}, {0, 47, 0, -1, false}, {0, 52, 0, -1, false},
        {0, 53, 0, -1, false}, {0, 99, 0, -1, false},
        {1, 11, 0, 17, false}, {1, 12, 0, 18, false}, {1, 13, 0, 26, true},
        {1, 14, 0, 27, true},  {1, 15, 0, 30, true},  {1, 4, 0, -1, false},
        {1, 0, 0, -1, false},  {1, 10, 0, -1, false},
    };
    // n makes each case's p0, p4 and p8 distinct, so a parameter left over from an earlier call
    // cannot satisfy the checks.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " command " << c.command);
        PTZ_CTRL_PARAM p{};
        p.p0 = 100 + n;
        p.p4 = 200 + n;
        p.p8 = 300 + n;
        p.p12 = 400;
        p.p16 = 500;
        p.stop = c.stop;
        // Counting device calls before and after shows whether a refused command still reached the
        // device.
        const size_t before = device->PtzCalls().size();
        // The last argument is the negation of stop, passed alongside the stop byte inside the
        // block.
        const bool ok = plugin.Orvo_SendPtzCtrl(login, 3, c.command, &p, nullptr, c.mode, !c.stop);
        const auto calls = device->PtzCalls();
        if (c.code < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(calls.size(), before);
        } else {
            EXPECT_TRUE(ok);
            ASSERT_EQ(calls.size(), before + 1);
            const auto& call = calls.back();
            EXPECT_EQ(call.channel, 3);
            EXPECT_EQ(call.code, c.code);
            // Without tourOrder, the device gets p4 first and p0 second; with it, p0 then p4. p8
            // is always third. p12 and p16 are filled in but not checked.
            EXPECT_EQ(call.first, c.tourOrder ? p.p0 : p.p4);
            EXPECT_EQ(call.second, c.tourOrder ? p.p4 : p.p0);
            EXPECT_EQ(call.third, p.p8);
            EXPECT_EQ(call.stop, c.stop);
        }
        ++n;
    }
    // A null parameter block is refused.
    EXPECT_FALSE(plugin.Orvo_SendPtzCtrl(login, 3, 0, nullptr, nullptr, 0, false));
}

TEST_F(KelsdkPlugin, EncodingConfigurationReadsAndWritesTheDeviceRecord)
{
    auto device = StartDevice(); // version text V2.62.R07: command 68
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    // The host layout is a leading int holding the channel, then 32 entries of 176 bytes from
    // offset 4 to 5636, then 32 more entries of 176 bytes ending exactly at 11268.
    Bytes host(11268, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 7, 2, host.data(), 0, 0, false));
    // For this device, type 7 is served by command 68, whose record is 88 bytes per channel.
    const Bytes rec = device->Record(68, 2);
    ASSERT_EQ(rec.size(), 88u);
    EXPECT_EQ(Get32(host, 0), 2);
    // For channel 2, the first entry starts at 4 + 352 = 356 and the second at 5636 + 352 = 5988.
    const size_t m = 4 + 176 * 2, s = 5636 + 176 * 2;
    // Each check pairs a host field with a device field. Host int 8 of the first entry comes from
    // device int 4. Host int 32 widens the single device byte 40, and int 36 of the second entry
    // widens byte 85.
    EXPECT_EQ(Get32(host, m + 0), Get32(rec, 0));
    EXPECT_EQ(Get32(host, m + 8), Get32(rec, 4));
    EXPECT_EQ(Get32(host, m + 20), Get32(rec, 16));
    EXPECT_EQ(Get32(host, m + 28), Get32(rec, 24));
    EXPECT_EQ(Get32(host, m + 32), rec[40]);
    EXPECT_EQ(Get32(host, s + 36), rec[85]);
    EXPECT_EQ(Get32(host, s + 24), Get32(rec, 64));

    // Read-modify-write changes exactly the mapped device bytes.
    Put32(host, m + 8, 0x0BADF00D);
    // s + 32 maps to the single device byte 84, so only the low byte of 0x77 lands there. The
    // other 87 bytes must stay exactly as the device had them.
    Put32(host, s + 32, 0x77);
    const Bytes before = device->Record(68, 2);
    const Bytes otherBefore = device->Record(68, 3);
    ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 7, 2, host.data(), 0, false));
    const Bytes after = device->Record(68, 2);
    Bytes expected = before;
    Put32(expected, 4, 0x0BADF00D);
    expected[84] = 0x77;
    EXPECT_EQ(after, expected);
    // A write naming channel 2 leaves channel 3's record untouched.
    EXPECT_EQ(device->Record(68, 3), otherBefore);

    // All channels.
    Bytes all(11268, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 7, -1, all.data(), 2000, 0, false));
    // Channel -1 fills every entry and stores -1 as the leading int.
    EXPECT_EQ(Get32(all, 0), -1);
    for (int ch = 0; ch < 32; ++ch)
        EXPECT_EQ(Get32(all, 4 + 176 * size_t(ch)), Get32(device->Record(68, ch), 0));
    // Channels run from 0 to 31; channel 32 is refused.
    EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 7, 32, all.data(), 2000, 0, false));
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

TEST_F(KelsdkPlugin, OlderDevicesUseTheOlderEncodingCommand)
{
    devsim::quor::Config config;
    // This version makes type 7 use command 19 instead of 68, with its own field offsets.
    config.version = "V2.100";
    auto device = StartDevice(config);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    Bytes host(11268, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 7, 1, host.data(), 0, 0, false));
    const Bytes rec = device->Record(19, 1);
    // For channel 1, the entries start at 180 and 5812. The second entry's int 0 comes from device
    // int 132, and its int 20 goes to device offset 148.
    const size_t m = 4 + 176, s = 5636 + 176;
    EXPECT_EQ(Get32(host, m + 8), Get32(rec, 4));
    EXPECT_EQ(Get32(host, s + 0), Get32(rec, 132));
    EXPECT_EQ(Get32(host, s + 36), rec[173]);
    Put32(host, s + 20, 4242);
    const Bytes before = device->Record(19, 1);
    ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 7, 1, host.data(), 0, false));
    Bytes expected = before;
    Put32(expected, 148, 4242);
    EXPECT_EQ(device->Record(19, 1), expected);
}

TEST_F(KelsdkPlugin, ConfigurationWritesChangeOnlyTheMappedDeviceBytes)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);

    // Type 24, one channel: name and the int at device offset 48.
    {
        // The layout is an 8-byte head and 32 entries of 280 bytes. Channel 4's entry starts at 8
        // + 1120 = 1128, with its name at +4 and an int at +264; that int lands at device offset
        // 48 of record 21.
        Bytes host(8 + 32 * 280, 0);
        ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 24, 4, host.data(), 0, 0, false));
        const size_t e = 8 + 280 * 4;
        // The name field is cleared before the copy, so no byte of the old name survives after
        // "yard". The expected record is cleared the same way.
        std::memset(&host[e + 4], 0, 32);
        std::memcpy(&host[e + 4], "yard", 4);
        Put32(host, e + 264, 1234);
        const Bytes before = device->Record(21, 4);
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 24, 4, host.data(), 0, false));
        Bytes expected = before;
        std::memset(&expected[0], 0, 32);
        std::memcpy(&expected[0], "yard", 4);
        Put32(expected, 48, 1234);
        EXPECT_EQ(device->Record(21, 4), expected);
    }
    // Type 25, all channels: one int of channel 9 (device offset 12).
    {
        // 42888 = 8 + 32 × 1340. Channel 9's entry starts at 12068, and its int at +1260 maps to
        // device offset 12.
        Bytes host(42888, 0);
        ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 25, -1, host.data(), 0, 0, false));
        const Bytes before = device->Record(27, -1);
        Put32(host, 8 + 1340 * 9 + 1260, -7);
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 25, -1, host.data(), 0, false));
        const Bytes after = device->Record(27, -1);
        // The device record holds 32 channels of 1560 bytes each, 49920 bytes in all.
        ASSERT_EQ(after.size(), 49920u);
        // Besides the int, enable words of the schedule come back as 0/1.
        for (size_t i : Diff(before, after)) {
            // Splits a changed offset into a channel and an offset within it: byte 14052 is
            // channel 9, offset 12, which is the edited int. The schedule holds 42 entries of 28
            // bytes from offset 296. Only the first four bytes of each entry, the enable word, may
            // change.
            const size_t ch = i / 1560, off = i % 1560;
            const bool scheduleEnable = off >= 296 && off < 296 + 1176 && (off - 296) % 28 < 4;
            const bool edited = ch == 9 && off >= 12 && off < 16;
            EXPECT_TRUE(scheduleEnable || edited) << "byte " << i;
        }
        EXPECT_EQ(Get32(after, 1560 * 9 + 12), -7);
    }
    // Type 26 selector 1: a mask of channel 0 (device word at 4).
    {
        Bytes host(283408, 0);
        ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 26, 0, host.data(), 0, 1, false));
        // The entry read under selector 1 starts at 16 + 2 × 32 × 2952 = 188944. Its 32-byte mask
        // at +2833 is cleared and byte 2 is set, which the device stores as the word 4, that is
        // bit 2.
        const size_t e = 16 + 2 * 32 * 2952;
        std::memset(&host[e + 2833], 0, 32);
        host[e + 2833 + 2] = 1;
        const Bytes before = device->Record(26, 0);
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 26, 0, host.data(), 1, false));
        const Bytes after = device->Record(26, 0);
        EXPECT_EQ(uint32_t(Get32(after, 4)), 4u);
        for (size_t i : Diff(before, after)) {
            // In this record the schedule starts at offset 292 rather than 296.
            const bool scheduleEnable = i >= 292 && i < 292 + 1176 && (i - 292) % 28 < 4;
            EXPECT_TRUE(scheduleEnable || (i >= 4 && i < 8)) << "byte " << i;
        }
        // Selector 3 is refused for this type.
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 26, 0, host.data(), 0, 3, false));
    }
    // Type 22: addresses back as bytes in text order, both records written.
    {
        Bytes host(108, 0);
        ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 22, 0, host.data(), 0, 0, false));
        // The address goes in as text in a 20-byte field. The plug-in turns it into the four bytes
        // at offset 64 of record 20, in text order. The int at host offset 104 is written to int 0
        // of record 37, whose int 36 stays 0.
        std::memset(&host[0], 0, 20);
        std::memcpy(&host[0], "10.20.30.40", 11);
        host[104] = 1;
        host[105] = 0;
        host[106] = 0;
        host[107] = 0;
        const Bytes net = device->Record(20, -1);
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 22, 0, host.data(), 0, false));
        Bytes expected = net;
        expected[64] = 10;
        expected[65] = 20;
        expected[66] = 30;
        expected[67] = 40;
        EXPECT_EQ(device->Record(20, -1), expected);
        const Bytes extra = device->Record(37, -1);
        EXPECT_EQ(Get32(extra, 0), 1);
        EXPECT_EQ(Get32(extra, 36), 0);
    }
    // Type 27: the clock record gets the PC's local time, month 0-11.
    {
        const Bytes before = device->Record(18, 0);
        const time_t now = time(nullptr);
        // Type 27 is written with no buffer. The clock fields are compared with the local time
        // taken just before the call, the month as 0 to 11. The 160 bytes from offset 32 must stay
        // as they were, and reading type 27 is refused.
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 27, 0, nullptr, 0, false));
        const Bytes after = device->Record(18, 0);
        struct tm lt {};
        localtime_r(&now, &lt);
        EXPECT_EQ(Get32(after, 0), lt.tm_year + 1900);
        EXPECT_EQ(Get32(after, 4), lt.tm_mon);
        EXPECT_EQ(Get32(after, 8), lt.tm_mday);
        EXPECT_EQ(Get32(after, 12), lt.tm_wday);
        EXPECT_EQ(0, std::memcmp(after.data() + 32, before.data() + 32, 160));
        Bytes host(16, 0);
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 27, 0, host.data(), 0, 0, false));
    }
    // Raw: the type is the device command, unconverted.
    {
        Bytes raw(2048, 0);
        // true selects raw mode: type 31 is the device command itself, and the buffer is its
        // record byte for byte. Writing back one changed byte shows that the write is raw as well.
        ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 31, -1, raw.data(), 0, 0, true));
        EXPECT_EQ(raw, device->Record(31, -1));
        raw[5] = uint8_t(raw[5] + 1);
        ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 31, -1, raw.data(), 0, true));
        EXPECT_EQ(raw, device->Record(31, -1));
        // A command the library has no record size for is refused; a
        // device that is no decoder refuses the decoder's record.
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 99, 0, raw.data(), 0, 0, true));
        Bytes tours(214660, 0);
        // A buffer of the full tour size does not help, because this device is no decoder.
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 5, 0, tours.data(), 0, 0, true));
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 5, 0, raw.data(), 0, 0, false));
        // Types 21 and 28, which the read-only test reads, cannot be written.
        EXPECT_FALSE(plugin.Orvo_SetDevConfig(login, 21, 0, raw.data(), 0, false));
        EXPECT_FALSE(plugin.Orvo_SetDevConfig(login, 28, 0, raw.data(), 0, false));
    }
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

TEST_F(KelsdkPlugin, DecoderRecordsTravelRawAsTheirCommands)
{
    devsim::quor::Config config;
    // A decoder device answers commands 5 and 6 from its decoder records.
    config.decoder = true;
    devsim::quor::Device* device = StartDevice(config);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    // Type 5: the whole tour list whatever the output; a write naming output
    // 2 changes that output only.
    Bytes tours(214660, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 5, 2, tours.data(), 0, 0, true));
    EXPECT_EQ(tours, device->Decoder().Read(5));
    EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 5, 2, tours.data(), 0, 0, false));  // no converter
    Bytes edited = tours;
    edited[4 + 2 * 6708 + 12] = 42;  // output 2's stay time
    edited[4 + 3 * 6708 + 12] = 43;  // output 3: not named, not taken
    // Only the output the call names is taken from the buffer.
    ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 5, 2, edited.data(), 0, true));
    Bytes expected = tours;
    expected[4 + 2 * 6708 + 12] = 42;
    EXPECT_EQ(device->Decoder().Read(5), expected);
    EXPECT_FALSE(plugin.Orvo_SetDevConfig(login, 5, 32, edited.data(), 0, true));  // refused by the device
    // Type 6: the display record.
    Bytes display(2624, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 6, -1, display.data(), 0, 0, true));
    EXPECT_EQ(display, device->Decoder().Read(6));
    display[4] = 0;
    ASSERT_TRUE(plugin.Orvo_SetDevConfig(login, 6, -1, display.data(), 0, true));
    EXPECT_EQ(device->Decoder().Read(6), display);
    EXPECT_TRUE(plugin.Orvo_Logout(login));
}

TEST_F(KelsdkPlugin, ReadOnlyTypesMatchTheDeviceRecords)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    // The layout is 32 entries of 36 bytes: each holds the channel index, then 32 name bytes
    // copied from record 31 at offset 64 × i.
    Bytes names(1152, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 1, -1, names.data(), 0, 0, false));
    const Bytes rec31 = device->Record(31, -1);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(Get32(names, 36 * size_t(i)), i);
        EXPECT_EQ(0, std::memcmp(&names[36 * size_t(i) + 4], &rec31[64 * size_t(i)], 32));
    }
    Bytes talk(1092, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 2, 0, talk.data(), 0, 0, false));
    // Only the first 20 bytes of channel 0's talk record are checked.
    EXPECT_EQ(Bytes(talk.begin(), talk.begin() + 20),
              (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0}));
    Bytes id(512, 0);
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 21, 0, id.data(), 0, 0, false));
    // Two NUL-terminated texts, at offsets 0 and 256.
    EXPECT_STREQ(reinterpret_cast<char*>(&id[0]), "quorlib-sim");
    EXPECT_STREQ(reinterpret_cast<char*>(&id[256]), "V2.62.R07");
    Bytes osd(8 + 32 * 72, 0);
    // Channel 40 lies outside the 32 channels, yet the read succeeds and fills all 32 entries of
    // 72 bytes after an 8-byte head. The 16 bytes at +52 of each entry come from record 30 at 348
    // × ch + 28.
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 23, 40, osd.data(), 0, 0, false));
    const Bytes rec30 = device->Record(30, -1);
    for (int ch = 0; ch < 32; ++ch) {
        EXPECT_EQ(Get32(osd, 8 + 72 * size_t(ch)), ch);
        EXPECT_EQ(0, std::memcmp(&osd[8 + 72 * size_t(ch) + 52], &rec30[348 * size_t(ch) + 28], 16));
    }
    Bytes cap(140, 0);
    // Channel 2 succeeds while channel 1 is refused. Byte 0 holds 17, and bytes 4 to 27 copy
    // channel 0's record 10.
    ASSERT_TRUE(plugin.Orvo_GetDevConfig(login, 28, 2, cap.data(), 0, 0, false));
    EXPECT_EQ(cap[0], 17);
    EXPECT_EQ(0, std::memcmp(&cap[4], device->Record(10, 0).data(), 24));
    EXPECT_FALSE(plugin.Orvo_GetDevConfig(login, 28, 1, cap.data(), 0, 0, false));
}

TEST_F(KelsdkPlugin, TimeSyncSendsTheLocalTimeAsCommand45)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    // Taken before the call; the sent time must lie within 2 seconds of it.
    const time_t now = time(nullptr);
    ASSERT_TRUE(plugin.Orvo_SynDeviceTime(login));
    const Bytes rec = device->Record(45, -1);
    ASSERT_EQ(rec.size(), 32u);
    struct tm lt {};
    // Command 45 carries the month as 1 to 12, unlike the 0 to 11 of the type-27 clock record.
    // tm_isdst = -1 lets mktime decide daylight saving time itself.
    lt.tm_year = Get32(rec, 0) - 1900;
    lt.tm_mon = Get32(rec, 4) - 1;
    lt.tm_mday = Get32(rec, 8);
    lt.tm_hour = Get32(rec, 16);
    lt.tm_min = Get32(rec, 20);
    lt.tm_sec = Get32(rec, 24);
    lt.tm_isdst = -1;
    // The ints at offsets 12 and 28 must be zero.
    EXPECT_EQ(Get32(rec, 12), 0);
    EXPECT_EQ(Get32(rec, 28), 0);
    EXPECT_LE(std::abs(double(mktime(&lt) - now)), 2.0);
    // An unknown login is refused.
    EXPECT_FALSE(plugin.Orvo_SynDeviceTime(login + 1000));
}

// Uninit while a login, a stream start and a configuration call run on the
// manager: it stops the manager's streams at once (none calls the host once
// it returned), the device library stays up until the last of those calls
// returned, and a plug-in initialised again meanwhile keeps playing when the
// old manager ends.
TEST_F(KelsdkPlugin, UnInitUnderRunningCallsThenInitAgainAndPlay)
{
    devsim::quor::Device* stalled = StartDevice();
    // Two devices, so stalling one leaves the other streaming to the old manager.
    devsim::quor::Device* live = StartDevice();
    const int stalledLogin = Login(*stalled);
    const int liveLogin = Login(*live);
    ASSERT_GT(stalledLogin, 0);
    ASSERT_GT(liveLogin, 0);
    Collected old;
    ASSERT_GT(plugin.Orvo_StartRealPlay(liveLogin, 0, 0, 0, &Collected::Data, &old), 0);
    // Positive control: the old manager's stream does call the host.
    ASSERT_TRUE(WaitUntil([&] { return old.calls.load() > 0; }, std::chrono::seconds(10)));

    // Three calls that the stalled device leaves waiting on their limit.
    stalled->SetStall(true);
    // Each call blocks on the stalled device until its own time limit runs out; the login must
    // then fail with 0.
    std::thread login([&] {
        LOGIN_DEVICE_INFO info{};
        EXPECT_EQ(Login(*stalled, &info), 0);
    });
    Collected never;
    std::thread start([&] {
        EXPECT_EQ(plugin.Orvo_StartRealPlay(stalledLogin, 1, 0, 0, &Collected::Data, &never), 0);
    });
    std::thread config([&] {
        std::vector<uint8_t> record(396);
        // A raw command-17 read into a 396-byte buffer, expected to fail once the device never
        // answers.
        EXPECT_FALSE(plugin.Orvo_GetDevConfig(stalledLogin, 17, 0, record.data(), 5000, 0, true));
    });
    // All three requests must be in flight before uninit; otherwise uninit could run with nothing
    // pending and prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return stalled->StalledRequests() >= 3; }, std::chrono::seconds(5)));

    plugin.Orvo_UnInitSDK();
    // Snapshot taken once uninit has returned. Any later rise means a stream of the old manager
    // called the host.
    const int oldCalls = old.calls.load();
    // The device library is still up for the calls that run: the test's own
    // login through the very library the plug-in opened goes through.
    void* quor = dlopen((RuntimeDir() + "/libQuorlib.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(quor, nullptr);
    using LoginFn = int (*)(const char*, uint16_t, const char*, const char*, void*, int, int*);
    using LogoutFn = int (*)(int);
    auto quorLogin = reinterpret_cast<LoginFn>(dlsym(quor, "Quor_Login"));
    auto quorLogout = reinterpret_cast<LogoutFn>(dlsym(quor, "Quor_Logout"));
    ASSERT_TRUE(quorLogin && quorLogout);
    std::vector<uint8_t> record(396);
    int error = -1;
    // On failure, error is filled in and printed with the check.
    const int probe = quorLogin("127.0.0.1", live->Port(), "admin", "12345", record.data(), 0, &error);
    EXPECT_GT(probe, 0) << "the library was released under running calls, error " << error;
    if (probe > 0)
        EXPECT_EQ(quorLogout(probe), 1);
    // A second uninit does nothing.
    plugin.Orvo_UnInitSDK();

    // Initialised again while the old manager's calls still run, and played.
    ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
    const int again = Login(*live);
    ASSERT_GT(again, 0);
    Collected fresh;
    ASSERT_GT(plugin.Orvo_StartRealPlay(again, 0, 0, 0, &Collected::Data, &fresh), 0);
    // Twenty calls of the new stream give an old stream a long enough window to show itself.
    ASSERT_TRUE(WaitUntil([&] { return fresh.calls.load() >= 20; }, std::chrono::seconds(10)));
    EXPECT_EQ(old.calls.load(), oldCalls) << "a stream of the old manager called the host after uninit";

    // The old manager ends with its last call; the new one keeps playing.
    stalled->Stop();
    login.join();
    start.join();
    config.join();
    const int before = fresh.calls.load();
    // The new stream must keep delivering, 20 more calls, after the old manager ended.
    EXPECT_TRUE(WaitUntil([&] { return fresh.calls.load() >= before + 20; }, std::chrono::seconds(10)))
        << "the old manager's end released the library under the new one";
    EXPECT_EQ(old.calls.load(), oldCalls);
    // That start failed, so its sink must never have been called.
    EXPECT_EQ(never.calls.load(), 0);
    // Drops the reference that dlopen took.
    dlclose(quor);
}

// A count the device does not report, or reports beyond what a record can
// name, is told through the log switch, and only when it is on.
TEST_F(KelsdkPlugin, CountsNotTakenAsReportedAreToldThroughTheLogSwitch)
{
    devsim::quor::Config config;
    // 300 is beyond the bound, and 255 means the alarm outputs are not reported; each case is
    // expected to produce one log line.
    config.analogChannels = 300;
    config.alarmOut = 255;
    auto device = StartDevice(config);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // KELSDK_LOG is set to 1 only in the second pass and removed in the first.
        if (on)
            setenv("KELSDK_LOG", "1", 1);
        else
            unsetenv("KELSDK_LOG");
        // stderr is captured around the login alone, so the comparison sees only what the login
        // wrote.
        testing::internal::CaptureStderr();
        LOGIN_DEVICE_INFO info{};
        // 9 must survive, because an unreported count leaves the host's value.
        info.alarmOut = 9;
        const int login = Login(*device, &info);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_GT(login, 0);
        // The analog count is capped to 254, and 4 more channels are added on top.
        EXPECT_EQ(info.channels, 254 + 4);
        EXPECT_EQ(info.alarmOut, 9);
        EXPECT_EQ(err, on ? "device reports 300 analog channels, taken as 254\n"
                            "device does not report its alarm outputs (255)\n"
                          : "");
        EXPECT_TRUE(plugin.Orvo_Logout(login));
    }
    // Unset so that later tests run without logging.
    unsetenv("KELSDK_LOG");
}
