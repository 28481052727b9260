// Blocks of video-analytics alarms and searches: the device address with its
// reversed octets, face-snap blocks, conditions by mode and search results
// held to their item.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertVcaSearch.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"

using namespace zcfg;
using namespace placer;

TEST(VcaSearchBlocks, DeviceAddressAndFaceBlocks)
{
    std::vector<uint8_t> wire = Image(28, {Bytes(0, {0x40, 0x01, 0xA8, 0xC0}), Be16(24, 8080), U8(26, 3), U8(27, 4)});
    std::vector<uint8_t> zxr(148, 0);
    ConvertVcaDevInfo(wire.data(), zxr.data(), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(zxr.data()), "192.168.1.64");
    EXPECT_EQ(zxr[144] | zxr[145] << 8, 8080);
    EXPECT_EQ(zxr[146], 3);
    EXPECT_EQ(zxr[147], 4);
    std::vector<uint8_t> back(28, 0);
    ConvertVcaDevInfo(back.data(), zxr.data(), 0);
    EXPECT_EQ(back, wire);
    std::strcpy(reinterpret_cast<char*>(zxr.data()), "999.1.1.1");
    ConvertVcaDevInfo(back.data(), zxr.data(), 0);
    EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0);

    // Snap info: the u16 at 10 keeps its byte order, the four words turn.
    std::vector<uint8_t> snap = Image(88, {Bytes(10, {0x12, 0x34}), Be16(44, 0x0102), Text(56, "name")});
    std::vector<uint8_t> sz(88, 0);
    ASSERT_EQ(ConvertFaceSnapInfo(snap.data(), sz.data(), 1), 0);
    EXPECT_EQ(sz[10], 0x12);
    EXPECT_EQ(sz[44], 0x02);
    EXPECT_STREQ(reinterpret_cast<const char*>(&sz[56]), "name");
}

TEST(VcaSearchBlocks, ConditionsByModeAndResults)
{
    // Mode 1: one word at 80; mode 2: nothing at 80-95.
    std::vector<uint8_t> cond = Image(104, {Le32(0, 7), Le32(76, 1), Le32(80, 0x0A0B0C0D)});
    std::vector<uint8_t> wire(96, 0xEE);
    ASSERT_EQ(ConvertFaceSearchCondEx(wire.data(), cond.data(), 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 80, wire.begin() + 84), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(wire[84], 0xEE);
    cond[76] = 2;
    std::vector<uint8_t> untouched(96, 0xEE);
    ASSERT_EQ(ConvertFaceSearchCondEx(untouched.data(), cond.data(), 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(untouched.begin() + 80, untouched.end()), std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(ConvertFaceSearchCondEx(wire.data(), cond.data(), 1), -1);

    // Results: the data length is held to the item.
    std::vector<uint8_t> item = Image(6196, {Be32(4, 10000), placer::Run(52, 200, 1)});
    item[6195] = 0x77;
    std::vector<uint8_t> out(6196, 0);
    ASSERT_EQ(ConvertFaceSearchResult(item.data(), out.data(), 1), 0);
    EXPECT_EQ(out[4] | out[5] << 8, 10000);
    EXPECT_EQ(out[52], 1);
    EXPECT_EQ(out[6195], 0x77);
    item = Image(6196, {Be32(4, 0), placer::Run(52, 10, 1)});
    std::vector<uint8_t> none(6196, 0);
    ASSERT_EQ(ConvertFaceSearchResult(item.data(), none.data(), 1), 0);
    EXPECT_EQ(none[52], 0);
    EXPECT_EQ(ConvertFaceSearchResult(item.data(), none.data(), 0), -1);
}
