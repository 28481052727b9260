/*
 * Implements G.726 ADPCM on blocks of 8 kHz samples: an encoder fixed at 2-bit codes (16 kbit/s)
 * and a decoder for 2- to 5-bit codes. Init must run first; it writes a State record holding the
 * code width into the caller's buffer. Each Encode or Decode copies that record out, runs Predict
 * for every sample, then Quantize (encoder only) and Adapt, and copies the record back. A reset
 * flag runs ResetCoder before the block. Both directions share the per-width tables in kRates,
 * indexed by width minus 2.
 */
#include "codec/G726.h"

#include <cstdlib>
#include <cstring>

namespace {

// ---- Tables (log2 units x 128 for qtab/dqlntab, x 16 for witab, 0..7 for fitab).

constexpr int16_t kQtab16[] = {261};
// Each width's dqln, wi and fi tables have one entry per code and are mirrored. A code's entry
// therefore depends only on its magnitude, not its sign.
constexpr int16_t kDqln16[] = {116, 365, 365, 116};
constexpr int16_t kWi16[] = {-22, 439, 439, -22};
constexpr int16_t kFi16[] = {0, 7, 7, 0};

constexpr int16_t kQtab24[] = {8, 218, 331};
constexpr int16_t kDqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int16_t kWi24[] = {-4, 30, 137, 582, 582, 137, 30, -4};
constexpr int16_t kFi24[] = {0, 1, 2, 7, 7, 2, 1, 0};

constexpr int16_t kQtab32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                               425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int16_t kWi32[] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                             1122, 355, 198, 112, 64, 41, 18, -12};
constexpr int16_t kFi32[] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};

constexpr int16_t kQtab40[] = {-122, -16, 68, 139, 198, 250, 298, 339,
                               378, 413, 445, 475, 502, 528, 553};
constexpr int16_t kDqln40[] = {-2048, -66, 28, 104, 169, 224, 274, 318,
                               358, 395, 429, 459, 488, 514, 539, 566,
                               566, 539, 514, 488, 459, 429, 395, 358,
                               318, 274, 224, 169, 104, 28, -66, -2048};
constexpr int16_t kWi40[] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696,
                             696, 529, 440, 358, 280, 219, 179, 141, 100, 58, 41, 40, 39, 24, 14, 14};
constexpr int16_t kFi40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6,
                             6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

// The first field is the threshold count, 2^(n-1) - 1, which bounds Quantize's search of qtab.
const G726RateTables kRates[4] = {
    {1, kQtab16, kDqln16, kWi16, kFi16},
    {3, kQtab24, kDqln24, kWi24, kFi24},
    {7, kQtab32, kDqln32, kWi32, kFi32},
    {15, kQtab40, kDqln40, kWi40, kFi40},
};

constexpr int kYuMin = 544;
constexpr int kYuMax = 5120;
constexpr int kYlInit = 34816;
constexpr int kFloatZero = 32; // exponent 0, mantissa 32, sign clear
constexpr int kFloatSign = 0x400;

// GetMemSize reports the larger size, while Init accepts any buffer of at least the minimum. The
// static_assert below keeps State within both minimums.
constexpr uint32_t kEncMemSize = 260;
constexpr uint32_t kEncMemMin = 132;
constexpr uint32_t kDecMemSize = 248;
constexpr uint32_t kDecMemMin = 120;
constexpr uint32_t kMemAlign = 128;

// Coder state in the units of the standard's bit-level description. The
// history entries DQ and SR are kept in the 11-bit floating form: sign in
// bit 10, 4-bit exponent in bits 6-9, 6-bit mantissa in bits 0-5.
struct Coder {
    int32_t yl;   // slow scale factor (YU units x 64)
    int32_t yu;   // fast scale factor
    int32_t dms;  // short-term average of F(I)
    int32_t dml;  // long-term average of F(I)
    int32_t ap;   // speed control
    int32_t a[2]; // pole coefficients A1, A2
    int32_t b[6]; // zero coefficients B1..B6
    // Sign bits of DQ + SEZ for the last two samples, newest first; the pole-coefficient updates
    // compare them.
    int32_t pk[2];
    // Six most recent quantised differences in floating form, newest at 0. sr keeps the last two
    // reconstructed signals the same way.
    int32_t dq[6];
    int32_t sr[2];
    // Set after a sample whose A2 fell below -11776 without a transition; the next sample's
    // transition test reads it.
    int32_t td;   // tone flag
};

