/*
 * Converts a channel's picture record in three wire generations, codes 4098, 4111 and 4175,
 * through op tables, and maps older caller records into newer ones for the fallbacks. Code 4098
 * has two wire forms: PictureLayout picks the 196-byte table for devices older than
 * kVersionPicWide and otherwise looks the code up in kLayouts. The other two codes ignore the
 * version. ConvertPictureByCode dispatches by code and returns -2 for any other code. The record
 * maps widen the 868-byte caller record to 892 bytes, and either of those to 7752 bytes.
 */
#include "ConvertPicParam.h"

#include "CfgBytes.h"
#include "CfgRecordMap.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// A motion grid row of 22 cells is the low bits of a big-endian u32.
constexpr FieldOp kGridRow[] = {Bits(0, 0, 0, 22, 1)};
// A row of 96 cells is a 12-byte bit array.
constexpr FieldOp kGridRowWide[] = {FlagsNonZero(0, 0, 12)};
// One 8-byte rectangle; kPicEx repeats it four times where the older forms have one.
constexpr FieldOp kRect[] = {Rect(0, 0)};

// The oldest record in the form of devices before kVersionPicWide: no
// schedules on the wire.
constexpr FieldOp kPicOld[] = {
    Copy(4, 4, 32),       Swap32(36, 36),       Copy(40, 40, 4),           Swap32(44, 44),
    Pos(48, 48),          ByteInWord(52, 52),   Swap32(56, 56),            Bits(60, 60, 0, 4, 1),
    Repeat(64, 176, 18, 4, 22, kGridRow),
    Copy(136, 572, 2),    Swap32(140, 576),     Bits(144, 580, 0, 4, 1),   Bits(148, 696, 0, 16, 1),
    Swap32(152, 712),     Rect(156, 716),       Swap32(164, 724),          Bits(168, 728, 0, 4, 1),
    Swap32(172, 844),     Rect(176, 848),       Swap32(184, 856),          Pos(188, 860),
    Copy(192, 864, 3),
};

// The same record as newer devices send it, with its three schedules.
constexpr FieldOp kPicNew[] = {
    Copy(4, 4, 32),       Swap32(36, 36),       Copy(40, 40, 4),           Swap32(44, 44),
    Pos(48, 48),          ByteInWord(52, 52),   Swap32(56, 56),            Bits(60, 60, 0, 4, 1),
    Copy(64, 64, 112),    Repeat(176, 176, 18, 4, 22, kGridRow),
    Copy(248, 572, 2),    Swap32(252, 576),     Bits(256, 580, 0, 4, 1),   Copy(260, 584, 112),
    Bits(372, 696, 0, 16, 1), Swap32(376, 712), Rect(380, 716),            Swap32(388, 724),
    Bits(392, 728, 0, 4, 1),  Copy(396, 732, 112), Swap32(508, 844),       Rect(512, 848),
    Swap32(520, 856),     Pos(524, 860),        Copy(528, 864, 3),
};

// A third motion byte, four rectangles and one more option byte.
constexpr FieldOp kPicEx[] = {
    Copy(4, 4, 32),       Swap32(36, 36),       Copy(40, 40, 4),           Swap32(44, 44),
    Pos(48, 48),          ByteInWord(52, 52),   Swap32(56, 56),            Bits(60, 60, 0, 4, 1),
    Copy(64, 64, 112),    Repeat(176, 176, 18, 4, 22, kGridRow),
    Copy(248, 572, 3),    Swap32(252, 576),     Bits(256, 580, 0, 4, 1),   Copy(260, 584, 112),
    Bits(372, 696, 0, 16, 1), Swap32(376, 712), Rect(380, 716),            Swap32(388, 724),
    Bits(392, 728, 0, 4, 1),  Copy(396, 732, 112), Swap32(508, 844),
    Repeat(512, 848, 4, 8, 8, kRect),
    Swap32(544, 880),     Pos(548, 884),        Copy(552, 888, 3),         Copy(555, 891, 1),
};

