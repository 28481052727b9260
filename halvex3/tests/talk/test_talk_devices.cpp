// Voice talk with the simulated devices of both families, logged in through
// request 202 and reached through their real plug-ins, with the player
// library's microphone fed from a file (a tone at an odd level, then pink
// noise). What the device received is decoded by ffmpeg, aligned with the
// input by cross-correlation and compared with ffmpeg's own G.711 coding of
// the input; the device's tone must reach the player's sound sink exactly as
// ffmpeg decodes it.
#include "talk_fixture.h"
#include "../pallnet_media.h"

#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>

using namespace talktest;
using halvex::test::CommandResult;
using halvex::test::ReadFile;
using halvex::test::RunCommand;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

using Pcm = std::vector<int16_t>;

constexpr int kRate = 8000;

Pcm ToPcm(const std::string& bytes)
{
    Pcm out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    return out;
}

std::string ToBytes(const Pcm& pcm)
{
    std::string out;
    for (int16_t v : pcm) {
        out.push_back(char(uint16_t(v) & 0xFF));
        out.push_back(char(uint16_t(v) >> 8));
    }
    return out;
}

// ffmpeg between raw formats ("s16le", "alaw", "mulaw"), 8 kHz mono.
std::optional<std::string> Convert(const TempDir& dir, const std::string& in, const char* from, const char* to)
{
    halvex::test::WriteFile(dir.file("conv.in"), in);
    const CommandResult r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", from, "-ar", "8000", "-ac", "1", "-i",
                                        dir.file("conv.in"), "-f", to, "-ar", "8000", "-ac", "1", dir.file("conv.out")});
    if (r.exitCode != 0) {
        ADD_FAILURE() << r.output;
        return std::nullopt;
    }
    return ReadFile(dir.file("conv.out"));
}

