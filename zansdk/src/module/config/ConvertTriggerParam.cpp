/*
 * Converts trigger records (code 12327, and 12326, which wraps one behind a size word) and lists
 * of video-trigger parameters between the device's wire form and the caller's ZXR form. A trigger
 * record holds four raw bytes and a type word, and the type picks one arm of kArms. The arm's
 * layout converts the flat fields, then Trigger walks the arm's entries for the optional rectangle
 * and the two regions of each. Region chooses a polygon or a rectangle from its mode byte.
 * Video-trigger items are checked for size and type one by one; VideoTriggerParams then runs a
 * layout, a slot layout that depends on mode byte 44, and the lines and polygon points beside
 * them.
 */
#include "ConvertTriggerParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgLayout.h"
#include "ConvertVcaRule.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

using W = WireHeader;

// A region slot: wire 104 / ZXR 184 bytes, its mode byte first.
constexpr uint32_t kRegionWire = 104, kRegionZxr = 184;
// Every polygon moves as 20 points, 4 wire bytes each from 8 and 8 ZXR bytes each from 8, so point
// 19 sits at wire 84 and ZXR 160, inside the 104- and 184-byte slot.
constexpr uint32_t kPolygonPoints = 20;

// Mode 1 holds a polygon (all 20 points travel whatever the count says),
// any other mode a rectangle. 0, or -1 with error 17 for a rectangle that
// cannot be sent.
int Region(uint8_t* w, uint8_t* z, uint32_t direction)
{
    // The mode byte is copied before it is tested, so in both directions z[0] holds the mode just
    // moved.
    if (direction != 0)
        z[0] = w[0];
    else
        w[0] = z[0];
    if (z[0] == 1) {
        // The polygon's count word is big-endian on the wire and host-order in ZXR. Point results
        // are ignored, so only a rectangle can fail a region.
        if (direction != 0)
            PutHost32(z + 4, GetBe32(w + 4));
        else
            PutBe32(w + 4, GetHost32(z + 4));
        for (uint32_t i = 0; i < kPolygonPoints; ++i)
            ConvertNormPoint(w + 8 + 4 * i, z + 8 + 8 * i, int(direction));
        return 0;
    }
    return ConvertNormRect(w + 4, z + 4, int(direction)) == 1 ? 0 : -1;
}

// The pieces every arm shares.
#define ZCFG_HEADER(w, z) Copy(w, z, 4), Swap32((w) + 4, (z) + 4)
// A lane is one byte and four 16-bit words at +4..+11; a short is two bytes and a 16-bit word at
// +2; the flags put wire byte +1 at ZXR +4.
#define ZCFG_LANE(w, z) Copy(w, z, 1), Swap16((w) + 4, (z) + 4), Swap16((w) + 6, (z) + 6), \
                        Swap16((w) + 8, (z) + 8), Swap16((w) + 10, (z) + 10)
#define ZCFG_SHORT(w, z) Copy(w, z, 2), Swap16((w) + 2, (z) + 2)
#define ZCFG_FLAGS(w, z) Bits(w, z, 0, 4, 1, 1), Copy((w) + 1, (z) + 4, 1)

constexpr FieldOp kEight16[] = {Swap16(0, 0)};

// Entries: the fields apart from the regions (and the rectangle of D).
constexpr FieldOp kEntryA[] = {Copy(0, 0, 7), Swap32(8, 8), Copy(12, 12, 5), Copy(19, 19, 1),
                               Repeat(20, 20, 8, 2, 2, kEight16), ZCFG_FLAGS(36, 36)};
constexpr FieldOp kEntryB[] = {Copy(0, 0, 3), ZCFG_LANE(4, 4), ZCFG_FLAGS(24, 24)};
constexpr FieldOp kEntryC[] = {Copy(0, 0, 2), Swap16(2, 2), Swap16(4, 4), Copy(6, 6, 5), ZCFG_LANE(12, 12),
                               ZCFG_FLAGS(32, 32)};
// D starts at wire 8 / ZXR 16 because its rectangle, 8 and 16 bytes long, fills the start of the
// entry and is converted in Trigger.
constexpr FieldOp kEntryD[] = {Copy(8, 16, 2), Copy(11, 24, 1), Copy(12, 28, 5), ZCFG_LANE(20, 36),
                               ZCFG_FLAGS(40, 56)};
