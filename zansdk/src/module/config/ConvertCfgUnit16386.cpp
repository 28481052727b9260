/*
 * Converts the records of codes 16384-16422 and 2005-2039 between wire and caller forms, and maps
 * their SDK commands through one row table. The dispatcher hands 16393 and 16416 to the 4219
 * converter and looks every other code up in kLayouts. It refuses sets of get-only records, runs
 * the layout, then applies two follow-ups: the extra word of 16419 in modes 0 and 1, and the
 * caller-side size word that 2005 and 2007 carry to the device. Every layout here uses the long
 * header, the dwSize check and zero-fill, except 2020, which has no header and no size check.
 */
#include "ConvertCfgUnit16386.h"

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConvertCfgCode4219.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// From 2005 on the conversion code is the first SDK command of its pair.
// 2020 and 2023 are one command each that reads (channel only) and writes
// (channel and record) under one device command.
constexpr CfgRow kRows[] = {
    // sdk get, sdk set, code, device get, device set, ZXR size, wire size, channel get/set
    {1181, 1180, 16384, 0x111220, 0x111221, 188, 188, true, true},
    {1183, 1182, 16387, 0x11122D, 0x11122C, 728, 280, true, true},
    {1185, 1184, 16388, 0x11122F, 0x11122E, 612, 164, true, true},
    {1187, 1186, 16389, 0x1111D1, 0x1111D0, 620, 172, true, true},
    {1189, 1188, 16390, 0x11122A, 0x111229, 88, 88, true, true},
    {1190, 0, 16391, 0x1111D6, 0, 2652, 340, false, false},
    {1191, 0, 16392, 0x1111D5, 0, 104, 104, false, false},
    {1193, 1192, 16386, 0x1111D7, 0x1111D8, 172, 80, false, false},
    {1195, 1194, 16393, 0x111238, 0x111237, 1424, 1424, true, true},
    {1196, 1197, 16416, 0x111242, 0x111243, 72, 72, true, true},
    {1198, 1199, 16417, 0x111245, 0x111246, 476, 476, false, false},
    {2001, 2002, 16419, 0x111250, 0x111251, 664, 120, true, true},
    {1204, 1205, 16422, 0x11125A, 0x11125B, 20, 20, false, false},
    {2005, 2006, 2005, 0x11125C, 0x11125D, 1344, 744, false, false},
    {2007, 2008, 2007, 0x11125E, 0x11125F, 1060, 580, false, false},
    {2009, 2010, 2009, 0x111263, 0x111264, 112, 112, true, true},
    {2011, 2012, 2011, 0x111265, 0x111266, 552, 552, true, true},
    {2015, 2016, 2015, 0x111269, 0x11126A, 128, 128, true, true},
    {2018, 2019, 2018, 0x11126C, 0x11126D, 104, 104, true, true},
    {2020, 2020, 2020, 0x11126E, 0x11126E, 8, 8, true, true},
    {2021, 2022, 2021, 0x11126F, 0x111270, 660, 660, false, false},
    {2023, 2023, 2023, 0x111271, 0x111271, 68, 68, true, true},
    {2030, 2031, 2030, 0x111277, 0x111278, 848, 848, true, true},
    {2032, 2033, 2032, 0x11127B, 0x11127C, 276, 276, false, false},
    {2037, 2038, 2037, 0x111280, 0x111281, 396, 396, true, true},
    {2039, 2040, 2039, 0x111282, 0x111283, 336, 336, false, false},
};

using W = WireHeader;

// A single 32-bit word used as the element of a repeated array: 2037 has 66 words from +4, ending
// at 268, and 2039 has 67, ending at 272.
constexpr FieldOp kOne32[] = {Swap32(0, 0)};

constexpr FieldOp k16384[] = {Copy(4, 4, 32),        Copy(36, 36, 4),        Milli32(40, 40, 3), Milli32(44, 44, 3),
                              Milli32(48, 48, 3),    Milli32(52, 52, 3),     Milli32(56, 56, 3), Milli32(60, 60, 3),
                              Swap32(64, 64),        Milli32(68, 68, 1)};
