/*
 * Converts configuration records in both directions between the device's big-endian wire layout
 * and the caller's host-order layout, driven by tables. RunLayout takes a Layout and settles the
 * direction: nonzero reads the wire into the caller record, and zero builds the wire from it. It
 * then checks or writes the size header, and RunOps walks the Layout's FieldOp list. Each op names
 * offsets in both records and a conversion, and Repeat ops recurse into sub-lists for arrays. A
 * failing op stops the walk, with the fields before it already converted.
 */
#include "CfgLayout.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "FieldConvert.h"
#include "globalctrl/GlobalCtrl.h"
#include "protocol/LoginEncoding.h"

namespace zcfg {

namespace {

// Clamps a position (and, with a size, a rectangle) to the picture.
void ClampPosition(uint16_t* x, uint16_t* y)
{
    // A coordinate at or past the edge becomes the edge value itself, so x = kPictureWidth + 5
    // becomes kPictureWidth.
    if (*x >= kPictureWidth)
        *x = kPictureWidth;
    if (*y >= kPictureHeight)
        *y = kPictureHeight;
}

void ClampRectangle(uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h)
{
    ClampPosition(x, y);
    // The sum is taken in 32 bits so it cannot wrap; a rectangle reaching the edge is cut to what
    // is left, so x = kPictureWidth - 10 with w = 30 gives w = 10.
    if (uint32_t(*x) + *w >= kPictureWidth)
        *w = uint16_t(kPictureWidth - *x);
    if (uint32_t(*y) + *h >= kPictureHeight)
        *h = uint16_t(kPictureHeight - *y);
}

uint8_t KindToZxr(uint8_t wire, bool keepBit7)
{
    const uint8_t value = keepBit7 ? uint8_t(wire & 0x7F) : wire;
    // Wire kind 1 becomes 0 and every other value 1; with keepBit7 the top bit is carried through
    // and only the low seven bits are compared, so 0x81 gives 0x80 and 0x82 gives 0x81.
    const uint8_t kind = value == 1 ? 0 : 1;
    return keepBit7 ? uint8_t((wire & 0x80) | kind) : kind;
}

uint8_t KindToWire(uint8_t zxr, bool keepBit7)
{
    const uint8_t value = keepBit7 ? uint8_t(zxr & 0x7F) : zxr;
    // Caller kind 0 becomes wire 1 and every other value 3, again keeping bit 7 when asked, so
    // 0x80 gives 0x81.
    const uint8_t kind = value == 0 ? 1 : 3;
    return keepBit7 ? uint8_t((zxr & 0x80) | kind) : kind;
}

// False when a field refused a set (its error is set); the fields before it
// stay converted.
bool RunOps(const FieldOp* ops, uint32_t n, uint8_t* wire, uint8_t* zxr, int direction)
{
    // Any nonzero direction reads the wire into the caller record; zero writes the wire.
    const bool get = direction != 0;
    for (uint32_t i = 0; i < n; ++i) {
        const FieldOp& f = ops[i];
        uint8_t* w = wire + f.wireOff;
        uint8_t* z = zxr + f.zxrOff;
        switch (f.op) {
        case Op::Copy:
            if (get)
                std::memcpy(z, w, f.length);
            else
                std::memcpy(w, z, f.length);
            break;
        case Op::Swap16:
            if (get)
                PutHost16(z, GetBe16(w));
            else
                PutBe16(w, GetHost16(z));
            break;
        case Op::Swap32:
            if (get)
                PutHost32(z, GetBe32(w));
            else
                PutBe32(w, GetHost32(z));
            break;
        case Op::AddrPair:
            ConvertIpAddr(w, reinterpret_cast<ZXR_IPADDR*>(z), direction, f.arg);
            break;
        case Op::ByteFlags:
            // Get spreads each bit into its own caller byte. Set only ORs bits into the wire
            // bytes, so bits already set there stay set. With arg set, any nonzero flag counts as
            // 1; otherwise the flag byte is shifted as it is.
            for (uint32_t bit = 0; bit < f.length * 8; ++bit) {
                if (get)
                    z[bit] = uint8_t((w[bit / 8] >> (bit % 8)) & 1);
                else if (f.arg != 0)
                    w[bit / 8] = uint8_t(w[bit / 8] | ((z[bit] != 0 ? 1 : 0) << (bit % 8)));
                else
                    w[bit / 8] = uint8_t(w[bit / 8] | (z[bit] << (bit % 8)));
            }
            break;
        case Op::Bits: {
            // The mask is one byte or a big-endian word, and flag k maps to bit arg+k, so arg 2
            // with count 3 covers bits 2 to 4. On set the existing mask is only ORed, so bits
            // outside that range survive.
            uint32_t mask = f.length == 1 ? w[0] : GetBe32(w);
            for (uint32_t k = 0; k < f.count; ++k) {
                uint8_t* flag = z + k * f.zxrStride;
                const uint32_t bit = 1u << (f.arg + k);
                if (get) {
                    const uint32_t value = (mask & bit) != 0 ? 1 : 0;
                    if (f.zxrStride == 4)
                        PutHost32(flag, value);
                    else
                        *flag = uint8_t(value);
                } else {
                    // Flags are 4-byte host words when the stride is 4 and single bytes otherwise.
                    const bool set = f.zxrStride == 4 ? GetHost32(flag) != 0 : *flag != 0;
                    if (set)
                        mask |= bit;
                }
            }
            if (!get) {
                if (f.length == 1)
                    w[0] = uint8_t(mask);
                else
                    PutBe32(w, mask);
            }
            break;
        }
        case Op::Ipv4:
            ConvertIpv4Text(w, reinterpret_cast<char*>(z), direction, f.arg);
            break;
        case Op::MaskedText:
            if (get) {
                // The mask is applied to the copy, leaving the source record unchanged.
                std::memcpy(z, w, f.length);
                XorBufferWithMask(z, f.length);
            } else {
                std::memcpy(w, z, f.length);
                XorBufferWithMask(w, f.length);
            }
            break;
        case Op::Mask32Flags:
            if (get) {
                const uint32_t mask = GetBe32(w);
                for (uint32_t bit = 0; bit < 32; ++bit)
                    z[bit] = uint8_t((mask >> bit) & 1);
            } else {
                // Unlike Bits, set builds the word from zero, so all 32 bits come from the 32 flag
                // bytes.
                uint32_t mask = 0;
                for (uint32_t bit = 0; bit < 32; ++bit)
                    mask |= uint32_t(z[bit]) << bit;
                PutBe32(w, mask);
            }
            break;
        case Op::Repeat:
            for (uint32_t k = 0; k < f.count; ++k)
                if (!RunOps(f.sub, f.subCount, w + k * f.wireStride, z + k * f.zxrStride, direction))
                    return false;
            break;
        case Op::ByteInWord:
            if (get) {
                *z = w[3];
            } else {
                w[0] = *z;
                w[1] = w[2] = w[3] = 0;
            }
            break;
        case Op::Position:
        case Op::Rectangle: {
            const uint32_t words = f.op == Op::Position ? 2 : 4;
            uint16_t v[4] = {};
            if (get) {
                // Get only swaps byte order and leaves the case here; clamping happens only on
                // set.
                for (uint32_t k = 0; k < words; ++k)
                    PutHost16(z + 2 * k, GetBe16(w + 2 * k));
                break;
            }
            for (uint32_t k = 0; k < words; ++k)
                v[k] = GetHost16(z + 2 * k);
            if (words == 2)
                ClampPosition(&v[0], &v[1]);
            else
                ClampRectangle(&v[0], &v[1], &v[2], &v[3]);
            for (uint32_t k = 0; k < words; ++k) {
                PutHost16(z + 2 * k, v[k]);   // the caller sees what was sent
                PutBe16(w + 2 * k, v[k]);
            }
            break;
        }
        case Op::StreamKind:
            if (get)
                *z = KindToZxr(*w, f.arg != 0);
            else
                *w = KindToWire(*z, f.arg != 0);
            break;
        case Op::RecordType:
            if (get)
                *z = *w == 9 ? 6 : *w;
            else
                *w = *z == 6 ? 9 : *z;
            break;
        case Op::Port123:
            if (get) {
                const uint16_t port = GetBe16(w);
                // A wire port of 0 reads as 123; set writes the caller's value unchanged,
                // including 0.
                PutHost16(z, port == 0 ? 123 : port);
            } else {
                PutBe16(w, GetHost16(z));
            }
            break;
        case Op::Point:
            ConvertNormPoint(w, z, direction);
            break;
        case Op::NormRect:
            // ConvertNormRect reports success as 1; anything else ends the walk.
            if (ConvertNormRect(w, z, direction) != 1)
                return false;
            break;
        case Op::Milli32:
            if (get) {
                const uint32_t raw = GetBe32(w);
                // With arg bit 0 the word is read as signed thousandths, so raw 0xFFFFFC18 (-1000)
                // gives -1.0f; bit 1 picks signed scaling on set. Floats go through memcpy, so the
                // caller field need not be aligned.
                const float v = (f.arg & 1) != 0 ? static_cast<float>(static_cast<int32_t>(raw)) * 0.001f
                                                 : ThousandthsToFloat(raw);
                std::memcpy(z, &v, 4);
            } else {
                float v;
                std::memcpy(&v, z, 4);
                if ((f.arg & 2) != 0)
                    ScaleSignedFloatToU32(w, v);
                else
                    ScaleFloatToU32(w, v);
            }
            break;
        case Op::Text: {
            const uint8_t* from = get ? w : z;
            uint8_t* to = get ? z : w;
            // Copies up to the first NUL within length and zero-fills the rest: with length 8,
            // "abc" gives three bytes then five zeros; with no NUL all bytes are copied and no
            // terminator is added.
            const void* end = std::memchr(from, 0, f.length);
            const size_t used = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - from) : f.length;
            std::memmove(to, from, used);
            std::memset(to + used, 0, f.length - used);
            break;
        }
        case Op::SizeWord:
            if (get)
                PutHost32(z, f.zxrStride);
            else
                PutBe32(w, f.wireStride);
            break;
        }
    }
    return true;
}

} // namespace

