/*
 * Dispatches the base configuration codes. A code with a layout in kLayouts runs through RunLayout
 * in either direction, code 4213 goes to ConvertFourWords, and any other code is offered to the
 * family dispatchers in turn. Each family answers -2 for a code it does not own, and the first
 * other answer is returned. The user-list layouts carry UniqueUserNames as an extra check.
 * ConvertBaseParamByCodeEx handles three IP channel codes on its own, with a version gate on 4216.
 */
#include "ConvertBaseParam.h"

#include <cstring>

#include "ConvertCfgCode4219.h"
#include "ConvertAlarmCfgParam.h"
#include "FieldConvert.h"
#include "ConvertCompParam.h"
#include "ConvertIpChanParam.h"
#include "ConvertNetServiceParam.h"
#include "ConvertOtherBaseParam.h"
#include "ConvertPicParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

// A user list to be set may not name one user twice (empty names never
// clash). Checked before the record's size, as devices rely on error 79.
template <uint32_t Users, uint32_t EntrySize>
int UniqueUserNames(const uint8_t* zxr)
{
    constexpr uint32_t kNameSize = 32;
    // Entries start after the 4-byte size word.
    const uint8_t* entries = zxr + 4;
    for (uint32_t i = 0; i < Users; ++i) {
        const char* a = reinterpret_cast<const char*>(entries + i * EntrySize);
        if (a[0] == '\0')
            continue;
        for (uint32_t k = i + 1; k < Users; ++k) {
            const char* b = reinterpret_cast<const char*>(entries + k * EntrySize);
            // strncmp stops at 32 bytes, so two names that agree in their first 32 bytes clash
            // even without a terminator. Sixteen users make 120 pairs and 32 users make 496. Error
            // 79 is set here directly.
            if (b[0] != '\0' && std::strncmp(a, b, kNameSize) == 0) {
                GetGlobalCtrl()->SetLastError(79);
                return -1;
            }
        }
    }
    return 0;
}

// Local permissions are bits 0-11 of the mask word, remote ones bits 12-31.
constexpr FieldOp kUser[] = {
    Copy(0, 0, 32), Copy(32, 32, 16), Bits(48, 48, 0, 12, 4), Bits(48, 176, 12, 20, 4), Ipv4(52, 304, 1),
    Copy(56, 320, 6),
};
// 4 + 16 × 64 = 1028 device bytes and 4 + 16 × 328 = 5252 caller bytes, the sizes the 4108 layout
// declares.
constexpr FieldOp kUserList[] = {Repeat(4, 4, 16, 64, 328, kUser)};

// The wire keeps the channel masks in the order 1, 2, 0.
constexpr FieldOp kUserEx[] = {
    Copy(0, 0, 32),   Copy(32, 32, 16), Bits(48, 48, 0, 12, 4), Bits(48, 180, 12, 20, 4), Swap32(52, 176),
    Swap32(56, 312), Swap32(60, 308), Ipv4(64, 316, 1),        Copy(68, 332, 6),
};
// 4 + 16 × 76 = 1220 and 4 + 16 × 340 = 5444, matching the 4120 layout.
constexpr FieldOp kUserListEx[] = {Repeat(4, 4, 16, 76, 340, kUserEx)};

// Wire channel mask i carries permission array 0, 3, 4, 1, 2, 5, 6, 7; only
// the first 8 bytes (channels 0-63) of each 16-byte mask travel.
constexpr uint32_t ChanMask(uint32_t i) { return 52 + 16 * i; }
// Masks lie 16 bytes apart from 52 and arrays 64 bytes apart from 112; for example, mask 1 at 68
// fills array 3 at 304.
constexpr uint32_t ChanPerm(uint32_t a) { return 112 + 64 * a; }
constexpr FieldOp kUserWide[] = {
    Masked(0, 0, 32),
    Masked(32, 32, 16),
    Bits(48, 48, 0, 12, 1),
    Bits(48, 80, 12, 20, 1),
    FlagsNonZero(ChanMask(0), ChanPerm(0), 8),
    FlagsNonZero(ChanMask(1), ChanPerm(3), 8),
    FlagsNonZero(ChanMask(2), ChanPerm(4), 8),
    FlagsNonZero(ChanMask(3), ChanPerm(1), 8),
    FlagsNonZero(ChanMask(4), ChanPerm(2), 8),
    FlagsNonZero(ChanMask(5), ChanPerm(5), 8),
    FlagsNonZero(ChanMask(6), ChanPerm(6), 8),
    FlagsNonZero(ChanMask(7), ChanPerm(7), 8),
    Addr(180, 624, 1),
    Copy(204, 768, 6),
    Copy(210, 774, 4),
};
// 4 + 32 × 244 = 7812 and 4 + 32 × 792 = 25348, matching the 4177 layout.
constexpr FieldOp kUserListWide[] = {Repeat(4, 4, 32, 244, 792, kUserWide)};

