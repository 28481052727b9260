// Live-view exports: open a preview session of a logged-in user, stop it,
// attach the raw and standard stream callbacks, and drive its local player,
// recording and capture. The work is done by the preview engine; these keep
// the export frame (initialised check, argument checks, last error) and the
// engine's use count balanced.
#include "../../module/login/UserCtrl.h"
#include "../../module/player/SoftDecodePlayer.h"
#include "../../module/player/SoftPlayerDLinker.h"
#include "../../module/preview/NetPreview.h"
#include "ExportFrame.h"
#include "log/Log.h"

namespace {

// Reads the calling thread's last error so it can be kept across a later call that may record
// another.
uint32_t CurrentError()
{
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    return error;
}

// A BOOL export over one preview operation: 1 on success, else 0 with the
// operation's error.
template <class Op>
ZAN_BOOL PreviewBool(Op&& op)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    // The operation gets the preview engine and answers 0 on success. On any other value the
    // export returns kExportFalse with the error the operation left, without calling ExportFail.
    if (op(GetNetPreviewEngine()) != 0)
        return kExportFalse;
    return ExportSuccess<ZAN_BOOL>(1);
}

} // namespace

ZAN_API int32_t ZAN_RealPlay(int32_t lUserID, ZXR_PREVIEW_PARAM* lpPreviewInfo, ZXR_REAL_DATA_CALLBACK fRealDataCallBack,
                             void* pUser, ZAN_BOOL bBlocked)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        // Checks run in this order, all before the engine's Init: initialised, user index, then
        // preview parameters. A failure in any of them returns before Init, so no Fini is owed.
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
            return kExportInvalid;
        PREVIEW_PARA para;
        // FillPreviewPara builds the engine's parameters from the user, the caller's preview info,
        // the callback, its user pointer and the blocking flag; a nonzero answer fails the export.
        if (FillPreviewPara(lUserID, lpPreviewInfo, fRealDataCallBack, pUser, bBlocked, &para) != 0)
            return kExportInvalid;

        CNetPreviewEngine* engine = GetNetPreviewEngine();
        // Each Init here is paid back by one Fini: at once if the start fails, or in
        // ZAN_StopRealPlay after a successful stop.
        engine->Init();
        // A negative handle marks a failed start; 0 and above are handles for the other exports of
        // this file.
        const int handle = engine->PreviewStart(&para);
        if (handle < 0) {
            // Keep the start's error: the engine's Fini must not hide it.
            const uint32_t error = CurrentError();
            engine->Fini();
            return ExportFail(error, kExportInvalid);
        }
        // Only a successful start reaches here, and it leaves the engine's use count raised until
        // the stop.
        return ExportSuccess<int32_t>(handle);
    });
}

ZAN_API ZAN_BOOL ZAN_StopRealPlay(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        CNetPreviewEngine* engine = GetNetPreviewEngine();
        // On a failed stop Fini is not called, so the use count stays as it was, and the error is
        // logged with the handle.
        if (engine->PreviewStop(lRealHandle) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d]ZAN_StopRealPlay failed, error[%d]", lRealHandle, int(CurrentError()));
            return kExportFalse;
        }
        // Pays back the Init made by the ZAN_RealPlay that opened this handle.
        engine->Fini();
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API ZAN_BOOL ZAN_SetRealDataCallBack(int32_t lRealHandle, ZXR_REAL_DATA_CALLBACK fRealDataCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Callbacks are set on a handle that is already open, so no Init or Fini is done here. Any
        // nonzero answer from the engine fails the export.
        if (GetNetPreviewEngine()->SetRealDataCallBack(lRealHandle, fRealDataCallBack, pUser) != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API ZAN_BOOL ZAN_SetStandardDataCallBack(int32_t lRealHandle, ZXR_STD_DATA_CALLBACK fStdDataCallBack, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The standard-stream callback follows the same pattern: a nonzero answer from the engine
        // leaves the engine's own error in place.
        if (GetNetPreviewEngine()->SetStandardDataCallBack(lRealHandle, fStdDataCallBack, pUser) != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API ZAN_BOOL ZAN_SaveRealData(int32_t lRealHandle, uint32_t dwTransType, const char* sFileName)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // The engine takes the file name before the transfer type, the reverse of the export's
        // arguments.
        return PreviewBool([&](CNetPreviewEngine* e) { return e->SaveRealData(lRealHandle, sFileName, dwTransType); });
    });
}

ZAN_API ZAN_BOOL ZAN_StopSaveRealData(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // Every PreviewBool export leaves the engine's use count as it is; only ZAN_RealPlay and
        // ZAN_StopRealPlay change it.
        return PreviewBool([&](CNetPreviewEngine* e) { return e->StopSaveRealData(lRealHandle); });
    });
}

ZAN_API ZAN_BOOL ZAN_RealPlayPause(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->RealPlayPause(lRealHandle); });
    });
}

// The window is an opaque non-zero value on Linux: the player decodes for
// it and draws nothing.
ZAN_API ZAN_BOOL ZAN_RealPlayRestart(int32_t lRealHandle, uint32_t hPlayWnd)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->RealPlayRestart(lRealHandle, hPlayWnd); });
    });
}

