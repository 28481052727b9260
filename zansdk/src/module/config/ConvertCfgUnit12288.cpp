/*
 * Converts the records of codes 12288-12297 between the device's big-endian wire form and the
 * caller's form, and maps their SDK commands through one row table. The dispatcher sends 12288 and
 * 12292 to their own converters and every other code to its entry in kLayouts. For 12289 it then
 * runs partial layouts chosen by a mode word and a sub-mode byte, and these run only after the
 * full 12289 layout has succeeded. Direction 0 builds the wire record from the caller's, and any
 * other value fills the caller's record from the wire.
 */
#include "ConvertCfgUnit12288.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConvertSharedParam.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

// The 306 and 308 sets send no channel.
constexpr CfgRow kRows[] = {
    // sdk get, sdk set, code, device get, device set, ZXR size, wire size, channel get/set
    {305, 0, 12288, 0x20140, 0, 1048, 1048, false, false},
    {307, 306, 12289, 0x20141, 0x20142, 296, 236, false, false},
    {309, 308, 12290, 0x20143, 0x20144, 8, 8, false, false},
    {3209, 3210, 12292, 0x11300B, 0x11300C, 15332, 15332, true, true},
    {3211, 3212, 12293, 0x11300D, 0x11300E, 68, 68, true, true},
    {3218, 3219, 12294, 0x113015, 0x113016, 36, 36, true, true},
    {3221, 0, 12295, 0x113018, 0, 44, 44, false, false},
    {3232, 3233, 12296, 0x113021, 0x113022, 1048, 1048, true, true},
    {3234, 3235, 12297, 0x113023, 0x113024, 36, 36, true, true},
};

using W = WireHeader;

// 12288: at most 20 entries of 52 bytes from +8, behind a count word.
constexpr uint32_t k12288MaxEntries = 20;
// One 52-byte entry: 32 bytes copied as they lie, then five 32-bit words swapped at +32 to +48.
constexpr FieldOp k12288Entry[] = {Copy(0, 0, 32),   Swap32(32, 32), Swap32(36, 36),
                                   Swap32(40, 40), Swap32(44, 44), Swap32(48, 48)};
// The entries start at +8 on both sides with a stride of 52, so 20 entries end at 8 + 20 × 52 =
// 1048, which is the full record; the count word at +4 is swapped beside them.
constexpr FieldOp k12288Entries[] = {Repeat(8, 8, k12288MaxEntries, 52, 52, k12288Entry), Swap32(4, 4)};

// 12289: the addresses travel with their octets reversed; the six bytes at
// wire +12 go to the caller only (a set leaves them zero on the wire).
constexpr FieldOp k12289[] = {
    Ipv4(4, 4, 1),   Ipv4(8, 20, 1),  Swap32(20, 44),  Swap32(24, 48),   Ipv4(28, 52, 1),
    Ipv4(32, 68, 1), Ipv4(36, 84, 1), Copy(48, 108, 32), Swap32(80, 140), Swap32(84, 144),
};
// Run only on a get, so these six bytes never travel back to the device.
constexpr FieldOp k12289Six[] = {Copy(12, 36, 6)};
// Mode blocks, by the mode at caller +144 / wire +84.
constexpr FieldOp kMode1[] = {Swap32(88, 148), Swap32(92, 152), Swap32(96, 156), Swap32(100, 160),
                              Copy(104, 164, 4 * 33)};
constexpr FieldOp kMode2[] = {Swap32(88, 148), Copy(92, 152, 63), Copy(155, 215, 1)};
constexpr FieldOp kMode3[] = {Copy(88, 148, 2)};
// Sub-modes 0 and 1 carry the 96-byte tail (three 32-byte blocks) behind their bytes.
constexpr FieldOp kSub0[] = {Copy(92, 152, 2), Copy(96, 156, 96)};
constexpr FieldOp kSub1[] = {Copy(92, 152, 4), Copy(96, 156, 96)};
constexpr FieldOp kSub2[] = {Copy(92, 152, 1), Copy(96, 156, 32), Copy(128, 188, 32)};

constexpr FieldOp k12290[] = {Swap32(4, 4)};
constexpr FieldOp k12293[] = {Copy(4, 4, 3)};
constexpr FieldOp k12294[] = {Copy(4, 4, 1)};
// Two words in the caller's byte order.
constexpr FieldOp k12295[] = {Copy(4, 4, 8)};
constexpr FieldOp k12296[] = {Copy(4, 4, 2), Copy(24, 24, 1024)};
constexpr FieldOp k12297[] = {Copy(4, 4, 1), Swap32(8, 8), Swap32(12, 12), Swap16(16, 16), Swap16(18, 18)};
constexpr FieldOp kInquest[] = {Swap16(4, 4), Swap16(6, 6), Copy(8, 8, 1)};

template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, const FieldOp (&ops)[N])
{
    // L takes the ZXR size before the wire size, the reverse of MakeLayout's order. Every layout
    // built with it has a long header, the dwSize check, get error 6, set error 17, zero-fill and
    // both directions.
    return MakeLayout(code, wireSize, zxrSize, W::Long, true, 6, 17, true, Serves::Both, ops);
}
// A part of the 12289 record run after its header.
template <size_t N>
constexpr Layout Part(const FieldOp (&ops)[N])
{
    // These have no header, no size check and no zero-fill. Each one touches only its own fields
    // of a 12289 record that the full layout has already run over.
    return MakeLayout(12289, 236, 296, W::None, false, 0, 0, false, Serves::Both, ops);
}

