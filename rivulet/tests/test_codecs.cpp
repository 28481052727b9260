// The talk's codec objects and codec functions over the device library's
// codec cores: result codes, packet sizes, round trips, and G.711 bytes
// against ffmpeg's encoders.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCodecs.h"
#include "testsupport.h"

using namespace rivulet;

namespace {

// Sums a sine at hz with one at 0.3 of the amplitude and 3.1 times the frequency. With the default
// 8000 the peak is at most 8000 + 2400 = 10400, so the int16_t cast stays in range, and sample 0
// is 0 because both sines start at zero.
std::vector<int16_t> Tone(size_t samples, double hz, double rate, double amplitude = 8000)
{
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / rate) +
                         0.3 * amplitude * std::sin(2 * M_PI * 3.1 * hz * double(i) / rate));
    return pcm;
}

// Best signal-to-noise ratio over the coder delays up to `maxDelay`.
double SnrDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t maxDelay, size_t skip)
{
    // A delay whose noise is zero is skipped, since log10 of signal/0 is not finite; if every
    // delay is skipped, this start value is what comes back.
    double best = -1e9;
    // Output sample i + d is set against input sample i, so a coder that delays its output by d
    // samples scores best at that d. The first `skip` input samples, where a coder is still
    // warming up, are left out.
    for (size_t d = 0; d <= maxDelay; ++d) {
        double signal = 0, noise = 0;
        // The sum stops at whichever runs out first: the input, or the output shifted by d.
        for (size_t i = skip; i + d < out.size() && i < in.size(); ++i) {
            const double e = double(out[i + d]) - in[i];
            signal += double(in[i]) * in[i];
            noise += e * e;
        }
        if (noise > 0)
            best = std::max(best, 10 * std::log10(signal / noise));
    }
    return best;
}

// One codec type's encoder and decoder, plus the number of PCM bytes the encoder takes per Encode
// call, which the encoder's Init writes.
struct Coders {
    std::unique_ptr<AudioEncoder> enc;
    std::unique_ptr<AudioDecoder> dec;
    uint32_t inputBytes = 0;
};

// Failures are recorded as non-fatal expectations. If either factory returns null, Init is never
// called and inputBytes stays 0.
Coders Make(uint32_t type, AUDIO_ENC_PARAM params, int32_t decodeRate)
{
    Coders c{std::unique_ptr<AudioEncoder>(CreateAudioEncoder(type)),
             std::unique_ptr<AudioDecoder>(CreateAudioDecoder(type)), 0};
    EXPECT_TRUE(c.enc && c.dec);
    if (c.enc && c.dec) {
        EXPECT_EQ(c.enc->Init(&params, &c.inputBytes), 0) << type;
        EXPECT_EQ(c.dec->Init(decodeRate), 0) << type;
    }
    return c;
}

// Encodes `pcm` in the encoder's steps and decodes every packet.
std::vector<int16_t> RoundTrip(Coders& c, const std::vector<int16_t>& pcm, uint32_t packetBytes,
                               std::vector<uint8_t>* coded = nullptr)
{
    std::vector<int16_t> out;
    // Step in samples: the input is 16-bit PCM, so 1280 bytes give a step of 640 samples.
    const size_t step = c.inputBytes / 2;
    // Only whole steps are coded and a shorter tail is dropped. 16000 samples in 640-sample steps
    // make 25 packets and exactly 16000 samples out.
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        // Packets here are at most 320 bytes, and a decoded step is at most 640 samples, so both
        // fixed buffers have room.
        uint8_t packet[1024];
        uint32_t length = 0;
        EXPECT_EQ(c.enc->Encode(pcm.data() + at, c.inputBytes, packet, &length), 0);
        EXPECT_EQ(length, packetBytes);
        if (coded)
            coded->insert(coded->end(), packet, packet + length);
        int16_t decoded[1024];
        uint32_t decodedBytes = 0;
        EXPECT_EQ(c.dec->Decode(packet, length, decoded, &decodedBytes), 0);
        // decodedBytes counts bytes; halving it gives the number of samples to append.
        out.insert(out.end(), decoded, decoded + decodedBytes / 2);
    }
    return out;
}

}  // namespace

