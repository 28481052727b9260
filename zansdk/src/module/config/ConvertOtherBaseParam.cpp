/*
 * Converts the remaining base configuration records between the device's big-endian wire form and
 * the caller's host-order form, mostly by running fixed op tables through RunLayout. Each entry of
 * kLayouts pairs a code with its wire and caller sizes and the op list that moves every field.
 * ConvertOtherBaseByCode sends 4096 and 4211 to their own converters and looks every other code up
 * with OtherBaseLayout. The layouts are checked at compile time, so a table that overlaps or
 * overruns its record stops the build. The second half converts older caller records into newer
 * ones for the fallbacks, through RecordMap tables or by hand.
 */
#include "ConvertOtherBaseParam.h"

#include <cstring>

#include "CfgRecordMap.h"

#include "CfgBytes.h"
#include "CfgParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_text.h"

namespace zcfg {

namespace {

// One-op tables that Repeat applies to each element: a single 16-bit or 32-bit word at the
// element's start.
constexpr FieldOp kWord16[] = {Swap16(0, 0)};
constexpr FieldOp kWord32[] = {Swap32(0, 0)};

// Op arguments read as wire offset, caller offset, then a length; the tables agree with the sizes
// given to MakeLayout. For 4106, bytes 4-5 are copied, the word at 6 is swapped and 16 bytes from
// 8 are copied, ending exactly at 24.
constexpr FieldOp kCfg120[] = {Copy(4, 4, 2), Swap16(6, 6), Copy(8, 8, 16)};
// 64 words kept in the device's byte order.
constexpr FieldOp kCfg1044[] = {Copy(4, 4, 2), Swap16(6, 6), Copy(8, 8, 256)};

// A 10-byte block of two raw bytes, three swapped 16-bit words at 2, 4 and 6, and two raw bytes at
// 8. Repeat(4, 4, 2, 10, 10, ...) lays two of them at 4 and 14, so the next field starts at 24.
constexpr FieldOp kPtBlock[] = {Copy(0, 0, 2), Swap16(2, 2), Swap16(4, 4), Swap16(6, 6), Copy(8, 8, 2)};
constexpr FieldOp kCfg122[] = {
    Repeat(4, 4, 2, 10, 10, kPtBlock), Swap16(24, 24), Swap16(26, 26), Swap32(28, 28), Swap16(32, 32),
    Swap16(34, 34),
};
// An 8-byte entry of two 16-bit words and one 32-bit word; in 4189 four of these fill bytes 44-75.
constexpr FieldOp kPtWordEntry[] = {Swap16(0, 0), Swap16(2, 2), Swap32(4, 4)};
// An 80-byte entry: 32 swapped words over bytes 0-63, one more word at 64 and 14 raw bytes up to
// 79. Sixteen of them from 76 end at 1356.
constexpr FieldOp kPtLongEntry[] = {Repeat(0, 0, 32, 2, 2, kWord16), Swap16(64, 64), Copy(66, 66, 14)};
constexpr FieldOp kCfg1028[] = {
    Repeat(4, 4, 4, 10, 10, kPtBlock), Repeat(44, 44, 4, 8, 8, kPtWordEntry), Repeat(76, 76, 16, 80, 80, kPtLongEntry),
};

// Nine 32-bit words from 28 end at 64, where the last word sits, so the 68-byte record is covered
// from byte 4 to its end.
constexpr FieldOp kCfg128[] = {
    Swap32(4, 4), Copy(8, 8, 12), Swap32(20, 20), Copy(24, 24, 4), Repeat(28, 28, 9, 4, 4, kWord32),
    Swap32(64, 64),
};

// A 52-byte entry of four 16-bit words and 44 raw bytes. 4117 holds four of them (4 + 4 x 52 =
// 212); 4153 and 4191 hold eight (4 + 8 x 52 = 420).
constexpr FieldOp kPtEntry[] = {Repeat(0, 0, 4, 2, 2, kWord16), Copy(8, 8, 44)};
constexpr FieldOp kCfg130[] = {Repeat(4, 4, 4, 52, 52, kPtEntry)};
constexpr FieldOp kCfg238[] = {Repeat(4, 4, 8, 52, 52, kPtEntry)};

// Four words from 12 and then a 64-byte block; 4192 widens this to sixteen words and a 256-byte
// block from 76.
constexpr FieldOp kCfg140[] = {Swap32(4, 4), Swap32(8, 8), Repeat(12, 12, 4, 4, 4, kWord32), Copy(28, 28, 64)};
constexpr FieldOp kCfg1032[] = {Swap32(4, 4), Swap32(8, 8), Repeat(12, 12, 16, 4, 4, kWord32), Copy(76, 76, 256)};

// Records without a size word; their first bytes are data. Ranges such as
// "bytes 0-112" include their last byte.
constexpr FieldOp kCfg226[] = {Copy(0, 0, 113)};
constexpr FieldOp kCfg228[] = {Copy(0, 0, 448)};
// This record has no size word either, but the 16-bit word at 2 is still swapped; 2 + 2 + 192
// bytes fill all 196.
constexpr FieldOp kCfg274[] = {Copy(0, 0, 2), Swap16(2, 2), Copy(4, 4, 192)};

// A single 340-byte copy from 4 reaches exactly the 344-byte size.
constexpr FieldOp kCfg250[] = {Copy(4, 4, 340)};

constexpr FieldOp kGroup1012[] = {Copy(0, 0, 32), Copy(32, 32, 48)};
// Wire and caller offsets part here: the wire record is 660 bytes and the caller's 564. Wire bytes
// 148-163 are skipped, so the next copy runs from wire 164 to caller 148. Three 96-byte wire
// groups become 80-byte caller groups (292 + 3 x 96 = 580, 244 + 3 x 80 = 484), and kGroup1012
// leaves out the last 16 bytes of each wire group.
constexpr FieldOp kCfg1012[] = {
    Copy(4, 4, 144), Copy(164, 148, 48), Copy(228, 196, 48), Repeat(292, 244, 3, 96, 80, kGroup1012),
    Copy(580, 484, 4), Swap16(584, 488),
};
// Two 32-byte blocks, then 32 swapped 16-bit words from 68 to 131.
constexpr FieldOp kCfg1020[] = {Copy(4, 4, 32), Copy(36, 36, 32), Repeat(68, 68, 32, 2, 2, kWord16)};

// A 188-byte entry moved piece by piece; only the 16-bit word at 176 is swapped.
constexpr FieldOp kEntry1010[] = {
    Copy(0, 0, 32), Copy(32, 32, 16), Copy(48, 48, 64), Copy(112, 112, 64), Swap16(176, 176), Copy(178, 178, 4),
    Copy(182, 182, 4), Copy(186, 186, 2),
};
// There is no size word, so bytes 0-1 are copied as data. Ten 188-byte entries follow from 4, at
// the same places ConvertOldCfg274To1010 uses.
constexpr FieldOp kCfg1010[] = {Copy(0, 0, 2), Repeat(4, 4, 10, 188, 188, kEntry1010)};

constexpr FieldOp kCfg1050[] = {Copy(4, 4, 2560)};
constexpr FieldOp kCfg1052[] = {Copy(4, 4, 1280)};

constexpr FieldOp kEntry1054[] = {
    Swap32(0, 0), Swap32(4, 4), Swap32(8, 8), Swap32(12, 12), Copy(16, 16, 3), Swap32(20, 20), Copy(24, 24, 1),
    Swap32(28, 28),
};
// A word at 4, then 33 entries of 144 bytes from 8 (8 + 33 x 144 = 4760); ConvertCfg4211 walks the
// same entries.
constexpr FieldOp kCfg1054[] = {Swap32(4, 4), Repeat(8, 8, 33, 144, 144, kEntry1054)};

// The 8 wire bytes at 4 become the 64 caller bytes 4-67, one per bit. The next two copies
// therefore move wire bytes 12 and 16 to caller bytes 68 and 72.
constexpr FieldOp kEntry1056[] = {Swap32(0, 0), FlagsNonZero(4, 4, 8), Copy(12, 68, 4), Copy(16, 72, 4)};
// Sixteen entries, 20 bytes each on the wire and 76 for the caller: 8 + 16 x 20 = 328 and 8 + 16 x
// 76 = 1224.
constexpr FieldOp kCfg1056[] = {Swap32(4, 4), Repeat(8, 8, 16, 20, 76, kEntry1056)};

// Six 16-bit words make up the whole 12-byte record; its layout is the only one here marked
// Serves::GetOnly.
constexpr FieldOp kCfg294[] = {Repeat(0, 0, 6, 2, 2, kWord16)};
constexpr FieldOp kCfg1058[] = {Copy(0, 0, 1)};
constexpr FieldOp kCfg3201[] = {Copy(0, 0, 2)};
// Travels in host order on the wire.
constexpr FieldOp kCfg3203[] = {Copy(4, 4, 4)};

using W = WireHeader;
// After the code, each entry gives the wire size and the caller size, which match the op tables'
// extents. Records with W::Long pass 6 and 17, the same numbers ConvertCfg4096 gives Fail for a
// wrong size word from the device and from the caller. 4153 and 4191 share one table.
constexpr Layout kLayouts[] = {
    MakeLayout(4106, 24, 24, W::Long, true, 6, 17, true, Serves::Both, kCfg120),
    MakeLayout(4178, 288, 288, W::Long, true, 6, 17, true, Serves::Both, kCfg1044),
    MakeLayout(4107, 36, 36, W::Long, true, 6, 17, true, Serves::Both, kCfg122),
    MakeLayout(4189, 1372, 1372, W::Long, true, 6, 17, true, Serves::Both, kCfg1028),
    MakeLayout(4110, 68, 68, W::Long, true, 6, 17, true, Serves::Both, kCfg128),
    MakeLayout(4117, 212, 212, W::Long, true, 6, 17, true, Serves::Both, kCfg130),
    MakeLayout(4153, 420, 420, W::Long, true, 6, 17, true, Serves::Both, kCfg238),
    MakeLayout(4191, 420, 420, W::Long, true, 6, 17, true, Serves::Both, kCfg238),
    MakeLayout(4122, 92, 92, W::Long, true, 6, 17, true, Serves::Both, kCfg140),
    MakeLayout(4192, 356, 356, W::Long, true, 6, 17, true, Serves::Both, kCfg1032),
    MakeLayout(4133, 128, 128, W::None, false, 0, 0, true, Serves::Both, kCfg226),
    MakeLayout(4134, 464, 464, W::None, false, 0, 0, true, Serves::Both, kCfg228),
    MakeLayout(4140, 196, 196, W::None, false, 0, 0, true, Serves::Both, kCfg274),
    MakeLayout(4162, 344, 344, W::Long, true, 6, 17, true, Serves::Both, kCfg250),
    MakeLayout(4180, 660, 564, W::Long, true, 6, 17, true, Serves::Both, kCfg1012),
    MakeLayout(4184, 196, 148, W::Long, true, 6, 17, true, Serves::Both, kCfg1020),
    MakeLayout(4208, 1900, 1900, W::None, false, 0, 0, true, Serves::Both, kCfg1010),
    MakeLayout(4209, 2564, 2564, W::Long, true, 6, 17, true, Serves::Both, kCfg1050),
    MakeLayout(4210, 1284, 1284, W::Long, true, 6, 17, true, Serves::Both, kCfg1052),
    MakeLayout(4211, 4760, 4760, W::Long, true, 6, 17, true, Serves::Both, kCfg1054),
    MakeLayout(4212, 328, 1224, W::Long, true, 6, 17, true, Serves::Both, kCfg1056),
    MakeLayout(4214, 12, 12, W::None, false, 0, 0, true, Serves::GetOnly, kCfg294),
    MakeLayout(4215, 8, 8, W::None, false, 0, 0, true, Serves::Both, kCfg1058),
    MakeLayout(12325, 8, 8, W::None, false, 0, 0, true, Serves::Both, kCfg3201),
    MakeLayout(12330, 12, 12, W::Long, true, 6, 17, true, Serves::Both, kCfg3203),
};

// Evaluated by static_assert, so any invalid entry stops the build instead of failing at run time.
constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the other base layouts lies outside its record or over another field");

// The device information record is 132 bytes on both sides, and its first word holds that size.
constexpr uint32_t kDeviceInfoSize = 132;
// Offsets of the eight 32-bit words that are swapped; every other byte keeps its order.
constexpr uint32_t kDeviceInfoWords[] = {36, 40, 92, 96, 100, 104, 108, 112};

// Must match the Repeat in kCfg1054: 33 entries of 144 bytes from 8.
constexpr uint32_t kEntries1054 = 33;
constexpr uint32_t kEntry1054Size = 144;

} // namespace

const Layout* OtherBaseLayout(uint32_t code)
{
    // 4096 is not in kLayouts, so it yields null. 4211 is in the table, but ConvertOtherBaseByCode
    // reaches it through ConvertCfg4211.
    return FindLayout(kLayouts, code);
}

// Copied whole and then patched, which a layout cannot say without two
// fields over the same bytes.
int ConvertCfg4096(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // A nonzero direction reads the wire and fills the caller record, and zero goes the other way.
    // A size word other than 132 fails before anything is written.
    if (direction != 0) {
        if (GetBe32(wire) != kDeviceInfoSize)
            return Fail(6);
        // The whole record is copied first, and then the size word and the eight words are
        // overwritten with converted values. The word at 36, for example, is read big-endian from
        // the wire and stored in host order.
        std::memcpy(zxr, wire, kDeviceInfoSize);
        PutHost32(zxr, kDeviceInfoSize);
        for (uint32_t off : kDeviceInfoWords)
            PutHost32(zxr + off, GetBe32(wire + off));
    } else {
        if (GetHost32(zxr) != kDeviceInfoSize)
            return Fail(17);
        std::memcpy(wire, zxr, kDeviceInfoSize);
        PutBe32(wire, kDeviceInfoSize);
        for (uint32_t off : kDeviceInfoWords)
            PutBe32(wire + off, GetHost32(zxr + off));
    }
    return 0;
}

int ConvertCfg4211(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The table does the field work; any failure from RunLayout comes back as -1.
    if (RunLayout(*OtherBaseLayout(4211), wire, zxr, int(direction)) != 0)
        return -1;
    // Nothing is filtered on the way in.
    if (direction != 0)
        return 0;
    // Entries are checked in the caller record but cleared in the wire record, at offset 8 + 144 x
    // i on both sides; entry 2 sits at 296. An entry is zeroed when its byte 16 exceeds 2, its
    // first word is 33 or more, or its word at 20 exceeds 16.
    for (uint32_t i = 0; i < kEntries1054; ++i) {
        const uint8_t* entry = zxr + 8 + kEntry1054Size * i;
        if (entry[16] > 2 || GetHost32(entry) >= kEntries1054 || GetHost32(entry + 20) > 16)
            std::memset(wire + 8 + kEntry1054Size * i, 0, kEntry1054Size);
    }
    return 0;
}

int ConvertOtherBaseByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    // The two special codes come first and every other code goes through its table. A code without
    // a table returns -2.
    if (code == 4096)
        return ConvertCfg4096(wire, zxr, direction);
    if (code == 4211)
        return ConvertCfg4211(wire, zxr, direction);
    const Layout* l = OtherBaseLayout(code);
    if (l == nullptr)
        return -2;
    return RunLayout(*l, wire, zxr, int(direction));
}


