// G.711 speech coding of 16-bit linear PCM, both companding laws, sample by
// sample. Failures set the calling thread's last error.
#pragma once

#include <cstdint>

enum G711Law : int {
    G711_LAW_MU = 0,
    G711_LAW_A = 1,
};

// Samples in one decoded block (20 ms at 8000 samples/s).
inline constexpr int kG711BlockSamples = 160;

// One byte per sample of `in` into `out`. 1, or 0 with last error 17 when a
// buffer is null.
int G711_Encode(int law, int sampleCount, const int16_t* in, uint8_t* out);

// Always decodes one block: kG711BlockSamples bytes of `in` into as many
// samples. 1, or 0 with last error 17 when a buffer is null.
int G711_Decode(int law, const uint8_t* in, int16_t* out);

// Single-sample forms, used by the block functions and by tests.
uint8_t G711_ALawEncodeSample(int16_t sample);
int16_t G711_ALawDecodeSample(uint8_t code);
uint8_t G711_MuLawEncodeSample(int16_t sample);
int16_t G711_MuLawDecodeSample(uint8_t code);
