// Compression blocks (stream kinds with and without bit 7), record types
// 9/6, the channel sets by device version, and the older compression
// records combined into the newest.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertCompParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

// Checks the compression-related converters in both directions against byte images built with the
// placer helpers. A direction flag of 1 reads a big-endian wire image into a caller record, and 0
// writes a caller record out. Fixed values trace four things: the stream kinds of the two blocks,
// record types 6 and 9 in the schedule, the version-dependent form of the first channel set, and
// the mapping of two older records into the wide one and back. Failing conversions must return -1,
// leave an error in LastError and write nothing into a destination prefilled with 0xEE.
TEST(CompressionConfig, StreamKindsBothWays)
{
    struct Case {
        uint8_t wireFirst, wireSecond;   // as read
        uint8_t zxrFirst, zxrSecond;     // what the caller gets
        uint8_t sentFirst, sentSecond;   // what the same record sends
    };
    // On reading, a first-block kind of 1 becomes 0 and 2 becomes 1 with bit 7 kept, so 0x81 reads
    // as 0x80 and 0x83 as 0x81. The second block drops bit 7, so 0x81 and 0 both read as 1. On
    // writing, 0 goes out as 1 and 1 as 3, and bit 7 is again kept in the first block only: 0x80
    // returns as 0x81 and 0x81 as 0x83.
    const Case cases[] = {
        {1, 1, 0, 0, 1, 1},
        {2, 3, 1, 1, 3, 3},
        {0x81, 0x81, 0x80, 1, 0x81, 3},   // bit 7 travels in the first block only
        {0x83, 0x00, 0x81, 1, 0x83, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.wireFirst));
        // The 28-byte image holds the size word at 0 and two 12-byte blocks from offset 4. Each
        // block has its kind at its first byte, value A at block offset 4 and value B at block
        // offset 8.
        std::vector<uint8_t> wire = Image(28, {Be32(0, 28), U8(4, c.wireFirst), Be32(8, 0x01020304),
                                               U8(16, c.wireSecond), Be32(24, 13)});
        ZXR_COMP_CFG cfg;
        ASSERT_EQ(ConvertCfg4099(wire.data(), Raw(&cfg), 1), 0);
        EXPECT_EQ(cfg.struBlock[0].byStreamKind, c.zxrFirst);
        EXPECT_EQ(cfg.struBlock[1].byStreamKind, c.zxrSecond);
        EXPECT_EQ(cfg.struBlock[0].dwCompValueA, 0x01020304u);
        EXPECT_EQ(cfg.struBlock[1].dwCompValueB, 13u);
        std::vector<uint8_t> back(28, 0xEE);
        ASSERT_EQ(ConvertCfg4099(back.data(), Raw(&cfg), 0), 0);
        EXPECT_EQ(back[4], c.sentFirst);
        EXPECT_EQ(back[16], c.sentSecond);
    }
    // A ZXR kind of 2 is sent as 3, like 1.
    ZXR_COMP_CFG_EX ex{};
    ex.dwSize = sizeof ex;
    ex.struBlock[0].byStreamKind = 2;
    ex.struBlock[1].byStreamKind = 0;
    // The wider record's image is 36 bytes with 16-byte blocks, so the kinds sit at 4 and 20; a
    // ZXR kind of 0 still goes out as 1.
    std::vector<uint8_t> wire(36);
    ASSERT_EQ(ConvertCfg4123(wire.data(), Raw(&ex), 0), 0);
    EXPECT_EQ(wire[4], 3);
    EXPECT_EQ(wire[20], 1);
    // A wrong size word: 6 on get, nothing converted.
    std::vector<uint8_t> bad = Image(28, {Be32(0, 27)});
    ZXR_COMP_CFG cfg;
    std::memset(&cfg, 0xEE, sizeof cfg);
    EXPECT_EQ(ConvertCfg4099(bad.data(), Raw(&cfg), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(cfg.dwSize, 0xEEEEEEEEu);
}

TEST(CompressionConfig, RecordTypesNineAndSix)
{
    ZXR_RECORD_SCHED sched{};
    sched.dwSize = sizeof sched;
    sched.struDayRecord[0].byRecordType = 6;
    sched.struDayRecord[1].byRecordType = 9;
    sched.struRecordSeg[0][0].byRecordType = 6;
    sched.struRecordSeg[6][3].byRecordType = 2;
    sched.struRecordSeg[6][3].byRecordOpt = 0x77;
    std::vector<uint8_t> wire(268, 0xEE);
    ASSERT_EQ(ConvertCfg4100(wire.data(), Raw(&sched), 0), 0);
    // Type 6 goes out as 9 and 2 stays 2. Segments are 8 bytes each from offset 36, four per day,
    // so day 6 segment 3 is segment 27, with its type at byte 4 and its option at byte 5. The
    // whole prefilled image is overwritten.
    EXPECT_EQ(wire, Image(268, {Be32(0, 268), U8(10, 9), U8(14, 9), U8(40, 9), U8(36 + 27 * 8 + 4, 2),
                                U8(36 + 27 * 8 + 5, 0x77)}));
    ZXR_RECORD_SCHED back;
    ASSERT_EQ(ConvertCfg4100(wire.data(), Raw(&back), 1), 0);
    EXPECT_EQ(back.struDayRecord[0].byRecordType, 6);
    EXPECT_EQ(back.struDayRecord[1].byRecordType, 6);   // 9 sent as 9 reads back as 6
    EXPECT_EQ(back.struRecordSeg[0][0].byRecordType, 6);
    EXPECT_EQ(back.struRecordSeg[6][3].byRecordOpt, 0x77);
}

TEST(CompressionConfig, FirstChannelSetByDeviceVersion)
{
    // From kVersionChanSetBits on, the first set's bytes read as one flag per bit: 0x05 sets flags
    // 0 and 2, and 0x80 in the second byte sets flag 15. One version lower, the bytes are copied
    // as they stand.
    std::vector<uint8_t> wire = Image(64, {Be32(0, 64), Bytes(16, {0x05, 0x80}), Bytes(32, {0xAB}), Bytes(48, {0xCD})});
    ZXR_CHAN_SET_CFG flags, plain;
    ASSERT_EQ(ConvertCfg4101(wire.data(), Raw(&flags), 1, kVersionChanSetBits), 0);
    EXPECT_EQ(flags.bySetA[0], 1);
    EXPECT_EQ(flags.bySetA[1], 0);
    EXPECT_EQ(flags.bySetA[2], 1);
    EXPECT_EQ(flags.bySetA[15], 1);
    EXPECT_EQ(flags.bySetB[0], 0xAB);
    EXPECT_EQ(flags.bySetC[0], 0xCD);
    ASSERT_EQ(ConvertCfg4101(wire.data(), Raw(&plain), 1, kVersionChanSetBits - 1), 0);
    EXPECT_EQ(plain.bySetA[0], 0x05);
    EXPECT_EQ(plain.bySetA[1], 0x80);
    EXPECT_EQ(plain.bySetA[16], 0);
}

TEST(CompressionConfig, OlderRecordsCombinedIntoTheNewest)
{
    ZXR_COMP_CFG first{}, second{};
    first.dwSize = second.dwSize = 28;
    first.struBlock[0] = {1, {2, 3, 4}, 5, 6};
    first.struBlock[1] = {0, {0, 0, 0}, 7, 8};
    second.struBlock[0] = {1, {9, 9, 9}, 10, 11};
    ZXR_COMP_CFG_V2 wide;
    // The 116-byte wide record takes the first record's blocks as its blocks 0 and 3 and the
    // second record's first block as block 2. Block 1, at bytes 32 to 59, is all 0xFF, and each
    // mapped block gets wCompParam 0xFFFF and byCompOpt2 bytes 3 and 4 as 0xFF and 0.
    ASSERT_EQ(ConvertOldCfg106To1040(Raw(&first), Raw(&second), Raw(&wide), 1), 0);
    EXPECT_EQ(wide.dwSize, 116u);
    EXPECT_EQ(wide.struBlock[0].dwCompValueB, 6u);
    EXPECT_EQ(wide.struBlock[3].dwCompValueA, 7u);
    EXPECT_EQ(wide.struBlock[2].dwCompValueB, 11u);
    for (int b : {0, 2, 3}) {
        EXPECT_EQ(wide.struBlock[b].wCompParam, 0xFFFF) << b;
        EXPECT_EQ(wide.struBlock[b].byCompOpt2[3], 0xFF) << b;
        EXPECT_EQ(wide.struBlock[b].byCompOpt2[4], 0) << b;
    }
    const uint8_t* block2 = Raw(&wide) + 32;
    for (int i = 0; i < 28; ++i)
        ASSERT_EQ(block2[i], 0xFF) << i;
    ZXR_COMP_CFG a, b;
    // Converting back must rebuild both records byte for byte, since a and b start uninitialised.
    ASSERT_EQ(ConvertOldCfg106To1040(Raw(&a), Raw(&b), Raw(&wide), 0), 0);
    EXPECT_EQ(0, std::memcmp(&a, &first, sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &second, sizeof b));

    // The middle record: an old device takes no second value above 13.
    ZXR_COMP_CFG_EX ex;
    ASSERT_EQ(ConvertOldCfg106To204(Raw(&first), Raw(&ex), 1), 0);
    EXPECT_EQ(ex.struBlock[1].wCompParam, 0xFFFF);
    ex.struBlock[0].dwCompValueB = 14;
    ZXR_COMP_CFG untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(ConvertOldCfg106To204(Raw(&untouched), Raw(&ex), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(untouched.dwSize, 0xEEEEEEEEu);
}
