/*
 * Provides converters shared by several configuration families: small bodies without headers run
 * through Body layouts, the auxiliary-alarm result and list, record-file entries, and moves
 * between older and newer caller records. For the alarm records, Begin checks the source's size
 * word and clears the destination, and then the kind byte picks a body layout through AuxBody. The
 * kind is always read from the caller record, which by then holds it in either direction.
 * SyncOldNetCfgAddress also talks to the device: it reads the old network record and, on the way
 * out, writes it back with the address replaced.
 */
#include "ConvertSharedParam.h"

#include <cstring>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgLayout.h"
#include "ConvertAbilityList.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

namespace {

using W = WireHeader;

// A word and a 96-bit mask spread into one flag byte per bit.
constexpr FieldOp kMask96[] = {Swap32(0, 0), Flags(4, 4, 12)};
constexpr FieldOp kTwoWords[] = {Swap16(0, 0), Swap16(2, 2)};
constexpr FieldOp kBlock64[] = {Copy(0, 0, 64)};

// Auxiliary-alarm bodies. Kind 2 is kind 1 with one more byte.
constexpr FieldOp kAuxBody1[] = {
    Copy(0, 0, 32), Copy(32, 32, 1), Swap32(36, 36), Flags(40, 40, 12), Flags(56, 136, 8),
};
// Kind 1 with byte 33 added. Its ops touch only 64 of its 104 wire bytes and 200 of its 232 caller
// bytes.
constexpr FieldOp kAuxBody2[] = {
    Copy(0, 0, 32), Copy(32, 32, 1), Copy(33, 33, 1), Swap32(36, 36), Flags(40, 40, 12), Flags(56, 136, 8),
};
// Kind 3 is shorter: the 12 mask bytes at 8 become caller bytes 8-103, and the 8 at 24 become
// 104-167, filling all 168.
constexpr FieldOp kAuxBody3[] = {Copy(0, 0, 1), Swap32(4, 4), Flags(8, 8, 12), Flags(24, 104, 8)};

// A body alone: no header, no size word, nothing cleared (the record around
// it has been cleared already).
template <size_t N>
constexpr Layout Body(uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N])
{
    return MakeLayout(0, wireSize, zxrSize, W::None, false, 0, 0, false, Serves::Both, ops);
}
constexpr Layout kMask96Layout = Body(16, 100, kMask96);
constexpr Layout kTwoWordsLayout = Body(4, 4, kTwoWords);
constexpr Layout kBlock64Layout = Body(64, 64, kBlock64);
// Wire 64 bytes become caller 200: the 12 mask bytes at 40 spread to caller bytes 40-135, and the
// 8 at 56 to 136-199.
constexpr Layout kAuxBody1Layout = Body(64, 200, kAuxBody1);
// In the configuration list kind-2 bodies follow each other at these strides.
constexpr Layout kAuxBody2Layout = Body(104, 232, kAuxBody2);
constexpr Layout kAuxBody3Layout = Body(32, 168, kAuxBody3);

// The 68-byte status record is swapped field by field, with raw bytes at 0-3, 24-31 and 56-67.
constexpr FieldOp kLongCfgStatus[] = {
    Copy(0, 0, 4),    Swap16(4, 4),     Swap16(6, 6),     Swap32(8, 8),     Swap32(12, 12), Swap32(16, 16),
    Swap32(20, 20),   Copy(24, 24, 8),  Swap32(32, 32),   Swap32(36, 36),   Swap32(40, 40), Swap32(44, 44),
    Swap32(48, 48),   Swap32(52, 52),   Copy(56, 56, 12),
};
constexpr Layout kLongCfgStatusLayout = Body(68, 68, kLongCfgStatus);

static_assert(ValidLayout(kMask96Layout) && ValidLayout(kTwoWordsLayout) && ValidLayout(kBlock64Layout) &&
                  ValidLayout(kAuxBody1Layout) && ValidLayout(kAuxBody2Layout) && ValidLayout(kAuxBody3Layout) &&
                  ValidLayout(kLongCfgStatusLayout),
              "a field of the shared layouts lies outside its record or over another field");

