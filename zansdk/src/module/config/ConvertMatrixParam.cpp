/*
 * Converts the configuration records of decoders, matrix switchers and video walls between the
 * device's big-endian wire form and the caller's host form, with 0 as a set and 1 as a get. Most
 * codes are tables of field operations that RunLayout walks in either direction. Codes 405 and 502
 * wrap embedded records, so they run their own layout and then convert each embedded record. Code
 * 551 is one word with no layout. The wall lists convert a run of fixed-size items, and each item
 * is checked by its leading size word.
 */
#include "ConvertMatrixParam.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "CfgLayout.h"
#include "ConvertBaseParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

using F = RowForm;

// 9009 and 9010 send one condition record without count word and are
// converted by SDK command; 9013 carries code 9010.
constexpr CfgRow kRows[] = {
    {1110, 1111, 405, 0x1111E0, 0x1111E1, 3980, 1052, false, false},
    {1130, 1131, 406, 0x1111E2, 0x1111E3, 2364, 924, false, false},
    {1140, 1141, 411, 0x111205, 0x111206, 1232, 1232, true, true},
    {0, 1202, 501, 0, 0x111313, 40, 40, false, true},
    {1300, 1301, 550, 0x20010, 0x20011, 36, 36, true, true},
    {1302, 1303, 551, 0x210015, 0x210016, 4, 4, false, false},
    {1304, 1305, 552, 0x210017, 0x210018, 36, 36, true, true},
    // The write of 0x210019 is 0x210020.
    {1306, 1307, 553, 0x210019, 0x210020, 44, 44, false, false},
    {0, 1321, 554, 0, 0x210012, 176, 56, false, false},
    {1322, 0, 555, 0x210013, 0, 176, 56, true, false},
    {1501, 1502, 507, 0x111900, 0x111901, 36, 36, false, false},
    {1503, 0, 502, 0x111902, 0, 1308, 1308, true, false},
    {1511, 1512, 418, 0x111920, 0x111921, 28, 28, true, true},
    {9009, 0, 9009, 0x11192E, 0, 60, 60, false, false, F::BatchFixed, 8, 60, 0},
    {9010, 0, 9010, 0x11192F, 0, 144, 144, false, false, F::BatchFixed, 16, 144, 0},
    {9013, 0, 9010, 0x111930, 0, 1316, 1316, false, false},
};

using W = WireHeader;

// Takes the caller size before the wire size, the reverse of the order it passes to MakeLayout,
// and derives the header flag from whether the header is None. For example, L(405, 3980, 1052,
// ...) gives a 1052-byte wire record and a 3980-byte caller record.
template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, W header, uint8_t getError, uint8_t setError,
                   bool zero, const FieldOp (&ops)[N])
{
    return MakeLayout(code, wireSize, zxrSize, header, header != W::None, getError, setError, zero, Serves::Both,
                      ops);
}

constexpr FieldOp kMask[] = {Swap32(0, 0), Flags(4, 4, 12)};
// Offsets are wire first, caller second. The Repeat converts 16 items spaced 20 bytes apart on the
// wire and 100 apart in the caller record, starting at 572 and 732. The next field therefore
// starts at 572 + 16 × 20 = 892 and 732 + 16 × 100 = 2332.
constexpr FieldOp k406[] = {
    Copy(4, 4, 4),    Swap32(8, 8),      Swap32(12, 12),  Swap32(16, 16), Flags(20, 20, 12),
    Copy(36, 116, 260), Swap32(296, 376), Flags(300, 380, 12), Copy(316, 476, 256),
    Repeat(572, 732, 16, 20, 100, kMask), Copy(892, 2332, 32),
};
// Copied whole; one word swapped.
constexpr FieldOp k411[] = {Copy(4, 4, 8), Swap32(12, 12), Copy(16, 16, 1216)};
constexpr FieldOp k418[] = {Copy(4, 4, 24)};
constexpr FieldOp k501[] = {Copy(4, 4, 4),   Swap16(8, 8),   Swap16(10, 10), Swap16(12, 12),
                            Swap16(14, 14), Swap16(16, 16), Swap16(18, 18), Copy(20, 20, 20)};
constexpr FieldOp k502[] = {Copy(1284, 1284, 24)};
constexpr FieldOp k507[] = {Copy(0, 0, 36)};
constexpr FieldOp k550[] = {Swap16(4, 4), Swap16(6, 6), Copy(8, 8, 4), Swap16(12, 12), Swap16(14, 14),
                            Copy(16, 16, 4), Copy(20, 20, 16)};