constexpr FieldOp kEntryE[] = {Copy(0, 0, 13), Copy(15, 15, 1), Repeat(16, 16, 8, 2, 2, kEight16), ZCFG_FLAGS(32, 32)};
constexpr FieldOp kEntryF[] = {Copy(0, 0, 2), Swap16(2, 2), Copy(4, 4, 7), ZCFG_SHORT(12, 12), ZCFG_FLAGS(28, 28)};

struct Entry {
    uint32_t wireStride, zxrStride;
    uint32_t regionWire[2], regionZxr[2];
    bool rect;   // a rectangle at 0 of both forms
};
// The regions of kA start at wire 40 and 144 (40 + 104 = 144, 144 + 104 = 248 <= 280) and at ZXR
// 44 and 228.
constexpr Entry kA{280, 444, {40, 144}, {44, 228}, false};
constexpr Entry kB{268, 432, {28, 132}, {32, 216}, false};
constexpr Entry kC{260, 424, {36, 140}, {40, 224}, false};
constexpr Entry kD{300, 480, {44, 148}, {64, 248}, true};
constexpr Entry kE{276, 440, {36, 140}, {40, 224}, false};
constexpr Entry kF{256, 420, {32, 136}, {36, 220}, false};

// Arms, offsets relative to the union (trigger record + 8).
constexpr FieldOp kArm1[] = {ZCFG_HEADER(0, 0), Repeat(40, 40, 4, 280, 444, kEntryA)};
constexpr FieldOp kArm2[] = {ZCFG_HEADER(0, 0), Repeat(40, 40, 8, 268, 432, kEntryB)};
constexpr FieldOp kArm4[] = {Copy(0, 0, 1), ZCFG_HEADER(4, 4), Repeat(44, 44, 6, 260, 424, kEntryC)};
constexpr FieldOp kArm8[] = {Copy(0, 0, 1), ZCFG_HEADER(4, 4), Repeat(44, 44, 6, 260, 424, kEntryC),
                             ZCFG_SHORT(1604, 2588)};
constexpr FieldOp kArm16[] = {Copy(0, 0, 9),  Swap16(12, 12), Swap16(14, 14), Swap32(16, 16), Swap32(20, 20),
                              Swap32(24, 24), Swap32(28, 28), Copy(32, 32, 4), Swap32(36, 36), Swap32(40, 40),
                              Swap32(44, 44), Swap32(48, 48), ZCFG_HEADER(52, 52),
                              Repeat(92, 92, 5, 300, 480, kEntryD), ZCFG_SHORT(1592, 2492)};
constexpr FieldOp kArm256[] = {ZCFG_HEADER(0, 0), Repeat(40, 40, 4, 276, 440, kEntryE)};
constexpr FieldOp kArm512[] = {Copy(0, 0, 1), ZCFG_HEADER(4, 4), Repeat(44, 44, 6, 256, 420, kEntryF)};

#undef ZCFG_HEADER
#undef ZCFG_LANE
#undef ZCFG_SHORT
#undef ZCFG_FLAGS

template <size_t N>
constexpr Layout Body(uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N])
{
    return MakeLayout(0, wireSize, zxrSize, W::None, false, 0, 0, false, Serves::Both, ops);
}

// count, wireBase and zxrBase repeat the Repeat of the arm's layout; Trigger's entry loop reads
// these fields, so the two must agree.
struct Arm {
    uint32_t type;
    Layout layout;
    const Entry* entry;
    uint32_t count;
    uint32_t wireBase, zxrBase;
};

// Types 512 and 65536 share one layout and one entry form. A type listed twice would take the
// later entry, because Trigger keeps the last match.
constexpr Arm kArms[] = {
    {1, Body(1160, 1816, kArm1), &kA, 4, 40, 40},
    {2, Body(2184, 3496, kArm2), &kB, 8, 40, 40},
    {4, Body(1604, 2588, kArm4), &kC, 6, 44, 44},
    {8, Body(1608, 2592, kArm8), &kC, 6, 44, 44},
    {16, Body(1596, 2496, kArm16), &kD, 5, 92, 92},
    {256, Body(1144, 1800, kArm256), &kE, 4, 40, 40},
    {512, Body(1580, 2564, kArm512), &kF, 6, 44, 44},
    {65536, Body(1580, 2564, kArm512), &kF, 6, 44, 44},
};