// Caller offsets lie further apart than wire offsets here. Wire +4, +8, +12, +16 and +17 land at
// caller +4, +36, +68, +100 and +108, which is how an 80-byte wire record maps onto 172 caller
// bytes.
constexpr FieldOp k16386[] = {Mask32(4, 4), Mask32(8, 36), Mask32(12, 68), Flags(16, 100, 1), Copy(17, 108, 1)};
// Wire byte 230 fills caller byte 678, between the bytes that come from wire 222 and 223. The
// caller's order of these single bytes therefore differs from the wire's.
constexpr FieldOp k16387[] = {Copy(4, 4, 32),    Swap16(36, 36),    Copy(38, 38, 1),   Swap32(40, 40),
                              Copy(44, 44, 112), Flags(156, 156, 64), Flags(220, 668, 1), Copy(221, 676, 1),
                              Copy(222, 677, 1), Copy(230, 678, 1), Copy(223, 679, 1), Swap16(224, 680),
                              Copy(226, 682, 1), Copy(227, 683, 1), Swap16(228, 684)};
constexpr FieldOp k16388[] = {Copy(4, 4, 32),     Swap16(36, 36),    Swap16(38, 38),    Flags(40, 40, 64),
                              Copy(104, 552, 1), Copy(105, 553, 1), Swap16(106, 554), Copy(108, 556, 1)};
constexpr FieldOp k16389[] = {Copy(4, 4, 32), Swap16(36, 36), Flags(40, 40, 64)};
constexpr FieldOp k16390[] = {Copy(4, 4, 32), Swap16(36, 36), Swap16(38, 38), Swap32(40, 40), Copy(44, 44, 6)};
// Four 64-byte blocks at wire +4, +68, +132 and +196 spread to caller +4, +516, +1028 and +1540, a
// caller stride of 512 against a wire stride of 64.
constexpr FieldOp k16391[] = {Flags(4, 4, 64),       Flags(68, 516, 64), Flags(132, 1028, 64),
                              Flags(196, 1540, 64), Mask32(260, 2052),  Flags(264, 2084, 64)};
constexpr FieldOp k16392[] = {Flags(4, 4, 1)};
// Each 112-byte entry copies its first 68 bytes and the six bytes at +74. Bytes 68 to 73, and
// everything from byte 80 on, are not carried.
constexpr FieldOp kEntry16417[] = {Copy(0, 0, 68), Copy(74, 74, 6)};
// Four entries from +4 end at 4 + 4 × 112 = 452, where the two 16-bit words begin. The 20-byte
// tail then ends at 476, the record size.
constexpr FieldOp k16417[] = {Repeat(4, 4, 4, 112, 112, kEntry16417), Swap16(452, 452), Swap16(454, 454),
                              Copy(456, 456, 20)};
constexpr FieldOp k16419[] = {Swap16(4, 4), Swap16(6, 6), Copy(8, 8, 4), Swap16(12, 12), Copy(15, 15, 1),
                              Copy(36, 36, 4)};
// The word at 16 travels only in modes 0 and 1.
constexpr FieldOp k16419Mode[] = {Swap32(16, 16)};
// Sixteen bytes copied as they lie; the record is 20 bytes with its size word.
constexpr FieldOp k16422[] = {Copy(4, 4, 16)};
// An address entry (wire 136 / ZXR 256) with its own size words.
constexpr FieldOp kAddrEntry[] = {SizeWord(0, 0, 256, 256), Addr(4, 4, 1), Swap16(28, 148), Copy(30, 150, 106)};
// Four address entries from +4 end at wire 4 + 4 × 136 = 548 and caller 4 + 4 × 256 = 1028,
// exactly where the 75-byte copy starts. The last address lies at wire 656 and caller 1136.
constexpr FieldOp k2005[] = {Repeat(4, 4, 4, 136, 256, kAddrEntry), Copy(548, 1028, 75), Copy(624, 1104, 32),
                             Addr(656, 1136, 1)};
constexpr FieldOp k2007[] = {Repeat(4, 4, 4, 136, 256, kAddrEntry)};
constexpr FieldOp k2009[] = {Copy(4, 4, 38), Swap16(44, 44), Swap16(46, 46)};
constexpr FieldOp k2011[] = {Copy(4, 4, 548)};
constexpr FieldOp kEntry2015[] = {Copy(0, 0, 1), Swap16(4, 4), Copy(6, 6, 5), Swap16(12, 12), Copy(14, 14, 5)};
constexpr FieldOp k2015[] = {Repeat(4, 4, 3, 20, 20, kEntry2015)};
constexpr FieldOp k2018[] = {Copy(4, 4, 1), Copy(8, 8, 48)};
// There is no size word, so the record's first field sits at offset 0.
constexpr FieldOp k2020[] = {Swap16(0, 0), Copy(2, 2, 5)};
constexpr FieldOp k2021[] = {Copy(4, 4, 528)};
constexpr FieldOp k2023[] = {Copy(4, 4, 2)};
constexpr FieldOp k2030[] = {Copy(4, 4, 225), Copy(232, 232, 104)};
constexpr FieldOp k2032[] = {Copy(4, 4, 2), Swap32(8, 8), Swap32(12, 12), Swap32(16, 16)};
constexpr FieldOp k2037[] = {Repeat(4, 4, 66, 4, 4, kOne32)};
constexpr FieldOp k2039[] = {Repeat(4, 4, 67, 4, 4, kOne32)};

