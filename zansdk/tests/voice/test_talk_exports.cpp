// Voice talk through the shipped library against the simulated device, with
// the file audio back-end: the microphone is a PCM file, the speaker a WAV
// file. ffmpeg decodes what the device received and encodes what it sends,
// so the codings are judged by an independent implementation.
#include <chrono>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "codec/AudioCodec.h"
#include "devsim/devsim.h"
#include "devsim/talk_service.h"
#include "../codec/g726_reference.h"
#include "testsupport.h"
#include "voice_test_util.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;
using voicetest::Samples;
using voicetest::VoiceData;

struct Exceptions {
    std::mutex mu;
    std::vector<uint32_t> types;
    static void Callback(uint32_t type, int32_t, int32_t, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->types.push_back(type);
    }
    size_t Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        return size_t(std::count(types.begin(), types.end(), type));
    }
};

// An uplink item: head 1 and an 80-byte frame of one byte value.
std::vector<uint8_t> UplinkItem(uint8_t fill)
{
    std::vector<uint8_t> v(84, fill);
    v[0] = v[1] = v[2] = 0;
    v[3] = 1;
    return v;
}

// The wide-band codec may not be in this build yet.
bool WideBandCodecPresent()
{
    void* encoder = AudioCodec16k_CreateEncoder();
    if (encoder == kAudioCodecNone)
        return false;
    AudioCodec16k_DestroyEncoder(encoder);
    return true;
}

class TalkExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
        setenv("ZANSDK_AUDIO_CAPTURE_FILE", capturePath.c_str(), 1);
        setenv("ZANSDK_AUDIO_PLAYBACK_FILE", sinkPath.c_str(), 1);
        halvex::test::WriteFile(capturePath, std::string(3200, '\0'));
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions), 1);
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        device.Stop();
    }

    TempDir dir;
    std::string capturePath = dir.file("mic.raw");
    std::string sinkPath = dir.file("speaker.wav");
    devsim::Device device;
    devsim::TalkService talk{device};
    Exceptions exceptions;
    VoiceData data;
    int32_t user = -1;
};

