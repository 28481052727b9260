#include "ConfigBaseFun.h"

#include <cstring>
#include <vector>

#include "ConvertOldParam.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace zcfg {

namespace {

constexpr CfgRow kRows124[] = {
    {124, 125, 4108, 0x20800, 0x20801, 5252, 1028, false, false},
    {202, 203, 4120, 0x20802, 0x20803, 5444, 1220, false, false, RowForm::Single, 0, 0, 0,
     Below(kVersionUserListEx), OldVersionCfg1006},
    {1006, 1007, 4177, 0x110030, 0x110031, 25348, 7812, false, false, RowForm::Single, 0, 0, 0,
     Below(kVersionWide), OldVersionCfg1006},
};

// SDK 1161 also needs bit 3 of flag byte 0.
constexpr CfgRow kRows102[] = {
    {102, 103, 4097, 0x20100, 0x20101, 376, 264, false, false},
    {1000, 1001, 4174, 0x110000, 0x110001, 1956, 492, false, false, RowForm::Single, 0, 0, 0, Below(kVersionWide),
     OldVersionCfg1000},
    {1161, 1162, 4224, 0x111082, 0x111083, 3848, 852, false, false, RowForm::Single, 0, 0, 0,
     BelowOrFlagClear(kVersionWide, 0, 3), OldVersionCfg1000},
};

using OldConverter = int (*)(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);

int Refuse()
{
    GetGlobalCtrl()->SetLastError(17);
    return kLookupFailed;
}

// Serves the caller's newer command through the older pair: the older record
// is read or written through the entry points (so the inner call meets its
// own gates), and converted on a record of this call's own. The caller's
// buffer is written only once everything succeeded.
int PlainFallback(CFG_PARAM* p, uint32_t olderGet, uint32_t olderSet, uint32_t olderSize, uint32_t newerSize,
                  OldConverter convert)
{
    std::vector<uint8_t> older(olderSize);
    if (p->dwDirection == kDirectionGet) {
        uint32_t returned = 0;
        if (CfgGetDVRConfig(*p->pDevice, p->dwUserIndex, olderGet, p->dwChannel, older.data(), olderSize,
                            &returned) != 1)
            return kLookupFailed;
        std::vector<uint8_t> newer(newerSize);
        if (convert(older.data(), newer.data(), kDirectionGet, p) != 0)
            return kLookupFailed;
        std::memcpy(p->pUserOutBuf, newer.data(), newerSize);
        p->dwoutBufSize = newerSize;
        return kLookupServed;
    }
    if (convert(older.data(), p->pSdkBuf, kDirectionSet, p) != 0)
        return kLookupFailed;
    if (CfgSetDVRConfig(*p->pDevice, p->dwUserIndex, olderSet, p->dwChannel, older.data(), olderSize) != 1)
        return kLookupFailed;
    return kLookupServed;
}

} // namespace

int LookupCfgCmd124(CFG_PARAM* param)
{
    return LookupRows(kRows124, param);
}

int LookupCfgCmd102(CFG_PARAM* param)
{
    return LookupRows(kRows102, param);
}

int OldVersionCfg1000(CFG_PARAM* p)
{
    switch (p->dwConvertCode) {
    case 4174:
        if (p->dwDevVersion >= kVersionWide)
            return Refuse();
        return PlainFallback(p, 102, 103, 376, 1956, ConvertOldCfg102To1000);
    case 4224:
        // SDK 1000 meets its own gate inside, so an older device goes on to 102.
        return PlainFallback(p, 1000, 1001, 1956, 3848, ConvertOldCfg1000To1161);
    default:
        return Refuse();
    }
}

int OldVersionCfg1006(CFG_PARAM* p)
{
    switch (p->dwConvertCode) {
    case 4177:
        if (p->dwDevVersion >= kVersionWide)
            return Refuse();
        if (p->dwDevVersion >= kVersionUserListEx)
            return PlainFallback(p, 202, 203, 5444, 25348, ConvertOldCfg202To1006);
        return PlainFallback(p, 124, 125, 5252, 25348, ConvertOldCfg124To1006);
    case 4120:
        if (p->dwDevVersion >= kVersionUserListEx)
            return Refuse();
        return PlainFallback(p, 124, 125, 5252, 5444, ConvertOldCfg124To202);
    default:
        return Refuse();
    }
}

const CfgRow* BaseRows(size_t* count)
{
    static const std::vector<CfgRow> rows = [] {
        std::vector<CfgRow> all(std::begin(kRows124), std::end(kRows124));
        all.insert(all.end(), std::begin(kRows102), std::end(kRows102));
        return all;
    }();
    *count = rows.size();
    return rows.data();
}

} // namespace zcfg
