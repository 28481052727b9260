/*
 * Converts config records, picked by numeric code, between the device's big-endian wire form and
 * the ZXR form. Most codes are rows of a layout table run through RunLayout. Code 4219 is
 * converted by hand: a whole-record copy, then word swaps and fix-ups of its type fields. Code
 * 4242 gets a second pass after its layout, because each entry's date block is shaped by a mode
 * byte. ConvertOldCfg100To1100 moves records between the 132-byte older form and the 180-byte 4219
 * form. A nonzero direction means get throughout.
 */
#include "ConvertCfgCode4219.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

using W = WireHeader;

constexpr FieldOp k4220[] = {Copy(4, 4, 1), Swap16(8, 8), Swap16(10, 10), Copy(12, 12, 128), Swap16(140, 140)};
constexpr FieldOp k4241[] = {Swap16(4, 4), Copy(6, 6, 1), Addr(76, 76, 0), Copy(100, 220, 64)};
// The date block at +4 of each entry is converted by its date mode, below.
constexpr FieldOp k4242Entry[] = {Copy(0, 0, 2), Copy(16, 16, 32)};
// The entry count 32 and stride 68 must stay in step with the loop and offsets hard-coded in
// Convert4242Dates.
constexpr FieldOp k4242[] = {Repeat(4, 4, 32, 68, 68, k4242Entry)};
constexpr FieldOp k4243[] = {Copy(4, 4, 32)};
// The first word of each entry travels in the caller's byte order.
constexpr FieldOp k4244Entry[] = {Copy(0, 0, 4), Copy(4, 4, 2)};
constexpr FieldOp k4244[] = {Swap16(4, 4), Copy(6, 6, 1), Repeat(8, 8, 8, 8, 8, k4244Entry)};
constexpr FieldOp k4245Entry[] = {
    Copy(0, 0, 4),    Copy(4, 4, 4),      Addr(8, 8, 0),      Addr(32, 152, 0), Swap32(56, 296),
    Swap16(60, 300), Swap16(62, 302),    Copy(64, 304, 4),   Copy(68, 308, 2), Addr(72, 312, 0),
};
constexpr FieldOp k4245[] = {Copy(4, 4, 2), Repeat(8, 8, 2, 116, 476, k4245Entry)};
constexpr FieldOp k4246Entry[] = {Addr(0, 0, 0), Swap32(24, 144)};
constexpr FieldOp k4246[] = {Swap16(4, 4), Repeat(8, 8, 128, 60, 180, k4246Entry)};
constexpr FieldOp k4247Block[] = {Copy(0, 0, 1), Swap32(8, 8), Swap32(12, 12), Swap32(16, 16), Swap32(20, 20)};
constexpr FieldOp k4247[] = {Repeat(4, 4, 2, 48, 48, k4247Block)};
constexpr FieldOp kText16[] = {Copy(0, 0, 16)};
constexpr FieldOp k4248[] = {
    Swap16(4, 4),  Swap16(6, 6),  Swap32(8, 8), Swap16(24, 24), Swap16(26, 26), Swap32(28, 28),
    Repeat(32, 32, 32, 16, 36, kText16), Repeat(544, 1184, 16, 16, 36, kText16), Copy(800, 1760, 1),
};
constexpr FieldOp kTwoBytes[] = {Copy(0, 0, 2)};
// Bytes 5-7 of each segment are not converted.
constexpr FieldOp kSegment[] = {Copy(0, 0, 5)};
constexpr FieldOp k4249[] = {
    Copy(4, 4, 1), Repeat(8, 8, 7, 4, 4, kTwoBytes), Repeat(36, 36, 56, 8, 8, kSegment), Copy(484, 484, 2),
    Repeat(488, 488, 8, 8, 8, kSegment), Swap32(552, 552),
};
constexpr FieldOp k4250[] = {Swap16(4, 4),     Swap32(152, 152), Swap32(156, 156), Swap32(160, 160),
                             Swap32(164, 164), Swap32(168, 168), Swap32(172, 172)};
constexpr FieldOp kThreeBytes[] = {Copy(4, 4, 3)};
// The IPv4 address of 4257 and 4260 travels with its octets reversed.
constexpr FieldOp k4257[] = {
    Swap16(4, 4),     Swap16(6, 6),     Addr(8, 8, 1),     Swap16(32, 152),    Swap16(34, 154), Swap16(48, 168),
    Swap16(50, 170), Swap16(64, 184), Swap16(66, 186), Copy(80, 200, 64), Copy(144, 264, 1),
};
// The size word is carried as a number, so a get and set give the device
// back the bytes it sent.
constexpr FieldOp k4258[] = {Copy(4, 4, 12)};
constexpr FieldOp k4260[] = {Addr(0, 0, 1)};
constexpr FieldOp k4261[] = {
    Swap32(4, 4),      Copy(8, 8, 16),     Swap32(88, 88),   Copy(92, 92, 2), Swap16(94, 94),
    Copy(96, 96, 256), Copy(352, 352, 2), Swap16(354, 354), Copy(356, 356, 256),
};
constexpr FieldOp k16393Entry[] = {Swap32(0, 0),    Swap32(4, 4),    Swap32(8, 8),
                                   Swap32(12, 12), Copy(16, 16, 3), Copy(24, 24, 3)};
