// Voice talk against tools/httpsim with the wave layer's file back-end: the
// request order, the audio the device receives and what is played, judged
// by ffmpeg; a failed start, and a silent device.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Rivulet.h"
#include "VoiceTalk.h"
#include "httpsim_process.h"
#include "siren_peer.h"
#include "testsupport.h"

using halvex::test::BestLagSnrDb;
using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SirenPeerDecode;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

namespace {

std::string Curl(const std::string& url)
{
    const auto r = RunCommand({"curl", "-s", "--max-time", "5", url});
    return r.output;
}

std::string Pcm(size_t samples, double hz, double rate)
{
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(9000 * std::sin(2 * M_PI * hz * double(i) / rate));
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

void UseFileAudio(const std::string& capture, const std::string& playback)
{
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", capture.c_str(), 1);
    setenv("ZANSDK_AUDIO_PLAYBACK_FILE", playback.c_str(), 1);
}

std::string Ffmpeg(TempDir& dir, const std::string& inFormat, const std::string& in, const std::string& outFormat)
{
    WriteFile(dir.file("ff.in"), in);
    const auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", inFormat, "-ar", "8000", "-ac", "1", "-i",
                               dir.file("ff.in"), "-f", outFormat, dir.file("ff.out")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFile(dir.file("ff.out"));
}

class RivuletVoiceTalkLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lib = dlopen((std::string(RIVULET_BIN_DIR) + "/libRivulet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << dlerror();
        Bind(Start, "Ondrel_StartVoiceTalk");
        Bind(Stop, "Ondrel_StopVoiceTalk");
        Bind(LastError, "Ondrel_GetLastError");
    }
    void TearDown() override
    {
        if (m_lib)
            dlclose(m_lib);
    }
    template <typename Fn>
    void Bind(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(dlsym(m_lib, name));
        ASSERT_NE(fn, nullptr) << name;
    }
    void* m_lib = nullptr;
    decltype(&Ondrel_StartVoiceTalk) Start = nullptr;
    decltype(&Ondrel_StopVoiceTalk) Stop = nullptr;
    decltype(&Ondrel_GetLastError) LastError = nullptr;
};

}  // namespace

TEST_F(RivuletVoiceTalkLib, G711TalkSendsAndPlaysWhatFfmpegReads)
{
    if (!HasProgram("ffmpeg") || !HasProgram("curl"))
        HALVEX_PEER_MISSING("ffmpeg and curl");
    // A-law comes in bursts of six frames (960 bytes) every 120 ms: a chunk
    // of 800 bytes or more is decoded, not dropped.
    for (int type : {1, 2}) {
        const std::string law = type == 1 ? "mulaw" : "alaw";
        // The device starts sending once the talk has had time to set up its
        // audio: what comes before that is dropped.
        const std::string pacing =
            type == 1 ? "&chunk=160&interval=20&wait=500" : "&chunk=960&interval=120&wait=500";
        SCOPED_TRACE(law);
        TempDir dir;
        HttpSimProcess sim;
        ASSERT_NE(sim.port, 0);
        // One second of microphone audio; one second of device audio that
        // ffmpeg encoded.
        const std::string mic = Pcm(8000, 440, 8000);
        WriteFile(dir.file("mic.raw"), mic);
        const std::string device = Ffmpeg(dir, "s16le", Pcm(8000, 700, 8000), law);
        ASSERT_EQ(device.size(), 8000u);
        WriteFile(dir.file("device." + law), device);
        UseFileAudio(dir.file("mic.raw"), dir.file("played.wav"));

        const std::string id = "?id=" + law;
        const int index = Start(sim.Url("/talk/open" + id).c_str(), sim.Url("/talk/close" + id).c_str(),
                                sim.Url("/talk/data" + id + pacing + "&play=" + dir.file("device." + law)).c_str(),
                                nullptr, type);
        ASSERT_GE(index, 0) << LastError();
        // Wait for the whole second of microphone audio to arrive, and for
        // the device's audio to have been played (the file back-end plays in
        // real time, as the device sends).
        ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/received" + id)).size() >= 8000; },
                              std::chrono::seconds(10)));
        ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/events" + id)).find("get-sent") != std::string::npos; },
                              std::chrono::seconds(10)));
        ASSERT_EQ(Stop(index), 0);
        ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/events" + id)).find("put-end") != std::string::npos; }));

        // The open first; then the data PUT without Content-Length and the
        // GET (the server's threads may note these two in either order);
        // the close PUT after the talk.
        const std::string events = Curl(sim.Url("/talk/events" + id));
        EXPECT_TRUE(events.rfind("open,put,get,", 0) == 0 || events.rfind("open,get,put,", 0) == 0) << events;
        EXPECT_NE(events.find("close"), std::string::npos) << events;
        EXPECT_EQ(events.find("put-length"), std::string::npos) << events;

        // The device's bytes decode (by ffmpeg) to the microphone's PCM
        // within the law's quantisation step.
        std::string received = Curl(sim.Url("/talk/received" + id));
        ASSERT_GE(received.size(), 8000u);
        EXPECT_EQ(received.size() % 320, 0u);  // whole 40 ms pieces only
        const std::string heard = Ffmpeg(dir, law, received.substr(0, 8000), "s16le");
        ASSERT_EQ(heard.size(), mic.size());
        const auto* want = reinterpret_cast<const int16_t*>(mic.data());
        const auto* got = reinterpret_cast<const int16_t*>(heard.data());
        for (size_t i = 0; i < 8000; ++i)
            ASSERT_LE(std::abs(want[i] - got[i]), std::max(16, std::abs(int(want[i])) / 16)) << i;

        // What was played equals ffmpeg's decode of the device's audio.
        const std::string played = ReadFile(dir.file("played.wav"));
        ASSERT_GT(played.size(), 44u);
        const std::string expected = Ffmpeg(dir, law, device, "s16le");
        // The last blocks may still wait in the 240 ms playback ring when
        // the talk stops; everything before them is played exactly.
        const std::string data = played.substr(44);
        EXPECT_GE(data.size(), expected.size() - 12 * 320);
        EXPECT_TRUE(data.size() <= expected.size() && expected.compare(0, data.size(), data) == 0)
            << "played " << data.size() << " bytes of " << expected.size();
    }
}

