// Field converters shared by every configuration, alarm and search record:
// the address pair, floats against 16/32-bit thousandths, normalised points
// and rectangles, and the four-word record. Direction 1 (any non-zero value)
// turns the device form into the caller's form; 0 the other way.
#pragma once

#include <cstdint>

#include "ZANSDK.h"

namespace zcfg {

inline constexpr uint32_t kInterIpAddrSize = 20;   // u32 IPv4 + 16 IPv6 bytes
inline constexpr uint32_t kZxrIpAddrSize = sizeof(ZXR_IPADDR);
inline constexpr uint32_t kInterNormPointSize = 4;
inline constexpr uint32_t kZxrNormPointSize = 8;
inline constexpr uint32_t kInterNormRectSize = 8;
inline constexpr uint32_t kZxrNormRectSize = 16;

// `address` is the 4 bytes of the device field. hostOrder 0: the first
// octet comes first (network order); hostOrder 1: the field holds a
// little-endian number whose most significant byte is the first octet (the
// reversed-octet form). A text that is not a dotted address gives 0.
void ConvertIpv4Text(uint8_t* address, char* text, int direction, int hostOrder);
// 16 address bytes in network order against the standard IPv6 text (128
// bytes); unparsable or empty text gives 16 zero bytes.
void ConvertIpv6Text(uint8_t* address, char* text, int direction);
// `wire` is the 20-byte device pair, `zxr` a ZXR_IPADDR.
void ConvertIpAddr(uint8_t* wire, ZXR_IPADDR* zxr, int direction, int hostOrder);

// Floats to thousandths, rounded half up (half away from zero for the
// signed form) on the fourth decimal; written big-endian.
void ScaleFloatToU16(uint8_t* out, float value);
void ScaleFloatToU32(uint8_t* out, float value);
void ScaleSignedFloatToU32(uint8_t* out, float value);
// Thousandths to float with the single-precision factor 0.001.
float ThousandthsToFloat(uint32_t value);

// Records as byte arrays: device 4/8 bytes, caller 8/16 bytes.
void ConvertNormPoint(uint8_t* wire, uint8_t* zxr, int direction);
// 1 converted; 0 refused (a width or height outside 0..65.535, error 17,
// nothing written).
int ConvertNormRect(uint8_t* wire, uint8_t* zxr, int direction);
// Four u16 in the same order on both sides; 0.
int ConvertFourWords(uint8_t* wire, uint8_t* zxr, int direction);

} // namespace zcfg