constexpr FieldOp k16393[] = {Copy(4, 4, 1), Swap32(12, 12), Repeat(16, 16, 32, 44, 44, k16393Entry)};
constexpr FieldOp k16416[] = {Copy(4, 4, 32), Copy(36, 36, 2), Swap16(38, 38), Copy(40, 40, 1)};
constexpr FieldOp k20594[] = {Copy(4, 4, 2), Swap32(8, 8), Swap32(12, 12)};
constexpr FieldOp k20595[] = {Copy(4, 4, 2)};

template <size_t N>
constexpr Layout L(uint32_t code, uint32_t zxrSize, uint32_t wireSize, W header, uint8_t getError, uint8_t setError,
                   bool zero, const FieldOp (&ops)[N])
{
    // Code 4260 is the only row here with W::None, so it is the only one that passes false for the
    // flag after the header. As in the other table, the ZXR size comes first in L but second in
    // the MakeLayout call.
    return MakeLayout(code, wireSize, zxrSize, header, header == W::Long, getError, setError, zero, Serves::Both,
                      ops);
}

// code, ZXR / wire size, header, get / set error, zero-fill, fields.
constexpr Layout kLayouts[] = {
    L(4220, 244, 244, W::Long, 6, 0, false, k4220),
    L(4241, 284, 164, W::Long, 6, 0, true, k4241),
    L(4242, 2340, 2340, W::Long, 6, 0, false, k4242),
    L(4243, 276, 136, W::Long, 6, 0, false, k4243),
    L(4244, 92, 92, W::Long, 6, 17, false, k4244),
    L(4245, 1000, 280, W::Long, 6, 0, false, k4245),
    L(4246, 23080, 7720, W::Long, 6, 0, false, k4246),
    L(4247, 160, 160, W::Long, 6, 0, false, k4247),
    L(4248, 1840, 880, W::Long, 6, 0, false, k4248),
    L(4249, 596, 596, W::Long, 6, 0, false, k4249),
    L(4250, 248, 248, W::Long, 6, 17, false, k4250),
    L(4256, 68, 68, W::Long, 6, 17, true, kThreeBytes),
    L(4257, 360, 240, W::Long, 6, 17, true, k4257),
    L(4258, 80, 80, W::Long, 0, 0, true, k4258),
    L(4260, 272, 152, W::None, 0, 0, true, k4260),
    L(4261, 812, 812, W::Long, 6, 17, true, k4261),
    L(16393, 1424, 1424, W::Long, 6, 0, false, k16393),
    L(16416, 72, 72, W::Long, 6, 0, false, k16416),
    L(20593, 20, 20, W::Long, 6, 17, false, kThreeBytes),
    L(20594, 80, 80, W::Long, 6, 17, false, k20594),
    L(20595, 40, 40, W::Long, 6, 6, false, k20595),
};

constexpr bool AllValid()
{
    for (const Layout& l : kLayouts)
        if (!ValidLayout(l))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the layouts of codes 4220-20595 lies outside its record or over another field");

// 4219: the whole record is copied, then these words are swapped.
constexpr uint32_t k4219Size = 180;
// Offsets of 32-bit words. On a get they are rewritten from big-endian to host order, and on a set
// the other way. Offset 0 is the size word, which a set then overwrites with 180.
constexpr uint32_t k4219Words[] = {0, 36, 40, 92, 96, 100, 104, 108, 112};
// An 8-byte-wide type at +123 and a 16-bit type at +138 both describe the record's type, and a
// 24-byte name field starts at +140.
constexpr uint32_t kType8 = 123;
constexpr uint32_t kType16 = 138;
constexpr uint32_t kTypeName = 140;
constexpr uint32_t kTypeNameSize = 24;

// Writes at most 24 bytes of the name that the global control gives for the type. The rest of the
// field is handled as the other text copies in this code are.
void FillTypeName(uint8_t* record, uint32_t type)
{
    const char* name = GetGlobalCtrl()->GetTypeName(type);
    LUX_CopyTextField(record + kTypeName, kTypeNameSize, name, kTypeNameSize);
}

// Neither pointer is checked here; ConvertCfgByCode4219 checks both first. On a get, the device's
// size word must read 180 or the call fails with 6 before anything is written. After the copy and
// the word swaps, the 16-bit type is fixed up, as shown below.
int Convert4219(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0) {
        if (GetBe32(wire) != k4219Size)
            return Fail(6);
        std::memcpy(zxr, wire, k4219Size);
        for (uint32_t off : k4219Words)
            PutHost32(zxr + off, GetBe32(wire + off));
        // A nonzero 8-bit type overrides the device's 16-bit type. For example, type8 = 5 gives
        // host 5 at +138 whatever the wire held there. The name is then filled only if the device
        // sent an empty one. With type8 = 0, the 16-bit type is taken from the wire instead.
        const uint8_t type8 = zxr[kType8];
        if (type8 != 0) {
            PutHost16(zxr + kType16, type8);
            if (zxr[kTypeName] == '\0')
                FillTypeName(zxr, type8);
        } else {
            PutHost16(zxr + kType16, GetBe16(wire + kType16));
        }
        return 0;
    }
    // On a set, the 8-bit type and the name go out exactly as the caller left them; only the
    // listed words, the size and the 16-bit type are put into big-endian order.
    std::memcpy(wire, zxr, k4219Size);
    for (uint32_t off : k4219Words)
        PutBe32(wire + off, GetHost32(zxr + off));
    PutBe32(wire, k4219Size);
    PutBe16(wire + kType16, GetHost16(zxr + kType16));
    return 0;
}

