// Stream records: codes 4217 and 4218 against records written by hand, the
// lookup's refusals before anything is sent, and the stream information item.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CfgParam.h"
#include "ConvertXVRParam.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Copies the float's in-memory bytes, so the expected image holds a float exactly as a converter
// on the same host would store it.
std::vector<uint8_t> Float(float f)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

// Counts what would be sent; answers nothing.
class CountingDevice : public CfgDevice {
public:
    int CheckUser(int) override { return 0; }
    uint32_t DeviceVersion(int) override { return 0x040130CF; }
    uint8_t Flag0(int) override { return 0xFF; }
    uint8_t Flag1(int) override { return 0xFF; }
    uint8_t Flag2(int) override { return 0xFF; }
    int16_t DeviceType(int) override { return 0; }
    // Each call is counted and fails with error 23, so a request that reaches the device shows in
    // both sent and LastError, never as the 17 the refusals expect.
    int Send(int, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) override
    {
        ++sent;
        GetGlobalCtrl()->SetLastError(23);
        return -1;
    }
    // Stays 0 while every request is refused by the lookup before Send.
    int sent = 0;
};

} // namespace

TEST(StreamRecords, BothCodesBothWays)
{
    struct Pair {
        uint32_t code;
        std::vector<uint8_t> wire, zxr;
    };
    // The 72-byte wire record grows to 76: the two big-endian shorts at 4 and 6 become floats at 4
    // and 8, so every later field moves by four (wire 8 to 12, 10 to 14, 42 to 46).
    std::vector<uint8_t> z4218 = Image(76, {Le32(0, 76), U8(12, 1), U8(13, 2), placer::Run(14, 32, 0x10),
                                            placer::Run(46, 30, 0x80)});
    // Wire 500 scaled by 0.001 gives 0.5; 65535 gives 65.535.
    std::memcpy(z4218.data() + 4, Float(0.5f).data(), 4);
    std::memcpy(z4218.data() + 8, Float(65.535f).data(), 4);
    const Pair cases[] = {
        {4217,
         Image(48, {Be32(0, 48), U8(4, 7), Bytes(5, {1, 2, 3}), Be32(8, 0x01020304), Be32(12, 5),
                    placer::Run(16, 32, 0x40)}),
         Image(48, {Le32(0, 48), U8(4, 7), Bytes(5, {1, 2, 3}), Le32(8, 0x01020304), Le32(12, 5),
                    placer::Run(16, 32, 0x40)})},
        {4218,
         Image(72, {Be32(0, 72), Be16(4, 500), Be16(6, 65535), U8(8, 1), U8(9, 2), placer::Run(10, 32, 0x10),
                    placer::Run(42, 30, 0x80)}),
         z4218},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.code);
        // The output starts as 0xCC, so any byte the conversion does not write shows as a
        // mismatch.
        std::vector<uint8_t> wire = c.wire, zxr(c.zxr.size(), 0xCC);
        ASSERT_EQ(ConvertXvrParamByCode(c.code, wire.data(), zxr.data(), 1, 0), 0);
        EXPECT_EQ(zxr, c.zxr);
        std::vector<uint8_t> back(c.wire.size(), 0xCC);
        // Reset to the expected record, so the set leg starts from known bytes rather than from
        // the get leg's output.
        zxr = c.zxr;
        ASSERT_EQ(ConvertXvrParamByCode(c.code, back.data(), zxr.data(), 0, 0), 0);
        EXPECT_EQ(back, c.wire);
    }
    // Refusals: a wrong size word, and the 72-byte size on a set of the
    // 76-byte record.
    std::vector<uint8_t> wire = Image(72, {Be32(0, 73)}), zxr(76, 0xAB);
    // Size word 73 where 72 is expected is refused with 6, and the caller's buffer keeps every
    // 0xAB byte.
    EXPECT_EQ(ConvertXvrParamByCode(4218, wire.data(), zxr.data(), 1, 0), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(zxr, std::vector<uint8_t>(76, 0xAB));
    // A caller record whose dwSize is 72 instead of 76 is refused with 17.
    zxr = Image(76, {Le32(0, 72)});
    EXPECT_EQ(ConvertXvrParamByCode(4218, wire.data(), zxr.data(), 0, 0), -1);
    EXPECT_EQ(LastError(), 17u);
    // A code this lookup does not handle gives -2, apart from the -1 of a refusal.
    EXPECT_EQ(ConvertXvrParamByCode(4219, wire.data(), zxr.data(), 1, 0), -2);
}

TEST(StreamRecords, CallerRecordsTooSmallAreRefusedBeforeSending)
{
    CountingDevice device;
    std::vector<uint8_t> buf(76, 0);
    uint32_t returned = 0;
    // The 72-byte buffer is smaller than the 76-byte record, so the call returns 0 with error 17
    // and sends nothing.
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 1107, 0, buf.data(), 72, &returned), 0);
    EXPECT_EQ(LastError(), 17u);
    // 75 bytes, one short of 76.
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 1106, 0, buf.data(), 75), 0);
    EXPECT_EQ(LastError(), 17u);
    // 47 bytes, one short of the 48-byte record.
    EXPECT_EQ(CfgSetDVRConfig(device, 0, 1103, 0, buf.data(), 47), 0);
    EXPECT_EQ(device.sent, 0);
    // The set command of 1106/1107 is the lower one.
    EXPECT_EQ(CfgGetDVRConfig(device, 0, 1106, 0, buf.data(), 76, &returned), 0);
    // Even a full 76-byte buffer is refused when the get uses 1106.
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(device.sent, 0);
}

TEST(StreamRecords, StreamInformationItem)
{
    // The item's own size word is not read.
    const std::vector<uint8_t> item =
        Image(72, {Be32(0, 0), placer::Run(4, 32, 0x41), Be32(36, 0x00010002), placer::Run(40, 32, 0xF0)});
    // Filled with 0xCC so any field left unwritten would show.
    ZXR_STREAM_INFO info;
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_EQ(ConvertStreamInfo(item.data(), &info, 1), 0);
    std::vector<uint8_t> got(72);
    std::memcpy(got.data(), &info, 72);
    // The size word comes out as 72 though the item's word was 0, the 0x00010002 word is swapped,
    // and bytes 40-71 end as zero although the item held 0xF0 there.
    EXPECT_EQ(got, Image(72, {Le32(0, 72), placer::Run(4, 32, 0x41), Le32(36, 0x00010002)}));
    // A null item is refused with 17.
    EXPECT_EQ(ConvertStreamInfo(nullptr, &info, 1), -1);
    EXPECT_EQ(LastError(), 17u);
}
