// Decoders, matrix switchers and video walls: the unit's lookup, its
// dispatcher, the wall-list batch items and the firmware-upgrade parameter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupMatrixCfgCmd(CFG_PARAM* param);
const CfgRow* MatrixRows(size_t* count);

// 0, -1 with the thread's last error set, or -2 for a code not of this unit.
int ConvertMatrixParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);

// The layout of a code of this unit, or null (551 is one bare word).
const Layout* MatrixLayout(uint32_t code);

// Wall lists of SDK 9001-9004, 9007, 9008, 9011 and 9012: 0, -1, or -2 for
// another command. A get of the first two reads a count word ahead of the
// items that must equal `count`.
int ConvertWallBatch(uint32_t command, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction);
// Item sizes of the wall lists, by SDK command (0 for another command), and
// whether a get of that list starts with a count word.
uint32_t WallItemSize(uint32_t command);
bool WallListCounted(uint32_t command);

// The 24-byte parameter of a firmware upgrade (device command 0x210022).
int ConvertDevCfg1320Param(uint8_t* wire, uint8_t* zxr, uint32_t direction);

} // namespace zcfg