// The arms start after the trigger record's four raw bytes and its type word.
constexpr uint32_t kUnionWire = kTriggerWire - 8, kUnionZxr = kTriggerZxr - 8;

// Each arm's fields lie inside the arm and clear of each other; the regions
// converted beside the layout lie behind the listed fields of their entry
// and inside it, and every arm fits the union.
constexpr bool ArmsValid()
{
    for (const Arm& a : kArms) {
        if (!ValidLayout(a.layout) || a.layout.wireSize > kUnionWire || a.layout.zxrSize > kUnionZxr)
            return false;
        const Entry& e = *a.entry;
        if (a.wireBase + a.count * e.wireStride > a.layout.wireSize ||
            a.zxrBase + a.count * e.zxrStride > a.layout.zxrSize)
            return false;
        // The first region must end before the second starts, and the second must end inside the
        // entry.
        if (e.regionWire[0] + kRegionWire > e.regionWire[1] || e.regionWire[1] + kRegionWire > e.wireStride ||
            e.regionZxr[0] + kRegionZxr > e.regionZxr[1] || e.regionZxr[1] + kRegionZxr > e.zxrStride)
            return false;
    }
    return true;
}
static_assert(ArmsValid(), "a trigger arm lies outside the union or its fields overlap");

// The trigger record: four bytes as they stand, the type, and the arm the
// type chooses.
int Trigger(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0) {
        std::memcpy(zxr, wire, 4);
        PutHost32(zxr + 4, GetBe32(wire + 4));
    } else {
        std::memcpy(wire, zxr, 4);
        PutBe32(wire + 4, GetHost32(zxr + 4));
    }
    // The type is read from ZXR after the move, so in either direction it is the value just
    // converted or supplied.
    const uint32_t type = GetHost32(zxr + 4);
    const Arm* arm = nullptr;
    for (const Arm& a : kArms)
        if (a.type == type)
            arm = &a;
    // An unknown type fails with 17 after the first eight bytes have already been written.
    if (arm == nullptr) {
        SDK_LOG(2, "trigger type[%u] is unknown", type);
        return Fail(17);
    }
    uint8_t* w = wire + 8;
    uint8_t* z = zxr + 8;
    RunLayout(arm->layout, w, z, int(direction));
    const Entry& e = *arm->entry;
    // A failing rectangle or region returns -1, and the entries before it stay converted.
    for (uint32_t k = 0; k < arm->count; ++k) {
        uint8_t* we = w + arm->wireBase + k * e.wireStride;
        uint8_t* ze = z + arm->zxrBase + k * e.zxrStride;
        if (e.rect && ConvertNormRect(we, ze, int(direction)) != 1)
            return -1;
        for (int r = 0; r < 2; ++r)
            if (Region(we + e.regionWire[r], ze + e.regionZxr[r], direction) != 0)
                return -1;
    }
    return 0;
}

// Video-trigger parameters (wire 3488 / ZXR 4632) and their lane entries.
constexpr FieldOp kLineByte[] = {Copy(8, 16, 1)};
// A lane is 448 wire / 632 ZXR bytes. Its five lines at 92 (16 and 24 bytes each) take byte 8 to
// byte 16 here and the rest through ConvertVcaLine; its polygon at wire 304 / ZXR 408 ends at 384
// / 568.
constexpr FieldOp kLane[] = {Copy(0, 0, 1), Copy(4, 4, 2), Swap32(40, 40), Repeat(92, 92, 5, 16, 24, kLineByte),
                             Swap32(300, 404)};
// Six lanes from wire 472 / ZXR 568 end at 472 + 6 * 448 = 3160 and 568 + 6 * 632 = 4360, where
// the five trailing lines start.
constexpr FieldOp kParams[] = {Copy(0, 0, 2), Copy(4, 4, 4), Swap32(8, 8), Copy(44, 44, 1),
                               Repeat(472, 568, 6, 448, 632, kLane), Repeat(3160, 4360, 5, 16, 24, kLineByte)};
