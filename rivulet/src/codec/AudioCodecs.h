// The voice talk's speech codecs: the codec functions of the stream client
// (wide-band G.722.1 and G.711) over the codec cores of the device library,
// and the coder objects the talk creates by audio type:
//   0 G.722.1 16 kHz, 1 G.711 mu-law, 2 G.711 A-law, 3 ADPCM 2-bit 8 kHz.
// PCM is 16-bit signed, one channel, native byte order.
#pragma once

#include <cstdint>

namespace rivulet {

// Results of every codec function.
inline constexpr uint32_t kCodecOk = 1;
inline constexpr uint32_t kCodecInputShort = 2;  // decoders: less than one packet
inline constexpr uint32_t kCodecErrNull = 0x80000000u;
inline constexpr uint32_t kCodecErrChannels = 0x80000003u;
inline constexpr uint32_t kCodecErrSampleRate = 0x80000004u;
inline constexpr uint32_t kCodecErrBitRate = 0x80000007u;
inline constexpr uint32_t kCodecErrMemSize = 0x80000009u;
inline constexpr uint32_t kCodecErrEmpty = 0x8000000Au;

struct CODEC_MEM_INFO {
    void* base;  // null until allocated
    uint32_t size;
    uint32_t alignment;
};

struct AUDIO_ENC_PARAM {
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitRate;
};

struct G7221_ENC_IO {
    const int16_t* pcm;
    uint8_t* out;
    uint32_t outLength;
};
struct G7221_DEC_IO {
    const uint8_t* in;
    int16_t* pcm;
    uint32_t inLength;
    uint32_t consumed;
    uint32_t outLength;  // bytes
};
struct G711_ENC_IO {
    const int16_t* pcm;
    uint8_t* out;
    uint32_t outLength;
    uint32_t lawFlag;  // not 0: A-law
};
struct G711_DEC_IO {
    const uint8_t* in;
    int16_t* pcm;
    uint32_t inLength;
    uint32_t consumed;
    uint32_t outLength;
    uint32_t lawFlag;
};

// G.722.1: two 20 ms frames per call, 640 samples <-> one packet of
// bitRate / 50 * 2 / 8 bytes (80 at 16000 bit/s).
uint32_t G7221Enc_GetFrameSize(uint32_t* bytes);
uint32_t G7221Enc_GetMemSize(const AUDIO_ENC_PARAM* params, CODEC_MEM_INFO* memory);
uint32_t G7221Enc_Create(const AUDIO_ENC_PARAM* params, const CODEC_MEM_INFO* memory, void** handle);
uint32_t G7221Enc_Encode(void* handle, G7221_ENC_IO* io);
uint32_t G7221Dec_GetMemSize(const uint32_t* bitRate, CODEC_MEM_INFO* memory);
uint32_t G7221Dec_Create(const uint32_t* bitRate, const CODEC_MEM_INFO* memory, void** handle);
// The PCM written has the two lowest bits of every sample cleared.
uint32_t G7221Dec_Decode(void* handle, G7221_DEC_IO* io);

// G.711: 320 samples per encode; a decode takes up to 320 bytes. No state.
uint32_t G711Enc_GetFrameSize(uint32_t* bytes);
uint32_t G711Enc_GetMemSize(const AUDIO_ENC_PARAM* params, CODEC_MEM_INFO* memory);
uint32_t G711Enc_Create(const AUDIO_ENC_PARAM* params, const CODEC_MEM_INFO* memory, void** handle);
uint32_t G711Enc_Encode(void* handle, G711_ENC_IO* io);
uint32_t G711Dec_GetMemSize(const uint32_t* bitRate, CODEC_MEM_INFO* memory);
uint32_t G711Dec_Create(const uint32_t* bitRate, const CODEC_MEM_INFO* memory, void** handle);
uint32_t G711Dec_Decode(void* handle, G711_DEC_IO* io);

// Memory aligned to `alignment` (a power of two); null when it cannot be
// had. Freed with AlignedFree (null does nothing).
void* AlignedAlloc(uint32_t size, uint32_t alignment);
void AlignedFree(void* pointer);

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // 0, or -1 for null arguments or a codec refusal; *inputBytes gets the
    // PCM bytes one Encode consumes.
    virtual int Init(const AUDIO_ENC_PARAM* params, uint32_t* inputBytes) = 0;
    virtual int Release() = 0;
    // Consumes inputBytes of PCM (`length` is not looked at).
    virtual int Encode(const int16_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength) = 0;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual int Init(int32_t bitRate) = 0;
    virtual int Release() = 0;
    // *outLength gets the PCM bytes written.
    virtual int Decode(const uint8_t* data, uint32_t length, int16_t* pcm, uint32_t* outLength) = 0;
};

// Null for a type above 3 or without memory.
AudioEncoder* CreateAudioEncoder(uint32_t type);
AudioDecoder* CreateAudioDecoder(uint32_t type);

}  // namespace rivulet