constexpr FieldOp k552[] = {Copy(4, 4, 32)};
constexpr FieldOp k553[] = {Copy(4, 4, 40)};
constexpr FieldOp k554[] = {Swap32(4, 4), Swap32(8, 8), Swap32(12, 12), Addr(16, 16, 1), Swap16(40, 160)};
constexpr FieldOp k555[] = {Copy(4, 4, 1), Swap32(8, 8), Swap32(12, 12), Addr(16, 16, 1), Swap16(40, 160)};
// Covers only the block after the two embedded network records: 988 = 4 + 2 × 492 on the wire and
// 3916 = 4 + 2 × 1956 in the caller record. The records themselves are converted in Convert405.
constexpr FieldOp k405[] = {Copy(988, 3916, 64)};

constexpr Layout kLayouts[] = {
    L(405, 3980, 1052, W::Long, 6, 17, true, k405),
    L(406, 2364, 924, W::Long, 6, 17, true, k406),
    L(411, 1232, 1232, W::Long, 6, 17, true, k411),
    L(418, 28, 28, W::Long, 6, 17, true, k418),
    L(501, 40, 40, W::Long, 6, 17, true, k501),
    L(502, 1308, 1308, W::Long, 6, 17, true, k502),
    // Copied as it lies, size word included; nothing checked.
    L(507, 36, 36, W::None, 0, 0, false, k507),
    L(550, 36, 36, W::Long, 6, 17, false, k550),
    L(552, 36, 36, W::Long, 6, 17, false, k552),
    L(553, 44, 44, W::Long, 6, 17, false, k553),
    L(554, 176, 56, W::Long, 17, 17, false, k554),
    L(555, 176, 56, W::Long, 17, 17, false, k555),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the matrix layouts lies outside its record or over another field");

// Returns null for a code with no layout, which ConvertMatrixParamByCode turns into -2.
const Layout* Find(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

constexpr uint32_t kNetWire = 492, kNetZxr = 1956;

// Two network records and a block.
int Convert405(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // On a set the caller record must carry its own size of 3980. The size words of both embedded
    // records are then filled in before anything reads them.
    if (direction == 0) {
        if (GetHost32(zxr) != 3980)
            return Fail(17);
        // The caller need not size the embedded records.
        PutHost32(zxr + 4, kNetZxr);
        PutHost32(zxr + 4 + kNetZxr, kNetZxr);
    }
    // The outer layout runs first, then each embedded record at wire offsets 4 and 496 and caller
    // offsets 4 and 1960. The first failure stops the chain.
    if (RunLayout(*Find(405), wire, zxr, int(direction)) != 0)
        return -1;
    if (ConvertCfg4174(wire + 4, zxr + 4, direction) != 0)
        return -1;
    return ConvertCfg4174(wire + 4 + kNetWire, zxr + 4 + kNetZxr, direction);
}

// 32 embedded records; get only. An embedded record the device got wrong
// fails the whole record rather than arriving as zeros.
int Convert502(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The outer layout copies only the 24 bytes at 1284, which is 4 + 32 × 40, just past the
    // embedded records.
    if (RunLayout(*Find(502), wire, zxr, int(direction)) != 0)
        return -1;
    if (direction == 0)
        return 0;
    // On a get, embedded record k is converted at offset 4 + 40k with the 501 layout in the get
    // direction. A set converts none of them.
    for (uint32_t k = 0; k < 32; ++k)
        if (RunLayout(*Find(501), wire + 4 + 40 * k, zxr + 4 + 40 * k, 1) != 0)
            return -1;
    return 0;
}

// Wall lists.
constexpr FieldOp kWall[] = {Copy(4, 4, 1), Swap32(8, 8), Swap16(12, 12), Swap16(14, 14), Swap16(16, 16),
                             Swap16(18, 18)};
constexpr FieldOp kWall9003[] = {Copy(4, 4, 1), Swap32(12, 12), Swap32(16, 16), Swap16(20, 20), Swap16(22, 22),
                                 Swap16(24, 24), Swap16(26, 26)};
constexpr FieldOp kScene[] = {Copy(4, 4, 32)};
constexpr FieldOp kOutput[] = {Swap32(4, 4), Copy(8, 8, 8)};
// Item size errors are logged by the list converter and carry no error
// number of their own; the chain then reports 17.
constexpr Layout kWallLayout = MakeLayout(0, 56, 56, W::Long, true, 0, 0, true, Serves::Both, kWall);
constexpr Layout kWall9003Layout = MakeLayout(0, 48, 48, W::Long, true, 0, 0, true, Serves::Both, kWall9003);
constexpr Layout kSceneLayout = MakeLayout(0, 116, 116, W::Long, true, 0, 0, true, Serves::Both, kScene);
constexpr Layout kOutputLayout = MakeLayout(0, 80, 80, W::Long, true, 0, 0, true, Serves::Both, kOutput);
static_assert(ValidLayout(kWallLayout) && ValidLayout(kWall9003Layout) && ValidLayout(kSceneLayout) &&
                  ValidLayout(kOutputLayout),
              "a field of the wall items lies outside its record or over another field");

struct WallForm {
    uint32_t get;
    uint32_t set;
    const Layout* layout;
    bool counted;
    const char* name;
};

// Wire and caller items have the same size in each of these layouts, so ConvertWallBatch steps
// both buffers by one size.
constexpr WallForm kWalls[] = {
    {9002, 9001, &kWallLayout, true, "ConvertMatrixWall"},
    {9003, 9004, &kWall9003Layout, true, "ConvertMatrixWall"},
    {9007, 9008, &kSceneLayout, false, "ConvertWallSceneCfg"},
    {9011, 9012, &kOutputLayout, false, "ConvertWallOutputParam"},
};

// The get and the set command of a form both find it. A command of 0 never matches.
const WallForm* FindWall(uint32_t command)
{
    for (const WallForm& w : kWalls)
        if (command != 0 && (w.get == command || w.set == command))
            return &w;
    return nullptr;
}

constexpr FieldOp k1320[] = {Copy(4, 4, 20)};
constexpr Layout k1320Layout = MakeLayout(0, 24, 24, W::Long, true, 6, 17, false, Serves::Both, k1320);
static_assert(ValidLayout(k1320Layout), "upgrade parameter layout");

} // namespace

int LookupMatrixCfgCmd(CFG_PARAM* param)
{
    return LookupRows(kRows, param);
}

const Layout* MatrixLayout(uint32_t code)
{
    return Find(code);
}

const CfgRow* MatrixRows(size_t* count)
{
    *count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

int ConvertMatrixParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    // 551 is a single 32-bit word, big-endian on the wire and in host order in the caller record,
    // so it is handled before the layout lookup.
    if (code == 551) {
        if (wire == nullptr || zxr == nullptr)
            return Fail(17);
        if (direction != 0)
            PutHost32(zxr, GetBe32(wire));
        else
            PutBe32(wire, GetHost32(zxr));
        return 0;
    }
    const Layout* l = Find(code);
    // The code is looked up before the buffers are checked, so an unknown code answers -2 even
    // when the pointers are null.
    if (l == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    if (code == 405)
        return Convert405(wire, zxr, direction);
    if (code == 502)
        return Convert502(wire, zxr, direction);
    return RunLayout(*l, wire, zxr, int(direction));
}

uint32_t WallItemSize(uint32_t command)
{
    const WallForm* w = FindWall(command);
    return w != nullptr ? w->layout->wireSize : 0;
}

bool WallListCounted(uint32_t command)
{
    const WallForm* w = FindWall(command);
    // True only for the get commands 9002 and 9003. Their set commands and the uncounted lists
    // give false.
    return w != nullptr && w->counted && w->get == command;
}

int ConvertWallBatch(uint32_t command, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    const WallForm* form = FindWall(command);
    if (form == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // Only direction 1 is a get here; any other value converts as a set.
    const bool get = direction == 1;
    const uint32_t size = form->layout->wireSize;
    uint32_t n = count;
    uint8_t* items = wire;
    // A counted get with a count of 0 returns at once without reading anything. Otherwise the
    // leading big-endian word must equal count, and the items start 4 bytes in. The caller buffer
    // has no count word.
    if (get && form->counted) {
        if (n == 0)
            return 0;
        if (GetBe32(wire) != n)
            return Fail(17);
        items = wire + 4;
    }
    if (n == 0)
        n = 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Offsets are computed in 64 bits so that i × size cannot wrap. For example, item 3 of the
        // output list lies at 3 × 80 = 240 in both buffers.
        uint8_t* w = items + uint64_t(i) * size;
        uint8_t* z = zxr + uint64_t(i) * size;
        // Each item opens with its own size word, read from the side being converted from. A
        // mismatch stops the batch and logs the passed count, and items before it stay converted.
        const uint32_t found = get ? GetBe32(w) : GetHost32(z);
        if (found != size) {
            SDK_LOG(2, "%s IDCount[%u] size[%u] is wrong", form->name, count, found);
            return -1;
        }
        RunLayout(*form->layout, w, z, get ? 1 : 0);
    }
    return 0;
}

int ConvertDevCfg1320Param(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (wire == nullptr || zxr == nullptr)
        return -1;
    return RunLayout(k1320Layout, wire, zxr, int(direction));
}

} // namespace zcfg