// What the state buffer holds. Copied in and out around each call, so a
// caller buffer of any alignment is fine.
struct State {
    uint32_t bits;       // code width n
    uint32_t blockBytes; // 40 x n
    Coder coder;
};
static_assert(sizeof(State) <= kDecMemMin && sizeof(State) <= kEncMemMin);

void ResetCoder(Coder& c)
{
    // The memset alone is not enough, because a floating zero is 32, not 0, so the history entries
    // are filled explicitly.
    std::memset(&c, 0, sizeof c);
    c.yl = kYlInit;
    c.yu = kYuMin;
    for (int& v : c.dq)
        v = kFloatZero;
    for (int& v : c.sr)
        v = kFloatZero;
}

// Bit length of every byte value (0 for 0): the integer base-2 logarithm
// plus one, without a loop per sample.
struct ByteBitLength {
    uint8_t v[256];
    constexpr ByteBitLength() : v()
    {
        // Each length is one more than that of the value halved. Example: v[5] = v[2] + 1 = v[1] +
        // 2 = 3.
        for (int i = 1; i < 256; ++i)
            v[i] = static_cast<uint8_t>(v[i / 2] + 1);
    }
};
constexpr ByteBitLength kByteBitLength;

// Bit length of m (0 for 0); m is below 2^15 wherever the coder asks.
int BitLength(int m)
{
    // Example: m = 300 has a high byte of 1, giving 8 + 1 = 9, and 2^8 <= 300 < 2^9. The 0x7F mask
    // keeps the lookup inside the table.
    return m >= 256 ? 8 + kByteBitLength.v[(m >> 8) & 0x7F] : kByteBitLength.v[m & 0xFF];
}

// Product of a predictor coefficient (14 fractional bits) and a history
// entry in floating form, as the predictor's multiplier forms it.
int FloatMultiply(int coefficient, int history)
{
    // The coefficient loses two fraction bits and its magnitude is cut to 13 bits. Both factors
    // get a 6-bit mantissa with its leading one (32..63), using 32 for zero. The mantissas are
    // multiplied with rounding, and the exponents are added and rebased; a left shift keeps 15
    // bits of the result.
    const int an = coefficient >> 2;
    const bool anSign = an < 0;
    const int anMag = anSign ? ((-an) & 0x1FFF) : an;
    const int anExp = BitLength(anMag);
    const int anMant = anMag == 0 ? 32 : ((anMag << 6) >> anExp);
    const bool hSign = (history & kFloatSign) != 0;
    const int hExp = (history >> 6) & 0x0F;
    const int hMant = history & 0x3F;
    const int mant = (anMant * hMant + 48) >> 4;
    const int exp = anExp + hExp - 19;
    const int mag = exp >= 0 ? ((mant << exp) & 0x7FFF) : (mant >> -exp);
    return (anSign != hSign) ? -mag : mag;
}

int ToFloat(bool negative, int magnitude)
{
    if (magnitude == 0)
        return kFloatZero | (negative ? kFloatSign : 0);
    const int exp = BitLength(magnitude);
    // Example: magnitude 5 gives exponent 3 and mantissa (5 << 6) >> 3 = 40, so the form is 3 x 64
    // + 40 = 232.
    return (exp << 6) + ((magnitude << 6) >> exp) + (negative ? kFloatSign : 0);
}

int16_t Wrap16(int v)
{
    // Keeps the low 16 bits as a signed word. Example: 32768 becomes -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF));
}

struct Prediction {
    int se;  // signal estimate
    int sez; // partial estimate from the zeros
    int y;   // quantiser scale factor
};

