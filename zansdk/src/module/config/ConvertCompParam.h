// Compression blocks, record schedules and the channel set records.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// Devices from this version on keep the first channel set as a bit array.
inline constexpr uint32_t kVersionChanSetBits = 0x0104155E;   // 1.4, 2005-05-30

int ConvertCfg4099(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4123(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4199(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4100(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4176(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
int ConvertCfg4101(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
int ConvertCfg4200(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// -2 for a code this family does not own.
int ConvertCompByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
const Layout* CompLayout(uint32_t code, uint32_t version);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
int ConvertOldCfg106To204(uint8_t* older, uint8_t* newer, uint32_t direction);
// `first` is the record of SDK 204 (36 bytes) or of SDK 106 (28 bytes),
// `second` the record of SDK 132 (28 bytes).
int ConvertOldCfg204To1040(uint8_t* first, uint8_t* second, uint8_t* newer, uint32_t direction);
int ConvertOldCfg106To1040(uint8_t* first, uint8_t* second, uint8_t* newer, uint32_t direction);
int ConvertOldCfg108To1004(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg110To1042(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
