// Saturating 16- and 32-bit fixed-point operations for the wide-band speech
// codec, whose output must not depend on the compiler or the processor:
// every result is defined for every input (no signed overflow, no shift of a
// negative value), and saturates where the true result does not fit.
#pragma once

#include <cstdint>

namespace fixedpoint {

inline constexpr int16_t kMax16 = 32767;
inline constexpr int16_t kMin16 = -32768;
inline constexpr int32_t kMax32 = 2147483647;
inline constexpr int32_t kMin32 = -2147483647 - 1;

constexpr int16_t Saturate16(int32_t v)
{
    return v > kMax16 ? kMax16 : v < kMin16 ? kMin16 : static_cast<int16_t>(v);
}

constexpr int32_t Saturate32(int64_t v)
{
    return v > kMax32 ? kMax32 : v < kMin32 ? kMin32 : static_cast<int32_t>(v);
}

constexpr int16_t Add(int16_t a, int16_t b) { return Saturate16(int32_t{a} + b); }
constexpr int16_t Sub(int16_t a, int16_t b) { return Saturate16(int32_t{a} - b); }
constexpr int16_t Negate(int16_t a) { return a == kMin16 ? kMax16 : static_cast<int16_t>(-a); }
constexpr int16_t Abs(int16_t a) { return a < 0 ? Negate(a) : a; }

constexpr int16_t Shr(int16_t a, int16_t n);

// a x 2^n, saturated; a negative n shifts right.
constexpr int16_t Shl(int16_t a, int16_t n)
{
    if (n < 0)
        return Shr(a, static_cast<int16_t>(n < -16 ? 16 : -n));
    if (a == 0)
        return 0;
    if (n > 15)
        return a > 0 ? kMax16 : kMin16;
    return Saturate16(static_cast<int32_t>(a) * (int32_t{1} << n));
}

// a / 2^n rounded towards minus infinity; a negative n shifts left.
constexpr int16_t Shr(int16_t a, int16_t n)
{
    if (n < 0)
        return Shl(a, static_cast<int16_t>(n < -16 ? 16 : -n));
    if (n >= 15)
        return a < 0 ? -1 : 0;
    return static_cast<int16_t>(a >> n);
}

// Shr with rounding to nearest (halves up).
constexpr int16_t ShrRound(int16_t a, int16_t n)
{
    if (n > 15)
        return 0;
    int16_t out = Shr(a, n);
    if (n > 0 && (a & (1 << (n - 1))) != 0)
        ++out;
    return out;
}

// Q15 product, truncated, saturated (-1 x -1 gives the largest value).
constexpr int16_t Mult(int16_t a, int16_t b) { return Saturate16((int32_t{a} * b) >> 15); }
// Q15 product rounded to nearest.
constexpr int16_t MultRound(int16_t a, int16_t b) { return Saturate16((int32_t{a} * b + 16384) >> 15); }

// Q31 product of two Q15 values, saturated.
constexpr int32_t LMult(int16_t a, int16_t b) { return Saturate32(int64_t{a} * b * 2); }
constexpr int32_t LAdd(int32_t a, int32_t b) { return Saturate32(int64_t{a} + b); }
constexpr int32_t LSub(int32_t a, int32_t b) { return Saturate32(int64_t{a} - b); }
constexpr int32_t LMac(int32_t acc, int16_t a, int16_t b) { return LAdd(acc, LMult(a, b)); }
constexpr int32_t LMsu(int32_t acc, int16_t a, int16_t b) { return LSub(acc, LMult(a, b)); }
constexpr int32_t LNegate(int32_t a) { return a == kMin32 ? kMax32 : -a; }
constexpr int32_t LAbs(int32_t a) { return a < 0 ? LNegate(a) : a; }

constexpr int32_t LShr(int32_t a, int16_t n);

constexpr int32_t LShl(int32_t a, int16_t n)
{
    if (n <= 0)
        return LShr(a, static_cast<int16_t>(n < -32 ? 32 : -n));
    if (a == 0)
        return 0;
    if (n > 31)
        return a > 0 ? kMax32 : kMin32;
    return Saturate32(static_cast<int64_t>(a) * (int64_t{1} << n));
}

constexpr int32_t LShr(int32_t a, int16_t n)
{
    if (n < 0)
        return LShl(a, static_cast<int16_t>(n < -32 ? 32 : -n));
    if (n >= 31)
        return a < 0 ? -1 : 0;
    return a >> n;
}

constexpr int32_t LShrRound(int32_t a, int16_t n)
{
    if (n > 31)
        return 0;
    int32_t out = LShr(a, n);
    if (n > 0 && (a & (int32_t{1} << (n - 1))) != 0)
        ++out;
    return out;
}

constexpr int16_t ExtractHigh(int32_t a) { return static_cast<int16_t>(a >> 16); }
constexpr int16_t ExtractLow(int32_t a) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFFF)); }
constexpr int32_t DepositHigh(int16_t a) { return static_cast<int32_t>(a) * 65536; }
constexpr int32_t DepositLow(int16_t a) { return a; }
// High half rounded to nearest, saturated.
constexpr int16_t RoundHigh(int32_t a) { return ExtractHigh(LAdd(a, 0x8000)); }

// Left shifts that normalise a (bring its top bit just below the sign);
// 0 for 0.
constexpr int16_t Norm16(int16_t a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 15;
    int32_t v = a < 0 ? ~int32_t{a} : a;
    int16_t n = 0;
    while (v < 0x4000) {
        v <<= 1;
        ++n;
    }
    return n;
}

constexpr int16_t Norm32(int32_t a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 31;
    int64_t v = a < 0 ? ~int64_t{a} : a;
    int16_t n = 0;
    while (v < 0x40000000) {
        v <<= 1;
        ++n;
    }
    return n;
}

// num / den in Q15 for 0 <= num <= den, den > 0 (num == den gives the
// largest value); 0 for arguments outside that range.
constexpr int16_t Div(int16_t num, int16_t den)
{
    if (num < 0 || den <= 0 || num > den)
        return 0;
    if (num == 0)
        return 0;
    if (num == den)
        return kMax16;
    int32_t n = num;
    const int32_t d = den;
    int16_t q = 0;
    for (int i = 0; i < 15; ++i) {
        q = static_cast<int16_t>(q << 1);
        n <<= 1;
        if (n >= d) {
            n -= d;
            ++q;
        }
    }
    return q;
}

} // namespace fixedpoint