Prediction Predict(const Coder& c)
{
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += FloatMultiply(c.b[i], c.dq[i]);
    // Both estimates wrap to 16 bits before halving, so se and sez are half the wrapped sums.
    sezi = Wrap16(sezi);
    const int sei = Wrap16(sezi + FloatMultiply(c.a[0], c.sr[0]) + FloatMultiply(c.a[1], c.sr[1]));
    Prediction p;
    p.sez = sezi >> 1;
    p.se = sei >> 1;
    const int ylShort = c.yl >> 6;
    // From ap 256 on, only the fast factor is used. Otherwise y mixes yl >> 6 and yu, weighted by
    // ap >> 2 (in 64ths); the + 0x3F makes a negative step round toward zero. Example: ap 128 with
    // yl >> 6 = 600 and yu = 800 gives 600 + (200 x 32 >> 6) = 700.
    if (c.ap >= 256) {
        p.y = c.yu;
    } else {
        const int al = c.ap >> 2;
        const int dif = c.yu - ylShort;
        if (dif > 0)
            p.y = ylShort + ((dif * al) >> 6);
        else if (dif < 0)
            p.y = ylShort + ((dif * al + 0x3F) >> 6);
        else
            p.y = ylShort;
    }
    return p;
}

int Quantize(int d, int y, int bits)
{
    const G726RateTables& t = kRates[bits - 2];
    const int dqm = d < 0 ? -d : d;
    // The magnitude becomes a log with a 4-bit exponent and 7 fraction bits, and y / 4 is
    // subtracted to remove the scale. The index counts the thresholds at or below dln. Example: at
    // 4 bits, dln 190 passes -124, 80 and 178, giving index 3.
    const int exp = BitLength(dqm >> 1);
    const int mant = ((dqm << 7) >> exp) & 0x7F;
    const int dln = (exp << 7) + mant - (y >> 2);
    int index = 0;
    while (index < t.qtabCount && dln >= t.qtab[index])
        ++index;
    const int allOnes = (1 << bits) - 1;
    // Negative differences take the mirrored code. Example: 4-bit index 3 becomes 12. A positive
    // index 0 above 2 bits becomes the all-ones code, whose dqlntab entry is -2048.
    if (d < 0)
        return allOnes - index;
    if (index == 0 && bits > 2)
        return allOnes;
    return index;
}