namespace {

// Pieces read as older offset, newer offset, length; MakeMap takes the older size and the newer
// size first. Here the older 16-byte block at 8 lands at the start of the newer record's 256-byte
// block.
constexpr MapPiece k120To1044[] = {Piece(4, 4, 2), Piece(6, 6, 2), Piece(8, 8, 16)};
constexpr RecordMap kMap120To1044 = MakeMap(24, 288, 17, 17, k120To1044);
// The two 10-byte blocks of the older record fill the first two of the newer record's four. The
// words at older 24, 26 and 28 move to 44, 46 and 48, and older bytes 32-35 are not mapped.
constexpr MapPiece k122To1028[] = {Piece(4, 4, 20), Piece(24, 44, 2), Piece(26, 46, 2), Piece(28, 48, 4)};
constexpr RecordMap kMap122To1028 = MakeMap(36, 1372, 17, 17, k122To1028);
// Four 52-byte entries fill the first four of the newer record's eight.
constexpr MapPiece k130To1030[] = {Piece(4, 4, 208)};
constexpr RecordMap kMap130To1030 = MakeMap(212, 420, 17, 17, k130To1030);
// The older 64-byte block at 28 becomes the start of the newer 256-byte block at 76.
constexpr MapPiece k140To1032[] = {Piece(4, 4, 8), Piece(12, 12, 16), Piece(28, 76, 64)};
constexpr RecordMap kMap140To1032 = MakeMap(92, 356, 17, 17, k140To1032);
// Blocks are reordered as well as widened: older 148-179 goes to newer 244, while older 308-339
// goes to newer 148. The single bytes at 341-343 land at 485, 484 and 486, so the first two trade
// places.
constexpr MapPiece k250To1012[] = {
    Piece(4, 4, 144),    Piece(148, 244, 32), Piece(180, 324, 32), Piece(212, 276, 48), Piece(260, 356, 48),
    Piece(308, 148, 32), Piece(341, 485, 1),  Piece(342, 484, 1),  Piece(343, 486, 1),
};
constexpr RecordMap kMap250To1012 = MakeMap(344, 564, 17, 17, k250To1012);
static_assert(ValidMap(kMap120To1044) && ValidMap(kMap122To1028) && ValidMap(kMap130To1030) &&
                  ValidMap(kMap140To1032) && ValidMap(kMap250To1012),
              "other base maps");

} // namespace

