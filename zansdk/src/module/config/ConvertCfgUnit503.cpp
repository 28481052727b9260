/*
 * Converts the records of codes 503-513 and 1616-1658 between wire and caller forms, and answers
 * the lookup of SDK commands 1601-1618 and of the batch commands 1650-1659. Simple records run one
 * layout, and the rest add steps beside it. 511 and 1616 add mode blocks chosen from caller byte
 * 5. 504 adds 224 embedded 503 entries and a text field, and 509 adds the shared address block.
 * 505 and 508 are get-only records of records, which run an inner converter at a fixed stride.
 * Batch codes repeat an item converter over a caller-given count, while 1657 and 1659 are accepted
 * with nothing converted.
 */
#include "ConvertCfgUnit503.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux_text.h"

namespace zcfg {

namespace {

using F = RowForm;

// Single records: one SDK command per direction; 1603 and 1616 use one
// number (and one device command) for both. Only 1614 and 1618 go without
// the channel word.
constexpr CfgRow kRows[] = {
    {1601, 0, 511, 0x1119A0, 0, 296, 176, true, false},
    {0, 1602, 511, 0, 0x1119A1, 296, 176, false, true},
    {1603, 1603, 503, 0x1119A3, 0x1119A3, 44, 44, true, true},
    {1605, 0, 505, 0x1119A5, 0, 158600, 158600, true, false},
    {0, 1606, 504, 0, 0x1119A6, 9912, 9912, false, true},
    {0, 1607, 506, 0, 0x1119A7, 4, 4, false, true},
    {1608, 0, 508, 0x1119A8, 0, 130824, 77064, true, false},
    {0, 1609, 509, 0, 0x1119A9, 584, 344, false, true},
    {0, 1610, 510, 0, 0x1119AA, 88, 88, false, true},
    {1611, 0, 510, 0x1119AB, 0, 88, 88, true, false},
    {1612, 0, 512, 0x111314, 0, 568, 568, true, false},
    {0, 1613, 512, 0, 0x111315, 568, 568, false, true},
    {1614, 0, 513, 0x1119B4, 0, 72, 72, false, false},
    {1616, 1616, 1616, 0x1119AD, 0x1119AD, 1608, 1608, true, true},
    {0, 1617, 1617, 0, 0x1119AE, 4, 4, false, true},
    {1618, 0, 1618, 0x1119B1, 0, 140, 140, false, false},
};

// Batches: 104-byte conditions; any caller sizes that hold the items.
constexpr CfgRow BatchOf(uint32_t get, uint32_t set, uint32_t dev, uint32_t z, uint32_t w, bool noAnswer = false)
{
    // Only the side that exists gets the device command. The code is that side's SDK number, so
    // the get and set batches of one pair are distinct codes, such as 1650 and 1651.
    CfgRow r = BatchRow(get, set, get != 0 ? dev : 0, set != 0 ? dev : 0, z, w, 104, false);
    r.code = get != 0 ? get : set;
    r.noAnswer = noAnswer;
    return r;
}
// 1657 and 1659 have no caller record (size 0), and the dispatcher converts nothing for them.
constexpr CfgRow kBatchRows[] = {
    BatchOf(1650, 0, 0x1119C2, 64, 64),   BatchOf(0, 1651, 0x1119C3, 64, 64),
    BatchOf(1652, 0, 0x1119C4, 996, 276), BatchOf(0, 1653, 0x1119C5, 996, 276),
    BatchOf(1654, 0, 0x1119C6, 88, 88),   BatchOf(0, 1655, 0x1119C7, 88, 88),
    // The device answers these without status words.
    BatchOf(0, 1656, 0x1119D1, 36, 36, true), BatchOf(0, 1657, 0x30701, 0, 4, true),
    BatchOf(0, 1658, 0x1119CE, 592, 352), BatchOf(0, 1659, 0x1119CF, 0, 0),
};

using W = WireHeader;

template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, const FieldOp (&ops)[N],
                   Serves serves = Serves::Both)
{
    // L takes the ZXR size before the wire size, the reverse of MakeLayout. Its layouts have a
    // long header, the dwSize check, get error 6, set error 17 and zero-fill.
    return MakeLayout(code, wireSize, zxrSize, W::Long, true, 6, 17, true, serves, ops);
}
template <size_t N>
constexpr Layout Body(uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N])
{
    // Code 0, no header, no size check and no zero-fill. Each Body layout is run after a full
    // layout over the same record.
    return MakeLayout(0, wireSize, zxrSize, W::None, false, 0, 0, false, Serves::Both, ops);
}