ZAN_API ZAN_BOOL ZAN_RigisterDrawFun(int32_t lRealHandle, ZXR_DRAW_CALLBACK fDrawFun, void* pUser)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->RegisterDrawFun(lRealHandle, fDrawFun, pUser); });
    });
}

ZAN_API ZAN_BOOL ZAN_SetPlayerBufNumber(int32_t lRealHandle, uint32_t dwBufNum)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->SetPlayerBufNumber(lRealHandle, dwBufNum); });
    });
}

ZAN_API ZAN_BOOL ZAN_ThrowBFrame(int32_t lRealHandle, uint32_t dNum)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->ThrowBFrame(lRealHandle, dNum); });
    });
}

ZAN_API ZAN_BOOL ZAN_OpenSound(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->OpenSound(lRealHandle); });
    });
}

ZAN_API ZAN_BOOL ZAN_OpenSoundShare(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->OpenSoundShare(lRealHandle); });
    });
}

ZAN_API ZAN_BOOL ZAN_CloseSoundShare(int32_t lRealHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) { return e->CloseSoundShare(lRealHandle); });
    });
}

ZAN_API ZAN_BOOL ZAN_Volume(int32_t lRealHandle, uint16_t wVolume)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // The volume is passed to the engine with no range check here.
        return PreviewBool([&](CNetPreviewEngine* e) { return e->Volume(lRealHandle, wVolume); });
    });
}

ZAN_API ZAN_BOOL ZAN_CapturePicture(int32_t lRealHandle, const char* sPicFileName)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // sPicFileName is passed on as given, and a null name is left to the engine to judge.
        return PreviewBool([&](CNetPreviewEngine* e) { return e->CapturePicture(lRealHandle, sPicFileName); });
    });
}

ZAN_API int32_t ZAN_GetRealPlayerIndex(int32_t lRealHandle)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        // port stays -1 unless the engine writes it. On success it is the handle's player index,
        // returned as the export's value.
        int port = -1;
        if (GetNetPreviewEngine()->GetRealPlayerIndex(lRealHandle, &port) != 0)
            return kExportInvalid;
        return ExportSuccess<int32_t>(port);
    });
}

ZAN_API ZAN_BOOL ZAN_ClientSetVideoEffect(int32_t lRealHandle, uint32_t dwBrightValue, uint32_t dwContrastValue,
                                          uint32_t dwSaturationValue, uint32_t dwHueValue)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        return PreviewBool([&](CNetPreviewEngine* e) {
            return e->SetVideoEffect(lRealHandle, dwBrightValue, dwContrastValue, dwSaturationValue, dwHueValue);
        });
    });
}

ZAN_API ZAN_BOOL ZAN_ClientGetVideoEffect(int32_t lRealHandle, uint32_t* pBrightValue, uint32_t* pContrastValue,
                                          uint32_t* pSaturationValue, uint32_t* pHueValue)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // The pointers are checked first, before the initialised check.
        if (pBrightValue == nullptr || pContrastValue == nullptr || pSaturationValue == nullptr || pHueValue == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // The four pointers are known to be non-null here, so the engine can write each of them.
        return PreviewBool([&](CNetPreviewEngine* e) {
            return e->GetVideoEffect(lRealHandle, pBrightValue, pContrastValue, pSaturationValue, pHueValue);
        });
    });
}

ZAN_API ZAN_BOOL ZAN_CloseSound(void)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // CloseSound is refused with ZAN_ERR_AUDIO_MODE whenever the global control's
        // CheckAudioShareMode answers 0. ZAN_SetAudioMode stores 1 for its shared mode 2 and 0 for
        // its exclusive mode 1.
        if (GetGlobalCtrl()->CheckAudioShareMode() == 0)
            return ExportFail(ZAN_ERR_AUDIO_MODE, kExportFalse);
        // StopExclusiveSound is a static function of the player, so no preview handle is involved.
        if (ISoftDecodePlayer::StopExclusiveSound() != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

// Linux has one display: the player library reports a single display
// device (0), which every port uses.
ZAN_API ZAN_BOOL ZAN_InitDDrawDevice(void)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The display exports below go straight to the soft player's functions and use neither the
        // preview engine nor a handle.
        if (SoftInitDDrawDevice() != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API ZAN_BOOL ZAN_ReleaseDDrawDevice(void)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (SoftReleaseDDrawDevice() != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_API int32_t ZAN_GetDDrawDeviceTotalNums(void)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        int32_t count = 0;
        // count starts at 0 and is returned only when the player call succeeds.
        if (SoftGetDDrawDeviceTotalNums(&count) != 0)
            return kExportInvalid;
        return ExportSuccess<int32_t>(count);
    });
}

ZAN_API ZAN_BOOL ZAN_SetDDrawDevice(int32_t lPlayPort, uint32_t nDeviceNum)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // lPlayPort and nDeviceNum are passed on unchecked; the player decides what it accepts.
        if (SoftSetDDrawDevice(lPlayPort, nDeviceNum) != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}
