// The remaining base records: fixed lists of swaps and copies.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// The device information record: copied whole, eight words swapped.
int ConvertCfg4096(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// Entries that a device cannot take are sent as zeros.
int ConvertCfg4211(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// -2 for a code this family does not own.
int ConvertOtherBaseByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// The layout of a code of this family, or null (also for 4096, which is
// written by hand).
const Layout* OtherBaseLayout(uint32_t code);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
int ConvertOldCfg120To1044(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg122To1028(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg130To1030(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg140To1032(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg250To1012(uint8_t* older, uint8_t* newer, uint32_t direction);
// The one entry of the older record (196 bytes, no size word) against the
// entry its index selects in the newer (1900 bytes). An index of 10 or more
// names no entry: 6 from a device (direction 1), 17 from a caller.
int ConvertOldCfg274To1010(uint8_t* older, uint8_t* newer, uint32_t direction);
// The record of SDK 1112 (244 bytes) against that of SDK 1114 (320 bytes):
// the older record's switch byte and kind word become three one-of-three
// option bytes. A record whose dwSize is not its own size is refused (17).
int ConvertOldCfg1112To1114(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
