/*
 * Implements the header's lapped transform in saturating fixed point. Analysis windows and folds
 * 640 samples into 320 and scales the block by a shift chosen from its peak and mean magnitude. It
 * then adds a bias, runs the analysis DCT-IV and negates the even coefficients. Synthesis undoes
 * the negation, runs the synthesis DCT-IV, undoes the shift and overlap-adds with the kept half
 * frame. Both DCT-IV forms are one template: five halving split stages, a 10-point matrix core on
 * 32 blocks, and five rotation stages. The stages ping-pong between two stack buffers.
 */
#include "codec/G7221Transform.h"

#include "codec/FixedPoint.h"
#include "codec/G7221Tables.h"

namespace g7221 {

using namespace fixedpoint;
namespace t = g7221tables;

namespace {

constexpr int kCoreSize = 10;
// 320 = 10 x 2^5: five halving stages down to 32 blocks of 10, the core,
// then five rotation stages back up.
constexpr int kStages = 5;

// One fast DCT-IV; the two directions differ in their tables, in the dither
// of the first split stage, in how the split stages scale, and in the gain
// of the rotation stages.
template <bool kSynthesis>
void DctIv(int16_t* input, int16_t* output)
{
    // Each stage reads one of bufferA and bufferB and writes the other, so a stage never
    // overwrites its own input; core takes the matrix products.
    int16_t bufferA[kFrameSamples];
    int16_t bufferB[kFrameSamples];
    int16_t core[kFrameSamples];

    // Sum/difference butterflies: each stage splits every set in two halves,
    // sums going up from the low end, differences coming down from the top.
    const int16_t* in = input;
    int16_t* out = bufferA;
    // Only the first synthesis stage uses dither: two values per pair, 160 pairs, so 320 dither
    // entries per call.
    int ditherIndex = 0;
    for (int stage = 0; stage < kStages; ++stage) {
        const int span = kFrameSamples >> stage;
        const int sets = 1 << stage;
        const int16_t* inPtr = in;
        int16_t* base = out;
        for (int s = 0; s < sets; ++s) {
            int16_t* low = base;
            base += span;
            int16_t* high = base;
            // Inputs are taken in pairs. A pair's sum fills the lower half from the bottom and its
            // difference fills the upper half from the top. With span 320, the first pair gives
            // out[0] and out[319].
            while (low < high) {
                const int16_t a = *inPtr++;
                const int16_t b = *inPtr++;
                int16_t sum;
                int16_t diff;
                // Analysis halves every stage's results to keep 16-bit headroom. Synthesis halves
                // only in the first stage, adding dither before the shift, and uses saturating
                // full-scale sums after that.
                if (kSynthesis) {
                    if (stage == 0) {
                        sum = ExtractLow(LShr(LAdd(LAdd(a, b), t::dither[ditherIndex++]), 1));
                        diff = ExtractLow(LShr(LAdd(LSub(a, b), t::dither[ditherIndex++]), 1));
                    } else {
                        sum = Add(a, b);
                        diff = Sub(a, b);
                    }
                } else {
                    sum = ExtractLow(LShr(LAdd(a, b), 1));
                    diff = ExtractLow(LShr(LSub(a, b), 1));
                }
                *low++ = sum;
                *--high = diff;
            }
        }
        in = out;
        // After the fifth stage, `in` holds 32 sets of 10 values, the input to the core.
        out = out == bufferA ? bufferB : bufferA;
    }

    // The 10-point core on each of the 32 blocks.
    const int16_t (*matrix)[kCoreSize] = kSynthesis ? t::dct_core_s : t::dct_core_a;
    // Each 10-value block is multiplied by the 10x10 matrix, accumulated in 32 bits by LMac, and
    // rounded to the high word.
    for (int block = 0; block < kFrameSamples; block += kCoreSize) {
        const int16_t* pair = in + block;
        for (int k = 0; k < kCoreSize; ++k) {
            int32_t sum = 0;
            for (int i = 0; i < kCoreSize; ++i)
                sum = LMac(sum, pair[i], matrix[i][k]);
            core[block + k] = RoundHigh(sum);
        }
    }

    // Rotation butterflies, smallest sets first; the last stage writes the
    // output.
    const int16_t* const* tables = kSynthesis ? t::s_cos_msin_table : t::a_cos_msin_table;
    const int16_t* src = core;
    int16_t* dst = bufferA;
    // The stage runs from 4 down to 0, so sets go 16, 8, 4, 2, 1 with spans 20 to 320. The
    // rotation tables are used in order 0..4.
    for (int stage = kStages - 1; stage >= 0; --stage) {
        const int span = kFrameSamples >> stage;
        const int sets = 1 << stage;
        int16_t* target = stage == 0 ? output : dst;
        const int16_t* inBase = src;
        int16_t* outBase = target;
        const int16_t* rotations = tables[kStages - 1 - stage];
        for (int s = 0; s < sets; ++s) {
            const int16_t* inLow = inBase;
            // Each set rotates its lower-half values against its upper-half values, one cos/-sin
            // pair per value. Each step of four outputs is written outward from both ends of the
            // set's output span.
            const int16_t* inHigh = inBase + span / 2;
            inBase += span;
            int16_t* low = outBase;
            outBase += span;
            int16_t* high = outBase;
            const int16_t* rot = rotations;
            while (low < high) {
                const int16_t lowEven = *inLow++;
                const int16_t lowOdd = *inLow++;
                const int16_t highEven = *inHigh++;
                const int16_t highOdd = *inHigh++;
                const int16_t cosEven = rot[0];
                const int16_t msinEven = rot[1];
                const int16_t cosOdd = rot[2];
                const int16_t msinOdd = rot[3];
                rot += 4;
                const int32_t sums[4] = {
                    LMac(LMult(cosEven, lowEven), Negate(msinEven), highEven),
                    LMac(LMult(msinEven, lowEven), cosEven, highEven),
                    LMac(LMult(cosOdd, lowOdd), msinOdd, highOdd),
                    LMac(LMult(msinOdd, lowOdd), Negate(cosOdd), highOdd),
                };
                int16_t r[4];
                for (int i = 0; i < 4; ++i)
                    r[i] = RoundHigh(kSynthesis ? LShl(sums[i], 1) : sums[i]);
                *low++ = r[0];
                *--high = r[1];
                *low++ = r[2];
                *--high = r[3];
            }
        }
        // The stage just written becomes the next source and dst flips. Stage 4 reads core and
        // writes bufferA, stage 3 reads bufferA and writes bufferB, and so on.
        src = target;
        dst = dst == bufferA ? bufferB : bufferA;
    }

    // The synthesis output bias is added only after the last rotation stage has filled `output`.
    if (kSynthesis) {
        for (int i = 0; i < kFrameSamples; ++i)
            output[i] = Add(output[i], t::syn_bias_7khz[i]);
    }
}

} // namespace

void DctIvAnalysis(int16_t* input, int16_t* output)
{
    // The bias is added in place, so the caller's `input` comes back changed.
    for (int i = 0; i < kFrameSamples; ++i)
        input[i] = Add(input[i], t::anal_bias[i]);
    DctIv<false>(input, output);
}

void DctIvSynthesis(int16_t* input, int16_t* output)
{
    DctIv<true>(input, output);
}

int16_t AnalysisTransform(const int16_t* newSamples, int16_t* history, int16_t* coefs)
{
    const int16_t* w = t::samples_to_rmlt_window;
    int16_t windowed[kFrameSamples];

    // The 640 samples (previous then new) are windowed and folded into 320
    // about the quarter points, the newest quarter leading.
    for (int i = 0; i < kHalfFrame; ++i) {
        // The first half pairs new samples mirrored about the middle. For i = 0: w[159] x new[160]
        // + w[160] x new[159].
        int32_t acc = LMult(w[kHalfFrame - 1 - i], newSamples[kHalfFrame + i]);
        acc = LMac(acc, w[kHalfFrame + i], newSamples[kHalfFrame - 1 - i]);
        windowed[i] = RoundHigh(acc);
    }
    for (int i = 0; i < kHalfFrame; ++i) {
        // The second half folds the previous frame with its low end negated. For i = 0: w[319] x
        // history[319] - w[0] x history[0].
        int32_t acc = LMult(w[kFrameSamples - 1 - i], history[kFrameSamples - 1 - i]);
        acc = LMac(acc, Negate(w[i]), history[i]);
        windowed[kHalfFrame + i] = RoundHigh(acc);
    }
    // History is overwritten only after both fold loops have read it.
    for (int i = 0; i < kFrameSamples; ++i)
        history[i] = newSamples[i];
    // Block scaling: bring the largest magnitude towards 14000 so the
    // transform keeps its precision without overflowing.
    int16_t peak = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        const int16_t a = Abs(windowed[i]);
        if (a > peak)
            peak = a;
    }
    int16_t magShift = 0;
    // A peak at or above 14000 keeps shift 0, which the next test may lower to -1. Otherwise a
    // peak below 438 is raised by 1, so a silent block still gets a value to scale. A
    // normalisation count of 0 then selects the largest shift, 9, and any other count gives that
    // count minus 6.
    if (peak < 14000) {
        const int16_t v = peak < 438 ? Add(peak, 1) : peak;
        const int16_t scaled = ExtractLow(LShr(LMult(v, 9587), 20));
        const int16_t norm = Norm16(scaled);
        magShift = norm == 0 ? 9 : Sub(norm, 6);
    }
    int32_t total = 0;
    for (int i = 0; i < kFrameSamples; ++i)
        total = LAdd(total, Abs(windowed[i]));
    // The total is the sum of magnitudes over 128. A peak below it means a peak under 2.5 times
    // the mean magnitude (320 / 128), and the shift drops by one.
    total = LShr(total, 7);
    if (peak < total)
        magShift = Sub(magShift, 1);

