/*
 * Wraps the wide-band frame coder for callers that own the state memory. GetMemSize reports the
 * processor features and the size to allocate. Init checks the record, zeroes the buffer and
 * stamps a header with a magic word, the frame size for the bit rate and the buffer's own address.
 * Decode and Encode accept only a handle whose magic and address still match, then run each frame
 * through the coder: coded bytes to coefficients to 320 samples, or samples to coefficients to
 * coded bytes. The state's overlap or history is carried to the next call.
 */
#include "codec/G7221.h"

#include <cstring>

#include "ByteOrder.h"
#include "codec/G7221Coder.h"
#include "codec/G7221Common.h"
#include "codec/G7221Transform.h"
#include "wave/WaveHost.h"

namespace {

using g7221::kFrameSamples;
// 640 bytes: 320 samples of 16-bit PCM, the PCM stride in both directions whatever the bit rate.
constexpr int kPcmFrameBytes = kFrameSamples * 2;
constexpr uint32_t kDecoderMagic = 0x44323237; // "722D"
constexpr uint32_t kEncoderMagic = 0x45323237; // "722E"
// What the states are reported to need; the layouts below fit in them.
constexpr uint32_t kDecoderStateSize = 1264;
constexpr uint32_t kEncoderStateSize = 928;

// These feature bits only go into the record; k3DNow is never set.
enum CpuFeature : uint32_t { kMmx = 1u << 0, kSse = 1u << 1, kSse2 = 1u << 2, k3DNow = 1u << 3 };

struct CommonHeader {
    uint32_t magic;
    uint32_t bitsPerFrame;
    uint32_t wordsPerFrame;
    uint32_t size;
    uintptr_t self; // the address Init was given: a moved or foreign buffer is refused
    // Only the plain transform exists; a vectorised one would have to give
    // the same bytes, so the features never change the output.
    uint32_t transformForm;
};

// overlap goes to SynthesisTransform and history to DecodeFrame on every frame, so both live in
// the caller's buffer between calls.
struct DecoderState {
    CommonHeader head;
    int16_t overlap[g7221::kHalfFrame];
    g7221::DecoderHistory history;
};
static_assert(sizeof(DecoderState) <= kDecoderStateSize);

struct EncoderState {
    CommonHeader head;
    int16_t history[kFrameSamples];
};
static_assert(sizeof(EncoderState) <= kEncoderStateSize);

uint32_t CpuFeatures()
{
    uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("mmx"))
        features |= kMmx;
    if (__builtin_cpu_supports("sse"))
        features |= kSse;
    if (__builtin_cpu_supports("sse2"))
        features |= kSse2;
    // 3DNow! cannot be queried this way; it is reported absent.
#endif
    return features;
}

// Returns the features word, not the size; the caller reads the size from param->stateSize.
uint32_t GetMemSize(G7221_INIT_PARAM* param, uint32_t size)
{
    if (param == nullptr)
        return 0;
    param->cpuFeatures = CpuFeatures();
    param->stateSize = size;
    return param->cpuFeatures;
}

// Checks, in order, a null record, a missing or too small buffer, an unknown bit rate and a
// misaligned buffer (refused without a log line), then zeroes all stateSize bytes. At 24000 bit/s
// the header holds 480 bits and 30 words, so each frame is 60 coded bytes.
template <typename State>
State* Init(G7221_INIT_PARAM* param, uint32_t size, uint32_t magic)
{
    if (param == nullptr)
        return nullptr;
    if (param->stateSize == 0 || param->stateSize < size || param->state == nullptr) {
        WAVE_LOG(WAVE_LOG_ERR, "buffer alloced is samll!");
        return nullptr;
    }
    if (G7221FrameBytes(param->bitRate) == 0) {
        WAVE_LOG(WAVE_LOG_ERR, "Error: bitrate must be 16000 or 24000 or 32000");
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(param->state) % alignof(State) != 0)
        return nullptr;
    std::memset(param->state, 0, param->stateSize);
    auto* state = static_cast<State*>(param->state);
    state->head.magic = magic;
    state->head.bitsPerFrame = param->bitRate / 50;
    state->head.wordsPerFrame = param->bitRate / 800;
    state->head.size = param->stateSize;
    state->head.self = reinterpret_cast<uintptr_t>(param->state);
    state->head.transformForm = 0;
    return state;
}