constexpr FieldOp k503[] = {Copy(4, 4, 2),   Swap16(6, 6),   Swap32(8, 8),  Swap16(12, 12), Swap16(14, 14),
                            Swap16(16, 16), Swap16(18, 18), Copy(20, 20, 19)};
constexpr Layout k503Layout = L(503, 44, 44, k503);
// The entries are converted beside the layout.
constexpr FieldOp k504[] = {Copy(4, 4, 4), Copy(8, 8, 32), Copy(9896, 9896, 16)};
// The 224 entries of 44 bytes start at +40, so they end at 40 + 224 × 44 = 9896, where the 16-byte
// tail begins.
constexpr Layout k504Layout = L(504, 9912, 9912, k504);
// Only the last word is in this layout. The 16 nested 504 records from +4 fill the record up to 4
// + 16 × 9912 = 158596.
constexpr FieldOp k505[] = {Copy(158596, 158596, 4)};
constexpr Layout k505Layout = L(505, 158600, 158600, k505, Serves::GetOnly);
// 224 nested 509 records from +4 end at wire 4 + 224 × 344 = 77060 and caller 4 + 224 × 584 =
// 130820, where the last word is copied.
constexpr FieldOp k508[] = {Copy(77060, 130820, 4)};
constexpr Layout k508Layout = L(508, 130824, 77064, k508, Serves::GetOnly);
constexpr FieldOp k509[] = {Copy(4, 4, 2),    Swap16(6, 6),     Copy(8, 8, 40),   Swap16(300, 540), Swap16(302, 542),
                            Swap16(304, 544), Swap16(306, 546), Copy(308, 548, 34)};
// The address block starts at +48 on both sides and ends at wire 48 + 252 = 300 and caller 48 +
// 492 = 540, where the four 16-bit words continue.
constexpr Layout k509Layout = L(509, 584, 344, k509);
constexpr FieldOp kAddrBlock[] = {Copy(4, 4, 1),    Ipv4(8, 8, 0),      Swap16(32, 152),   Copy(34, 154, 1),
                                  Ipv4(104, 224, 0), Swap16(128, 368), Copy(130, 370, 5), Copy(137, 377, 3),
                                  Copy(204, 444, 48)};
// Code 0 keeps this layout out of every lookup. The size word it works with is the block's own:
// 492 caller bytes and 252 wire bytes.
constexpr Layout kAddrBlockLayout = L(0, 492, 252, kAddrBlock);
// Copied whole; one word swapped.
constexpr FieldOp k510[] = {Copy(4, 4, 16), Swap32(20, 20), Copy(24, 24, 64)};
constexpr Layout k510Layout = L(510, 88, 88, k510);
constexpr FieldOp k511[] = {Copy(4, 4, 88), Copy(144, 264, 32)};
constexpr Layout k511Layout = L(511, 296, 176, k511);
// Modes 0 and 1 overlay the same bytes from +92. The mode byte at caller +5 lies inside the
// 88-byte copy at +4, so it is in place before the mode is chosen.
constexpr FieldOp k511Mode0[] = {Copy(92, 92, 2), Copy(104, 224, 40)};
constexpr FieldOp k511Mode1[] = {Addr(92, 92, 1), Swap16(116, 236)};
constexpr Layout k511Mode0Layout = Body(176, 296, k511Mode0);
constexpr Layout k511Mode1Layout = Body(176, 296, k511Mode1);
constexpr FieldOp kWord16[] = {Swap16(0, 0)};
// 256 16-bit words from +24 end at 24 + 256 × 2 = 536, inside the 568-byte record.
constexpr FieldOp k512[] = {Copy(4, 4, 8),   Swap16(12, 12), Swap16(14, 14), Swap16(16, 16), Swap16(18, 18),
                            Swap32(20, 20), Repeat(24, 24, 256, 2, 2, kWord16)};
