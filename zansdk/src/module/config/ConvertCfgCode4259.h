// The small unit of conversion code 4259 (SDK 1134/1135): its lookup, its
// dispatcher and its one record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd1134(CFG_PARAM* param);
const CfgRow* Code4259Rows(size_t* count);
// 0, -1 with the thread's last error set, or -2 for another code.
int ConvertCfgByCode4259(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
const Layout& Code4259Layout();

} // namespace zcfg
