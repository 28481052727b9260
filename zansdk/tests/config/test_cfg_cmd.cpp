// Converters picked by SDK command, against records written by hand from
// their byte tables: a get of the wire image must give the caller's image,
// a set of the caller's image the wire image, over the whole buffer. Then
// the size checks with their error numbers and the one-direction commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertCfgCmd.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

namespace {

// Pair holds one command with its wire and caller images. get or set is false for a command
// converted in one direction only, and RecordsBothWays skips that direction.
struct Pair {
    uint32_t command;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> zxr;
    bool get = true;
    bool set = true;
};

// Most pairs build both images from the same field list, big-endian on the wire and little-endian
// for the caller. A difference beyond byte order shows up as a field that differs between the two
// lists.
std::vector<Pair> Fixtures()
{
    std::vector<Pair> out;
    // 1114: options, words, raw blocks and six texts; a full-width text
    // arrives without terminator.
    out.push_back({1114,
                   Image(320, {Be32(0, 320), Bytes(4, {1, 2, 3}), Be16(10, 0x0A0B), placer::Run(12, 128, 0x20),
                               Be16(140, 554), Text(144, std::string(32, 'x')), Bytes(176, {4, 5, 6}),
                               Text(184, "host"), Text(200, "user"), Text(216, "domain.example"), Bytes(248, {7, 8, 9}),
                               Text(256, "1.2.3.4"), Text(272, "fe80::1")}),
                   Image(320, {Le32(0, 320), Bytes(4, {1, 2, 3}), Le16(10, 0x0A0B), placer::Run(12, 128, 0x20),
                               Le16(140, 554), Text(144, std::string(32, 'x')), Bytes(176, {4, 5, 6}),
                               Text(184, "host"), Text(200, "user"), Text(216, "domain.example"), Bytes(248, {7, 8, 9}),
                               Text(256, "1.2.3.4"), Text(272, "fe80::1")})});
    // 0xFFFFFFFE checks that the top byte is swapped too.
    out.push_back({3226, Image(20, {Be32(0, 20), Be32(4, 1), Be32(8, 0xFFFFFFFE)}),
                   Image(20, {Le32(0, 20), Le32(4, 1), Le32(8, 0xFFFFFFFE)})});
    out.push_back({3229, Image(68, {Be32(0, 68), U8(4, 9)}), Image(68, {Le32(0, 68), U8(4, 9)})});
    out.push_back({3305, Image(76, {Be32(0, 76), Bytes(4, {1, 2}), Be16(6, 0x0304), Bytes(8, {5, 6, 7, 8})}),
                   Image(76, {Le32(0, 76), Bytes(4, {1, 2}), Le16(6, 0x0304), Bytes(8, {5, 6, 7, 8})})});
    out.push_back({3309,
                   Image(92, {Be32(0, 92), Be32(4, 1), Be32(8, 2), Be32(12, 3), Be32(16, 4), placer::Run(20, 7, 0x40)}),
                   Image(92, {Le32(0, 92), Le32(4, 1), Le32(8, 2), Le32(12, 3), Le32(16, 4), placer::Run(20, 7, 0x40)})});
    // 6001/6005: the device record is one byte with no size word.
    out.push_back({6001, Image(36, {U8(0, 0x5C)}), Image(40, {Le32(0, 40), U8(4, 0x5C)})});
    // As with 6001, the one-byte device record has no size word, while the caller record puts its
    // size 12 in front and the byte at 4.
    out.push_back({6006, Image(8, {U8(0, 3)}), Image(12, {Le32(0, 12), U8(4, 3)})});
    // 6008 (set only): two 16-character texts travel without terminators.
    out.push_back({6008, Image(64, {Text(0, "ABCDEFGHIJKLMNOP"), Text(16, "short")}),
                   Image(36, {Le32(0, 36), Text(4, "ABCDEFGHIJKLMNOP"), Text(20, "short")}), false, true});
    // 6009 is get-only. Four device words without a size word become a 52-byte caller record, with
    // size 52 first and the words shifted by 4.
    out.push_back({6009, Image(48, {Be32(0, 1), Be32(4, 2), Be32(8, 3), Be32(12, 0x80000000)}),
                   Image(52, {Le32(0, 52), Le32(4, 1), Le32(8, 2), Le32(12, 3), Le32(16, 0x80000000)}), true, false});
    // 6012 is set-only. The dotted text becomes the four bytes 192, 168, 0, 9 in order, "fe80::1"
    // becomes the 16 bytes at 4 through 19, and the port moves from 148 to 24.
    out.push_back({6012, Image(152, {Bytes(0, {192, 168, 0, 9}), Bytes(4, {0xFE, 0x80}), U8(19, 1), Be16(24, 8000)}),
                   Image(152, {Le32(0, 152), Text(4, "192.168.0.9"), Text(20, "fe80::1"), Le16(148, 8000)}), false,
                   true});
    // 6013: entry 63's word reads the same number on both sides.
    out.push_back({6014,
                   Image(1028, {Be32(0, 1028), Bytes(4, {1, 2}), Be16(6, 0x0304), Be32(8, 0x05060708),
                                Be32(4 + 63 * 16 + 4, 0x11223344)}),
                   Image(1028, {Le32(0, 1028), Bytes(4, {1, 2}), Le16(6, 0x0304), Le32(8, 0x05060708),
                                Le32(4 + 63 * 16 + 4, 0x11223344)})});
    // The last byte at 2563 shows that the conversion runs to the end of the 2564-byte record.
    out.push_back({6101, Image(2564, {Be32(0, 2564), placer::Run(4, 255, 1), placer::Run(2563, 1, 0xEE)}),
                   Image(2564, {Le32(0, 2564), placer::Run(4, 255, 1), placer::Run(2563, 1, 0xEE)})});
    out.push_back({6201, Image(68, {Be32(0, 68), Text(4, std::string(32, 'n')), U8(36, 1)}),
                   Image(68, {Le32(0, 68), Text(4, std::string(32, 'n')), U8(36, 1)})});
    out.push_back({6405, Image(40, {Be32(0, 40), Be32(4, 7), Bytes(8, {1, 2})}),
                   Image(40, {Le32(0, 40), Le32(4, 7), Bytes(8, {1, 2})})});
    out.push_back({9009,
                   Image(60, {Be32(0, 60), Bytes(4, {1, 2, 3, 4, 5}), Be32(16, 6), Be32(20, 7), Be16(24, 8),
                              Be16(26, 9)}),
                   Image(60, {Le32(0, 60), Bytes(4, {1, 2, 3, 4, 5}), Le32(16, 6), Le32(20, 7), Le16(24, 8),
                              Le16(26, 9)})});
    // 9010: the words at +104..+116 reach the device in the caller's order.
    out.push_back({9010,
                   Image(144, {Be32(0, 144), placer::Run(4, 64, 1), Be16(68, 1), Be16(70, 2), placer::Run(72, 32, 0x80),
                               Le32(104, 0x01020304), Le32(116, 5)}),
                   Image(144, {Le32(0, 144), placer::Run(4, 64, 1), Le16(68, 1), Le16(70, 2), placer::Run(72, 32, 0x80),
                               Le32(104, 0x01020304), Le32(116, 5)})});
    // e7 is entry 7 of 160-byte entries after the size word: 4 + 1120 = 1124. Its words at +0 and
    // +68 are swapped, and the word at +108 keeps the caller's byte order.
    const uint32_t e7 = 4 + 7 * 160;
    out.push_back({9013,
                   Image(1316, {Be32(0, 1316), Be32(e7, 77), placer::Run(e7 + 4, 64, 1), Be16(e7 + 68, 3),
                                placer::Run(e7 + 76, 32, 9), Le32(e7 + 108, 0xAABBCCDD)}),
                   Image(1316, {Le32(0, 1316), Le32(e7, 77), placer::Run(e7 + 4, 64, 1), Le16(e7 + 68, 3),
                                placer::Run(e7 + 76, 32, 9), Le32(e7 + 108, 0xAABBCCDD)}),
                   true, false});
    out.push_back({155650, Image(68, {Be32(0, 68), U8(4, 1)}), Image(68, {Le32(0, 68), U8(4, 1)})});
    return out;
}

} // namespace

