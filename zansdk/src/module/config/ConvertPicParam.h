// Picture configuration of a channel in its three generations.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// Devices from this version on send the 532-byte form of the oldest record.
inline constexpr uint32_t kVersionPicWide = 0x01031501;   // 1.3, 2005-04-01

int ConvertCfg4098(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
int ConvertCfg4111(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4175(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// -2 for a code this family does not own.
int ConvertPictureByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// The layout of a picture code for a device version, or null.
const Layout* PictureLayout(uint32_t code, uint32_t version);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
int ConvertOldCfg104To200(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg104To1002(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg200To1002(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
