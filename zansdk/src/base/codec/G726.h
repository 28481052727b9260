// ADPCM narrowband speech codec: 8 kHz mono, 16-bit linear samples, blocks of
// 320 samples. The encoder codes 2 bits per sample (16 kbit/s), the decoder
// reads 2 to 5 bits per sample (16 to 40 kbit/s). Codes are packed most
// significant bit first. Integer arithmetic only; the caller owns the state
// buffer, one state per stream and thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the six functions.
inline constexpr uint32_t kG726Ok = 1;
inline constexpr uint32_t kG726InputShort = 2;
inline constexpr uint32_t kG726ErrNull = 0x80000000u;
inline constexpr uint32_t kG726ErrChannels = 0x80000003u;
inline constexpr uint32_t kG726ErrSampleRate = 0x80000004u;
inline constexpr uint32_t kG726ErrBitRate = 0x80000007u;
inline constexpr uint32_t kG726ErrMemSize = 0x80000009u;

inline constexpr int kG726BlockSamples = 320;
// Bit 0 of the call flags: start from the coder's reset state.
inline constexpr uint32_t kG726FlagReset = 1;

struct G726_MEM_INFO {
    void* buffer;       // null from GetMemSize; the caller's buffer for Init
    uint32_t size;      // wanted size from GetMemSize; buffer size for Init
    uint32_t alignment; // 128 from GetMemSize
};
static_assert(sizeof(G726_MEM_INFO) == (sizeof(void*) == 8 ? 16 : 12));

struct G726_ENC_PARAM {
    uint32_t sampleRate; // 8000
    uint32_t channels;   // 1
    uint32_t bitRate;    // 16000
    uint8_t reserved[52];
};
static_assert(sizeof(G726_ENC_PARAM) == 64);

struct G726_ENC_IO {
    const int16_t* input; // 320 samples
    uint8_t* output;      // room for 80 bytes
    uint32_t outputBytes; // set by Encode
    uint32_t flags;       // kG726FlagReset
};
// 16 bytes with 4-byte pointers.
static_assert(sizeof(G726_ENC_IO) == (sizeof(void*) == 8 ? 24 : 16));

struct G726_DEC_IO {
    const uint8_t* input;
    int16_t* output;        // room for 320 samples
    uint32_t inputBytes;    // available
    uint32_t consumedBytes; // set by Decode
    uint32_t outputBytes;   // set by Decode
    uint8_t reserved[76];
    uint32_t flags;         // kG726FlagReset
};
// 100 bytes with 4-byte pointers (the flags then at offset 96); with 8-byte
// pointers the flags sit at 104 and the record pads to 112.
static_assert(sizeof(G726_DEC_IO) == (sizeof(void*) == 8 ? 112 : 100));
static_assert(offsetof(G726_DEC_IO, flags) == (sizeof(void*) == 8 ? 104 : 96));

uint32_t Codec8kEnc_GetMemSize(const void* unused, G726_MEM_INFO* mem);
uint32_t Codec8kEnc_Init(const G726_ENC_PARAM* param, const G726_MEM_INFO* mem, void** handle);
uint32_t Codec8kEnc_Encode(void* handle, G726_ENC_IO* io);

uint32_t Codec8kDec_GetMemSize(const void* unused, G726_MEM_INFO* mem);
uint32_t Codec8kDec_Init(const uint32_t* bitRate, const G726_MEM_INFO* mem, void** handle);
uint32_t Codec8kDec_Decode(void* handle, G726_DEC_IO* io);

// The coder's numeric tables, exposed for the test that compares them with
// their published source. Index: code width 2..5 minus 2.
struct G726RateTables {
    int qtabCount;
    const int16_t* qtab;
    const int16_t* dqlntab;
    const int16_t* witab;
    const int16_t* fitab;
};
const G726RateTables& G726_Tables(int bitsPerCode);
