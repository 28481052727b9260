/*
 * Converts one device family's compression, record-schedule and channel-set records between the
 * device's wire bytes and the caller's ZXR records. It also moves caller records of older shapes
 * to and from newer ones. The per-code converters pass a FieldOp table to RunLayout. CompLayout
 * picks that table by code and, for 4101 only, by device version, and ConvertCompByCode dispatches
 * by code. The older-to-newer functions use RecordMap tables or copy blocks by hand, and set last
 * error 17 when a size word does not match.
 */
#include "ConvertCompParam.h"

#include <cstring>
#include <initializer_list>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgRecordMap.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// A compression block; the first block of the oldest record and the third
// of the newest keep bit 7 of their kind byte.
constexpr FieldOp kBlock[] = {Kind(0, 0), Copy(1, 1, 3), Swap32(4, 4), Swap32(8, 8)};
constexpr FieldOp kBlockBit7[] = {Kind(0, 0, true), Copy(1, 1, 3), Swap32(4, 4), Swap32(8, 8)};
// Both sides match: a 4-byte size word, then 12-byte blocks at 4 and 4 + 12 = 16, ending at 28,
// the size of 4099.
constexpr FieldOp kComp[] = {Repeat(4, 4, 1, 12, 12, kBlockBit7), Repeat(16, 16, 1, 12, 12, kBlock)};

constexpr FieldOp kBlockEx[] = {Kind(0, 0), Copy(1, 1, 3), Swap32(4, 4), Swap32(8, 8), Swap16(12, 12),
                                Copy(14, 14, 2)};
// Two 16-byte blocks at 4 and 20 end at 36, the size of 4123.
constexpr FieldOp kCompEx[] = {Repeat(4, 4, 2, 16, 16, kBlockEx)};

constexpr FieldOp kBlockV2[] = {Kind(0, 0), Copy(1, 1, 3), Swap32(4, 4), Swap32(8, 8), Swap16(12, 12),
                                Copy(14, 14, 5)};
constexpr FieldOp kBlockV2Bit7[] = {Kind(0, 0, true), Copy(1, 1, 3), Swap32(4, 4), Swap32(8, 8), Swap16(12, 12),
                                    Copy(14, 14, 5)};
// Four 28-byte blocks at 4, 32, 60 and 88 end at 88 + 28 = 116, the size of 4199. CompToV2 writes
// these same offsets by hand.
constexpr FieldOp kCompV2[] = {
    Repeat(4, 4, 2, 28, 28, kBlockV2), Repeat(60, 60, 1, 28, 28, kBlockV2Bit7), Repeat(88, 88, 1, 28, 28, kBlockV2),
};

// Record schedules: a day word with its type byte, then typed segments.
constexpr FieldOp kDay[] = {Swap16(0, 0), RecType(2, 2)};
constexpr FieldOp kSegment[] = {Copy(0, 0, 4), RecType(4, 4), Copy(5, 5, 1)};
constexpr FieldOp kSegmentV2[] = {Copy(0, 0, 4), RecType(4, 4)};
// Seven day words fill 8 to 36. Then 28 segments of 8 bytes, four per day, run to 36 + 28 * 8 =
// 260, and two words end the record at 268.
constexpr FieldOp kSched[] = {
    Swap32(4, 4), Repeat(8, 8, 7, 4, 4, kDay), Repeat(36, 36, 28, 8, 8, kSegment), Swap32(260, 260),
    Swap32(264, 264),
};
// The 56 segments here are eight per day and end at 36 + 56 * 8 = 484, so the trailing words move
// to 484-495 and byte fields fill the record to 508.
constexpr FieldOp kSchedV2[] = {
    Swap32(4, 4),       Repeat(8, 8, 7, 4, 4, kDay), Repeat(36, 36, 56, 8, 8, kSegmentV2),
    Swap32(484, 484),   Swap32(488, 488),            Swap32(492, 492),
    Copy(496, 496, 2),  Copy(498, 498, 8),           Copy(506, 506, 2),
};

