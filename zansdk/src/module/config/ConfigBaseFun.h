// The base unit's lookups and the old-version fallbacks that serve a newer
// command on an older device through the older command.
#pragma once

#include <cstddef>

#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

// Each lookup reads the SDK command and login fields of the CFG_PARAM and answers kLookupNotMine
// for a command it does not own. FindCfgCommand tries the lookups in the order of its kLookups
// table, not the order declared here, and stops at the first other answer. When a call goes on to
// the device, the entry points then read dwCommToDVR, dwTempBufSize and dwoutBufSize from the same
// param, and for batch calls also the send, receive and status sizes.
int LookupCfgCmd124(CFG_PARAM* param);
int LookupCfgCmd102(CFG_PARAM* param);
int LookupCfgCmd100(CFG_PARAM* param);
int LookupCfgCmd104(CFG_PARAM* param);
int LookupCfgCmd106(CFG_PARAM* param);
int LookupCfgCmd108(CFG_PARAM* param);
int LookupCfgCmd110(CFG_PARAM* param);
int LookupCfgCmd112(CFG_PARAM* param);
int LookupCfgCmd114(CFG_PARAM* param);
int LookupCfgCmd116(CFG_PARAM* param);
int LookupCfgCmd118(CFG_PARAM* param);
int LookupCfgCmd120(CFG_PARAM* param);
int LookupCfgCmd122(CFG_PARAM* param);
int LookupCfgCmd126(CFG_PARAM* param);
int LookupCfgCmd128(CFG_PARAM* param);
int LookupCfgCmd130(CFG_PARAM* param);
int LookupCfgCmd140(CFG_PARAM* param);
int LookupCfgCmd142(CFG_PARAM* param);
int LookupCfgCmd222(CFG_PARAM* param);
int LookupCfgCmd224(CFG_PARAM* param);
int LookupCfgCmd226(CFG_PARAM* param);
int LookupCfgCmd228(CFG_PARAM* param);
int LookupCfgCmd230(CFG_PARAM* param);
int LookupCfgCmd292(CFG_PARAM* param);
int LookupCfgCmd294(CFG_PARAM* param);
int LookupCfgCmd1020(CFG_PARAM* param);
int LookupCfgCmd1048(CFG_PARAM* param);
int LookupCfgCmd1050(CFG_PARAM* param);
int LookupCfgCmd1052(CFG_PARAM* param);
int LookupCfgCmd1054(CFG_PARAM* param);
int LookupCfgCmd1056(CFG_PARAM* param);
int LookupCfgCmd1058(CFG_PARAM* param);
int LookupCfgCmd3201(CFG_PARAM* param);
int LookupCfgCmd3203(CFG_PARAM* param);
int LookupCfgCmd1112(CFG_PARAM* param);
int LookupCfgCmd1240(CFG_PARAM* param);
int LookupCfgCmd1254(CFG_PARAM* param);
int LookupCfgCmd6401(CFG_PARAM* param);
int LookupCfgCmd3216(CFG_PARAM* param);
int LookupCfgCmd6001(CFG_PARAM* param);
int LookupCfgCmd6005(CFG_PARAM* param);
int LookupCfgCmd6008(CFG_PARAM* param);
int LookupCfgCmd6009(CFG_PARAM* param);
int LookupCfgCmd6012(CFG_PARAM* param);
int LookupCfgCmd6013(CFG_PARAM* param);
int LookupCfgCmd6100(CFG_PARAM* param);
int LookupCfgCmd6101(CFG_PARAM* param);
int LookupCfgCmd6102(CFG_PARAM* param);
int LookupCfgCmd6201(CFG_PARAM* param);
int LookupCfgCmd6017(CFG_PARAM* param);
int LookupCfgCmd6019(CFG_PARAM* param);
int LookupCfgCmd6021(CFG_PARAM* param);
int LookupCfgCmd6105(CFG_PARAM* param);
int LookupCfgCmd3017(CFG_PARAM* param);
int LookupCfgCmd5072(CFG_PARAM* param);

// The fallbacks take the same CFG_PARAM as the lookups, so they see the command, direction,
// channel and login fields that the entry point filled in.
int OldVersionCfg1000(CFG_PARAM* param);
int OldVersionCfg1006(CFG_PARAM* param);
int OldVersionCfg1002(CFG_PARAM* param);
int OldVersionCfg1004(CFG_PARAM* param);
int OldVersionCfg1012(CFG_PARAM* param);
int OldVersionCfg1024(CFG_PARAM* param);
int OldVersionCfg1026(CFG_PARAM* param);
int OldVersionCfg1028(CFG_PARAM* param);
int OldVersionCfg1030(CFG_PARAM* param);
int OldVersionCfg1032(CFG_PARAM* param);
int OldVersionCfg1034(CFG_PARAM* param);
int OldVersionCfg1036(CFG_PARAM* param);
int OldVersionCfg1038(CFG_PARAM* param);
int OldVersionCfg1040(CFG_PARAM* param);
int OldVersionCfg1042(CFG_PARAM* param);
int OldVersionCfg1044(CFG_PARAM* param);
int OldVersionCfg1010(CFG_PARAM* param);
int OldVersionCfg1060(CFG_PARAM* param);
int OldVersionCfg1062(CFG_PARAM* param);
int OldVersionCfg1100(CFG_PARAM* param);
int OldVersionCfg1114(CFG_PARAM* param);
int OldVersionCfg3216(CFG_PARAM* param);

// Device versions at which the newer editions begin.
inline constexpr uint32_t kVersionUserListEx = 0x0104155E;   // 1.4, 2005-05-30
// Each version packs the way ConvertCfgParam's log unpacks dwDevVersion: major in bits 24 to 31,
// minor in 16 to 23, year minus 2000 in 10 to 15, month in 6 to 9 and day in 0 to 5. For
// 0x0300209C, the low half 0x209C gives year 8 + 2000, month 2 and day 28. The fields run from
// major down to day, so a larger packed value is a later version or build date, and plain
// comparisons order them.
inline constexpr uint32_t kVersionWide = 0x0300209C;         // 3.0, 2008-02-28
inline constexpr uint32_t kVersionCompEx = 0x01061A0E;       // 1.6, 2006-08-14
inline constexpr uint32_t kVersionCompOld = 0x0200191B;      // 2.0, 2006-04-27: a single older version
inline constexpr uint32_t kVersionCompExempt = 0x020224D1;   // 2.2, 2009-03-17: has the newest record
inline constexpr uint32_t kVersionStorageV2 = 0x030125DE;    // 3.1, 2009-07-30
inline constexpr uint32_t kVersionDevInfoV2 = 0x040028C1;    // 4.0, 2010-03-01

// The rows of every base lookup, for tests.
const CfgRow* BaseRows(size_t* count);

} // namespace zcfg
