// The speech codec wrappers: handle rules (null and the "no codec" handle),
// last errors, state memory, and frames through encoders and decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/AudioCodec.h"
#include "globalctrl/GlobalCtrl.h"

namespace {

// Reads the SDK-wide last error. Each check below clears it with SetLastError(0) before the call,
// so a value left over from an earlier case cannot pass for this one.
uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

} // namespace

// Ten 320-sample frames of a 500 Hz tone at 8 kHz are encoded and each is decoded at once. Frame 0
// carries the reset flag on both sides and is left out of the quality sum.
TEST(AudioCodec8k, FrameThroughEncoderAndDecoder)
{
    void* encoder = nullptr;
    void* decoder = nullptr;
    // Each create call returns the memory block and stores the codec object through its argument.
    // Destroy later takes the block, which the test expects to be the same address as the object.
    void* encMem = AudioCodec8k_CreateEncoder(&encoder);
    void* decMem = AudioCodec8k_CreateDecoder(&decoder);
    ASSERT_NE(encMem, kAudioCodecNone);
    ASSERT_NE(decMem, kAudioCodecNone);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(encMem) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(decMem) % 128, 0u);
    EXPECT_EQ(encoder, encMem); // the object lives in the block
    EXPECT_EQ(decoder, decMem);

    // 3200 samples make ten frames of 320.
    std::vector<int16_t> pcm(320 * 10);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 500 * static_cast<double>(i) / 8000)));
    // Signal and error energies are summed over frames 1 to 9 only.
    double sig = 0, err = 0;
    for (size_t f = 0; f < 10; ++f) {
        uint8_t coded[80];
        int16_t out[320];
        // The braces fill input, output, the byte count the call reports, and the flags, in the
        // order the badIo table below also relies on. 80 bytes for 320 samples is 640 bits, 2 bits
        // per sample.
        G726_ENC_IO eio{&pcm[f * 320], coded, 0, f == 0 ? kG726FlagReset : 0};
        ASSERT_EQ(AudioCodec8k_Encode(encoder, &eio), 1);
        ASSERT_EQ(eio.outputBytes, 80u);
        G726_DEC_IO dio{};
        dio.input = coded;
        dio.output = out;
        dio.inputBytes = 80;
        dio.flags = f == 0 ? kG726FlagReset : 0;
        ASSERT_EQ(AudioCodec8k_Decode(decoder, &dio), 1);
        // 640 bytes is 320 16-bit samples.
        EXPECT_EQ(dio.outputBytes, 640u);
        if (f == 0)
            continue;
        for (int i = 0; i < 320; ++i) {
            // The decoder output is compared with half the input, so a sample of 10000 should come
            // back near 5000.
            const double want = pcm[f * 320 + static_cast<size_t>(i)] / 2.0;
            sig += want * want;
            err += (want - out[i]) * (want - out[i]);
        }
    }
    // More than 15 dB means the error energy is under about 1/31.6 of the signal energy.
    EXPECT_GT(10 * std::log10(sig / err), 15.0);

    // A frame shorter than one block: the codec answers 2, the wrapper 0.
    uint8_t coded[80] = {};
    int16_t out[320];
    G726_DEC_IO shortIo{};
    shortIo.input = coded;
    shortIo.output = out;
    // One byte short of the 80 that a 320-sample frame needs.
    shortIo.inputBytes = 79;
    EXPECT_EQ(AudioCodec8k_Decode(decoder, &shortIo), 0);

    // Destroy takes the blocks returned by create, not the object pointers. Here the two are
    // equal.
    AudioCodec8k_DestroyEncoder(encMem);
    AudioCodec8k_DestroyDecoder(decMem);
}