// Channel sets: older devices keep the first set as 16 plain bytes.
constexpr FieldOp kChanSetOld[] = {
    Swap32(4, 4), Copy(8, 8, 4), Swap16(12, 12), Swap16(14, 14), Copy(16, 16, 16), Copy(32, 144, 16),
    Copy(48, 272, 16),
};
// The first set's 16 device bytes become 128 caller bytes, one per bit. That fills caller bytes 16
// to 144, where the next set begins.
constexpr FieldOp kChanSet[] = {
    Swap32(4, 4), Copy(8, 8, 4), Swap16(12, 12), Swap16(14, 14), FlagsNonZero(16, 16, 16), Copy(32, 144, 16),
    Copy(48, 272, 16),
};
constexpr FieldOp kChanSetV2[] = {
    Swap32(4, 4), Copy(8, 8, 4), Swap16(12, 12), Swap16(14, 14), FlagsNonZero(16, 16, 32),
    FlagsNonZero(48, 272, 32), FlagsNonZero(80, 528, 32),
};

using W = WireHeader;
// This layout stays outside kLayouts because it shares code 4101 with the bit-array layout.
constexpr Layout kChanSetOldLayout = MakeLayout(4101, 64, 400, W::Long, true, 6, 17, true, Serves::Both, kChanSetOld);
constexpr Layout kLayouts[] = {
    MakeLayout(4099, 28, 28, W::Long, true, 6, 17, true, Serves::Both, kComp),
    MakeLayout(4123, 36, 36, W::Long, true, 6, 17, true, Serves::Both, kCompEx),
    MakeLayout(4199, 116, 116, W::Long, true, 6, 17, true, Serves::Both, kCompV2),
    MakeLayout(4100, 268, 268, W::Long, true, 6, 17, true, Serves::Both, kSched),
    MakeLayout(4176, 508, 508, W::Long, true, 6, 17, true, Serves::Both, kSchedV2),
    MakeLayout(4101, 64, 400, W::Long, true, 6, 17, true, Serves::Both, kChanSet),
    MakeLayout(4200, 112, 784, W::Long, true, 6, 17, true, Serves::Both, kChanSetV2),
};

constexpr bool AllValid()
{
    if (!ValidLayout(kChanSetOldLayout))
        return false;
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the compression layouts lies outside its record or over another field");

// Run dereferences CompLayout's result without a null check, so only codes present in kLayouts may
// reach it.
int Run(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version = kVersionChanSetBits)
{
    return RunLayout(*CompLayout(code, version), wire, zxr, int(direction));
}

} // namespace

// A 4101 device older than kVersionChanSetBits gets the 16-plain-byte layout; any other code
// ignores the version.
const Layout* CompLayout(uint32_t code, uint32_t version)
{
    if (code == 4101 && version < kVersionChanSetBits)
        return &kChanSetOldLayout;
    return FindLayout(kLayouts, code);
}

int ConvertCfg4099(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4099, wire, zxr, direction); }
int ConvertCfg4123(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4123, wire, zxr, direction); }
int ConvertCfg4199(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4199, wire, zxr, direction); }
int ConvertCfg4100(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4100, wire, zxr, direction); }
int ConvertCfg4176(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    return Run(4176, wire, zxr, direction);
}
int ConvertCfg4101(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    return Run(4101, wire, zxr, direction, version);
}
int ConvertCfg4200(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4200, wire, zxr, direction); }

int ConvertCompByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    switch (code) {
    case 4099: return ConvertCfg4099(wire, zxr, direction);
    case 4123: return ConvertCfg4123(wire, zxr, direction);
    case 4199: return ConvertCfg4199(wire, zxr, direction);
    case 4100: return ConvertCfg4100(wire, zxr, direction);
    case 4176: return ConvertCfg4176(wire, zxr, direction, version);
    case 4101: return ConvertCfg4101(wire, zxr, direction, version);
    case 4200: return ConvertCfg4200(wire, zxr, direction);
    default: return -2;
    }
}


