// The list-record converters against records written by the simulated
// device from the wire tables: every field lands at its caller offset, masks
// spread into flag bytes, and a wrong length word is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devsim/longcfg_service.h"
#include "globalctrl/GlobalCtrl.h"
#include "longcfg/LongCfgEngine.h"

namespace {

// Copies four bytes with memcpy, so any offset in the byte vector can be read whatever its
// alignment; the value is in host byte order.
uint32_t Host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t Host16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Starts from 0, so the result stays 0 if the global controller writes nothing.
uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

TEST(LongCfgRecords, Record280BecomesTheCallerRecord)
{
    const auto wire = devsim::ListRecord280(9);
    // Filled with 0xEE so that any byte the converter leaves untouched shows up; the zero checks
    // at the end prove it clears the unused tail itself.
    std::vector<uint8_t> zxr(728, 0xEE);
    ASSERT_EQ(longcfg::ConvertCfg16387(wire.data(), zxr.data(), 1), 0);
    EXPECT_EQ(Host32(&zxr[0]), 728u);
    EXPECT_EQ(0, std::memcmp(&zxr[4], &wire[4], 32));
    EXPECT_EQ(Host16(&zxr[36]), 0x0109);
    EXPECT_EQ(zxr[38], 9);
    EXPECT_EQ(zxr[39], 0);
    EXPECT_EQ(Host32(&zxr[40]), 0x01020309u);
    EXPECT_EQ(0, std::memcmp(&zxr[44], &wire[44], 112));
    // Each of the 512 flag bytes at 156..667 is one bit of the 64-byte wire mask at 156, lowest
    // bit first: flag 9 is bit 1 of wire[157].
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(zxr[156 + i], (wire[156 + i / 8] >> (i % 8)) & 1) << "flag " << i;
    const uint8_t flags220[8] = {1, 0, 1, 0, 0, 1, 0, 1};   // 0xA5, lowest bit first
    EXPECT_EQ(0, std::memcmp(&zxr[668], flags220, 8));
    EXPECT_EQ(zxr[676], 21);
    EXPECT_EQ(zxr[677], 22);
    EXPECT_EQ(zxr[678], 30);
    EXPECT_EQ(zxr[679], 23);
    EXPECT_EQ(Host16(&zxr[680]), 0x1234);
    EXPECT_EQ(zxr[682], 26);
    EXPECT_EQ(zxr[683], 27);
    EXPECT_EQ(Host16(&zxr[684]), 0x5678);
    // The caller record is 728 bytes and its last field ends at 686, so bytes 686..727 must all
    // come out zero.
    for (int i = 686; i < 728; ++i)
        ASSERT_EQ(zxr[i], 0) << i;
}

TEST(LongCfgRecords, Record164BecomesTheCallerRecord)
{
    const auto wire = devsim::ListRecord164(3);
    std::vector<uint8_t> zxr(612, 0xEE);
    ASSERT_EQ(longcfg::ConvertCfg16388(wire.data(), zxr.data(), 1), 0);
    EXPECT_EQ(Host32(&zxr[0]), 612u);
    EXPECT_EQ(0, std::memcmp(&zxr[4], &wire[4], 32));
    EXPECT_EQ(Host16(&zxr[36]), 0x0203);
    EXPECT_EQ(Host16(&zxr[38]), 0x0303);
    // Here the mask starts at wire offset 40 and spreads into 512 bytes at 40..551, which is why
    // the single fields after it start at 552.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(zxr[40 + i], (wire[40 + i / 8] >> (i % 8)) & 1) << "flag " << i;
    EXPECT_EQ(zxr[552], 4);
    EXPECT_EQ(zxr[553], 5);
    EXPECT_EQ(Host16(&zxr[554]), 0x0607);
    EXPECT_EQ(zxr[556], 8);
    for (int i = 557; i < 612; ++i)
        ASSERT_EQ(zxr[i], 0) << i;
}

TEST(LongCfgRecords, RefusesWrongLengthWordDirectionAndNull)
{
    auto wire = devsim::ListRecord280(1);
    std::vector<uint8_t> zxr(728);
    wire[3] = 0x17;   // 279
    EXPECT_EQ(longcfg::ConvertCfg16387(wire.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    auto wire164 = devsim::ListRecord164(1);
    // A nonzero first byte is refused with the same code 6 as a wrong length word.
    wire164[0] = 1;
    EXPECT_EQ(longcfg::ConvertCfg16388(wire164.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    wire = devsim::ListRecord280(1);
    // A count of 0 and a null source are both refused with code 17, not the code 6 used for
    // malformed records.
    EXPECT_EQ(longcfg::ConvertCfg16387(wire.data(), zxr.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(longcfg::ConvertCfg16388(nullptr, zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u);
}

} // namespace