// For each coding the device may announce: the query and talk start are
// well formed; uplink items have their size, head and pace and decode (by
// ffmpeg) to the captured signal; the device's ffmpeg-coded audio is played
// exactly as ffmpeg decodes it; the data callback sees both directions.
TEST_F(TalkExports, TalkInEachNarrowBandCoding)
{
    VOICE_REQUIRE_FFMPEG();
    VOICE_REQUIRE_SPEECH_TOOLS();
    g726ref::ReferenceCoder standardG726;
    if (!standardG726.ok())
        HALVEX_PEER_MISSING("libspandsp.so.2");
    struct Case { int type; size_t frame; std::chrono::milliseconds period; };
    const Case cases[] = {{1, 160, 20ms}, {2, 160, 20ms}, {6, 80, 40ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE("audio type " + std::to_string(c.type));
        const Samples mic = voicetest::TestSignal(8000, 1.0);
        halvex::test::WriteFile(capturePath, voicetest::ToBytes(mic));
        const std::string downlink = voicetest::FfmpegEncode(dir, c.type, voicetest::TestSignal(8000, 0.6));
        ASSERT_FALSE(downlink.empty());
        talk.SetAudioType(uint8_t(c.type));
        talk.SetDownlink(std::vector<uint8_t>(downlink.begin(), downlink.end()), c.frame, c.period);
        const size_t link = talk.Links().size();
        VoiceData seen;

        const int32_t handle = ZAN_StartVoiceCom(user, &VoiceData::Callback, &seen);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        EXPECT_EQ(ZAN_GetLastError(), 0u);
        const size_t wanted = size_t(1000ms / c.period) - 2;
        ASSERT_TRUE(talk.WaitForItems(link, wanted, 5s));
        ASSERT_TRUE(WaitUntil([&] { return talk.Links()[link].downlinkPackets * c.frame >= downlink.size(); }, 5s));
        // Let the last frames play out (the speaker runs in real time).
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(ZAN_StopVoiceCom(handle), 1) << ZAN_GetLastError();
        EXPECT_EQ(ZAN_GetLastError(), 0u);

        EXPECT_EQ(talk.MalformedQueries(), 0u);
        const devsim::TalkLinkRecord record = talk.Links()[link];
        EXPECT_EQ(record.command, devsim::kCmdTalkLegacy);
        EXPECT_EQ(record.channel, 0u);
        EXPECT_FALSE(record.malformed);
        ASSERT_GE(record.items.size(), wanted);
        std::string coded;
        for (const devsim::TalkItem& item : record.items) {
            ASSERT_EQ(item.bytes.size(), c.frame + 4);
            ASSERT_EQ(std::string(item.bytes.begin(), item.bytes.begin() + 4), std::string("\0\0\0\1", 4));
            coded.append(item.bytes.begin() + 4, item.bytes.end());
        }
        const double meanMs = std::chrono::duration<double, std::milli>(record.items.back().at -
                                                                         record.items.front().at)
                                  .count() /
                              double(record.items.size() - 1);
        EXPECT_NEAR(meanMs, double(c.period.count()), double(c.period.count()) * 0.25);

        // Uplink: the capture, block-aligned from its start.
        const Samples up = voicetest::FfmpegDecode(dir, c.type, coded);
        if (c.type == 6) {
            // G.726 at 16 kbit/s keeps the waveform only roughly.
            EXPECT_GT(voicetest::SnrDb(mic, up), 8.0);
        } else {
            size_t bad = 0;
            for (size_t i = 0; i < up.size() && i < mic.size(); ++i)
                bad += std::abs(up[i] - mic[i]) > voicetest::G711HalfStep(mic[i]);
            EXPECT_EQ(bad, 0u);
        }

        // Downlink: what the speaker played equals the device's frames
        // decoded by the standard's arithmetic, sample for sample: ffmpeg's
        // decode for G.711; for G.726 the reference coder's 4 x SR is ours
        // x 2. ffmpeg's G.726 decoder departs from the standard (it mixes
        // the scale factors at a finer step), so against it the check is
        // closeness only.
        const Samples ffmpegDecode = voicetest::FfmpegDecode(dir, c.type, downlink);
        const Samples reference =
            c.type == 6 ? standardG726.Decode(g726ref::Unpack(std::vector<uint8_t>(downlink.begin(), downlink.end()), 2,
                                                              downlink.size() * 4),
                                              2)
                        : ffmpegDecode;
        const Samples played = voicetest::FromBytes(halvex::test::ReadFile(sinkPath), 44);
        ASSERT_EQ(reference.size(), ffmpegDecode.size());
        ASSERT_GE(played.size(), reference.size() * 3 / 4);
        size_t mismatches = 0, offFfmpeg = 0;
        Samples ours(std::min(played.size(), reference.size()));
        for (size_t i = 0; i < ours.size(); ++i) {
            ours[i] = c.type == 6 ? int16_t(uint16_t(played[i] * 2)) : played[i];
            mismatches += ours[i] != reference[i];
            offFfmpeg += ours[i] != ffmpegDecode[i];
        }
        EXPECT_EQ(mismatches, 0u);
        if (c.type == 6) {
            std::printf("G.726 downlink: %zu of %zu samples differ from ffmpeg's decode\n", offFfmpeg, ours.size());
            EXPECT_GT(voicetest::SnrDb(ffmpegDecode, ours), 25.0);
        }

        // The callback: coded frames in both directions.
        for (int direction : {0, 1}) {
            const std::vector<size_t> lengths = seen.Lengths(direction);
            EXPECT_FALSE(lengths.empty()) << direction;
            for (size_t n : lengths)
                ASSERT_EQ(n, c.frame) << direction;
        }
        EXPECT_EQ(seen.Joined(1), downlink.substr(0, seen.Joined(1).size()));
    }
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE), 0u);
}

// An answer of 0, an unknown value and a failed query all talk in the
// wide-band coding: 84-byte items, one per 40 ms.
TEST_F(TalkExports, WideBandCodingForZeroUnknownAndFailedQuery)
{
    if (!WideBandCodecPresent())
        GTEST_SKIP() << "the wide-band codec is not in this build";
    VOICE_REQUIRE_SPEECH_TOOLS();
    halvex::test::WriteFile(capturePath, voicetest::ToBytes(voicetest::TestSignal(16000, 0.5)));
    for (std::optional<uint8_t> answer : {std::optional<uint8_t>(0), std::optional<uint8_t>(9), std::optional<uint8_t>()}) {
        talk.SetAudioType(answer);
        talk.SetDownlink({}, 80, 40ms);
        const size_t link = talk.Links().size();
        const int32_t handle = ZAN_StartVoiceCom(user, &VoiceData::Callback, &data);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        ASSERT_TRUE(talk.WaitForItems(link, 6, 5s));
        ASSERT_EQ(ZAN_StopVoiceCom(handle), 1);
        const auto record = talk.Links()[link];
        for (const auto& item : record.items) {
            ASSERT_EQ(item.bytes.size(), 84u);
            ASSERT_EQ(std::string(item.bytes.begin(), item.bytes.begin() + 4), std::string("\0\0\0\1", 4));
        }
    }
}