    // A positive shift moves left, a negative one moves right, and 0 leaves the block untouched;
    // the decoder applies the opposite.
    if (magShift > 0) {
        for (int i = 0; i < kFrameSamples; ++i)
            windowed[i] = Shl(windowed[i], magShift);
    } else if (magShift < 0) {
        for (int i = 0; i < kFrameSamples; ++i)
            windowed[i] = Shr(windowed[i], Negate(magShift));
    }

    DctIvAnalysis(windowed, coefs);
    // The lapped transform's basis alternates in sign with the coefficient
    // index against the plain DCT-IV.
    for (int k = 0; k < kFrameSamples; k += 2)
        coefs[k] = Negate(coefs[k]);
    return magShift;
}

void SynthesisTransform(int16_t* coefs, int16_t* overlap, int16_t* out, int16_t magShift)
{
    // Undoes the analysis sign flip in place, so the caller's coefficients are changed.
    for (int k = 0; k < kFrameSamples; k += 2)
        coefs[k] = Negate(coefs[k]);
    int16_t fresh[kFrameSamples];
    DctIvSynthesis(coefs, fresh);

    // Reverses the encoder's block shift: a positive magShift was a left shift, so this shifts
    // right.
    if (magShift > 0) {
        for (int i = 0; i < kFrameSamples; ++i)
            fresh[i] = Shr(fresh[i], magShift);
    } else if (magShift < 0) {
        for (int i = 0; i < kFrameSamples; ++i)
            fresh[i] = Shl(fresh[i], Negate(magShift));
    }

    const int16_t* w = t::rmlt_to_samples_window;
    // Output is the new frame's second half under a negated window plus the kept overlap, both
    // mirrored. It is shifted left by 2 before rounding to the high word.
    for (int i = 0; i < kHalfFrame; ++i) {
        int32_t acc = LMult(Negate(w[i]), fresh[kHalfFrame + i]);
        acc = LMac(acc, w[kFrameSamples - 1 - i], overlap[kHalfFrame - 1 - i]);
        out[i] = RoundHigh(LShl(acc, 2));
    }
    for (int i = 0; i < kHalfFrame; ++i) {
        int32_t acc = LMult(w[kHalfFrame + i], fresh[kFrameSamples - 1 - i]);
        acc = LMac(acc, w[kHalfFrame - 1 - i], overlap[i]);
        out[kHalfFrame + i] = RoundHigh(LShl(acc, 2));
    }
    // Only the first half of this frame's transform output is kept for the next frame's
    // overlap-add.
    for (int i = 0; i < kHalfFrame; ++i)
        overlap[i] = fresh[i];
}

} // namespace g7221
