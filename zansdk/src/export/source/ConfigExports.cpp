// The configuration exports: each checks initialisation and hands the call
// to the configuration entry points, bound to the user control and the
// command link of the library.
#include "../../module/config/CfgParam.h"
#include "../../module/login/CommandWithUser.h"
#include "../../module/login/UserCtrl.h"
#include "ExportFrame.h"

namespace {

class LinkCfgDevice final : public zcfg::CfgDevice {
public:
    int CheckUser(int user) override { return GetUserCtrl()->CheckUserIndex(user); }
    uint32_t DeviceVersion(int user) override { return GetUserCtrl()->GetDeviceVersion(user); }
    uint8_t Flag0(int user) override { return GetUserCtrl()->GetUserFlag0(user); }
    uint8_t Flag1(int user) override { return GetUserCtrl()->GetUserFlag1(user); }
    uint8_t Flag2(int user) override { return GetUserCtrl()->GetUserFlag2(user); }
    int16_t DeviceType(int user) override
    {
        UserDeviceInfo info{};
        if (GetUserCtrl()->GetDeviceInfo(user, &info) != 0)
            return 0;
        return static_cast<int16_t>(info.devType);
    }
    int Send(int user, uint32_t command, const void* body, uint32_t length, void* recv, uint32_t recvSize,
             uint32_t* received) override
    {
        return SendCommandWithUser(user, command, body, length, 0, recv, recvSize, received);
    }
};

LinkCfgDevice g_device;

} // namespace

ZAN_BOOL ZAN_GetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpOutBuffer,
                          uint32_t dwOutBufferSize, uint32_t* lpBytesReturned)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgGetDVRConfig(g_device, lUserID, dwCommand, lChannel, lpOutBuffer, dwOutBufferSize,
                                 lpBytesReturned);
}

ZAN_BOOL ZAN_SetDVRConfig(int32_t lUserID, uint32_t dwCommand, int32_t lChannel, void* lpInBuffer,
                          uint32_t dwInBufferSize)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgSetDVRConfig(g_device, lUserID, dwCommand, lChannel, lpInBuffer, dwInBufferSize);
}

ZAN_BOOL ZAN_GetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                             uint32_t dwInBufferSize, void* lpStatusList, void* lpOutBuffer, uint32_t dwOutBufferSize)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgGetDeviceConfig(g_device, lUserID, dwCommand, dwCount, lpInBuffer, dwInBufferSize, lpStatusList,
                                    lpOutBuffer, dwOutBufferSize);
}

ZAN_BOOL ZAN_SetDeviceConfig(int32_t lUserID, uint32_t dwCommand, uint32_t dwCount, void* lpInBuffer,
                             uint32_t dwInBufferSize, void* lpStatusList, void* lpInParamBuffer,
                             uint32_t dwInParamBufferSize)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgSetDeviceConfig(g_device, lUserID, dwCommand, dwCount, lpInBuffer, dwInBufferSize, lpStatusList,
                                    lpInParamBuffer, dwInParamBufferSize);
}

// The second argument is not used.
ZAN_BOOL ZAN_GetRtspConfig(int32_t lUserID, uint32_t, void* lpOutBuffer, uint32_t dwOutBufferSize)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgGetRtspConfig(g_device, lUserID, lpOutBuffer, dwOutBufferSize);
}

ZAN_BOOL ZAN_SetRtspConfig(int32_t lUserID, uint32_t, void* lpInBuffer, uint32_t dwInBufferSize)
{
    if (ExportCheckInit() != 0)
        return kExportFalse;
    return zcfg::CfgSetRtspConfig(g_device, lUserID, lpInBuffer, dwInBufferSize);
}