// The speaker's level follows the low 16 bits of the volume.
TEST_F(TalkExports, VolumeScalesThePlayedAudio)
{
    VOICE_REQUIRE_FFMPEG();
    VOICE_REQUIRE_SPEECH_TOOLS();
    const std::string downlink = voicetest::FfmpegEncode(dir, 2, voicetest::TestSignal(8000, 0.4));
    const Samples reference = voicetest::FfmpegDecode(dir, 2, downlink);
    talk.SetAudioType(2);
    for (int32_t volume : {0x8000, 0x12345}) {
        SCOPED_TRACE(volume);
        talk.SetDownlink({}, 160, 20ms);
        const size_t link = talk.Links().size();
        const int32_t handle = ZAN_StartVoiceCom(user, nullptr, nullptr);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        ASSERT_EQ(ZAN_SetVoiceComClientVolume(handle, volume), 1) << ZAN_GetLastError();
        talk.SetDownlink(std::vector<uint8_t>(downlink.begin(), downlink.end()), 160, 20ms);
        ASSERT_TRUE(WaitUntil([&] { return talk.Links()[link].downlinkPackets * 160 >= downlink.size(); }, 5s));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(ZAN_StopVoiceCom(handle), 1);
        const Samples played = voicetest::FromBytes(halvex::test::ReadFile(sinkPath), 44);
        ASSERT_GE(played.size(), reference.size() / 2);
        const int gain = volume & 0xFFFF;
        size_t mismatches = 0;
        for (size_t i = 0; i < played.size() && i < reference.size(); ++i)
            mismatches += played[i] != int16_t(reference[i] * gain / 0xFFFF);
        EXPECT_EQ(mismatches, 0u);
    }
}

// Application-fed frames, the microphone held by one talk, stop and logout.
TEST_F(TalkExports, SendDataMicrophoneStopAndLogout)
{
    talk.SetAudioType(6);
    const int32_t first = ZAN_StartVoiceCom(user, &VoiceData::Callback, &data);
    ASSERT_GE(first, 0) << ZAN_GetLastError();
    const std::string marker(80, '\xAB');
    ASSERT_EQ(ZAN_VoiceComSendData(first, const_cast<char*>(marker.data()), 80), 1) << ZAN_GetLastError();
    const std::vector<uint8_t> expected = UplinkItem(0xAB);
    ASSERT_TRUE(WaitUntil([&] {
        const auto links = talk.Links();
        for (const auto& item : links[0].items)
            if (item.bytes == expected)
                return true;
        return false;
    }, 5s));
    char buffer[160] = {};
    EXPECT_EQ(ZAN_VoiceComSendData(first, buffer, 100), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_VoiceComSendData(first, nullptr, 80), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // More than one staging buffer (1020 bytes of frames) is refused whole.
    std::string tooLong(1040, '\x01');
    EXPECT_EQ(ZAN_VoiceComSendData(first, tooLong.data(), 1040), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    // Several frames in one call: one item per frame, each with its head.
    std::string two(80, '\x21');
    two += std::string(80, '\x22');
    ASSERT_EQ(ZAN_VoiceComSendData(first, two.data(), 160), 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto links = talk.Links();
        bool a = false, b = false;
        for (const auto& item : links[0].items) {
            a = a || item.bytes == UplinkItem(0x21);
            b = b || item.bytes == UplinkItem(0x22);
        }
        return a && b;
    }, 5s));

    EXPECT_EQ(ZAN_StartVoiceCom(user, nullptr, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), 69u);
    ASSERT_EQ(ZAN_StopVoiceCom(first), 1);
    EXPECT_EQ(ZAN_StopVoiceCom(first), 0);
    const int32_t second = ZAN_StartVoiceCom(user, nullptr, nullptr);
    ASSERT_GE(second, 0) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_SetVoiceComClientVolume(512, 1), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);

    // A logout closes the user's talk: the device sees its link go.
    ASSERT_TRUE(talk.WaitForOpenLinks(1, 5s));
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_TRUE(talk.WaitForOpenLinks(0, 5s));
    EXPECT_EQ(ZAN_StopVoiceCom(second), 0);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_AUDIOEXCHANGE), 0u);
}

} // namespace
