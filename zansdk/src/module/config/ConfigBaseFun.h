// The base unit's lookups and the old-version fallbacks that serve a newer
// command on an older device through the older command.
#pragma once

#include <cstddef>

#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd124(CFG_PARAM* param);
int LookupCfgCmd102(CFG_PARAM* param);

int OldVersionCfg1000(CFG_PARAM* param);
int OldVersionCfg1006(CFG_PARAM* param);

// Device versions at which the newer editions begin.
inline constexpr uint32_t kVersionUserListEx = 0x0104155E;   // 1.4, 2005-05-30
inline constexpr uint32_t kVersionWide = 0x0300209C;         // 3.0, 2008-02-28

// The rows of every base lookup, for tests.
const CfgRow* BaseRows(size_t* count);

} // namespace zcfg
