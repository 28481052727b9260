#include "media/g711encode.h"

#include <array>
#include <climits>

namespace g711 {
namespace {

// Segment (0-7) of a value: the number of times it must be halved to fall
// below `first`, the end of segment 0.
constexpr int Segment(int value, int first)
{
    int seg = 0;
    while (seg < 8 && value >= first << seg)
        ++seg;
    return seg;
}

// A-law code, before the sign, of the 12-bit magnitude m12 (0..4095):
// segments 0 and 1 step by 2, each later one by twice the one before.
constexpr uint8_t ALawOfMagnitude12(int m12)
{
    const int seg = Segment(m12, 32);
    const int step = seg < 2 ? m12 >> 1 : m12 >> seg;
    return uint8_t(seg << 4 | (step & 0x0F));
}

// Codes of negative samples (bit 7 clear) by magnitude >> 4.
constexpr std::array<uint8_t, 2048> MakeALawTable()
{
    std::array<uint8_t, 2048> t{};
    for (int i = 0; i < 2048; ++i)
        t[size_t(i)] = uint8_t(ALawOfMagnitude12(i << 1) ^ 0x55);
    return t;
}

// mu-law code of a 14-bit magnitude, bit 7 set (the code of a sample >= 0).
constexpr uint8_t MuLawOfMagnitude14(int m14)
{
    constexpr int kClip = 8159;
    constexpr int kBias = 33;
    const int biased = (m14 > kClip ? kClip : m14) + kBias;
    const int seg = Segment(biased, 64);
    if (seg >= 8)
        return 0x80; // the loudest code
    return uint8_t((seg << 4 | ((biased >> (seg + 1)) & 0x0F)) ^ 0xFF);
}

// Codes of samples >= 0 by (magnitude - 4) >> 3; magnitude 4 + 8i is the
// first of the eight that share entry i.
constexpr std::array<uint8_t, 4096> MakeMuLawTable()
{
    std::array<uint8_t, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[size_t(i)] = MuLawOfMagnitude14((4 + 8 * i) >> 2);
    return t;
}

constexpr std::array<uint8_t, 2048> kALaw = MakeALawTable();
constexpr std::array<uint8_t, 4096> kMuLaw = MakeMuLawTable();

static_assert(kALaw[0] == 0x55 && kALaw[2047] == 0x2A, "A-law table ends");
static_assert(kMuLaw[0] == 0xFE && kMuLaw[4095] == 0x80, "mu-law table ends");

// |sample| with -32768 held at 32767, so that no index runs past a table.
constexpr int Magnitude(int16_t s)
{
    return s == INT16_MIN ? 32767 : (s < 0 ? -s : s);
}

int16_t SampleAt(const char* in, int i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in) + 2 * i;
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

} // namespace

unsigned char ALawCode(int16_t sample)
{
    const uint8_t code = kALaw[size_t(Magnitude(sample) >> 4)];
    return sample >= 0 ? uint8_t(code | 0x80) : code;
}

unsigned char MuLawCode(int16_t sample)
{
    const int m = Magnitude(sample);
    const uint8_t code = m < 4 ? 0xFF : kMuLaw[size_t((m - 4) >> 3)];
    return sample >= 0 ? code : uint8_t(code & 0x7F);
}

int EncodeALaw(const char* in, int length, unsigned char* out, int* outLength)
{
    if (!in || !out || length < 0)
        return 0;
    const int n = length / 2;
    for (int i = 0; i < n; ++i)
        out[i] = ALawCode(SampleAt(in, i));
    if (outLength)
        *outLength = n;
    return 1;
}

int EncodeMuLaw(const char* in, int length, unsigned char* out, int* outLength)
{
    if (!in || !out || length < 0)
        return 0;
    const int n = length / 2;
    for (int i = 0; i < n; ++i)
        out[i] = MuLawCode(SampleAt(in, i));
    if (outLength)
        *outLength = n;
    return 1;
}

} // namespace g711
