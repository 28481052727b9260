// The 8 kHz ADPCM codec: its init and call rules, packing, round-trip
// quality, and agreement with ffmpeg's G.726 encoder and decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec/G726.h"
#include "g726_reference.h"
#include "testsupport.h"

using namespace halvex::test;

namespace {

// The bytes start as 0xA5 so a test can compare the buffer before and after a call and see whether
// the codec wrote its state.
struct Buffer {
    explicit Buffer(size_t n) : bytes(n, 0xA5) {}
    std::vector<uint8_t> bytes;
    G726_MEM_INFO mem(uint32_t size = 0)
    {
        // A size of 0 means the whole vector, and the alignment is always given as 128.
        return G726_MEM_INFO{bytes.data(), size ? size : static_cast<uint32_t>(bytes.size()), 128};
    }
};

G726_ENC_PARAM EncParam(uint32_t rate, uint32_t channels, uint32_t bitRate)
{
    G726_ENC_PARAM p;
    // The struct is zeroed first, so any field not set below is 0 rather than indeterminate.
    std::memset(&p, 0, sizeof p);
    p.sampleRate = rate;
    p.channels = channels;
    p.bitRate = bitRate;
    return p;
}

// The encoder is initialised at 8000 Hz, mono and 16000 bit/s, which gives 2-bit codes. Each block
// of kG726BlockSamples samples, 320 here, codes to 320 × 2 / 8 = 80 bytes.
class Encoder {
public:
    Encoder() : buf_(260)
    {
        G726_MEM_INFO mem = buf_.mem();
        const G726_ENC_PARAM p = EncParam(8000, 1, 16000);
        EXPECT_EQ(Codec8kEnc_Init(&p, &mem, &handle_), kG726Ok);
    }
    // Codes whole blocks; the first carries the reset flag.
    std::vector<uint8_t> Run(const std::vector<int16_t>& pcm)
    {
        std::vector<uint8_t> out;
        // Samples after the last whole block are dropped, so the output length is always a
        // multiple of 80.
        for (size_t at = 0; at + kG726BlockSamples <= pcm.size(); at += kG726BlockSamples) {
            uint8_t block[80];
            // The reset flag goes only on the first call. Later blocks continue from the state the
            // previous block left, which StateCarriesAndRepeats depends on.
            G726_ENC_IO io{&pcm[at], block, 0, first_ ? kG726FlagReset : 0};
            first_ = false;
            EXPECT_EQ(Codec8kEnc_Encode(handle_, &io), kG726Ok);
            EXPECT_EQ(io.outputBytes, 80u);
            out.insert(out.end(), block, block + 80);
        }
        return out;
    }

private:
    Buffer buf_;
    void* handle_ = nullptr;
    bool first_ = true;
};

class Decoder {
public:
    // The block size is the bit rate divided by 200, which is 320 samples times the code width
    // over 8. For example, 16000 gives 80 bytes, 24000 gives 120, 32000 gives 160 and 40000 gives
    // 200.
    explicit Decoder(uint32_t bitRate) : buf_(248), blockBytes_(bitRate / 200)
    {
        G726_MEM_INFO mem = buf_.mem();
        EXPECT_EQ(Codec8kDec_Init(&bitRate, &mem, &handle_), kG726Ok);
    }
    std::vector<int16_t> Run(const std::vector<uint8_t>& coded)
    {
        std::vector<int16_t> out;
        for (size_t at = 0; at + blockBytes_ <= coded.size(); at += blockBytes_) {
            int16_t block[kG726BlockSamples];
            G726_DEC_IO io{};
            io.input = &coded[at];
            io.output = block;
            // All remaining bytes are offered, not just one block. The decoder is expected to
            // consume exactly one block, which the check on consumedBytes confirms.
            io.inputBytes = static_cast<uint32_t>(coded.size() - at);
            io.flags = first_ ? kG726FlagReset : 0;
            first_ = false;
            EXPECT_EQ(Codec8kDec_Decode(handle_, &io), kG726Ok);
            EXPECT_EQ(io.consumedBytes, blockBytes_);
            out.insert(out.end(), block, block + kG726BlockSamples);
        }
        return out;
    }
    void* handle() { return handle_; }

private:
    Buffer buf_;
    uint32_t blockBytes_;
    void* handle_ = nullptr;
    bool first_ = true;
};

// Deterministic test signals, 8000 samples/s.
std::vector<int16_t> Sine(int samples, double hz, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    return v;
}

// Low-passed noise under a syllable-like envelope.
std::vector<int16_t> SpeechLikeNoise(int samples, uint32_t seed)
{
    // A linear congruential step makes the noise. Its state, read as signed and divided by 2^31,
    // gives white noise in [-1, 1). The noise passes through two one-pole low-passes with
    // coefficient 0.35. It is then scaled by a rectified 3 Hz sine that swings between 0.2 and
    // 1.0, and clamped to ±32000.
    std::vector<int16_t> v(static_cast<size_t>(samples));
    double lp1 = 0, lp2 = 0;
    for (int i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double white = (static_cast<int32_t>(seed) / 2147483648.0);
        lp1 += 0.35 * (white - lp1);
        lp2 += 0.35 * (lp1 - lp2);
        const double envelope = 0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * 3.0 * i / 8000.0));
        v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(lp2 * 40000.0 * envelope, -32000.0, 32000.0)));
    }
    return v;
}