// The auxiliary-alarm list: 8 entries of 1908 bytes from +4, the kind byte
// at +0 of each and its body or bodies from +4.
constexpr uint32_t kAuxEntries = 8;
// 1908 bytes per entry leave room for the eight 232-byte caller bodies of kind 2 after the kind
// byte (4 + 8 x 232 = 1860).
constexpr uint32_t kAuxEntrySize = 1908;
constexpr uint32_t kAuxKind2Bodies = 8;
static_assert(4 + kAuxEntries * kAuxEntrySize + 64 == kAuxAlarmListSize, "the list keeps 64 bytes at its end");
static_assert(4 + kAuxKind2Bodies * 232 <= kAuxEntrySize, "eight kind-2 bodies fit in an entry");
static_assert(12 + 200 <= kAuxAlarmResultSize, "the largest body fits in the result");

// One body of `kind` at `wire` / `zxr`; false for a kind that has none.
bool AuxBody(uint8_t kind, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Kinds 1-3 have bodies, and 0 or any other value yields false. The result of RunLayout is not
    // passed on.
    const Layout* l = kind == 1 ? &kAuxBody1Layout : kind == 2 ? &kAuxBody2Layout : kind == 3 ? &kAuxBody3Layout
                                                                                             : nullptr;
    if (l == nullptr)
        return false;
    RunLayout(*l, wire, zxr, int(direction));
    return true;
}

// Starts a record whose size word must be `size` on both sides: checks the
// word of the source, clears the destination and writes its word.
int Begin(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t size)
{
    // Callers only test the result for nonzero. The clear covers `size` bytes, so the destination
    // must be at least that long.
    if (direction != 0) {
        if (GetBe32(wire) != size)
            return Fail(6);
        std::memset(zxr, 0, size);
        PutHost32(zxr, size);
    } else {
        if (GetHost32(zxr) != size)
            return Fail(17);
        std::memset(wire, 0, size);
        PutBe32(wire, size);
    }
    return 0;
}

void Move(uint8_t* newer, uint32_t newOff, uint8_t* older, uint32_t oldOff, uint32_t n, uint32_t direction)
{
    // Direction 1 copies older to newer and 0 copies newer to older; the newer buffer comes first
    // in the arguments.
    if (direction != 0)
        std::memcpy(newer + newOff, older + oldOff, n);
    else
        std::memcpy(older + oldOff, newer + newOff, n);
}

// Fields of one multi-stream item (offset in the item) and of its block in
// the 1040 record (offset in the block), host order on both sides.
struct Pairing {
    uint32_t item;
    uint32_t block;
    uint32_t width;
};
// Item bytes 8-26 pair with block bytes 0-18; the fields at item 12 and 16 are four bytes wide and
// the one at 20 is two.
constexpr Pairing kCompFields[] = {
    {8, 0, 1},   {9, 1, 1},   {10, 2, 1},  {11, 3, 1},  {12, 4, 4},  {16, 8, 4},
    {20, 12, 2}, {22, 14, 1}, {23, 15, 1}, {24, 16, 1}, {25, 17, 1}, {26, 18, 1},
};
// The 1040 record and each of the three items are all 116 bytes, with a host-order size word at 0.
// kCompBlockOfKind puts kind 0's block at 4, kind 1's at 88 and kind 2's at 60.
constexpr uint32_t kCompRecordSize = 116;
// The block of the 1040 record each stream kind pairs with; +32 pairs with none.
constexpr uint32_t kCompBlockOfKind[3] = {4, 88, 60};

// Commands that read and write the older 264-byte network record, whose address word at 60 goes
// through ConvertIpv4Text.
constexpr uint32_t kCmdGetNetOld = 0x20100;
constexpr uint32_t kCmdSetNetOld = 0x20101;
constexpr uint32_t kNetOldSize = 264;
constexpr uint32_t kNetOldAddress = 60;
// Offset of the address text in the newer record.
constexpr uint32_t kAddrText1010 = 116;

} // namespace

int ConvertMask96(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kMask96Layout, wire, zxr, int(direction));
}

int ConvertTwoWords(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kTwoWordsLayout, wire, zxr, int(direction));
}

