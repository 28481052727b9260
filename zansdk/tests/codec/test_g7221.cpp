// The wide-band speech codec through its six functions: set-up and its
// refusals, frame and byte counts, round-trip quality, the decoder's
// consistency checks and concealment, determinism, and saturating input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>

#include "codec/G7221Coder.h"
#include "codec/G7221Common.h"
#include "g7221_helpers.h"

using namespace g7221test;

namespace {

std::string Captured(const std::function<void()>& body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// A deterministic test signal from integer arithmetic only (a triangle
// sweep plus pseudo-random noise), so that its coded bytes do not depend on
// the maths library.
std::vector<int16_t> IntegerSignal(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * kFrame);
    uint32_t seed = 12345;
    int32_t phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        phase += 200 + static_cast<int32_t>(i / 40);
        const int32_t tri = std::abs(static_cast<int32_t>(phase % 65536) - 32768) - 16384;
        seed = seed * 1103515245u + 12345u;
        const int32_t noise = static_cast<int32_t>((seed >> 16) & 0x7FF) - 1024;
        out[i] = static_cast<int16_t>(tri / 3 + noise);
    }
    return out;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

} // namespace

// The refusals reach the SDK's log only: a library never writes into the
// terminal of the program that loaded it.
TEST(G7221, InitRefusalsPrintNothing)
{
    struct Case {
        bool encoder;
        uint32_t rate;
        uint32_t size; // 0: the size GetMemSize reports
    };
    const Case cases[] = {
        {false, 16000, 1263}, {true, 16000, 927}, {false, 12345, 1263},
        {true, 8000, 927},    {false, 12345, 0},  {true, 48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoder) + " " + std::to_string(c.rate) + " " + std::to_string(c.size));
        G7221_INIT_PARAM p{};
        p.bitRate = c.rate;
        const uint32_t features = c.encoder ? Codec16kEnc_GetMemSize(&p) : Codec16kDec_GetMemSize(&p);
        EXPECT_EQ(features, p.cpuFeatures);
        EXPECT_EQ(p.stateSize, c.encoder ? 928u : 1264u);
        std::vector<uint8_t> buffer(p.stateSize);
        p.state = buffer.data();
        if (c.size != 0)
            p.stateSize = c.size;
        void* handle = nullptr;
        const std::string out = Captured([&] { handle = c.encoder ? Codec16kEnc_Init(&p) : Codec16kDec_Init(&p); });
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Codec16kDec_Init(nullptr), nullptr);
    EXPECT_EQ(Codec16kEnc_Init(nullptr), nullptr);
    G7221_INIT_PARAM zero{16000, 0, 0, nullptr};
    EXPECT_EQ(Captured([&] { EXPECT_EQ(Codec16kDec_Init(&zero), nullptr); }), "");
}

