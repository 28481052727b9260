// The unit of SDK commands 1180-1205 and 2001-2040 against records written
// by hand: masks spread into flags, signed thousandths, address entries with
// their own size words, the mode-dependent word, and the size words a set
// writes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertCfgUnit16386.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Copies the float's in-memory bytes, matching a float stored by a converter on the same host.
Field F32(uint32_t off, float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return {off, {b[0], b[1], b[2], b[3]}};
}

struct Pair {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> wire, zxr;
};

// An address entry of 2005/2007 on each side: its size words, a reversed
// address and a port.
std::vector<Field> WireEntry(uint32_t at)
{
    return {Be32(at, 256), Bytes(at + 4, {0x40, 0x01, 0xA8, 0xC0}), Be16(at + 28, 8000), U8(at + 30, 7)};
}
std::vector<Field> ZxrEntry(uint32_t at)
{
    // The text at +20 has no wire field, so it comes out as "::".
    return {Le32(at, 256), Text(at + 4, "192.168.1.64"), Text(at + 20, "::"), Le16(at + 148, 8000), U8(at + 150, 7)};
}

uint32_t GetBe32Bytes(const std::vector<uint8_t>& b)
{
    // Reads the first four bytes as a big-endian word.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// The image is taken by value, so the caller's vector is left unchanged.
std::vector<uint8_t> With(std::vector<uint8_t> image, const std::vector<Field>& fields)
{
    for (const Field& f : fields)
        std::memcpy(image.data() + f.offset, f.bytes.data(), f.bytes.size());
    return image;
}

} // namespace

TEST(Unit16386, RecordsBothWays)
{
    // Four entries give 4 + 4 * 136 = 548 wire bytes and 4 + 4 * 256 = 1028 record bytes; both
    // images have 32 more bytes after that.
    std::vector<uint8_t> w2007 = Image(580, {Be32(0, 580)});
    std::vector<uint8_t> z2007 = Image(1060, {Le32(0, 1060)});
    for (uint32_t k = 0; k < 4; ++k) {
        w2007 = With(w2007, WireEntry(4 + 136 * k));
        z2007 = With(z2007, ZxrEntry(4 + 256 * k));
    }
    // For 16386, wire mask 5 sets the flags at 4 and 6, bit 31 of 0x80000000 sets 68 + 31, and
    // byte mask 0x41 (bits 0 and 6) sets 100 and 106; for 16384, -1500 becomes -1.5f.
    const std::vector<Pair> cases = {
        {"16386: a swapped u32 mask, a byte mask and a byte", 16386,
         Image(80, {Be32(0, 80), Be32(4, 5), Be32(12, 0x80000000), U8(16, 0x41), U8(17, 9)}),
         Image(172, {Le32(0, 172), U8(4, 1), U8(6, 1), U8(68 + 31, 1), U8(100, 1), U8(106, 1), U8(108, 9)})},
        {"16384: signed thousandths", 16384,
         Image(188, {Be32(0, 188), Text(4, "name"), Be32(40, uint32_t(-1500)), Be32(60, 250), Be32(64, 7),
                     Be32(68, 2000)}),
         Image(188, {Le32(0, 188), Text(4, "name"), F32(40, -1500 * 0.001f), F32(60, 250 * 0.001f), Le32(64, 7),
                     F32(68, 2000 * 0.001f)})},
        {"16419 mode 1 carries its word", 16419,
         Image(120, {Be32(0, 120), Be16(4, 1), Be16(6, 2), Bytes(8, {3, 4, 5, 6}), Be16(12, 7), U8(15, 1),
                     Be32(16, 0x01020304), Bytes(36, {8, 9})}),
         Image(664, {Le32(0, 664), Le16(4, 1), Le16(6, 2), Bytes(8, {3, 4, 5, 6}), Le16(12, 7), U8(15, 1),
                     Le32(16, 0x01020304), Bytes(36, {8, 9})})},
        {"16419 mode 2 does not", 16419, Image(120, {Be32(0, 120), U8(15, 2)}),
         Image(664, {Le32(0, 664), U8(15, 2)})},
        {"2007: four address entries, the caller's size word", 2007, w2007, z2007},
        {"2020: no size word", 2020, Image(8, {Be16(0, 0x0102), Bytes(2, {3, 4, 5, 6, 7})}),
         Image(8, {Le16(0, 0x0102), Bytes(2, {3, 4, 5, 6, 7})})},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xCC exposes any unwritten byte.
        std::vector<uint8_t> wire = c.wire, zxr(c.zxr.size(), 0xCC);
        ASSERT_EQ(ConvertCfgByCode16386(c.code, wire.data(), zxr.data(), 1, 0), 0) << LastError();
        EXPECT_EQ(zxr, c.zxr);
        std::vector<uint8_t> back(c.wire.size(), 0xCC);
        zxr = c.zxr;
        ASSERT_EQ(ConvertCfgByCode16386(c.code, back.data(), zxr.data(), 0, 0), 0) << LastError();
        // 2007 goes out with the size of the caller's form: 00 00 04 24.
        EXPECT_EQ(back, c.code == 2007 ? With(c.wire, {Be32(0, 1060)}) : c.wire);
    }
}

