/*
 * Turns one coded frame of the wide-band codec into 320 coefficients and a block shift. A
 * BitSource reads the region powers, which fix the shift and each region's deviation. The 4-bit
 * control value then coarsens regions of the shared categorisation, and each region's vector
 * indices and sign bits, or noise, follow. DecodeFrame then checks the leftover bits and the power
 * range, and either saves the result in the history or replaces it with the last good frame.
 */
#include <cstring>

#include "codec/FixedPoint.h"
#include "codec/G7221Coder.h"
#include "codec/G7221Common.h"
#include "codec/G7221Frame.h"
#include "codec/G7221Tables.h"

namespace g7221 {

using namespace fixedpoint;
namespace t = g7221tables;

namespace {

constexpr int kTableSize = 64;

// Reads the frame's bits and counts what the frame still holds; the count
// goes negative when a decoder reads past the end (the reader gives 1 bits
// there).
class BitSource {
public:
    // Only whole 16-bit words count: a 60-byte frame holds 480 bits, and an odd last byte is left
    // out.
    BitSource(const uint8_t* frame, size_t bytes)
        : reader_(frame, bytes), left_(static_cast<int16_t>((bytes / 2) * 16))
    {
    }
    int Bit()
    {
        left_ = Sub(left_, 1);
        return static_cast<int>(reader_.Get(1));
    }
    int16_t left() const { return left_; }
    void Spend(int16_t n) { left_ = Sub(left_, n); }

private:
    G7221FrameReader reader_;
    int16_t left_;
};

int16_t TableAt(const int16_t* table, int32_t index)
{
    // A corrupt envelope can point outside the table; such a frame fails
    // the range check afterwards and is concealed.
    return index < 0 || index >= kTableSize ? 0 : table[index];
}

// Lagged-sum generator over four seeds: the low 16 bits of seeds[0] + seeds[3], plus 1 when
// negative, are pushed in front. From seeds of 1 it gives 2, then 3, then 4.
int16_t NextRandom(int16_t* seeds)
{
    int16_t word = ExtractLow(LAdd(seeds[0], seeds[3]));
    if ((word & 0x8000) != 0)
        word = Add(word, 1);
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = word;
    return word;
}

// Region powers and, jointly, the block shift that keeps the decoded
// coefficients within 16 bits.
void DecodeEnvelope(BitSource& bits, int16_t* powerIndex, int16_t* deviation, int16_t* magShift)
{
    int16_t first = 0;
    // The first field is 5 bits (0..31), so region 0's index is -7..24.
    for (int i = 0; i < 5; ++i)
        first = static_cast<int16_t>((first << 1) | bits.Bit());
    powerIndex[0] = Sub(first, kPowerIndexAdjust);
    for (int r = 1; r < kRegions; ++r) {
        int16_t node = 0;
        // Positive nodes are inner nodes; the walk ends on a leaf of 0 or below, whose negation
        // plus kDiffMin (-12) is the step from the previous region.
        do {
            node = t::differential_region_power_decoder_tree[r][node][bits.Bit()];
        } while (node > 0);
        powerIndex[r] = Add(Add(powerIndex[r - 1], Negate(node)), kDiffMin);
    }

    int16_t sum = 0;
    int16_t maxIndex = 0;
    for (int r = 0; r < kRegions; ++r) {
        const int16_t i = Add(powerIndex[r], kPowerTableOffset);
        if (i > maxIndex)
            maxIndex = i;
        sum = Add(sum, TableAt(t::int_region_standard_deviation_table, i));
    }
    // The shift starts at 9 and drops while the deviations sum to 8 or more or the largest index
    // exceeds 28; each step halves the sum and moves the index down two entries, and it can reach
    // -1. A largest index of 32 with a small sum ends at 7.
    int16_t shift = 9;
    while (shift >= 0 && (sum >= 8 || maxIndex > 28)) {
        shift = Sub(shift, 1);
        sum = Shr(sum, 1);
        maxIndex = Sub(maxIndex, 2);
    }
    *magShift = shift;
    // The read moves two entries per shift step, as the loop moved maxIndex.
    const int16_t offset = Add(kPowerTableOffset, Shl(shift, 1));
    for (int r = 0; r < kRegions; ++r)
        deviation[r] = TableAt(t::int_region_standard_deviation_table, int32_t{powerIndex[r]} + offset);
}

// Splits a vector index into its bins; returns how many are non-zero.
int16_t SplitIndex(int16_t index, int16_t category, int16_t* bins)
{
    int16_t nonZero = 0;
    int16_t p = index;
    const int16_t base = Add(t::max_bin[category], 1);
    const int16_t inverse = t::max_bin_plus_one_inverse[category];
    // Mixed-radix split in base max_bin + 1, with the last bin least significant: when Mult gives
    // the exact quotient, index 30 in base 14 with two bins gives {2, 2}.
    for (int j = t::vector_dimension[category] - 1; j >= 0; --j) {
        const int16_t q = Mult(p, inverse);
        bins[j] = Sub(p, ExtractLow(int32_t{q} * base));
        p = q;
        if (bins[j] != 0)
            nonZero = Add(nonZero, 1);
    }
    return nonZero;
}

// One random word per half region, its bits used low first, one per filled coefficient: a set bit
// gives +amplitude and a clear bit gives -amplitude. With onlyZeros set, decoded non-zero values
// are kept.
void NoiseFill(int16_t* region, int16_t amplitude, bool onlyZeros, int16_t* seeds)
{
    const int16_t neg = Negate(amplitude);
    for (int half = 0; half < 2; ++half) {
        int16_t word = NextRandom(seeds);
        for (int j = 0; j < kRegionSize / 2; ++j) {
            int16_t& c = region[half * (kRegionSize / 2) + j];
            if (!onlyZeros || c == 0) {
                c = (word & 1) ? amplitude : neg;
                word = Shr(word, 1);
            }
        }
    }
}

void DecodeCoefficients(BitSource& bits, int16_t* seeds, const int16_t* deviation, int16_t* categories, int16_t* coefs)
{
    bool outOfBits = false;
    for (int r = 0; r < kRegions; ++r) {
        int16_t category = categories[r];
        if (category > kCategories - 1)
            category = kCategories - 1;
        int16_t* region = coefs + r * kRegionSize;
        const int16_t sd = deviation[r];
        if (category < kCategories - 1) {
            const int16_t* tree = t::table_of_decoder_tables[category];
            const int16_t dim = t::vector_dimension[category];
            int16_t* out = region;
            for (int n = 0; n < t::number_of_vectors[category] && !outOfBits; ++n) {
                int16_t node = 0;
                do {
                    if (bits.left() <= 0) {
                        outOfBits = true;
                        break;
                    }
                    node = tree[node * 2 + bits.Bit()];
                } while (node > 0);
                if (outOfBits)
                    break;
                int16_t bins[5];
                const int16_t signCount = SplitIndex(Negate(node), category, bins);
                if (bits.left() < signCount) {
                    outOfBits = true;
                    break;
                }
                // One sign bit per non-zero bin, the first for the lowest bin; a clear bit makes
                // the value negative.
                int16_t signs = 0;
                int16_t bit = 0;
                if (signCount != 0) {
                    for (int j = 0; j < signCount; ++j)
                        signs = static_cast<int16_t>((signs << 1) | bits.Bit());
                    bit = Shl(1, Sub(signCount, 1));
                }
                for (int j = 0; j < dim; ++j) {
                    int16_t v = ExtractLow(LShr(int32_t{sd} * t::mlt_quant_centroid[category][bins[j]], 12));
                    if (v != 0) {
                        if ((signs & bit) == 0)
                            v = Negate(v);
                        bit = Shr(bit, 1);
                    }
                    *out++ = v;
                }
            }
            // Out of bits: the rest of the frame, this region included, is
            // filled with noise.
            if (outOfBits) {
                // Writes into the caller's categories: every later region becomes noise only.
                for (int j = r + 1; j < kRegions; ++j)
                    categories[j] = kCategories - 1;
                category = kCategories - 1;
            }
        }
        // Categories 5 and 6 fill only the coefficients that decoded to 0; category 7 fills the
        // whole region.
        if (category == 5 || category == 6)
            NoiseFill(region, Mult(sd, t::noise_fill_factor[category - 5]), true, seeds);
        else if (category == 7)
            NoiseFill(region, Mult(sd, t::noise_fill_factor[2]), false, seeds);
    }
    // Lowers the count by one: a stop at exactly 0 becomes -1, which DecodeFrame counts as running
    // out.
    if (outOfBits)
        bits.Spend(1);
}

} // namespace

bool DecodeFrame(const uint8_t* frame, size_t bytes, DecoderHistory& history, int16_t* coefs, int16_t* magShift)
{
    BitSource bits(frame, bytes);
    int16_t powerIndex[kRegions];
    int16_t deviation[kRegions];
    DecodeEnvelope(bits, powerIndex, deviation, magShift);

    int16_t control = 0;
    for (int i = 0; i < kControlBits; ++i)
        control = static_cast<int16_t>((control << 1) | bits.Bit());

    int16_t categories[kRegions];
    int16_t balances[kControlPossibilities - 1];
    Categorize(bits.left(), powerIndex, categories, balances);
    // Control value n coarsens the first n regions listed in balances by one category; 15 coarsens
    // all of them.
    for (int i = 0; i < control; ++i)
        categories[balances[i]] = Add(categories[balances[i]], 1);

    std::memset(coefs, 0, sizeof(int16_t) * kCoefs);
    DecodeCoefficients(bits, history.seeds, deviation, categories, coefs);

    // Consistency: bits left over must all be 1; running out is an error
    // unless the control value already asked for the fewest bits; every
    // region power must be one the encoder can send.
    bool bad = false;
    // Leftover bits are padding and must all read 1; a single 0 marks the frame bad.
    if (bits.left() > 0) {
        for (int16_t n = bits.left(); n > 0; --n)
            if (bits.Bit() == 0)
                bad = true;
    } else if (control < kControlPossibilities - 1 && bits.left() < 0) {
        bad = true;
    }
    // Accepts indices -15..24 (fields -8..31); a run of differences can leave that range.
    for (int r = 0; r < kRegions; ++r) {
        const int16_t v = Add(powerIndex[r], kPowerIndexAdjust);
        if (v > 31 || v < -8)
            bad = true;
    }

    if (bad) {
        // Concealment: the last good frame is used once and then cleared, so a second bad frame in
        // a row gives silence with shift 0.
        std::memcpy(coefs, history.oldCoefs, sizeof history.oldCoefs);
        std::memset(history.oldCoefs, 0, sizeof history.oldCoefs);
        *magShift = history.oldMagShift;
        history.oldMagShift = 0;
    } else {
        // Only the 280 coded coefficients are kept; the top 40 are zeroed below.
        std::memcpy(history.oldCoefs, coefs, sizeof history.oldCoefs);
        history.oldMagShift = *magShift;
    }
    for (int i = kValidCoefs; i < kCoefs; ++i)
        coefs[i] = 0;
    return !bad;
}

} // namespace g7221
