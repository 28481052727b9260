// The unit of codes 503-513: one device family's single records (SDK
// 1601-1618), its batches (SDK 1650-1659) and their converters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd1601(CFG_PARAM* param);
const CfgRow* Unit503Rows(size_t* count);

// 0, -1 with the thread's last error set, or -2 for a code not of this unit.
int ConvertCfgByCode503(uint32_t code, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction,
                        uint32_t version);

// The address block of records 509 and 1658: 252 device bytes against 492.
int ConvertCfgAddrBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Record sizes (ZXR) by conversion code, for tests; 0 for another code.
uint32_t Unit503RecordSize(uint32_t code);

} // namespace zcfg