constexpr Layout k512Layout = L(512, 568, 568, k512);
constexpr FieldOp k1616Entry3[] = {Copy(0, 0, 1), Swap16(4, 4), Copy(6, 6, 6)};
constexpr FieldOp k1616Entry[] = {Copy(0, 0, 2), Swap16(2, 2), Copy(4, 4, 1), Swap32(8, 8)};
// 32 entries of 44 bytes from +136 end at 1544, inside the 1608-byte record. The mode-dependent
// bytes from +40 to +131 lie between the 32-byte copy at +8 and the word at +132.
constexpr FieldOp k1616[] = {Copy(4, 4, 2), Copy(8, 8, 32), Swap32(132, 132), Repeat(136, 136, 32, 44, 44, k1616Entry)};
constexpr Layout k1616Layout = L(1616, 1608, 1608, k1616);
constexpr FieldOp k1616Mode2[] = {Swap16(40, 40), Copy(42, 42, 5)};
// Seven 12-byte entries from +48 end exactly at +132.
constexpr FieldOp k1616Mode3[] = {Repeat(48, 48, 7, 12, 12, k1616Entry3)};
constexpr Layout k1616Mode2Layout = Body(1608, 1608, k1616Mode2);
constexpr Layout k1616Mode3Layout = Body(1608, 1608, k1616Mode3);
constexpr FieldOp k1618[] = {Swap32(4, 4), Swap32(8, 8), Copy(12, 12, 1)};
constexpr Layout k1618Layout = L(1618, 140, 140, k1618, Serves::GetOnly);

// Batch items.
constexpr FieldOp k1650[] = {Copy(4, 4, 2), Copy(8, 8, 32)};
constexpr Layout k1650Layout = L(1650, 64, 64, k1650);
constexpr FieldOp k1652Sub[] = {Copy(4, 4, 1),     Addr(8, 8, 0),      Addr(32, 152, 0), Addr(56, 296, 0),
                                Swap16(80, 440), Copy(82, 442, 6)};
// Item of 1652: its size word and two sub-blocks, whose own size words are
// written beside the layout.
constexpr FieldOp k1652[] = {Repeat(4, 4, 2, 104, 464, k1652Sub)};
// Two sub-blocks from +4, each 104 wire bytes and 464 caller bytes, end at wire 212 and caller
// 932.
constexpr Layout k1652Layout = L(1652, 996, 276, k1652);
constexpr FieldOp k1654[] = {Copy(4, 4, 2), Copy(8, 8, 36)};
constexpr Layout k1654Layout = L(1654, 88, 88, k1654);
constexpr FieldOp k1656[] = {Copy(4, 4, 2)};
constexpr Layout k1656Layout = L(1656, 36, 36, k1656);
// The address block between these fields fills wire +36 to +287 and caller +36 to +527. That is
// why the next field sits at wire 288 and caller 528.
constexpr FieldOp k1658[] = {Copy(4, 4, 32), Copy(288, 528, 1), Copy(292, 532, 32)};
constexpr Layout k1658Layout = L(1658, 592, 352, k1658);

static_assert(ValidLayout(k503Layout) && ValidLayout(k504Layout) && ValidLayout(k505Layout) &&
                  ValidLayout(k508Layout) && ValidLayout(k509Layout) && ValidLayout(kAddrBlockLayout) &&
                  ValidLayout(k510Layout) && ValidLayout(k511Layout) && ValidLayout(k511Mode0Layout) &&
                  ValidLayout(k511Mode1Layout) && ValidLayout(k512Layout) && ValidLayout(k1616Layout) &&
                  ValidLayout(k1616Mode2Layout) && ValidLayout(k1616Mode3Layout) && ValidLayout(k1618Layout) &&
                  ValidLayout(k1650Layout) && ValidLayout(k1652Layout) && ValidLayout(k1654Layout) &&
                  ValidLayout(k1656Layout) && ValidLayout(k1658Layout),
              "a field of the layouts of codes 503-1658 lies outside its record or over another field");

constexpr uint32_t k504Entries = 224, k504EntryAt = 40, k503Size = 44;

// Runs the outer fields, then rewrites the 32-byte text through LUX_CopyTextField, then converts
// each embedded 503 entry with its own layout. If any entry fails, the whole record returns -1.
int Convert504(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k504Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The text ends at its terminator, never past its 32 bytes.
    if (direction != 0)
        LUX_CopyTextField(zxr + 8, 32, wire + 8, 32);
    else
        LUX_CopyTextField(wire + 8, 32, zxr + 8, 32);
    // Example: entry 2 lies at +40 + 2 × 44 = 128 on both sides.
    for (uint32_t k = 0; k < k504Entries; ++k) {
        uint8_t* w = wire + k504EntryAt + k * k503Size;
        uint8_t* z = zxr + k504EntryAt + k * k503Size;
        // Entries are never refused for their size word.
        if (direction != 0)
            PutBe32(w, k503Size);
        else
            PutHost32(z, k503Size);
        // The size word forced to 44 sits on the side the layout reads: the wire on a get and the
        // caller's record on a set. That input buffer keeps the value afterwards.
        if (RunLayout(k503Layout, w, z, int(direction)) != 0)
            return -1;
    }
    return 0;
}

