/*
 * Implements the G.722.1 and G.711 codec functions and puts them, with the Codec8k cores from
 * G726.h, behind coder objects picked by audio type. A G.722.1 handle is the base of caller
 * memory: a G7221Block head with a magic value, the rate and the packet size, then the core's
 * state 128 bytes in; each later call finds the head through the handle and refuses one without
 * the magic. G.711 keeps no state, so its handles stay null. The G.722.1 and ADPCM objects ask the
 * size, allocate it through CodecMemory and then start the core, freeing the memory in Release;
 * the G.711 objects allocate nothing.
 */
#include "AudioCodecs.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/G711.h"
#include "codec/G7221.h"
#include "codec/G726.h"

namespace rivulet {

namespace {

// These fixed sizes are reported for every rate; StartCore still checks that the core's own state
// fits past the 128-byte head, e.g. 4544 - 128 = 4416 bytes for an encoder.
constexpr uint32_t kG7221EncMemSize = 4544;
constexpr uint32_t kG7221DecMemSize = 4324;
constexpr uint32_t kG7221Alignment = 128;
constexpr uint32_t kG7221PcmBytes = 1280;  // two frames of 320 samples
constexpr uint32_t kG711Samples = 320;
// 320 samples of 16-bit PCM per ADPCM encode.
constexpr uint32_t kAdpcmPcmBytes = 640;
constexpr uint32_t kBlockMagic = 0x47373231;  // "G721"

// The head of a G.722.1 memory block; the core's state follows at the
// next 128-byte boundary.
struct G7221Block {
    // Equal to kBlockMagic only after StartCore succeeded.
    uint32_t magic;
    uint32_t bitRate;
    // Twice the frame size: the bytes one Encode writes and one Decode consumes.
    uint32_t packetBytes;
    void* core;
};
// The head must fit in the first 128 bytes, or it would overlap the core's state.
static_assert(sizeof(G7221Block) <= kG7221Alignment);

// Any rate for which G7221FrameBytes gives 0 is refused.
bool ValidG7221Rate(uint32_t bitRate) { return G7221FrameBytes(bitRate) != 0; }

// Starts the core in the block; false when it does not fit or refuses.
bool StartCore(const CODEC_MEM_INFO* memory, uint32_t bitRate, bool encoder)
{
    auto* block = static_cast<G7221Block*>(memory->base);
    // The core's GetMemSize fills in the state size it needs at this rate; the sum below is taken
    // in 64 bits so a huge stateSize cannot wrap past the check.
    G7221_INIT_PARAM param{};
    param.bitRate = bitRate;
    if (encoder)
        Codec16kEnc_GetMemSize(&param);
    else
        Codec16kDec_GetMemSize(&param);
    if (uint64_t(param.stateSize) + kG7221Alignment > memory->size)
        return false;
    // The state starts 128 bytes into memory allocated with 128-byte alignment, so it is
    // 128-aligned as well.
    param.state = static_cast<uint8_t*>(memory->base) + kG7221Alignment;
    void* core = encoder ? Codec16kEnc_Init(&param) : Codec16kDec_Init(&param);
    if (!core)
        return false;
    // The head is written only after the core has started, so a failed start never sets the magic.
    block->magic = kBlockMagic;
    block->bitRate = bitRate;
    block->packetBytes = uint32_t(2 * G7221FrameBytes(bitRate));
    block->core = core;
    return true;
}

G7221Block* BlockOf(void* handle)
{
    auto* block = static_cast<G7221Block*>(handle);
    // A null handle, or memory whose first word is not the magic, gives null and so kCodecErrNull.
    return (block && block->magic == kBlockMagic) ? block : nullptr;
}

}  // namespace

// Bytes of PCM one Encode consumes, the same at every rate.
uint32_t G7221Enc_GetFrameSize(uint32_t* bytes)
{
    if (!bytes)
        return kCodecErrNull;
    *bytes = kG7221PcmBytes;
    return kCodecOk;
}

uint32_t G7221Enc_GetMemSize(const AUDIO_ENC_PARAM* params, CODEC_MEM_INFO* memory)
{
    // The parameters are only checked for null; base stays null for the caller to allocate.
    if (!params || !memory)
        return kCodecErrNull;
    *memory = {nullptr, kG7221EncMemSize, kG7221Alignment};
    return kCodecOk;
}

uint32_t G7221Enc_Create(const AUDIO_ENC_PARAM* params, const CODEC_MEM_INFO* memory, void** handle)
{
    // Checked in the order null, rate, mono, 16000 Hz, memory; the handle is the memory's base, so
    // it lives exactly as long as that memory.
    if (!params || !memory || !handle || !memory->base)
        return kCodecErrNull;
    if (!ValidG7221Rate(params->bitRate))
        return kCodecErrBitRate;
    if (params->channels != 1)
        return kCodecErrChannels;
    if (params->sampleRate != 16000)
        return kCodecErrSampleRate;
    if (memory->size < kG7221EncMemSize || !StartCore(memory, params->bitRate, true))
        return kCodecErrMemSize;
    *handle = memory->base;
    return kCodecOk;
}

uint32_t G7221Enc_Encode(void* handle, G7221_ENC_IO* io)
{
    G7221Block* block = BlockOf(handle);
    if (!block || !io || !io->pcm || !io->out)
        return kCodecErrNull;
    uint32_t written = 0;
    // The core's byte count goes to written and is not used: outLength is always packetBytes, and
    // a core failure is reported as kCodecErrNull.
    if (Codec16kEnc_Encode(block->core, reinterpret_cast<const uint8_t*>(io->pcm), int(kG7221PcmBytes), io->out,
                           &written) != 1)
        return kCodecErrNull;
    io->outLength = block->packetBytes;
    return kCodecOk;
}

uint32_t G7221Dec_GetMemSize(const uint32_t* bitRate, CODEC_MEM_INFO* memory)
{
    if (!bitRate || !memory)
        return kCodecErrNull;
    *memory = {nullptr, kG7221DecMemSize, kG7221Alignment};
    return kCodecOk;
}

uint32_t G7221Dec_Create(const uint32_t* bitRate, const CODEC_MEM_INFO* memory, void** handle)
{
    if (!bitRate || !memory || !handle)
        return kCodecErrNull;
    if (!memory->base)
        return 0;
    if (memory->size < kG7221DecMemSize)
        return kCodecErrMemSize;
    if (!ValidG7221Rate(*bitRate))
        return kCodecErrBitRate;
    if (!StartCore(memory, *bitRate, false))
        return kCodecErrMemSize;
    *handle = memory->base;
    return kCodecOk;
}

uint32_t G7221Dec_Decode(void* handle, G7221_DEC_IO* io)
{
    G7221Block* block = BlockOf(handle);
    if (!block || !io || !io->in || !io->pcm)
        return kCodecErrNull;
    // Less than one packet writes nothing; more than one packet decodes just the first, and
    // consumed tells the caller how far it got.
    if (io->inLength < block->packetBytes)
        return kCodecInputShort;
    if (Codec16kDec_Decode(block->core, io->in, int(block->packetBytes), reinterpret_cast<uint8_t*>(io->pcm),
                           nullptr) != 1)
        return kCodecErrNull;
    // Clears the two low bits of each of the 640 samples: 1027 becomes 1024, -1 becomes -4.
    for (uint32_t i = 0; i < kG7221PcmBytes / 2; ++i)
        io->pcm[i] = int16_t(io->pcm[i] & ~3);
    io->outLength = kG7221PcmBytes;
    io->consumed = block->packetBytes;
    return kCodecOk;
}

// 640 bytes, that is 320 samples; each sample becomes one coded byte.
uint32_t G711Enc_GetFrameSize(uint32_t* bytes)
{
    if (!bytes)
        return kCodecErrNull;
    *bytes = kG711Samples * 2;
    return kCodecOk;
}

uint32_t G711Enc_GetMemSize(const AUDIO_ENC_PARAM* params, CODEC_MEM_INFO* memory)
{
    if (!params || !memory)
        return kCodecErrNull;
    *memory = {nullptr, 0, 0};
    return kCodecOk;
}

uint32_t G711Enc_Create(const AUDIO_ENC_PARAM* params, const CODEC_MEM_INFO* memory, void** handle)
{
    (void)memory;
    // Memory is unused and handle is optional; only mono at 8000 Hz passes.
    if (!params)
        return kCodecErrNull;
    if (params->channels != 1)
        return kCodecErrChannels;
    if (params->sampleRate != 8000)
        return kCodecErrSampleRate;
    if (handle)
        *handle = nullptr;
    return kCodecOk;
}

uint32_t G711Enc_Encode(void* handle, G711_ENC_IO* io)
{
    (void)handle;
    if (!io || !io->pcm || !io->out)
        return kCodecErrNull;
    for (uint32_t i = 0; i < kG711Samples; ++i)
        io->out[i] = io->lawFlag ? G711_ALawEncodeSample(io->pcm[i]) : G711_MuLawEncodeSample(io->pcm[i]);
    io->outLength = kG711Samples;
    return kCodecOk;
}

uint32_t G711Dec_GetMemSize(const uint32_t* bitRate, CODEC_MEM_INFO* memory)
{
    (void)bitRate;
    if (!memory)
        return kCodecErrNull;
    *memory = {nullptr, 0, 0};
    return kCodecOk;
}

uint32_t G711Dec_Create(const uint32_t* bitRate, const CODEC_MEM_INFO* memory, void** handle)
{
    (void)bitRate, (void)memory;
    if (handle)
        *handle = nullptr;
    return kCodecOk;
}

uint32_t G711Dec_Decode(void* handle, G711_DEC_IO* io)
{
    (void)handle;
    if (!io || !io->in || !io->pcm)
        return kCodecErrNull;
    // An empty input is refused instead of producing no output.
    if (io->inLength == 0)
        return kCodecErrEmpty;
    // At most 320 bytes per call: with inLength 500, 320 are consumed and 640 PCM bytes written,
    // and the rest waits for the next call.
    const uint32_t n = io->inLength < kG711Samples ? io->inLength : kG711Samples;
    for (uint32_t i = 0; i < n; ++i)
        io->pcm[i] = io->lawFlag ? G711_ALawDecodeSample(io->in[i]) : G711_MuLawDecodeSample(io->in[i]);
    io->consumed = n;
    io->outLength = 2 * n;
    return kCodecOk;
}

// The block comes from posix_memalign, so no back pointer has to fit
// beside it and any address width works.
void* AlignedAlloc(uint32_t size, uint32_t alignment)
{
    // A power-of-two test; 0 also passes, as 0 & (0 - 1) is 0, and is then raised like any small
    // alignment.
    if (alignment & (alignment - 1))
        return nullptr;
    // posix_memalign needs a multiple of sizeof(void*), so a request for 4 becomes 8 where
    // pointers are 8 bytes; a size of 0 is asked for as 1 byte.
    size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    void* p = nullptr;
    if (posix_memalign(&p, align, size ? size : 1) != 0)
        return nullptr;
    return p;
}

void AlignedFree(void* pointer) { std::free(pointer); }

namespace {

// The memory a codec asked for, held by a coder object.
struct CodecMemory {
    CODEC_MEM_INFO info{};
    bool Allocate()
    {
        // Nothing to allocate, the G.711 case, succeeds with base left untouched.
        if (info.size == 0)
            return true;
        info.base = AlignedAlloc(info.size, info.alignment);
        return info.base != nullptr;
    }
    void Free()
    {
        AlignedFree(info.base);
        // Nulling the pointer makes a second Free, as from the destructor after Release, do
        // nothing.
        info.base = nullptr;
    }
};

class G7221Encoder final : public AudioEncoder {
public:
    ~G7221Encoder() override { Release(); }
    int Init(const AUDIO_ENC_PARAM* params, uint32_t* inputBytes) override
    {
        // *inputBytes is written before the memory steps, so the caller gets it even when Init
        // later fails; a refused Create frees the memory so none is kept.
        if (!params || !inputBytes || G7221Enc_GetFrameSize(&m_inputBytes) != kCodecOk)
            return -1;
        *inputBytes = m_inputBytes;
        if (G7221Enc_GetMemSize(params, &m_memory.info) != kCodecOk || !m_memory.Allocate())
            return -1;
        if (G7221Enc_Create(params, &m_memory.info, &m_handle) != kCodecOk) {
            m_memory.Free();
            return -1;
        }
        return 0;
    }
    int Release() override
    {
        m_memory.Free();
        m_handle = nullptr;
        return 0;
    }
    int Encode(const int16_t* pcm, uint32_t, uint8_t* out, uint32_t* outLength) override
    {
        // m_io is kept between calls; the length argument is ignored and 1280 bytes of PCM are
        // read. Before Init the null handle fails in BlockOf and Encode returns -1.
        m_io.pcm = pcm;
        m_io.out = out;
        if (G7221Enc_Encode(m_handle, &m_io) != kCodecOk)
            return -1;
        if (outLength)
            *outLength = m_io.outLength;
        return 0;
    }

private:
    void* m_handle = nullptr;
    CodecMemory m_memory;
    G7221_ENC_IO m_io{};
    uint32_t m_inputBytes = 0;
};

class G7221Decoder final : public AudioDecoder {
public:
    ~G7221Decoder() override { Release(); }
    int Init(int32_t bitRate) override
    {
        const uint32_t rate = uint32_t(bitRate);
        if (G7221Dec_GetMemSize(&rate, &m_memory.info) != kCodecOk || !m_memory.Allocate())
            return -1;
        if (G7221Dec_Create(&rate, &m_memory.info, &m_handle) != kCodecOk) {
            m_memory.Free();
            return -1;
        }
        return 0;
    }
    int Release() override
    {
        m_memory.Free();
        m_handle = nullptr;
        return 0;
    }
    int Decode(const uint8_t* data, uint32_t length, int16_t* pcm, uint32_t* outLength) override
    {
        m_io.in = data;
        m_io.inLength = length;
        m_io.pcm = pcm;
        // Every result but kCodecOk, including kCodecInputShort for a short packet, comes out as
        // -1, so a short input cannot be told from a failure at this level.
        if (G7221Dec_Decode(m_handle, &m_io) != kCodecOk)
            return -1;
        if (outLength)
            *outLength = m_io.outLength;
        return 0;
    }

private:
    void* m_handle = nullptr;
    CodecMemory m_memory;
    G7221_DEC_IO m_io{};
};

class G711Encoder final : public AudioEncoder {
public:
    // lawFlag 0 selects mu-law and 1 selects A-law, as CreateAudioEncoder passes them.
    explicit G711Encoder(int32_t lawFlag) : m_lawFlag(lawFlag) {}
    int Init(const AUDIO_ENC_PARAM* params, uint32_t* inputBytes) override
    {
        if (!params || !inputBytes || G711Enc_GetFrameSize(&m_inputBytes) != kCodecOk)
            return -1;
        *inputBytes = m_inputBytes;
        CODEC_MEM_INFO memory{};
        // The size reported is 0, so nothing is allocated; Create still refuses anything but mono
        // at 8000 Hz.
        if (G711Enc_GetMemSize(params, &memory) != kCodecOk || G711Enc_Create(params, &memory, &m_handle) != kCodecOk)
            return -1;
        return 0;
    }
    int Release() override { return 0; }
    int Encode(const int16_t* pcm, uint32_t, uint8_t* out, uint32_t* outLength) override
    {
        // Fields in order: pcm, out, outLength, lawFlag.
        G711_ENC_IO io{pcm, out, 0, uint32_t(m_lawFlag)};
        if (G711Enc_Encode(m_handle, &io) != kCodecOk)
            return -1;
        if (outLength)
            *outLength = io.outLength;
        return 0;
    }

private:
    int32_t m_lawFlag;
    void* m_handle = nullptr;
    uint32_t m_inputBytes = 0;
};

class G711Decoder final : public AudioDecoder {
public:
    explicit G711Decoder(int32_t lawFlag) : m_lawFlag(lawFlag) {}
    int Init(int32_t bitRate) override
    {
        // The rate is not looked at and both calls succeed, so this Init always returns 0.
        const uint32_t rate = uint32_t(bitRate);
        CODEC_MEM_INFO memory{};
        if (G711Dec_GetMemSize(&rate, &memory) != kCodecOk || G711Dec_Create(&rate, &memory, &m_handle) != kCodecOk)
            return -1;
        return 0;
    }
    int Release() override { return 0; }
    int Decode(const uint8_t* data, uint32_t length, int16_t* pcm, uint32_t* outLength) override
    {
        // The consumed count is not handed back: past 320 input bytes, the rest of data is not
        // decoded by this call.
        G711_DEC_IO io{data, pcm, length, 0, 0, uint32_t(m_lawFlag)};
        if (G711Dec_Decode(m_handle, &io) != kCodecOk)
            return -1;
        if (outLength)
            *outLength = io.outLength;
        return 0;
    }

private:
    int32_t m_lawFlag;
    void* m_handle = nullptr;
};

class AdpcmEncoder final : public AudioEncoder {
public:
    ~AdpcmEncoder() override { Release(); }
    int Init(const AUDIO_ENC_PARAM* params, uint32_t* inputBytes) override
    {
        if (!params || !inputBytes)
            return -1;
        *inputBytes = kAdpcmPcmBytes;
        // Size and alignment come from the core, asked with no parameters; the caller's rate,
        // channels and sample rate are only handed to Codec8kEnc_Init.
        G726_MEM_INFO mem{};
        if (Codec8kEnc_GetMemSize(nullptr, &mem) != kG726Ok)
            return -1;
        m_memory.info = {nullptr, mem.size, mem.alignment};
        if (!m_memory.Allocate())
            return -1;
        mem.buffer = m_memory.info.base;
        G726_ENC_PARAM param{};
        param.sampleRate = params->sampleRate;
        param.channels = params->channels;
        param.bitRate = params->bitRate;
        if (Codec8kEnc_Init(&param, &mem, &m_handle) != kG726Ok) {
            m_memory.Free();
            return -1;
        }
        return 0;
    }
    int Release() override
    {
        m_memory.Free();
        m_handle = nullptr;
        return 0;
    }
    int Encode(const int16_t* pcm, uint32_t, uint8_t* out, uint32_t* outLength) override
    {
        G726_ENC_IO io{};
        io.input = pcm;
        io.output = out;
        // Checked here because the core is called directly, without the magic test the G.722.1
        // path has.
        if (!m_handle || Codec8kEnc_Encode(m_handle, &io) != kG726Ok)
            return -1;
        if (outLength)
            *outLength = io.outputBytes;
        return 0;
    }

private:
    void* m_handle = nullptr;
    CodecMemory m_memory;
};

class AdpcmDecoder final : public AudioDecoder {
public:
    ~AdpcmDecoder() override { Release(); }
    int Init(int32_t bitRate) override
    {
        G726_MEM_INFO mem{};
        // The same sequence as the encoder, with the bit rate passed as an unsigned value to
        // Codec8kDec_Init.
        if (Codec8kDec_GetMemSize(nullptr, &mem) != kG726Ok)
            return -1;
        m_memory.info = {nullptr, mem.size, mem.alignment};
        if (!m_memory.Allocate())
            return -1;
        mem.buffer = m_memory.info.base;
        const uint32_t rate = uint32_t(bitRate);
        if (Codec8kDec_Init(&rate, &mem, &m_handle) != kG726Ok) {
            m_memory.Free();
            return -1;
        }
        return 0;
    }
    int Release() override
    {
        m_memory.Free();
        m_handle = nullptr;
        return 0;
    }
    int Decode(const uint8_t* data, uint32_t length, int16_t* pcm, uint32_t* outLength) override
    {
        G726_DEC_IO io{};
        io.input = data;
        io.output = pcm;
        io.inputBytes = length;
        if (!m_handle || Codec8kDec_Decode(m_handle, &io) != kG726Ok)
            return -1;
        if (outLength)
            *outLength = io.outputBytes;
        return 0;
    }

private:
    void* m_handle = nullptr;
    CodecMemory m_memory;
};

}  // namespace

// The caller owns the object and must Init it before coding; the result is also null when new
// fails.
AudioEncoder* CreateAudioEncoder(uint32_t type)
{
    switch (type) {
    case 0: return new (std::nothrow) G7221Encoder();
    case 1: return new (std::nothrow) G711Encoder(0);
    case 2: return new (std::nothrow) G711Encoder(1);
    case 3: return new (std::nothrow) AdpcmEncoder();
    default: return nullptr;
    }
}

AudioDecoder* CreateAudioDecoder(uint32_t type)
{
    switch (type) {
    case 0: return new (std::nothrow) G7221Decoder();
    case 1: return new (std::nothrow) G711Decoder(0);
    case 2: return new (std::nothrow) G711Decoder(1);
    case 3: return new (std::nothrow) AdpcmDecoder();
    default: return nullptr;
    }
}

}  // namespace rivulet
