// Exports whose work belongs to parts of the SDK that are not here yet. Each
// answers like any export of the SDK would when the work is unavailable: error
// 3 before initialisation, else error 23 ("not supported"), with the export's
// failure value. They are weak definitions: an object of the library that
// defines the real export replaces the one here at link time.
#include "ExportFrame.h"

namespace {

ZAN_BOOL PendingBool()
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return ExportFail(ZAN_ERR_NOSUPPORT, kExportFalse);
}

int32_t PendingHandle()
{
    if (ExportCheckInit() != 0)
        return kExportInvalid;
    return ExportFail(ZAN_ERR_NOSUPPORT, kExportInvalid);
}

} // namespace

#define ZAN_PENDING __attribute__((weak))

ZAN_PENDING int32_t ZAN_SmartSearch(int32_t, void*)
{
    return PendingHandle();
}

ZAN_PENDING int32_t ZAN_SearchNextInfo(int32_t, ZXR_SMART_SEARCH_RESULT*)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_FindClose(int32_t)
{
    return PendingBool();
}

ZAN_PENDING ZAN_BOOL ZAN_StopSearch(int32_t)
{
    return PendingBool();
}

ZAN_PENDING int32_t ZAN_Upgrade(int32_t, const char*)
{
    return PendingHandle();
}

ZAN_PENDING int32_t ZAN_GetUpgradeState(int32_t)
{
    return PendingHandle();
}

ZAN_PENDING int32_t ZAN_GetUpgradeProgress(int32_t)
{
    return PendingHandle();
}

ZAN_PENDING int32_t ZAN_GetUpgradeStep(int32_t, int32_t*)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_CloseUpgradeHandle(int32_t)
{
    return PendingBool();
}
