// Record layouts as data. A layout names the two sizes, the header forms,
// the errors of a bad size, whether the records are zero-filled, and a list
// of field operations; one interpreter (RunLayout) runs every layout in both
// directions. ValidLayout is evaluated at compile time for every table: each
// field lies inside both records and no two fields write the same byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zcfg {

enum class WireHeader : uint8_t {
    None,   // no size word
    Long,   // u32 length at 0, big-endian
    Short,  // u16 length at 0, flag byte at 2 (a get checks the length only when it is 1)
};

enum class Op : uint8_t {
    Copy,        // n bytes unchanged
    Swap16,      // big-endian u16 against host u16
    Swap32,      // big-endian u32 against host u32
    AddrPair,    // INTER_IPADDR (20) against ZXR_IPADDR (144); arg = hostOrder
    ByteFlags,   // n wire bytes against 8n flag bytes, bit (i mod 8) of byte (i div 8);
                 // arg 0: a set ORs the flag shifted into place, arg 1: any non-zero flag sets its bit
    Mask32Flags, // a big-endian u32 against 32 flag bytes, bit i of its value
    Bits,        // bits arg .. arg+count-1 of a big-endian word (`length` 4, or 1 for a byte)
                 // against `count` flags of `zxrStride` bytes (1 or 4); a non-zero flag sets its bit
    Ipv4,        // a u32 address against a 16-byte dotted text; arg = hostOrder
    MaskedText,  // n bytes (a multiple of 4) copied and XORed with the field mask
    Repeat,      // `count` times the sub-list, strides `wireStride` / `zxrStride`
    ByteInWord,  // a byte against a wire u32: a get takes the last wire byte, a set
                 // writes the first and zeros the other three
    Position,    // two u16 (x, y) swapped; a set clamps them to the picture and
                 // writes the clamped values back into the caller's record
    Rectangle,   // four u16 (x, y, width, height) swapped and clamped the same way
    StreamKind,  // wire 1 reads 0, anything else 1; 0 is sent as 1, anything else as 3;
                 // arg 1: bit 7 travels unchanged and only bits 0-6 are mapped
    RecordType,  // a record type byte: wire 9 reads 6, 6 is sent as 9
    Port123,     // a u16 port swapped; a get reports a wire 0 as 123
    Point,       // a point of two u16 thousandths against two floats
    NormRect,    // a rectangle of four u16 thousandths against four floats; a set
                 // refuses a width or height outside 0..65.535 (error 17)
    Milli32,     // a u32 of thousandths against a float; arg bit 0: a get reads it
                 // signed, bit 1: a set writes it signed (rounding half away from zero)
    Text,        // n bytes of text: the bytes after its first zero become zero
    SizeWord,    // an embedded record's size words: a get writes `zxrStride` in
                 // host order, a set writes `wireStride` big-endian
};

struct FieldOp {
    Op op;
    uint32_t wireOff;
    uint32_t zxrOff;
    uint32_t length = 0;   // bytes for Copy, wire bytes for ByteFlags
    uint8_t arg = 0;
    // Repeat only.
    const FieldOp* sub = nullptr;
    uint32_t subCount = 0;
    uint32_t count = 0;
    uint32_t wireStride = 0;
    uint32_t zxrStride = 0;
};

