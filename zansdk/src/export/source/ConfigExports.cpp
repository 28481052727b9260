// The configuration exports: each checks initialisation and hands the call
// to the configuration entry points on the logged-in device.
#include "../../module/config/CfgParam.h"
#include "../../module/login/LoginCfgDevice.h"
#include "ExportFrame.h"

namespace {

// Every export here hands the zcfg entry point the configuration device kept by the login module,
// by reference.
zcfg::CfgDevice& Device()
{
    return GetLoginCfgDevice();
}

} // namespace

ZAN_BOOL ZAN_GetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpOutBuffer,
                          uint32_t dwOutBufferSize, uint32_t* lpBytesReturned)
{
    // ExportGuarded turns an exception from below into FALSE with last error 41 for a failed
    // allocation or 76 otherwise, so nothing escapes to the C caller.
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        // Without initialisation the call stops here with error 3 and never reaches the device.
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // The zcfg result is returned unchanged: neither ExportSuccess nor ExportFail runs on this
        // path, so the last error is whatever the zcfg call leaves.
        return zcfg::CfgGetDVRConfig(Device(), lUserID, dwCommand, lChannel, lpOutBuffer, dwOutBufferSize,
                                     lpBytesReturned);
    });
}

ZAN_BOOL ZAN_SetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpInBuffer,
                          uint32_t dwInBufferSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return zcfg::CfgSetDVRConfig(Device(), lUserID, dwCommand, lChannel, lpInBuffer, dwInBufferSize);
    });
}

ZAN_BOOL ZAN_GetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                             uint32_t dwInBufferSize, void* lpStatusList, void* lpOutBuffer, uint32_t dwOutBufferSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // No argument is checked here; count, status list and buffers go through exactly as the
        // caller gave them.
        return zcfg::CfgGetDeviceConfig(Device(), lUserID, dwCommand, dwCount, lpInBuffer, dwInBufferSize, lpStatusList,
                                        lpOutBuffer, dwOutBufferSize);
    });
}

ZAN_BOOL ZAN_SetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                             uint32_t dwInBufferSize, void* lpStatusList, void* lpInParamBuffer,
                             uint32_t dwInParamBufferSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        return zcfg::CfgSetDeviceConfig(Device(), lUserID, dwCommand, dwCount, lpInBuffer, dwInBufferSize, lpStatusList,
                                        lpInParamBuffer, dwInParamBufferSize);
    });
}

// The second argument is not used.
ZAN_BOOL ZAN_GetRtspConfig(int32_t lUserID, uint32_t, void* lpOutBuffer, uint32_t dwOutBufferSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // CfgGetRtspConfig is called without a command word; only user, buffer and size pass on.
        return zcfg::CfgGetRtspConfig(Device(), lUserID, lpOutBuffer, dwOutBufferSize);
    });
}

ZAN_BOOL ZAN_SetRtspConfig(int32_t lUserID, uint32_t, void* lpInBuffer, uint32_t dwInBufferSize)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        // Same shape as the getter: the unnamed second parameter is dropped and the input buffer
        // passes on unchecked.
        return zcfg::CfgSetRtspConfig(Device(), lUserID, lpInBuffer, dwInBufferSize);
    });
}
