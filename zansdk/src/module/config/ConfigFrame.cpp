// The two chains of a configuration call: the lookups that give an SDK
// command its device command and sizes, and the dispatchers that convert the
// records. No command and no code belongs to two members, so the order only
// decides how long a search takes.
#include <cstring>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "ConfigBaseFun.h"
#include "ConvertBaseParam.h"
#include "ConvertBatchParam.h"
#include "ConvertCfgCmd.h"
#include "ConvertCfgUnit12288.h"
#include "ConvertCfgCode4259.h"
#include "ConvertCfgUnit20480.h"
#include "ConvertCfgUnit503.h"
#include "ConvertMatrixParam.h"
#include "ConvertSnapParam.h"
#include "ConvertCfgUnit16386.h"
#include "ConvertVcaCfg.h"
#include "ConvertXVRParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

using LookupFn = int (*)(CFG_PARAM*);
// FindCfgCommand walks this table front to back. It holds the base lookups and those of other
// units, such as the matrix, snapshot and VCA lookups. A new lookup must answer kLookupNotMine for
// commands it does not own, or it would take them from every later entry.
constexpr LookupFn kLookups[] = {
    LookupCfgCmd100,  LookupCfgCmd102,  LookupCfgCmd104,  LookupCfgCmd106,  LookupCfgCmd108,  LookupCfgCmd110,
    LookupCfgCmd112,  LookupCfgCmd114,  LookupCfgCmd116,  LookupCfgCmd118,  LookupCfgCmd120,  LookupCfgCmd122,
    LookupCfgCmd124,  LookupCfgCmd126,  LookupCfgCmd128,  LookupCfgCmd130,  LookupCfgCmd140,  LookupCfgCmd142,
    LookupCfgCmd222,  LookupCfgCmd224,  LookupCfgCmd226,  LookupCfgCmd228,  LookupCfgCmd230,  LookupCfgCmd292,
    LookupCfgCmd294,  LookupCfgCmd1020, LookupCfgCmd1048, LookupCfgCmd1050, LookupCfgCmd1052, LookupCfgCmd1054, LookupCfgCmd1056,
    LookupCfgCmd1058, LookupCfgCmd3201, LookupCfgCmd3203, LookupCfgCmd1145,
    LookupCfgCmd1102, LookupCfgCmd305, LookupCfgCmd1112, LookupCfgCmd1240, LookupCfgCmd1254, LookupCfgCmd6401,
    LookupCfgCmd3216, LookupCfgCmd6017, LookupCfgCmd6019, LookupCfgCmd6021, LookupCfgCmd6105,
    LookupCfgCmd6001, LookupCfgCmd6005, LookupCfgCmd6008, LookupCfgCmd6009, LookupCfgCmd6012, LookupCfgCmd6013,
    LookupCfgCmd6100, LookupCfgCmd6101, LookupCfgCmd6102, LookupCfgCmd6201, LookupMatrixCfgCmd,
    LookupCfgCmd1601, LookupCfgCmd1134, LookupSnapCfgCmd, LookupVcaCfgCmd, LookupCfgCmd1180, LookupCfgCmd3017, LookupCfgCmd5072,
};

using DispatchFn = int (*)(CFG_PARAM*);
// A dispatcher returns 0 when it has converted the record and non-zero otherwise, which passes the
// param on to the next one; ConvertCfgParam stops at the first 0.
constexpr DispatchFn kDispatchers[] = {
    [](CFG_PARAM* p) {
        // The batch converter goes by SDK command and receives dwIDCount, so it knows how many
        // items lie in pTempBuf and pSdkBuf.
        return ConvertBatchCfgByCmd(p->dwSdkCommand, p->dwIDCount, p->pTempBuf, p->pSdkBuf, p->dwDirection);
    },
    // By SDK command first: it takes commands whose lookup also gives a code.
    [](CFG_PARAM* p) { return ConvertBaseParamByCmd(p->dwSdkCommand, p->pTempBuf, p->pSdkBuf, p->dwDirection); },
    [](CFG_PARAM* p) {
        return ConvertBaseParamByCodeEx(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertBaseParamByCode(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertCfgByCode20480(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertXvrParamByCode(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertCfgByCode12289(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertMatrixParamByCode(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertCfgByCode16386(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertVcaParamByCode(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertSnapParamByCode(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        return ConvertCfgByCode4259(p->dwConvertCode, p->pTempBuf, p->pSdkBuf, p->dwDirection, p->dwDevVersion);
    },
    [](CFG_PARAM* p) {
        // Apart from the batch dispatcher, this is the only one that also receives the item count.
        return ConvertCfgByCode503(p->dwConvertCode, p->dwIDCount, p->pTempBuf, p->pSdkBuf, p->dwDirection,
                                   p->dwDevVersion);
    },
};

} // namespace

int FindCfgCommand(CFG_PARAM* param)
{
    // A linear search: kLookupFailed and kLookupServed end it just as a match that sends the call
    // to the device does.
    for (LookupFn lookup : kLookups) {
        const int result = lookup(param);
        if (result != kLookupNotMine)
            return result;
    }
    // No lookup claimed the command, and LookupResult turns this into error 17.
    return kLookupNotMine;
}

bool ConvertCfgParam(CFG_PARAM* param)
{
    GlobalCtrl* global = GetGlobalCtrl();
    // A converter that fails sets its own error; start from none so that a
    // code no dispatcher owns cannot leave an older error behind.
    global->SetLastError(0);
    for (DispatchFn dispatch : kDispatchers) {
        // The first dispatcher to answer 0 ends the loop, so later ones never see the param.
        if (dispatch(param) == 0)
            return true;
    }
    // The version is logged as major.minor, then year, month and day run together: 0x0300209C
    // prints 3.0 2008228.
    const uint32_t v = param->dwDevVersion;
    SDK_LOG(2, "intercomm%x, dvr version[%u.%u %u%u%u]", param->dwConvertCode, v >> 24, (v >> 16) & 0xFF,
            ((v >> 10) & 0x3F) + 2000, (v >> 6) & 0xF, v & 0x3F);
    uint32_t error = 0;
    global->GetLastError(&error);
    // 17 is set only when no converter recorded an error of its own, so a converter's own code
    // survives.
    if (error == 0)
        global->SetLastError(17);
    return false;
}

} // namespace zcfg
