/*
 * Converts three generations of IP-channel records (codes 4201, 4216, 4221) between device wire
 * bytes and caller ZXR records, and moves caller records between the older and newer shapes. Fixed
 * parts go through Layout tables run by RunLayout. The newest record's 64 stream sources form a
 * union whose type byte picks one of six member layouts, so ConvertCfg4221 runs its table and then
 * each source by hand. The older-to-newer functions check the source size word, set last error 17
 * on a mismatch, and copy by hand.
 */
#include "ConvertIpChanParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

constexpr uint32_t kShortDev = 112, kShortDevZxr = 232;
constexpr uint32_t kWideDev = kIpDevEntryWire, kWideDevZxr = kIpDevEntryZxr;
constexpr uint32_t kChanEntry = kIpChanEntrySize;
constexpr uint32_t kSource = 256, kSourceZxr = 496;
constexpr uint32_t kMember = 252, kMemberZxr = 492;

constexpr FieldOp kShortEntry[] = {
    Swap32(0, 0), Copy(4, 4, 32), Copy(36, 36, 16), Addr(56, 52, 1), Swap16(76, 196), Copy(78, 198, 34),
};
// There are 32 short entries, filling wire 4 to 4 + 32 * 112 = 3588 and caller 4 to 4 + 32 * 232 =
// 7428. Four flag bytes become 32 caller bytes, and 32 channel entries of 36 bytes end the record
// at 4744 and 8612.
constexpr FieldOp kIpChan[] = {
    Repeat(4, 4, 32, kShortDev, kShortDevZxr, kShortEntry), FlagsNonZero(3588, 7428, 4), Copy(3592, 7460, 1152),
};
// With 176/296-byte entries the flags start at 4 + 32 * 176 = 5636 and 4 + 32 * 296 = 9476, and
// the record ends at 6792 and 10660.
constexpr FieldOp kIpChanEx[] = {
    Repeat(4, 4, 32, kWideDev, kWideDevZxr, kIpDevEntryOps), FlagsNonZero(5636, 9476, 4), Copy(5640, 9508, 1152),
};
// What both directions of the newest record convert; the stream sources
// follow by hand, as their type chooses their layout.
constexpr FieldOp kIpChanV2[] = {
    Swap32(8, 8), Swap32(12, 12), Swap32(16, 16), FlagsNonZero(20, 20, 4),
    Repeat(28, 84, 64, kWideDev, kWideDevZxr, kIpDevEntryOps),
};

// Members of the stream-source union (offsets within the member).
constexpr FieldOp kMember0[] = {Copy(0, 0, kChanEntry)};
constexpr FieldOp kMember1[] = {
    Copy(4, 4, 1),       Addr(8, 8, 1),       Swap16(32, 152),     Copy(34, 154, 1),    Addr(104, 224, 1),
    Swap16(128, 368),    Copy(130, 370, 3),   Copy(134, 374, 4),   Copy(140, 380, 64),  Copy(204, 444, 32),
    Copy(236, 476, 16),
};
constexpr FieldOp kMember2[] = {
    Copy(0, 0, 1),      Addr(4, 4, 0),       Swap16(28, 148),     Swap16(30, 150),     Copy(32, 152, 32),
    Swap16(64, 184),    Copy(70, 190, 48),   Copy(118, 238, 32),  Copy(150, 270, 16),  Copy(166, 286, 1),
};
constexpr FieldOp kMember3[] = {
    Copy(0, 0, 1),      Addr(4, 4, 0),       Swap16(28, 148),     Copy(30, 150, 1),    Addr(32, 152, 0),
    Swap16(56, 296),    Copy(60, 300, 32),   Swap16(92, 332),     Swap16(94, 334),     Copy(96, 336, 48),
    Copy(144, 384, 32), Copy(176, 416, 16),  Swap16(192, 432),    Copy(196, 436, 2),   Copy(198, 438, 2),
};
constexpr FieldOp kMember4[] = {Copy(0, 0, kMember)};
constexpr FieldOp kMember5[] = {
    Copy(0, 0, 1),      Copy(4, 4, 64),      Swap16(68, 68),      Swap16(70, 70),      Copy(72, 72, 32),
    Swap16(104, 104),   Copy(108, 108, 80),  Copy(188, 188, 16),  Copy(204, 204, 1),
};

