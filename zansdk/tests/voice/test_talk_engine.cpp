// The talk engine against the simulated device and against a socket the
// "device" opened itself: the talk command by device version, downlink
// forms, the second data callback with PCM, dropped, reset and silent links,
// malformed packets, and the device-initiated start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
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
#include "voice/VoiceTalk.h"
#include "voice/VoiceTiming.h"
#include "siren_peer.h"
#include "voice_test_util.h"

namespace {

using halvex::test::WaitUntil;
using namespace std::chrono_literals;
using voicetest::VoiceData;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, voice handle
    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    size_t Count(uint32_t type, int32_t handle)
    {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& s : seen)
            n += s.first == type && s.second == handle;
        return n;
    }
};

// One simulated device with its talk service, logged in.
struct Rig {
    explicit Rig(uint32_t version = 0x040130CF, devsim::TalkConfig talkConfig = {})
        : device(MakeConfig(version)), talk(device, std::move(talkConfig))
    {
    }
    static devsim::Config MakeConfig(uint32_t version)
    {
        devsim::Config config;
        config.info.version = version;
        return config;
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
};

VOICE_TALK_START_PARAM Param(int user, int localAudio, uint32_t command, VoiceData* data)
{
    VOICE_TALK_START_PARAM p = {};
    p.userId = user;
    p.localAudio = localAudio;
    p.talkCommand = command;
    p.callback = &VoiceData::Callback;
    p.user = data;
    p.socket = -1;
    return p;
}

class TalkEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
        engine->Init();
    }
    void TearDown() override
    {
        SetVoiceTimingOverride(0, 0);
        GetGlobalCtrl()->Fini();
    }
    int Start(VOICE_TALK_START_PARAM param)
    {
        int handle = -1;
        if (engine->StartVoiceCom(&param, &handle) != 0)
            return -1;
        engine->Init();   // one use per session, as the export does
        return handle;
    }

    CVoiceTalkEngine* engine = GetVoiceTalkEngine();
    Exceptions exceptions;
};

// Talk command 0 chooses by device version; 500 bytes of G.711 without local
// audio give three 160-byte callbacks; on the newer command the packets of
// kind 02 00 00 00 (mixed in by the device) never reach the callback.
TEST_F(TalkEngine, CommandByVersionAndDownlinkForms)
{
    struct Case { uint32_t version; uint32_t command; };
    for (const Case& c : {Case{0x0300209C, devsim::kCmdTalk}, Case{0x0300209B, devsim::kCmdTalkLegacy}}) {
        SCOPED_TRACE(c.version);
        std::vector<uint8_t> audio(500);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = uint8_t(i * 7);
        devsim::TalkConfig config;
        config.audioType = 1;
        config.downlink = audio;
        config.chunk = 500;
        config.ignoredEvery = 1;
        Rig rig(c.version, config);
        ASSERT_TRUE(rig.Start());
        VoiceData data;
        const int handle = Start(Param(rig.user, 0, 0, &data));
        ASSERT_GE(handle, 0) << LastError();
        ASSERT_TRUE(WaitUntil([&] { return data.Count(1) >= 3; }, 5s));
        ASSERT_TRUE(WaitUntil([&] { return rig.talk.Links()[0].downlinkPackets == 1; }, 5s));
        ASSERT_EQ(engine->StopVoiceCom(handle), 0);
        EXPECT_EQ(rig.talk.Links()[0].command, c.command);
        EXPECT_EQ(data.Lengths(1), (std::vector<size_t>{160, 160, 160}));
        EXPECT_EQ(data.Joined(1), std::string(audio.begin(), audio.begin() + 480));
    }
}

