// Converters of the newer base conversion codes 4219-4261 and 20593-20595,
// and of codes 16393 and 16416 that the unit of codes 16384-16422 borrows:
// one layout per record, with the device-type fields of 4219 and the date
// blocks of 4242 written beside them.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// 0, -1 with the thread's last error set, or -2 for a code not in this set.
int ConvertCfgByCode4219(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);

// The older device record of SDK 100 (132 bytes) against the record of SDK
// 1100 (180 bytes). Direction 0 fills the newer record from the older one,
// 1 copies the newer one's first 132 bytes into the older one (the other
// way round from the other record-to-record converters).
int ConvertOldCfg100To1100(uint8_t* newer, uint8_t* older, uint32_t direction);

// The layout of a code, or null (4219 has none: it is copied whole).
const Layout* Code4219Layout(uint32_t code);

} // namespace zcfg
