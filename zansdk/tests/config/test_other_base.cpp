// The further base records: the device information copied whole with its
// words swapped, the six swapped words of code 4105, entries of 4211 that a
// device cannot take, records without a size word, and the older records of
// the fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertBaseParam.h"
#include "ConvertOtherBaseParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

TEST(OtherBaseConfig, DeviceInformationSwapsOnlyItsWords)
{
    // The size word is at 0, with text at 4 and 44, 32-bit words at 36, 40 and 112, and raw bytes
    // at 116.
    std::vector<uint8_t> wire = Image(132, {Be32(0, 132), Text(4, "SERIAL-0001"), Be32(36, 0x11223344),
                                            Be32(40, 2), Text(44, "between"), Be32(112, 0xA0B0C0D0),
                                            Bytes(116, {1, 2, 3, 4})});
    ZXR_CFG_4096 cfg;
    ASSERT_EQ(ConvertCfg4096(wire.data(), Raw(&cfg), 1), 0);
    EXPECT_EQ(cfg.dwSize, 132u);
    // The text bytes arrive in order; only the words are swapped.
    EXPECT_EQ(0, std::memcmp(cfg.byBytes, "SERIAL-0001", 12));
    EXPECT_EQ(cfg.dwWordA, 0x11223344u);
    EXPECT_EQ(cfg.dwWordB, 2u);
    EXPECT_EQ(0, std::memcmp(cfg.byText, "between", 8));
    EXPECT_EQ(cfg.dwWords[5], 0xA0B0C0D0u);
    EXPECT_EQ(cfg.byTail[3], 4);
    std::vector<uint8_t> back(132);
    ASSERT_EQ(ConvertCfg4096(back.data(), Raw(&cfg), 0), 0);
    // The write-back rebuilds every byte, including the zero gaps, so it matches the original
    // wire.
    EXPECT_EQ(back, wire);
}

TEST(OtherBaseConfig, Code4105SwapsItsSizeWordLikeData)
{
    // Both the true length 0x18 and an arbitrary value are accepted. This code does not check its
    // first word as a size; it swaps it into dwWords[0] like the other words.
    for (uint32_t first : {0x18u, 0x12345678u}) {
        std::vector<uint8_t> wire = Image(24, {Be32(0, first), Be32(20, 7)});
        ZXR_CFG_4105 cfg;
        ASSERT_EQ(ConvertBaseParamByCode(4105, wire.data(), Raw(&cfg), 1, 0), 0);
        EXPECT_EQ(cfg.dwWords[0], first);
        EXPECT_EQ(cfg.dwWords[5], 7u);
    }
}

TEST(OtherBaseConfig, EntriesADeviceCannotTakeAreSentAsZeros)
{
    ZXR_CFG_4211 cfg{};
    cfg.dwSize = sizeof cfg;
    // Each entry gets a non-zero dwValueD, so a sent entry can be told apart from a zeroed one.
    auto fill = [](ZXR_CFG_4211_ENTRY& e, uint32_t index, uint8_t kind, uint32_t count) {
        e.dwIndex = index;
        e.byKind = kind;
        e.dwCount = count;
        e.dwValueD = 0x55;
    };
    fill(cfg.struEntry[0], 0, 2, 16);    // at every limit: sent
    fill(cfg.struEntry[1], 1, 3, 0);     // kind above 2
    fill(cfg.struEntry[2], 33, 0, 0);    // index 33
    fill(cfg.struEntry[3], 3, 0, 17);    // count above 16
    std::vector<uint8_t> wire(4760, 0xEE);
    ASSERT_EQ(ConvertCfg4211(wire.data(), Raw(&cfg), 0), 0);
    // Entries are 144 bytes from offset 8. In entry 0, byKind is at 16, while dwCount ends at 23
    // and dwValueD at 31, both big-endian.
    EXPECT_EQ(wire[8 + 16], 2);
    EXPECT_EQ(wire[8 + 23], 16);
    EXPECT_EQ(wire[8 + 31], 0x55);
    // Each entry past a limit is written as 144 zero bytes over the 0xEE fill.
    for (int e = 1; e < 4; ++e)
        for (int i = 0; i < 144; ++i)
            ASSERT_EQ(wire[8 + 144 * e + i], 0) << "entry " << e;
}

