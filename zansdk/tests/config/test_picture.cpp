// Picture records: clamping written back to the caller, the byte option
// inside its word, the two forms of the oldest record by device version,
// and the older records carried into the newest.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConvertPicParam.h"
#include "ZANSDK.h"
#include "bytes_placer.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;
using namespace placer;

TEST(PictureConfig, SetClampsPositionsAndRectanglesAndWritesThemBack)
{
    ZXR_PIC_CFG cfg{};
    cfg.dwSize = sizeof cfg;
    // Positions are clamped to 704 by 576, so 800,600 becomes 704,576. Rectangles are cut to fit,
    // so 700 + 100 gives width 4 and 570 + 50 gives height 6.
    cfg.struNamePos = {800, 600};
    cfg.struRectB = {700, 10, 100, 20};   // x + width past the edge
    cfg.struRectD = {10, 570, 5, 50};     // y + height past the edge
    cfg.struPos2 = {703, 575};            // inside: unchanged
    // byPicOpt is sent in the first byte of its 32-bit word at 52.
    cfg.byPicOpt = 5;
    cfg.byPicFlags[0] = 1;
    cfg.byPicFlags[3] = 7;                // any non-zero flag sets its bit
    // Grid row 17 is one 32-bit word at 176 + 17*4, and cell 21 is its bit 21.
    cfg.byMotionGrid[17][21] = 1;
    std::vector<uint8_t> wire(532, 0xEE);
    // kVersionPicWide selects the 532-byte form.
    ASSERT_EQ(ConvertCfg4098(wire.data(), Raw(&cfg), 0, kVersionPicWide), 0);
    const auto expected = Image(532, {Be32(0, 532), Be16(48, 704), Be16(50, 576), Bytes(52, {5, 0, 0, 0}),
                                      Be32(60, 0x9), Be32(176 + 17 * 4, 1u << 21), Be16(380, 700), Be16(382, 10),
                                      Be16(384, 4), Be16(386, 20), Be16(512, 10), Be16(514, 570), Be16(516, 5),
                                      Be16(518, 6), Be16(524, 703), Be16(526, 575)});
    EXPECT_EQ(wire, expected);
    // The clamped values are also written back into the caller's record.
    EXPECT_EQ(cfg.struNamePos.wX, 704);
    EXPECT_EQ(cfg.struNamePos.wY, 576);
    EXPECT_EQ(cfg.struRectB.wWidth, 4);
    EXPECT_EQ(cfg.struRectD.wHeight, 6);

    // The byte option is read from the last byte of its word.
    wire[52] = 0;
    wire[55] = 9;
    ZXR_PIC_CFG back;
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(ConvertCfg4098(wire.data(), Raw(&back), 1, kVersionPicWide), 0);
    EXPECT_EQ(back.byPicOpt, 9);
    EXPECT_EQ(back.byRes1[0], 0);
    // A flag reads back as 1, not the 7 that was set.
    EXPECT_EQ(back.byPicFlags[3], 1);
    EXPECT_EQ(back.byMotionGrid[17][21], 1);
    EXPECT_EQ(back.byMotionGrid[17][20], 0);
}

TEST(PictureConfig, OlderDevicesUseTheFormWithoutSchedules)
{
    struct Case {
        uint32_t version;
        uint32_t wireSize;
    };
    // Versions below kVersionPicWide use the 196-byte form, and so does 0x010214CE.
    for (const Case& c : {Case{kVersionPicWide - 1, 196}, Case{kVersionPicWide, 532}, Case{0x010214CE, 196}}) {
        SCOPED_TRACE(c.version);
        ASSERT_EQ(PictureLayout(4098, c.version)->wireSize, c.wireSize);
        // The old form: the motion grid at 64, the second rectangle at 156.
        std::vector<uint8_t> wire = c.wireSize == 196
                                        ? Image(196, {Be32(0, 196), Be32(64, 0x3), Be16(156, 1), Be16(192, 0x0102)})
                                        : Image(532, {Be32(0, 532), Be32(176, 0x3), Be16(380, 1), Be16(528, 0x0102)});
        ZXR_PIC_CFG cfg;
        // The same fields sit at different places in the two forms: the grid at 64 against 176,
        // rectangle B at 156 against 380, and the option bytes at 192 against 528.
        ASSERT_EQ(ConvertCfg4098(wire.data(), Raw(&cfg), 1, c.version), 0);
        EXPECT_EQ(cfg.byMotionGrid[0][0], 1);
        EXPECT_EQ(cfg.byMotionGrid[0][1], 1);
        EXPECT_EQ(cfg.struRectB.wX, 1);
        EXPECT_EQ(cfg.byOptE[0], 1);
        EXPECT_EQ(cfg.byOptE[1], 2);
        // The other form's size word is a wrong answer.
        std::vector<uint8_t> other(c.wireSize, 0);
        // 0x0214 is 532 and 0x00C4 is 196. Each case writes the size of the form its version does
        // not use, and the read is refused with error 6.
        other[2] = c.wireSize == 196 ? 0x02 : 0x00;
        other[3] = c.wireSize == 196 ? 0x14 : 0xC4;
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(ConvertCfg4098(other.data(), Raw(&cfg), 1, c.version), -1);
        EXPECT_EQ(LastError(), 6u);
    }
}