TEST(G7221, FrameAndByteCounts)
{
    // 80 coded bytes: two frames at 16000 bit/s, one at 24000 (20 bytes
    // ignored) and one at 32000.
    const std::vector<int16_t> pcm = Tone(700, 8000, 4);
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        Coder enc(true, rate);
        Coder dec(false, rate);
        ASSERT_NE(enc.handle(), nullptr);
        ASSERT_NE(dec.handle(), nullptr);
        std::vector<uint8_t> bits = enc.Encode(pcm);
        ASSERT_EQ(bits.size(), 4 * rate / 400);
        std::vector<uint8_t> out(2000, 0xAA);
        ASSERT_EQ(Codec16kDec_Decode(dec.handle(), bits.data(), 80, out.data(), nullptr), 1);
        const size_t written = rate == 16000 ? 1280 : 640;
        for (size_t i = written; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA) << i;

        // A rest shorter than one frame writes nothing and succeeds.
        std::vector<uint8_t> untouched(640, 0x55);
        EXPECT_EQ(Codec16kDec_Decode(dec.handle(), bits.data(), static_cast<int>(rate / 400 - 1), untouched.data(),
                      nullptr),
            1);
        EXPECT_EQ(untouched, std::vector<uint8_t>(640, 0x55));
    }

    Coder enc(true, 16000);
    std::vector<uint8_t> coded(200, 0);
    uint32_t written = 99;
    EXPECT_EQ(Codec16kEnc_Encode(enc.handle(), reinterpret_cast<const uint8_t*>(pcm.data()), 1280, coded.data(), &written), 1);
    EXPECT_EQ(written, 80u);
    written = 99;
    const std::string msg = Captured([&] {
        EXPECT_EQ(Codec16kEnc_Encode(enc.handle(), reinterpret_cast<const uint8_t*>(pcm.data()), 1000, coded.data(), &written), 0);
    });
    EXPECT_EQ(msg, "");
    EXPECT_EQ(written, 0u);
    written = 99;
    EXPECT_EQ(Codec16kEnc_Encode(enc.handle(), reinterpret_cast<const uint8_t*>(pcm.data()), 0, coded.data(), &written), 1);
    EXPECT_EQ(written, 0u);
    written = 99;
    EXPECT_EQ(Codec16kEnc_Encode(nullptr, reinterpret_cast<const uint8_t*>(pcm.data()), 640, coded.data(), &written), 0);
    EXPECT_EQ(written, 0u);
    // A buffer that Init did not make is no state.
    std::vector<uint8_t> foreign(1264, 0);
    EXPECT_EQ(Codec16kEnc_Encode(foreign.data(), reinterpret_cast<const uint8_t*>(pcm.data()), 640, coded.data(), &written), 0);
    EXPECT_EQ(Codec16kDec_Decode(foreign.data(), coded.data(), 80, foreign.data(), nullptr), 0);
}

TEST(G7221, ToneRoundTripAtEveryRate)
{
    const std::vector<int16_t> in = Tone(1000, 10000, 50);
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        Coder enc(true, rate);
        Coder dec(false, rate);
        const std::vector<int16_t> out = dec.Decode(enc.Encode(in));
        ASSERT_EQ(out.size(), in.size());
        // The codec delays by one frame; find it rather than assume it.
        size_t bestDelay = 0;
        double best = -100;
        for (size_t d = 0; d <= 2 * kFrame; ++d) {
            const double snr = Snr(in, out, d, 2 * kFrame);
            if (snr > best) {
                best = snr;
                bestDelay = d;
            }
        }
        EXPECT_EQ(bestDelay % 16, 0u); // the tone's period hides the rest
        EXPECT_GE(Snr(in, out, kFrame, 2 * kFrame), 20.0);
    }
}

TEST(G7221, DecodedSamplesHaveTheirTwoLowBitsClear)
{
    // Real frames, and frames of arbitrary bytes that the checks refuse.
    std::vector<uint8_t> bits = Coder(true, 16000).Encode(IntegerSignal(20));
    uint32_t seed = 7;
    for (int i = 0; i < 40 * 20; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bits.push_back(static_cast<uint8_t>(seed >> 24));
    }
    Coder dec(false, 16000);
    for (int16_t s : dec.Decode(bits))
        ASSERT_EQ(s & 3, 0);
}

TEST(G7221, EncoderFramesPassTheDecoderChecksAndEndInOnes)
{
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const size_t bytes = rate / 400;
        std::vector<int16_t> signal = IntegerSignal(20);
        const std::vector<int16_t> silence(static_cast<size_t>(kFrame) * 3, 0);
        signal.insert(signal.end(), silence.begin(), silence.end());
        const std::vector<uint8_t> bits = Coder(true, rate).Encode(signal);
        g7221::DecoderHistory history{};
        for (int16_t& s : history.seeds)
            s = 1;
        for (size_t f = 0; f < bits.size() / bytes; ++f) {
            int16_t coefs[g7221::kCoefs];
            int16_t shift = 0;
            EXPECT_TRUE(g7221::DecodeFrame(bits.data() + f * bytes, bytes, history, coefs, &shift)) << f;
        }
        // Silence codes no coefficient bits: the frame's last word is tail.
        const uint8_t* last = bits.data() + bits.size() - bytes;
        EXPECT_EQ(last[bytes - 1], 0xFF);
        EXPECT_EQ(last[bytes - 2], 0xFF);
    }
}

