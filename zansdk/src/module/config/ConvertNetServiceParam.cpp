/*
 * Converts the time server, network storage and other network service records between wire and
 * caller forms, using a table of field operations that RunLayout runs. Each ConvertCfg function
 * passes one fixed code into that table, and ConvertNetServiceByCode picks the function by code.
 * The fallbacks use record maps between older and newer caller records. RunRecordMap runs these
 * maps, and one of them checks entry kinds. The oldest network record is moved by two raw copies.
 */
#include "ConvertNetServiceParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgRecordMap.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// The server text ends where the u16 at wire 72 / caller 84 begins (64
// bytes), so that no two fields share a byte.
constexpr FieldOp kCfg222[] = {
    Ipv4(4, 4, 1), Copy(8, 20, 64), Swap16(72, 84), Port(78, 90), Copy(88, 100, 128), Copy(216, 228, 464),
};
constexpr FieldOp kTimeServer[] = {Copy(0, 0, 64), Swap16(64, 64), Copy(66, 66, 3), Port(70, 70)};
constexpr FieldOp kStorage[] = {Ipv4(0, 0, 1), Copy(4, 16, 128)};
// Eight 132-byte wire entries become eight 144-byte caller entries: 4 + 8 × 132 = 1060 and 4 + 8 ×
// 144 = 1156, the two sizes of 4136.
constexpr FieldOp kStorageList[] = {Repeat(4, 4, 8, 132, 144, kStorage)};
constexpr FieldOp kStorageV2[] = {
    Copy(0, 0, 1), Copy(1, 1, 3), Addr(4, 4, 1), Copy(28, 148, 128), Swap16(156, 276), Copy(158, 278, 66),
};
// Sixteen entries: 4 + 16 × 224 = 3588 on the wire and 4 + 16 × 344 = 5508 in the caller record.
// The first byte of each caller entry is the one OnlyOldKinds reads.
constexpr FieldOp kStorageListV2[] = {Repeat(4, 4, 16, 224, 344, kStorageV2)};
constexpr FieldOp kCfg244[] = {Ipv4(4, 4, 1), Ipv4(8, 20, 1), Copy(12, 36, 32)};
constexpr FieldOp kCfg112[] = {
    Swap32(4, 4),      Copy(8, 8, 4),     Swap32(12, 12),   Ipv4(16, 16, 1), Ipv4(20, 32, 1), Ipv4(24, 48, 1),
    Copy(28, 64, 32),  Copy(60, 96, 16),  Copy(76, 112, 4), Swap32(80, 116), Copy(84, 120, 32),
};
constexpr FieldOp kItem[] = {Swap32(0, 0), Copy(4, 4, 4), Swap32(8, 8)};
// The eight 12-byte items fill offsets 4 to 100, where the first address begins.
constexpr FieldOp kCfg1036[] = {
    Repeat(4, 4, 8, 12, 12, kItem), Addr(100, 100, 1), Addr(124, 244, 1), Ipv4(148, 388, 1),
    Copy(152, 404, 32),             Copy(184, 436, 16), Copy(200, 452, 4), Swap32(204, 456),
    Copy(208, 460, 32),
};

using W = WireHeader;
constexpr Layout kLayouts[] = {
    MakeLayout(4131, 680, 692, W::Long, true, 6, 17, true, Serves::Both, kCfg222),
    // No size word and nothing to check: this record cannot fail.
    MakeLayout(4132, 80, 80, W::None, false, 0, 0, true, Serves::Both, kTimeServer),
    MakeLayout(4136, 1060, 1156, W::Long, true, 6, 17, true, Serves::Both, kStorageList),
    MakeLayout(4198, 3588, 5508, W::Long, true, 6, 17, true, Serves::Both, kStorageListV2),
    MakeLayout(4138, 44, 68, W::Long, true, 6, 17, true, Serves::Both, kCfg244),
    MakeLayout(4102, 116, 152, W::Long, true, 6, 17, true, Serves::Both, kCfg112),
    MakeLayout(4197, 240, 492, W::Long, true, 6, 17, true, Serves::Both, kCfg1036),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the network service layouts lies outside its record or over another field");

// Dereferences the lookup without a null check, so only codes present in kLayouts may be passed;
// each wrapper below passes one.
int Run(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(*NetServiceLayout(code), wire, zxr, int(direction));
}

} // namespace

