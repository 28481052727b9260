// Fixed values of the device protocol's login and field encodings.
//
// Both ends of the private protocol must agree on these values, so the SDK
// and the simulated device read them from this one header and nowhere else.
// They are NOT secrets and give NO confidentiality: anyone holding a copy of
// the library can read them, and the encodings they feed (scramble, the
// DES-based block cipher, the field mask) are obfuscation that peers rely
// on, not protection. Never print or log them; never reuse them for
// anything meant to keep data secret.
//
// Constants only: no code belongs here.
#pragma once

#include <cstdint>

namespace zanwire {

// 16-byte key of the block cipher of the second login form:
// K1 = bytes 0-7 (encrypt, outer stages), K2 = bytes 8-15 (inner stage).
inline constexpr uint8_t kBlockKey[16] = {
    0x3A, 0x91, 0x5C, 0xE4, 0x27, 0xB8, 0x0D, 0x76,
    0xC2, 0x4F, 0x19, 0xA3, 0x6E, 0xD5, 0x80, 0x3B,
};

// Multiplier of the credential scramble (32-bit wrapping product).
inline constexpr uint32_t kScrambleMultiplier = 0x2545F491u;

// Printable character that replaces each decimal digit of the scrambled
// number, indexed by the digit's value.
inline constexpr char kScrambleDigits[10] = {'q', '7', 'M', 'e', '3', 'W', 'x', 'K', '0', 'b'};

// Mask XORed into each little-endian 32-bit word of user-name and password
// fields of configuration records.
inline constexpr uint32_t kFieldMask = 0x5A3CC3A5u;

// Marker at offset 20 of every IPv4 login-family request header (big-endian
// on the wire like every other header word).
inline constexpr uint32_t kLoginMarker = 0x6C9E0B47u;

} // namespace zanwire

// ---- Upgrade files ----
namespace zanwire {

// Key of the header scramble of upgrade files: byte n of a header is XORed
// with key byte ((n mod 16) + (n div 16)) mod 16. Files made for devices of
// this protocol carry headers scrambled with it; like the values above it
// gives no confidentiality and is never printed.
inline constexpr uint8_t kUpgradeScrambleKey[16] = {
    0x5D, 0x17, 0xA2, 0x6B, 0xE9, 0x30, 0x84, 0xCF,
    0x1E, 0x73, 0xB6, 0x09, 0x4A, 0xF5, 0x28, 0x91,
};

} // namespace zanwire