TEST(RivuletCodecs, ResultCodesAndSizes)
{
    // Type 4 gets no coder from either factory, while types 0 to 3 get one in the tests below.
    EXPECT_EQ(CreateAudioEncoder(4), nullptr);
    EXPECT_EQ(CreateAudioDecoder(4), nullptr);

    uint32_t bytes = 0;
    // 1280 bytes of 16-bit PCM is 640 samples per G.722.1 call; G.711's 640 bytes are 320 samples.
    EXPECT_EQ(G7221Enc_GetFrameSize(&bytes), kCodecOk);
    EXPECT_EQ(bytes, 1280u);
    EXPECT_EQ(G711Enc_GetFrameSize(&bytes), kCodecOk);
    EXPECT_EQ(bytes, 640u);

    CODEC_MEM_INFO mem{};
    // Fields are sample rate, channels and bit rate, in the order the cases below vary them.
    const AUDIO_ENC_PARAM wide{16000, 1, 16000};
    ASSERT_EQ(G7221Enc_GetMemSize(&wide, &mem), kCodecOk);
    EXPECT_EQ(mem.size, 4544u);
    EXPECT_EQ(mem.alignment, 128u);
    // The decoder's memory query takes only its bit rate.
    const uint32_t rate24 = 24000;
    ASSERT_EQ(G7221Dec_GetMemSize(&rate24, &mem), kCodecOk);
    EXPECT_EQ(mem.size, 4324u);

    // One block, sized and aligned for the encoder, backs every Create below. Since 4544 is at
    // least 4324, it also serves the decoder. AlignedFree releases it when the test ends.
    std::unique_ptr<void, void (*)(void*)> block(AlignedAlloc(4544, 128), AlignedFree);
    ASSERT_NE(block, nullptr);
    struct Case {
        AUDIO_ENC_PARAM params;
        uint32_t result;
    };
    // Each failing case breaks exactly one parameter. The last case, at 32000 bit/s, is accepted.
    const Case encoderCases[] = {
        {{8000, 1, 16000}, kCodecErrSampleRate},
        {{16000, 2, 16000}, kCodecErrChannels},
        {{16000, 1, 8000}, kCodecErrBitRate},
        {{16000, 1, 32000}, kCodecOk},
    };
    for (const Case& c : encoderCases) {
        const CODEC_MEM_INFO m{block.get(), 4544, 128};
        void* handle = nullptr;
        EXPECT_EQ(G7221Enc_Create(&c.params, &m, &handle), c.result) << c.params.sampleRate << " " << c.params.bitRate;
    }
    void* handle = nullptr;
    // small is one byte under the 4324 the decoder asked for; none has a null address but ample
    // size.
    const CODEC_MEM_INFO small{block.get(), 4323, 128}, none{nullptr, 4324, 128}, enough{block.get(), 4324, 128};
    EXPECT_EQ(G7221Dec_Create(&rate24, &small, &handle), kCodecErrMemSize);
    // The handle used further on comes from the later successful Create, not from this call.
    EXPECT_EQ(G7221Dec_Create(&rate24, &none, &handle), 0u);
    const uint32_t rate8 = 8000;
    // At rate 8000 the decoder refuses with the bit-rate code, as the encoder does.
    EXPECT_EQ(G7221Dec_Create(&rate8, &enough, &handle), kCodecErrBitRate);
    ASSERT_EQ(G7221Dec_Create(&rate24, &enough, &handle), kCodecOk);

    // At 24000 bit/s a packet is 120 bytes; 100 are too few.
    std::vector<uint8_t> packet(120, 0x5A);
    std::vector<int16_t> pcm(640, 0x7FFF);
    // Only inLength (100) is meant to be short. The packet bytes themselves are not checked; only
    // result codes and sizes are.
    G7221_DEC_IO io{packet.data(), pcm.data(), 100, 0, 0};
    EXPECT_EQ(G7221Dec_Decode(handle, &io), kCodecInputShort);
    io.inLength = 120;
    ASSERT_EQ(G7221Dec_Decode(handle, &io), kCodecOk);
    // One 120-byte packet yields 1280 bytes, which is 640 samples, the same frame the encoder
    // takes.
    EXPECT_EQ(io.outLength, 1280u);
    EXPECT_EQ(io.consumed, 120u);
    // A null handle or a null io is refused even right after a successful call.
    EXPECT_EQ(G7221Dec_Decode(nullptr, &io), kCodecErrNull);
    EXPECT_EQ(G7221Dec_Decode(handle, nullptr), kCodecErrNull);

    // G.711 decodes at most 320 bytes per call; an empty input is refused.
    std::vector<uint8_t> law(400, 0xD5);
    G711_DEC_IO g{law.data(), pcm.data(), 400, 0, 0, 1};
    // G.711 decoding needs no handle. Of 400 input bytes, 320 are consumed and give 640 output
    // bytes (one code per 16-bit sample), so the caller must call again for the remaining 80.
    ASSERT_EQ(G711Dec_Decode(nullptr, &g), kCodecOk);
    EXPECT_EQ(g.consumed, 320u);
    EXPECT_EQ(g.outLength, 640u);
    g.inLength = 0;
    EXPECT_EQ(G711Dec_Decode(nullptr, &g), kCodecErrEmpty);
    // The G.711 encoder is refused for two channels or for 16000 Hz, and for null parameters,
    // without any memory block.
    const AUDIO_ENC_PARAM narrowStereo{8000, 2, 64000}, wideG711{16000, 1, 64000};
    EXPECT_EQ(G711Enc_Create(&narrowStereo, nullptr, &handle), kCodecErrChannels);
    EXPECT_EQ(G711Enc_Create(&wideG711, nullptr, &handle), kCodecErrSampleRate);
    EXPECT_EQ(G711Enc_Create(nullptr, nullptr, &handle), kCodecErrNull);
}

