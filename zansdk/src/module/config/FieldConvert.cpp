/*
 * Converts single fields between the device's big-endian form and the caller's host-form record:
 * IPv4 and IPv6 addresses against their text, floats against integer thousandths, and small point,
 * rectangle and four-word records. Each converter chooses its way by the direction argument and
 * writes only into the side it converts to. All the float scalers go through one rounding routine,
 * so they round alike.
 */
#include "FieldConvert.h"

#include <cstdio>
#include <cstring>

#include "CfgBytes.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_addr.h"
#include "ByteOrder.h"

namespace zcfg {

void ConvertIpv4Text(uint8_t* address, char* text, int direction, int hostOrder)
{
    // Device to caller: the four bytes are read as one number whose top byte is the first octet,
    // so 0xC0A80001 prints as 192.168.1.1.
    if (direction != 0) {
        const uint32_t value = hostOrder != 0 ? GetHost32(address) : GetBe32(address);
        std::memset(text, 0, 16);
        std::snprintf(text, 16, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                      value & 0xFF);
        return;
    }
    // The caller's 16 bytes need not end in a terminator: read a copy that does.
    char copy[17];
    LUX_CopyTextField(copy, sizeof copy, text, 16);
    int octet[4];
    uint32_t value = 0;
    if (std::sscanf(copy, "%d.%d.%d.%d", &octet[0], &octet[1], &octet[2], &octet[3]) == 4) {
        bool valid = true;
        for (int o : octet)
            valid = valid && static_cast<unsigned>(o) < 256;
        if (valid) {
            const uint8_t bytes[4] = {uint8_t(octet[0]), uint8_t(octet[1]), uint8_t(octet[2]), uint8_t(octet[3])};
            // Reading the octets big-endian makes the first octet the most significant byte, the
            // same number the device-to-caller branch prints from.
            value = byteorder::GetBe32(bytes);
        }
    }
    if (hostOrder != 0)
        PutHost32(address, value);
    else
        PutBe32(address, value);
}

void ConvertIpv6Text(uint8_t* address, char* text, int direction)
{
    if (direction != 0) {
        LUX_ADDR_T addr{};
        LUX_MakeAddrByIPv6(address, 0, &addr);
        // A buffer of this call's own, so concurrent conversions never share one.
        char buf[LUX_ADDR_STRING_LEN + 1] = {};
        // A failed formatting leaves an empty text rather than partial output.
        if (LUX_GetAddrStringEx(&addr, buf, LUX_ADDR_STRING_LEN) == nullptr)
            buf[0] = '\0';
        LUX_CopyTextField(text, 128, buf, 127);
        return;
    }
    char copy[129];
    LUX_CopyTextField(copy, sizeof copy, text, 128);
    // The address is zeroed first, so an empty or unparsable text leaves 16 zero bytes.
    std::memset(address, 0, 16);
    if (copy[0] == '\0')
        return;
    LUX_ADDR_T addr{};
    if (LUX_MakeAddrByString(LUX_AF_INET6, copy, 0, &addr) == 0)
        LUX_GetAddrIPv6(&addr, address);
}

void ConvertIpAddr(uint8_t* wire, ZXR_IPADDR* zxr, int direction, int hostOrder)
{
    // The IPv6 bytes follow the 4-byte IPv4 word, at wire offsets 4 to 19.
    ConvertIpv6Text(wire + 4, zxr->sAddrV6, direction);
    ConvertIpv4Text(wire, zxr->sAddrV4, direction, hostOrder);
}

namespace {

// Thousandths of `value`, rounded on the fourth decimal; extended precision
// keeps the product of a float and 10000 exact.
int64_t ScaleThousandths(float value, bool awayFromZero)
{
    const long double v = value;
    // Converting a NaN or a number beyond 64 bits to an integer is undefined;
    // such values mean nothing as thousandths and give 0.
    if (!(v > -1e15L && v < 1e15L))
        return 0;
    // a is the value in thousandths truncated toward zero, b the same in ten-thousandths, and d =
    // b - 10a the fourth decimal, -9..9. For 1.2345f: a = 1234, b = 12345, d = 5, giving 1235; for
    // -1.2345f d is -5, giving -1235 only with awayFromZero, else -1234.
    int64_t a = static_cast<int64_t>(v * 1000.0L);
    const int64_t b = static_cast<int64_t>(v * 10000.0L);
    const int64_t d = b - 10 * a;
    if (d >= 5)
        ++a;
    else if (awayFromZero && -d >= 5)
        --a;
    return a;
}

} // namespace

void ScaleFloatToU16(uint8_t* out, float value)
{
    PutBe16(out, static_cast<uint16_t>(ScaleThousandths(value, false)));
}

void ScaleFloatToU32(uint8_t* out, float value)
{
    PutBe32(out, static_cast<uint32_t>(ScaleThousandths(value, false)));
}

void ScaleSignedFloatToU32(uint8_t* out, float value)
{
    // Going through int32_t keeps a negative count in two's complement: -1.5 gives -1500, written
    // as 0xFFFFFA24.
    PutBe32(out, static_cast<uint32_t>(static_cast<int32_t>(ScaleThousandths(value, true))));
}

float ThousandthsToFloat(uint32_t value)
{
    return static_cast<float>(value) * 0.001f;
}

void ConvertNormPoint(uint8_t* wire, uint8_t* zxr, int direction)
{
    for (int i = 0; i < 2; ++i) {
        if (direction != 0)
            byteorder::PutHostFloat(zxr + 4 * i, ThousandthsToFloat(GetBe16(wire + 2 * i)));
        else
            ScaleFloatToU16(wire + 2 * i, byteorder::GetHostFloat(zxr + 4 * i));
    }
}

int ConvertNormRect(uint8_t* wire, uint8_t* zxr, int direction)
{
    if (direction != 0) {
        for (int i = 0; i < 4; ++i)
            byteorder::PutHostFloat(zxr + 4 * i, ThousandthsToFloat(GetBe16(wire + 2 * i)));
        return 1;
    }
    // Only the width and height at caller offsets 8 and 12 are checked; 65.535 is the largest
    // value a u16 of thousandths holds. The check runs before any write, so a refused rectangle
    // leaves the device bytes as they were.
    for (int i = 2; i < 4; ++i) {
        const double extent = byteorder::GetHostFloat(zxr + 4 * i);
        // A NaN fails both comparisons of a range check; refuse it too.
        if (!(extent >= 0.0 && extent <= 65.535)) {
            GetGlobalCtrl()->SetLastError(17);
            return 0;
        }
    }
    for (int i = 0; i < 4; ++i)
        ScaleFloatToU16(wire + 2 * i, byteorder::GetHostFloat(zxr + 4 * i));
    return 1;
}

int ConvertFourWords(uint8_t* wire, uint8_t* zxr, int direction)
{
    if (direction != 0) {
        std::memset(zxr, 0, 8);
        for (int i = 0; i < 4; ++i)
            PutHost16(zxr + 2 * i, GetBe16(wire + 2 * i));
    } else {
        std::memset(wire, 0, 8);
        for (int i = 0; i < 4; ++i)
            PutBe16(wire + 2 * i, GetHost16(zxr + 2 * i));
    }
    return 0;
}

} // namespace zcfg
