/*
 * Maps SDK command numbers to converters of small fixed records. Each table entry pairs a get and
 * a set command with one layout of field operations, a rule for the direction it does not serve,
 * and an optional list of text fields. ConvertBaseParamByCmd finds the entry by either of its
 * commands, checks the pointers and the direction rule, and runs the layout between the wire and
 * ZXR buffers. It then copies each text field again as a bounded C string in the direction of
 * travel. Compile-time checks reject any layout that ValidLayout refuses and any command number
 * owned twice.
 */
#include "ConvertCfgCmd.h"

#include <cstring>

#include "CfgParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_text.h"

namespace zcfg {

namespace {

// What a converter does with the direction it does not serve.
enum class Other : uint8_t {
    Both,        // serves both
    GetRefused,  // set only: a get fails with 17
    SetRefused,  // get only: a set fails with 17
    SetIgnored,  // get only: a set succeeds and converts nothing
};

// Text fields are listed as copies in the layout (so the overlap check sees
// them) and then copied again as C strings: at most n bytes, the rest of
// the field zero, so an n-character text arrives without terminator.
struct Text {
    // Byte offset of the text field in the wire record.
    uint32_t wireOff;
    // Byte offset of the same field in the ZXR record.
    uint32_t zxrOff;
    // Field length in bytes, used as both the destination size and the source limit.
    uint32_t n;
};

// One table row. A get or set of 0 marks a direction with no command of its own; Find rejects
// command 0 first, so a 0 here never matches. When texts is null, textCount is 0 and the text loop
// does nothing.
struct CmdConverter {
    uint32_t get;
    uint32_t set;
    Layout layout;
    Other other;
    const Text* texts;
    uint32_t textCount;
};

using W = WireHeader;

constexpr FieldOp k1114[] = {
    Copy(4, 4, 3),    Swap16(10, 10),    Copy(12, 12, 128), Swap16(140, 140), Copy(144, 144, 32),
    Copy(176, 176, 3), Copy(184, 184, 16), Copy(200, 200, 16), Copy(216, 216, 32), Copy(248, 248, 3),
    Copy(256, 256, 16), Copy(272, 272, 16),
};
constexpr Text k1114Texts[] = {{144, 144, 32}, {184, 184, 16}, {200, 200, 16}, {216, 216, 32},
                               {256, 256, 16}, {272, 272, 16}};
constexpr FieldOp kTwoWords[] = {Swap32(4, 4), Swap32(8, 8)};
constexpr FieldOp kByte4[] = {Copy(4, 4, 1)};
constexpr FieldOp k3303[] = {Copy(4, 4, 2)};
constexpr FieldOp k3305[] = {Copy(4, 4, 2), Swap16(6, 6), Copy(8, 8, 4)};
constexpr FieldOp k3307[] = {Copy(4, 4, 3)};
constexpr FieldOp k3309[] = {Swap32(4, 4), Swap32(8, 8), Swap32(12, 12), Swap32(16, 16), Copy(20, 20, 7)};
// The device record has no size word: its first byte is the option.
constexpr FieldOp kFirstByte[] = {Copy(0, 4, 1)};
constexpr FieldOp k6008[] = {Copy(0, 4, 16), Copy(16, 20, 16)};
constexpr Text k6008Texts[] = {{0, 4, 16}, {16, 20, 16}};
constexpr FieldOp k6009[] = {Swap32(0, 4), Swap32(4, 8), Swap32(8, 12), Swap32(12, 16)};
constexpr FieldOp k6012[] = {Addr(0, 4, 0), Swap16(24, 148)};
constexpr FieldOp k6013Entry[] = {Copy(0, 0, 2), Swap16(2, 2), Swap32(4, 4)};
constexpr FieldOp k6013[] = {Repeat(4, 4, 64, 16, 16, k6013Entry)};
constexpr FieldOp k6100[] = {Swap32(4, 4), Swap32(8, 8), Swap32(12, 12), Swap32(16, 16)};
constexpr FieldOp k6101[] = {Copy(4, 4, 2560)};
constexpr FieldOp k6102[] = {Copy(4, 4, 1280)};
constexpr FieldOp k6120[] = {Copy(4, 4, 112)};
constexpr FieldOp k6126[] = {Copy(4, 4, 64)};
constexpr FieldOp k6201[] = {Copy(4, 4, 32), Copy(36, 36, 1)};
constexpr Text k6201Texts[] = {{4, 4, 32}};
constexpr FieldOp k6301[] = {Swap16(4, 4)};
constexpr FieldOp k6405[] = {Swap32(4, 4), Copy(8, 8, 2)};
constexpr FieldOp k9009[] = {Copy(4, 4, 5), Swap32(16, 16), Swap32(20, 20), Swap16(24, 24), Swap16(26, 26)};
// The four words at +104 travel in the caller's byte order.
constexpr FieldOp k9010[] = {Copy(4, 4, 64), Swap16(68, 68), Swap16(70, 70), Copy(72, 72, 32), Copy(104, 104, 16)};
constexpr FieldOp k9013Entry[] = {Swap32(0, 0), Copy(4, 4, 64), Swap16(68, 68), Copy(76, 76, 32), Copy(108, 108, 16)};
constexpr FieldOp k9013[] = {Repeat(4, 4, 8, 160, 160, k9013Entry)};

// MakeLayout takes the wire size before the ZXR size, while L and the table list the ZXR size
// first, so the two are swapped here. Code is always 0, the flag after the header is always true,
// and Serves is always Both.
template <size_t N>
constexpr Layout L(uint32_t zxrSize, uint32_t wireSize, W header, uint8_t getError, uint8_t setError, bool zero,
                   const FieldOp (&ops)[N])
{
    return MakeLayout(0, wireSize, zxrSize, header, true, getError, setError, zero, Serves::Both, ops);
}

template <size_t N>
constexpr CmdConverter C(uint32_t get, uint32_t set, Layout l, Other other, const Text (&texts)[N])
{
    return {get, set, l, other, texts, uint32_t(N)};
}
// Overload for rows without text fields; the default Other::Both leaves both directions open.
constexpr CmdConverter C(uint32_t get, uint32_t set, Layout l, Other other = Other::Both)
{
    return {get, set, l, other, nullptr, 0};
}

// get, set, layout (ZXR / wire size, header, get / set error, zero-fill, fields).
constexpr CmdConverter kTable[] = {
    C(1114, 1115, L(320, 320, W::Long, 6, 0, false, k1114), Other::Both, k1114Texts),
    C(3226, 0, L(20, 20, W::Long, 6, 17, true, kTwoWords)),
    C(3227, 0, L(20, 20, W::Long, 6, 17, true, kTwoWords)),
    C(3228, 3229, L(68, 68, W::Long, 6, 17, true, kByte4)),
    C(3303, 3304, L(72, 72, W::Long, 6, 6, true, k3303)),
    C(3305, 3306, L(76, 76, W::Long, 6, 6, true, k3305)),
    C(3307, 3308, L(72, 72, W::Long, 6, 6, true, k3307)),
    C(3309, 3310, L(92, 92, W::Long, 6, 6, true, k3309)),
    C(6001, 6002, L(40, 36, W::None, 0, 0, true, kFirstByte)),
    C(6005, 6006, L(12, 8, W::None, 0, 0, true, kFirstByte)),
    // The caller's record is as long as the caller says; these are the bytes read.
    C(0, 6008, L(36, 64, W::None, 0, 0, false, k6008), Other::GetRefused, k6008Texts),
    C(6009, 0, L(52, 48, W::None, 0, 0, true, k6009), Other::SetRefused),
    C(0, 6012, L(152, 152, W::None, 0, 0, true, k6012), Other::GetRefused),
    C(6013, 6014, L(1028, 1028, W::Long, 0, 0, true, k6013)),
    C(6100, 0, L(84, 84, W::Long, 0, 0, true, k6100)),
    C(6101, 0, L(2564, 2564, W::Long, 6, 17, true, k6101)),
    C(6102, 0, L(1284, 1284, W::Long, 6, 17, true, k6102)),
    C(6118, 6119, L(36, 36, W::Long, 6, 0, false, kByte4)),
    C(6120, 6121, L(148, 148, W::Long, 6, 0, false, k6120)),
    C(6124, 6125, L(132, 132, W::Long, 6, 17, true, kByte4)),
    C(6126, 0, L(580, 580, W::Long, 6, 17, true, k6126)),
    C(6140, 6141, L(36, 36, W::Long, 6, 6, true, kByte4)),
    C(6201, 0, L(68, 68, W::Long, 6, 17, true, k6201), Other::Both, k6201Texts),
    C(6301, 6302, L(40, 40, W::Long, 6, 0, false, k6301)),
    C(6405, 0, L(40, 40, W::Long, 6, 17, false, k6405)),
    C(9009, 0, L(60, 60, W::Long, 6, 6, false, k9009)),
    C(9010, 0, L(144, 144, W::Long, 6, 6, false, k9010)),
    // A bad device size here is error 17.
    C(9013, 0, L(1316, 1316, W::Long, 17, 0, false, k9013), Other::SetIgnored),
    C(155649, 155650, L(68, 68, W::Long, 6, 17, true, kByte4)),
};

// Being constexpr, this lets the static_assert below check every row's layout at compile time.
constexpr bool AllValid()
{
    for (const CmdConverter& c : kTable)
        if (!ValidLayout(c.layout))
            return false;
    return true;
}
static_assert(AllValid(), "a field of the command layouts lies outside its record or over another field");

// Find returns the first matching row, so a command listed twice would quietly hide the later row.
// This pairwise check fails the build instead. For example, a row (1114, 1115) next to any row
// whose get or set is 1114 or 1115 fails.
constexpr bool NoCommandTwice()
{
    constexpr size_t n = sizeof kTable / sizeof kTable[0];
    for (size_t i = 0; i < n; ++i) {
        if (kTable[i].get != 0 && kTable[i].get == kTable[i].set)
            return false;
        for (size_t k = i + 1; k < n; ++k) {
            // Both commands of row i are checked against both commands of every later row. Zero is
            // skipped because many rows use it to mark an absent direction.
            for (uint32_t x : {kTable[i].get, kTable[i].set})
                if (x != 0 && (x == kTable[k].get || x == kTable[k].set))
                    return false;
        }
    }
    return true;
}
static_assert(NoCommandTwice(), "an SDK command has two converters");

// Linear scan in table order. Without the zero guard, command 0 would match the first row whose
// get or set is 0, which is the 3226 row.
const CmdConverter* Find(uint32_t command)
{
    if (command == 0)
        return nullptr;
    for (const CmdConverter& c : kTable)
        if (c.get == command || c.set == command)
            return &c;
    return nullptr;
}

} // namespace

const Layout* CmdLayout(uint32_t command)
{
    const CmdConverter* c = Find(command);
    return c != nullptr ? &c->layout : nullptr;
}

// The -2 for an unowned command comes before the pointer check, so such a command gets -2 even
// with null buffers.
int ConvertBaseParamByCmd(uint32_t command, uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    const CmdConverter* c = Find(command);
    if (c == nullptr)
        return -2;
    if (wire == nullptr || zxr == nullptr)
        return Fail(17);
    // The direction comes from the argument, not from which command of the pair was passed.
    // Nonzero means get (wire to ZXR) and zero means set.
    const bool get = direction != 0;
    if ((get && c->other == Other::GetRefused) || (!get && c->other == Other::SetRefused))
        return Fail(17);
    // The set is accepted, but neither buffer is touched.
    if (!get && c->other == Other::SetIgnored)
        return 0;
    if (RunLayout(c->layout, wire, zxr, int(direction)) != 0)
        return -1;
    // Runs only after the layout succeeds, so it rewrites bytes the layout already copied. For
    // each 1114 text, such as the 16 bytes at +184, at most 16 bytes are copied and the rest are
    // zeroed, as the Text comment describes.
    for (uint32_t i = 0; i < c->textCount; ++i) {
        const Text& t = c->texts[i];
        if (get)
            LUX_CopyTextField(zxr + t.zxrOff, t.n, wire + t.wireOff, t.n);
        else
            LUX_CopyTextField(wire + t.wireOff, t.n, zxr + t.zxrOff, t.n);
    }
    return 0;
}

} // namespace zcfg
