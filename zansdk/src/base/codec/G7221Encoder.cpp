#include "codec/FixedPoint.h"
#include "codec/G7221Coder.h"
#include "codec/G7221Common.h"
#include "codec/G7221Frame.h"
#include "codec/G7221Tables.h"

namespace g7221 {

using namespace fixedpoint;
namespace t = g7221tables;

namespace {

constexpr int kMaxVectors = 10;

// One region's coefficient codes, each with its sign bits appended.
struct RegionCode {
    uint32_t codes[kMaxVectors];
    int16_t lengths[kMaxVectors];
    int16_t vectors = 0;
    int16_t bits = 0;
};

struct Envelope {
    int16_t powerIndex[kRegions];
    uint16_t codes[kRegions];
    int16_t lengths[kRegions];
    int16_t bits = 0;
};

// Power index of each region (steps of 3 dB, with the block shift taken
// out), limited to what the envelope code carries, and its code.
void CodeEnvelope(const int16_t* coefs, int16_t magShift, Envelope& env)
{
    int16_t* index = env.powerIndex;
    for (int r = 0; r < kRegions; ++r) {
        int32_t acc = 0;
        for (int j = 0; j < kRegionSize; ++j) {
            const int16_t c = coefs[r * kRegionSize + j];
            acc = LAdd(acc, int32_t{c} * c);
        }
        int16_t shift = 0;
        while ((acc & 0x7fff0000) > 0) {
            acc = LShr(acc, 1);
            shift = Add(shift, 1);
        }
        while (LSub(acc, 32767) <= 0 && Add(shift, 15) >= 0) {
            acc = LShl(acc, 1);
            shift = Sub(shift, 1);
        }
        acc = LShr(acc, 1);
        // 28963 is sqrt(2) x 20480: round the power to the nearer 3 dB step.
        if (LSub(acc, 28963) >= 0)
            shift = Add(shift, 1);
        index[r] = ExtractLow(LSub(LAdd(35, LSub(shift, LShl(magShift, 1))), kPowerTableOffset));
    }

    // Raise the valleys so that every rise stays within the largest
    // difference the code carries.
    for (int r = kRegions - 2; r >= 0; --r) {
        const int16_t floor = Sub(index[r + 1], kDiffMax);
        if (index[r] < floor)
            index[r] = floor;
    }
    // Region 0's 5-bit field holds 1..31 (0 is kept as an escape).
    if (index[0] < 1 - kPowerIndexAdjust)
        index[0] = 1 - kPowerIndexAdjust;
    if (index[0] > 31 - kPowerIndexAdjust)
        index[0] = 31 - kPowerIndexAdjust;
    env.codes[0] = static_cast<uint16_t>(index[0] + kPowerIndexAdjust);
    env.lengths[0] = 5;
    env.bits = 5;
    for (int r = 1; r < kRegions; ++r) {
        if (index[r] < -8 - kPowerIndexAdjust)
            index[r] = -8 - kPowerIndexAdjust;
        if (index[r] > 31 - kPowerIndexAdjust)
            index[r] = 31 - kPowerIndexAdjust;
    }
    for (int r = 1; r < kRegions; ++r) {
        int16_t diff = Sub(index[r], index[r - 1]);
        if (diff < kDiffMin)
            diff = kDiffMin;
        if (diff > kDiffMax)
            diff = kDiffMax;
        const int16_t symbol = Sub(diff, kDiffMin);
        index[r] = Add(index[r - 1], diff);
        env.codes[r] = t::differential_region_power_codes[r][symbol];
        env.lengths[r] = t::differential_region_power_bits[r][symbol];
        env.bits = Add(env.bits, env.lengths[r]);
    }
}

// Scales down regions whose power is beyond the quantiser tables' range,
// so that index and coefficients stay consistent.
void LimitPowerIndex(int16_t* index, int16_t* coefs)
{
    for (int r = 0; r < kRegions; ++r) {
        const int16_t n = Shr(Sub(index[r], 39), 1);
        if (n > 0) {
            int16_t* c = coefs + r * kRegionSize;
            for (int i = 0; i < kRegionSize; ++i) {
                int32_t acc = LShl(c[i], 16);
                acc = LAdd(acc, 32768);
                acc = LShr(acc, n);
                acc = LShr(acc, 16);
                c[i] = ExtractLow(acc);
            }
            index[r] = Sub(index[r], Shl(n, 1));
        }
    }
}

// Quantises one region in `category` (0..6) and codes it; returns its bits.
int16_t CodeRegion(int16_t category, int16_t powerIndex, const int16_t* coefs, RegionCode& out)
{
    const int16_t dim = t::vector_dimension[category];
    const int16_t vectors = t::number_of_vectors[category];
    const int16_t kmax = t::max_bin[category];
    const int16_t base = Add(kmax, 1);
    const int16_t* bitcounts = t::table_of_bitcount_tables[category];
    const uint16_t* codes = t::table_of_code_tables[category];

    // 1 / (step size x standard deviation), with two extra fraction bits
    // kept for a finer dead zone.
    int32_t acc = LMult(t::step_size_inverse_table[category], t::standard_deviation_inverse_table[powerIndex]);
    acc = LShr(acc, 1);
    acc = LAdd(acc, 4096);
    acc = LShr(acc, 13);
    const int16_t fraction = static_cast<int16_t>(acc & 0x3);
    acc = LShr(acc, 2);
    const int16_t inverse = ExtractLow(acc);

    out.vectors = vectors;
    out.bits = 0;
    for (int n = 0; n < vectors; ++n) {
        int16_t index = 0;
        int16_t signs = 0;
        int16_t nonZero = 0;
        for (int j = 0; j < dim; ++j) {
            const int16_t value = *coefs++;
            int16_t k = Abs(value);
            int32_t q = LShr(LMult(k, inverse), 1);
            // The two fraction bits refine the dead zone. This sum is kept
            // in 16 bits (wrapping) as other coders of this bitstream keep
            // it, so that the bins chosen match theirs.
            int16_t fine = ExtractLow(LMult(k, fraction));
            fine = ExtractLow(LShr(fine, 1));
            fine = ExtractLow(LAdd(fine, t::int_dead_zone_low_bits[category]));
            fine = ExtractLow(LShr(fine, 2));
            q = LAdd(q, t::int_dead_zone[category]);
            q = LAdd(q, fine);
            q = LShr(q, 13);
            k = ExtractLow(q);
            if (k != 0) {
                nonZero = Add(nonZero, 1);
                signs = Shl(signs, 1);
                if (value > 0)
                    signs = Add(signs, 1);
                if (k > kmax)
                    k = kmax;
            }
            index = Add(ExtractLow(LShr(LMult(index, base), 1)), k);
        }
        const int16_t length = Add(bitcounts[index], nonZero);
        out.codes[n] = (static_cast<uint32_t>(codes[index]) << nonZero) + static_cast<uint16_t>(signs);
        out.lengths[n] = length;
        out.bits = Add(out.bits, length);
    }
    return out.bits;
}

int16_t CodeRegionOrNoise(int16_t category, int16_t powerIndex, const int16_t* coefs, RegionCode& out)
{
    if (category < kCategories - 1)
        return CodeRegion(category, powerIndex, coefs, out);
    out.vectors = 0;
    out.bits = 0;
    return 0;
}

} // namespace

void EncodeFrame(int16_t* coefs, int16_t magShift, uint8_t* frame, size_t bytes)
{
    const int16_t bitsPerFrame = static_cast<int16_t>((bytes / 2) * 16);
    Envelope env;
    CodeEnvelope(coefs, magShift, env);
    const int16_t available = Sub(Sub(bitsPerFrame, env.bits), kControlBits);

    int16_t categories[kRegions];
    int16_t balances[kControlPossibilities - 1];
    Categorize(available, env.powerIndex, categories, balances);

    // From here on the index addresses the quantiser tables directly.
    int16_t tableIndex[kRegions];
    const int16_t offset = Add(Shl(magShift, 1), kPowerTableOffset);
    for (int r = 0; r < kRegions; ++r)
        tableIndex[r] = Add(env.powerIndex[r], offset);
    LimitPowerIndex(tableIndex, coefs);

    // Start in the middle of the control range, then step towards more
    // bits while the frame has room, or fewer while it overflows.
    RegionCode regions[kRegions];
    int16_t control = 0;
    for (; control < kControlPossibilities / 2 - 1; ++control)
        categories[balances[control]] = Add(categories[balances[control]], 1);
    int16_t total = 0;
    for (int r = 0; r < kRegions; ++r)
        total = Add(total, CodeRegionOrNoise(categories[r], tableIndex[r], coefs + r * kRegionSize, regions[r]));

    while (total < available && control > 0) {
        --control;
        const int16_t r = balances[control];
        categories[r] = Sub(categories[r], 1);
        total = Sub(total, regions[r].bits);
        total = Add(total, CodeRegionOrNoise(categories[r], tableIndex[r], coefs + r * kRegionSize, regions[r]));
    }
    while (total > available && control < kControlPossibilities - 1) {
        const int16_t r = balances[control];
        categories[r] = Add(categories[r], 1);
        total = Sub(total, regions[r].bits);
        total = Add(total, CodeRegionOrNoise(categories[r], tableIndex[r], coefs + r * kRegionSize, regions[r]));
        ++control;
    }

    // Still too dear at the coarsest categorisation: send the highest
    // regions' coefficients as zeros (the shortest codes of their category,
    // at most 10 bits a region) until the frame fits, instead of cutting
    // codes off its end, which a decoder takes for a damaged frame.
    static const int16_t kZeros[kRegionSize] = {};
    for (int r = kRegions - 1; r >= 0 && total > available; --r) {
        if (categories[r] >= kCategories - 1)
            continue;
        total = Sub(total, regions[r].bits);
        total = Add(total, CodeRegion(categories[r], tableIndex[r], kZeros, regions[r]));
    }

    // Envelope, control value, then the coefficient codes region by region;
    // unused bits stay 1.
    G7221FrameWriter writer(frame, bytes);
    for (int r = 0; r < kRegions; ++r)
        writer.Put(env.codes[r], env.lengths[r]);
    writer.Put(static_cast<uint32_t>(control), kControlBits);
    for (int r = 0; r < kRegions; ++r)
        for (int n = 0; n < regions[r].vectors; ++n)
            writer.Put(regions[r].codes[n], regions[r].lengths[n]);
    writer.FillTail();
}

} // namespace g7221
