#include "codec/AudioCodec.h"

#include <cstdlib>
#include <cstring>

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
    size_t align = sizeof(void*);
    while (align < alignment)
        align <<= 1;
    void* block = nullptr;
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
    return block;
}

int AudioCodec8k_Encode(void* encoder, G726_ENC_IO* io)
{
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

// The wide-band codec core is not in the library yet: its coders cannot be
// created, so the sessions that need one fail at start-up with error 41.
void* AudioCodec16k_CreateDecoder(int /*bitRate*/)
{
    return Fail(kErrCreate);
}

int AudioCodec16k_Decode(void* decoder, const uint8_t* input, uint8_t* output)
{
    if (IsNone(decoder) || input == nullptr || output == nullptr)
        GetGlobalCtrl()->SetLastError(kErrParameter);
    return 0;
}

void AudioCodec16k_DestroyDecoder(void* /*decoder*/) {}

void* AudioCodec16k_CreateEncoder()
{
    return Fail(kErrCreate);
}

int AudioCodec16k_Encode(void* encoder, const uint8_t* input, uint8_t* output)
{
    if (IsNone(encoder) || input == nullptr || output == nullptr)
        GetGlobalCtrl()->SetLastError(kErrParameter);
    return 0;
}

void AudioCodec16k_DestroyEncoder(void* /*encoder*/) {}
