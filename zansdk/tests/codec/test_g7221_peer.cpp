// The wide-band codec's frames against an independent decoder (libavcodec's
// floating-point "siren", run in process), and its quality on speech made
// at test time with ffmpeg's speech synthesiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "g7221_helpers.h"
#include "siren_peer.h"
#include "testsupport.h"

using namespace g7221test;
using halvex::test::RunCommand;
using halvex::test::SirenPeerDecode;
using halvex::test::TempDir;

namespace {

// A few seconds of synthetic speech, 16 kHz mono.
std::vector<int16_t> Speech(const TempDir& dir)
{
    const std::string path = dir.file("speech.raw");
    const auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "flite=text='The quick brown fox jumps over the lazy dog. Seven slow swans swam south in June.'",
        "-ar", "16000", "-ac", "1", "-f", "s16le", path});
    if (r.exitCode != 0)
        return {};
    const std::string raw = halvex::test::ReadFile(path);
    std::vector<int16_t> pcm(raw.size() / 2 / kFrame * kFrame);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
}

std::vector<int16_t> Chirp(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * kFrame);
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        phase += 2 * M_PI * (200 + 5000.0 * static_cast<double>(i) / static_cast<double>(out.size())) / 16000;
        out[i] = static_cast<int16_t>(std::lround(6000 * std::sin(phase) + 2000 * std::sin(3.3 * phase)));
    }
    return out;
}

} // namespace

TEST(G7221Peer, SirenDecodesOurFramesAndAgreesWithOurDecoder)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg");
    TempDir dir;
    const std::vector<int16_t> speech = Speech(dir);
    if (speech.size() < 50 * kFrame)
        HALVEX_PEER_MISSING("ffmpeg's flite speech source");
    ASSERT_TRUE(halvex::test::HaveSirenPeer());

    // At every rate (40-, 60- and 80-byte frames) every frame is exactly
    // R/400 bytes. The peer reads our 16000 bit/s frames (where the bits to
    // categorise are the plain count on both sides); at 24000 and 32000 bit/s
    // the standard counts the bits above 320 at 5/8 and the peer does not,
    // so its categories differ there and only our own decoder is the judge
    // (the round-trip tests).
    for (const uint32_t rate : kRates) {
        const int bytes = static_cast<int>(rate / 400);
        for (const auto& [name, input] : {std::pair{"speech", speech}, std::pair{"chirp", Chirp(100)}}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            const std::vector<uint8_t> bits = Coder(true, rate).Encode(input);
            ASSERT_EQ(bits.size(), input.size() / kFrame * static_cast<size_t>(bytes));
            if (rate != 16000)
                continue;
            const std::vector<int16_t> ours = Coder(false, rate).Decode(bits);
            std::vector<bool> refused;
            const std::vector<int16_t> peer = SirenPeerDecode(bits, bytes, true, &refused);
            ASSERT_EQ(peer.size(), ours.size());
            const size_t refusedCount = static_cast<size_t>(std::count(refused.begin(), refused.end(), true));
            EXPECT_EQ(refusedCount, 0u) << refusedCount << " of " << refused.size();

            // The peer's output level is about 0.55 of ours; compare shapes.
            double num = 0;
            double den = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                num += double(peer[i]) * ours[i];
                den += double(ours[i]) * ours[i];
            }
            const double gain = num / den;
            EXPECT_GT(gain, 0.45);
            EXPECT_LT(gain, 0.65);
            const double agreement = Snr(peer, ours, 0, 0, true);
            std::printf("%s at %u bit/s: peer agreement %.1f dB, level %.3f, refused %zu of %zu frames\n", name,
                rate, agreement, gain, refusedCount, refused.size());
            EXPECT_GT(agreement, 30.0);

            // Negative control: the same bytes read without the word swap.
            const std::vector<int16_t> misread = SirenPeerDecode(bits, bytes, false);
            EXPECT_LT(Snr(misread, ours, 0, 0, true), 3.0);
        }
    }
}

TEST(G7221Peer, SpeechQualityDoesNotFallAsTheRateRises)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg");
    TempDir dir;
    const std::vector<int16_t> speech = Speech(dir);
    if (speech.size() < 50 * kFrame)
        HALVEX_PEER_MISSING("ffmpeg's flite speech source");
    double previous = -100;
    for (uint32_t rate : kRates) {
        const std::vector<int16_t> out = Coder(false, rate).Decode(Coder(true, rate).Encode(speech));
        const double snr = Snr(speech, out, kFrame, 0);
        std::printf("speech round trip at %u bit/s: %.2f dB\n", rate, snr);
        testing::Test::RecordProperty("snr_" + std::to_string(rate), std::to_string(snr));
        EXPECT_GT(snr, 12.0) << rate;
        EXPECT_GE(snr, previous - 0.05) << rate;
        previous = snr;
    }
}