// The older record holds one entry and the newer holds ten. Direction 1 takes the index from older
// byte 0 and direction 0 from newer byte 1; bytes 0 and 1 trade places across the two records.
int ConvertOldCfg274To1010(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    constexpr uint32_t kOlder = 196, kNewer = 1900, kEntries = 10, kEntry = 188;
    struct Part {
        uint32_t olderOff, entryOff, length;
    };
    // Each part gives the older offset, the entry offset and a length. Index 3, for example,
    // selects the entry at 4 + 188 x 3 = 568, so older bytes 36-51 meet newer bytes 600-615.
    constexpr Part kParts[] = {{4, 0, 32}, {36, 32, 16}, {52, 48, 64}, {116, 112, 64}, {2, 176, 2}};
    const uint8_t index = direction != 0 ? older[0] : newer[1];
    if (index >= kEntries) {
        GetGlobalCtrl()->SetLastError(direction != 0 ? 6 : 17);
        return -1;
    }
    if (direction != 0) {
        // The whole destination is cleared first, so every entry other than the chosen one ends up
        // zero.
        std::memset(newer, 0, kNewer);
        newer[0] = older[1];
        newer[1] = older[0];
        uint8_t* entry = newer + 4 + kEntry * index;
        for (const Part& p : kParts)
            std::memcpy(entry + p.entryOff, older + p.olderOff, p.length);
    } else {
        std::memset(older, 0, kOlder);
        older[0] = newer[1];
        older[1] = newer[0];
        const uint8_t* entry = newer + 4 + kEntry * index;
        for (const Part& p : kParts)
            std::memcpy(older + p.olderOff, entry + p.entryOff, p.length);
    }
    return 0;
}