// Network interfaces. Every IPv4 address of these records travels with its
// octets reversed.
constexpr FieldOp kNetif[] = {Ipv4(0, 0, 1), Ipv4(4, 16, 1), Swap32(8, 32), Swap16(12, 36), Copy(16, 38, 6)};
// Two interfaces of 24 device and 44 caller bytes end at 52 and 92, where the next fields begin.
constexpr FieldOp kNetCfg[] = {
    Repeat(4, 4, 2, 24, 44, kNetif),
    Ipv4(52, 92, 1),
    Swap16(56, 108),
    Swap16(58, 372),
    Ipv4(60, 110, 1),
    Ipv4(64, 126, 1),
    Ipv4(68, 142, 1),
    Ipv4(72, 158, 1),
    Copy(76, 174, 128),
    Swap32(204, 304),
    Copy(208, 308, 32),
    Copy(240, 340, 16),
    Ipv4(260, 356, 1),
};

constexpr FieldOp kNetifV2[] = {
    Addr(0, 0, 1), Addr(24, 144, 1), Swap32(48, 288), Swap16(52, 292), Swap16(54, 294), Copy(56, 296, 6),
};
// wPortA (caller offset 1404) has no place on the wire.
constexpr FieldOp kNetCfgV2[] = {
    Repeat(4, 4, 2, 64, 304, kNetifV2),
    Addr(132, 612, 1), Addr(156, 756, 1), Addr(180, 900, 1),
    Swap16(204, 1044), Swap16(206, 1046), Swap16(208, 1048), Copy(210, 1050, 1),
    Addr(220, 1052, 1), Addr(244, 1196, 1), Copy(268, 1340, 64), Swap16(334, 1406),
    Addr(340, 1408, 1), Addr(364, 1552, 1), Swap32(388, 1696), Copy(392, 1700, 32), Copy(424, 1732, 16),
    Addr(444, 1748, 1),
};

// Interfaces 2 and 3 carry no fifth address pair.
constexpr FieldOp kNetifV3[] = {
    Addr(0, 0, 1), Addr(24, 144, 1), Swap32(48, 288), Swap16(54, 294), Copy(56, 296, 6), Copy(64, 304, 1),
    Addr(68, 308, 1), Addr(92, 452, 1), Addr(116, 596, 1),
};
constexpr FieldOp kNetifV3Short[] = {
    Addr(0, 0, 1), Addr(24, 144, 1), Swap32(48, 288), Swap16(54, 294), Copy(56, 296, 6), Copy(64, 304, 1),
    Addr(92, 452, 1), Addr(116, 596, 1),
};
// The full form covers interfaces 0 and 1 (8 + 2 × 140 = 288) and the short form covers 2 and 3.
// Four interfaces end at 568 on the device and 2968 on the caller side, the offsets of the next
// address.
constexpr FieldOp kNetCfgV3[] = {
    Copy(4, 4, 1), Copy(5, 5, 1),
    Repeat(8, 8, 2, 140, 740, kNetifV3),
    Repeat(8 + 2 * 140, 8 + 2 * 740, 2, 140, 740, kNetifV3Short),
    Addr(568, 2968, 1), Addr(592, 3112, 1), Addr(616, 3256, 1),
    Swap16(640, 3400), Swap16(642, 3402), Swap16(644, 3404), Copy(646, 3406, 64),
    Swap16(710, 3470), Swap16(712, 3472), Swap16(714, 3474), Addr(724, 3482, 1),
    Swap32(748, 3628), Copy(752, 3632, 32), Copy(784, 3664, 16), Addr(804, 3680, 1),
};

