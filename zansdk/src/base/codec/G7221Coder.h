// One frame of the wide-band codec between its transform coefficients and
// its coded bits (the transforms are in G7221Transform.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace g7221 {

// Codes 320 coefficients scaled by `magShift` into one frame of `bytes`
// bytes (bits per frame = bytes x 8). `coefs` is used as scratch.
void EncodeFrame(int16_t* coefs, int16_t magShift, uint8_t* frame, size_t bytes);

// What the decoder keeps from frame to frame for concealment and noise fill.
struct DecoderHistory {
    int16_t oldCoefs[280];
    int16_t oldMagShift;
    int16_t seeds[4];
};

// Decodes one frame of `bytes` bytes into 320 coefficients and their block
// shift. A frame that fails the consistency checks is replaced by the last
// good frame's coefficients once, and by silence after that.
// Returns false when the frame was concealed.
bool DecodeFrame(const uint8_t* frame, size_t bytes, DecoderHistory& history, int16_t* coefs, int16_t* magShift);

} // namespace g7221