// Everything widens here. The 18 grid rows of 22 cells become 64 rows of 96 (wire 608 + 64 x 12 =
// 1376, caller 768 + 64 x 96 = 6912), the schedule blocks are 224 bytes, and the 12 mask bytes at
// wire 120 spread to caller bytes 120-215.
constexpr FieldOp kPicV2[] = {
    Copy(4, 4, 32),       Swap32(36, 36),       Copy(40, 40, 64),          Swap32(104, 104),
    Pos(108, 108),        Swap32(112, 112),     Swap32(116, 116),          FlagsNonZero(120, 120, 12),
    Copy(136, 216, 224),  ByteInWord(360, 440), Swap32(364, 444),          FlagsNonZero(368, 448, 12),
    Copy(384, 544, 224),  Repeat(608, 768, 64, 12, 96, kGridRowWide),
    Copy(1376, 6912, 3),  Swap32(1380, 6916),   FlagsNonZero(1384, 6920, 12), Copy(1400, 7016, 224),
    FlagsNonZero(1624, 7240, 8), Swap32(1640, 7304), Rect(1644, 7308),     Swap32(1652, 7316),
    FlagsNonZero(1656, 7320, 12), Copy(1672, 7416, 224), Swap32(1896, 7640),
    Repeat(1900, 7644, 4, 8, 8, kRect),
    Swap32(1932, 7676),   Pos(1936, 7680),      Copy(1940, 7684, 5),
};

using W = WireHeader;
// This layout is kept apart because kLayouts also holds code 4098. Its wire record is 196 bytes
// against 532 for the newer form, because the three 112-byte schedules (3 x 112 = 336) are absent.
// Its grid therefore starts at wire 64 instead of 176, while the caller offsets are the same (64 +
// 18 x 4 = 136 on the wire, 176 + 18 x 22 = 572 for the caller).
constexpr Layout kPicOldLayout = MakeLayout(4098, 196, 868, W::Long, true, 6, 17, true, Serves::Both, kPicOld);
constexpr Layout kLayouts[] = {
    MakeLayout(4098, 532, 868, W::Long, true, 6, 17, true, Serves::Both, kPicNew),
    MakeLayout(4111, 556, 892, W::Long, true, 6, 17, true, Serves::Both, kPicEx),
    MakeLayout(4175, 1968, 7752, W::Long, true, 6, 17, true, Serves::Both, kPicV2),
};

// Checks the separate old layout as well as the table, at compile time.
constexpr bool AllValid()
{
    if (!ValidLayout(kPicOldLayout))
        return false;
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the picture layouts lies outside its record or over another field");

} // namespace

const Layout* PictureLayout(uint32_t code, uint32_t version)
{
    // Only 4098 depends on the version; a device at or after kVersionPicWide gets the 532-byte
    // form.
    if (code == 4098 && version < kVersionPicWide)
        return &kPicOldLayout;
    return FindLayout(kLayouts, code);
}

int ConvertCfg4098(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    // The layout pointer is kept so that afterwards it can be compared with kPicOldLayout.
    const Layout* l = PictureLayout(4098, version);
    const int result = RunLayout(*l, wire, zxr, int(direction));
    // After a successful old-form conversion, the rectangle at caller 848 is logged as four
    // host-order 16-bit values.
    if (result == 0 && l == &kPicOldLayout) {
        SDK_LOG(3, "x:%d y:%d w:%d h:%d", GetHost16(zxr + 848), GetHost16(zxr + 850), GetHost16(zxr + 852),
                GetHost16(zxr + 854));
    }
    return result;
}

int ConvertCfg4111(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Version 0 is passed because only 4098 has forms that depend on the version.
    return RunLayout(*PictureLayout(4111, 0), wire, zxr, int(direction));
}