// Updates the state with code `code`; returns the reconstructed signal SR.
int Adapt(Coder& c, const Prediction& p, int code, int bits)
{
    const G726RateTables& t = kRates[bits - 2];
    const int y = p.y;
    // The top bit of the code is the sign.
    const bool dqNeg = (code >> (bits - 1)) != 0;

    // Inverse quantiser.
    const int dql = t.dqlntab[code] + (y >> 2);
    int dqMag = 0;
    if (dql >= 0) {
        const int dex = (dql >> 7) & 0x0F;
        const int dqt = 128 + (dql & 0x7F);
        dqMag = (dqt << 7) >> (14 - dex);
    }
    const int dq = dqNeg ? -dqMag : dqMag;
    const int sr = Wrap16(p.se + dq);
    const int dqsez = Wrap16(p.sez + dq);
    const int pk0 = dqsez < 0 ? 1 : 0;

    // Transition detector, from the delayed tone flag and the slow scale.
    const int ylint = c.yl >> 15;
    const int ylfrac = (c.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31744 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = c.td != 0 && dqMag > dqthr;

    // Scale factor adaptation.
    const int wi = t.witab[code] * 32;
    // yu moves 1/32 of the way toward the code's weight and is clamped to 544..5120.
    int yu = y + ((wi - y) >> 5);
    if (yu < kYuMin)
        yu = kYuMin;
    else if (yu > kYuMax)
        yu = kYuMax;
    c.yu = yu;
    // yl leaks 1/64 per sample and adds yu, so it settles at 64 x yu, the units its field comment
    // gives.
    c.yl += yu + ((-c.yl) >> 6);

    // Predictor coefficients.
    int a2p = c.a[1];
    // On a transition, every predictor coefficient is cleared and none is adapted.
    if (tr) {
        c.a[0] = c.a[1] = 0;
        for (int& v : c.b)
            v = 0;
    } else {
        const int pks1 = pk0 ^ c.pk[0];
        a2p = c.a[1] - (c.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? c.a[0] : -c.a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            // A2 steps by 0x80 toward agreement: up when this sample's sign matches the one from
            // two samples back, down when it differs.
            a2p += (pk0 ^ c.pk[1]) ? -0x80 : 0x80;
            if (a2p < -12288)
                a2p = -12288;
            else if (a2p > 12288)
                a2p = 12288;
        }
        c.a[1] = a2p;

        c.a[0] -= c.a[0] >> 8;
        if (dqsez != 0)
            c.a[0] += pks1 ? -192 : 192;
        // A1's limit depends on the new A2. Example: A2 = 0 allows |A1| <= 15360.
        const int a1ul = 15360 - a2p;
        if (c.a[0] < -a1ul)
            c.a[0] = -a1ul;
        else if (c.a[0] > a1ul)
            c.a[0] = a1ul;

        // The zero coefficients are 16-bit words: at 40 kbit/s the slower
        // leak lets them reach the word's limits, where they wrap.
        const int leak = bits == 5 ? 9 : 8;
        for (int i = 0; i < 6; ++i) {
            int bn = c.b[i] - (c.b[i] >> leak);
            // A zero difference only leaks the coefficients; otherwise each moves 128 toward the
            // sign agreement with its history entry.
            if (dqMag != 0) {
                const bool histNeg = (c.dq[i] & kFloatSign) != 0;
                bn += (dqNeg == histNeg) ? 128 : -128;
            }
            c.b[i] = Wrap16(bn);
        }
    }

    // The newest difference enters at index 0 and the oldest drops out.
    for (int i = 5; i > 0; --i)
        c.dq[i] = c.dq[i - 1];
    c.dq[0] = ToFloat(dqNeg, dqMag);

    c.sr[1] = c.sr[0];
    // -32768 has no 16-bit positive magnitude, so it is stored as the floating zero with the sign
    // set.
    if (sr == -32768)
        c.sr[0] = kFloatZero | kFloatSign;
    else
        c.sr[0] = ToFloat(sr < 0, sr < 0 ? -sr : sr);

    c.pk[1] = c.pk[0];
    c.pk[0] = pk0;

    // The flag is set only without a transition and with A2 below -11776; the next sample's
    // transition test reads it.
    c.td = (!tr && a2p < -11776) ? 1 : 0;

    const int fi = t.fitab[code];
    // dms averages fi x 512 at rate 1/32 and dml averages fi x 2048 at rate 1/128, so comparing 4
    // x dms with dml compares equal scales.
    c.dms += ((fi << 9) - c.dms) >> 5;
    c.dml += ((fi << 11) - c.dml) >> 7;

    if (tr) {
        c.ap = 256;
    } else {
        const int dif = (c.dms << 2) - c.dml;
        const int difm = dif < 0 ? -dif : dif;
        // ap drifts 1/16 of the way toward 512 in fast mode and toward 0 otherwise. Predict
        // switches to yu alone once ap reaches 256.
        const bool fast = y < 1536 || c.td != 0 || difm >= (c.dml >> 3);
        c.ap += ((fast ? 0x200 : 0) - c.ap) >> 4;
    }
    return sr;
}

bool LoadState(void* handle, State& s)
{
    std::memcpy(&s, handle, sizeof s);
    // The width check guards every kRates[bits - 2] lookup against a buffer Init never filled.
    return s.bits >= 2 && s.bits <= 5;
}

} // namespace

const G726RateTables& G726_Tables(int bitsPerCode)
{
    // An out-of-range width aborts instead of returning an error.
    if (bitsPerCode < 2 || bitsPerCode > 5)
        std::abort();
    return kRates[bitsPerCode - 2];
}

uint32_t Codec8kEnc_GetMemSize(const void*, G726_MEM_INFO* mem)
{
    if (mem == nullptr)
        return kG726ErrNull;
    mem->buffer = nullptr;
    mem->size = kEncMemSize;
    mem->alignment = kMemAlign;
    return kG726Ok;
}

uint32_t Codec8kEnc_Init(const G726_ENC_PARAM* param, const G726_MEM_INFO* mem, void** handle)
{
    if (param == nullptr)
        return kG726ErrNull;
    if (mem == nullptr || mem->buffer == nullptr)
        return kG726ErrNull;
    if (mem->size < kEncMemMin)
        return kG726ErrMemSize;
    // The encoder accepts only 16 kbit/s, 8 kHz, one channel.
    if (param->bitRate != 16000)
        return kG726ErrBitRate;
    if (param->sampleRate != 8000)
        return kG726ErrSampleRate;
    if (param->channels != 1)
        return kG726ErrChannels;
    if (handle == nullptr)
        return kG726ErrNull;
    // The whole buffer is cleared and then the State record is copied in, with the coder fields
    // all zero.
    std::memset(mem->buffer, 0, mem->size);
    State s{};
    s.bits = 2;
    s.blockBytes = 80;
    std::memcpy(mem->buffer, &s, sizeof s);
    *handle = mem->buffer;
    return kG726Ok;
}

