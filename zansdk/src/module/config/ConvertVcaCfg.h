// Video-analytics configuration: the unit's lookup with the fallbacks that
// serve the newest rule commands on devices without them, its dispatcher,
// and a layout per record (rule sets, region sets, size filters, calibration
// and the further records).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupVcaCfgCmd(CFG_PARAM* param);
const CfgRow* VcaRows(size_t* count);

// The converter's result, or -2 for a code the unit does not own. Code 8207
// has no converter and fails with error 23.
int ConvertVcaParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// The layout of a code of this unit, or null (8207 and 8211 have none here).
const Layout* VcaLayout(uint32_t code);

// SDK 5011/5012 and 5017/5018 on devices without bit 3 of flag byte 1,
// through SDK 153/152 and 421/420: 1 served, -1 failed with the error set.
int OldVersionCfg5011(CFG_PARAM* param);
int OldVersionCfg5017(CFG_PARAM* param);
// Caller records of the older and the newer command; direction 1 older to
// newer. 0.
int ConvertOldCfg152To5011(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg420To5017(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