// A handle from the other direction fails the magic check, and a copied buffer fails the address
// check, so both return null.
template <typename State>
State* Valid(void* p, uint32_t magic)
{
    if (p == nullptr || reinterpret_cast<uintptr_t>(p) % alignof(State) != 0)
        return nullptr;
    auto* state = static_cast<State*>(p);
    if (state->head.magic != magic || state->head.self != reinterpret_cast<uintptr_t>(p))
        return nullptr;
    return state;
}

} // namespace

uint32_t Codec16kDec_GetMemSize(G7221_INIT_PARAM* param)
{
    return GetMemSize(param, kDecoderStateSize);
}

void* Codec16kDec_Init(G7221_INIT_PARAM* param)
{
    DecoderState* state = Init<DecoderState>(param, kDecoderStateSize, kDecoderMagic);
    if (state != nullptr) {
        // Init left the seeds at zero; from all-zero seeds NextRandom returns 0 for ever, so noise
        // fill would give every coefficient the same sign.
        for (int16_t& seed : state->history.seeds)
            seed = 1;
    }
    return state;
}

int Codec16kDec_Decode(void* handle, const uint8_t* input, int length, uint8_t* output, void* /*reserved*/)
{
    DecoderState* state = Valid<DecoderState>(handle, kDecoderMagic);
    if (state == nullptr)
        return 0;
    const int frameBytes = static_cast<int>(state->head.wordsPerFrame * 2);
    // Fewer bytes than one frame return 1 and write nothing; this check comes before the buffer
    // checks, so null buffers pass here.
    if (length < frameBytes)
        return 1;
    if (input == nullptr || output == nullptr)
        return 0;
    // At 16000 bit/s (40-byte frames), a length of 130 decodes 3 frames into 1920 bytes and
    // ignores the last 10.
    for (int f = 0; f < length / frameBytes; ++f) {
        int16_t coefs[g7221::kCoefs];
        int16_t magShift = 0;
        g7221::DecodeFrame(input + f * frameBytes, static_cast<size_t>(frameBytes), state->history, coefs, &magShift);
        int16_t pcm[kFrameSamples];
        g7221::SynthesisTransform(coefs, state->overlap, pcm, magShift);
        uint8_t* out = output + f * kPcmFrameBytes;
        for (int i = 0; i < kFrameSamples; ++i) {
            // The two lowest bits carry no information at this precision.
            const uint16_t v = static_cast<uint16_t>(pcm[i]) & 0xFFFCu;
            byteorder::PutLe16(out + 2 * i, v);
        }
    }
    return 1;
}

uint32_t Codec16kEnc_GetMemSize(G7221_INIT_PARAM* param)
{
    return GetMemSize(param, kEncoderStateSize);
}

void* Codec16kEnc_Init(G7221_INIT_PARAM* param)
{
    return Init<EncoderState>(param, kEncoderStateSize, kEncoderMagic);
}

int Codec16kEnc_Encode(void* handle, const uint8_t* input, int length, uint8_t* output, uint32_t* written)
{
    // Cleared first so that every refusal below reports 0 bytes.
    if (written != nullptr)
        *written = 0;
    EncoderState* state = Valid<EncoderState>(handle, kEncoderMagic);
    if (state == nullptr)
        return 0;
    if (length < 0 || length % kPcmFrameBytes != 0) {
        WAVE_LOG(WAVE_LOG_ERR, "input pcm data size (%d) is not allign by audio frame (640 bytes)!", length);
        return 0;
    }
    // A length of 0 passes with null buffers and returns 1 with 0 written.
    if (length > 0 && (input == nullptr || output == nullptr))
        return 0;
    // Coded output advances by the frame size: 1280 PCM bytes at 32000 bit/s give 2 frames and 160
    // bytes written.
    const size_t frameBytes = state->head.wordsPerFrame * 2;
    const int frames = length / kPcmFrameBytes;
    for (int f = 0; f < frames; ++f) {
        const uint8_t* in = input + f * kPcmFrameBytes;
        int16_t pcm[kFrameSamples];
        for (int i = 0; i < kFrameSamples; ++i)
            pcm[i] = static_cast<int16_t>(byteorder::GetLe16(in + 2 * i));
        int16_t coefs[g7221::kCoefs];
        const int16_t magShift = g7221::AnalysisTransform(pcm, state->history, coefs);
        g7221::EncodeFrame(coefs, magShift, output + f * frameBytes, frameBytes);
    }
    if (written != nullptr)
        *written = static_cast<uint32_t>(frames * frameBytes);
    return 1;
}