std::vector<int16_t> MultiplesOf4(std::vector<int16_t> v)
{
    // Clearing the two low bits means the input's right shift by 2 loses nothing, so the signal is
    // exactly representable after that shift.
    for (int16_t& s : v)
        s = static_cast<int16_t>(s & ~3);
    return v;
}

// SNR of `got` against `want` scaled by `gain`, skipping the first block.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, double gain)
{
    // The first block is skipped so the coder's start-up transient does not count. The error is
    // floored at 1e-9, so identical signals give a large finite value. The gain scales the wanted
    // signal, for example 0.5 for the decoder's half-level output.
    double sig = 0, err = 0;
    for (size_t i = kG726BlockSamples; i < std::min(want.size(), got.size()); ++i) {
        const double w = want[i] * gain;
        sig += w * w;
        err += (w - got[i]) * (w - got[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1e-9));
}

std::string PcmBytes(const std::vector<int16_t>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

std::vector<int16_t> PcmFrom(const std::string& s)
{
    // An odd trailing byte is dropped.
    std::vector<int16_t> v(s.size() / 2);
    std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}

std::vector<uint8_t> BytesFrom(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

CommandResult Ffmpeg(std::vector<std::string> args)
{
    // These flags quieten ffmpeg and let it overwrite outputs in the temporary directory.
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    return RunCommand(args);
}

} // namespace

TEST(G726, MemSizeAndInitErrorOrder)
{
    // The buffer field starts non-null so the test can see GetMemSize overwrite it with null. The
    // query takes no parameters; null is passed for them.
    G726_MEM_INFO mem{reinterpret_cast<void*>(1), 0, 0};
    EXPECT_EQ(Codec8kEnc_GetMemSize(nullptr, &mem), kG726Ok);
    EXPECT_EQ(mem.buffer, nullptr);
    EXPECT_EQ(mem.size, 260u);
    EXPECT_EQ(mem.alignment, 128u);
    EXPECT_EQ(Codec8kDec_GetMemSize(nullptr, &mem), kG726Ok);
    EXPECT_EQ(mem.size, 248u);
    EXPECT_EQ(mem.alignment, 128u);

    Buffer buf(260);
    void* handle = nullptr;
    // The cases fix the order of checks. Null pointers are caught first. A size below 132 is
    // reported even when every parameter is bad, so size is checked before the parameters. Then
    // bit rate is checked before sample rate, and sample rate before channel count, since each
    // case has exactly the errors up to its own. Init accepts 132 bytes even though GetMemSize
    // reports 260.
    struct EncCase {
        bool nullParam, nullMem, nullBuffer;
        uint32_t size, rate, channels, bitRate, want;
    } encCases[] = {
        {true, false, false, 260, 8000, 1, 16000, kG726ErrNull},
        {false, true, false, 260, 8000, 1, 16000, kG726ErrNull},
        {false, false, true, 260, 8000, 1, 16000, kG726ErrNull},
        {false, false, false, 131, 9, 9, 9, kG726ErrMemSize},
        {false, false, false, 132, 8000, 1, 24000, kG726ErrBitRate},
        {false, false, false, 132, 16000, 2, 24000, kG726ErrBitRate},
        {false, false, false, 132, 16000, 1, 16000, kG726ErrSampleRate},
        {false, false, false, 132, 16000, 2, 16000, kG726ErrSampleRate},
        {false, false, false, 132, 8000, 2, 16000, kG726ErrChannels},
        {false, false, false, 132, 8000, 1, 16000, kG726Ok},
    };
    for (const EncCase& c : encCases) {
        G726_MEM_INFO m{c.nullBuffer ? nullptr : buf.bytes.data(), c.size, 128};
        const G726_ENC_PARAM p = EncParam(c.rate, c.channels, c.bitRate);
        EXPECT_EQ(Codec8kEnc_Init(c.nullParam ? nullptr : &p, c.nullMem ? nullptr : &m, &handle), c.want)
            << "size " << c.size << " rate " << c.rate << " channels " << c.channels << " bit rate " << c.bitRate;
    }
    // After the successful last case, the handle points at the start of the caller's buffer.
    EXPECT_EQ(handle, buf.bytes.data());

    // For the decoder, the size check at 119 comes before the rate pointer check, since 119 with a
    // null rate reports MemSize. At 120, a null rate gives Null. Only 16000 to 40000 in steps of
    // 8000 are accepted.
    struct DecCase {
        bool nullMem, nullBuffer, nullRate;
        uint32_t size, bitRate, want;
    } decCases[] = {
        {true, false, false, 248, 16000, kG726ErrNull},
        {false, true, false, 248, 16000, kG726ErrNull},
        {false, false, true, 119, 0, kG726ErrMemSize},
        {false, false, false, 119, 7, kG726ErrMemSize},
        {false, false, true, 120, 0, kG726ErrNull},
        {false, false, false, 120, 8000, kG726ErrBitRate},
        {false, false, false, 120, 48000, kG726ErrBitRate},
        {false, false, false, 120, 16000, kG726Ok},
        {false, false, false, 120, 24000, kG726Ok},
        {false, false, false, 120, 32000, kG726Ok},
        {false, false, false, 120, 40000, kG726Ok},
    };
    for (const DecCase& c : decCases) {
        G726_MEM_INFO m{c.nullBuffer ? nullptr : buf.bytes.data(), c.size, 128};
        EXPECT_EQ(Codec8kDec_Init(c.nullRate ? nullptr : &c.bitRate, c.nullMem ? nullptr : &m, &handle), c.want)
            << "size " << c.size << " bit rate " << c.bitRate;
    }
}

TEST(G726, CallChecksLeaveStateAndRecordUntouched)
{
    Buffer buf(248);
    G726_MEM_INFO mem = buf.mem();
    void* dec = nullptr;
    const uint32_t rate = 24000;
    // At 24000 bit/s the codes are 3 bits, so one block is 120 bytes.
    ASSERT_EQ(Codec8kDec_Init(&rate, &mem, &dec), kG726Ok);

    std::vector<uint8_t> input(240, 0x5A);
    int16_t out[kG726BlockSamples];
    G726_DEC_IO io{};
    io.input = input.data();
    io.output = out;
    io.flags = kG726FlagReset;
    // The sentinel 77 shows whether a failing call writes the result fields.
    io.consumedBytes = 77;
    io.outputBytes = 77;

    const std::vector<uint8_t> before = buf.bytes;
    io.inputBytes = 80;
    // 80 bytes are fewer than one 120-byte block. The call reports a short input, leaves both
    // counts at 77 and leaves the state untouched, even though the reset flag is set.
    EXPECT_EQ(Codec8kDec_Decode(dec, &io), kG726InputShort);
    EXPECT_EQ(io.consumedBytes, 77u);
    EXPECT_EQ(io.outputBytes, 77u);
    EXPECT_EQ(buf.bytes, before);
    io.output = nullptr;
    io.inputBytes = 240;
    EXPECT_EQ(Codec8kDec_Decode(dec, &io), kG726ErrNull);
    EXPECT_EQ(Codec8kDec_Decode(nullptr, &io), kG726ErrNull);
    EXPECT_EQ(Codec8kDec_Decode(dec, nullptr), kG726ErrNull);
    EXPECT_EQ(buf.bytes, before);

    io.output = out;
    // With exactly one block available, or with two, only 120 bytes are consumed. The output size
    // is in bytes: 320 samples × 2 = 640.
    for (uint32_t available : {120u, 240u}) {
        io.inputBytes = available;
        EXPECT_EQ(Codec8kDec_Decode(dec, &io), kG726Ok);
        EXPECT_EQ(io.consumedBytes, 120u);
        EXPECT_EQ(io.outputBytes, 640u);
    }

    Buffer ebuf(260);
    G726_MEM_INFO emem = ebuf.mem();
    void* enc = nullptr;
    const G726_ENC_PARAM p = EncParam(8000, 1, 16000);
    ASSERT_EQ(Codec8kEnc_Init(&p, &emem, &enc), kG726Ok);
    int16_t pcm[kG726BlockSamples] = {};
    uint8_t coded[80];
    // The fields are input, output, outputBytes and flags. The 5 lets the test see that rejected
    // calls leave outputBytes unwritten.
    G726_ENC_IO eio{nullptr, coded, 5, kG726FlagReset};
    EXPECT_EQ(Codec8kEnc_Encode(enc, &eio), kG726ErrNull);
    eio.input = pcm;
    eio.output = nullptr;
    EXPECT_EQ(Codec8kEnc_Encode(enc, &eio), kG726ErrNull);
    EXPECT_EQ(Codec8kEnc_Encode(nullptr, &eio), kG726ErrNull);
    EXPECT_EQ(eio.outputBytes, 5u);
    // A decoder state is not an encoder: its code width is not 2.
    eio.output = coded;
    // dec was initialised at 24000 bit/s, so the width it holds is 3.
    EXPECT_EQ(Codec8kEnc_Encode(dec, &eio), kG726ErrBitRate);
}

// Silence after a reset codes to 80 bytes that decode back to near silence.
TEST(G726, SilenceRoundTrip)
{
    Encoder enc;
    // One block of zeros codes to exactly 80 bytes.
    const std::vector<uint8_t> coded = enc.Run(std::vector<int16_t>(kG726BlockSamples, 0));
    ASSERT_EQ(coded.size(), 80u);
    Decoder dec(16000);
    const std::vector<int16_t> pcm = dec.Run(coded);
    ASSERT_EQ(pcm.size(), 320u);
    // Each decoded sample must lie within ±64 of zero.
    for (int16_t s : pcm)
        EXPECT_LE(std::abs(s), 64);

}

TEST(G726, RoundTripQuality)
{
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        double floorDb;
    } cases[] = {
        {"sine 440 Hz", Sine(8000 * 2, 440, 12000), 12.0},
        {"sine 1 kHz", Sine(8000 * 2, 1000, 8000), 10.0},
        {"speech-like noise", SpeechLikeNoise(8000 * 2, 7), 6.0},
    };
    // Full-scale input (square wave, DC, alternating extremes) stays bounded.
    std::vector<int16_t> extreme;
    // Samples 0–1999 are a square wave switching every 20 samples (200 Hz). Samples 2000–3999 are
    // held at 32767, and 4000–5999 at −32768. From 6000 on, samples alternate extremes every
    // sample.
    for (int i = 0; i < 8000; ++i)
        extreme.push_back(i < 2000 ? ((i / 20) % 2 ? 32767 : -32768) : i < 4000 ? 32767 : i < 6000 ? -32768 : (i % 2 ? 32767 : -32768));
    // Arbitrary bytes (0x55) are decoded at each width. 40 × bits × 25 bytes is 25 blocks of 40 ×
    // bits bytes, which must yield 25 × 320 = 8000 samples.
    for (int bits = 2; bits <= 5; ++bits) {
        Decoder dec(static_cast<uint32_t>(bits * 8000));
        const std::vector<int16_t> out = dec.Run(std::vector<uint8_t>(static_cast<size_t>(40 * bits * 25), 0x55));
        EXPECT_EQ(out.size(), 8000u);
    }
    {
        Encoder enc;
        Decoder dec(16000);
        const std::vector<int16_t> out = dec.Run(enc.Run(extreme));
        ASSERT_EQ(out.size(), extreme.size());
        // This window starts 1000 samples into the 32767 stretch, leaving time to settle, and ends
        // before the switch at 4000. The tolerance around 16383 allows for the half-level output.
        for (size_t i = 3000; i < 3900; ++i) // the DC stretch settles near half level
            EXPECT_NEAR(out[i], 16383, 4000) << i;
    }
    for (const Case& c : cases) {
        Encoder enc;
        Decoder dec(16000);
        const std::vector<int16_t> out = dec.Run(enc.Run(c.pcm));
        ASSERT_EQ(out.size(), c.pcm.size());
        const double snr = SnrDb(c.pcm, out, 0.5); // half level: >> 2 in, x 2 out
        std::printf("%s: round trip SNR %.2f dB\n", c.name, snr);
        EXPECT_GT(snr, c.floorDb) << c.name;
    }
}

// Deterministic: the same input coded twice, and on two states, gives the
// same bytes; the state carries over between blocks.
TEST(G726, StateCarriesAndRepeats)
{
    // 3200 samples are 10 blocks, which code to 800 bytes. The second half starts at sample 1600,
    // which is byte 400 of the whole run.
    const std::vector<int16_t> pcm = SpeechLikeNoise(3200, 3);
    Encoder a, b;
    EXPECT_EQ(a.Run(pcm), b.Run(pcm));
    // Coding the second half with the state left by the first differs from
    // coding it from a reset.
    Encoder whole, half;
    const std::vector<uint8_t> all = whole.Run(pcm);
    const std::vector<uint8_t> fresh =
        half.Run(std::vector<int16_t>(pcm.begin() + 1600, pcm.end()));
    EXPECT_NE(std::vector<uint8_t>(all.begin() + 400, all.end()), fresh);
}

using g726ref::ReferenceCoder;
using g726ref::Unpack;

std::vector<int16_t> TestSignal()
{
    // The signal is one second of a 300 Hz sine, two seconds of speech-like noise and one second
    // of a loud 1900 Hz sine. That is 32000 samples, which is 100 whole blocks.
    std::vector<int16_t> pcm = Sine(8000, 300, 9000);
    const std::vector<int16_t> noise = SpeechLikeNoise(8000 * 2, 11);
    pcm.insert(pcm.end(), noise.begin(), noise.end());
    const std::vector<int16_t> loud = Sine(8000, 1900, 20000);
    pcm.insert(pcm.end(), loud.begin(), loud.end());
    return MultiplesOf4(pcm);
}

// Encoder and decoder (every rate) code for code and sample for sample as
// the reference coder does.
TEST(G726, MatchesReferenceCoder)
{
    ReferenceCoder ref;
    if (!ref.ok())
        HALVEX_PEER_MISSING("libspandsp.so.2");
    std::vector<int16_t> pcm = TestSignal();
    // Odd samples too: the encoder shifts arithmetically, like the reference.
    for (size_t i = 0; i < pcm.size(); i += 3)
        pcm[i] = static_cast<int16_t>(pcm[i] | 3);

    Encoder enc;
    const std::vector<uint8_t> packed = enc.Run(pcm);
    // The packed bytes are split into one 2-bit code per byte, the form the reference encoder
    // returns.
    const std::vector<uint8_t> ours = Unpack(packed, 2, pcm.size());
    EXPECT_EQ(ours, ref.Encode(pcm, 2));

    for (int bits = 2; bits <= 5; ++bits) {
        SCOPED_TRACE("code size " + std::to_string(bits));
        // A stream of this width: the reference encoder's codes, packed.
        const std::vector<uint8_t> codes = bits == 2 ? ours : ref.Encode(pcm, bits);
        // Codes are packed most significant bit first. Bit b of code i lands at stream bit i ×
        // bits + b. For example, a 3-bit code at index 2 takes byte 0's masks 0x02 and 0x01, then
        // byte 1's mask 0x80. 32000 codes times any width divides evenly by 8.
        std::vector<uint8_t> stream(codes.size() * static_cast<size_t>(bits) / 8, 0);
        for (size_t i = 0; i < codes.size(); ++i)
            for (int b = 0; b < bits; ++b)
                if (codes[i] & (1 << (bits - 1 - b))) {
                    const size_t bit = i * static_cast<size_t>(bits) + static_cast<size_t>(b);
                    stream[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                }
        Decoder dec(static_cast<uint32_t>(bits * 8000));
        const std::vector<int16_t> mine = dec.Run(stream);
        const std::vector<int16_t> theirs = ref.Decode(codes, bits);
        ASSERT_EQ(mine.size(), theirs.size());
        int mismatches = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            if (static_cast<int16_t>(static_cast<uint16_t>(mine[i] * 2)) != theirs[i])
                ++mismatches;
        EXPECT_EQ(mismatches, 0);
        const double snr = SnrDb(pcm, mine, 0.5);
        std::printf("%d-bit codes: round trip SNR %.2f dB\n", bits, snr);
        // The floor rises 5 dB per code bit: 8, 13, 18 and 23 dB for widths 2 to 5.
        EXPECT_GT(snr, 8.0 + 5.0 * (bits - 2));
    }
}

// At 40 kbit/s the zero predictor leaks slowly enough for its coefficients
// to run past 16 bits on a stream that keeps one sign (here one code over
// and over): they wrap as the reference's 16-bit words do.
TEST(G726, ZeroPredictorWrapsAt40kbit)
{
    ReferenceCoder ref;
    if (!ref.ok())
        HALVEX_PEER_MISSING("libspandsp.so.2");
    for (const uint8_t code : {uint8_t(1), uint8_t(10), uint8_t(20)}) {
        SCOPED_TRACE("code " + std::to_string(code));
        // 8000 codes of 5 bits pack into 5000 bytes, which is 25 blocks of 200 bytes.
        const std::vector<uint8_t> codes(8000, code);
        std::vector<uint8_t> stream(codes.size() * 5 / 8, 0);
        for (size_t i = 0; i < codes.size(); ++i)
            for (int b = 0; b < 5; ++b)
                if (codes[i] & (1 << (4 - b))) {
                    const size_t bit = i * 5 + static_cast<size_t>(b);
                    stream[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                }
        Decoder dec(40000);
        const std::vector<int16_t> mine = dec.Run(stream);
        const std::vector<int16_t> theirs = ref.Decode(codes, 5);
        ASSERT_EQ(mine.size(), theirs.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            if (mine[i] != 32767 && mine[i] != -32768)
                mismatches += static_cast<int16_t>(static_cast<uint16_t>(mine[i] * 2)) != theirs[i];
        EXPECT_EQ(mismatches, 0u);
    }
}

// ffmpeg's G.726 packs the same way (its "g726" format, most significant bit
// first; "g726le" holds the same codes least significant first), and its
// streams at every code size decode with ours exactly as the reference coder
// decodes them. ffmpeg's own decoder does not keep to the standard's
// arithmetic in two places: it mixes the fast and slow scale factors with
// the slow one's six fractional bits still in (the standard truncates them
// first), and at 40 kbit/s its zero predictor leaks by 2^-8 where the
// standard leaks by 2^-9. Its decode therefore drifts from ours and the
// reference's by a step here and there (and far more at 40 kbit/s): the
// comparison with it is by SNR, and the reference decides sample for sample.
TEST(G726, AgreesWithFfmpeg)
{
    if (!HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg");
    ReferenceCoder ref;
    if (!ref.ok())
        HALVEX_PEER_MISSING("libspandsp.so.2");
    TempDir dir;
    const std::vector<int16_t> pcm = TestSignal();
    WriteFile(dir.file("in.raw"), PcmBytes(pcm));

    CommandResult r = Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", dir.file("in.raw"), "-c:a", "g726",
                              "-code_size", "2", "-f", "g726", dir.file("ff.g726")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", dir.file("in.raw"), "-c:a", "g726le",
                "-code_size", "2", "-f", "g726le", dir.file("ffle.g726")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<uint8_t> be = BytesFrom(ReadFile(dir.file("ff.g726")));
    const std::vector<uint8_t> le = BytesFrom(ReadFile(dir.file("ffle.g726")));
    ASSERT_EQ(le.size(), be.size());
    ASSERT_GT(be.size(), 1000u);
    // Each byte holds four 2-bit codes, and the two formats store them in opposite order. For
    // example, le 0x1B (00 01 10 11) gives codes 3, 2, 1, 0 from the low end. These are placed
    // high to low as 11 10 01 00, which is 0xE4, keeping each code's two bits in order.
    for (size_t i = 0; i < le.size(); ++i) {
        uint8_t reversed = 0;
        for (int k = 0; k < 4; ++k)
            reversed |= static_cast<uint8_t>(((le[i] >> (2 * k)) & 3) << (6 - 2 * k));
        ASSERT_EQ(reversed, be[i]) << "byte " << i;
    }

    // ffmpeg's streams at each code size: ours x 2 equals the reference's
    // decode on every sample, and stays close to ffmpeg's. Where 2 x SR
    // leaves 16 bits ours saturates and the reference wraps: those samples
    // are counted apart (the standard's decoder runs away on ffmpeg's 40
    // kbit/s stream, which was coded with the other leak). ffmpeg's decode
    // of its 40 kbit/s stream is not compared: it is its own variant.
    struct Rate { int bits; double ffmpegFloorDb; };
    // A floor of −1000 dB at 5 bits only prints the agreement and does not judge it.
    for (const Rate rate : {Rate{2, 25.0}, Rate{3, 25.0}, Rate{4, 25.0}, Rate{5, -1000.0}}) {
        SCOPED_TRACE("code size " + std::to_string(rate.bits));
        const std::string coded = dir.file("ff" + std::to_string(rate.bits) + ".g726");
        const std::string decoded = dir.file("ff" + std::to_string(rate.bits) + ".raw");
        r = Ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", dir.file("in.raw"), "-c:a", "g726",
                    "-code_size", std::to_string(rate.bits), "-f", "g726", coded});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = Ffmpeg({"-f", "g726", "-code_size", std::to_string(rate.bits), "-sample_rate", "8000", "-i", coded,
                    "-f", "s16le", decoded});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<uint8_t> stream = BytesFrom(ReadFile(coded));
        const std::vector<int16_t> ffOut = PcmFrom(ReadFile(decoded));

        Decoder dec(static_cast<uint32_t>(rate.bits * 8000));
        const std::vector<int16_t> mine = dec.Run(stream);
        ASSERT_EQ(mine.size(), pcm.size());
        const std::vector<int16_t> theirs = ref.Decode(Unpack(stream, rate.bits, mine.size()), rate.bits);
        ASSERT_EQ(theirs.size(), mine.size());
        std::vector<int16_t> mineX2(mine.size());
        size_t offStandard = 0, offFfmpeg = 0, saturated = 0;
        for (size_t i = 0; i < mine.size(); ++i) {
            // Truncating the doubled value to 16 bits wraps as the reference does, so it can be
            // compared exactly.
            mineX2[i] = static_cast<int16_t>(static_cast<uint16_t>(mine[i] * 2));
            if (mine[i] == 32767 || mine[i] == -32768)
                ++saturated;
            else
                offStandard += mineX2[i] != theirs[i];
            // Samples beyond the end of ffmpeg's output are not counted as differences.
            offFfmpeg += i < ffOut.size() && mineX2[i] != ffOut[i];
        }
        EXPECT_EQ(offStandard, 0u);
        // Saturation is tolerated only for the 40 kbit/s stream.
        if (rate.bits < 5) {
            EXPECT_EQ(saturated, 0u);
        }
        const double agreement = SnrDb(mineX2, ffOut, 1.0);
        std::printf("%d-bit ffmpeg stream: ffmpeg's decode differs from ours x 2 on %zu of %zu samples (%.2f dB); "
                    "%zu saturated\n", rate.bits, offFfmpeg, mine.size(), agreement, saturated);
        EXPECT_GT(agreement, rate.ffmpegFloorDb);
    }

    Encoder enc;
    const std::vector<uint8_t> ours = enc.Run(pcm);
    WriteFile(dir.file("ours.g726"), std::string(ours.begin(), ours.end()));
    r = Ffmpeg({"-f", "g726", "-code_size", "2", "-sample_rate", "8000", "-i", dir.file("ours.g726"), "-f", "s16le",
                dir.file("ours.raw")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<int16_t> ffOut = PcmFrom(ReadFile(dir.file("ours.raw")));
    Decoder dec(16000);
    const std::vector<int16_t> mine = dec.Run(ours);
    std::vector<int16_t> mineX2(mine.size());
    for (size_t i = 0; i < mine.size(); ++i)
        mineX2[i] = static_cast<int16_t>(std::clamp(mine[i] * 2, -32768, 32767));
    const double agreement = SnrDb(std::vector<int16_t>(mineX2.begin(), mineX2.end()), ffOut, 1.0);
    size_t sameBytes = 0;
    for (size_t i = 0; i < std::min(ours.size(), be.size()); ++i)
        sameBytes += ours[i] == be[i];
    std::printf("ffmpeg decode of our stream vs ours x 2: %.2f dB; encoders agree on %zu of %zu bytes\n", agreement,
                sameBytes, ours.size());
    EXPECT_GT(agreement, 20.0);
}

// The coder's tables equal their published transcription.
TEST(G726, TablesMatchTheirSource)
{
    std::string path;
    for (const char* rel : {"/../shared/data/g726/tables.json", "/../../shared/data/g726/tables.json"})
        if (!ReadFile(SourceDir() + rel).empty()) {
            path = SourceDir() + rel;
            break;
        }
    if (path.empty())
        GTEST_SKIP() << "table source not beside the source tree";
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3");
    // The script prints one line per rate and table name: "rate name values…". That makes 4 rates
    // × 4 tables, or 16 lines.
    const CommandResult r = RunCommand(
        {"python3", "-c",
         "import json,sys\n"
         "d=json.load(open(sys.argv[1]))\n"
         "for r in (16,24,32,40):\n"
         "  for t in ('qtab','dqlntab','witab','fitab'):\n"
         "    print(r,t,' '.join(str(v) for v in d['rate%d.%s'%(r,t)]['values']))\n",
         path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        int rate;
        std::string name;
        in >> rate >> name;
        std::vector<int> want;
        for (int v; in >> v;)
            want.push_back(v);
        // rate / 8 is the code width, so 16 selects the 2-bit tables and 40 the 5-bit ones.
        const G726RateTables& t = G726_Tables(rate / 8);
        const int16_t* have = name == "qtab" ? t.qtab : name == "dqlntab" ? t.dqlntab : name == "witab" ? t.witab : t.fitab;
        // qtab carries its own count. The other three tables have one entry per code: 4, 8, 16 or
        // 32.
        const size_t count = name == "qtab" ? static_cast<size_t>(t.qtabCount) : (1u << (rate / 8));
        ASSERT_EQ(want.size(), count) << line;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(have[i], want[i]) << rate << " " << name << " [" << i << "]";
        ++checked;
    }
    // Exactly 16 lines must be checked, so a missing table fails the test rather than being
    // silently skipped.
    EXPECT_EQ(checked, 16);
}
