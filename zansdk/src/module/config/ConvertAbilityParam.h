// Decoder and video-platform abilities: the device's binary answers to an
// ability query turned into the caller's records (ZANSDK_cfg_ability.h), the
// widening of the old forms into the new ones, and the resolution index of
// the old forms. Only device to caller: a converter with a direction does
// nothing when it is 0. Converters that check nothing of the answer convert a
// short or odd one like any other; the query makes sure both buffers hold the
// whole record.
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kAbility512Wire = 248, kAbility512Zxr = 276;
inline constexpr uint32_t kAbility608Size = 1184;
inline constexpr uint32_t kAbility544Wire = 552, kAbility544Zxr = 1032;
inline constexpr uint32_t kAbility624Zxr = 4032;
inline constexpr uint32_t kAbility529Wire = 46, kAbility529Zxr = 144;
inline constexpr uint32_t kAbility560Wire = 25144, kAbility560Zxr = 25624;
inline constexpr uint32_t kAbility528Size = 17304;
inline constexpr uint32_t kAbility576Size = 868;
inline constexpr uint32_t kAbility768Size = 40;
inline constexpr uint32_t kAbility769Size = 24;
inline constexpr uint32_t kAbility1280Wire = 132, kAbility1280Zxr = 220;
inline constexpr uint32_t kAbility1536Size = 608;
inline constexpr uint32_t kAbility1552Size = 456;

// Devices from these versions are asked the newer ability types.
inline constexpr uint32_t kVersionAbility560 = 0x040028C1;   // 4.0, 2010-03-01
inline constexpr uint32_t kVersionAbility608 = 0x04012E05;   // 4.1, 2011-08-05

// 0 and the code, or -1 for an index without one (code untouched).
int ResolutionCodeFromIndex(uint8_t index, uint32_t* code);

void ConvertAbility512(const uint8_t* answer, uint8_t* out, int direction);
void ConvertAbility544(const uint8_t* answer, uint8_t* out, int direction);
void ConvertAbility528(uint8_t* out, const uint8_t* answer, int direction);
void ConvertAbility529(uint8_t* out, const uint8_t* answer, int direction);
void ConvertAbility560(uint8_t* out, const uint8_t* answer, int direction);
// From the 17304-byte answer of type 528 into the 25624-byte record.
void ConvertAbility560Old(uint8_t* out, const uint8_t* answer, int direction);
// 0, or -1 with error 6 when the answer's size word is not 868 (the output
// untouched).
int ConvertAbility576(uint8_t* out, const uint8_t* answer, int direction);
// 0, or -1 with error 6 when the answer's size word is not 1184 (the output
// untouched).
int ConvertAbility608(uint8_t* out, const uint8_t* answer);
// The old 276-byte record widened into a zero-filled 1184-byte one; -1 when
// a supported DVI resolution has no code (what was written stays).
int ConvertAbility608Old(const uint8_t* in, uint8_t* out);
// The 1032-byte record widened into a zero-filled 4032-byte one; -1 for
// direction 0.
int ConvertAbility624(uint8_t* out, const uint8_t* in, int direction);

// The snapshot-camera record; the answer's size word is not checked.
void ConvertAbility768(const uint8_t* answer, uint8_t* out, int direction);
// 0, or -1 with error 6 when the answer's size word is not 24 (the output
// untouched).
int ConvertAbility769(const uint8_t* answer, uint8_t* out, int direction);
// Writes only its fields into the zero-filled output. 0, or -1: error 6
// when the answer's size word is not 132, nothing for direction 0.
int ConvertAbility1280(const uint8_t* answer, uint8_t* out, int direction);
// Into the zero-filled output the query holds ready (608 and 456 bytes). 0.
int ConvertAbility1536(const uint8_t* answer, uint8_t* out);
int ConvertAbility1552(const uint8_t* answer, uint8_t* out);

} // namespace zcfg