int CopyCfgBlock64(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kBlock64Layout, wire, zxr, int(direction));
}

int ConvertLongCfgStatus(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kLongCfgStatusLayout, wire, zxr, int(direction));
}

int ConvertAuxAlarmResult(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Begin clears the destination and writes its size word before the kind is checked. An unknown
    // kind therefore fails with the cleared record left behind.
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    if (Begin(wire, zxr, direction, kAuxAlarmResultSize) != 0)
        return -1;
    // The word at 4 and the kind byte at 8 are moved first, so zxr[8] holds the kind in both
    // directions.
    if (direction != 0) {
        PutHost32(zxr + 4, GetBe32(wire + 4));
        zxr[8] = wire[8];
    } else {
        PutBe32(wire + 4, GetHost32(zxr + 4));
        wire[8] = zxr[8];
    }
    // Bodies start at 12 on both sides.
    if (!AuxBody(zxr[8], wire + 12, zxr + 12, direction))
        return Fail(17);
    return 0;
}

int ConvertCfg12292(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    if (Begin(wire, zxr, direction, kAuxAlarmListSize) != 0)
        return -1;
    // Entries sit at 4 + 1908 x e on both sides; the kind byte is moved first and then read from
    // the caller side.
    for (uint32_t e = 0; e < kAuxEntries; ++e) {
        uint8_t* w = wire + 4 + e * kAuxEntrySize;
        uint8_t* z = zxr + 4 + e * kAuxEntrySize;
        if (direction != 0)
            z[0] = w[0];
        else
            w[0] = z[0];
        // Kind 2 carries eight bodies at strides of 104 wire bytes and 232 caller bytes: for entry
        // 1, body 2 starts at wire 4 + 1908 + 4 + 208 = 2124 and caller 4 + 1908 + 4 + 464 = 2380.
        // Other kinds have one body at +4. A kind without a body leaves the entry as Begin cleared
        // it and raises no error.
        if (z[0] == 2) {
            for (uint32_t j = 0; j < kAuxKind2Bodies; ++j)
                AuxBody(2, w + 4 + 104 * j, z + 4 + 232 * j, direction);
        } else {
            AuxBody(z[0], w + 4, z + 4, direction);
        }
    }
    return 0;
}

int ConvertRecordFile(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The name is at 0-63 on both sides and the time at 64, four bytes on the wire. A word sits at
    // wire 68 and caller 88, and 40 raw bytes at wire 72 and caller 92.
    constexpr uint32_t kName = 64, kTimeZxr = 64, kTimeWire = 64, kWordZxr = 88, kWordWire = 68;
    constexpr uint32_t kRawZxr = 92, kRawWire = 72, kRawSize = 40;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    ZXR_TIME time;
    // The caller's time is read first. On the way out it is the source; on the way in, the
    // caller's time bytes are overwritten only when ConvertDateTime succeeds.
    std::memcpy(&time, zxr + kTimeZxr, sizeof time);
    if (direction != 0) {
        std::memcpy(zxr, wire, kName);
        // Files are stamped in UTC; a device time of 0 names no time.
        if (ConvertDateTime(wire + kTimeWire, &time, 1, 1) == 0)
            std::memcpy(zxr + kTimeZxr, &time, sizeof time);
        PutHost32(zxr + kWordZxr, GetBe32(wire + kWordWire));
        std::memcpy(zxr + kRawZxr, wire + kRawWire, kRawSize);
        return 0;
    }
    // An empty time stays "no time" on the way back.
    uint8_t stamp[4] = {};
    const ZXR_TIME none{};
    // An all-zero time skips ConvertDateTime and leaves the wire stamp zero. Any other time that
    // fails to convert fails the call before the wire record is touched.
    if (std::memcmp(&time, &none, sizeof time) != 0 && ConvertDateTime(stamp, &time, 0, 1) != 0)
        return Fail(17);
    std::memcpy(wire, zxr, kName);
    std::memcpy(wire + kTimeWire, stamp, sizeof stamp);
    PutBe32(wire + kWordWire, GetHost32(zxr + kWordZxr));
    std::memcpy(wire + kRawWire, zxr + kRawZxr, kRawSize);
    return 0;
}

