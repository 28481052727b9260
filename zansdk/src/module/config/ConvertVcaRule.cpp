/*
 * Converts the shared parts of video-analysis rules between the device's big-endian form and the
 * caller's host-order form. A helper per field width picks the direction: nonzero fills the caller
 * record from the device bytes, zero writes the device bytes. Regions and lines are built from
 * normalized points. The event union reuses them, then places its trailing fields at offsets
 * chosen by the event type.
 */
#include "ConvertVcaRule.h"

#include <cstring>

#include "CfgBytes.h"
#include "FieldConvert.h"

namespace zcfg {

namespace {

void Word16(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        PutHost16(zxr, GetBe16(wire));
    else
        PutBe16(wire, GetHost16(zxr));
}

void Word32(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        PutHost32(zxr, GetBe32(wire));
    else
        PutBe32(wire, GetHost32(zxr));
}

void Byte(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        *zxr = *wire;
    else
        *wire = *zxr;
}

// A u16 of thousandths against a float.
void Thousandths(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    // The caller's float takes 4 bytes but the device's value takes 2, so in case 128 the next
    // byte sits at zxr+88 but at wire+46.
    if (direction != 0) {
        const float v = ThousandthsToFloat(GetBe16(wire));
        std::memcpy(zxr, &v, 4);
    } else {
        float v;
        std::memcpy(&v, zxr, 4);
        ScaleFloatToU16(wire, v);
    }
}

} // namespace

// Point i lies at wire 4+4i and at caller 4+8i, so point 9 ends at wire 44 and caller 84, which
// are the two region sizes.
int ConvertVcaRegion(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    Word32(wire, zxr, direction);
    // All ten points travel whatever the count says.
    for (uint32_t i = 0; i < 10; ++i)
        ConvertNormPoint(wire + 4 + 4 * i, zxr + 4 + 8 * i, int(direction));
    return 0;
}

// The second point starts 4 bytes in on the device side and 8 on the caller side, so a line spans
// wire 8 and caller 16.
int ConvertVcaLine(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    ConvertNormPoint(wire, zxr, int(direction));
    ConvertNormPoint(wire + 4, zxr + 8, int(direction));
    return 0;
}

int ConvertNormPointPair(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return ConvertVcaLine(wire, zxr, direction);
}

int ConvertVcaEventUnion(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t eventType)
{
    // Trailing fields start where the geometry ends: at wire 44 and caller 84 after a region, or
    // at wire 8 and caller 16 after a line.
    switch (eventType) {
    case 1:
        ConvertVcaLine(wire, zxr, direction);
        Word32(wire + 8, zxr + 16, direction);
        Byte(wire + 12, zxr + 20, direction);
        break;
    case 2:
    case 4:
        ConvertVcaRegion(wire, zxr, direction);
        Byte(wire + 44, zxr + 84, direction);
        break;
    case 8:
    case 16:
    case 32:
    case 64:
    case 512:
    case 0x80000:
    case 0x40000000:
    case 0x80000000:
        ConvertVcaRegion(wire, zxr, direction);
        Word16(wire + 44, zxr + 84, direction);
        Byte(wire + 46, zxr + 86, direction);
        break;
    case 128:
        ConvertVcaRegion(wire, zxr, direction);
        Thousandths(wire + 44, zxr + 84, direction);
        Byte(wire + 46, zxr + 88, direction);
        Byte(wire + 47, zxr + 89, direction);
        break;
    case 256:
        ConvertVcaRegion(wire, zxr, direction);
        Thousandths(wire + 44, zxr + 84, direction);
        Byte(wire + 46, zxr + 88, direction);
        Word16(wire + 48, zxr + 90, direction);
        break;
    case 1024:
        ConvertVcaLine(wire, zxr, direction);
        Word16(wire + 8, zxr + 16, direction);
        break;
    case 2048:
    case 4096:
    case 8192:
    case 0x20000000:
        ConvertVcaRegion(wire, zxr, direction);
        Word16(wire + 44, zxr + 84, direction);
        break;
    case 0x4000:
        ConvertVcaRegion(wire, zxr, direction);
        Word16(wire + 44, zxr + 84, direction);
        Word16(wire + 46, zxr + 86, direction);
        break;
    case 0x8000:
        ConvertVcaRegion(wire, zxr, direction);
        // Offset 44 is skipped on both sides, so only the byte at wire 46 and caller 86 travels.
        Byte(wire + 46, zxr + 86, direction);
        break;
    case 0x100000:
        // This type carries no geometry, so its fields start at offset 0 of both records.
        Word16(wire, zxr, direction);
        Byte(wire + 2, zxr + 2, direction);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace zcfg