// Every refused call must return 0 and leave last error 17. One real encoder is created for the
// bad-buffer cases and is freed only at the end.
TEST(AudioCodec8k, AbsentCodecAndMissingArguments)
{
    int16_t pcm[320] = {};
    uint8_t coded[80] = {};
    int16_t out[320];
    G726_ENC_IO eio{pcm, coded, 0, kG726FlagReset};
    G726_DEC_IO dio{};
    dio.input = coded;
    dio.output = out;
    dio.inputBytes = 80;

    void* encoder = nullptr;
    void* encMem = AudioCodec8k_CreateEncoder(&encoder);
    ASSERT_NE(encMem, kAudioCodecNone);

    // Each case is named for its failure message. The call takes both IO structs, so the encode
    // and decode cases share one table and one loop.
    struct Case {
        const char* what;
        int (*call)(void*, G726_ENC_IO*, G726_DEC_IO*);
        void* handle;
    };
    // Captureless lambdas, so they convert to the plain function pointer that Case holds.
    auto enc = [](void* h, G726_ENC_IO* e, G726_DEC_IO*) { return AudioCodec8k_Encode(h, e); };
    auto dec = [](void* h, G726_ENC_IO*, G726_DEC_IO* d) { return AudioCodec8k_Decode(h, d); };
    const Case cases[] = {
        {"encode, null object", enc, nullptr},
        {"encode, no-codec object", enc, kAudioCodecNone},
        {"decode, null object", dec, nullptr},
        {"decode, no-codec object", dec, kAudioCodecNone},
    };
    for (const Case& c : cases) {
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(c.call(c.handle, &eio, &dio), 0) << c.what;
        EXPECT_EQ(LastError(), 17u) << c.what;
    }
    // A valid encoder with one null buffer in its IO struct. outputBytes and flags are 0.
    const struct {
        const char* what;
        G726_ENC_IO io;
    } badIo[] = {
        {"null input", {nullptr, coded, 0, 0}},
        {"null output", {pcm, nullptr, 0, 0}},
    };
    for (const auto& c : badIo) {
        // The call takes a non-const pointer and the table is const, so each case works on a copy.
        G726_ENC_IO io = c.io;
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(AudioCodec8k_Encode(encoder, &io), 0) << c.what;
        EXPECT_EQ(LastError(), 17u) << c.what;
    }
    GetGlobalCtrl()->SetLastError(0);
    // A null IO struct is refused the same way as a null buffer inside one.
    EXPECT_EQ(AudioCodec8k_Encode(encoder, nullptr), 0);
    EXPECT_EQ(LastError(), 17u);

    GetGlobalCtrl()->SetLastError(0);
    // A null out-pointer makes create return the no-codec handle instead of a block.
    EXPECT_EQ(AudioCodec8k_CreateEncoder(nullptr), kAudioCodecNone);
    EXPECT_EQ(LastError(), 17u);
    // Only the return value is checked here. The last error is not cleared before this call.
    EXPECT_EQ(AudioCodec8k_CreateDecoder(nullptr), kAudioCodecNone);

    // Destroying nothing is harmless (ASan would catch a free of -1).
    AudioCodec8k_DestroyEncoder(nullptr);
    AudioCodec8k_DestroyEncoder(kAudioCodecNone);
    AudioCodec8k_DestroyDecoder(nullptr);
    AudioCodec8k_DestroyDecoder(kAudioCodecNone);
    // Only the real encoder block is freed. No decoder was created in this test.
    AudioCodec8k_DestroyEncoder(encMem);
}