int Convert509(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k509Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The address block at +48 is converted only after the outer layout succeeds, and its result
    // is the result of this call.
    return ConvertCfgAddrBlock(wire + 48, zxr + 48, direction);
}

// Records of records, get only. An inner record the device got wrong fails
// the whole record rather than arriving as zeros.
int ConvertNested(const Layout& outer, uint32_t count, uint32_t wireStride, uint32_t zxrStride,
                  int (*inner)(uint8_t*, uint8_t*, uint32_t), uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // Direction 0 is refused with -1, and no error code is set here.
    if (direction == 0)
        return -1;
    // The outer layout always runs as a get.
    if (RunLayout(outer, wire, zxr, 1) != 0)
        return -1;
    // Inner records start at +4 on each side, after the outer size word, at their own strides. For
    // 508, record k is at wire 4 + 344k and caller 4 + 584k.
    for (uint32_t k = 0; k < count; ++k)
        if (inner(wire + 4 + k * wireStride, zxr + 4 + k * zxrStride, 1) != 0)
            return Fail(6);
    return 0;
}

int Convert511(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k511Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The mode is read after the layout. On a get it was copied from the wire; on a set it is the
    // caller's value. Modes other than 0 and 1 convert nothing more.
    const uint8_t mode = zxr[5];
    if (mode == 0)
        RunLayout(k511Mode0Layout, wire, zxr, int(direction));
    else if (mode == 1)
        RunLayout(k511Mode1Layout, wire, zxr, int(direction));
    return 0;
}

int Convert1616(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k1616Layout, wire, zxr, int(direction)) != 0)
        return -1;
    const uint8_t mode = zxr[5];
    // This works as for 511, but only modes 2 and 3 add fields.
    if (mode == 2)
        RunLayout(k1616Mode2Layout, wire, zxr, int(direction));
    else if (mode == 3)
        RunLayout(k1616Mode3Layout, wire, zxr, int(direction));
    return 0;
}

// The caller's u32 towards the device, whatever the direction.
int ConvertWordOut(uint8_t* wire, uint8_t* zxr)
{
    // The direction is ignored. The caller's word is always written big-endian to the wire, and
    // the caller's record is never changed.
    PutBe32(wire, GetHost32(zxr));
    return 0;
}

// The answer as it lies (its integers stay big-endian), with dwSize set.
int Convert513(uint8_t* wire, uint8_t* zxr)
{
    // A size word other than 72 is error 6. After the whole copy, only the size word is rewritten
    // in host order.
    if (GetBe32(wire) != 72)
        return Fail(6);
    std::memcpy(zxr, wire, 72);
    PutHost32(zxr, 72);
    return 0;
}

int Convert1652Item(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k1652Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The sub-blocks' own size words are written, never read.
    for (uint32_t s = 0; s < 2; ++s) {
        // Example: on a get, the caller words at +4 and +468 become 464. On a set, the wire words
        // at +4 and +108 receive 464, the caller-side size rather than 104.
        if (direction != 0)
            PutHost32(zxr + 4 + 464 * s, 464);
        else
            PutBe32(wire + 4 + 104 * s, 464);
    }
    return 0;
}

int Convert1658Item(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (RunLayout(k1658Layout, wire, zxr, int(direction)) != 0)
        return -1;
    // The block's own size word is neither checked nor its result taken.
    uint8_t* w = wire + 36;
    uint8_t* z = zxr + 36;
    // The size word on the side being read is saved, then forced to the value the block layout
    // expects: 252 on the wire for a get, or 492 in the caller's record for a set. It is restored
    // afterwards, so the block converts whatever size the outer record left there.
    const uint32_t wireSize = GetBe32(w), zxrSize = GetHost32(z);
    if (direction != 0)
        PutBe32(w, 252);
    else
        PutHost32(z, 492);
    ConvertCfgAddrBlock(w, z, direction);
    if (direction != 0)
        PutBe32(w, wireSize);
    else
        PutHost32(z, zxrSize);
    return 0;
}

// Adapts one layout to the item signature that ConvertItems takes. The layout is a template
// argument, so the adapter needs no state.
template <const Layout& Lay>
int Item(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(Lay, wire, zxr, int(direction));
}