TEST_F(RivuletVoiceTalkLib, UnknownTypeFailsAfterTheOpenAndSendsTheClose)
{
    if (!HasProgram("curl"))
        HALVEX_PEER_MISSING("curl");
    TempDir dir;
    HttpSimProcess sim;
    ASSERT_NE(sim.port, 0);
    UseFileAudio(dir.file("none.raw"), dir.file("played.wav"));
    EXPECT_EQ(Start(sim.Url("/talk/open?id=t4").c_str(), sim.Url("/talk/close?id=t4").c_str(),
                    sim.Url("/talk/data?id=t4").c_str(), nullptr, 4),
              -1);
    const std::string events = Curl(sim.Url("/talk/events?id=t4"));
    EXPECT_EQ(events.rfind("open,", 0), 0u) << events;
    EXPECT_NE(events.find("close"), std::string::npos) << events;

    // An open refused by the device: its status, and no data request.
    EXPECT_EQ(Start(sim.Url("/talk/open?id=r&code=403").c_str(), sim.Url("/talk/close?id=r").c_str(),
                    sim.Url("/talk/data?id=r").c_str(), nullptr, 1),
              -1);
    EXPECT_EQ(LastError(), 403);
    EXPECT_EQ(Curl(sim.Url("/talk/events?id=r")), "open");
}

namespace {

std::atomic<int> g_messages{0};
std::atomic<int> g_lastIndex{-1};
void OnMessage(int index, int message, void*)
{
    if (message == 3) {
        g_lastIndex = index;
        ++g_messages;
    }
}

}  // namespace

