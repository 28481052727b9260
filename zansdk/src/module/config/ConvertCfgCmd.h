// Converters of the newer base commands that have no conversion code of
// their own and are picked by SDK command: small fixed records of option
// bytes, text blocks and short lists, one layout per record.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

// Converts the record of SDK command `command` (either command of its pair).
// 0, -1 with the thread's last error set, or -2 for a command this table
// does not own.
int ConvertBaseParamByCmd(uint32_t command, uint8_t* wire, uint8_t* zxr, uint32_t direction);

// The layout of a command, or null; for tests that walk the table.
const Layout* CmdLayout(uint32_t command);

} // namespace zcfg
