// Trigger records by type, the video-trigger items of a batch and the
// traffic-overlay items, against images written by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertSnapParam.h"
#include "ConvertTriggerParam.h"
#include "ConvertVcaParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

Field F32(uint32_t off, float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return {off, {b[0], b[1], b[2], b[3]}};
}

void Put(std::vector<uint8_t>& image, std::initializer_list<Field> fields)
{
    for (const Field& f : fields)
        std::memcpy(image.data() + f.offset, f.bytes.data(), f.bytes.size());
}

// A trigger record of type 4 or 8 (wire 3152 / ZXR 4352): the union's own
// byte and header, its first entry with a polygon and a rectangle region,
// and the short block that only type 8 carries. `flags` is the wire byte of
// the entry's four flags.
std::vector<uint8_t> Wire48(uint32_t type, uint8_t flags, bool withShort)
{
    std::vector<uint8_t> w = Image(3152, {Bytes(0, {1, 2, 3, 4}), Be32(4, type), U8(8, 0x77), Text(12, "hdr!"),
                                          Be32(16, 0x01020304), Bytes(52, {0xC1, 0xC2}), Be16(54, 0x0304),
                                          Be16(56, 0x0506), Bytes(58, {1, 2, 3, 4, 5}), U8(64, 9), Be16(68, 10),
                                          Be16(70, 11), Be16(72, 12), Be16(74, 13), U8(84, flags), U8(85, 0x42),
                                          // Region 0: a polygon of five points, the twentieth still converted.
                                          U8(88, 1), Be32(92, 5), Be16(96, 1000), Be16(98, 2000), Be16(172, 500),
                                          // Region 1: mode 2 is a rectangle.
                                          U8(192, 2), Be16(196, 100), Be16(198, 200), Be16(200, 300),
                                          Be16(202, 400)});
    if (withShort)
        Put(w, {Bytes(1612, {0x5A, 0x5B}), Be16(1614, 0x0607)});
    return w;
}

std::vector<uint8_t> Zxr48(uint32_t type, bool withShort)
{
    std::vector<uint8_t> z =
        Image(4352, {Bytes(0, {1, 2, 3, 4}), Le32(4, type), U8(8, 0x77), Text(12, "hdr!"), Le32(16, 0x01020304),
                     Bytes(52, {0xC1, 0xC2}), Le16(54, 0x0304), Le16(56, 0x0506), Bytes(58, {1, 2, 3, 4, 5}),
                     U8(64, 9), Le16(68, 10), Le16(70, 11), Le16(72, 12), Le16(74, 13), Bytes(84, {1, 0, 1, 0}),
                     U8(88, 0x42), U8(92, 1), Le32(96, 5), F32(100, 1000 * 0.001f), F32(104, 2000 * 0.001f),
                     F32(252, 500 * 0.001f), U8(276, 2), F32(280, 100 * 0.001f), F32(284, 200 * 0.001f),
                     F32(288, 300 * 0.001f), F32(292, 400 * 0.001f)});
    if (withShort)
        Put(z, {Bytes(2596, {0x5A, 0x5B}), Le16(2598, 0x0607)});
    return z;
}

} // namespace

TEST(TriggerRecord, TypesFourAndEightShareTheirEntries)
{
    for (uint32_t type : {4u, 8u}) {
        SCOPED_TRACE(type);
        const bool withShort = type == 8;
        // Wire flags 0xA5: bits 0-3 are the four flags, the high bits are
        // not part of the record.
        std::vector<uint8_t> wire = Wire48(type, 0xA5, true);
        // The bare record is not cleared: the caller's zeros stay where no
        // field lies.
        std::vector<uint8_t> zxr(4352, 0);
        ASSERT_EQ(ConvertSnapParamByCode(12327, wire.data(), zxr.data(), 1, 0), 0);
        EXPECT_EQ(zxr, Zxr48(type, withShort));

        // The public record over the same bytes.
        ZXR_TRIGGER_CFG cfg;
        std::memcpy(&cfg, zxr.data(), sizeof cfg);
        const ZXR_TRIGGER_ENTRY_C& e = cfg.uTrigger.struArm4.struEntry[0];
        EXPECT_EQ(cfg.dwTriggerType, type);
        EXPECT_EQ(e.struLane.wValue[3], 13);
        EXPECT_EQ(e.struRegion[0].uRegion.struPolygon.dwPointNum, 5u);
        EXPECT_FLOAT_EQ(e.struRegion[0].uRegion.struPolygon.struPoint[19].fX, 0.5f);
        EXPECT_FLOAT_EQ(e.struRegion[1].uRegion.struRect.fHeight, 0.4f);
        EXPECT_EQ(cfg.uTrigger.struArm4.struShort.wValue, withShort ? 0x0607 : 0);

        std::vector<uint8_t> back(3152, 0);
        ASSERT_EQ(ConvertSnapParamByCode(12327, back.data(), zxr.data(), 0, 0), 0);
        EXPECT_EQ(back, Wire48(type, 0x05, withShort));
    }
}