namespace {

// Each day's 32 older segment bytes land at the start of that day's 64 newer bytes, so 36 + 7 * 64
// = 484. The trailing words move from 260/264 to 484/488.
constexpr MapPiece k108To1004[] = {
    Piece(4, 4, 4), Piece(8, 8, 28), Pieces(36, 36, 32, 7, 32, 64), Piece(260, 484, 4), Piece(264, 488, 4),
};
// byRecordOpt 0, 1 and dwRecordParamC all ones.
constexpr MapFill k1004Starts[] = {{492, 4, 0xFF}, {497, 1, 1}};
constexpr RecordMap kMap108To1004 = MakeMap(268, 508, 17, 17, k108To1004, k1004Starts);
// The later sets move from 144 and 272 to 272 and 528, matching kChanSetV2's caller offsets; only
// 16 bytes of each set are carried.
constexpr MapPiece k110To1042[] = {
    Piece(4, 4, 4), Piece(8, 8, 4), Piece(12, 12, 4), Piece(16, 16, 16), Piece(144, 272, 16), Piece(272, 528, 16),
};
constexpr RecordMap kMap110To1042 = MakeMap(400, 784, 17, 17, k110To1042);
static_assert(ValidMap(kMap108To1004) && ValidMap(kMap110To1042), "compression maps");

constexpr uint32_t kCompBlock = 12;
constexpr uint32_t kMaxOldValueB = 13;

int CompFail()
{
    GetGlobalCtrl()->SetLastError(17);
    return -1;
}

// Going up, the first record's blocks fill 4116-byte block 0 (at 4) and block 3 (at 88), and the
// second's block fills block 2 (at 60). Block 1 (at 32) becomes all 0xFF, and each allOnes offset
// is set in blocks 0, 2 and 3. The older sizes are not checked going up. Going down, only newer's
// size is checked, block 1 is dropped, and both older records are zeroed then refilled.
int CompToV2(uint8_t* first, uint32_t firstSize, uint32_t firstBlock2, uint32_t firstBlockLen, uint8_t* second,
             uint8_t* newer, uint32_t direction, std::initializer_list<uint32_t> allOnes)
{
    if (direction != 0) {
        std::memset(newer, 0, 116);
        PutHost32(newer, 116);
        std::memcpy(newer + 4, first + 4, firstBlockLen);
        std::memcpy(newer + 88, first + firstBlock2, firstBlockLen);
        std::memcpy(newer + 60, second + 4, kCompBlock);
        std::memset(newer + 32, 0xFF, 28);
        // Options the older records do not know read as "all ones".
        for (uint32_t b : {0u, 2u, 3u})
            for (uint32_t off : allOnes)
                newer[4 + 28 * b + off] = 0xFF;
        return 0;
    }
    if (GetHost32(newer) != 116)
        return CompFail();
    std::memset(first, 0, firstSize);
    std::memset(second, 0, 28);
    PutHost32(first, firstSize);
    PutHost32(second, 28);
    std::memcpy(first + 4, newer + 4, firstBlockLen);
    std::memcpy(first + firstBlock2, newer + 88, firstBlockLen);
    std::memcpy(second + 4, newer + 60, kCompBlock);
    return 0;
}

} // namespace

// Going up, 12-byte blocks at 4 and 16 widen to 16-byte blocks at 4 and 20 whose last four bytes
// are 0xFF. Going down, every block is checked before anything is written, so a value of 14 leaves
// older untouched.
int ConvertOldCfg106To204(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    if (direction != 0) {
        if (GetHost32(older) != 28)
            return CompFail();
        std::memset(newer, 0, 36);
        PutHost32(newer, 36);
        for (uint32_t b = 0; b < 2; ++b) {
            uint8_t* dst = newer + 4 + 16 * b;
            std::memcpy(dst, older + 4 + kCompBlock * b, kCompBlock);
            dst[12] = dst[13] = dst[14] = dst[15] = 0xFF;
        }
        return 0;
    }
    if (GetHost32(newer) != 36)
        return CompFail();
    // An older device cannot take a second value above 13.
    for (uint32_t b = 0; b < 2; ++b)
        if (GetHost32(newer + 4 + 16 * b + 8) > kMaxOldValueB)
            return CompFail();
    std::memset(older, 0, 28);
    PutHost32(older, 28);
    for (uint32_t b = 0; b < 2; ++b)
        std::memcpy(older + 4 + kCompBlock * b, newer + 4 + 16 * b, kCompBlock);
    return 0;
}

// Blocks of 16 bytes at 4 and 20 leave only offsets 16-17 of each newer block to set.
int ConvertOldCfg204To1040(uint8_t* first, uint8_t* second, uint8_t* newer, uint32_t direction)
{
    return CompToV2(first, 36, 20, 16, second, newer, direction, {16, 17});
}

// Blocks of 12 bytes at 4 and 16 leave offsets 12-17 to set.
int ConvertOldCfg106To1040(uint8_t* first, uint8_t* second, uint8_t* newer, uint32_t direction)
{
    return CompToV2(first, 28, 16, kCompBlock, second, newer, direction, {12, 13, 14, 15, 16, 17});
}

int ConvertOldCfg108To1004(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap108To1004, older, newer, direction);
}

int ConvertOldCfg110To1042(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap110To1042, older, newer, direction);
}

} // namespace zcfg