int RunLayout(const Layout& l, uint8_t* wire, uint8_t* zxr, int direction)
{
    // A Layout that serves only one direction overrides the caller's direction.
    if (l.serves == Serves::GetOnly)
        direction = 1;
    else if (l.serves == Serves::SetOnly)
        direction = 0;

    if (direction != 0) {
        if (l.getError != 0) {
            bool bad = false;
            // A Long header is a big-endian word that must equal wireSize; a Short one is a 16-bit
            // size checked only when byte 2 is 1.
            if (l.header == WireHeader::Long)
                bad = GetBe32(wire) != l.wireSize;
            else if (l.header == WireHeader::Short)
                bad = wire[2] == 1 && GetBe16(wire) != l.wireSize;
            if (bad)
                return Fail(l.getError);
        }
        // zeroFill clears the caller record before the ops so fields no op touches read as zero.
        if (l.zeroFill)
            std::memset(zxr, 0, l.zxrSize);
        if (l.zxrSizeWord)
            PutHost32(zxr, l.zxrSize);
    } else {
        // A nonzero checkSet result refuses the record with -1 without calling Fail here.
        if (l.checkSet != nullptr && l.checkSet(zxr) != 0)
            return -1;
        // The caller's size word is checked only when both setError and zxrSizeWord are set.
        if (l.setError != 0 && l.zxrSizeWord && GetHost32(zxr) != l.zxrSize)
            return Fail(l.setError);
        // With zeroFill, the OR-only ByteFlags and Bits writes start from cleared wire bytes.
        if (l.zeroFill)
            std::memset(wire, 0, l.wireSize);
        if (l.header == WireHeader::Long) {
            PutBe32(wire, l.wireSize);
        } else if (l.header == WireHeader::Short) {
            PutBe16(wire, uint16_t(l.wireSize));
            // The Short header's flag is bit 0 of byte 2, ORed in so the other bits there stay; it
            // is the byte the get check reads.
            wire[2] = uint8_t(wire[2] | 1);
        }
    }
    return RunOps(l.ops, l.opCount, wire, zxr, direction) ? 0 : -1;
}

} // namespace zcfg
