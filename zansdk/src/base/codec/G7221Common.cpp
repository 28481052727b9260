#include "codec/G7221Common.h"

#include "codec/FixedPoint.h"
#include "codec/G7221Tables.h"

namespace g7221 {

using namespace fixedpoint;
namespace t = g7221tables;

namespace {

int16_t CategoryFor(int16_t offset, int16_t powerIndex)
{
    int16_t j = Shr(Sub(offset, powerIndex), 1);
    if (j < 0)
        j = 0;
    if (j > kCategories - 1)
        j = kCategories - 1;
    return j;
}

// The largest offset (in steps of the power index) whose uniform
// categorisation still expects at least availableBits - 32 bits.
int16_t FindOffset(const int16_t* powerIndex, int16_t availableBits)
{
    int16_t answer = -32;
    int16_t delta = 32;
    do {
        const int16_t test = Add(answer, delta);
        int16_t bits = 0;
        for (int r = 0; r < kRegions; ++r)
            bits = Add(bits, t::expected_bits_table[CategoryFor(test, powerIndex[r])]);
        if (Sub(bits, Sub(availableBits, 32)) >= 0)
            answer = test;
        delta = Shr(delta, 1);
    } while (delta > 0);
    return answer;
}

} // namespace

void Categorize(int16_t availableBits, const int16_t* powerIndex, int16_t* categories, int16_t* balances)
{
    // At the higher rates most categories cost more bits per region than
    // the category tables expect, so the bits above 320 count for 5/8 only,
    // as the standard codec does. Encoder and decoder share this routine.
    // (libavcodec's decoder categorises the plain count at 24000 and 32000
    // bit/s, so it reads only our 16000 bit/s frames as we do.)
    constexpr int16_t kFrame = 320;
    if (availableBits > kFrame)
        availableBits = Add(Shr(ExtractLow(Sub(availableBits, kFrame) * 5), 3), kFrame);

    const int16_t offset = FindOffset(powerIndex, availableBits);
    int16_t maxRate[kRegions];
    int16_t minRate[kRegions];
    int16_t expected = 0;
    for (int r = 0; r < kRegions; ++r) {
        categories[r] = CategoryFor(offset, powerIndex[r]);
        maxRate[r] = minRate[r] = categories[r];
        expected = Add(expected, t::expected_bits_table[categories[r]]);
    }

    int16_t maxBits = expected;
    int16_t minBits = expected;
    int16_t order[2 * kControlPossibilities];
    int maxPointer = kControlPossibilities;
    int minPointer = kControlPossibilities;
    int16_t lowIndex = 0;
    int16_t highIndex = 0;
    for (int step = 0; step < kControlPossibilities - 1; ++step) {
        if (Sub(Add(maxBits, minBits), Shl(availableBits, 1)) <= 0) {
            // Room to spare: give the region that most deserves it, lowest
            // frequency first on ties, a finer category.
            int16_t best = 99;
            for (int r = 0; r < kRegions; ++r) {
                if (maxRate[r] > 0) {
                    const int16_t v = Sub(Sub(offset, powerIndex[r]), Shl(maxRate[r], 1));
                    if (v < best) {
                        best = v;
                        lowIndex = static_cast<int16_t>(r);
                    }
                }
            }
            order[--maxPointer] = lowIndex;
            if (maxRate[lowIndex] > 0) {
                maxBits = Sub(maxBits, t::expected_bits_table[maxRate[lowIndex]]);
                --maxRate[lowIndex];
                maxBits = Add(maxBits, t::expected_bits_table[maxRate[lowIndex]]);
            }
        } else {
            // Too dear: coarsen the region that deserves it least, highest
            // frequency first on ties.
            int16_t best = -99;
            for (int r = kRegions - 1; r >= 0; --r) {
                if (minRate[r] < kCategories - 1) {
                    const int16_t v = Sub(Sub(offset, powerIndex[r]), Shl(minRate[r], 1));
                    if (v > best) {
                        best = v;
                        highIndex = static_cast<int16_t>(r);
                    }
                }
            }
            order[minPointer++] = highIndex;
            if (minRate[highIndex] < kCategories - 1) {
                minBits = Sub(minBits, t::expected_bits_table[minRate[highIndex]]);
                ++minRate[highIndex];
                minBits = Add(minBits, t::expected_bits_table[minRate[highIndex]]);
            }
        }
    }
    for (int r = 0; r < kRegions; ++r)
        categories[r] = maxRate[r];
    for (int j = 0; j < kControlPossibilities - 1; ++j)
        balances[j] = order[maxPointer++];
}

} // namespace g7221
