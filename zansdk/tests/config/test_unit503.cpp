// The unit of codes 503-513: nested records refused when an inner one is
// wrong, the address block, the mode-dependent fields, and batches whose
// every item is converted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertCfgUnit503.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

int Convert(uint32_t code, uint32_t count, std::vector<uint8_t>& wire, std::vector<uint8_t>& zxr, uint32_t direction)
{
    GetGlobalCtrl()->SetLastError(0);
    return ConvertCfgByCode503(code, count, wire.data(), zxr.data(), direction, 0);
}

} // namespace

TEST(Unit503, NestedRecordsFailOnAWrongInnerRecord)
{
    std::vector<uint8_t> wire(158600, 0);
    wire[0] = 0x00;
    wire[1] = 0x02;
    wire[2] = 0x6B;
    wire[3] = 0x88;   // 158600
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t at = 4 + 9912 * k;
        wire[at + 2] = 0x26;
        wire[at + 3] = 0xB8;   // 9912
    }
    wire[4 + 9912 * 2 + 3] = 0xB9;
    std::vector<uint8_t> zxr(158600, 0);
    EXPECT_EQ(Convert(505, 0, wire, zxr, 1), -1);
    EXPECT_EQ(LastError(), 6u);
    wire[4 + 9912 * 2 + 3] = 0xB8;
    wire[4 + 9912 * 2 + 40 + 4] = 0x5A;   // first entry's first byte
    ASSERT_EQ(Convert(505, 0, wire, zxr, 1), 0);
    EXPECT_EQ(zxr[4 + 9912 * 2 + 40], 44);   // the entry's size, set by the converter
    EXPECT_EQ(zxr[4 + 9912 * 2 + 40 + 4], 0x5A);
    EXPECT_EQ(Convert(505, 0, wire, zxr, 0), -1);   // get only
}

TEST(Unit503, AddressBlockAndModes)
{
    std::vector<uint8_t> zxr = Image(584, {Le32(0, 584), Le32(48, 492), Text(48 + 8, "192.168.1.2"),
                                           Text(48 + 224, "10.0.0.256")});
    std::vector<uint8_t> wire(344, 0);
    ASSERT_EQ(Convert(509, 0, wire, zxr, 0), 0) << LastError();
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 48 + 8, wire.begin() + 48 + 12), (std::vector<uint8_t>{192, 168, 1, 2}));
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 48 + 104, wire.begin() + 48 + 108), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(wire[48 + 3], 252);
    zxr[48] = 0xEB;   // 491
    EXPECT_EQ(Convert(509, 0, wire, zxr, 0), -1);
    EXPECT_EQ(LastError(), 17u);

    // 511, mode 1: the address reads its wire bytes last first.
    std::vector<uint8_t> w511 = Image(176, {Be32(0, 176), U8(5, 1), Bytes(92, {1, 2, 3, 4}), Be16(116, 554),
                                            U8(144, 9)});
    std::vector<uint8_t> z511(296, 0);
    ASSERT_EQ(Convert(511, 0, w511, z511, 1), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&z511[92]), "4.3.2.1");
    EXPECT_EQ(z511[236] | z511[237] << 8, 554);
    EXPECT_EQ(z511[264], 9);
    // Mode 2 converts only the common fields.
    w511[5] = 2;
    ASSERT_EQ(Convert(511, 0, w511, z511, 1), 0);
    EXPECT_EQ(z511[92], 0);
    EXPECT_EQ(z511[236], 0);
    EXPECT_EQ(z511[264], 9);
}

TEST(Unit503, BatchItems)
{
    // Every item of 1656 travels, not only the first.
    std::vector<uint8_t> zxr(3 * 36, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        zxr[36 * i] = 36;
        zxr[36 * i + 4] = uint8_t(10 + i);
    }
    std::vector<uint8_t> wire(3 * 36, 0xEE);
    ASSERT_EQ(Convert(1656, 3, wire, zxr, 0), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(wire[36 * i + 3], 36);
        EXPECT_EQ(wire[36 * i + 4], 10 + i);
    }
    // A get whose second item is wrong fails after the first.
    std::vector<uint8_t> items = Image(2 * 64, {Be32(0, 64), U8(4, 7), Be32(64, 63)});
    std::vector<uint8_t> out(2 * 64, 0);
    EXPECT_EQ(Convert(1650, 2, items, out, 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(out[4], 7);
    // 1652: sub-blocks with their own size words, written but never read.
    std::vector<uint8_t> w1652 = Image(276, {Be32(0, 276), U8(4 + 4, 3), Bytes(4 + 8, {10, 0, 0, 1}), Be16(108 + 80, 8000)});
    std::vector<uint8_t> z1652(996, 0);
    ASSERT_EQ(Convert(1652, 1, w1652, z1652, 1), 0);
    EXPECT_EQ(z1652[4] | z1652[5] << 8, 464);
    EXPECT_EQ(z1652[4 + 4], 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(&z1652[4 + 8]), "10.0.0.1");
    EXPECT_EQ(z1652[468 + 440] | z1652[468 + 441] << 8, 8000);
    // Nothing to convert.
    EXPECT_EQ(Convert(1657, 2, wire, zxr, 0), 0);
    EXPECT_EQ(Convert(1659, 2, wire, zxr, 0), 0);
    EXPECT_EQ(Convert(507, 1, wire, zxr, 0), -2);
}
