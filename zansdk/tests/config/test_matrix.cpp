// Decoders, matrix switchers and walls: the records of the unit's codes with
// their own checks, and the wall lists with their count word.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertBatchParam.h"
#include "ConvertMatrixParam.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

int Convert(uint32_t code, std::vector<uint8_t>& wire, std::vector<uint8_t>& zxr, uint32_t direction)
{
    GetGlobalCtrl()->SetLastError(0);
    return ConvertMatrixParamByCode(code, wire.data(), zxr.data(), direction, 0);
}

} // namespace

TEST(MatrixConfig, RecordsWithTheirOwnChecks)
{
    // 405: two embedded network records; a set fills their sizes itself.
    std::vector<uint8_t> wire = Image(1052, {Be32(0, 1052), Be32(4, 492), Be32(496, 492), Bytes(988, {7, 8, 9})});
    std::vector<uint8_t> zxr(3980, 0);
    ASSERT_EQ(Convert(405, wire, zxr, 1), 0) << LastError();
    EXPECT_EQ(zxr[0] | zxr[1] << 8, 3980);
    EXPECT_EQ(zxr[4] | zxr[5] << 8, 1956);
    EXPECT_EQ(zxr[3916], 7);
    std::memset(&zxr[4], 0, 4);
    std::memset(&zxr[1960], 0, 4);
    std::vector<uint8_t> back(1052, 0);
    ASSERT_EQ(Convert(405, back, zxr, 0), 0) << LastError();
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 8), std::vector<uint8_t>(wire.begin(), wire.begin() + 8));
    EXPECT_EQ(back[496 + 3], 0xEC);   // 492
    wire[3] = 0x1D;
    EXPECT_EQ(Convert(405, wire, zxr, 1), -1);
    EXPECT_EQ(LastError(), 6u);

    // 551: a bare word without size word.
    std::vector<uint8_t> word(4, 0), host = {4, 3, 2, 1};
    ASSERT_EQ(Convert(551, word, host, 0), 0);
    EXPECT_EQ(word, (std::vector<uint8_t>{1, 2, 3, 4}));

    // 507: the 36 bytes as they lie, whatever dwSize says.
    std::vector<uint8_t> raw = Image(36, {Le32(0, 99), Bytes(4, {1, 2, 3})});
    std::vector<uint8_t> sent(36, 0xEE);
    ASSERT_EQ(Convert(507, sent, raw, 0), 0);
    EXPECT_EQ(sent, raw);

    // 554/555: a wrong size is 17 both ways.
    std::vector<uint8_t> w555 = Image(56, {Be32(0, 57)});
    std::vector<uint8_t> z555(176, 0);
    EXPECT_EQ(Convert(555, w555, z555, 1), -1);
    EXPECT_EQ(LastError(), 17u);
    w555 = Image(56, {Be32(0, 56), U8(4, 9), Be32(8, 5), Bytes(16, {1, 0, 0, 10}), Be16(40, 80)});
    ASSERT_EQ(Convert(555, w555, z555, 1), 0);
    EXPECT_EQ(z555[4], 9);
    EXPECT_EQ(z555[8], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(&z555[16]), "10.0.0.1");
    EXPECT_EQ(z555[160], 80);

    // 406: flag 5 of the first array only.
    std::vector<uint8_t> z406 = Image(2364, {Le32(0, 2364), U8(20 + 5, 1)});
    std::vector<uint8_t> w406(924, 0);
    ASSERT_EQ(Convert(406, w406, z406, 0), 0);
    EXPECT_EQ(w406[20], 0x20);
    EXPECT_EQ(w406[300], 0x00);

    // 502: an embedded record the device got wrong fails the record.
    std::vector<uint8_t> w502 = Image(1308, {Be32(0, 1308)});
    for (uint32_t k = 0; k < 32; ++k)
        w502[4 + 40 * k + 3] = 40;
    w502[4 + 80 + 3] = 41;
    std::vector<uint8_t> z502(1308, 0);
    EXPECT_EQ(Convert(502, w502, z502, 1), -1);
    EXPECT_EQ(LastError(), 6u);
    w502[4 + 80 + 3] = 40;
    EXPECT_EQ(Convert(502, w502, z502, 1), 0);
}

TEST(MatrixConfig, WallListsAndTheirCountWord)
{
    // A get of three walls whose answer counts two is refused.
    std::vector<uint8_t> wire(4 + 3 * 56, 0);
    wire[3] = 2;
    std::vector<uint8_t> zxr(3 * 56, 0);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertBatchCfgByCmd(9002, 3, wire.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u);
    // A count of 0 converts nothing.
    EXPECT_EQ(ConvertBatchCfgByCmd(9002, 0, wire.data(), zxr.data(), 1), 0);

    // Three walls behind their count word, at 4, 60 and 116.
    std::vector<uint8_t> three = Image(4 + 3 * 56, {Be32(0, 3), Be32(4, 56), U8(8, 1), Be32(60, 56), Be16(60 + 12, 640),
                                                    Be32(116, 56), Be32(116 + 8, 0x01020304)});
    ASSERT_EQ(ConvertBatchCfgByCmd(9002, 3, three.data(), zxr.data(), 1), 0);
    EXPECT_EQ(zxr, Image(3 * 56, {Le32(0, 56), U8(4, 1), Le32(56, 56), Le16(56 + 12, 640), Le32(112, 56),
                                  Le32(112 + 8, 0x01020304)}));

    // Scenes: no count word; the second item's size word 0 fails after the
    // first was converted.
    std::vector<uint8_t> scenes = Image(2 * 116, {Be32(0, 116), Text(4, "scene")});
    std::vector<uint8_t> sz(2 * 116, 0);
    EXPECT_EQ(ConvertBatchCfgByCmd(9007, 2, scenes.data(), sz.data(), 1), -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&sz[4]), "scene");

    // A single output parameter set writes its size word big-endian.
    std::vector<uint8_t> out = Image(80, {Le32(0, 80), Le32(4, 6)});
    std::vector<uint8_t> ow(80, 0xEE);
    ASSERT_EQ(ConvertBatchCfgByCmd(9012, 0, ow.data(), out.data(), 0), 0);
    EXPECT_EQ(ow, Image(80, {Be32(0, 80), Be32(4, 6)}));
}

TEST(MatrixConfig, UpgradeParameter)
{
    std::vector<uint8_t> zxr = Image(24, {Le32(0, 24), placer::Run(4, 20, 1)});
    std::vector<uint8_t> wire(24, 0);
    ASSERT_EQ(ConvertDevCfg1320Param(wire.data(), zxr.data(), 0), 0);
    EXPECT_EQ(wire, Image(24, {Be32(0, 24), placer::Run(4, 20, 1)}));
    zxr[0] = 23;
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertDevCfg1320Param(wire.data(), zxr.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(ConvertDevCfg1320Param(nullptr, zxr.data(), 0), -1);
}