using W = WireHeader;
constexpr Layout kLayouts[] = {
    MakeLayout(4201, 4744, 8612, W::Long, true, 6, 17, true, Serves::Both, kIpChan),
    MakeLayout(4216, 6792, 10660, W::Long, true, 6, 17, true, Serves::Both, kIpChanEx),
    MakeLayout(4221, 27696, 50792, W::Long, true, 6, 0, true, Serves::Both, kIpChanV2),
};
// Member 1 carries a size word of its own on each side (252 / 492), written
// and never checked.
constexpr Layout kMembers[] = {
    MakeLayout(0, kMember, kMemberZxr, W::None, false, 0, 0, true, Serves::Both, kMember0),
    MakeLayout(1, kMember, kMemberZxr, W::Long, true, 0, 0, true, Serves::Both, kMember1),
    MakeLayout(2, kMember, kMemberZxr, W::None, false, 0, 0, true, Serves::Both, kMember2),
    MakeLayout(3, kMember, kMemberZxr, W::None, false, 0, 0, true, Serves::Both, kMember3),
    MakeLayout(4, kMember, kMemberZxr, W::None, false, 0, 0, true, Serves::Both, kMember4),
    MakeLayout(5, kMember, kMemberZxr, W::None, false, 0, 0, true, Serves::Both, kMember5),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    for (const Layout& l : kMembers)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the IP channel layouts lies outside its record or over another field");

// An unknown code falls back to 4201's layout; every caller here passes a listed code.
const Layout& LayoutOf(uint32_t code)
{
    const Layout* l = FindLayout(kLayouts, code);
    return l != nullptr ? *l : kLayouts[0];
}

// The sources start where 64 wide entries end: 28 + 64 * 176 = 11292 on the wire and 84 + 64 * 296
// = 19028 on the caller side.
constexpr uint32_t kV2Sources = 64;
constexpr uint32_t kV2SourceWire = 11292, kV2SourceZxr = 19028;

} // namespace

// The type byte is copied toward the destination, then read from the caller side, so both
// directions pick the same member. kMembers is indexed by type directly, which needs each layout
// to sit at the index equal to its code. Members start 4 bytes in: 4 + 252 = 256 and 4 + 492 =
// 496.
void ConvertStreamSource(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        zxr[0] = wire[0];
    else
        wire[0] = zxr[0];
    const uint8_t type = zxr[0];
    if (type >= sizeof kMembers / sizeof kMembers[0])
        return;
    RunLayout(kMembers[type], wire + 4, zxr + 4, int(direction));
}

int ConvertStreamSourceType1(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kMembers[1], wire, zxr, int(direction));
}

int ConvertCfg4201(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(LayoutOf(4201), wire, zxr, int(direction));
}

// On a get, a device size other than 6792 is only logged, and conversion goes ahead.
int ConvertCfg4216(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0 && GetBe32(wire) != 6792)
        SDK_LOG(1, "dev size%d, local size %d, size %d", int(GetBe32(wire)), 6792, 4744);
    return RunLayout(LayoutOf(4216), wire, zxr, int(direction));
}

// On a get, flag bit 32 comes from bit 0 of wire byte 24 into caller byte 52. Bit 63 comes from
// bit 7 of wire byte 27 into caller byte 83, just before the entries at 84. The sources convert in
// both directions, and their results never change the 0 returned.
int ConvertCfg4221(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(LayoutOf(4221), wire, zxr, int(direction)) != 0)
        return -1;
    if (direction != 0) {
        // Only a get reads the first word and flags 32-63.
        PutHost32(zxr + 4, GetBe32(wire + 4));
        for (uint32_t bit = 32; bit < 64; ++bit)
            zxr[20 + bit] = uint8_t((wire[20 + bit / 8] >> (bit % 8)) & 1);
    }
    for (uint32_t i = 0; i < kV2Sources; ++i)
        ConvertStreamSource(wire + kV2SourceWire + kSource * i, zxr + kV2SourceZxr + kSourceZxr * i, direction);
    return 0;
}