TEST(PictureConfig, WideRecordRoundTripAndSizeChecks)
{
    ZXR_PIC_CFG_V2 cfg{};
    cfg.dwSize = sizeof cfg;
    std::strcpy(cfg.sChanName, "camera");
    cfg.byMotionSel = 3;
    cfg.byMotionGrid[63][95] = 1;
    cfg.byMotionGrid[0][0] = 1;
    cfg.struRectD[3] = {1, 2, 3, 4};
    cfg.byOptE[4] = 0x55;
    std::vector<uint8_t> wire(1968, 0xEE);
    ASSERT_EQ(ConvertCfg4175(wire.data(), Raw(&cfg), 0), 0);
    EXPECT_EQ(wire[360], 3);
    EXPECT_EQ(wire[608], 0x01);                  // row 0, cell 0
    // Grid rows are 12 bytes of 96 one-bit cells, starting from bit 0. Row 63 ends at 608 + 63*12
    // + 11, and cell 95 is the top bit of that byte.
    EXPECT_EQ(wire[608 + 63 * 12 + 11], 0x80);   // row 63, cell 95
    // Rectangles are 8 bytes from 1900, so rectangle 3 starts at 1924 and its big-endian height
    // ends at 1931.
    EXPECT_EQ(wire[1900 + 24 + 7], 4);
    EXPECT_EQ(wire[1944], 0x55);
    ZXR_PIC_CFG_V2 back;
    ASSERT_EQ(ConvertCfg4175(wire.data(), Raw(&back), 1), 0);
    EXPECT_EQ(back.byMotionSel, 0);   // sent in the word's first byte, read from its last
    back.byMotionSel = cfg.byMotionSel;
    // Apart from byMotionSel, the record comes back from the round trip byte for byte.
    EXPECT_EQ(0, std::memcmp(&back, &cfg, sizeof cfg));

    cfg.dwSize = sizeof cfg + 1;
    std::vector<uint8_t> untouched(1968, 0xEE);
    EXPECT_EQ(ConvertCfg4175(untouched.data(), Raw(&cfg), 0), -1);
    EXPECT_EQ(LastError(), 17u);
    // A bad size is refused before any byte is written.
    EXPECT_EQ(untouched, std::vector<uint8_t>(1968, 0xEE));
}

TEST(PictureConfig, OlderRecordsCarriedIntoTheNewest)
{
    ZXR_PIC_CFG old{};
    old.dwSize = sizeof old;
    std::memcpy(old.byPicAdjust, "\x11\x22\x33\x44", 4);
    old.byMotionGrid[17][21] = 1;
    old.dwMotionSched[6][3] = 0xA1B2C3D4;
    old.struRectD = {1, 2, 3, 4};
    old.byOptE[2] = 9;
    ZXR_PIC_CFG_V2 wide;
    ASSERT_EQ(ConvertOldCfg104To1002(Raw(&old), Raw(&wide), 1), 0);
    // Widening sets dwSize to 7752 and copies the four adjust bytes into each of eight 4-byte
    // groups, followed by the bytes 0,0,24,0 at offset 32.
    EXPECT_EQ(wide.dwSize, 7752u);
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(0, std::memcmp(wide.byPicSegments + 4 * g, "\x11\x22\x33\x44", 4)) << g;
    const uint8_t firstTime[4] = {0, 0, 24, 0};
    EXPECT_EQ(0, std::memcmp(wide.byPicSegments + 32, firstTime, 4));
    EXPECT_EQ(wide.byPicSegments[36], 0);
    EXPECT_EQ(wide.byMotionGrid[17][21], 1);
    // Entry 4 of the row was unset in the older record and comes out as 0.
    EXPECT_EQ(wide.dwMotionSched[6][3], 0xA1B2C3D4u);
    EXPECT_EQ(wide.dwMotionSched[6][4], 0u);
    // The older record's single rectangle D becomes the first of the wider array.
    EXPECT_EQ(wide.struRectD[0].wHeight, 4);
    EXPECT_EQ(wide.byOptE[2], 9);

    ZXR_PIC_CFG back;
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(ConvertOldCfg104To1002(Raw(&back), Raw(&wide), 0), 0);
    // The narrowed record equals the original, so narrowing writes over all of back's 0xEE fill.
    EXPECT_EQ(0, std::memcmp(&back, &old, sizeof old));

    // Four rectangles and one more option byte in the middle record.
    ZXR_PIC_CFG_EX ex;
    ASSERT_EQ(ConvertOldCfg104To200(Raw(&old), Raw(&ex), 1), 0);
    // The middle record's size is 892; rectangle D fills entry 0 and entry 1 stays zero.
    EXPECT_EQ(ex.dwSize, 892u);
    EXPECT_EQ(ex.struRectD[0].wY, 2);
    EXPECT_EQ(ex.struRectD[1].wY, 0);
    EXPECT_EQ(ex.byOptE[2], 9);
    old.dwSize = 867;
    // A size of 867 in the record being read is refused with -1 and error 17.
    EXPECT_EQ(ConvertOldCfg104To200(Raw(&old), Raw(&ex), 1), -1);
    EXPECT_EQ(LastError(), 17u);
}