// These are the only codes that Find can resolve. 12288 and 12292 are not listed; the dispatcher
// routes them before it looks anything up.
constexpr Layout kLayouts[] = {
    L(12289, 296, 236, k12289), L(12290, 8, 8, k12290),     L(12293, 68, 68, k12293),
    L(12294, 36, 36, k12294),   L(12295, 44, 44, k12295),   L(12296, 1048, 1048, k12296),
    L(12297, 36, 36, k12297),
};
constexpr Layout k12288Layout = MakeLayout(12288, 1048, 1048, W::Long, true, 6, 17, true, Serves::GetOnly,
                                           k12288Entries);
// This layout is not in kLayouts, so the dispatcher never finds it; only ConvertInquestParam runs
// it.
constexpr Layout kInquestLayout = L(0, 44, 44, kInquest);
constexpr Layout kSix = Part(k12289Six);
constexpr Layout kMode1Layout = Part(kMode1);
constexpr Layout kMode2Layout = Part(kMode2);
constexpr Layout kMode3Layout = Part(kMode3);
constexpr Layout kSub0Layout = Part(kSub0);
constexpr Layout kSub1Layout = Part(kSub1);
constexpr Layout kSub2Layout = Part(kSub2);

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    for (const Layout* l : {&k12288Layout, &kInquestLayout, &kSix, &kMode1Layout, &kMode2Layout, &kMode3Layout,
                            &kSub0Layout, &kSub1Layout, &kSub2Layout})
        if (!ValidLayout(*l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the unit's layouts lies outside its record or over another field");

const Layout* Find(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int Convert12289(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Find cannot return null here because 12289 is in kLayouts. A failed main layout stops the
    // call before any mode block runs.
    if (RunLayout(*Find(12289), wire, zxr, int(direction)) != 0)
        return -1;
    const int d = int(direction);
    if (direction != 0)
        RunLayout(kSix, wire, zxr, d);
    // The mode is read from the caller's record after the main layout. On a get it has just been
    // swapped in from wire +84; on a set it is the caller's own value. Either way both directions
    // choose the same blocks.
    const uint32_t mode = GetHost32(zxr + 144);
    if (mode == 1) {
        RunLayout(kMode1Layout, wire, zxr, d);
    } else if (mode == 2 || mode == 4) {
        RunLayout(kMode2Layout, wire, zxr, d);
    } else if (mode == 3 || mode == 5) {
        RunLayout(kMode3Layout, wire, zxr, d);
        // The sub-mode byte at caller +149 was just copied from wire +89 by kMode3 on a get.
        // Sub-modes above 2 add nothing.
        const uint8_t sub = zxr[149];
        if (sub == 0)
            RunLayout(kSub0Layout, wire, zxr, d);
        else if (sub == 1)
            RunLayout(kSub1Layout, wire, zxr, d);
        else if (sub == 2)
            RunLayout(kSub2Layout, wire, zxr, d);
    }
    // The results of the partial layouts are not checked; only the main layout can fail this call.
    return 0;
}

} // namespace

int LookupCfgCmd305(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

// Nine rows in static storage; the pointer stays valid for the life of the program.
const CfgRow* Unit12288Rows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

// The count is read in wire order and checked before the layout runs. A refused answer is
// therefore rejected before this function writes anything into the caller's record.
int ConvertCfg12288(uint8_t* wire, uint8_t* zxr)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The record holds 20 entries; a device count beyond that is refused
    // rather than read past the record.
    if (GetBe32(wire) == 1048 && GetBe32(wire + 4) > k12288MaxEntries)
        return Fail(6);
    // The count check above applies only when the wire size word is 1048. Any other size is left
    // to the layout's own size check.
    if (RunLayout(k12288Layout, wire, zxr, 1) != 0)
        return -1;
    // Entries past the count stay zero.
    const uint32_t n = GetHost32(zxr + 4);
    // Example: a count of 3 clears entries 3 to 19, from caller +164 up to +1048. A count of 20
    // clears nothing.
    for (uint32_t i = n; i < k12288MaxEntries; ++i)
        std::memset(zxr + 8 + 52 * i, 0, 52);
    return 0;
}

int ConvertInquestParam(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    return RunLayout(kInquestLayout, wire, zxr, int(direction));
}

int ConvertCfgByCode12289(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    switch (code) {
    // 12288 and 12292 bypass the table and the pointer check below. ConvertCfg12288 makes its own
    // check.
    case 12288: return ConvertCfg12288(wire, zxr);
    case 12292: return ConvertCfg12292(wire, zxr, direction);
    default: break;
    }
    const Layout* l = Find(code);
    // The pointers are checked only at this point, so an unknown code gets -2 without setting an
    // error.
    if (l == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // 12289 needs its mode blocks after the main layout; every other code is converted by its
    // layout alone.
    if (code == 12289)
        return Convert12289(wire, zxr, direction);
    return RunLayout(*l, wire, zxr, int(direction));
}

} // namespace zcfg