// This copies but never zeroes, so wide bytes 52-115 keep whatever was there;
// ConvertOldCfg1048To1060 zeroes the destination first. Going up, the short entry's first word is
// cut to its low byte.
void ConvertOldIpDevEntry(uint8_t* shortEntry, uint8_t* wideEntry, uint32_t direction)
{
    if (direction != 0) {
        wideEntry[0] = uint8_t(GetHost32(shortEntry));
        std::memcpy(wideEntry + 4, shortEntry + 4, 48);
        std::memcpy(wideEntry + 116, shortEntry + 52, 144);
        std::memcpy(wideEntry + 260, shortEntry + 196, 2);
    } else {
        PutHost32(shortEntry, wideEntry[0]);
        std::memcpy(shortEntry + 4, wideEntry + 4, 48);
        std::memcpy(shortEntry + 52, wideEntry + 116, 144);
        std::memcpy(shortEntry + 196, wideEntry + 260, 2);
    }
}

// The sizes are checked (17) so that neither record is read or written past
// its end.
int ConvertOldCfg1048To1060(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    // Only the source's size word is checked. The destination is zeroed before the flags, channel
    // entries and 32 device entries are copied into it.
    constexpr uint32_t kOlder = 8612, kNewer = 10660;
    if (GetHost32(direction != 0 ? older : newer) != (direction != 0 ? kOlder : kNewer)) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    if (direction != 0) {
        std::memset(newer, 0, kNewer);
        PutHost32(newer, kNewer);
        std::memcpy(newer + 9476, older + 7428, 32);
        std::memcpy(newer + 9508, older + 7460, 32 * kChanEntry);
    } else {
        std::memset(older, 0, kOlder);
        PutHost32(older, kOlder);
        std::memcpy(older + 7428, newer + 9476, 32);
        std::memcpy(older + 7460, newer + 9508, 32 * kChanEntry);
    }
    for (uint32_t i = 0; i < 32; ++i)
        ConvertOldIpDevEntry(older + 4 + kShortDevZxr * i, newer + 4 + kWideDevZxr * i, direction);
    return 0;
}

// Going up, flags 32-63 stay zero. The 32 wide entries land contiguously at 84 because both
// records use the 296-byte stride. Each channel entry goes into member 0 of source i, whose type
// byte stays 0 from the memset. Going down, only sources still of type 0 are copied back, and
// entries and sources 32-63 are dropped.
int ConvertOldCfg1060To1062(uint8_t* older, uint8_t* newer, uint32_t direction, uint8_t channels,
                            uint8_t ipChannels)
{
    constexpr uint32_t kOlder = 10660, kNewer = 50792;
    if (GetHost32(direction != 0 ? older : newer) != (direction != 0 ? kOlder : kNewer)) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    if (direction != 0) {
        std::memset(newer, 0, kNewer);
        PutHost32(newer, kNewer);
        PutHost32(newer + 4, 1);
        PutHost32(newer + 8, channels);
        PutHost32(newer + 12, ipChannels);
        PutHost32(newer + 16, 33);
        std::memcpy(newer + 20, older + 9476, 32);
        std::memcpy(newer + 84, older + 4, 32 * kWideDevZxr);
        for (uint32_t i = 0; i < 32; ++i)
            std::memcpy(newer + kV2SourceZxr + kSourceZxr * i + 4, older + 9508 + kChanEntry * i, kChanEntry);
        return 0;
    }
    std::memset(older, 0, kOlder);
    PutHost32(older, kOlder);
    std::memcpy(older + 9476, newer + 20, 32);
    std::memcpy(older + 4, newer + 84, 32 * kWideDevZxr);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t* source = newer + kV2SourceZxr + kSourceZxr * i;
        if (source[0] == 0)
            std::memcpy(older + 9508 + kChanEntry * i, source + 4, kChanEntry);
    }
    return 0;
}

} // namespace zcfg
