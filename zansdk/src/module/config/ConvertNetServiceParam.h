// Time server, network storage and the further server records; every IPv4
// field of these records travels with its octets reversed.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

int ConvertCfg4131(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4132(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4136(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4198(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4138(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
int ConvertCfg4102(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4197(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// -2 for a code this family does not own.
int ConvertNetServiceByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
const Layout* NetServiceLayout(uint32_t code);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
int ConvertOldCfg230To1038(uint8_t* older, uint8_t* newer, uint32_t direction);
// Between the storage address of the oldest network record (376 bytes) and
// entry 0 of the storage list (1156 bytes). No sizes checked; the way back
// changes only those two fields of the network record.
int ConvertOldCfg102To230(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg112To1036(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