// 640-sample blocks are encoded to 80 bytes and decoded back one block at a time. The output is
// then compared with the input shifted by one 320-sample frame.
TEST(AudioCodec16k, FramesThroughEncoderAndDecoder)
{
    void* encoder = AudioCodec16k_CreateEncoder();
    // The decoder takes its bit rate at creation. The encoder here takes none.
    void* decoder = AudioCodec16k_CreateDecoder(16000);
    ASSERT_NE(encoder, kAudioCodecNone);
    ASSERT_NE(decoder, kAudioCodecNone);
    // 40 ms of a 1 kHz tone per call: 1280 bytes in, 80 out, 1280 back.
    std::vector<int16_t> in(640 * 10);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000)));
    std::vector<int16_t> out(in.size());
    for (size_t block = 0; block < in.size() / 640; ++block) {
        uint8_t coded[80];
        ASSERT_EQ(AudioCodec16k_Encode(encoder, reinterpret_cast<const uint8_t*>(&in[block * 640]), coded), 1);
        ASSERT_EQ(AudioCodec16k_Decode(decoder, coded, reinterpret_cast<uint8_t*>(&out[block * 640])), 1);
    }
    // One 320-sample frame of delay.
    double signal = 0;
    double noise = 0;
    // The sum starts at 640 to skip the first block and stops 320 short of the end so that out[i +
    // 320] stays in range. With 6400 samples, i runs from 640 to 6079.
    for (size_t i = 640; i + 320 < in.size(); ++i) {
        signal += double(in[i]) * in[i];
        noise += (double(out[i + 320]) - in[i]) * (double(out[i + 320]) - in[i]);
    }
    // 20 dB means the error energy is under one hundredth of the signal energy.
    EXPECT_GT(10 * std::log10(signal / noise), 20.0);
    AudioCodec16k_DestroyEncoder(encoder);
    AudioCodec16k_DestroyDecoder(decoder);

    // A 24000 bit/s decoder reads one 60-byte frame of the 80 bytes.
    void* wide = AudioCodec16k_CreateDecoder(24000);
    ASSERT_NE(wide, kAudioCodecNone);
    // 0xAA marks bytes the decoder never wrote. 1280 bytes is room for two 640-byte frames.
    std::vector<uint8_t> pcm(1280, 0xAA);
    const std::vector<uint8_t> coded(80, 0xFF);
    EXPECT_EQ(AudioCodec16k_Decode(wide, coded.data(), pcm.data()), 1);
    // The second 640 bytes must keep their fill, so the 20 bytes left after one 60-byte frame
    // produce no output.
    EXPECT_EQ(std::vector<uint8_t>(pcm.begin() + 640, pcm.end()), std::vector<uint8_t>(640, 0xAA));
    AudioCodec16k_DestroyDecoder(wide);
}

// Unsupported decoder rates are refused with last error 41 and nothing printed. Null or no-codec
// handles and null buffers are refused with 17.
TEST(AudioCodec16k, AbsentCodecAndMissingArguments)
{
    for (int rate : {0, 8000, 48000}) {
        GetGlobalCtrl()->SetLastError(0);
        // Stdout is captured to show that the refusal writes nothing to the terminal.
        testing::internal::CaptureStdout();
        EXPECT_EQ(AudioCodec16k_CreateDecoder(rate), kAudioCodecNone) << rate;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(LastError(), 41u) << rate;
    }

    void* encoder = AudioCodec16k_CreateEncoder();
    void* decoder = AudioCodec16k_CreateDecoder(16000);
    uint8_t pcm[1280] = {};
    uint8_t coded[80] = {};
    // std::function, unlike the plain pointer in the 8k test, lets these lambdas capture the
    // handles and buffers by reference.
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"encode, null object", [&] { return AudioCodec16k_Encode(nullptr, pcm, coded); }},
        {"encode, no-codec object", [&] { return AudioCodec16k_Encode(kAudioCodecNone, pcm, coded); }},
        {"encode, null input", [&] { return AudioCodec16k_Encode(encoder, nullptr, coded); }},
        {"encode, null output", [&] { return AudioCodec16k_Encode(encoder, pcm, nullptr); }},
        {"decode, null object", [&] { return AudioCodec16k_Decode(nullptr, coded, pcm); }},
        {"decode, no-codec object", [&] { return AudioCodec16k_Decode(kAudioCodecNone, coded, pcm); }},
        {"decode, null input", [&] { return AudioCodec16k_Decode(decoder, nullptr, pcm); }},
        {"decode, null output", [&] { return AudioCodec16k_Decode(decoder, coded, nullptr); }},
    };
    for (const Case& c : cases) {
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(LastError(), 17u) << c.what;
    }

    // Destroying null or the no-codec handle must do nothing before the real objects are released.
    AudioCodec16k_DestroyEncoder(nullptr);
    AudioCodec16k_DestroyEncoder(kAudioCodecNone);
    AudioCodec16k_DestroyDecoder(nullptr);
    AudioCodec16k_DestroyDecoder(kAudioCodecNone);
    AudioCodec16k_DestroyEncoder(encoder);
    AudioCodec16k_DestroyDecoder(decoder);
}
