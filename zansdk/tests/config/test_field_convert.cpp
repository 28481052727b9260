// The shared field converters: addresses in both byte orders and both
// families, the rounding of floats to thousandths, and normalised
// rectangles with their range check.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;

namespace {

// Copies the wire bytes and fills the text with 'x' so that a missing terminator would show.
// Direction 1 converts wire to text. The result is cut at 16 characters with strnlen, so an
// unterminated field is never read past its end.
std::string Ipv4ToText(const uint8_t (&wire)[4], int hostOrder)
{
    uint8_t w[4];
    std::memcpy(w, wire, 4);
    char text[16];
    std::memset(text, 'x', sizeof text);
    ConvertIpv4Text(w, text, 1, hostOrder);
    return std::string(text, strnlen(text, 16));
}

// The text goes into a zero-filled 16-byte field, and strncpy stops at 15 so byte 15 stays 0. The
// output starts as 0xEE so a written zero can be told from an untouched byte. Direction 0 converts
// text to wire.
std::array<uint8_t, 4> TextToIpv4(const char* in, int hostOrder)
{
    char text[16] = {};
    std::strncpy(text, in, 15);
    std::array<uint8_t, 4> w{0xEE, 0xEE, 0xEE, 0xEE};
    ConvertIpv4Text(w.data(), text, 0, hostOrder);
    return w;
}

} // namespace

TEST(FieldConvert, Ipv4BothOrders)
{
    // With hostOrder 0 the bytes read left to right: C0 A8 01 40 is 192.168.1.64. With hostOrder 1
    // they are reversed, so 40 01 A8 C0 gives the same text.
    EXPECT_EQ(Ipv4ToText({0xC0, 0xA8, 0x01, 0x40}, 0), "192.168.1.64");
    EXPECT_EQ(Ipv4ToText({0x40, 0x01, 0xA8, 0xC0}, 1), "192.168.1.64");
    EXPECT_EQ(Ipv4ToText({0, 0, 0, 0}, 0), "0.0.0.0");
    EXPECT_EQ(Ipv4ToText({255, 255, 255, 255}, 1), "255.255.255.255");

    using A = std::array<uint8_t, 4>;
    EXPECT_EQ(TextToIpv4("192.168.1.64", 0), (A{0xC0, 0xA8, 0x01, 0x40}));
    EXPECT_EQ(TextToIpv4("192.168.1.64", 1), (A{0x40, 0x01, 0xA8, 0xC0}));
    // Leading blanks are skipped and anything after the fourth number ignored.
    EXPECT_EQ(TextToIpv4(" 10.0.0.1", 0), (A{10, 0, 0, 1}));
    EXPECT_EQ(TextToIpv4("10.0.0.1abc", 0), (A{10, 0, 0, 1}));
    // Each bad text must leave zeros, not 0xEE. The bad texts are a part above 255, only three
    // parts, a sign, an empty text and words.
    for (const char* bad : {"256.1.1.1", "1.2.3", "-1.0.0.0", "", "host.example"})
        EXPECT_EQ(TextToIpv4(bad, 0), (A{0, 0, 0, 0})) << bad;
}

TEST(FieldConvert, Ipv4TextWithoutTerminatorStaysInItsField)
{
    // 16 characters and no terminator: the parser must stop at the field's end.
    char text[17] = "1.2.3.4444444444";
    uint8_t wire[4];
    // The fourth part runs up to the end of the 16-character field and is far above 255, so the
    // address must read as zeros.
    ConvertIpv4Text(wire, text, 0, 0);
    EXPECT_EQ(wire[0], 0);
    EXPECT_EQ(wire[3], 0);
}

TEST(FieldConvert, Ipv6Texts)
{
    // Each case pairs 16 address bytes with the text they must give, including the form
    // ::ffff:a.b.c.d.
    struct Case {
        std::array<uint8_t, 16> bytes;
        const char* text;
    } cases[] = {
        {{}, "::"},
        {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
        {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 64}, "::ffff:192.168.1.64"},
    };
    // Bytes go to text with direction 1. The text must match, and byte 127 of the 'x'-filled
    // buffer must end up 0. The text is then parsed back with direction 0 into a 0xEE-filled
    // buffer and must give the original 16 bytes.
    for (auto& c : cases) {
        char text[128];
        std::memset(text, 'x', sizeof text);
        ConvertIpv6Text(c.bytes.data(), text, 1);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[127], 0);
        uint8_t back[16];
        std::memset(back, 0xEE, sizeof back);
        ConvertIpv6Text(back, text, 0);
        EXPECT_EQ(std::memcmp(back, c.bytes.data(), 16), 0) << c.text;
    }
    // "1::2::3" has two "::" runs. Like the empty and non-address texts, it must zero all 16
    // bytes.
    for (const char* bad : {"", "not an address", "1::2::3"}) {
        char text[128] = {};
        std::strcpy(text, bad);
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        ConvertIpv6Text(out, text, 0);
        for (uint8_t b : out)
            EXPECT_EQ(b, 0) << bad;
    }
}