// The second callback with the PCM flag gets 320-byte PCM blocks in both
// directions; without it the first callback keeps the coded frames.
TEST_F(TalkEngine, SecondCallbackWithPcm)
{
    devsim::TalkConfig config;
    config.audioType = 2;
    config.downlink.assign(1600, 0xD5);
    config.loop = true;
    Rig rig(0x040130CF, config);
    ASSERT_TRUE(rig.Start());
    VoiceData coded, pcm;
    const int handle = Start(Param(rig.user, 1, devsim::kCmdTalkLegacy, &coded));
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return coded.Count(0) >= 2 && coded.Count(1) >= 2; }, 5s));
    VOICE_DATA_CALLBACK_PARAM second = {1, &VoiceData::Callback, &pcm};
    ASSERT_EQ(engine->SetVoiceDataCallBack(handle, &second), 0);
    ASSERT_TRUE(WaitUntil([&] { return pcm.Count(0) >= 2 && pcm.Count(1) >= 2; }, 5s));
    ASSERT_EQ(engine->StopVoiceCom(handle), 0);
    for (int direction : {0, 1})
        for (size_t n : pcm.Lengths(direction))
            ASSERT_EQ(n, 320u);
    // A-law 0xD5 decodes to 8.
    const std::string played = pcm.Joined(1);
    EXPECT_EQ(voicetest::FromBytes(played).front(), 8);
    for (size_t n : coded.Lengths(0))
        ASSERT_EQ(n, 160u);
}

// A device-opened connection: no query and no talk start go out (the first
// bytes the device reads are an uplink item), the device's audio arrives,
// and a coding the module cannot handle is refused.
TEST_F(TalkEngine, AttachedStartSendsNothingFirst)
{
    Rig rig;
    ASSERT_TRUE(rig.Start());
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(listener, 2), 0);

    for (uint8_t type : {uint8_t(3), uint8_t(1)}) {
        const int deviceSide = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(deviceSide, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const int clientSide = accept(listener, nullptr, nullptr);
        ASSERT_GE(clientSide, 0);
        VoiceData data;
        VOICE_TALK_START_PARAM p = Param(rig.user, 0, devsim::kCmdTalk, &data);
        p.socket = clientSide;
        p.attached = 1;
        p.streamType = type;
        const int handle = Start(p);
        if (type == 3) {
            EXPECT_EQ(handle, -1);
            EXPECT_EQ(LastError(), 17u);
            close(clientSide);
            close(deviceSide);
            continue;
        }
        ASSERT_GE(handle, 0) << LastError();
        std::string frame(160, 'q');
        ASSERT_EQ(engine->VoiceComSendData(handle, frame.data(), 160), 0);
        std::string got;
        ASSERT_TRUE(WaitUntil([&] {
            char buffer[512];
            const ssize_t n = recv(deviceSide, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, size_t(n));
            return got.size() >= 164;
        }, 5s));
        EXPECT_EQ(got, std::string("\0\0\0\1", 4) + frame);
        std::string packet("\0\0\0\xa8\1\0\0\0", 8);
        packet += std::string(160, 'd');
        ASSERT_EQ(send(deviceSide, packet.data(), packet.size(), MSG_NOSIGNAL), ssize_t(packet.size()));
        ASSERT_TRUE(WaitUntil([&] { return data.Count(1) == 1; }, 5s));
        EXPECT_EQ(data.Joined(1), std::string(160, 'd'));
        EXPECT_EQ(rig.talk.Queries().size(), 0u);
        ASSERT_EQ(engine->StopVoiceCom(handle), 0);
        close(deviceSide);
    }
    close(listener);
}