TEST(OtherBaseConfig, RecordsWithoutSizeWordsAndHostOrderWords)
{
    struct Case {
        uint32_t code;
        uint32_t size;
        uint32_t lastConverted;   // bytes 0 .. lastConverted travel
    };
    // For 4133, bytes 0 to 112 are copied unchanged and 113 to 127 are zeroed. 4215 keeps only
    // byte 0 and 12325 keeps bytes 0 and 1. The wire starts 1, 2, 3, 4, so no size word is checked
    // or swapped.
    for (const Case& c : {Case{4133, 128, 112}, Case{4134, 464, 447}, Case{4215, 8, 0}, Case{12325, 8, 1}}) {
        SCOPED_TRACE(c.code);
        std::vector<uint8_t> wire(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            wire[i] = uint8_t(i + 1);
        std::vector<uint8_t> zxr(c.size, 0xEE);
        ASSERT_EQ(ConvertOtherBaseByCode(c.code, wire.data(), zxr.data(), 1, 0), 0);
        for (uint32_t i = 0; i < c.size; ++i)
            ASSERT_EQ(zxr[i], i <= c.lastConverted ? uint8_t(i + 1) : 0) << i;
    }
    // 12330 carries its word in host order.
    ZXR_CFG_12330 raw{12, 0x01020304, {}};
    std::vector<uint8_t> wire(12);
    ASSERT_EQ(ConvertOtherBaseByCode(12330, wire.data(), Raw(&raw), 0, 0), 0);
    EXPECT_EQ(wire, Image(12, {Be32(0, 12), Le32(4, 0x01020304)}));
}

TEST(OtherBaseConfig, OlderRecordsOfTheFallbacks)
{
    // 250 -> 1012: blocks move to new places, three bytes swap places.
    std::vector<uint8_t> old(344);
    // Byte i holds i modulo 256, so each field shows which offset it came from.
    for (size_t i = 4; i < old.size(); ++i)
        old[i] = uint8_t(i);
    std::memcpy(old.data(), "\x58\x01\x00\x00", 4);
    ZXR_CFG_4180 wide;
    ASSERT_EQ(ConvertOldCfg250To1012(old.data(), Raw(&wide), 1), 0);
    // The widened size is 564. Byte values name their old offsets: block A comes from 308, the
    // group blocks from 148, 212, 180 and 260, and bytes 341 and 342 change places.
    EXPECT_EQ(wide.dwSize, 564u);
    EXPECT_EQ(wide.byBlockA[0], uint8_t(308));
    EXPECT_EQ(wide.struGroup[0].byBlockA[0], uint8_t(148));
    EXPECT_EQ(wide.struGroup[0].byBlockB[0], uint8_t(212));
    EXPECT_EQ(wide.struGroup[1].byBlockA[0], uint8_t(180));
    EXPECT_EQ(wide.struGroup[1].byBlockB[0], uint8_t(260));
    EXPECT_EQ(wide.byBytes[0], uint8_t(342));
    EXPECT_EQ(wide.byBytes[1], uint8_t(341));
    EXPECT_EQ(wide.byBytes[2], uint8_t(343));
    std::vector<uint8_t> back(344, 0xEE);
    ASSERT_EQ(ConvertOldCfg250To1012(back.data(), Raw(&wide), 0), 0);
    // On the way back, bytes 4 to 339 and 341 to 343 return, byte 340 is written as 0, and the
    // first four bytes equal the old ones.
    for (size_t i = 0; i < 344; ++i) {
        const bool carried = (i >= 4 && i < 148) || (i >= 148 && i < 340) || (i >= 341 && i < 344);
        ASSERT_EQ(back[i], i < 4 ? old[i] : carried ? old[i] : 0) << i;
    }

    // 122 -> 1028: the three older words land in the first 8-byte entry.
    ZXR_CFG_4107 pt{};
    pt.dwSize = 36;
    pt.wValueA = 1;
    pt.wValueB = 2;
    pt.dwValue = 3;
    pt.wValueC = 4;   // has no place in the newer record
    ZXR_CFG_4189 ptWide;
    // The older record's two 16-bit values and its word land in entry 0 of the wider record.
    ASSERT_EQ(ConvertOldCfg122To1028(Raw(&pt), Raw(&ptWide), 1), 0);
    EXPECT_EQ(ptWide.struWordEntry[0].wValueA, 1);
    EXPECT_EQ(ptWide.struWordEntry[0].wValueB, 2);
    EXPECT_EQ(ptWide.struWordEntry[0].dwValue, 3u);
    // A wrong size in the wider record is refused on the way back with -1 and error 17.
    ptWide.dwSize = 1371;
    EXPECT_EQ(ConvertOldCfg122To1028(Raw(&pt), Raw(&ptWide), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST(OtherBaseConfig, OneEntryOfTheOlderRecordByItsIndex)
{
    // Byte 0 is the entry index and byte 1 a value, followed by a little-endian 16-bit word at 2
    // and two texts at 4 and 116.
    std::vector<uint8_t> old = Image(196, {Bytes(0, {9, 2}), Le16(2, 0x1234), Text(4, "name"), Text(116, "last")});
    ZXR_CFG_4208 wide;
    // Index 9 selects struEntry[9], byte 0 also goes to byMode and byte 1 to byValue, and the
    // other entries stay empty.
    ASSERT_EQ(ConvertOldCfg274To1010(old.data(), Raw(&wide), 1), 0);
    EXPECT_EQ(wide.byValue, 2);
    EXPECT_EQ(wide.byMode, 9);
    EXPECT_EQ(0, std::memcmp(wide.struEntry[9].byTextA, "name", 5));
    EXPECT_EQ(0, std::memcmp(wide.struEntry[9].byBlockB, "last", 5));
    EXPECT_EQ(wide.struEntry[9].wValue, 0x1234);
    EXPECT_EQ(wide.struEntry[0].byTextA[0], 0);
    std::vector<uint8_t> back(196, 0xEE);
    ASSERT_EQ(ConvertOldCfg274To1010(back.data(), Raw(&wide), 0), 0);
    // The write-back rebuilds exactly the 196 older bytes from entry 9.
    EXPECT_EQ(back, old);

    // Index 10 names no entry of the ten: refused, nothing written.
    old[0] = 10;
    std::memset(&wide, 0xEE, sizeof wide);
    // The read is refused with error 6 and wide keeps its fill. On the way back, byMode 255 is
    // refused with error 17.
    EXPECT_EQ(ConvertOldCfg274To1010(old.data(), Raw(&wide), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(wide.byValue, 0xEE);
    wide.byMode = 255;
    EXPECT_EQ(ConvertOldCfg274To1010(back.data(), Raw(&wide), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST(OtherBaseConfig, OptionRecordOfOlderDevicesAgainstTheNewerOne)
{
    // Older record: switch byte and kind word; newer: three option bytes.
    struct Case {
        uint8_t on;
        uint16_t kind;
        uint8_t options[3];
    };
    // With the switch off, all three options are cleared whatever the kind. Kinds 1 to 3 set
    // options 0 to 2 in turn, and kind 4 sets none. The kind word at 8 is not copied, while bytes
    // from 10 on go across unchanged.
    const Case toNewer[] = {
        {0, 1, {0, 0, 0}}, {1, 1, {1, 0, 0}}, {1, 2, {0, 1, 0}}, {1, 3, {0, 0, 1}}, {1, 4, {0, 0, 0}},
    };
    for (const Case& c : toNewer) {
        SCOPED_TRACE(testing::Message() << int(c.on) << "/" << c.kind);
        std::vector<uint8_t> older = Image(244, {Le32(0, 244), U8(4, c.on), Le16(8, c.kind), Le16(10, 0x0A0B),
                                                 Text(12, "abc"), placer::Run(44, 32, 'A'), Le32(140, 0x01020304)});
        std::vector<uint8_t> newer(320, 0);
        ASSERT_EQ(ConvertOldCfg1112To1114(older.data(), newer.data(), 1), 0);
        EXPECT_EQ(newer, Image(320, {Le32(0, 320), Bytes(4, {c.options[0], c.options[1], c.options[2]}),
                                     Le16(10, 0x0A0B), Text(12, "abc"), placer::Run(44, 32, 'A'), Le32(140, 0x01020304)}));
    }
    // Back to the older form, no option gives switch 0 and kind 2. When several are set, option 1
    // wins over option 0 and option 0 over option 2: 1,1,0 gives kind 2 and 1,0,1 gives kind 1.
    const Case toOlder[] = {
        {0, 2, {0, 0, 0}}, {1, 1, {1, 0, 0}}, {1, 2, {0, 1, 0}}, {1, 3, {0, 0, 1}}, {1, 2, {1, 1, 0}},
        {1, 1, {1, 0, 1}},
    };
    for (const Case& c : toOlder) {
        SCOPED_TRACE(testing::Message() << int(c.options[0]) << int(c.options[1]) << int(c.options[2]));
        std::vector<uint8_t> newer = Image(320, {Le32(0, 320), Bytes(4, {c.options[0], c.options[1], c.options[2]}),
                                                 Text(76, "tail"), Text(144, "not carried")});
        std::vector<uint8_t> older(244, 0xEE);
        ASSERT_EQ(ConvertOldCfg1112To1114(older.data(), newer.data(), 0), 0);
        EXPECT_EQ(older[4], c.on);
        EXPECT_EQ(older[8] | older[9] << 8, c.kind);
        // The 64 bytes from 76 are copied into the older record.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&older[76]), 64), "tail" + std::string(60, '\0'));
    }
    // A record of the wrong size, in either direction.
    std::vector<uint8_t> older = Image(244, {Le32(0, 243)});
    // The sizes 243 and 321 are each one off, and each direction checks the size of the record it
    // reads from.
    std::vector<uint8_t> newer = Image(320, {Le32(0, 321)});
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertOldCfg1112To1114(older.data(), newer.data(), 1), -1);
    EXPECT_EQ(LastError(), 17u);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(ConvertOldCfg1112To1114(older.data(), newer.data(), 0), -1);
    EXPECT_EQ(LastError(), 17u);
}