TEST(RivuletCodecs, WideBandRoundTripKeepsTheSignal)
{
    // At 16000 bit/s a 640-sample step at 16000 Hz lasts 0.04 s, so 16000 × 0.04 / 8 = 80 bytes
    // per packet.
    Coders c = Make(0, {16000, 1, 16000}, 16000);
    ASSERT_EQ(c.inputBytes, 1280u);
    const auto pcm = Tone(16000, 440, 16000);
    const auto out = RoundTrip(c, pcm, 80);
    ASSERT_EQ(out.size(), pcm.size());
    // Every decoded sample has its two low bits clear, i.e. it is a multiple of 4.
    for (int16_t s : out)
        ASSERT_EQ(s & 3, 0);
    // Delays up to one 640-sample frame are searched, and the first frame is skipped as warm-up.
    const double snr = SnrDb(pcm, out, 640, 640);
    std::printf("G.722.1 16 kbit/s round trip SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 15.0);
}

TEST(RivuletCodecs, AdpcmRoundTripKeepsTheSignal)
{
    // Type 3 takes 640 bytes, i.e. 320 samples at 8000 Hz (0.04 s), and 16000 × 0.04 / 8 gives
    // 80-byte packets, 2 bits per sample.
    Coders c = Make(3, {8000, 1, 16000}, 16000);
    ASSERT_EQ(c.inputBytes, 640u);
    const auto pcm = Tone(8000, 300, 8000);
    const auto out = RoundTrip(c, pcm, 80);
    ASSERT_EQ(out.size(), pcm.size());
    // No delay is searched here; the first 800 samples are skipped.
    const double snr = SnrDb(pcm, out, 0, 800);
    std::printf("ADPCM 16 kbit/s round trip SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 4.0);
}

// ffmpeg's G.711 tables are the judge: its decoder reads the standard's
// levels, and its encoder picks the nearest level, which agrees with the
// standard's decision values except on a boundary, where the two may pick
// neighbouring codes.
TEST(RivuletCodecs, G711AgreesWithFfmpeg)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg");
    halvex::test::TempDir dir;
    // Writes raw input, has ffmpeg read it as mono 8000 Hz inFormat and write raw outFormat, then
    // returns the output. The same two file names are reused each call, with -y allowing
    // overwrite.
    auto ffmpeg = [&](const std::string& inFormat, const std::string& in, const std::string& outFormat) {
        halvex::test::WriteFile(dir.file("in"), in);
        const auto r = halvex::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", inFormat, "-ar", "8000", "-ac",
                                                 "1", "-i", dir.file("in"), "-f", outFormat, dir.file("out")});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return halvex::test::ReadFile(dir.file("out"));
    };
    // Hands ffmpeg the samples' in-memory bytes, which it is told are s16le.
    auto bytes = [](const std::vector<int16_t>& pcm) {
        return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    };
    // Type 1 is compared with ffmpeg's mulaw and type 2 with alaw.
    for (uint32_t type : {1u, 2u}) {
        const std::string format = type == 1 ? "mulaw" : "alaw";
        SCOPED_TRACE(format);
        Coders c = Make(type, {8000, 1, 64000}, 64000);

        // Every code, decoded by both: equal samples.
        std::vector<uint8_t> codes(320 * 4);
        for (size_t i = 0; i < codes.size(); ++i)
            codes[i] = uint8_t(i);
        std::vector<int16_t> levels;
        for (size_t at = 0; at < codes.size(); at += 320) {
            int16_t pcm[320];
            uint32_t out = 0;
            ASSERT_EQ(c.dec->Decode(codes.data() + at, 320, pcm, &out), 0);
            ASSERT_EQ(out, 640u);
            levels.insert(levels.end(), pcm, pcm + 320);
        }
        const std::string theirLevels = ffmpeg(format, std::string(codes.begin(), codes.end()), "s16le");
        EXPECT_TRUE(bytes(levels) == theirLevels) << "decoded levels differ";

        // The levels themselves encode to the same bytes.
        std::vector<uint8_t> ours;
        // The 1280 decoded levels encode in 320-sample steps into four 320-byte packets.
        RoundTrip(c, levels, 320, &ours);
        const std::string theirs = ffmpeg("s16le", bytes(levels), format);
        EXPECT_TRUE(std::string(ours.begin(), ours.end()) == theirs) << "encoded levels differ";

        // A sweep over the whole range: only neighbouring codes at boundaries.
        std::vector<int16_t> sweep(6400);
        // i × 10.24 runs from 0 to 65525 over 6400 samples, so after subtracting 32768 the sweep
        // spans about -32768 to 32757. The i % 7 jitter of 0 to 6 keeps the top at most 32763,
        // still inside int16_t.
        for (size_t i = 0; i < sweep.size(); ++i)
            sweep[i] = int16_t(int(i * 10.24) - 32768 + int(i % 7));
        ours.clear();
        const auto decoded = RoundTrip(c, sweep, 320, &ours);
        const std::string sweepTheirs = ffmpeg("s16le", bytes(sweep), format);
        ASSERT_EQ(sweepTheirs.size(), ours.size());
        int differ = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == uint8_t(sweepTheirs[i]))
                continue;
            ++differ;
            // Both codes decode to levels that bracket the sample, one step apart.
            const int16_t mine = decoded[i];
            // levels[k] is our decoding of code k, since codes[i] = i and the first 256 levels
            // hold every code once.
            const int16_t other = levels[uint8_t(sweepTheirs[i])];
            // The two candidate levels are one step apart. The sample must lie within that step of
            // each, i.e. between them.
            const int step = std::abs(mine - other);
            EXPECT_LE(std::abs(mine - sweep[i]), step) << sweep[i];
            EXPECT_LE(std::abs(other - sweep[i]), step) << sweep[i];
        }
        // Fewer than 320 of the 6400 samples, 5 %, may differ.
        EXPECT_LT(differ, int(sweep.size() / 20));
        std::printf("%s: %d of %zu sweep samples code to the neighbouring level\n", format.c_str(), differ,
                    sweep.size());
    }
}

TEST(RivuletCodecs, AlignedAllocHoldsFullPointers)
{
    std::vector<void*> blocks;
    // Sizes include 0, where memset writes nothing, and 1 << 20, one MiB.
    for (uint32_t alignment : {1u, 8u, 16u, 128u, 4096u}) {
        for (uint32_t size : {0u, 1u, 4544u, 1u << 20}) {
            void* p = AlignedAlloc(size, alignment);
            ASSERT_NE(p, nullptr) << size << " " << alignment;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            std::memset(p, 0xA5, size);
            blocks.push_back(p);
        }
    }
    for (void* p : blocks)
        AlignedFree(p);
    AlignedFree(nullptr);
    // 96 is not a power of two, unlike every alignment accepted above, and the call returns null.
    EXPECT_EQ(AlignedAlloc(64, 96), nullptr);
}