int ConvertCfg4175(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(*PictureLayout(4175, 0), wire, zxr, int(direction));
}

int ConvertPictureByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    switch (code) {
    case 4098: return ConvertCfg4098(wire, zxr, direction, version);
    case 4111: return ConvertCfg4111(wire, zxr, direction);
    case 4175: return ConvertCfg4175(wire, zxr, direction);
    default: return -2;
    }
}


namespace {

// Offsets agree up to 848. The single rectangle goes into the first of the four at 848, and the
// three trailing fields shift by 24 (856 to 880, 860 to 884, 864 to 888).
constexpr MapPiece k104To200[] = {
    Piece(4, 4, 844), Piece(848, 848, 8), Piece(856, 880, 4), Piece(860, 884, 4), Piece(864, 888, 3),
};
constexpr RecordMap kMap104To200 = MakeMap(868, 892, 17, 17, k104To200);

// The adjustment bytes go into all eight groups (the way back takes the
// first); each day's four segments into the first four of eight; the motion
// grid into the top-left 18 x 22 cells.
#define ZCFG_PIC_TO_V2_COMMON                                                                                       \
    Piece(4, 4, 32), Piece(36, 36, 4), Piece(40, 40, 4), Echo(40, 44, 4), Echo(40, 48, 4), Echo(40, 52, 4),         \
        Echo(40, 56, 4), Echo(40, 60, 4), Echo(40, 64, 4), Echo(40, 68, 4), Piece(44, 104, 4), Piece(48, 108, 4),   \
        Piece(52, 112, 4), Piece(56, 116, 4), Piece(60, 120, 4), Pieces(64, 216, 16, 7, 16, 32),                    \
        Pieces(176, 768, 22, 18, 22, 96), Piece(576, 6916, 4), Piece(580, 6920, 4), Pieces(584, 7016, 16, 7, 16, 32), \
        Piece(696, 7240, 16), Piece(712, 7304, 4), Piece(716, 7308, 8), Piece(724, 7316, 4), Piece(728, 7320, 4),   \
        Pieces(732, 7416, 16, 7, 16, 32), Piece(844, 7640, 4)
// The two maps differ only in what the older record holds: 2 or 3 bytes at 572, one rectangle (8
// bytes) or four (32), and 3 or 4 trailing bytes. Each older 16-byte day from 64 lands at 216 + 32
// x day, so day 2 moves from 96 to 280.
constexpr MapPiece k104To1002[] = {
    ZCFG_PIC_TO_V2_COMMON, Piece(572, 6912, 2), Piece(848, 7644, 8), Piece(856, 7676, 4), Piece(860, 7680, 4),
    Piece(864, 7684, 3),
};
constexpr MapPiece k200To1002[] = {
    ZCFG_PIC_TO_V2_COMMON, Piece(572, 6912, 3), Piece(848, 7644, 32), Piece(880, 7676, 4), Piece(884, 7680, 4),
    Piece(888, 7684, 4),
};
#undef ZCFG_PIC_TO_V2_COMMON
// The first segment time reads 0:00 to 24:00.
constexpr MapFill kFirstSegment[] = {{74, 1, 24}};
// Both maps apply kFirstSegment, and both produce the 7752-byte record that kPicV2 fills.
constexpr RecordMap kMap104To1002 = MakeMap(868, 7752, 17, 17, k104To1002, kFirstSegment);
constexpr RecordMap kMap200To1002 = MakeMap(892, 7752, 17, 17, k200To1002, kFirstSegment);
static_assert(ValidMap(kMap104To200) && ValidMap(kMap104To1002) && ValidMap(kMap200To1002), "picture maps");

} // namespace

int ConvertOldCfg104To200(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap104To200, older, newer, direction);
}

int ConvertOldCfg104To1002(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap104To1002, older, newer, direction);
}

int ConvertOldCfg200To1002(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap200To1002, older, newer, direction);
}

} // namespace zcfg