// Get converts a copy of the wire image into a zeroed caller buffer, and set converts the caller
// image into a zeroed wire buffer. Whole-buffer equality covers padding and unconverted bytes too.
TEST(CommandConverters, RecordsBothWays)
{
    for (const Pair& c : Fixtures()) {
        SCOPED_TRACE(c.command);
        if (c.get) {
            std::vector<uint8_t> wire = c.wire;
            std::vector<uint8_t> zxr(c.zxr.size(), 0);
            // ConvertBaseParamByCmd(command, wire, zxr, direction): 1 converts wire into zxr and 0
            // converts zxr into wire.
            ASSERT_EQ(ConvertBaseParamByCmd(c.command, wire.data(), zxr.data(), 1), 0);
            EXPECT_EQ(zxr, c.zxr);
        }
        if (c.set) {
            std::vector<uint8_t> wire(c.wire.size(), 0);
            std::vector<uint8_t> zxr = c.zxr;
            ASSERT_EQ(ConvertBaseParamByCmd(c.command, wire.data(), zxr.data(), 0), 0);
            EXPECT_EQ(wire, c.wire);
        }
    }
}

TEST(CommandConverters, ZeroFilledRecordsClearWhatTheyDoNotConvert)
{
    // Records that clear the destination leave no byte of an old buffer;
    // those that do not keep it (the entry point hands them zeroed buffers).
    struct Case {
        uint32_t command;
        uint32_t wireSize, zxrSize;
        bool clears;
    };
    // The caller buffer is prefilled with 0xCC. Its last byte shows whether the converter clears
    // what it does not convert: 6001 and 3228 do, 6118 does not.
    for (const Case& c : {Case{6001, 36, 40, true}, Case{3228, 68, 68, true}, Case{6118, 36, 36, false}}) {
        SCOPED_TRACE(c.command);
        std::vector<uint8_t> wire(c.wireSize, 0);
        // The big-endian size word's low byte is at 3, and all three sizes fit in one byte.
        if (c.command != 6001)
            wire[3] = uint8_t(c.wireSize);   // size word; 6001's device record has none
        std::vector<uint8_t> zxr(c.zxrSize, 0xCC);
        ASSERT_EQ(ConvertBaseParamByCmd(c.command, wire.data(), zxr.data(), 1), 0);
        EXPECT_EQ(zxr[c.zxrSize - 1], c.clears ? 0 : 0xCC);
    }
}

