/*
 * Wraps two audio codec libraries in create, encode, decode and destroy functions that report
 * through the global last error. The 8 kHz pair asks the codec for its state size and alignment,
 * allocates an aligned block, initialises the codec in it and returns that block for the matching
 * Destroy; the codec's handle goes out through the pointer argument for Encode and Decode. The 16
 * kHz pair returns a heap WideBandCoder that owns its calloc'd state and its handle. Creation
 * failures return kAudioCodecNone with error 17 or 41; encode and decode return 1 or 0.
 */
#include "codec/AudioCodec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/G7221.h"

#include "globalctrl/GlobalCtrl.h"

namespace {

constexpr uint32_t kErrParameter = 17;
constexpr uint32_t kErrCreate = 41;
constexpr uint32_t kWrapperBitRate = 16000;

bool IsNone(const void* p)
{
    return p == nullptr || p == kAudioCodecNone;
}

void* Fail(uint32_t error)
{
    GetGlobalCtrl()->SetLastError(error);
    return kAudioCodecNone;
}

// Aligned block for the codec's state. The alignment the codec asks for is
// raised to what posix_memalign accepts (a power of two, multiple of the
// pointer size).
void* AllocAligned(uint32_t size, uint32_t alignment)
{
    // For example, with 8-byte pointers an alignment of 24 becomes 8, then 16, then 32. An
    // alignment of 0 or 8 stays 8.
    size_t align = sizeof(void*);
    while (align < alignment)
        align <<= 1;
    void* block = nullptr;
    // A size of 0 gives null, so the caller's creation fails with 41.
    if (size == 0 || posix_memalign(&block, align, size) != 0)
        return nullptr;
    return block;
}

} // namespace

void* AudioCodec8k_CreateEncoder(void** encoder)
{
    if (encoder == nullptr)
        return Fail(kErrParameter);
    G726_MEM_INFO mem{};
    if (Codec8kEnc_GetMemSize(nullptr, &mem) != kG726Ok)
        return Fail(kErrCreate);
    void* block = AllocAligned(mem.size, mem.alignment);
    if (block == nullptr)
        return Fail(kErrCreate);
    mem.buffer = block;
    G726_ENC_PARAM param;
    std::memset(&param, 0, sizeof param);
    param.sampleRate = 8000;
    param.channels = 1;
    param.bitRate = kWrapperBitRate;
    if (Codec8kEnc_Init(&param, &mem, encoder) != kG726Ok) {
        free(block);
        return Fail(kErrCreate);
    }
    // The aligned block is returned, not the codec handle: the handle goes out through `encoder`
    // for Encode, and the block is what DestroyEncoder frees.
    return block;
}

int AudioCodec8k_Encode(void* encoder, G726_ENC_IO* io)
{
    // Null or none arguments give 0 with error 17; a codec failure gives 0 without setting a new
    // error.
    if (IsNone(encoder) || io == nullptr || io->input == nullptr || io->output == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    return Codec8kEnc_Encode(encoder, io) == kG726Ok ? 1 : 0;
}

void AudioCodec8k_DestroyEncoder(void* memory)
{
    if (!IsNone(memory))
        free(memory);
}

void* AudioCodec8k_CreateDecoder(void** decoder)
{
    if (decoder == nullptr)
        return Fail(kErrParameter);
    G726_MEM_INFO mem{};
    if (Codec8kDec_GetMemSize(nullptr, &mem) != kG726Ok)
        return Fail(kErrCreate);
    void* block = AllocAligned(mem.size, mem.alignment);
    if (block == nullptr)
        return Fail(kErrCreate);
    mem.buffer = block;
    // The decoder's Init takes only a pointer to the bit rate, always 16000 here, instead of a
    // parameter record.
    const uint32_t bitRate = kWrapperBitRate;
    if (Codec8kDec_Init(&bitRate, &mem, decoder) != kG726Ok) {
        free(block);
        return Fail(kErrCreate);
    }
    return block;
}

int AudioCodec8k_Decode(void* decoder, G726_DEC_IO* io)
{
    if (IsNone(decoder) || io == nullptr || io->input == nullptr || io->output == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    return Codec8kDec_Decode(decoder, io) == kG726Ok ? 1 : 0;
}

void AudioCodec8k_DestroyDecoder(void* memory)
{
    if (!IsNone(memory))
        free(memory);
}

// A wide-band coder: the codec's parameter record, kept together with the
// state buffer it was initialised on and the handle Init returned.
struct WideBandCoder {
    G7221_INIT_PARAM param;
    uint32_t reserved;
    void* handle;
};

namespace {

// These fixed sizes are passed on every call: Decode hands the codec 80 coded bytes and Encode
// 1280 PCM bytes, so input buffers must hold at least that much.
constexpr int kWideBandCodedBytes = 80;
constexpr int kWideBandPcmBytes = 1280;

void DestroyWideBand(void* coder)
{
    if (IsNone(coder))
        return;
    auto* c = static_cast<WideBandCoder*>(coder);
    // state may be null here when calloc failed or was skipped, and free on null does nothing.
    free(c->param.state);
    delete c;
}

void* CreateWideBand(uint32_t bitRate, uint32_t (*getMemSize)(G7221_INIT_PARAM*), void* (*init)(G7221_INIT_PARAM*))
{
    // Value-initialised, so handle starts null and the single handle check below also covers a
    // zero stateSize or a failed calloc. A stateSize of 0 leaves state null, init is skipped,
    // handle stays null, and the coder is destroyed with error 41.
    auto* c = new (std::nothrow) WideBandCoder{};
    if (c == nullptr)
        return Fail(kErrCreate);
    c->param.bitRate = bitRate;
    // Its return value is ignored; only the stateSize it leaves in param is used.
    getMemSize(&c->param);
    c->param.state = c->param.stateSize != 0 ? calloc(1, c->param.stateSize) : nullptr;
    if (c->param.state != nullptr)
        c->handle = init(&c->param);
    if (c->handle == nullptr) {
        DestroyWideBand(c);
        return Fail(kErrCreate);
    }
    return c;
}

} // namespace

void* AudioCodec16k_CreateDecoder(int bitRate)
{
    return CreateWideBand(static_cast<uint32_t>(bitRate), Codec16kDec_GetMemSize, Codec16kDec_Init);
}

int AudioCodec16k_Decode(void* decoder, const uint8_t* input, uint8_t* output)
{
    if (IsNone(decoder) || input == nullptr || output == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    auto* c = static_cast<WideBandCoder*>(decoder);
    // Any nonzero codec result counts as success.
    return Codec16kDec_Decode(c->handle, input, kWideBandCodedBytes, output, nullptr) != 0 ? 1 : 0;
}

void AudioCodec16k_DestroyDecoder(void* decoder)
{
    DestroyWideBand(decoder);
}

void* AudioCodec16k_CreateEncoder()
{
    return CreateWideBand(kWrapperBitRate, Codec16kEnc_GetMemSize, Codec16kEnc_Init);
}

int AudioCodec16k_Encode(void* encoder, const uint8_t* input, uint8_t* output)
{
    if (IsNone(encoder) || input == nullptr || output == nullptr) {
        GetGlobalCtrl()->SetLastError(kErrParameter);
        return 0;
    }
    auto* c = static_cast<WideBandCoder*>(encoder);
    uint32_t written = 0;
    // The byte count the codec writes to `written` is discarded.
    return Codec16kEnc_Encode(c->handle, input, kWideBandPcmBytes, output, &written) != 0 ? 1 : 0;
}

void AudioCodec16k_DestroyEncoder(void* encoder)
{
    DestroyWideBand(encoder);
}