constexpr FieldOp kSlot[] = {Copy(0, 0, 3)};
// Kept in a layout of its own because it applies only in some modes: six 3-byte slots every 20
// bytes from 48.
constexpr FieldOp kSlots[] = {Repeat(48, 48, 6, 20, 20, kSlot)};
constexpr uint32_t kParamsWire = kVideoTriggerWire - 8, kParamsZxr = kVideoTriggerZxr - 8;
constexpr Layout kParamsLayout = Body(kParamsWire, kParamsZxr, kParams);
constexpr Layout kSlotsLayout = Body(kParamsWire, kParamsZxr, kSlots);
static_assert(ValidLayout(kParamsLayout) && ValidLayout(kSlotsLayout),
              "a video-trigger field lies outside its record or over another field");

void Lines(uint8_t* w, uint8_t* z, uint32_t direction)
{
    for (uint32_t j = 0; j < 5; ++j)
        ConvertVcaLine(w + 16 * j, z + 24 * j, direction);
}

void VideoTriggerParams(uint8_t* w, uint8_t* z, uint32_t direction)
{
    RunLayout(kParamsLayout, w, z, int(direction));
    // The slots travel only in modes 0 and 1.
    if (z[44] == 0 || z[44] == 1)
        RunLayout(kSlotsLayout, w, z, int(direction));
    for (uint32_t k = 0; k < 6; ++k) {
        uint8_t* wl = w + 472 + 448 * k;
        uint8_t* zl = z + 568 + 632 * k;
        Lines(wl + 92, zl + 92, direction);
        for (uint32_t i = 0; i < kPolygonPoints; ++i)
            ConvertNormPoint(wl + 304 + 4 * i, zl + 408 + 8 * i, int(direction));
    }
    Lines(w + 3160, z + 4360, direction);
}

} // namespace

int ConvertCfg12327(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    return Trigger(wire, zxr, direction);
}

int ConvertCfg12326(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The size word is checked and written here and the whole destination zeroed, so bytes the
    // arms leave out come out as zero. A wrong device size is error 6, a wrong caller size error
    // 17.
    if (direction != 0) {
        if (GetBe32(wire) != kTriggerCfgWire)
            return Fail(6);
        std::memset(zxr, 0, kTriggerCfgZxr);
        PutHost32(zxr, kTriggerCfgZxr);
    } else {
        if (GetHost32(zxr) != kTriggerCfgZxr)
            return Fail(17);
        std::memset(wire, 0, kTriggerCfgWire);
        PutBe32(wire, kTriggerCfgWire);
    }
    return Trigger(wire + 4, zxr + 4, direction);
}

int ConvertVideoTriggerParam(uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // A count of 0 still converts one item.
    const uint32_t n = count == 0 ? 1 : count;
    const bool get = direction != 0;
    // All n destination items are cleared up front, so an item skipped for its type keeps only its
    // size and type words.
    if (get)
        std::memset(zxr, 0, size_t(n) * kVideoTriggerZxr);
    else
        std::memset(wire, 0, size_t(n) * kVideoTriggerWire);
    bool wrongType = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* w = wire + size_t(i) * kVideoTriggerWire;
        uint8_t* z = zxr + size_t(i) * kVideoTriggerZxr;
        const uint32_t size = get ? GetBe32(w) : GetHost32(z);
        // A wrong size stops the walk at once, and the items before it stay converted.
        if (size != (get ? kVideoTriggerWire : kVideoTriggerZxr)) {
            SDK_LOG(2, "ConvertVideoTriggerParam IDCount[%u] size[%u] is wrong", count, size);
            return Fail(get ? 6 : 17);
        }
        uint32_t type;
        if (get) {
            PutHost32(z, kVideoTriggerZxr);
            type = GetBe32(w + 4);
            PutHost32(z + 4, type);
        } else {
            PutBe32(w, kVideoTriggerWire);
            type = GetHost32(z + 4);
            PutBe32(w + 4, type);
        }
        // With three items where item 1 has another type, items 0 and 2 are converted and the call
        // returns -1 with error 17.
        if (type != kVideoTriggerType) {
            // The item's parameters stay zero; the walk goes on.
            GetGlobalCtrl()->SetLastError(17);
            wrongType = true;
            continue;
        }
        VideoTriggerParams(w + 8, z + 8, direction);
    }
    return wrongType ? -1 : 0;
}

} // namespace zcfg