int ConvertOldCfg1112To1114(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    constexpr uint32_t kOlder = 244, kNewer = 320;
    struct Text {
        uint32_t offset, length;
    };
    constexpr Text kTexts[] = {{12, 32}, {44, 32}, {76, 64}};
    if (older == nullptr || newer == nullptr) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    uint8_t* from = direction != 0 ? older : newer;
    uint8_t* to = direction != 0 ? newer : older;
    // Both size words are read in host order; an older record must hold 244 and a newer one 320.
    if (GetHost32(from) != (direction != 0 ? kOlder : kNewer)) {
        GetGlobalCtrl()->SetLastError(17);
        return -1;
    }
    PutHost32(to, direction != 0 ? kNewer : kOlder);
    if (direction != 0) {
        // The three option bytes start at zero, and a switch byte of 0 or a kind outside 1-3
        // leaves all three clear. Kind 2 with the switch on sets byte 5.
        newer[4] = newer[5] = newer[6] = 0;
        if (older[4] != 0) {
            const uint16_t kind = GetHost16(older + 8);
            if (kind >= 1 && kind <= 3)
                newer[4 + kind - 1] = 1;
        }
    } else {
        // Any set option turns the switch on. The kind is chosen from byte 5 first, then byte 4,
        // then byte 6, and is 2 when none is set; bytes 4 and 6 both set give kind 1.
        older[4] = (newer[4] == 1 || newer[5] == 1 || newer[6] == 1) ? 1 : 0;
        const uint16_t kind = newer[5] == 1 ? 2 : newer[4] == 1 ? 1 : newer[6] == 1 ? 3 : 2;
        PutHost16(older + 8, kind);
    }
    // Bytes 10-11 and 140-143 keep their offsets in both records.
    std::memcpy(to + 10, from + 10, 2);
    std::memcpy(to + 140, from + 140, 4);
    // Texts end at their terminator; the rest of the field is zero.
    for (const Text& t : kTexts)
        LUX_CopyTextField(to + t.offset, t.length, from + t.offset, t.length);
    return 0;
}

int ConvertOldCfg120To1044(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap120To1044, older, newer, direction);
}

int ConvertOldCfg122To1028(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap122To1028, older, newer, direction);
}

int ConvertOldCfg130To1030(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap130To1030, older, newer, direction);
}

int ConvertOldCfg140To1032(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap140To1032, older, newer, direction);
}

int ConvertOldCfg250To1012(uint8_t* older, uint8_t* newer, uint32_t direction)
{
    return RunRecordMap(kMap250To1012, older, newer, direction);
}

} // namespace zcfg
