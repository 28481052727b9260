// Live-view exports: open a preview session of a logged-in user, stop it,
// and attach the raw and standard stream callbacks. The work is done by the
// preview engine; these keep the export frame (initialised check, argument
// checks, last error) and the engine's use count balanced.
#include "../../module/login/UserCtrl.h"
#include "../../module/preview/NetPreview.h"
#include "ExportFrame.h"
#include "log/Log.h"

namespace {

uint32_t CurrentError()
{
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    return error;
}

} // namespace

ZAN_API int32_t ZAN_RealPlay(int32_t lUserID, ZXR_PREVIEW_PARAM* lpPreviewInfo, ZXR_REAL_DATA_CALLBACK fRealDataCallBack,
                             void* pUser, ZAN_BOOL bBlocked)
{
    if (ExportCheckInit() != 0)
        return kExportInvalid;
    if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
        return kExportInvalid;
    PREVIEW_PARA para;
    if (FillPreviewPara(lUserID, lpPreviewInfo, fRealDataCallBack, pUser, bBlocked, &para) != 0)
        return kExportInvalid;

    CNetPreviewEngine* engine = GetNetPreviewEngine();
    engine->Init();
    const int handle = engine->PreviewStart(&para);
    if (handle < 0) {
        // Keep the start's error: the engine's Fini must not hide it.
        const uint32_t error = CurrentError();
        engine->Fini();
        return ExportFail(error, kExportInvalid);
    }
    return ExportSuccess<int32_t>(handle);
}

ZAN_API ZAN_BOOL ZAN_StopRealPlay(int32_t lRealHandle)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    if (engine->PreviewStop(lRealHandle) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d]ZAN_StopRealPlay failed, error[%d]", lRealHandle, int(CurrentError()));
        return kExportFalse;
    }
    engine->Fini();
    return ExportSuccess<ZAN_BOOL>(1);
}

ZAN_API ZAN_BOOL ZAN_SetRealDataCallBack(int32_t lRealHandle, ZXR_REAL_DATA_CALLBACK fRealDataCallBack, void* pUser)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    if (GetNetPreviewEngine()->SetRealDataCallBack(lRealHandle, fRealDataCallBack, pUser) != 0)
        return kExportFalse;
    return ExportSuccess<ZAN_BOOL>(1);
}

ZAN_API ZAN_BOOL ZAN_SetStandardDataCallBack(int32_t lRealHandle, ZXR_STD_DATA_CALLBACK fStdDataCallBack, void* pUser)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    if (GetNetPreviewEngine()->SetStandardDataCallBack(lRealHandle, fStdDataCallBack, pUser) != 0)
        return kExportFalse;
    return ExportSuccess<ZAN_BOOL>(1);
}