TEST(TriggerRecord, EachTypeChoosesItsArm)
{
    // One field of each arm's last entry (or its block behind the entries),
    // where no other arm has that field.
    struct Case {
        uint32_t type;
        Field wire, zxr;
    };
    const Case cases[] = {
        {1, Be16(908, 0x1234), Le16(1400, 0x1234)},
        {2, Be16(1932, 0x2345), Le16(3080, 0x2345)},
        {16, Be16(1602, 0x3456), Le16(2502, 0x3456)},
        {16, U8(1340, 0x08), U8(2079, 1)},
        {256, Be16(892, 0x4567), Le16(1384, 0x4567)},
        {512, Be16(1346, 0x5678), Le16(2166, 0x5678)},
        {65536, Be16(1346, 0x6789), Le16(2166, 0x6789)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> wire = Image(3188, {Be32(0, 3188), Be32(8, c.type)});
        Put(wire, {{c.wire.offset + 4, c.wire.bytes}});
        std::vector<uint8_t> expected = Image(4388, {Le32(0, 4388), Le32(8, c.type)});
        Put(expected, {{c.zxr.offset + 4, c.zxr.bytes}});
        std::vector<uint8_t> zxr(4388, 0xCC);
        ASSERT_EQ(ConvertCfg12326(wire.data(), zxr.data(), 1), 0) << LastError();
        EXPECT_EQ(zxr, expected);
        std::vector<uint8_t> back(3188, 0xCC);
        ASSERT_EQ(ConvertCfg12326(back.data(), zxr.data(), 0), 0) << LastError();
        EXPECT_EQ(back, wire);
    }
}

TEST(TriggerRecord, Refusals)
{
    // A type without an arm is refused both ways: no empty union is sent or
    // handed to the caller.
    std::vector<uint8_t> wire = Image(3188, {Be32(0, 3188), Be32(8, 3)});
    std::vector<uint8_t> zxr(4388, 0xCC);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertSnapParamByCode(12326, wire.data(), zxr.data(), 1, 0), -1);
    EXPECT_EQ(LastError(), 17u);
    std::vector<uint8_t> record = Image(4388, {Le32(0, 4388), Le32(8, 3)});
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertSnapParamByCode(12326, wire.data(), record.data(), 0, 0), -1);
    EXPECT_EQ(LastError(), 17u);
    std::vector<uint8_t> bare(4352, 0);
    bare[4] = 3;
    EXPECT_EQ(ConvertCfg12327(wire.data(), bare.data(), 0), -1);

    // Sizes: the device's word (6) and the caller's dwSize (17).
    std::vector<uint8_t> shortWord = Image(3188, {Be32(0, 3187), Be32(8, 1)});
    std::fill(zxr.begin(), zxr.end(), 0xCC);
    EXPECT_EQ(ConvertCfg12326(shortWord.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(zxr, std::vector<uint8_t>(4388, 0xCC));
    record = Image(4388, {Le32(0, 4387), Le32(8, 1)});
    EXPECT_EQ(ConvertCfg12326(wire.data(), record.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);

    // A rectangle region the device cannot take.
    record = Image(4388, {Le32(0, 4388), Le32(8, 1), U8(4 + 8 + 40 + 44, 2), F32(4 + 8 + 40 + 44 + 4 + 8, 70.0f)});
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertCfg12326(wire.data(), record.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}

namespace {

// A video-trigger item: the parameters' own bytes, the header, the mode and
// its first slot, a lane with a line and a polygon point, and the last line.
std::vector<uint8_t> VideoWire(uint32_t type, uint8_t mode)
{
    return Image(3496, {Be32(0, 3496), Be32(4, type), Bytes(8, {1, 2}), Text(12, "hd"), Be32(16, 7), U8(52, mode),
                        Bytes(56, {3, 4, 5}), U8(8 + 472, 6), Bytes(8 + 476, {7, 8}), Be32(8 + 512, 9),
                        Be16(8 + 472 + 92, 250), U8(8 + 472 + 100, 10), Be32(8 + 472 + 300, 3),
                        Be16(8 + 472 + 304 + 4 * 19 + 2, 750), Be16(8 + 3160 + 4 * 16 + 4, 125),
                        U8(8 + 3160 + 4 * 16 + 8, 11)});
}

std::vector<uint8_t> VideoZxr(uint32_t type, uint8_t mode, bool slot)
{
    std::vector<uint8_t> z = Image(4640, {Le32(0, 4640), Le32(4, type)});
    if (type != kVideoTriggerType)
        return z;
    Put(z, {Bytes(8, {1, 2}), Text(12, "hd"), Le32(16, 7), U8(52, mode), U8(8 + 568, 6), Bytes(8 + 572, {7, 8}),
            Le32(8 + 608, 9), F32(8 + 568 + 92, 250 * 0.001f), U8(8 + 568 + 108, 10), Le32(8 + 568 + 404, 3),
            F32(8 + 568 + 408 + 8 * 19 + 4, 750 * 0.001f), F32(8 + 4360 + 4 * 24 + 8, 125 * 0.001f),
            U8(8 + 4360 + 4 * 24 + 16, 11)});
    if (slot)
        Put(z, {Bytes(56, {3, 4, 5})});
    return z;
}

} // namespace

TEST(VideoTrigger, ItemsByTypeAndMode)
{
    // Mode 1 carries the slots, mode 2 does not.
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        std::vector<uint8_t> wire = VideoWire(kVideoTriggerType, mode);
        std::vector<uint8_t> zxr(4640, 0xCC);
        ASSERT_EQ(ConvertVideoTriggerParam(1, wire.data(), zxr.data(), 1), 0);
        EXPECT_EQ(zxr, VideoZxr(kVideoTriggerType, mode, mode == 1));
        std::vector<uint8_t> back(3496, 0xCC);
        ASSERT_EQ(ConvertVideoTriggerParam(0, back.data(), zxr.data(), 0), 0);
        std::vector<uint8_t> expected = wire;
        if (mode != 1)
            Put(expected, {Bytes(56, {0, 0, 0})});
        EXPECT_EQ(back, expected);
    }

    // Two items, the second of another type: the first is converted, the
    // second keeps zero parameters, and the call fails with 17.
    std::vector<uint8_t> list = VideoWire(kVideoTriggerType, 0);
    const std::vector<uint8_t> second = VideoWire(0x10000, 0);
    list.insert(list.end(), second.begin(), second.end());
    std::vector<uint8_t> zxr(2 * 4640, 0xCC);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertVideoTriggerParam(2, list.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u);
    std::vector<uint8_t> expected = VideoZxr(kVideoTriggerType, 0, true);
    const std::vector<uint8_t> zero = VideoZxr(0x10000, 0, false);
    expected.insert(expected.end(), zero.begin(), zero.end());
    EXPECT_EQ(zxr, expected);

    // A caller's item of the wrong size stops the walk.
    std::vector<uint8_t> record = VideoZxr(kVideoTriggerType, 0, true);
    record[0] = 0x1F;   // 4639
    std::vector<uint8_t> wire(3496, 0);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertVideoTriggerParam(0, wire.data(), record.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    // And a device's item of the wrong size.
    std::vector<uint8_t> bad = VideoWire(kVideoTriggerType, 0);
    bad[3] = 0xA7;
    EXPECT_EQ(ConvertVideoTriggerParam(1, bad.data(), zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
}

TEST(ItsOverlap, ItemsAndTheWalkThatStops)
{
    const std::vector<uint8_t> wire =
        Image(1560, {Be32(0, 1560), U8(4, 1), Be16(8, 0x0203), Bytes(10, {4, 5, 6}), Be16(8 + 49 * 20, 7),
                     Be32(1008, 8), Be32(1012, 9), Be16(1016, 10), Be16(1024, 11), Be32(1028, 12), Be32(1032, 13),
                     U8(1036, 14), Bytes(1068, {0xDE, 0xAD, 0xBE, 0xEF}), Bytes(1460, {1, 2, 3, 4})});
    const std::vector<uint8_t> zxr =
        Image(1560, {Le32(0, 1560), U8(4, 1), Le16(8, 0x0203), Bytes(10, {4, 5, 6}), Le16(8 + 49 * 20, 7),
                     Le32(1008, 8), Le32(1012, 9), Le16(1016, 10), Le16(1024, 11), Le32(1028, 12), Le32(1032, 13),
                     U8(1036, 14), Bytes(1068, {0xDE, 0xAD, 0xBE, 0xEF}), Bytes(1460, {1, 2, 3, 4})});
    std::vector<uint8_t> out(1560, 0xCC);
    std::vector<uint8_t> in = wire;
    ASSERT_EQ(BatchITSOverlapCfgConvert(0, in.data(), out.data(), 1), 0);
    EXPECT_EQ(out, zxr);
    std::vector<uint8_t> back(1560, 0xCC);
    ASSERT_EQ(BatchITSOverlapCfgConvert(1, back.data(), out.data(), 0), 0);
    EXPECT_EQ(back, wire);

    // Three items, the second of a wrong length: the first stays converted.
    std::vector<uint8_t> list;
    for (int i = 0; i < 3; ++i)
        list.insert(list.end(), wire.begin(), wire.end());
    list[1560 + 3] = 0x17;
    std::vector<uint8_t> items(3 * 1560, 0xCC);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(BatchITSOverlapCfgConvert(3, list.data(), items.data(), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(items.begin(), items.begin() + 1560), zxr);
    EXPECT_EQ(std::vector<uint8_t>(items.begin() + 1560, items.end()), std::vector<uint8_t>(2 * 1560, 0));
}
