// The broadcast engine against four simulated devices announcing the four
// codings: one capture becomes one packet per link in each device's coding,
// silent devices are dropped at the time-out limit, and the microphone is
// shared with voice talk by one owner at a time.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "codec/AudioCodec.h"
#include "devsim/devsim.h"
#include "devsim/talk_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "messcallback/MessCallBack.h"
#include "testsupport.h"
#include "voice/AudioMonopolize.h"
#include "voice/VoiceCast.h"
#include "voice/VoiceTalk.h"
#include "voice/VoiceTiming.h"
#include "voice_test_util.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;
using voicetest::Samples;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;
    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    size_t Count(uint32_t type, int32_t index)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& s : seen)
            n += s.first == type && s.second == index;
        return n;
    }
};

struct Device {
    explicit Device(uint8_t type) : talk(device)
    {
        talk.SetAudioType(type);
    }
    bool Start()
    {
        if (!device.Start())
            return false;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        return user >= 0;
    }
    devsim::Device device;
    devsim::TalkService talk;
    int user = -1;
    int index = -1;
};

bool WideBandCodecPresent()
{
    void* encoder = AudioCodec16k_CreateEncoder();
    if (encoder == kAudioCodecNone)
        return false;
    AudioCodec16k_DestroyEncoder(encoder);
    return true;
}

class CastEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
        cast->Init();
        for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(6)})
            devices.push_back(std::make_unique<Device>(type));
        for (auto& d : devices)
            ASSERT_TRUE(d->Start());
    }
    void TearDown() override
    {
        cast->StopCapture();
        SetVoiceTimingOverride(0, 0);
        GetGlobalCtrl()->Fini();
    }
    void AddAll()
    {
        for (auto& d : devices) {
            ASSERT_EQ(cast->AddDevice(d->user, 0, 0, &d->index), 0) << LastError();
            cast->Init();
        }
    }
    static std::string Head(const devsim::TalkItem& item)
    {
        return std::string(item.bytes.begin(), item.bytes.begin() + 4);
    }
    // The frames of a link without their heads.
    static std::string Frames(const devsim::TalkLinkRecord& link)
    {
        std::string out;
        for (const auto& item : link.items)
            out.append(item.bytes.begin() + 4, item.bytes.end());
        return out;
    }

    CVoiceCastEngine* cast = GetVoiceCastEngine();
    Exceptions exceptions;
    std::vector<std::unique_ptr<Device>> devices;   // types 0, 1, 2, 6
};

// Each capture handed to the engine gives one 324-byte packet beginning
// 00 00 00 02 on the G.711 links, coded from the capture decimated by
// keeping every second sample; codings whose coder is not open send nothing.
TEST_F(CastEngine, OneCaptureOnePacketPerLink)
{
    VOICE_REQUIRE_FFMPEG();
    VOICE_REQUIRE_SPEECH_TOOLS();
    ASSERT_NO_FATAL_FAILURE(AddAll());
    const Samples capture = voicetest::TestSignal(16000, 0.4);
    const size_t buffers = capture.size() / 640;
    for (size_t k = 0; k < buffers; ++k) {
        cast->CastAudio(reinterpret_cast<const char*>(capture.data() + k * 640), 1280);
        ASSERT_TRUE(devices[1]->talk.WaitForItems(0, k + 1, 5s)) << k;
        ASSERT_TRUE(devices[2]->talk.WaitForItems(0, k + 1, 5s)) << k;
    }
    cast->CastAudio(reinterpret_cast<const char*>(capture.data()), 640);   // wrong size: dropped
    Samples decimated;
    for (size_t i = 0; i < buffers * 640; i += 2)
        decimated.push_back(capture[i]);
    TempDir dir;
    for (int d : {1, 2}) {
        const auto link = devices[size_t(d)]->talk.Links()[0];
        ASSERT_EQ(link.items.size(), buffers);
        for (const auto& item : link.items) {
            ASSERT_EQ(item.bytes.size(), 324u);
            ASSERT_EQ(Head(item), std::string("\0\0\0\2", 4));
        }
        const Samples decoded = voicetest::FfmpegDecode(dir, d, Frames(link));
        ASSERT_EQ(decoded.size(), decimated.size());
        size_t bad = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
            bad += std::abs(decoded[i] - decimated[i]) > voicetest::G711HalfStep(decimated[i]);
        EXPECT_EQ(bad, 0u) << d;
    }
    for (int d : {0, 3})
        EXPECT_EQ(devices[size_t(d)]->talk.Links()[0].items.size(), 0u);
}

