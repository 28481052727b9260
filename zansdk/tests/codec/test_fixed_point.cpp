// The saturating fixed-point operations at their limits, and every operation
// over the extreme operands (run under the sanitizer build, any signed
// overflow or bad shift shows there).
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/FixedPoint.h"

using namespace fixedpoint;

// Each 16-bit operation is checked at the operands where saturation, rounding or the shift
// direction decides the result.
TEST(FixedPoint, SixteenBitLimits)
{
    // got is computed when the table is built. Shl(100, -2) is 25 because a negative count shifts
    // right. ShrRound(5, 1) is 3 and ShrRound(-5, 1) is -2, so halves round upward. Mult(16384,
    // 16384) is 16384*16384 >> 15 = 8192. Div(1, 3) is 32768/3 truncated to 10922. Div returns 0
    // for a negative numerator, a numerator above the denominator, or a zero denominator.
    struct Case {
        const char* what;
        // int32_t holds every 16-bit result and expected value without narrowing.
        int32_t got, want;
    } cases[] = {
        {"Add max+1", Add(32767, 1), 32767},           {"Add min-1", Add(-32768, -1), -32768},
        {"Sub min-1", Sub(-32768, 1), -32768},         {"Sub 0-min", Sub(0, -32768), 32767},
        {"Negate min", Negate(-32768), 32767},         {"Abs min", Abs(-32768), 32767},
        {"Abs -5", Abs(-5), 5},                        {"Shl 16384,1", Shl(16384, 1), 32767},
        {"Shl -16384,1", Shl(-16384, 1), -32768},      {"Shl -16385,1", Shl(-16385, 1), -32768},
        {"Shl 1,15", Shl(1, 15), 32767},               {"Shl 1,14", Shl(1, 14), 16384},
        {"Shl 0,20", Shl(0, 20), 0},                   {"Shl -1,16", Shl(-1, 16), -32768},
        {"Shl 100,-2", Shl(100, -2), 25},              {"Shl -100,-20", Shl(-100, -20), -1},
        {"Shr -1,1", Shr(-1, 1), -1},                  {"Shr min,15", Shr(-32768, 15), -1},
        {"Shr max,15", Shr(32767, 15), 0},             {"Shr -7,1", Shr(-7, 1), -4},
        {"Shr 3,-14", Shr(3, -14), 32767},             {"ShrRound 5,1", ShrRound(5, 1), 3},
        {"ShrRound -5,1", ShrRound(-5, 1), -2},        {"ShrRound max,16", ShrRound(32767, 16), 0},
        {"ShrRound 7,0", ShrRound(7, 0), 7},           {"Mult min,min", Mult(-32768, -32768), 32767},
        {"Mult half,half", Mult(16384, 16384), 8192},  {"Mult -1,1", Mult(-1, 1), -1},
        {"MultRound min,min", MultRound(-32768, -32768), 32767},
        {"MultRound 1,half", MultRound(1, 16384), 1},
        {"Norm16 0", Norm16(0), 0},                    {"Norm16 -1", Norm16(-1), 15},
        {"Norm16 1", Norm16(1), 14},                   {"Norm16 16384", Norm16(16384), 0},
        {"Norm16 max", Norm16(32767), 0},              {"Norm16 min", Norm16(-32768), 0},
        {"Norm16 -16384", Norm16(-16384), 1},          {"Norm16 -16385", Norm16(-16385), 0},
        {"Div 1,2", Div(1, 2), 16384},                 {"Div 1,3", Div(1, 3), 10922},
        {"Div 5,5", Div(5, 5), 32767},                 {"Div 0,7", Div(0, 7), 0},
        {"Div 1,max", Div(1, 32767), 1},               {"Div -1,5 refused", Div(-1, 5), 0},
        {"Div 6,5 refused", Div(6, 5), 0},             {"Div 1,0 refused", Div(1, 0), 0},
    };
    // Norm16 is the left shift that brings a value into the top half of its range. Norm16(1) is 14
    // because 1 << 14 is 16384, and Norm16(0) is 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// LMult doubles the product: LMult(2, 3) is 12, and LMult(-32768, 32767) is 2 * -1073709056 =
// -2147418112, while min*min saturates to kMax32. RoundHigh adds half of the low word before
// taking the high half, so 0x00018000 gives 2 and 0x00017FFF gives 1.
TEST(FixedPoint, ThirtyTwoBitLimits)
{
    struct Case {
        const char* what;
        // int64_t lets kMax32, kMin32 and the 16-bit results compare in one type.
        int64_t got, want;
    } cases[] = {
        {"LMult min,min", LMult(-32768, -32768), kMax32},
        {"LMult 2,3", LMult(2, 3), 12},
        {"LMult min,max", LMult(-32768, 32767), -2147418112},
        {"LAdd max+1", LAdd(kMax32, 1), kMax32},
        {"LSub min-1", LSub(kMin32, 1), kMin32},
        {"LMac saturates", LMac(kMax32 - 1, 1, 1), kMax32},
        {"LMsu saturates", LMsu(kMin32, 1, 1), kMin32},
        {"LNegate min", LNegate(kMin32), kMax32},
        {"LAbs min", LAbs(kMin32), kMax32},
        {"LShl 2^30,1", LShl(0x40000000, 1), kMax32},
        {"LShl -2^30,1 exact", LShl(-0x40000000, 1), kMin32},
        {"LShl -2^30-1,1", LShl(-0x40000001, 1), kMin32},
        {"LShl 1,31", LShl(1, 31), kMax32},
        {"LShl 1,30", LShl(1, 30), 0x40000000},
        {"LShl 5,-1", LShl(5, -1), 2},
        {"LShr -1,31", LShr(-1, 31), -1},
        {"LShr min,31", LShr(kMin32, 31), -1},
        {"LShr max,31", LShr(kMax32, 31), 0},
        {"LShr min,16", LShr(kMin32, 16), -32768},
        {"LShr 1,-31", LShr(1, -31), kMax32},
        {"LShrRound 3,1", LShrRound(3, 1), 2},
        {"LShrRound max,32", LShrRound(kMax32, 32), 0},
        {"ExtractHigh min", ExtractHigh(kMin32), -32768},
        {"ExtractLow", ExtractLow(0x12348765), static_cast<int16_t>(0x8765)},
        {"DepositHigh min", DepositHigh(-32768), kMin32},
        {"DepositLow -5", DepositLow(-5), -5},
        {"RoundHigh max", RoundHigh(kMax32), 32767},
        {"RoundHigh up", RoundHigh(0x00018000), 2},
        {"RoundHigh down", RoundHigh(0x00017FFF), 1},
        {"Norm32 0", Norm32(0), 0},
        {"Norm32 -1", Norm32(-1), 31},
        {"Norm32 1", Norm32(1), 30},
        {"Norm32 max", Norm32(kMax32), 0},
        {"Norm32 min", Norm32(kMin32), 0},
        {"Norm32 2^29", Norm32(0x20000000), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// Every operation over every pair of extreme operands and shift counts:
// results stay in range and normalising shifts really normalise.
TEST(FixedPoint, ExtremeOperandsAreDefined)
{
    // The operands gather each type's limits and their neighbours, the values around plus and
    // minus half range, and the values around zero.
    const int16_t v16[] = {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 32766, 32767};
    const int32_t v32[] = {kMin32, kMin32 + 1, -0x40000001, -0x40000000, -65536, -1, 0, 1, 65535, 0x3FFFFFFF, 0x40000000, kMax32};
    // Counts beyond plus or minus 16 and 32 go past each word width in both directions.
    const int16_t shifts[] = {-40, -32, -31, -17, -16, -15, -1, 0, 1, 15, 16, 17, 31, 32, 40};
    int64_t sink = 0;
    for (int16_t a : v16) {
        // Every pair is passed to Div, including the ones it refuses, such as a zero denominator
        // or a negative numerator.
        for (int16_t b : v16)
            sink += Add(a, b) + Sub(a, b) + Mult(a, b) + MultRound(a, b) + LMult(a, b) / 65536 + Div(a, b);
        for (int16_t n : shifts)
            sink += Shl(a, n) + Shr(a, n) + ShrRound(a, n);
        // 0 and -1 have no normalised form, so they are skipped.
        if (a != 0 && a != -1) {
            // A multiply instead of a left shift keeps a negative operand defined. For a = 1 this
            // gives 1 * (1 << 14) = 16384.
            const int32_t normalised = int32_t{a} * (1 << Norm16(a));
            // A normalised 16-bit value lies in 16384..32767 or -32768..-16385.
            EXPECT_TRUE((normalised >= 16384 && normalised <= 32767) || (normalised >= -32768 && normalised < -16384))
                << a;
        }
    }
    for (int32_t a : v32) {
        for (int32_t b : v32)
            sink += (LAdd(a, b) >> 8) + (LSub(a, b) >> 8);
        for (int16_t n : shifts)
            sink += (LShl(a, n) >> 8) + (LShr(a, n) >> 8) + (LShrRound(a, n) >> 8);
        for (int16_t b : v16)
            sink += (LMac(a, b, b) >> 8) + (LMsu(a, b, -b) >> 8);
        sink += RoundHigh(a) + ExtractHigh(a) + ExtractLow(a) + Norm32(a) + (LAbs(a) >> 8) + (LNegate(a) >> 8);
        if (a != 0 && a != -1) {
            // The shift is done in 64 bits, so a count that pushed the value past 32 bits would
            // show up as out of range instead of wrapping. 0x20000000 with Norm32 equal to 1 gives
            // 0x40000000.
            const int64_t normalised = int64_t{a} << Norm32(a);
            // A normalised 32-bit value lies in 0x40000000..kMax32 or kMin32..-0x40000001.
            EXPECT_TRUE((normalised >= 0x40000000 && normalised <= kMax32) ||
                        (normalised >= kMin32 && normalised < -0x40000000))
                << a;
        }
    }
    volatile int64_t keep = sink; // keeps the calls from being optimised away
    (void)keep;
}
