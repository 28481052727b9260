// Voice talk exports: start, stop, playback volume and application-fed audio.
#include "ExportFrame.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "voice/VoiceTalk.h"

// Starts a talk session on a checked user index. The returned handle is the one that StopVoiceCom,
// SetVoiceComClientVolume and VoiceComSendData take.
ZAN_API int32_t ZAN_StartVoiceCom(int32_t lUserID, VOICE_DATA_CALLBACK fVoiceDataCallBack, void* pUser)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        SDK_LOG(LOG_LEVEL_DBG, "StartVoiceCom");
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
            return kExportInvalid;
        CVoiceTalkEngine* engine = GetVoiceTalkEngine();
        // The engine is initialised for every start and released with Fini when the start fails or
        // a stop succeeds.
        if (engine->Init() != 0)
            return kExportInvalid;
        VOICE_TALK_START_PARAM param = {};
        param.userId = lUserID;
        param.localAudio = 1;
        param.talkCommand = kCmdTalkLegacy;
        param.voiceChannel = 0;
        param.callback = fVoiceDataCallBack;
        param.user = pUser;
        param.socket = -1;
        int handle = -1;
        if (engine->StartVoiceCom(&param, &handle) != 0) {
            engine->Fini();
            return kExportInvalid;
        }
        // Returns the session handle reported by the engine.
        return ExportSuccess(int32_t(handle));
    });
}

ZAN_API ZAN_BOOL ZAN_StopVoiceCom(int32_t lVoiceComHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        SDK_LOG(LOG_LEVEL_DBG, "StopVoiceCom");
        if (ExportCheckInit() != 0)
            return kExportFalse;
        CVoiceTalkEngine* engine = GetVoiceTalkEngine();
        if (engine->StopVoiceCom(lVoiceComHandle) != 0)
            return kExportFalse;
        // Fini runs only after a successful stop; a failed stop leaves the engine initialised.
        engine->Fini();
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_API ZAN_BOOL ZAN_SetVoiceComClientVolume(int32_t lVoiceComHandle, int32_t wVolume)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (GetVoiceTalkEngine()->SetVoiceComClientVolume(lVoiceComHandle, wVolume) != 0)
            return kExportFalse;
        return ExportSuccess(ZAN_BOOL(1));
    });
}

ZAN_API ZAN_BOOL ZAN_VoiceComSendData(int32_t lVoiceComHandle, char* pSendBuf, uint32_t dwBufSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The buffer length must be a multiple of 80 bytes. For example, 160 passes, 100 fails
        // with ZAN_ERR_PARAMETER, and 0 passes this check.
        if (dwBufSize % 80 != 0)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        if (GetVoiceTalkEngine()->VoiceComSendData(lVoiceComHandle, pSendBuf, dwBufSize) != 0)
            return kExportFalse;
        return ExportSuccess(ZAN_BOOL(1));
    });
}