uint32_t Codec8kEnc_Encode(void* handle, G726_ENC_IO* io)
{
    if (io == nullptr || handle == nullptr)
        return kG726ErrNull;
    if (io->input == nullptr || io->output == nullptr)
        return kG726ErrNull;
    State s;
    if (!LoadState(handle, s) || s.bits != 2)
        return kG726ErrBitRate;
    if (io->flags & kG726FlagReset)
        ResetCoder(s.coder);
    // The 2-bit codes are ORed four to a byte, first sample in the top bits. Example: sample 5
    // goes to bits 5-4 of byte 1.
    std::memset(io->output, 0, 80);
    for (int i = 0; i < kG726BlockSamples; ++i) {
        const Prediction p = Predict(s.coder);
        // Dropping two low bits brings the 16-bit input to the coder's 14-bit range.
        const int sl = io->input[i] >> 2;
        const int d = Wrap16(sl - p.se);
        const int code = Quantize(d, p.y, 2);
        Adapt(s.coder, p, code, 2);
        io->output[i >> 2] |= static_cast<uint8_t>(code << (6 - 2 * (i & 3)));
    }
    io->outputBytes = (kG726BlockSamples * 2 + 7) / 8;
    std::memcpy(handle, &s, sizeof s);
    return kG726Ok;
}

uint32_t Codec8kDec_GetMemSize(const void*, G726_MEM_INFO* mem)
{
    if (mem == nullptr)
        return kG726ErrNull;
    mem->buffer = nullptr;
    mem->size = kDecMemSize;
    mem->alignment = kMemAlign;
    return kG726Ok;
}

uint32_t Codec8kDec_Init(const uint32_t* bitRate, const G726_MEM_INFO* mem, void** handle)
{
    if (mem == nullptr || mem->buffer == nullptr)
        return kG726ErrNull;
    if (mem->size < kDecMemMin)
        return kG726ErrMemSize;
    if (bitRate == nullptr)
        return kG726ErrNull;
    uint32_t bits;
    switch (*bitRate) {
    case 16000: bits = 2; break;
    case 24000: bits = 3; break;
    case 32000: bits = 4; break;
    case 40000: bits = 5; break;
    default: return kG726ErrBitRate;
    }
    if (handle == nullptr)
        return kG726ErrNull;
    std::memset(mem->buffer, 0, mem->size);
    State s{};
    s.bits = bits;
    s.blockBytes = 40 * bits;
    std::memcpy(mem->buffer, &s, sizeof s);
    *handle = mem->buffer;
    return kG726Ok;
}

uint32_t Codec8kDec_Decode(void* handle, G726_DEC_IO* io)
{
    if (io == nullptr || handle == nullptr || io->input == nullptr)
        return kG726ErrNull;
    if (io->output == nullptr)
        return kG726ErrNull;
    State s;
    if (!LoadState(handle, s))
        return kG726ErrBitRate;
    // A block needs 40 x n bytes, and exactly that many are consumed.
    if (io->inputBytes < s.blockBytes)
        return kG726InputShort;
    if (io->flags & kG726FlagReset)
        ResetCoder(s.coder);
    const int bits = static_cast<int>(s.bits);
    uint32_t acc = 0;
    int accBits = 0;
    size_t pos = 0;
    for (int i = 0; i < kG726BlockSamples; ++i) {
        // Bytes enter the accumulator most significant first. Older bits shifted out of the top
        // are already used, and the mask keeps only the next code.
        while (accBits < bits) {
            acc = (acc << 8) | io->input[pos++];
            accBits += 8;
        }
        const int code = static_cast<int>((acc >> (accBits - bits)) & ((1u << bits) - 1));
        accBits -= bits;
        const Prediction p = Predict(s.coder);
        const int sr = Adapt(s.coder, p, code, bits);
        // SR is doubled back to 16-bit scale and saturated.
        int out = sr * 2;
        if (out > 32767)
            out = 32767;
        else if (out < -32768)
            out = -32768;
        io->output[i] = static_cast<int16_t>(out);
    }
    io->consumedBytes = s.blockBytes;
    io->outputBytes = kG726BlockSamples * 2;
    std::memcpy(handle, &s, sizeof s);
    return kG726Ok;
}