TEST(FieldConvert, ScalingRoundsOnTheFourthDecimal)
{
    // Each case gives the expected results of the 16-bit, 32-bit and signed 32-bit forms for one
    // float.
    struct Case {
        float value;
        uint32_t u16;
        uint32_t u32;
        int32_t signed32;
    } cases[] = {
        {0.0005f, 1, 1, 1},     {0.0004f, 0, 0, 0},     {1.0f, 1000, 1000, 1000},
        {65.535f, 65535, 65535, 65535}, {0.0f, 0, 0, 0}, {-0.0005f, 0, 0, -1},
        {-0.0004f, 0, 0, 0},    {0.123f, 123, 123, 123}, {65.536f, 0, 65536, 65536},
    };
    // Values are scaled by 1000 and rounded on the fourth decimal: 0.0005 gives 1, 0.0004 gives 0
    // and -0.0005 gives -1. 65.536 gives 65536, which fits 32 bits, while the 16-bit form is
    // expected to write 0.
    for (const Case& c : cases) {
        uint8_t w16[2], w32[4], s32[4];
        ScaleSignedFloatToU32(s32, c.value);
        // The signed result is big-endian. It is rebuilt most significant byte first and then cast
        // to int32_t, so FF FF FF FF reads as -1.
        const int32_t s = int32_t(uint32_t(s32[0]) << 24 | s32[1] << 16 | s32[2] << 8 | s32[3]);
        EXPECT_EQ(s, c.signed32) << c.value;
        if (c.value < 0)
            continue;   // the unsigned forms are for non-negative values
        ScaleFloatToU16(w16, c.value);
        ScaleFloatToU32(w32, c.value);
        EXPECT_EQ(uint32_t(w16[0] << 8 | w16[1]), c.u16) << c.value;
        EXPECT_EQ(uint32_t(w32[0]) << 24 | w32[1] << 16 | w32[2] << 8 | w32[3], c.u32) << c.value;
    }
    // ThousandthsToFloat is compared with the same float product, 65535.0f * 0.001f, because exact
    // float equality needs matching arithmetic.
    EXPECT_EQ(ThousandthsToFloat(1), 0.001f);
    EXPECT_EQ(ThousandthsToFloat(65535), 65535.0f * 0.001f);
}

TEST(FieldConvert, NormRectRefusesExtentsOutOfRange)
{
    // The lambda lays out four host floats (left, top, width, height) as the 16 bytes of a
    // normalised rectangle.
    auto rect = [](float l, float t, float w, float h) {
        std::array<uint8_t, 16> z;
        const float v[4] = {l, t, w, h};
        std::memcpy(z.data(), v, 16);
        return z;
    };
    struct Case {
        std::array<uint8_t, 16> zxr;
        bool accepted;
    } cases[] = {
        {rect(0.5f, 0.25f, 65.534f, 1.0f), true},
        {rect(70.0f, 0.0f, 0.1f, 0.1f), true},        // left and top are not checked
        {rect(0.0f, 0.0f, 65.535f, 0.1f), false},     // the float nearest 65.535 lies above it
        {rect(0.0f, 0.0f, -0.1f, 0.1f), false},
        {rect(0.0f, 0.0f, 0.1f, 70.0f), false},
        {rect(0.0f, 0.0f, 0.1f, std::nanf("")), false},
    };
    // The last error is cleared before each case. An accepted rectangle returns 1 and overwrites
    // wire byte 4. A refused one returns 0, sets error 17 and leaves all eight 0xEE bytes
    // untouched, so nothing is written before the check.
    for (auto& c : cases) {
        uint8_t wire[8];
        std::memset(wire, 0xEE, sizeof wire);
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertNormRect(wire, c.zxr.data(), 0), c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_NE(wire[4], 0xEE);
        } else {
            EXPECT_EQ(LastError(), 17u);
            for (uint8_t b : wire)
                EXPECT_EQ(b, 0xEE);
        }
    }
    // The wire holds four big-endian 16-bit thousandths: 01F4 is 500, giving 0.5; 00FA is 250,
    // giving 0.25; FFFF gives 65.535; and 03E8 gives 1.0.
    uint8_t wire[8] = {0x01, 0xF4, 0x00, 0xFA, 0xFF, 0xFF, 0x03, 0xE8};
    float out[4];
    EXPECT_EQ(ConvertNormRect(wire, reinterpret_cast<uint8_t*>(out), 1), 1);
    EXPECT_EQ(out[0], 500.0f * 0.001f);
    EXPECT_EQ(out[1], 250.0f * 0.001f);
    EXPECT_EQ(out[2], 65535.0f * 0.001f);
    EXPECT_EQ(out[3], 1000.0f * 0.001f);
}

TEST(FieldConvert, PointsAndFourWords)
{
    // A point is two big-endian thousandths: 0001 gives 0.001 and 03E8 gives 1.0. Converting back
    // must give the same four bytes.
    uint8_t wire[4] = {0x00, 0x01, 0x03, 0xE8};
    uint8_t zxr[8];
    ConvertNormPoint(wire, zxr, 1);
    float f[2];
    std::memcpy(f, zxr, 8);
    EXPECT_EQ(f[0], 0.001f);
    EXPECT_EQ(f[1], 1000.0f * 0.001f);
    uint8_t back[4] = {};
    ConvertNormPoint(back, zxr, 0);
    EXPECT_EQ(std::memcmp(back, wire, 4), 0);

    // Four big-endian 16-bit words become host words, and the call returns 0. The bytes 80 00 give
    // 0x8000, so the top bit passes unchanged. The reverse direction must rebuild all eight bytes
    // over 0xEE.
    uint8_t w4[8] = {0x12, 0x34, 0, 1, 0xFF, 0xFE, 0x80, 0};
    uint16_t z4[4];
    EXPECT_EQ(ConvertFourWords(w4, reinterpret_cast<uint8_t*>(z4), 1), 0);
    EXPECT_EQ(z4[0], 0x1234);
    EXPECT_EQ(z4[1], 1);
    EXPECT_EQ(z4[2], 0xFFFE);
    EXPECT_EQ(z4[3], 0x8000);
    uint8_t w4b[8];
    std::memset(w4b, 0xEE, 8);
    ConvertFourWords(w4b, reinterpret_cast<uint8_t*>(z4), 0);
    EXPECT_EQ(std::memcmp(w4b, w4, 8), 0);
}
