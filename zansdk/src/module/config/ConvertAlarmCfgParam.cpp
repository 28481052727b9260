/*
 * Converts alarm input, alarm output and event-handling settings between wire and caller records
 * from tables. Each config code has a Layout of field operations that RunLayout applies in the
 * given direction, and static asserts check the layouts at compile time. ConvertAlarmCfgByCode
 * dispatches by code to per-code wrappers; the 4109 wrapper adds an entry-mirroring step after the
 * table run. A second set of RecordMaps widens older record forms into newer ones through
 * RunRecordMap.
 */
#include "ConvertAlarmCfgParam.h"

#include <cstring>

#include "CfgRecordMap.h"

#include "CfgBytes.h"
#include "log/Log.h"

namespace zcfg {

namespace {

constexpr FieldOp kAlarmIn[] = {
    Copy(4, 4, 32),        Copy(36, 36, 3),          Swap32(40, 40), Bits(44, 44, 0, 4, 1),
    Copy(48, 48, 112),     FlagsNonZero(160, 160, 2), Copy(176, 176, 96),
};

// A single 16-bit swap at offset 0, used as the element layout of a Repeat.
constexpr FieldOp kWord16[] = {Swap16(0, 0)};
// Wire bytes 56-59 and 292-299 carry nothing.
constexpr FieldOp kAlarmInV30[] = {
    Copy(4, 4, 32),        Copy(36, 36, 3),          Swap32(40, 40),      FlagsNonZero(44, 44, 12),
    Copy(60, 140, 224),    FlagsNonZero(284, 364, 8), Copy(300, 428, 64), Copy(364, 492, 64),
    Copy(428, 556, 64),    Repeat(492, 620, 64, 2, 2, kWord16),
    Copy(620, 748, 64),    Copy(684, 812, 64),       Copy(748, 876, 64),  Copy(812, 940, 64),
};

constexpr FieldOp kOutput[] = {Copy(4, 4, 32), Swap32(36, 36), Copy(40, 40, 112)};
constexpr FieldOp kOutputV2[] = {Copy(4, 4, 32), Swap32(36, 36), Copy(40, 40, 224)};

constexpr FieldOp kHandle[] = {Swap32(0, 0), Bits(4, 4, 0, 4, 1)};
// 16 entries of 8 bytes from byte 4: 4 + 16 × 8 = 132, the size of layout 4109 on both sides.
constexpr FieldOp kEventHandle[] = {Repeat(4, 4, 16, 8, 8, kHandle)};
constexpr FieldOp kHandleV2[] = {Swap32(0, 0), FlagsNonZero(4, 4, 12)};
// 32 entries, 20 bytes apart on the wire and 100 apart in the record: 4 + 32 × 20 = 644 and 4 + 32
// × 100 = 3204, the two sizes of layout 4193.
constexpr FieldOp kEventHandleV2[] = {Repeat(4, 4, 32, 20, 100, kHandleV2)};

using W = WireHeader;
constexpr Layout kLayouts[] = {
    MakeLayout(4103, 272, 272, W::Long, true, 6, 17, true, Serves::Both, kAlarmIn),
    MakeLayout(4186, 876, 1020, W::Long, true, 6, 17, true, Serves::Both, kAlarmInV30),
    MakeLayout(4104, 152, 152, W::Long, true, 6, 17, true, Serves::Both, kOutput),
    MakeLayout(4187, 280, 280, W::Long, true, 6, 17, true, Serves::Both, kOutputV2),
    MakeLayout(4109, 132, 132, W::Long, true, 6, 17, true, Serves::Both, kEventHandle),
    MakeLayout(4193, 644, 3204, W::Long, true, 6, 17, true, Serves::Both, kEventHandleV2),
};

// A constexpr loop, so the static assert below evaluates every layout during the build.
constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the alarm layouts lies outside its record or over another field");

int Run(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The lookup result is used without a check; every wrapper passes a code listed in kLayouts.
    return RunLayout(*AlarmCfgLayout(code), wire, zxr, int(direction));
}

constexpr uint32_t kHandleEntry = 8;
// Handle entries are 8 bytes from byte 4, the same placement the kHandle repeat uses in layout
// 4109.
uint8_t* Entry(uint8_t* record, uint32_t i) { return record + 4 + kHandleEntry * i; }

} // namespace

const Layout* AlarmCfgLayout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertCfg4103(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4103, wire, zxr, direction);
}

