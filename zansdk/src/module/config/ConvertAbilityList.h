// Shared pieces of time stamps and ability answers: the device time stamp
// against the six-field time record, the lists of named values that ability
// types 1024-1026 answer (with the defaults used when a device has none),
// and the byte order of the type-625 answer.
#pragma once

#include <cstdint>

#include "ZANSDK.h"

namespace zcfg {

// direction 1: a big-endian count of seconds since 1970 (0: no time) into
// the record, in UTC or in the local zone; 0: the record, taken as UTC or as
// local time (daylight saving decided by the zone), into the count. 0, or -1
// (no error set) for a null pointer, a zero device time or a time the
// calendar cannot represent; on -1 nothing is written.
int ConvertDateTime(uint8_t* wire, ZXR_TIME* time, int direction, int useUtc);

// The first 40 bytes of one 52-byte list item: value code, 32-byte name,
// second value.
int ConvertAbilityNameValue(uint8_t* wire, ZXR_ABILITY_ITEM* item, int direction);

// Reads the variable-length wire list (a count, then per block a 40-byte
// header and 52 bytes per item) into the fixed record. 0, or -1 with error 6
// for more than 12 blocks, more than 256 items in a block, or blocks that
// run past the answer; the record is then left as it was.
int ConvertAbilityList(const uint8_t* wire, uint32_t length, ZXR_ABILITY_LIST* list);

// The default answers of ability types 1024 and 1026, written into a
// cleared record. 0.
int FillDefaultAbility1024(ZXR_ABILITY_LIST* list);
int FillDefaultAbility1026(ZXR_ABILITY_LIST* list);

// The 5352-byte answer of ability type 625; its size word is not checked.
void ConvertAbility625(uint8_t* wire, uint8_t* record, int direction);

inline constexpr uint32_t kAbility625Size = 5352;

} // namespace zcfg
