// The smart search of the record-file search module: start, next result
// and close.
#include <cstring>

#include "../../module/login/UserCtrl.h"
#include "../../module/query/NetSearch.h"
#include "ExportFrame.h"

namespace {

uint32_t ErrorNow()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// Shared by ZAN_FindClose and ZAN_StopSearch, so both close a search the same way. Fini runs only
// after a successful stop, paying back the Init of ZAN_SmartSearch.
int CloseSearch(int32_t handle)
{
    CNetSearchEngine* engine = GetNetSearchEngine();
    if (engine->StopSearch(handle, kSearchTypeFile) != 0)
        return -1;
    engine->Fini(kSearchTypeFile);
    return 0;
}

} // namespace

ZAN_API int32_t ZAN_SmartSearch(int32_t lUserID, void* pSearchCond)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        // The user index is checked before the condition pointer, so a bad user is reported even
        // when the condition is also null.
        if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
            return kExportInvalid;
        if (pSearchCond == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        GlobalTime start, end;
        // The condition is read as raw bytes: the start time at offset 4 and the end time at
        // offset 28, each the size of a GlobalTime.
        std::memcpy(&start, static_cast<const uint8_t*>(pSearchCond) + 4, sizeof start);
        std::memcpy(&end, static_cast<const uint8_t*>(pSearchCond) + 28, sizeof end);
        if (CheckTimeRange(&start, &end) != 0)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        CNetSearchEngine* engine = GetNetSearchEngine();
        // A failed Init is reported as ZAN_ERR_ALLOC_RESOURCE and needs no Fini.
        if (engine->Init(kSearchTypeFile) != 0)
            return ExportFail(ZAN_ERR_ALLOC_RESOURCE, kExportInvalid);
        // The whole condition block goes to the engine with size kSmartConditionSize, along with
        // the smart-search command.
        const SearchStartParam param = {0, kCmdSmartSearch, 0, pSearchCond, kSmartConditionSize};
        int handle = -1;
        if (engine->StartSearch(lUserID, kSearchTypeFile, &handle, &param) != 0) {
            // The start's error is read before Fini so that Fini cannot hide it.
            const uint32_t error = ErrorNow();
            engine->Fini(kSearchTypeFile);
            return ExportFail(error, kExportInvalid);
        }
        return ExportSuccess<int32_t>(handle);
    });
}

ZAN_API int32_t ZAN_SearchNextInfo(int32_t lFindHandle, ZXR_SMART_SEARCH_RESULT* lpResult)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        if (lpResult == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        int status = kSearchRunning;
        // status starts as kSearchRunning and becomes the export's value on success. The result is
        // written into lpResult, with its size passed along.
        if (GetNetSearchEngine()->SearchNext(lFindHandle, kSearchTypeFile, lpResult, sizeof *lpResult, &status) != 0)
            return kExportInvalid;
        return ExportSuccess<int32_t>(status);
    });
}

ZAN_API ZAN_BOOL ZAN_FindClose(int32_t lFindHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (CloseSearch(lFindHandle) != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API ZAN_BOOL ZAN_StopSearch(int32_t lFindHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (CloseSearch(lFindHandle) != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}
