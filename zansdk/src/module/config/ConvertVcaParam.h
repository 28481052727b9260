// Video-analytics records. Ability types 256 and 272: the condition of a
// type-272 query, and the device's answers turned into the caller's records.
// An ability is only read; the caller-to-device directions of the answers
// exist for symmetry and nothing asks for them. None of them fails.
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kAbility256Zxr = 44, kAbility272Zxr = 20, kAbility272Sub7Zxr = 10;
// The device answer bytes each converter reads.
inline constexpr uint32_t kAbility256Wire = 20, kAbility272Wire = 11, kAbility272Sub7Wire = 10;
inline constexpr uint32_t kAbility272CondSize = 4;
// Condition byte 0 of this value asks for the short type-272 answer.
inline constexpr uint8_t kAbility272ShortForm = 7;

// Direction 0 writes the 4 condition bytes of the request from the caller's
// input; any other direction does nothing.
void ConvertAbility272Cond(uint8_t* request, const uint8_t* input, uint32_t direction);
void ConvertAbility256(uint8_t* wire, uint8_t* zxr, uint32_t direction);
void ConvertAbility272(uint8_t* wire, uint8_t* zxr, uint32_t direction);
void ConvertAbility272Sub7(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// The batch items of SDK 5072/5073, 1560 bytes in both forms. `count` items
// (0: one); an item whose size is wrong stops the walk with -1 (6 on get, 17
// on set), the items before it staying converted. 0 when all were.
inline constexpr uint32_t kItsOverlapSize = 1560;
int BatchITSOverlapCfgConvert(uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction);

} // namespace zcfg
