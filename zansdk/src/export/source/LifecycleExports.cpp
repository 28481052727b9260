// Initialisation, release, version, the global settings and the reading of
// the calling thread's last error.
#include "ExportFrame.h"

ZAN_BOOL ZAN_Init(void)
{
    // GetGlobalCtrl()->Init() answers 0 on success. Any other value makes the export return
    // kExportFalse, with whatever error Init recorded, since no ExportFail is called here.
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (GetGlobalCtrl()->Init() != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_Cleanup(void)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // Fini answers error 3 itself when the SDK is not initialised.
        if (GetGlobalCtrl()->Fini() != 0)
            return kExportFalse;
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

int32_t ZAN_GetSDKVersion(void)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        // ExportCheckInit answers nonzero and records error 3 before ZAN_Init has succeeded, so
        // the version and every setting below are refused until then.
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        const uint32_t version = GetGlobalCtrl()->GetVersion();
        // The packed version keeps the major number in the top byte and the minor number in the
        // next byte; the two low bytes are dropped. Example: 0x05020100 gives major 5 and minor 2,
        // and the export returns (5 << 16) | 2 = 0x00050002.
        const uint32_t major = (version >> 24) & 0xFF;
        const uint32_t minor = (version >> 16) & 0xFF;
        return ExportSuccess(static_cast<int32_t>((major << 16) | minor));
    });
}

ZAN_BOOL ZAN_SetConnectTime(uint32_t dwWaitTime, uint32_t dwTryTimes)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The wait time and try count go to the global control as given, with no range check.
        GetGlobalCtrl()->SetConnectTime(dwWaitTime, dwTryTimes);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetReconnect(uint32_t dwInterval, ZAN_BOOL bEnableRecon)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The global control takes the enable flag first and the interval second, the reverse of
        // the export's own argument order. The BOOL is passed on as an unsigned value.
        GetGlobalCtrl()->SetReconnect(static_cast<uint32_t>(bEnableRecon), dwInterval);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetRecvTimeOut(uint32_t nRecvTimeOut)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        GetGlobalCtrl()->SetRecvTimeOut(nRecvTimeOut);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetNetworkEnvironment(uint32_t dwEnvironmentLevel)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Only levels 0 and 1 are accepted; 2 and above fail with ZAN_ERR_PARAMETER.
        if (dwEnvironmentLevel > 1)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        GetGlobalCtrl()->SetNetworkEnvironment(dwEnvironmentLevel);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetShowMode(uint32_t dwShowType, uint32_t colorKey)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The show type must be 0 or 1, and the colour key must fit in 24 bits: 0xFFFFFF passes,
        // 0x1000000 fails.
        if (dwShowType >= 2 || colorKey >= 0x1000000)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        GetGlobalCtrl()->SetShowMode(dwShowType, colorKey);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetAudioMode(uint32_t mode)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // 1 exclusive sound, 2 shared sound.
        if (mode != 1 && mode != 2)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        // The export's 1 and 2 become the control's 0 and 1, so mode 2 is stored as 1 and mode 1
        // as 0.
        GetGlobalCtrl()->SetAudioMode(mode == 2 ? 1 : 0);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

ZAN_BOOL ZAN_SetCapturePictureMode(uint32_t dwCaptureMode)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Capture mode is limited to 0 or 1.
        if (dwCaptureMode > 1)
            return ExportFail(ZAN_ERR_PARAMETER, kExportFalse);
        GetGlobalCtrl()->SetCapturePictureMode(dwCaptureMode);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}

// Reading the last error must not change it, and must work before the first
// initialisation (error 3 of a failed call is kept then), so these two skip
// the initialised check.
uint32_t ZAN_GetLastError(void)
{
    return ExportGuarded(uint32_t(ZAN_ERR_ALLOC_RESOURCE), [&]() -> uint32_t {
        uint32_t code = 0;
        GetGlobalCtrl()->GetLastError(&code);
        return code;
    });
}

const char* ZAN_GetErrorMsg(int32_t* pErrorNo)
{
    return ExportGuarded<const char*>("", [&]() -> const char* {
        uint32_t code = 0;
        const char* text = GetGlobalCtrl()->GetLastErrorMsg(&code);
        // pErrorNo may be null. The code is written only when a place is given, and it is
        // converted from unsigned to int32_t.
        if (pErrorNo != nullptr)
            *pErrorNo = static_cast<int32_t>(code);
        return text;
    });
}
