// The configuration unit of codes 16394-16398 and 20480-20489 (SDK commands
// 1145-1147, 1170-1176 and 8000-8015): one command table without gates, one
// dispatcher, and one layout per record pair.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd1145(CFG_PARAM* param);
int ConvertCfgByCode20480(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);

// The unit's tables, for tests that walk every row and layout.
const CfgRow* Unit20480Rows(size_t* count);
const Layout* Unit20480Layout(uint32_t code);

} // namespace zcfg
