// Alarm input, output and event handling records: the entries 5/6 and 9/10
// of the event handling record, the link words of the newer alarm input,
// and the older records carried into the newer ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertAlarmCfgParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

// Tests the zcfg converters for alarm configuration records, where the last argument 1 turns a
// device image into a ZXR record and 0 builds the image from a record. In the event handling
// record, get fills entries 5 and 9 from wire entry 9 and entry 6 from wire entry 10. Set sends
// entry 5 into both wire entries 5 and 9. Buffers are pre-filled with 0xEE or left uninitialized,
// so a passing compare shows the converter wrote those bytes.
TEST(AlarmConfig, EventHandlingEntriesFiveAndSixFollowNineAndTen)
{
    // Get: wire entry 9 has type 7 and outputs 0 and 3; entry 5 has type 2.
    std::vector<uint8_t> wire = Image(132, {Be32(0, 132), Be32(4 + 8 * 5, 2), Be32(4 + 8 * 9, 7), Be32(8 + 8 * 9, 0x9),
                                            Be32(4 + 8 * 10, 11)});
    // Wire entries are 8 bytes from offset 4: the type word at 4 + 8i and the output mask at 8 +
    // 8i. Mask 0x9 has bits 0 and 3, which become outputs {1, 0, 0, 1}.
    ZXR_EVENT_HANDLE_CFG cfg;
    ASSERT_EQ(ConvertCfg4109(wire.data(), Raw(&cfg), 1), 0);
    EXPECT_EQ(cfg.struHandle[5].dwHandleType, 7u);
    EXPECT_EQ(cfg.struHandle[9].dwHandleType, 7u);
    EXPECT_EQ(cfg.struHandle[6].dwHandleType, 11u);
    const uint8_t outputs[4] = {1, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(cfg.struHandle[5].byHandleOutput, outputs, 4));

    // Set: entry 5 = 3 and entry 9 = 8 send 3 in wire entries 5 and 9.
    ZXR_EVENT_HANDLE_CFG set{};
    set.dwSize = sizeof set;
    set.struHandle[5].dwHandleType = 3;
    set.struHandle[5].byHandleOutput[1] = 1;
    set.struHandle[9].dwHandleType = 8;
    // The expected image is zero outside the set words, so set writes every byte of the 132.
    // Output 1 goes out as mask 2, and entry 9's own type 8 is not sent.
    std::vector<uint8_t> out(132, 0xEE);
    ASSERT_EQ(ConvertCfg4109(out.data(), Raw(&set), 0), 0);
    EXPECT_EQ(out, Image(132, {Be32(0, 132), Be32(4 + 8 * 5, 3), Be32(8 + 8 * 5, 2), Be32(4 + 8 * 9, 3),
                               Be32(8 + 8 * 9, 2)}));
}

TEST(AlarmConfig, NewerAlarmInputSendsLinkWordsAndLeavesTheGapsZero)
{
    ZXR_ALARMINCFG_V30 cfg{};
    cfg.dwSize = sizeof cfg;
    for (int i = 0; i < 64; ++i)
        cfg.wLinkWords[i] = uint16_t(0x0100 + i);
    cfg.byHandleFlags[95] = 1;
    cfg.byOutputFlags[63] = 1;
    cfg.byLinkF[63] = 0x5A;
    std::vector<uint8_t> wire(876, 0xEE);
    ASSERT_EQ(ConvertCfg4186(wire.data(), Raw(&cfg), 0), 0);
    EXPECT_EQ(wire[492], 0x01);
    EXPECT_EQ(wire[493], 0x00);
    EXPECT_EQ(wire[492 + 2 * 63 + 1], 63);
    // Flags go out one bit each, so handle flag 95 shows as 0x80 in byte 55 and output flag 63 as
    // 0x80 in byte 291. The following bytes must be zero, not 0xEE.
    EXPECT_EQ(wire[55], 0x80);
    for (int i = 56; i < 60; ++i)
        EXPECT_EQ(wire[i], 0) << i;
    EXPECT_EQ(wire[291], 0x80);
    for (int i = 292; i < 300; ++i)
        EXPECT_EQ(wire[i], 0) << i;
    EXPECT_EQ(wire[875], 0x5A);
    ZXR_ALARMINCFG_V30 back;
    // Because back starts as 0xEE, the equal compare shows get rewrites every byte of the record
    // to what cfg held.
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(ConvertCfg4186(wire.data(), Raw(&back), 1), 0);
    EXPECT_EQ(0, std::memcmp(&back, &cfg, sizeof cfg));
}

TEST(AlarmConfig, OlderRecordsCarriedIntoTheNewer)
{
    ZXR_ALARMIN_CFG old{};
    old.dwSize = sizeof old;
    std::strcpy(old.sAlarmInName, "door");
    old.byHandleFlags[3] = 1;
    old.struAlarmInSched[6][3] = 0x01020304;
    old.byOutputFlags[15] = 1;
    old.byLinkA[0] = 0xA0;
    old.byLinkF[15] = 0xF0;
    // wide is uninitialized, so the zeros checked below show the converter clears the fields the
    // older record lacks.
    ZXR_ALARMINCFG_V30 wide;
    ASSERT_EQ(ConvertOldCfg114To1024(Raw(&old), Raw(&wide), 1), 0);
    EXPECT_STREQ(wide.sAlarmInName, "door");
    EXPECT_EQ(wide.byHandleFlags[3], 1);
    EXPECT_EQ(wide.struAlarmInSched[6][3], 0x01020304u);
    EXPECT_EQ(wide.struAlarmInSched[6][4], 0u);
    EXPECT_EQ(wide.byOutputFlags[15], 1);
    EXPECT_EQ(wide.byLinkA[0], 0xA0);
    EXPECT_EQ(wide.byLinkF[15], 0xF0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(wide.byLinkG[i], 0);
        EXPECT_EQ(wide.wLinkWords[i], 0);
    }
    ZXR_ALARMIN_CFG back;
    ASSERT_EQ(ConvertOldCfg114To1024(Raw(&back), Raw(&wide), 0), 0);
    EXPECT_EQ(0, std::memcmp(&back, &old, sizeof old));
    // A wrong older size from the device is a wrong answer; a wrong newer
    // size from the caller a wrong parameter.
    old.dwSize = 271;
    EXPECT_EQ(ConvertOldCfg114To1024(Raw(&old), Raw(&wide), 1), -1);
    EXPECT_EQ(LastError(), 6u);
    wide.dwSize = 1019;
    EXPECT_EQ(ConvertOldCfg114To1024(Raw(&old), Raw(&wide), 0), -1);
    EXPECT_EQ(LastError(), 17u);

    ZXR_EVENT_HANDLE_CFG handle{};
    handle.dwSize = sizeof handle;
    handle.struHandle[15] = {9, {1, 0, 1, 0}};
    // Output 4 and entry 16 have no older counterpart and come out zero.
    ZXR_EVENT_HANDLE_CFG_V2 handleWide;
    ASSERT_EQ(ConvertOldCfg126To1034(Raw(&handle), Raw(&handleWide), 1), 0);
    EXPECT_EQ(handleWide.struHandle[15].dwHandleType, 9u);
    EXPECT_EQ(handleWide.struHandle[15].byHandleOutput[2], 1);
    EXPECT_EQ(handleWide.struHandle[15].byHandleOutput[4], 0);
    EXPECT_EQ(handleWide.struHandle[16].dwHandleType, 0u);
}