// The lag L (got[i] ~ ref[i + L]) of the largest normalised correlation.
long Align(const Pcm& ref, const Pcm& got, long minLag, long maxLag)
{
    long best = 0;
    double bestScore = -2;
    for (long lag = minLag; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (long i = std::max(0L, -lag); i < long(got.size()) && i + lag < long(ref.size()); ++i) {
            const double x = ref[size_t(i + lag)], y = got[size_t(i)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double score = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : -1;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Signal-to-noise ratio in dB of `got` against ref[from, to) at the lag;
// *samples counts the samples compared.
double Snr(const Pcm& ref, const Pcm& got, long lag, long from, long to, long* samples)
{
    double signal = 0, noise = 0;
    *samples = 0;
    for (long r = std::max(from, lag); r < to && r < long(ref.size()); ++r) {
        const long g = r - lag;
        if (g < 0 || g >= long(got.size()))
            continue;
        const double d = double(ref[size_t(r)]) - double(got[size_t(g)]);
        signal += double(ref[size_t(r)]) * double(ref[size_t(r)]);
        noise += d * d;
        ++*samples;
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

// One second of a 437 Hz tone at an odd level, then one second of pink noise.
Pcm MakeInput(const TempDir& dir)
{
    Pcm pcm;
    for (int i = 0; i < kRate; ++i)
        pcm.push_back(int16_t(std::lround(0.4137 * 32767 * std::sin(2 * M_PI * 437.0 * i / kRate))));
    const CommandResult r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "anoisesrc=color=pink:amplitude=0.3:seed=17:sample_rate=8000:duration=1",
                                        "-f", "s16le", "-ac", "1", dir.file("pink.raw")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Pcm pink = ToPcm(ReadFile(dir.file("pink.raw")));
    EXPECT_GE(pink.size(), size_t(kRate) - 10);
    pcm.insert(pcm.end(), pink.begin(), pink.end());
    return pcm;
}

// True when `sink` is a run of the looped `cycle`, sample for sample.
bool IsRunOfCycle(const Pcm& sink, const Pcm& cycle)
{
    if (cycle.empty() || sink.empty())
        return false;
    for (size_t o = 0; o < cycle.size(); ++o) {
        size_t i = 0;
        while (i < sink.size() && sink[i] == cycle[(o + i) % cycle.size()])
            ++i;
        if (i == sink.size())
            return true;
    }
    return false;
}

using halvex3test::PreparePallnetMedia;

struct Case {
    const char* family;
    int fac;
    int talkType;
    const char* law;       // what the session sends
    size_t payloadPerFrame; // codes per captured buffer
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.family << " talk type " << c.talkType;
}

class TalkDevices : public TalkBus, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        if (!halvex::test::HasProgram("ffmpeg")) {
            if (halvex::test::UnderCi())
                FAIL() << "ffmpeg missing";
            GTEST_SKIP() << "ffmpeg missing";
        }
        TalkBus::SetUp();
        std::string error;
        if (GetParam().fac == kKelKey) {
            quor = std::make_unique<devsim::quor::Device>(devsim::quor::Config{});
            ASSERT_TRUE(quor->Start(&error)) << error;
            port = quor->Port();
        } else {
            std::string media;
            ASSERT_TRUE(PreparePallnetMedia(&media, &error)) << error;
            devsim::pallnet::Config config;
            config.mediaDir = media;
            pallnetMedia = media;
            pallnet = std::make_unique<devsim::pallnet::Device>(config);
            ASSERT_TRUE(pallnet->Start(&error)) << error;
            port = pallnet->Port();
        }
    }
    void TearDown() override
    {
        TalkBus::TearDown();
        quor.reset();
        pallnet.reset();
    }
    std::vector<uint8_t> Received() const { return quor ? quor->TalkReceived() : pallnet->TalkReceived(); }
    // The device's talk audio in A-law, as it loops it.
    std::string ToneCycle() const
    {
        if (quor) {
            const std::vector<uint8_t> t = quor->TalkTone();
            return std::string(t.begin(), t.end() - long(t.size() % 320));
        }
        return ReadFile(pallnetMedia + "/tone.alaw");
    }

    std::unique_ptr<devsim::quor::Device> quor;
    std::unique_ptr<devsim::pallnet::Device> pallnet;
    std::string pallnetMedia;
    int port = 0;
};

} // namespace

TEST_P(TalkDevices, MicrophoneReachesTheDeviceAndTheDeviceReachesTheSink)
{
    const Case& c = GetParam();
    TempDir dir;
    const Pcm input = MakeInput(dir);
    halvex::test::WriteFile(dir.file("mic.raw"), ToBytes(input));
    setenv(kMicVariable, dir.file("mic.raw").c_str(), 1);
    setenv(kSinkVariable, dir.file("sink.pcm").c_str(), 1);

    DEVICE_INFO d = MakeDevice(c.family, port, c.fac);
    const int32_t dev = store->AddDevice(&d);
    ASSERT_GT(dev, 0);
    ASSERT_EQ(Request(REQ_LOGIN_DEVICE, dev), 0);
    ASSERT_EQ(Request(REQ_TALK_START, dev, c.talkType), 0);
    const size_t want = input.size() + 2 * c.payloadPerFrame;
    EXPECT_TRUE(WaitUntil([&] { return Received().size() >= want; }, std::chrono::seconds(15)))
        << Received().size() << " bytes received";
    EXPECT_EQ(Request(REQ_TALK_STOP, dev), 0);
    const std::vector<uint8_t> received = Received();
    ASSERT_GE(received.size(), input.size() / 2);
    EXPECT_EQ(received.size() % c.payloadPerFrame, 0u) << "whole frames of " << c.payloadPerFrame << " codes";

    // The device's decoding against ffmpeg's round trip and the input.
    const auto got = Convert(dir, std::string(received.begin(), received.end()), c.law, "s16le");
    const auto coded = Convert(dir, ToBytes(input), "s16le", c.law);
    ASSERT_TRUE(got && coded);
    const auto roundTrip = Convert(dir, *coded, c.law, "s16le");
    ASSERT_TRUE(roundTrip);
    const Pcm gotPcm = ToPcm(*got), reference = ToPcm(*roundTrip);
    ASSERT_EQ(reference.size(), input.size());
    // The first buffers may be dropped before the talk handle is known: the
    // device's audio starts at or after the input's start.
    const long lag = Align(input, gotPcm, -1000, 8000);
    for (auto [name, from, to] : {std::tuple{"tone", 0L, long(kRate)}, std::tuple{"pink noise", long(kRate), long(input.size())}}) {
        long n = 0;
        const double againstFfmpeg = Snr(reference, gotPcm, lag, from, to, &n);
        EXPECT_GE(n, long(kRate) / 2) << name;
        EXPECT_GE(againstFfmpeg, 35.0) << name << " against ffmpeg's " << c.law << ", lag " << lag;
        const double againstInput = Snr(input, gotPcm, lag, from, to, &n);
        EXPECT_GE(againstInput, 30.0) << name << " against the input, lag " << lag;
        std::printf("%s %s: lag %ld, %ld samples, %.1f dB against ffmpeg, %.1f dB against the input\n", c.law, name,
                    lag, n, againstFfmpeg, againstInput);
    }

    // The device's tone, played by the player library.
    const std::string tone = ToneCycle();
    ASSERT_GE(tone.size(), 320u);
    const auto toneDecoded = Convert(dir, tone, "alaw", "s16le");
    ASSERT_TRUE(toneDecoded);
    const Pcm sink = ToPcm(ReadFile(dir.file("sink.pcm")));
    EXPECT_GE(sink.size(), size_t(kRate)) << "a second of the device's audio at least";
    EXPECT_TRUE(IsRunOfCycle(sink, ToPcm(*toneDecoded))) << sink.size() << " samples in the sink";
}

INSTANTIATE_TEST_SUITE_P(Families, TalkDevices,
                         ::testing::Values(Case{"Quorlib", kKelKey, 2, "alaw", 480},
                                           Case{"Quorlib", kKelKey, 4, "mulaw", 160},
                                           Case{"Pallnet", kMurKey, 2, "alaw", 480},
                                           Case{"Pallnet", kMurKey, 4, "mulaw", 160}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.family) + (p.param.talkType == 2 ? "ALaw" : "MuLaw");
                         });