TEST(G7221, CorruptFrameRepeatsThePreviousOnceThenSilenceThenRecovers)
{
    // At 32000 bit/s a tone's frames use no noise fill, so a recovered frame
    // decodes to exactly what an undisturbed decoder gives.
    const size_t bytes = 80;
    const std::vector<uint8_t> bits = Coder(true, 32000).Encode(Tone(1000, 10000, 8));
    auto frame = [&](size_t f) { return std::vector<uint8_t>(bits.begin() + f * bytes, bits.begin() + (f + 1) * bytes); };
    // A zero among the last (tail) bits makes a frame inconsistent.
    std::vector<uint8_t> bad = frame(4);
    bad[bytes - 2] = static_cast<uint8_t>(bad[bytes - 2] & 0xFE);

    auto fresh = [] {
        g7221::DecoderHistory h{};
        for (int16_t& s : h.seeds)
            s = 1;
        return h;
    };
    g7221::DecoderHistory ref = fresh();
    g7221::DecoderHistory test = fresh();
    int16_t refCoefs[8][g7221::kCoefs];
    int16_t refShift[8];
    for (size_t f = 0; f < 8; ++f)
        ASSERT_TRUE(g7221::DecodeFrame(frame(f).data(), bytes, ref, refCoefs[f], &refShift[f]));

    int16_t coefs[g7221::kCoefs];
    int16_t shift = 0;
    for (size_t f = 0; f < 3; ++f)
        ASSERT_TRUE(g7221::DecodeFrame(frame(f).data(), bytes, test, coefs, &shift));
    EXPECT_FALSE(g7221::DecodeFrame(bad.data(), bytes, test, coefs, &shift));
    EXPECT_EQ(std::vector<int16_t>(coefs, coefs + g7221::kCoefs), std::vector<int16_t>(refCoefs[2], refCoefs[2] + g7221::kCoefs));
    EXPECT_EQ(shift, refShift[2]);
    EXPECT_FALSE(g7221::DecodeFrame(bad.data(), bytes, test, coefs, &shift));
    EXPECT_EQ(std::vector<int16_t>(coefs, coefs + g7221::kCoefs), std::vector<int16_t>(g7221::kCoefs, 0));
    ASSERT_TRUE(g7221::DecodeFrame(frame(5).data(), bytes, test, coefs, &shift));
    EXPECT_EQ(std::vector<int16_t>(coefs, coefs + g7221::kCoefs), std::vector<int16_t>(refCoefs[5], refCoefs[5] + g7221::kCoefs));

    // Through the public decoder: the concealed stream is back on the
    // undisturbed one a frame after the good frame returns.
    std::vector<uint8_t> stream = bits;
    std::copy(bad.begin(), bad.end(), stream.begin() + 3 * bytes);
    std::copy(bad.begin(), bad.end(), stream.begin() + 4 * bytes);
    const std::vector<int16_t> clean = Coder(false, 32000).Decode(bits);
    const std::vector<int16_t> hurt = Coder(false, 32000).Decode(stream);
    EXPECT_NE(std::vector<int16_t>(clean.begin() + 4 * kFrame, clean.begin() + 5 * kFrame),
        std::vector<int16_t>(hurt.begin() + 4 * kFrame, hurt.begin() + 5 * kFrame));
    EXPECT_EQ(std::vector<int16_t>(clean.begin() + 6 * kFrame, clean.end()),
        std::vector<int16_t>(hurt.begin() + 6 * kFrame, hurt.end()));
}

