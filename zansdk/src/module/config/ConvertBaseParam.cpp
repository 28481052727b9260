#include "ConvertBaseParam.h"

#include <cstring>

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
    const uint8_t* entries = zxr + 4;
    for (uint32_t i = 0; i < Users; ++i) {
        const char* a = reinterpret_cast<const char*>(entries + i * EntrySize);
        if (a[0] == '\0')
            continue;
        for (uint32_t k = i + 1; k < Users; ++k) {
            const char* b = reinterpret_cast<const char*>(entries + k * EntrySize);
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
constexpr FieldOp kUserList[] = {Repeat(4, 4, 16, 64, 328, kUser)};

// The wire keeps the channel masks in the order 1, 2, 0.
constexpr FieldOp kUserEx[] = {
    Copy(0, 0, 32),   Copy(32, 32, 16), Bits(48, 48, 0, 12, 4), Bits(48, 180, 12, 20, 4), Swap32(52, 176),
    Swap32(56, 312), Swap32(60, 308), Ipv4(64, 316, 1),        Copy(68, 332, 6),
};
constexpr FieldOp kUserListEx[] = {Repeat(4, 4, 16, 76, 340, kUserEx)};

// Wire channel mask i carries permission array 0, 3, 4, 1, 2, 5, 6, 7; only
// the first 8 bytes (channels 0-63) of each 16-byte mask travel.
constexpr uint32_t ChanMask(uint32_t i) { return 52 + 16 * i; }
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
constexpr FieldOp kUserListWide[] = {Repeat(4, 4, 32, 244, 792, kUserWide)};

using W = WireHeader;
constexpr Layout kLayouts[] = {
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
static_assert(AllValid(), "a field of the base layouts lies outside its record or over another field");

int Run(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(*BaseLayout(code), wire, zxr, int(direction));
}

} // namespace

const Layout* BaseLayout(uint32_t code)
{
    for (const Layout& l : kLayouts)
        if (l.code == code)
            return &l;
    return nullptr;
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