TEST(Unit16386, SizeWordsAndRefusals)
{
    // 2006 writes 1344 (00 00 05 40) and each entry's first word 256.
    std::vector<uint8_t> zxr = Image(1344, {Le32(0, 1344)});
    std::vector<uint8_t> wire(744, 0xCC);
    ASSERT_EQ(ConvertCfgByCode16386(2005, wire.data(), zxr.data(), 0, 0), 0);
    // 1344 is 0x540, written big-endian.
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 4), (std::vector<uint8_t>{0, 0, 5, 0x40}));
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 4 + 136 * k, wire.begin() + 8 + 136 * k),
                  (std::vector<uint8_t>{0, 0, 1, 0})) << k;

    // Records whose set does not read dwSize are sent with their own size word.
    for (uint32_t code : {16387u, 16389u}) {
        SCOPED_TRACE(code);
        // 16387 maps 728 record bytes to 280 wire bytes, 16389 maps 620 to 172; the record's size
        // word is zero, yet the wire word is the wire size.
        const uint32_t zxrSize = code == 16387 ? 728 : 620, wireSize = code == 16387 ? 280 : 172;
        std::vector<uint8_t> record(zxrSize, 0);
        std::vector<uint8_t> out(wireSize, 0xCC);
        ASSERT_EQ(ConvertCfgByCode16386(code, out.data(), record.data(), 0, 0), 0);
        EXPECT_EQ(GetBe32Bytes(out), wireSize);
    }
    // A set of 1188 with the word 1 at 40.
    std::vector<uint8_t> rec1188 = Image(88, {Le32(0, 88), Le32(40, 1)});
    std::vector<uint8_t> out1188(88, 0xCC);
    // The word 1 at 40 is sent big-endian as 00 00 00 01.
    ASSERT_EQ(ConvertCfgByCode16386(16390, out1188.data(), rec1188.data(), 0, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(out1188.begin() + 40, out1188.begin() + 44), (std::vector<uint8_t>{0, 0, 0, 1}));
    // -0.0005 rounds away from zero.
    std::vector<uint8_t> rec16384 = Image(188, {F32(40, -0.0005f)});
    std::vector<uint8_t> out16384(188, 0);
    // -0.0005 times 1000 is -0.5, which rounds away from zero to -1, sent as FF FF FF FF.
    ASSERT_EQ(ConvertCfgByCode16386(16384, out16384.data(), rec16384.data(), 0, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(out16384.begin() + 40, out16384.begin() + 44),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

    struct Case {
        const char* name;
        uint32_t code;
        uint32_t direction;
        uint32_t wireSize, zxrSize;
        uint32_t sizeWord;
        uint32_t error;
    };
    // Get-only sets and a wrong dwSize fail with 17, a wrong device length with 6; the 2009 case,
    // with dwSize 100 of 112, also fails with 6.
    const Case cases[] = {
        {"a get-only record cannot be sent", 16391, 0, 340, 2652, 2652, 17},
        {"2010 with dwSize 100", 2009, 0, 112, 112, 100, 6},
        {"16417 with a wrong dwSize", 16417, 0, 476, 476, 475, 17},
        {"2005 of a wrong device length", 2005, 1, 744, 1344, 743, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> w(c.wireSize, 0), z(c.zxrSize, 0);
        if (c.direction != 0)
            w = Image(c.wireSize, {Be32(0, c.sizeWord)});
        else
            z = Image(c.zxrSize, {Le32(0, c.sizeWord)});
        // Cleared first, so the error read afterwards comes from this call.
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertCfgByCode16386(c.code, w.data(), z.data(), c.direction, 0), -1);
        EXPECT_EQ(LastError(), c.error);
    }
}