TEST(G7221, EncodingIsDeterministicAcrossStatesAndThreads)
{
    // Hashes of the coded bytes of a fixed integer signal; a change here is
    // a change of the bitstream and must be deliberate.
    const std::vector<int16_t> signal = IntegerSignal(50);
    const std::array<uint64_t, 3> expected = {0x5288c9a1dac720f3ull, 0xbe2202732d4e83e9ull, 0x97076c5326f22eaaull};
    for (size_t r = 0; r < 3; ++r) {
        const uint32_t rate = kRates[r];
        SCOPED_TRACE(rate);
        const std::vector<uint8_t> once = Coder(true, rate).Encode(signal);
        EXPECT_EQ(Coder(true, rate).Encode(signal), once);
        std::vector<uint8_t> a;
        std::vector<uint8_t> b;
        std::thread ta([&] { a = Coder(true, rate).Encode(signal); });
        std::thread tb([&] { b = Coder(true, rate).Encode(signal); });
        ta.join();
        tb.join();
        EXPECT_EQ(a, once);
        EXPECT_EQ(b, once);
        EXPECT_EQ(Fnv1a(once), expected[r]) << std::hex << Fnv1a(once);

        std::vector<int16_t> da;
        std::vector<int16_t> db;
        std::thread tc([&] { da = Coder(false, rate).Decode(once); });
        std::thread td([&] { db = Coder(false, rate).Decode(once); });
        tc.join();
        td.join();
        EXPECT_EQ(da, db);
    }
}

TEST(G7221, SaturatingInputsRunCleanly)
{
    // Full-scale squares, clipped noise, impulses and DC drive every
    // saturating path of the transforms and quantisers; a sanitizer build
    // turns any overflow into a failure. The output must stay a bounded,
    // well-formed stream.
    std::vector<std::vector<int16_t>> signals;
    std::vector<int16_t> square(20 * kFrame);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 8) % 2 ? int16_t{32767} : int16_t{-32768};
    signals.push_back(square);
    std::vector<int16_t> clipped(20 * kFrame);
    uint32_t seed = 99;
    for (int16_t& s : clipped) {
        seed = seed * 1103515245u + 12345u;
        const int32_t v = (static_cast<int32_t>(seed >> 8) & 0xFFFF) * 3 - 3 * 32768;
        s = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
    signals.push_back(clipped);
    std::vector<int16_t> impulses(20 * kFrame, 0);
    for (size_t i = 0; i < impulses.size(); i += 97)
        impulses[i] = (i / 97) % 2 ? int16_t{32767} : int16_t{-32768};
    signals.push_back(impulses);
    signals.emplace_back(20 * kFrame, int16_t{32767});
    signals.emplace_back(20 * kFrame, int16_t{-32768});
    for (uint32_t rate : kRates) {
        for (size_t n = 0; n < signals.size(); ++n) {
            SCOPED_TRACE(std::to_string(rate) + " signal " + std::to_string(n));
            const std::vector<uint8_t> bits = Coder(true, rate).Encode(signals[n]);
            ASSERT_EQ(bits.size(), 20 * rate / 400);
            const std::vector<int16_t> out = Coder(false, rate).Decode(bits);
            ASSERT_EQ(out.size(), signals[n].size());
        }
    }
}

TEST(G7221, ArbitraryBytesDecodeSafelyAtEveryRate)
{
    // Coded audio arrives from devices: any bytes must decode to bounded,
    // well-formed PCM. Frames of patterns that drive the envelope and the
    // code trees to their extremes, random frames, and a short tail.
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const size_t bytes = rate / 400;
        std::vector<uint8_t> input;
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x55}, uint8_t{0xAA}, uint8_t{0x0F}, uint8_t{0xF0}})
            input.insert(input.end(), bytes, fill);
        uint32_t seed = rate;
        for (size_t i = 0; i < bytes * 200; ++i) {
            seed = seed * 1664525u + 1013904223u;
            input.push_back(static_cast<uint8_t>(seed >> 24));
        }
        input.insert(input.end(), bytes - 1, 0x00); // ignored rest
        Coder dec(false, rate);
        std::vector<uint8_t> out(input.size() / bytes * 640 + 64, 0xCC);
        ASSERT_EQ(Codec16kDec_Decode(dec.handle(), input.data(), static_cast<int>(input.size()), out.data(), nullptr), 1);
        for (size_t i = input.size() / bytes * 640; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xCC) << "written past the frames at " << i;
    }
}