TEST(CommandConverters, RefusalsCarryTheirOwnErrorNumbers)
{
    struct Case {
        uint32_t command;
        uint32_t direction;
        uint32_t wireSize, zxrSize;
        uint32_t sizeWord;   // written into the source record's size field
        uint32_t error;
    };
    // Most cases give a size word one off, or 0. The 6008, 6012 and 6009 cases carry their right
    // caller size but run the direction their fixture does not convert, and expect 17.
    const Case cases[] = {
        {3226, 1, 20, 20, 21, 6},     {3226, 0, 20, 20, 19, 17},  {3303, 0, 72, 72, 71, 6},
        {3309, 1, 92, 92, 0, 6},      {6140, 0, 36, 36, 37, 6},   {6101, 0, 2564, 2564, 2563, 17},
        {1114, 1, 320, 320, 319, 6},  {9013, 1, 1316, 1316, 1000, 17}, {9009, 0, 60, 60, 59, 6},
        {6008, 1, 64, 36, 36, 17},    {6012, 1, 152, 152, 152, 17},    {6009, 0, 48, 52, 52, 17},
        {155649, 0, 68, 68, 0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " direction " << c.direction);
        std::vector<uint8_t> wire(c.wireSize, 0xAB), zxr(c.zxrSize, 0xAB);
        // A get reads the wire record, so the size word goes there big-endian. A set reads the
        // caller record, so the size word goes there in host order.
        if (c.direction != 0) {
            const uint32_t v = c.sizeWord;
            const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            std::memcpy(wire.data(), be, 4);
        } else {
            std::memcpy(zxr.data(), &c.sizeWord, 4);
        }
        const std::vector<uint8_t> wireBefore = wire, zxrBefore = zxr;
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertBaseParamByCmd(c.command, wire.data(), zxr.data(), c.direction), -1);
        EXPECT_EQ(LastError(), c.error);
        // Failing before writing leaves the destination equal to its 0xAB copy.
        EXPECT_EQ(c.direction != 0 ? zxr : wire, c.direction != 0 ? zxrBefore : wireBefore)
            << "the destination is not written";
    }
    // Sets that do not look at dwSize write the right size word anyway.
    std::vector<uint8_t> wire(320, 0), zxr(320, 0);
    // With an all-zero caller record, the set of 1115 still writes 320 (0x140) big-endian at the
    // start of the wire record.
    ASSERT_EQ(ConvertBaseParamByCmd(1115, wire.data(), zxr.data(), 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0x40}));
    // A set of the get-only 9013 converts nothing and succeeds.
    std::vector<uint8_t> w13(1316, 0x11), z13(1316, 0x22);
    EXPECT_EQ(ConvertBaseParamByCmd(9013, w13.data(), z13.data(), 0), 0);
    // The 0x11 fill is untouched, so not one wire byte is written.
    EXPECT_EQ(w13, std::vector<uint8_t>(1316, 0x11));
    // Null records and commands outside the table.
    EXPECT_EQ(ConvertBaseParamByCmd(6201, nullptr, zxr.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(ConvertBaseParamByCmd(6200, wire.data(), zxr.data(), 1), -2);
    EXPECT_EQ(ConvertBaseParamByCmd(0, wire.data(), zxr.data(), 1), -2);
}
