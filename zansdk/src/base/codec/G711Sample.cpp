// The single-sample G.711 conversions, apart from the block functions so
// that a library can link them without the SDK's global state.
#include "codec/G711.h"

uint8_t G711_ALawEncodeSample(int16_t sample)
{
    // 12-bit magnitude; a negative sample takes the complement, so -1 codes
    // like 0 with the sign bit clear.
    int value = sample >> 4;
    const bool positive = value >= 0;
    if (!positive)
        value = ~value;
    int code;
    if (value < 16) {
        code = value;
    } else {
        int segment = 1;
        while (value >= 32) {
            value >>= 1;
            ++segment;
        }
        code = (value - 16) + 16 * segment;
    }
    if (positive)
        code |= 0x80;
    return static_cast<uint8_t>(code ^ 0x55);
}

int16_t G711_ALawDecodeSample(uint8_t code)
{
    const int plain = code ^ 0x55;
    const int low = plain & 0x7F;
    const int segment = low >> 4;
    int value = low & 0x0F;
    if (segment != 0)
        value += 16;
    value = value * 16 + 8;
    if (segment > 1)
        value <<= segment - 1;
    return static_cast<int16_t>((plain & 0x80) ? value : -value);
}

uint8_t G711_MuLawEncodeSample(int16_t sample)
{
    int value = sample >> 2;
    const bool positive = value >= 0;
    if (!positive)
        value = ~value;
    value += 33;
    if (value > 8191)
        value = 8191;
    // Highest set bit lies between bit 5 (segment 0) and bit 12 (segment 7).
    int top = 5;
    while (top < 12 && (value >> (top + 1)) != 0)
        ++top;
    const int segment = top - 5;
    const int mantissa = (value >> (top - 4)) & 0x0F;
    int code = (~(segment * 16 + mantissa)) & 0x7F;
    if (positive)
        code |= 0x80;
    return static_cast<uint8_t>(code);
}

int16_t G711_MuLawDecodeSample(uint8_t code)
{
    const int plain = (~code) & 0xFF;
    const int exponent = (plain >> 4) & 0x07;
    const int mantissa = plain & 0x0F;
    const int step = 4 << (exponent + 1);
    const int value = (128 << exponent) + step * mantissa + step / 2 - 132;
    // Bit 0x80 of the code (clear in the complement) marks a positive sample.
    return static_cast<int16_t>((code & 0x80) ? value : -value);
}