TEST(RivuletVoiceTalk, SilentDeviceGivesMessage3WhileCaptureGoesOn)
{
    if (!HasProgram("curl"))
        HALVEX_PEER_MISSING("curl");
    rivulet::CVoiceTrans::IdleWaitLimit() = 5;  // about 1.2 s instead of 15.2 s
    TempDir dir;
    HttpSimProcess sim;
    ASSERT_NE(sim.port, 0);
    UseFileAudio(dir.file("none.raw"), dir.file("played.wav"));  // no file: silence is captured
    WriteFile(dir.file("none.raw"), std::string());
    ASSERT_EQ(Ondrel_InitLib(dir.path().c_str()), 0);
    Ondrel_SetMessageHandler(&OnMessage, nullptr);
    const int index = Ondrel_StartVoiceTalk(sim.Url("/talk/open?id=s").c_str(), sim.Url("/talk/close?id=s").c_str(),
                                            sim.Url("/talk/data?id=s").c_str(), nullptr, 1);
    ASSERT_GE(index, 0) << Ondrel_GetLastError();
    ASSERT_TRUE(WaitUntil([] { return g_messages.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(g_lastIndex.load(), index);
    // Capture goes on after the message.
    const size_t before = Curl(sim.Url("/talk/received?id=s")).size();
    EXPECT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/received?id=s")).size() > before + 640; }));
    EXPECT_EQ(Ondrel_StopVoiceTalk(index), 0);
    EXPECT_EQ(g_messages.load(), 1);
    Ondrel_FiniLib();
}

// Type 3: the device receives 80 bytes per 40 ms that ffmpeg's G.726
// decoder (2-bit codes, most significant first) reads as our decoder does;
// ffmpeg's coder is not bit-exact with the reference one, so by SNR. Our
// decoder's output is at half ffmpeg's scale.
TEST_F(RivuletVoiceTalkLib, AdpcmTalkSendsWhatFfmpegReads)
{
    if (!HasProgram("ffmpeg") || !HasProgram("curl"))
        HALVEX_PEER_MISSING("ffmpeg and curl");
    TempDir dir;
    HttpSimProcess sim;
    ASSERT_NE(sim.port, 0);
    WriteFile(dir.file("mic.raw"), Pcm(8000, 440, 8000));
    UseFileAudio(dir.file("mic.raw"), dir.file("played.wav"));
    const int index = Start(sim.Url("/talk/open?id=a").c_str(), sim.Url("/talk/close?id=a").c_str(),
                            sim.Url("/talk/data?id=a").c_str(), nullptr, 3);
    ASSERT_GE(index, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/received?id=a")).size() >= 2000; },
                          std::chrono::seconds(10)));
    ASSERT_EQ(Stop(index), 0);
    ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/events?id=a")).find("put-end") != std::string::npos; }));
    const std::string received = Curl(sim.Url("/talk/received?id=a"));
    ASSERT_GE(received.size(), 2000u);
    EXPECT_EQ(received.size() % 80, 0u);

    WriteFile(dir.file("talk.g726"), received.substr(0, 2000));
    const auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "g726", "-code_size", "2", "-sample_rate", "8000",
                               "-i", dir.file("talk.g726"), "-f", "s16le", dir.file("ff.raw")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string theirs = ReadFile(dir.file("ff.raw"));
    ASSERT_EQ(theirs.size(), 16000u);

    std::unique_ptr<rivulet::AudioDecoder> dec(rivulet::CreateAudioDecoder(3));
    ASSERT_EQ(dec->Init(16000), 0);
    std::vector<int16_t> ours;
    for (size_t at = 0; at < 2000; at += 80) {
        int16_t pcm[320];
        uint32_t out = 0;
        ASSERT_EQ(dec->Decode(reinterpret_cast<const uint8_t*>(received.data() + at), 80, pcm, &out), 0);
        ASSERT_EQ(out, 640u);
        ours.insert(ours.end(), pcm, pcm + 320);
    }
    const auto* ff = reinterpret_cast<const int16_t*>(theirs.data());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const double mine = std::clamp(ours[i] * 2, -32768, 32767);
        signal += mine * mine;
        noise += (mine - ff[i]) * (mine - ff[i]);
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
    std::printf("ffmpeg's decode of the talk's ADPCM vs ours: %.1f dB\n", snr);
    EXPECT_GT(snr, 20.0);
}

namespace {

// Three tones at 16 kHz, a wide-band stand-in for speech.
std::vector<int16_t> WideSignal(size_t samples, double base)
{
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / 16000;
        pcm[i] = int16_t(6000 * std::sin(2 * M_PI * base * t) + 3000 * std::sin(2 * M_PI * 2.7 * base * t) +
                         1500 * std::sin(2 * M_PI * 6.3 * base * t));
    }
    return pcm;
}

std::string Bytes(const std::vector<int16_t>& pcm)
{
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

// Our decoder over whole 80-byte packets.
std::vector<int16_t> WideDecode(const std::string& coded)
{
    std::vector<int16_t> out;
    std::unique_ptr<rivulet::AudioDecoder> dec(rivulet::CreateAudioDecoder(0));
    if (!dec || dec->Init(16000) != 0)
        return out;
    for (size_t at = 0; at + 80 <= coded.size(); at += 80) {
        int16_t pcm[640];
        uint32_t n = 0;
        if (dec->Decode(reinterpret_cast<const uint8_t*>(coded.data() + at), 80, pcm, &n) != 0)
            break;
        out.insert(out.end(), pcm, pcm + n / 2);
    }
    dec->Release();
    return out;
}

}  // namespace

// Type 0 end to end: the device receives 80-byte packets (two 20 ms frames)
// per 40 ms that decode back to the microphone, by our decoder and by
// libavcodec's; the device's packets are played as our decoder decodes them.
// libavcodec has no encoder for this codec, so the device's audio is made
// with ours, and libavcodec judges it too.
TEST_F(RivuletVoiceTalkLib, WideBandTalkRoundTripAndPeerDecoder)
{
    if (!HasProgram("curl"))
        HALVEX_PEER_MISSING("curl");
    if (!halvex::test::HaveSirenPeer())
        HALVEX_PEER_MISSING("libavcodec's siren decoder");
    TempDir dir;
    HttpSimProcess sim;
    ASSERT_NE(sim.port, 0);
    // Two seconds of microphone audio; two seconds of device audio.
    const std::vector<int16_t> mic = WideSignal(32000, 310);
    WriteFile(dir.file("mic.raw"), Bytes(mic));
    const std::vector<int16_t> deviceSignal = WideSignal(32000, 520);
    std::string device;
    {
        std::unique_ptr<rivulet::AudioEncoder> enc(rivulet::CreateAudioEncoder(0));
        const rivulet::AUDIO_ENC_PARAM params{16000, 1, 16000};
        uint32_t input = 0;
        ASSERT_EQ(enc->Init(&params, &input), 0);
        ASSERT_EQ(input, 1280u);
        for (size_t at = 0; at + 640 <= deviceSignal.size(); at += 640) {
            uint8_t packet[80];
            uint32_t n = 0;
            ASSERT_EQ(enc->Encode(deviceSignal.data() + at, 1280, packet, &n), 0);
            ASSERT_EQ(n, 80u);
            device.append(reinterpret_cast<const char*>(packet), n);
        }
        enc->Release();
    }
    WriteFile(dir.file("device.g7221"), device);
    UseFileAudio(dir.file("mic.raw"), dir.file("played.wav"));

    const int index = Start(sim.Url("/talk/open?id=w").c_str(), sim.Url("/talk/close?id=w").c_str(),
                            sim.Url("/talk/data?id=w&chunk=80&interval=40&wait=500&play=" + dir.file("device.g7221")).c_str(),
                            nullptr, 0);
    ASSERT_GE(index, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/received?id=w")).size() >= 4000; },
                          std::chrono::seconds(10)));
    ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/events?id=w")).find("get-sent") != std::string::npos; },
                          std::chrono::seconds(10)));
    ASSERT_EQ(Stop(index), 0);
    ASSERT_TRUE(WaitUntil([&] { return Curl(sim.Url("/talk/events?id=w")).find("put-end") != std::string::npos; }));

    // Uplink: whole packets; our decode of them keeps the microphone's
    // signal (the transform delays it by one 320-sample frame), and
    // libavcodec reads the same packets as we do.
    const std::string received = Curl(sim.Url("/talk/received?id=w")).substr(0, 4000);
    ASSERT_EQ(received.size(), 4000u);
    const std::vector<int16_t> ours = WideDecode(received);
    ASSERT_EQ(ours.size(), 32000u);
    for (int16_t s : ours)
        ASSERT_EQ(s & 3, 0);
    const std::vector<int16_t> peer = SirenPeerDecode(received); // an 80-byte packet is two 40-byte frames
    ASSERT_EQ(peer.size(), 32000u);
    const double roundTrip = BestLagSnrDb(mic, ours, 640, 640, false);
    const double peerVsOurs = BestLagSnrDb(ours, peer, 0, 640, true);
    const double peerVsMic = BestLagSnrDb(mic, peer, 640, 640, true);
    std::printf("wide-band talk: round trip %.1f dB; libavcodec vs ours %.1f dB, vs microphone %.1f dB\n", roundTrip,
                peerVsOurs, peerVsMic);
    // Floors: 18 dB for the round trip (a tone mix at 16 kbit/s); libavcodec
    // and ours agree to 35 dB once its level is fitted.
    EXPECT_GT(roundTrip, 18.0);
    EXPECT_GT(peerVsOurs, 35.0);
    EXPECT_GT(peerVsMic, 18.0);

    // Downlink: every played block is our decoder's output for one of the
    // device's packets, in the device's order. A block that finds its slot
    // still queued is dropped (a busy machine delays the device's pieces and
    // they come in a burst), and the last ones may still wait in the 240 ms
    // ring when the talk stops; most of the audio is played.
    const std::string played = ReadFile(dir.file("played.wav"));
    ASSERT_GT(played.size(), 44u);
    const std::vector<int16_t> decoded = WideDecode(device);
    const std::string expected = Bytes(decoded);
    const std::string data = played.substr(44);
    ASSERT_EQ(data.size() % 1280, 0u);
    size_t next = 0;
    for (size_t at = 0; at < data.size(); at += 1280) {
        while (next < expected.size() && expected.compare(next, 1280, data, at, 1280) != 0)
            next += 1280;
        ASSERT_LT(next, expected.size()) << "played block " << at / 1280 << " is no decoded packet in order";
        next += 1280;
    }
    EXPECT_GE(data.size(), expected.size() / 2);
    EXPECT_GT(BestLagSnrDb(decoded, SirenPeerDecode(device), 0, 640, true), 35.0);
}
