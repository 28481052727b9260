// The configuration unit of codes 16384-16422 and SDK commands 2001-2040:
// one command table, one dispatcher, a layout per record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd1180(CFG_PARAM* param);
const CfgRow* Unit16386Rows(size_t* count);

// The converter's result, or -2 for a code the unit does not own.
int ConvertCfgByCode16386(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// The layout of a code of this unit, or null.
const Layout* Unit16386Layout(uint32_t code);

} // namespace zcfg