// getError 6 throughout; `setError` 0 when a set writes the size word
// without reading dwSize.
template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, const FieldOp (&ops)[N], uint8_t setError,
                   Serves serves = Serves::Both)
{
    // L takes the ZXR size before the wire size, the reverse of MakeLayout. Get errors are always
    // 6, and set errors are whatever setError the entry passes.
    return MakeLayout(code, wireSize, zxrSize, W::Long, true, 6, setError, true, serves, ops);
}

// Apart from the forwarded 16393 and 16416, only the codes listed here are converted by this unit.
// 16391 and 16392 are get-only.
constexpr Layout kLayouts[] = {
    L(16384, 188, 188, k16384, 0),    L(16386, 172, 80, k16386, 17),   L(16387, 728, 280, k16387, 0),
    L(16388, 612, 164, k16388, 0),    L(16389, 620, 172, k16389, 0),   L(16390, 88, 88, k16390, 0),
    L(16391, 2652, 340, k16391, 0, Serves::GetOnly),                   L(16392, 104, 104, k16392, 0, Serves::GetOnly),
    L(16417, 476, 476, k16417, 17),   L(16419, 664, 120, k16419, 17),  L(16422, 20, 20, k16422, 17),
    L(2005, 1344, 744, k2005, 6),     L(2007, 1060, 580, k2007, 6),    L(2009, 112, 112, k2009, 6),
    L(2011, 552, 552, k2011, 6),      L(2015, 128, 128, k2015, 6),     L(2018, 104, 104, k2018, 6),
    MakeLayout(2020, 8, 8, W::None, false, 0, 0, true, Serves::Both, k2020),
    L(2021, 660, 660, k2021, 6),      L(2023, 68, 68, k2023, 6),       L(2030, 848, 848, k2030, 17),
    L(2032, 276, 276, k2032, 17),     L(2037, 396, 396, k2037, 17),    L(2039, 336, 336, k2039, 17),
};
// This layout has no header, no size check and no zero-fill. It converts the one word at +16 of a
// 16419 record that the full layout has already run over.
constexpr Layout k16419ModeLayout = MakeLayout(16419, 120, 664, W::None, false, 0, 0, false, Serves::Both, k16419Mode);

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return ValidLayout(k16419ModeLayout);
}
static_assert(AllValid(), "a field of the unit's layouts lies outside its record or over another field");

} // namespace

int LookupCfgCmd1180(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

const CfgRow* Unit16386Rows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

// Returns null for 16393 and 16416, which this unit forwards rather than converts.
const Layout* Unit16386Layout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertCfgByCode16386(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    // These two codes are forwarded before any check is made here. The 4219 converter's result, -2
    // included, is returned as it stands.
    if (code == 16393 || code == 16416)
        return ConvertCfgByCode4219(code, wire, zxr, direction, version);
    const Layout* l = Unit16386Layout(code);
    // Unknown codes get -2 before the pointers are checked, so no error is set for them.
    if (l == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The get-only records have no way to the device.
    if (direction == 0 && l->serves == Serves::GetOnly)
        return Fail(17);
    // A failed layout stops the call before the follow-ups. On a set, 2005 and 2007 then receive
    // their caller size in the wire size word: 1344 and 1060 rather than 744 and 580.
    if (RunLayout(*l, wire, zxr, int(direction)) != 0)
        return -1;
    // The mode byte at +15 is read from the caller's record. On a get the layout has just copied
    // it from wire +15; on a set it is the caller's, so both directions choose alike. Modes above
    // 1 leave the word at +16 unconverted.
    if (code == 16419 && (zxr[15] == 0 || zxr[15] == 1))
        RunLayout(k16419ModeLayout, wire, zxr, int(direction));
    // These two records are sent with the size word of their caller's form.
    if (direction == 0 && (code == 2005 || code == 2007))
        PutBe32(wire, l->zxrSize);
    return 0;
}

} // namespace zcfg
