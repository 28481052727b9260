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

ZAN_PENDING int32_t ZAN_StartListen(const char*, uint16_t, ZXR_LISTEN_CALLBACK, void*)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_StopListen(int32_t)
{
    return PendingBool();
}

ZAN_PENDING int32_t ZAN_StartServer(const char*, uint16_t, uint8_t)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_StopServer(int32_t)
{
    return PendingBool();
}

ZAN_PENDING int32_t ZAN_SetupAlarmChan(int32_t)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_CloseAlarmChan(int32_t)
{
    return PendingBool();
}

ZAN_PENDING int32_t ZAN_StartVoiceCom(int32_t, VOICE_DATA_CALLBACK, void*)
{
    return PendingHandle();
}

ZAN_PENDING ZAN_BOOL ZAN_SetVoiceComClientVolume(int32_t, uint16_t)
{
    return PendingBool();
}

ZAN_PENDING ZAN_BOOL ZAN_StopVoiceCom(int32_t)
{
    return PendingBool();
}

ZAN_PENDING ZAN_BOOL ZAN_VoiceComSendData(int32_t, char*, uint32_t)
{
    return PendingBool();
}