const Layout* NetServiceLayout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertCfg4131(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4131, wire, zxr, direction); }
int ConvertCfg4132(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4132, wire, zxr, direction); }
int ConvertCfg4136(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4136, wire, zxr, direction); }
int ConvertCfg4198(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4198, wire, zxr, direction); }
int ConvertCfg4138(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    return Run(4138, wire, zxr, direction);
}
int ConvertCfg4102(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4102, wire, zxr, direction); }
int ConvertCfg4197(uint8_t* wire, uint8_t* zxr, uint32_t direction) { return Run(4197, wire, zxr, direction); }

// Only 4138 receives the version, and it ignores it.
int ConvertNetServiceByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    switch (code) {
    case 4131: return ConvertCfg4131(wire, zxr, direction);
    case 4132: return ConvertCfg4132(wire, zxr, direction);
    case 4136: return ConvertCfg4136(wire, zxr, direction);
    case 4198: return ConvertCfg4198(wire, zxr, direction);
    case 4138: return ConvertCfg4138(wire, zxr, direction, version);
    case 4102: return ConvertCfg4102(wire, zxr, direction);
    case 4197: return ConvertCfg4197(wire, zxr, direction);
    default: return -2;
    }
}


namespace {

constexpr uint32_t kStorageEntries = 8;
// An entry of another kind than the old list holds cannot go to an old device.
int OnlyOldKinds(const uint8_t* newer)
{
    // Checks only the first eight entries, the number the old list holds. Entry i's kind byte sits
    // at 4 + 344i, for example 2412 for entry 7. Any nonzero kind fails with error 17.
    for (uint32_t i = 0; i < kStorageEntries; ++i) {
        if (newer[4 + 344 * i] != 0) {
            GetGlobalCtrl()->SetLastError(17);
            return -1;
        }
    }
    return 0;
}
// Entry k's 16-byte address moves between older offset 4 + 144k and newer offset 8 + 344k. Its
// 128-byte path moves between older 20 + 144k and newer 152 + 344k. This covers eight entries.
constexpr MapPiece k230To1038[] = {Pieces(4, 8, 16, 8, 144, 344), Pieces(20, 152, 128, 8, 144, 344)};
constexpr RecordMap kMap230To1038 = MakeMap(1156, 5508, 17, 17, k230To1038, OnlyOldKinds);
constexpr MapPiece k112To1036[] = {
    Piece(4, 4, 4),    Piece(8, 8, 4),      Piece(12, 12, 4),    Piece(16, 100, 16), Piece(32, 244, 16),
    Piece(48, 388, 16), Piece(64, 404, 32), Piece(96, 436, 16),  Piece(112, 452, 4), Piece(116, 456, 4),
    Piece(120, 460, 32),
};
constexpr RecordMap kMap112To1036 = MakeMap(152, 492, 17, 17, k112To1036);
static_assert(ValidMap(kMap230To1038) && ValidMap(kMap112To1036), "network service maps");

// The path follows the 16-byte address directly: 158 + 16 = 174.
constexpr uint32_t kNetStorageIp = 158;     // in the 376-byte network record
constexpr uint32_t kNetStoragePath = 174;

} // namespace

int ConvertOldCfg230To1038(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap230To1038, older, newer, direction);
}

int ConvertOldCfg102To230(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    // On a get only the size word and entry 0's two fields are written; the rest of the newer
    // record keeps whatever the caller put there.
    if (direction != 0) {
        PutHost32(newer, 1156);
        std::memcpy(newer + 4, older + kNetStorageIp, 16);
        std::memcpy(newer + 20, older + kNetStoragePath, 128);
    } else {
        std::memcpy(older + kNetStorageIp, newer + 4, 16);
        std::memcpy(older + kNetStoragePath, newer + 20, 128);
    }
    return 0;
}

int ConvertOldCfg112To1036(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap112To1036, older, newer, direction);
}

} // namespace zcfg