// Silent, dropped, reset and malformed links end with 0x8001; a device that
// keeps sending keeps its link past the time-out limit (the count starts
// again with every packet); a short packet is dropped without harm.
TEST_F(TalkEngine, BrokenLinksAndMalformedPackets)
{
    SetVoiceTimingOverride(100, 3);
    devsim::TalkConfig talking;
    talking.audioType = 1;
    talking.downlink.assign(160, 0xFF);
    // Gaps longer than the receive time-out: each gives one time-out, and
    // only the count starting again on data keeps the link past three.
    talking.interval = 150ms;
    talking.loop = true;
    Rig alive(0x040130CF, talking);
    devsim::TalkConfig quiet;
    quiet.audioType = 1;
    Rig silent(0x040130CF, quiet);
    ASSERT_TRUE(alive.Start());
    ASSERT_TRUE(silent.Start());
    VoiceData aliveData, silentData;
    const int a = Start(Param(alive.user, 0, devsim::kCmdTalk, &aliveData));
    const int s = Start(Param(silent.user, 0, devsim::kCmdTalk, &silentData));
    ASSERT_GE(a, 0);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, s) == 1; }, 5s));
    EXPECT_TRUE(silent.talk.WaitForOpenLinks(0, 5s));
    // The silent talk ended after 3 x 100 ms; the talking one lives on
    // through more than three gaps.
    ASSERT_TRUE(WaitUntil([&] { return aliveData.Count(1) >= 6; }, 5s));
    EXPECT_EQ(alive.talk.OpenLinks(), 1u);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, a), 0u);

    EXPECT_EQ(engine->StopVoiceCom(a), 0);
    EXPECT_EQ(engine->StopVoiceCom(s), 0);

    // Malformed packets on a quiet link (a short time-out would race a
    // packet that arrives at its edge): a packet shorter than its 8-byte
    // head is dropped and the next one plays; a length word of 4 or less
    // is no packet at all and ends the link.
    SetVoiceTimingOverride(5000, 6);
    alive.talk.SetSilent(true);
    VoiceData quietData;
    const int m = Start(Param(alive.user, 0, devsim::kCmdTalk, &quietData));
    ASSERT_GE(m, 0);
    std::vector<uint8_t> bytes = {0, 0, 0, 6, 1, 0, 0, 0, 0, 168, 1, 0, 0, 0};
    bytes.resize(bytes.size() + 160, 0x77);
    alive.talk.SendRaw(bytes);
    ASSERT_TRUE(WaitUntil([&] { return quietData.Count(1) >= 1; }, 5s));
    EXPECT_EQ(quietData.Joined(1), std::string(160, '\x77'));
    alive.talk.SendRaw({0, 0, 0, 2});
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, m) == 1; }, 5s));
    EXPECT_EQ(engine->StopVoiceCom(m), 0);
    alive.talk.SetSilent(false);

    // Dropped and reset links.
    for (bool reset : {false, true}) {
        SetVoiceTimingOverride(5000, 6);
        VoiceData data;
        const int h = Start(Param(alive.user, 0, devsim::kCmdTalk, &data));
        ASSERT_GE(h, 0);
        ASSERT_TRUE(WaitUntil([&] { return data.Count(1) >= 1; }, 5s));
        if (reset)
            alive.talk.ResetLinks();
        else
            alive.talk.DropLinks();
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE, h) == 1; }, 5s)) << reset;
        EXPECT_EQ(engine->StopVoiceCom(h), 0);
        std::lock_guard<std::mutex> lock(exceptions.mu);
        exceptions.seen.clear();
    }
}

// With local audio, a downlink that would pass 10240 buffered bytes is
// dropped and later audio still plays.
TEST_F(TalkEngine, OversizeDownlinkIsDropped)
{
    Rig rig;
    rig.talk.SetAudioType(2);
    ASSERT_TRUE(rig.Start());
    VoiceData data;
    const int h = Start(Param(rig.user, 1, devsim::kCmdTalkLegacy, &data));
    ASSERT_GE(h, 0) << LastError();
    std::vector<uint8_t> big = {0, 0, 0x28, 0x44};   // 4 + 10304 bytes
    big.resize(4 + 10304, 0x55);
    rig.talk.SendRaw(big);
    std::vector<uint8_t> good = {0, 0, 0, 164};
    good.resize(164, 0xD5);
    rig.talk.SendRaw(good);
    ASSERT_TRUE(WaitUntil([&] { return data.Count(1) == 1; }, 5s));
    EXPECT_EQ(data.Joined(1), std::string(160, '\xD5'));
    EXPECT_EQ(engine->StopVoiceCom(h), 0);
    EXPECT_EQ(AudioInOwner(), -1);
}