int ConvertItems(uint32_t count, uint32_t wireSize, uint32_t zxrSize, int (*item)(uint8_t*, uint8_t*, uint32_t),
                 uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // A count of 0 still converts one item.
    const uint32_t n = count == 0 ? 1 : count;
    // Offsets are widened to 64 bits before the multiply. For 1652 with a count of 3, the items
    // sit at wire 0, 276 and 552 and at caller 0, 996 and 1992. The first failing item stops the
    // rest.
    for (uint32_t i = 0; i < n; ++i)
        if (item(wire + uint64_t(i) * wireSize, zxr + uint64_t(i) * zxrSize, direction) != 0)
            return -1;
    return 0;
}

} // namespace

// Shared by code 509 and by each 1658 item, which both place the block at +48 or +36 of their
// records.
int ConvertCfgAddrBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kAddrBlockLayout, wire, zxr, int(direction));
}

int LookupCfgCmd1601(CFG_PARAM* p)
{
    // Single rows are tried first; only a command they do not own falls through to the batch rows.
    const int result = LookupRows(kRows, p);
    if (result != kLookupNotMine)
        return result;
    return LookupRows(kBatchRows, p);
}

const CfgRow* Unit503Rows(size_t* count)
{
    // The joined table is built on the first call and kept in a function-local static, so later
    // calls return the same 26 rows.
    static const CfgRow* rows = [] {
        static CfgRow all[std::size(kRows) + std::size(kBatchRows)];
        std::copy(std::begin(kRows), std::end(kRows), all);
        std::copy(std::begin(kBatchRows), std::end(kBatchRows), all + std::size(kRows));
        return all;
    }();
    *count = std::size(kRows) + std::size(kBatchRows);
    return rows;
}

uint32_t Unit503RecordSize(uint32_t code)
{
    // Only the single rows are searched, so batch codes give 0. For codes with both a get and a
    // set row, the first row's size is returned; the two rows of each such code carry the same
    // size.
    for (const CfgRow& r : kRows)
        if (r.code == code)
            return r.zxrSize;
    return 0;
}

int ConvertCfgByCode503(uint32_t code, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction,
                        uint32_t /*version*/)
{
    // This switch sorts the codes before the pointers are checked: unknown ones get -2, and 1657
    // and 1659 succeed with nothing converted.
    switch (code) {
    case 503: case 504: case 505: case 506: case 508: case 509: case 510: case 511: case 512: case 513:
    case 1616: case 1617: case 1618: case 1650: case 1651: case 1652: case 1653: case 1654: case 1655:
    case 1656: case 1658:
        break;
    case 1657:
    case 1659:
        return 0;
    default:
        return -2;
    }
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    switch (code) {
    case 503: return RunLayout(k503Layout, wire, zxr, int(direction));
    case 504: return Convert504(wire, zxr, direction);
    // 505 holds 16 records of 504 and 508 holds 224 records of 509, each under its outer layout.
    case 505: return ConvertNested(k505Layout, 16, 9912, 9912, Convert504, wire, zxr, direction);
    case 506: return ConvertWordOut(wire, zxr);
    case 508: return ConvertNested(k508Layout, 224, 344, 584, Convert509, wire, zxr, direction);
    case 509: return Convert509(wire, zxr, direction);
    case 510: return RunLayout(k510Layout, wire, zxr, int(direction));
    case 511: return Convert511(wire, zxr, direction);
    case 512: return RunLayout(k512Layout, wire, zxr, int(direction));
    case 513: return Convert513(wire, zxr);
    case 1616: return Convert1616(wire, zxr, direction);
    case 1617: return ConvertWordOut(wire, zxr);
    // 1618 always runs as a get, whatever direction is passed.
    case 1618: return RunLayout(k1618Layout, wire, zxr, 1);
    case 1650:
    // The per-item sizes are 64/64 here, then 276 wire against 996 caller, 88/88, 36/36, and 352
    // against 592.
    case 1651: return ConvertItems(count, 64, 64, Item<k1650Layout>, wire, zxr, direction);
    case 1652:
    case 1653: return ConvertItems(count, 276, 996, Convert1652Item, wire, zxr, direction);
    case 1654:
    case 1655: return ConvertItems(count, 88, 88, Item<k1654Layout>, wire, zxr, direction);
    // Every item, not only the first: the others would reach the device as zeros.
    case 1656: return ConvertItems(count, 36, 36, Item<k1656Layout>, wire, zxr, direction);
    case 1658: return ConvertItems(count, 352, 592, Convert1658Item, wire, zxr, direction);
    default: return -2;
    }
}

} // namespace zcfg