constexpr FieldOp Copy(uint32_t wire, uint32_t zxr, uint32_t n) { return {Op::Copy, wire, zxr, n}; }
constexpr FieldOp Swap16(uint32_t wire, uint32_t zxr) { return {Op::Swap16, wire, zxr}; }
constexpr FieldOp Swap32(uint32_t wire, uint32_t zxr) { return {Op::Swap32, wire, zxr}; }
constexpr FieldOp Addr(uint32_t wire, uint32_t zxr, uint8_t hostOrder) { return {Op::AddrPair, wire, zxr, 0, hostOrder}; }
constexpr FieldOp Flags(uint32_t wire, uint32_t zxr, uint32_t wireBytes) { return {Op::ByteFlags, wire, zxr, wireBytes}; }
constexpr FieldOp Mask32(uint32_t wire, uint32_t zxr) { return {Op::Mask32Flags, wire, zxr}; }
constexpr FieldOp FlagsNonZero(uint32_t wire, uint32_t zxr, uint32_t wireBytes)
{
    return {Op::ByteFlags, wire, zxr, wireBytes, 1};
}
constexpr FieldOp Bits(uint32_t wire, uint32_t zxr, uint8_t firstBit, uint32_t count, uint32_t flagWidth,
                       uint32_t wordWidth = 4)
{
    return {Op::Bits, wire, zxr, wordWidth, firstBit, nullptr, 0, count, 0, flagWidth};
}
constexpr FieldOp Ipv4(uint32_t wire, uint32_t zxr, uint8_t hostOrder) { return {Op::Ipv4, wire, zxr, 0, hostOrder}; }
constexpr FieldOp Masked(uint32_t wire, uint32_t zxr, uint32_t n) { return {Op::MaskedText, wire, zxr, n}; }
constexpr FieldOp ByteInWord(uint32_t wire, uint32_t zxr) { return {Op::ByteInWord, wire, zxr}; }
constexpr FieldOp Pos(uint32_t wire, uint32_t zxr) { return {Op::Position, wire, zxr}; }
constexpr FieldOp Rect(uint32_t wire, uint32_t zxr) { return {Op::Rectangle, wire, zxr}; }
constexpr FieldOp Kind(uint32_t wire, uint32_t zxr, bool keepBit7 = false)
{
    return {Op::StreamKind, wire, zxr, 0, uint8_t(keepBit7 ? 1 : 0)};
}
constexpr FieldOp RecType(uint32_t wire, uint32_t zxr) { return {Op::RecordType, wire, zxr}; }
constexpr FieldOp Port(uint32_t wire, uint32_t zxr) { return {Op::Port123, wire, zxr}; }
constexpr FieldOp Point(uint32_t wire, uint32_t zxr) { return {Op::Point, wire, zxr}; }
constexpr FieldOp NormRect(uint32_t wire, uint32_t zxr) { return {Op::NormRect, wire, zxr}; }
constexpr FieldOp Milli32(uint32_t wire, uint32_t zxr, uint8_t sign = 0) { return {Op::Milli32, wire, zxr, 0, sign}; }
constexpr FieldOp TextN(uint32_t wire, uint32_t zxr, uint32_t n) { return {Op::Text, wire, zxr, n}; }
constexpr FieldOp SizeWord(uint32_t wire, uint32_t zxr, uint32_t wireValue, uint32_t zxrValue)
{
    return {Op::SizeWord, wire, zxr, 0, 0, nullptr, 0, 0, wireValue, zxrValue};
}
template <size_t N>
constexpr FieldOp Repeat(uint32_t wire, uint32_t zxr, uint32_t count, uint32_t wireStride, uint32_t zxrStride,
                         const FieldOp (&sub)[N])
{
    return {Op::Repeat, wire, zxr, 0, 0, sub, N, count, wireStride, zxrStride};
}

// Which directions a layout converts. A fixed one converts that way whatever
// the call asks (the lookup offers only the matching command).
enum class Serves : uint8_t { Both, GetOnly, SetOnly };

struct Layout {
    uint32_t code;
    uint32_t wireSize;
    uint32_t zxrSize;
    WireHeader header;
    bool zxrSizeWord;     // the caller's record starts with dwSize
    uint8_t getError;     // error of a bad wire size word (0: not checked)
    uint8_t setError;     // error of a bad dwSize (0: not checked)
    bool zeroFill;        // the destination is cleared before conversion
    Serves serves;
    const FieldOp* ops;
    uint32_t opCount;
    // Runs on a set before the size check; 0, or -1 with the error set.
    int (*checkSet)(const uint8_t* zxr) = nullptr;
};

template <size_t N>
constexpr Layout MakeLayout(uint32_t code, uint32_t wireSize, uint32_t zxrSize, WireHeader header, bool zxrSizeWord,
                            uint8_t getError, uint8_t setError, bool zeroFill, Serves serves,
                            const FieldOp (&ops)[N], int (*checkSet)(const uint8_t*) = nullptr)
{
    return {code,  wireSize, zxrSize, header,       zxrSizeWord, getError, setError,
            zeroFill, serves, ops,     uint32_t(N), checkSet};
}

// Bytes a field covers on each side.
constexpr uint32_t WireWidth(const FieldOp& f)
{
    switch (f.op) {
    case Op::Copy: return f.length;
    case Op::Swap16: return 2;
    case Op::Swap32: return 4;
    case Op::AddrPair: return 20;
    case Op::ByteFlags: return f.length;
    case Op::Mask32Flags: return 4;
    case Op::Bits: return f.length;
    case Op::Ipv4: return 4;
    case Op::MaskedText: return f.length;
    case Op::Repeat: return f.count * f.wireStride;
    case Op::ByteInWord: return 4;
    case Op::Position: return 4;
    case Op::Rectangle: return 8;
    case Op::StreamKind: return 1;
    case Op::RecordType: return 1;
    case Op::Port123: return 2;
    case Op::Point: return 4;
    case Op::NormRect: return 8;
    case Op::Milli32: return 4;
    case Op::Text: return f.length;
    case Op::SizeWord: return 4;
    }
    return 0;
}

constexpr uint32_t ZxrWidth(const FieldOp& f)
{
    switch (f.op) {
    case Op::Copy: return f.length;
    case Op::Swap16: return 2;
    case Op::Swap32: return 4;
    case Op::AddrPair: return 144;
    case Op::ByteFlags: return f.length * 8;
    case Op::Mask32Flags: return 32;
    case Op::Bits: return f.count * f.zxrStride;
    case Op::Ipv4: return 16;
    case Op::MaskedText: return f.length;
    case Op::Repeat: return f.count * f.zxrStride;
    case Op::ByteInWord: return 1;
    case Op::Position: return 4;
    case Op::Rectangle: return 8;
    case Op::StreamKind: return 1;
    case Op::RecordType: return 1;
    case Op::Port123: return 2;
    case Op::Point: return 8;
    case Op::NormRect: return 16;
    case Op::Milli32: return 4;
    case Op::Text: return f.length;
    case Op::SizeWord: return 4;
    }
    return 0;
}