// The wide-band coding at engine level, once its codec is in the build:
// uplink frames that libavcodec's siren decoder reads like ours and that
// carry the capture; downlink frames (made by our encoder) played with the
// two low bits of every sample clear and in agreement with siren.
TEST_F(TalkEngine, WideBandTalk)
{
    VOICE_REQUIRE_SPEECH_TOOLS();
    void* probe = AudioCodec16k_CreateEncoder();
    if (probe == kAudioCodecNone)
        GTEST_SKIP() << "the wide-band codec is not in this build";
    halvex::test::TempDir dir;
    const voicetest::Samples mic = voicetest::TestSignal(16000, 1.0);
    halvex::test::WriteFile(dir.file("mic.raw"), voicetest::ToBytes(mic));
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("mic.raw").c_str(), 1);
    setenv("ZANSDK_AUDIO_PLAYBACK_FILE", dir.file("speaker.wav").c_str(), 1);
    // The device's speech, coded by our encoder: 80 bytes per 40 ms.
    const voicetest::Samples speech = voicetest::TestSignal(16000, 0.6);
    std::string downlink;
    for (size_t at = 0; at + 640 <= speech.size(); at += 640) {
        uint8_t coded[80];
        ASSERT_EQ(AudioCodec16k_Encode(probe, reinterpret_cast<const uint8_t*>(speech.data() + at), coded), 1);
        downlink.append(reinterpret_cast<const char*>(coded), 80);
    }
    AudioCodec16k_DestroyEncoder(probe);

    Rig rig;
    rig.talk.SetAudioType(0);
    rig.talk.SetDownlink(std::vector<uint8_t>(downlink.begin(), downlink.end()), 80, 40ms);
    ASSERT_TRUE(rig.Start());
    VoiceData data;
    const int h = Start(Param(rig.user, 1, devsim::kCmdTalkLegacy, &data));
    ASSERT_GE(h, 0) << LastError();
    ASSERT_TRUE(rig.talk.WaitForItems(0, 20, 5s));
    ASSERT_TRUE(WaitUntil([&] { return rig.talk.Links()[0].downlinkPackets * 80 >= downlink.size(); }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(engine->StopVoiceCom(h), 0);

    const auto link = rig.talk.Links()[0];
    std::string up;
    for (const auto& item : link.items) {
        ASSERT_EQ(item.bytes.size(), 84u);
        ASSERT_EQ(std::string(item.bytes.begin(), item.bytes.begin() + 4), std::string("\0\0\0\1", 4));
        up.append(item.bytes.begin() + 4, item.bytes.end());
    }
    const voicetest::Samples siren = halvex::test::SirenPeerDecode(up);
    ASSERT_FALSE(siren.empty());
    voicetest::Samples ours;
    void* decoder = AudioCodec16k_CreateDecoder(16000);
    ASSERT_NE(decoder, kAudioCodecNone);
    for (size_t at = 0; at + 80 <= up.size(); at += 80) {
        int16_t pcm[640];
        ASSERT_EQ(AudioCodec16k_Decode(decoder, reinterpret_cast<const uint8_t*>(up.data() + at),
                                       reinterpret_cast<uint8_t*>(pcm)), 1);
        ours.insert(ours.end(), pcm, pcm + 640);
    }
    AudioCodec16k_DestroyDecoder(decoder);
    // A misread bit order or field gives about 0 dB here.
    EXPECT_GT(halvex::test::BestLagSnrDb(ours, siren, 0), 20.0);
    EXPECT_GT(halvex::test::BestLagSnrDb(mic, siren, 640), 8.0);

    const voicetest::Samples played = voicetest::FromBytes(halvex::test::ReadFile(dir.file("speaker.wav")), 44);
    ASSERT_GE(played.size(), 640u * 5);
    for (int16_t s : played)
        ASSERT_EQ(s & 3, 0);
    // When the machine stalls the receiving thread longer than the speaker's
    // ring holds, a block is dropped and everything after it shifts by one.
    // So each played block is lined up with the best of the next three
    // blocks of the reference, and the lined-up whole is compared.
    const voicetest::Samples reference = halvex::test::SirenPeerDecode(downlink);
    const size_t block = 640;
    auto slice = [&](const voicetest::Samples& v, size_t at) {
        return voicetest::Samples(v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + block));
    };
    voicetest::Samples lined;
    size_t next = 0;
    for (size_t k = 0; k + block <= played.size() && next + block <= reference.size(); k += block) {
        size_t best = next;
        double bestDb = -1000;
        for (size_t at = next; at < next + 3 * block && at + block <= reference.size(); at += block) {
            const double db = halvex::test::BestLagSnrDb(slice(reference, at), slice(played, k), 0);
            if (db > bestDb + 3) {   // the nearest block unless a later one is clearly better
                best = at;
                bestDb = db;
            }
        }
        const voicetest::Samples chosen = slice(reference, best);
        lined.insert(lined.end(), chosen.begin(), chosen.end());
        next = best + block;
    }
    EXPECT_GE(lined.size() * 3, reference.size() * 2) << "most blocks are played";
    EXPECT_GT(halvex::test::BestLagSnrDb(lined, played, 0), 20.0);
    for (size_t n : data.Lengths(0))
        ASSERT_EQ(n, 80u);
}

} // namespace
