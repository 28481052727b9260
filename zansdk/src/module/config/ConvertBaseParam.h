// Converters of the base configuration families, each a layout run by the
// shared interpreter, with the checks a layout cannot state written beside it.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// Network interfaces: 2 (4097, 4174) or 4 (4224), every IPv4 address in
// reversed-octet form.
int ConvertCfg4097(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4174(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4224(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// User lists: 16 users (4108, 4120) or 32 (4177, names and passwords masked).
int ConvertCfg4108(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4120(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4177(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// The dispatcher of the base codes: the converter's result, -2 for a code
// it does not own.
int ConvertBaseParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);

// The dispatcher of the IP channel codes 4201, 4216 (only for devices above
// 3.1, 2009-07-29) and 4221: the converter's result, -2 otherwise.
int ConvertBaseParamByCodeEx(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);

// The layout of a base conversion code, or null.
const Layout* BaseLayout(uint32_t code);

} // namespace zcfg