// Every position on a picture lies within 704 x 576.
inline constexpr uint16_t kPictureWidth = 704;
inline constexpr uint16_t kPictureHeight = 576;

namespace detail {

// One bit per bit of a record; a field claims its bits and fails when another
// field holds one of them. Fields sharing one mask word (Op::Bits) claim only
// the bits they use (counted from the word's first byte, which is all the
// check needs); every other field claims whole bytes.
struct BitMap {
    uint8_t* bits;
    uint32_t size;   // bytes
    constexpr bool Claim(uint32_t beginBit, uint32_t endBit)
    {
        if (endBit > size * 8 || beginBit >= endBit)
            return false;
        uint32_t b = beginBit;
        while (b < endBit) {
            if (b % 8 == 0 && b + 8 <= endBit) {
                // A whole byte at once: evaluating this at compile time must
                // stay cheap for records of tens of kilobytes.
                if (bits[b / 8] != 0)
                    return false;
                bits[b / 8] = 0xFF;
                b += 8;
                continue;
            }
            const uint8_t m = uint8_t(1u << (b % 8));
            if (bits[b / 8] & m)
                return false;
            bits[b / 8] = uint8_t(bits[b / 8] | m);
            ++b;
        }
        return true;
    }
};

constexpr bool Claim(const FieldOp* ops, uint32_t n, uint32_t wireBase, uint32_t zxrBase, uint32_t wireLimit,
                     uint32_t zxrLimit, BitMap& wire, BitMap& zxr)
{
    for (uint32_t i = 0; i < n; ++i) {
        const FieldOp& f = ops[i];
        const uint32_t w0 = wireBase + f.wireOff, z0 = zxrBase + f.zxrOff;
        if (w0 + WireWidth(f) > wireLimit || z0 + ZxrWidth(f) > zxrLimit)
            return false;
        if (f.op == Op::Repeat) {
            // A sub-list always comes from an array (see Repeat): comparing its
            // address with null is no constant expression under the address
            // checker, so its length stands for it.
            if (f.subCount == 0 || f.count == 0)
                return false;
            for (uint32_t k = 0; k < f.count; ++k) {
                const uint32_t wb = w0 + k * f.wireStride;
                const uint32_t zb = z0 + k * f.zxrStride;
                if (!Claim(f.sub, f.subCount, wb, zb, wb + f.wireStride, zb + f.zxrStride, wire, zxr))
                    return false;
            }
            continue;
        }
        if (WireWidth(f) == 0)
            return false;
        if (f.op == Op::MaskedText && f.length % 4 != 0)
            return false;
        if (f.op == Op::Bits) {
            if ((f.length != 1 && f.length != 4) || f.arg + f.count > f.length * 8 ||
                (f.zxrStride != 1 && f.zxrStride != 4))
                return false;
            if (!wire.Claim(w0 * 8 + f.arg, w0 * 8 + f.arg + f.count))
                return false;
        } else if (!wire.Claim(w0 * 8, (w0 + WireWidth(f)) * 8)) {
            return false;
        }
        if (!zxr.Claim(z0 * 8, (z0 + ZxrWidth(f)) * 8))
            return false;
    }
    return true;
}

} // namespace detail

// Every field inside both records, clear of the size words, and no two
// fields over the same bits on either side.
constexpr bool ValidLayout(const Layout& l)
{
    uint8_t* wireBits = new uint8_t[l.wireSize + 1]();
    uint8_t* zxrBits = new uint8_t[l.zxrSize + 1]();
    detail::BitMap wire{wireBits, l.wireSize};
    detail::BitMap zxr{zxrBits, l.zxrSize};
    bool ok = (l.header == WireHeader::None || wire.Claim(0, 32)) && (!l.zxrSizeWord || zxr.Claim(0, 32)) &&
              detail::Claim(l.ops, l.opCount, 0, 0, l.wireSize, l.zxrSize, wire, zxr);
    delete[] wireBits;
    delete[] zxrBits;
    return ok;
}

// The layout of `code` in a unit's table; none when the table has no such
// code.
template <size_t N>
const Layout* FindLayout(const Layout (&table)[N], uint32_t code)
{
    for (const Layout& l : table)
        if (l.code == code)
            return &l;
    return nullptr;
}

// Runs `layout` on records of exactly its sizes. direction 1: wire to ZXR,
// 0: ZXR to wire. 0, or -1 with the thread's last error set.
int RunLayout(const Layout& layout, uint8_t* wire, uint8_t* zxr, int direction);

} // namespace zcfg
