// The wide-band codec's lapped transform in 16/32-bit fixed point: the
// windowed fold of 640 samples into 320 and the fast DCT-IV that follows it
// (analysis), and the DCT-IV with windowed overlap-add back to samples
// (synthesis). Results depend on nothing but the inputs and the tables.
#pragma once

#include <cstdint>

namespace g7221 {

inline constexpr int kFrameSamples = 320;
inline constexpr int kHalfFrame = kFrameSamples / 2;

// Folds the 320 samples of `history` and the 320 new ones through the
// analysis window, scales the block by the returned shift (-1..9: a positive
// value is a left shift) and transforms it into 320 coefficients. `history`
// takes the new samples for the next frame.
int16_t AnalysisTransform(const int16_t* newSamples, int16_t* history, int16_t* coefs);

// Transforms 320 coefficients back, undoes `magShift`, and overlap-adds with
// the 160 samples kept in `overlap` from the previous frame; `overlap` takes
// this frame's tail. `coefs` is used as scratch.
void SynthesisTransform(int16_t* coefs, int16_t* overlap, int16_t* out, int16_t magShift);

// The two 320-point DCT-IV forms on their own (`input` is scratch).
void DctIvAnalysis(int16_t* input, int16_t* output);
void DctIvSynthesis(int16_t* input, int16_t* output);

} // namespace g7221
