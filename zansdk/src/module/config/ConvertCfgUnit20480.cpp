/*
 * Converts the records of codes 16394-16398 and 20480-20489 between wire and caller forms, and
 * maps their SDK commands through one row table. Each code has exactly one layout, so the
 * dispatcher only looks the code up and runs that layout. The header, size check, error numbers,
 * zero-fill and allowed directions all come from the layout table. A compile-time check ties each
 * row's sizes to a layout with the same code.
 */
#include "ConvertCfgUnit20480.h"

namespace zcfg {

namespace {

constexpr CfgRow kRows[] = {
    // sdk get, sdk set, code, device get, device set, ZXR size, wire size, channel get/set
    {1145, 1146, 20488, 0x1111FA, 0x1111FB, 456, 216, false, false},
    {1147, 0, 20489, 0x111071, 0, 68, 68, false, false, RowForm::BatchFixed, 4, 68, 0},
    {1170, 1171, 16394, 0x111300, 0x111301, 360, 124, false, false},
    {1172, 0, 16395, 0x111304, 0, 608, 132, false, false},
    {1173, 1174, 16396, 0x111305, 0x111306, 1836, 492, false, false},
    // 1175 and 1176 form a pair with two different records.
    {1175, 0, 16397, 0x11130A, 0, 12, 12, false, false},
    {0, 1176, 16398, 0, 0x11130B, 48, 48, false, false},
    {8000, 8001, 20480, 0x111800, 0x111801, 104, 104, false, false},
    {8002, 8003, 20481, 0x111802, 0x111803, 748, 692, false, false},
    {8004, 8005, 20482, 0x111804, 0x111805, 224, 88, false, false},
    {8006, 8007, 20483, 0x111806, 0x111807, 116, 60, false, false},
    {8008, 8009, 20484, 0x111808, 0x111809, 148, 68, false, false},
    {8010, 8011, 20485, 0x111810, 0x111811, 212, 92, false, false},
    {8012, 8013, 20486, 0x111812, 0x111813, 20, 20, false, false},
    {8014, 8015, 20487, 0x111814, 0x111815, 340, 100, false, false},
};

// Wire +28 and caller +148 follow the first address directly. That address therefore spans at most
// 24 wire bytes and 144 caller bytes, and the second address at wire +80 and caller +200 has the
// same spacing up to +344.
constexpr FieldOp k16394[] = {
    Addr(4, 4, 0), Swap16(28, 148), Copy(32, 152, 32), Copy(64, 184, 16),
    Addr(80, 200, 0), Swap16(104, 344), Swap16(108, 346),
};
// Caller fields start at offset 0 because this record has no size word. The four addresses at wire
// +20, +44, +68 and +92 go to caller +16, +160, +304 and +448, a stride of 24 against 144. The
// last 16 bytes end at caller 608, the record size.
constexpr FieldOp k16395[] = {
    Copy(4, 0, 1), Copy(5, 1, 1), Copy(6, 2, 4), Copy(10, 6, 2), Swap32(12, 8), Swap32(16, 12),
    Addr(20, 16, 0), Addr(44, 160, 0), Addr(68, 304, 0), Addr(92, 448, 0), Copy(116, 592, 16),
};
constexpr FieldOp k16396Entry[] = {Copy(0, 0, 32), Mask32(32, 32), Mask32(36, 64)};
// Eight entries from +12, each 56 wire bytes and 224 caller bytes, end at wire 12 + 8 × 56 = 460
// and caller 12 + 8 × 224 = 1804, where the 32-byte tail starts.
constexpr FieldOp k16396[] = {
    Copy(4, 4, 1), Copy(5, 5, 6), Copy(11, 11, 1), Repeat(12, 12, 8, 56, 224, k16396Entry), Copy(460, 1804, 32),
};
constexpr FieldOp k16397[] = {Copy(4, 4, 4), Copy(8, 8, 4)};
constexpr FieldOp k16398[] = {Copy(4, 4, 44)};
constexpr FieldOp k20480[] = {Swap32(4, 4), Copy(8, 8, 96)};
// From wire +16 on, every caller offset is 56 higher than the wire offset. The last 36 bytes end
// at wire 692 and caller 748, the two record sizes.
constexpr FieldOp k20481[] = {
    Copy(4, 4, 1), Copy(5, 5, 2), Copy(7, 7, 1), Flags(8, 8, 8),
    Copy(16, 72, 64), Copy(80, 136, 64), Copy(144, 200, 512), Copy(656, 712, 36),
};
constexpr FieldOp k20482[] = {
    Copy(4, 4, 4), Swap32(8, 8), Copy(12, 12, 1), Copy(13, 13, 4), Copy(17, 17, 1), Swap16(18, 18),
    Flags(20, 20, 8), Swap32(28, 84), Swap32(32, 88), Flags(36, 92, 12), Copy(52, 188, 36),
};
constexpr FieldOp k20483[] = {Copy(4, 4, 16), Flags(20, 20, 8), Copy(28, 84, 32)};
constexpr FieldOp k20484[] = {
    Swap32(4, 4), Swap32(8, 8), Swap32(12, 12), Copy(16, 16, 4), Copy(20, 20, 1), Copy(21, 21, 2),
    Copy(23, 23, 1), Swap32(24, 24), Flags(28, 28, 12), Copy(44, 124, 24),
};
constexpr FieldOp k20485[] = {Addr(4, 4, 1)};
constexpr FieldOp k20486[] = {Copy(4, 4, 16)};
constexpr FieldOp k20487[] = {
    Copy(4, 4, 1), Copy(5, 5, 1), Copy(6, 6, 6), Swap32(12, 12), Swap32(16, 16), Copy(20, 20, 1),
    Copy(21, 21, 1), Addr(28, 28, 1), Copy(52, 172, 4), Addr(56, 176, 1), Swap16(80, 320), Copy(84, 322, 16),
};
// The record holds two similar groups: an address, a 16-bit word and byte blocks. They sit at wire
// +8 and +92, against caller +8 and +212.
constexpr FieldOp k20488[] = {
    Copy(4, 4, 1), Copy(5, 5, 1), Copy(6, 6, 2), Addr(8, 8, 1), Swap16(32, 152), Copy(34, 154, 2),
    Copy(36, 156, 32), Copy(68, 188, 24), Addr(92, 212, 1), Swap16(116, 356), Copy(118, 358, 2),
    Copy(120, 360, 32), Copy(152, 392, 64),
};
constexpr FieldOp k20489[] = {Copy(4, 4, 64)};

using W = WireHeader;
constexpr Layout kLayouts[] = {
    // code, wire, ZXR, header, dwSize, get error, set error, zero-fill, directions
    MakeLayout(16394, 124, 360, W::Short, true, 6, 17, true, Serves::Both, k16394),
    // The header of this answer is not examined and the record has no size field.
    MakeLayout(16395, 132, 608, W::None, false, 0, 0, true, Serves::GetOnly, k16395),
    MakeLayout(16396, 492, 1836, W::Short, true, 6, 17, true, Serves::Both, k16396),
    MakeLayout(16397, 12, 12, W::Short, true, 6, 0, true, Serves::GetOnly, k16397),
    MakeLayout(16398, 48, 48, W::Short, true, 0, 6, true, Serves::SetOnly, k16398),
    MakeLayout(20480, 104, 104, W::Short, true, 6, 17, true, Serves::Both, k20480),
    MakeLayout(20481, 692, 748, W::Short, true, 6, 6, true, Serves::Both, k20481),
    MakeLayout(20482, 88, 224, W::Short, true, 6, 17, true, Serves::Both, k20482),
    MakeLayout(20483, 60, 116, W::Short, true, 6, 6, true, Serves::Both, k20483),
    MakeLayout(20484, 68, 148, W::Short, true, 6, 17, true, Serves::Both, k20484),
    MakeLayout(20485, 92, 212, W::Short, true, 6, 17, true, Serves::Both, k20485),
    MakeLayout(20486, 20, 20, W::Short, true, 6, 17, true, Serves::Both, k20486),
    MakeLayout(20487, 100, 340, W::Short, true, 6, 17, true, Serves::Both, k20487),
    // Long header; a bad size is error 17 both ways. The converter leaves
    // the clearing of both records to the entry point.
    MakeLayout(20488, 216, 456, W::Long, true, 17, 17, false, Serves::Both, k20488),
    MakeLayout(20489, 68, 68, W::Long, true, 17, 17, true, Serves::Both, k20489),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the unit's layouts lies outside its record or over another field");

// Every row must find a layout with the same code, wire size and caller size, so a row that
// disagrees with its converter fails the build. A layout that has no row is not caught by this
// check.
constexpr bool RowsMatchLayouts()
{
    for (const CfgRow& r : kRows) {
        bool found = false;
        for (const Layout& l : kLayouts)
            found = found || (l.code == r.code && l.wireSize == r.wireSize && l.zxrSize == r.zxrSize);
        if (!found)
            return false;
    }
    return true;
}
static_assert(RowsMatchLayouts(), "every row's sizes are its layout's sizes");

} // namespace

int LookupCfgCmd1145(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

// Returns null for any code not in kLayouts.
const Layout* Unit20480Layout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

// Only the lookup is done here. An unknown code gives -2, and everything else is left to RunLayout
// and the settings of the layout it is given.
int ConvertCfgByCode20480(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    const Layout* l = Unit20480Layout(code);
    if (l == nullptr)
        return -2;
    return RunLayout(*l, wire, zxr, int(direction));
}

// Fifteen rows, which match the fifteen layouts one to one by code.
const CfgRow* Unit20480Rows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

} // namespace zcfg