int ConvertCfg4186(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0) {
        // Logged on a set only, showing the caller's size word next to the record size of 1020.
        SDK_LOG(3, "lpOuter->dwSize %d\n", int(GetHost32(zxr)));
        SDK_LOG(3, "sizeof(ZXR_ALARMINCFG_V30) %d\n", 1020);
    }
    return Run(4186, wire, zxr, direction);
}

int ConvertCfg4104(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4104, wire, zxr, direction);
}

int ConvertCfg4187(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4187, wire, zxr, direction);
}

// Devices keep the handling of caller entries 5 and 6 in their entries 9
// and 10 as well: a get reports wire entries 9 and 10 in both places, a set
// sends entries 5 and 6 in place of 9 and 10. Devices rely on this, so it
// stays.
int ConvertCfg4109(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The table runs first, so a failed run mirrors nothing, and on a set the copy overwrites what
    // the table wrote to wire entries 9 and 10.
    if (Run(4109, wire, zxr, direction) != 0)
        return -1;
    for (uint32_t k = 0; k < 2; ++k) {
        if (direction != 0)
            std::memcpy(Entry(zxr, 5 + k), Entry(zxr, 9 + k), kHandleEntry);
        else
            std::memcpy(Entry(wire, 9 + k), Entry(wire, 5 + k), kHandleEntry);
    }
    return 0;
}

int ConvertCfg4193(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4193, wire, zxr, direction);
}

// The version argument is ignored. An unknown code returns -2, which keeps it apart from the -1 of
// a failed conversion.
int ConvertAlarmCfgByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    switch (code) {
    case 4103: return ConvertCfg4103(wire, zxr, direction);
    case 4186: return ConvertCfg4186(wire, zxr, direction);
    case 4104: return ConvertCfg4104(wire, zxr, direction);
    case 4187: return ConvertCfg4187(wire, zxr, direction);
    case 4109: return ConvertCfg4109(wire, zxr, direction);
    case 4193: return ConvertCfg4193(wire, zxr, direction);
    default: return -2;
    }
}


namespace {

// Pieces(48, 140, 16, 7, 16, 32) spreads seven 16-byte pieces, packed from 48 in the older form,
// 32 bytes apart from 140 in the newer. They end at 160 and 364, where the next pieces start.
constexpr MapPiece k114To1024[] = {
    Piece(4, 4, 32),      Piece(36, 36, 3),     Piece(40, 40, 4),     Piece(44, 44, 4),
    Pieces(48, 140, 16, 7, 16, 32),             Piece(160, 364, 16),  Piece(176, 428, 16),
    Piece(192, 492, 16),  Piece(208, 748, 16),  Piece(224, 812, 16),  Piece(240, 876, 16),
    Piece(256, 940, 16),
};
// A wrong older size from the device is a wrong answer (6).
constexpr RecordMap kMap114To1024 = MakeMap(272, 1020, 6, 17, k114To1024);
constexpr MapPiece k116To1026[] = {Piece(4, 4, 32), Piece(36, 36, 4), Pieces(40, 40, 16, 7, 16, 32)};
constexpr RecordMap kMap116To1026 = MakeMap(152, 280, 17, 17, k116To1026);
// Each of 16 old 8-byte handle entries splits into two 4-byte words placed at 4 and 8 of 100-byte
// entries, so only the first 16 of the newer form's entries get data from this map.
constexpr MapPiece k126To1034[] = {Pieces(4, 4, 4, 16, 8, 100), Pieces(8, 8, 4, 16, 8, 100)};
constexpr RecordMap kMap126To1034 = MakeMap(132, 3204, 17, 17, k126To1034);
static_assert(ValidMap(kMap114To1024) && ValidMap(kMap116To1026) && ValidMap(kMap126To1034), "alarm maps");

} // namespace

// The direction passes straight through to RunRecordMap, which does the whole move according to
// the map.
int ConvertOldCfg114To1024(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap114To1024, older, newer, direction);
}

int ConvertOldCfg116To1026(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap116To1026, older, newer, direction);
}

int ConvertOldCfg126To1034(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap126To1034, older, newer, direction);
}

} // namespace zcfg