// Code 4105: six words swapped, the first one (a size word) unchecked.
constexpr FieldOp kWord32[] = {Swap32(0, 0)};
// 6 words of 4 bytes make the 24-byte record of code 4105.
constexpr FieldOp kSixWords[] = {Repeat(0, 0, 6, 4, 4, kWord32)};

using W = WireHeader;
constexpr Layout kLayouts[] = {
    MakeLayout(4105, 24, 24, W::None, false, 0, 0, false, Serves::Both, kSixWords),
    MakeLayout(4097, 264, 376, W::Long, true, 6, 17, true, Serves::Both, kNetCfg),
    MakeLayout(4174, 492, 1956, W::Long, true, 6, 17, true, Serves::Both, kNetCfgV2),
    MakeLayout(4224, 852, 3848, W::Long, true, 6, 17, true, Serves::Both, kNetCfgV3),
    MakeLayout(4108, 1028, 5252, W::Long, true, 6, 17, true, Serves::Both, kUserList, UniqueUserNames<16, 328>),
    MakeLayout(4120, 1220, 5444, W::Long, true, 6, 17, true, Serves::Both, kUserListEx, UniqueUserNames<16, 340>),
    MakeLayout(4177, 7812, 25348, W::Long, true, 6, 17, true, Serves::Both, kUserListWide,
               UniqueUserNames<32, 792>),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
// A base layout that fails ValidLayout stops the build.
static_assert(AllValid(), "a field of the base layouts lies outside its record or over another field");

// The newer base codes; the two records the unit of codes 16384-16422
// borrows from the same file are that unit's to dispatch.
int NewerBaseByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    // Codes 16384..20479 answer -2 so that their own unit dispatches them, even those
    // ConvertCfgByCode4219 could convert.
    if (code >= 16384 && code < 20480)
        return -2;
    return ConvertCfgByCode4219(code, wire, zxr, direction, version);
}

int Run(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Only called with codes present in kLayouts, so the lookup never yields null here.
    return RunLayout(*BaseLayout(code), wire, zxr, int(direction));
}

} // namespace

const Layout* BaseLayout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertBaseParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    const Layout* l = BaseLayout(code);
    // The layout table is searched first, so a code listed there never reaches the families.
    if (l != nullptr)
        return RunLayout(*l, wire, zxr, int(direction));
    if (code == 4213)
        return ConvertFourWords(wire, zxr, int(direction)) == 0 ? 0 : -1;
    // The families of the base unit, each owning its own codes.
    using Family = int (*)(uint32_t, uint8_t*, uint8_t*, uint32_t, uint32_t);
    // Order matters: the first family whose answer is not -2 ends the search, and that includes
    // failures such as -1.
    for (Family family : {ConvertPictureByCode, ConvertAlarmCfgByCode, ConvertCompByCode, ConvertOtherBaseByCode,
                          ConvertNetServiceByCode, NewerBaseByCode}) {
        const int result = family(code, wire, zxr, direction, version);
        if (result != -2)
            return result;
    }
    return -2;
}

int ConvertBaseParamByCodeEx(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version)
{
    switch (code) {
    case 4201: return ConvertCfg4201(wire, zxr, direction);
    // For a device at or below kVersionIpChanExLast, 4216 answers -2, as for a code not owned.
    case 4216: return version > kVersionIpChanExLast ? ConvertCfg4216(wire, zxr, direction) : -2;
    case 4221: return ConvertCfg4221(wire, zxr, direction);
    default: return -2;
    }
}

int ConvertCfg4097(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4097, wire, zxr, direction);
}

int ConvertCfg4174(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4174, wire, zxr, direction);
}

int ConvertCfg4224(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4224, wire, zxr, direction);
}

int ConvertCfg4108(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4108, wire, zxr, direction);
}

int ConvertCfg4120(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4120, wire, zxr, direction);
}

int ConvertCfg4177(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return Run(4177, wire, zxr, direction);
}

} // namespace zcfg