// No size word is checked and nothing is cleared; only the listed ranges move. Newer byte 0 pairs
// with older byte 212, and on the way in newer byte 1 is set to 2.
int ConvertOldCfg222To1010(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    if (older == nullptr || newer == nullptr)
        return Fail(17);
    Move(newer, 0, older, 212, 1, direction);
    if (direction != 0)
        newer[1] = 2;
    // Older 100-131 pairs with newer 380-411, 132-147 with 412-427, 148-211 with 428-491, and 4-19
    // with 492-507.
    Move(newer, 380, older, 100, 32, direction);
    Move(newer, 412, older, 132, 16, direction);
    Move(newer, 428, older, 148, 64, direction);
    Move(newer, 492, older, 4, 16, direction);
    return 0;
}

int ConvertOldCfg1040To3216(uint8_t* older, uint8_t* items, uint32_t direction)
{
    if (older == nullptr || items == nullptr)
        return Fail(17);
    // On the way in, one 116-byte record becomes three 116-byte items, each with its size word and
    // its kind 0, 1 or 2 at 4. For kind 1 the block is at 88, so item bytes 12-15 come from older
    // bytes 96-99.
    if (direction != 0) {
        if (GetHost32(older) != kCompRecordSize)
            return Fail(6);
        std::memset(items, 0, 3 * kCompRecordSize);
        for (uint32_t kind = 0; kind < 3; ++kind) {
            uint8_t* item = items + kind * kCompRecordSize;
            PutHost32(item, kCompRecordSize);
            PutHost32(item + 4, kind);
            for (const Pairing& f : kCompFields)
                std::memcpy(item + f.item, older + kCompBlockOfKind[kind] + f.block, f.width);
        }
        return 0;
    }
    // Only the first item's size word is checked.
    if (GetHost32(items) != kCompRecordSize)
        return Fail(6);
    std::memset(older, 0, kCompRecordSize);
    PutHost32(older, kCompRecordSize);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* item = items + i * kCompRecordSize;
        const uint32_t kind = GetHost32(item + 4);
        // Items of kind 3 or more are skipped. When two items carry the same kind, the later
        // item's fields win, and a block that no item names stays zero.
        if (kind >= 3)
            continue;
        for (const Pairing& f : kCompFields)
            std::memcpy(older + kCompBlockOfKind[kind] + f.block, item + f.item, f.width);
    }
    return 0;
}

int SyncOldNetCfgAddress(CFG_PARAM* p, uint8_t* scratch, uint8_t* record, uint32_t direction)
{
    if (p == nullptr || p->pDevice == nullptr || scratch == nullptr || record == nullptr)
        return Fail(17);
    // The device's current record is fetched in both directions. On the way out it is written back
    // whole, so only the address changes.
    std::memset(scratch, 0, kNetOldSize);
    uint32_t received = 0;
    if (p->pDevice->Send(p->dwUserIndex, kCmdGetNetOld, nullptr, 0, scratch, kNetOldSize, &received) != 0)
        return -1;
    // A reply of any length other than 264 bytes fails with 6.
    if (received != kNetOldSize)
        return Fail(6);
    if (direction != 0) {
        // A zero address leaves the newer record unchanged.
        if (GetBe32(scratch + kNetOldAddress) == 0)
            return 0;
        // Otherwise bytes 0 and 1 are set to 1 and 0, the address is written as text at 116, and
        // 7070 is stored as a host-order 16-bit word at 180.
        record[0] = 1;
        record[1] = 0;
        ConvertIpv4Text(scratch + kNetOldAddress, reinterpret_cast<char*>(record + kAddrText1010), 1, 0);
        PutHost16(record + 180, 7070);
        return 0;
    }
    // The text at 116 is parsed back into the fetched record at 60 before that record is sent with
    // kCmdSetNetOld.
    ConvertIpv4Text(scratch + kNetOldAddress, reinterpret_cast<char*>(record + kAddrText1010), 0, 0);
    return p->pDevice->Send(p->dwUserIndex, kCmdSetNetOld, scratch, kNetOldSize, nullptr, 0, &received) != 0 ? -1
                                                                                                              : 0;
}

} // namespace zcfg