// The 8-byte date block of a 4242 entry, by the entry's date mode.
void Convert4242Dates(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The mode is read from the ZXR record in both directions. On a get, the layout's two-byte
    // entry copy has already put the device's mode there, which is why this pass runs after
    // RunLayout.
    const bool get = direction != 0;
    for (uint32_t e = 0; e < 32; ++e) {
        uint8_t* w = wire + 4 + 68 * e + 4;
        uint8_t* z = zxr + 4 + 68 * e + 4;
        // Entry e starts at 4 + 68 * e, its mode is the byte at +1 of the entry, and its date
        // block is at +4.
        const uint8_t mode = zxr[4 + 68 * e + 1];
        uint8_t* to = get ? z : w;
        const uint8_t* from = get ? w : z;
        switch (mode) {
        case 0: std::memcpy(to, from, 4); break;
        case 1: std::memcpy(to, from, 6); break;
        // Mode 2 holds two 16-bit numbers at +0 and +4, which are byte-swapped, each followed by
        // two bytes that are copied unchanged.
        case 2:
            if (get) {
                PutHost16(z, GetBe16(w));
                PutHost16(z + 4, GetBe16(w + 4));
            } else {
                PutBe16(w, GetHost16(z));
                PutBe16(w + 4, GetHost16(z + 4));
            }
            std::memcpy(to + 2, from + 2, 2);
            std::memcpy(to + 6, from + 6, 2);
            break;
        // An unknown mode leaves that entry's date block unconverted; the call still returns 0.
        default: SDK_LOG(1, "Unknown date mode %u", unsigned(mode)); break;
        }
    }
}

} // namespace

const Layout* Code4219Layout(uint32_t code)
{
    return FindLayout(kLayouts, code);
}

int ConvertCfgByCode4219(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t /*version*/)
{
    // 4219 has no row in kLayouts, so it is handled before the lookup. The version argument is
    // ignored for every code.
    if (code == 4219) {
        if (wire == nullptr || zxr == nullptr)
            return Fail(17);
        return Convert4219(wire, zxr, direction);
    }
    const Layout* l = Code4219Layout(code);
    if (l == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    if (RunLayout(*l, wire, zxr, int(direction)) != 0)
        return -1;
    // Reached only when the layout succeeded, so the date pass never sees a half-converted record.
    if (code == 4242)
        Convert4242Dates(wire, zxr, direction);
    return 0;
}

// On a get, the first 132 bytes of the newer record are copied and the older size word becomes
// 132, in host order. On a set, only those 132 bytes come from the older record. The size, bytes
// 134-135, the 16-bit type and the name are then written over them. The name is filled every time,
// not only when it is empty.
int ConvertOldCfg100To1100(uint8_t* newer, uint8_t* older, uint32_t direction)
{
    constexpr uint32_t kOldSize = 132;
    if (newer == nullptr || older == nullptr)
        return Fail(17);
    if (direction != 0) {
        std::memcpy(older, newer, kOldSize);
        PutHost32(older, kOldSize);
        return 0;
    }
    std::memcpy(newer, older, kOldSize);
    // The newer record carries its own size, as on the direct path.
    PutHost32(newer, k4219Size);
    newer[134] = 255;
    newer[135] = 255;
    PutHost16(newer + kType16, older[kType8]);
    FillTypeName(newer, older[kType8]);
    return 0;
}

} // namespace zcfg