// The index checks, and the microphone: the capture cannot start while a
// talk holds it.
TEST_F(CastEngine, RemoveDeviceChecksAndMicrophoneOwner)
{
    EXPECT_EQ(cast->RemoveDevice(100), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(cast->RemoveDevice(5), -1);
    EXPECT_EQ(LastError(), 12u);

    CVoiceTalkEngine* talk = GetVoiceTalkEngine();
    talk->Init();
    VOICE_TALK_START_PARAM p = {};
    p.userId = devices[1]->user;
    p.localAudio = 1;
    p.talkCommand = devsim::kCmdTalkLegacy;
    p.socket = -1;
    int handle = -1;
    ASSERT_EQ(talk->StartVoiceCom(&p, &handle), 0) << LastError();
    EXPECT_EQ(cast->StartCapture(nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), 69u);
    ASSERT_EQ(talk->StopVoiceCom(handle), 0);
    EXPECT_EQ(AudioInOwner(), -1);

    ASSERT_NO_FATAL_FAILURE(AddAll());
    ASSERT_EQ(cast->RemoveDevice(devices[2]->index), 0);
    EXPECT_TRUE(devices[2]->talk.WaitForOpenLinks(0, 5s));
    EXPECT_EQ(cast->RemoveDevice(devices[2]->index), -1);
    ASSERT_EQ(cast->RemoveUserDevices(devices[1]->user), 0);
    EXPECT_TRUE(devices[1]->talk.WaitForOpenLinks(0, 5s));
    EXPECT_EQ(devices[0]->talk.OpenLinks(), 1u);
}

// A device that sends audio keeps its link through gaps longer than the
// receive time-out; a silent one ends at the limit with 0x8001.
TEST_F(CastEngine, SilentDeviceEndsTalkingDeviceStays)
{
    SetVoiceTimingOverride(100, 3);
    devices[1]->talk.SetDownlink(std::vector<uint8_t>(64, 1), 64, 150ms, true);
    ASSERT_NO_FATAL_FAILURE(AddAll());
    const int silent = devices[2]->index;
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, silent) == 1; }, 5s));
    EXPECT_TRUE(devices[2]->talk.WaitForOpenLinks(0, 5s));
    // The talking device lives on through more than three gaps.
    ASSERT_TRUE(WaitUntil([&] { return devices[1]->talk.Links()[0].downlinkPackets >= 6; }, 5s));
    EXPECT_EQ(devices[1]->talk.OpenLinks(), 1u);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, devices[1]->index), 0u);
    // A dropped link ends with 0x8001 too.
    devices[3]->talk.DropLinks();
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, devices[3]->index) == 1; }, 5s));
}

// The capture itself (needs every coder): one packet per 40 ms on every
// link, 84 bytes with head 1 for the 16 kHz and ADPCM codings; stopping the
// capture ends every session and frees the microphone for a talk.
TEST_F(CastEngine, CaptureToAllFourCodings)
{
    if (!WideBandCodecPresent())
        GTEST_SKIP() << "the wide-band codec is not in this build";
    VOICE_REQUIRE_FFMPEG();
    VOICE_REQUIRE_SPEECH_TOOLS();
    TempDir dir;
    const Samples capture = voicetest::TestSignal(16000, 1.0);
    halvex::test::WriteFile(dir.file("mic.raw"), voicetest::ToBytes(capture));
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("mic.raw").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(AddAll());
    ASSERT_EQ(cast->StartCapture(nullptr, nullptr), 0) << LastError();
    for (auto& d : devices)
        ASSERT_TRUE(d->talk.WaitForItems(0, 20, 5s));
    ASSERT_EQ(cast->StopCapture(), 0);
    for (size_t d = 0; d < devices.size(); ++d) {
        const auto link = devices[d]->talk.Links()[0];
        const bool g711 = d == 1 || d == 2;
        for (const auto& item : link.items) {
            ASSERT_EQ(item.bytes.size(), g711 ? 324u : 84u) << d;
            ASSERT_EQ(Head(item), std::string(g711 ? "\0\0\0\2" : "\0\0\0\1", 4)) << d;
        }
        EXPECT_TRUE(devices[d]->talk.WaitForOpenLinks(0, 5s));
    }
    Samples decimated;
    for (size_t i = 0; i < capture.size(); i += 2)
        decimated.push_back(capture[i]);
    const Samples adpcm = voicetest::FfmpegDecode(dir, 6, Frames(devices[3]->talk.Links()[0]));
    EXPECT_GT(voicetest::SnrDb(decimated, adpcm), 8.0);
    EXPECT_EQ(AudioInOwner(), -1);
}

} // namespace
