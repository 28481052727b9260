// Firmware upgrades: the network upgrade, or the alarm-device upgrade for a
// device that accepts the alarm-device probe. Alarm-device handles are
// handed out above the network module's range, so every handle is routed
// to the engine that made it, whatever kind a later upgrade chose.
#include "../../module/login/CommandWithUser.h"
#include "../../module/login/UserCtrl.h"
#include "../../module/transfer/AlarmUpgrade.h"
#include "../../module/transfer/NetUpgrade.h"
#include "../../module/transfer/TransferCommon.h"
#include "ExportFrame.h"
#include "log/Log.h"
#include "lux.h"

namespace {

// A device that answers this command with success is treated as an alarm device. Any failure,
// whatever its cause, picks the network upgrade.
constexpr uint32_t kCmdAlarmUpgradeProbe = 0x11124C;
// Alarm-device upgrade handles: this base plus the slot index.
constexpr int32_t kAlarmHandleBase = 512;

// True for 512 to 1023, the handles made by the alarm engine. Example: slot 3 is handed out as
// 515, and 515 - 512 gives slot 3 back.
bool IsAlarmHandle(int32_t handle)
{
    return handle >= kAlarmHandleBase && handle < kAlarmHandleBase + 512;
}

} // namespace

ZAN_API int32_t ZAN_Upgrade(int32_t lUserID, const char* sFileName)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
            return kExportInvalid;
        if (sFileName == nullptr)
            return ExportFail(ZAN_ERR_PARAMETER, kExportInvalid);
        const bool alarmDevice = SendCommandWithUser(lUserID, kCmdAlarmUpgradeProbe, nullptr, 0) == 0;
        // The chosen kind is kept in the global control: 1 for an alarm device, 0 for network.
        // Closing an alarm handle sets it back to 0.
        GetGlobalCtrl()->SetUpgradeKind(alarmDevice ? 1 : 0);
        int handle = -1;
        if (alarmDevice) {
            // The alarm path waits AlarmUpgradePause() before it starts.
            LUX_Sleep(AlarmUpgradePause());
            CAlarmUpgradeEngine* engine = GetAlarmUpgradeEngine();
            engine->Init();
            if (engine->StartUpgrade(lUserID, sFileName, &handle) != 0) {
                // The transfer module's error is read before Fini, which could replace it, and is
                // then recorded by ExportFail.
                const uint32_t error = transfer::LastError();
                engine->Fini();
                return ExportFail(error, kExportInvalid);
            }
            // The alarm engine's slot index is shifted up by 512 so it stays apart from the
            // network handles.
            handle += kAlarmHandleBase;
        } else {
            CNetUpgradeEngine* engine = GetNetUpgradeEngine();
            engine->Init();
            if (engine->StartUpgrade(lUserID, 0, sFileName, &handle, nullptr, 0) != 0) {
                const uint32_t error = transfer::LastError();
                engine->Fini();
                return ExportFail(error, kExportInvalid);
            }
        }
        SDK_LOG(LOG_LEVEL_INF, "Start upgrade %d succ!", handle);
        return ExportSuccess<int32_t>(handle);
    });
}

ZAN_API int32_t ZAN_GetUpgradeState(int32_t lUpgradeHandle)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        int state = -1;
        // Each query goes to the engine that made the handle, with the base taken off again for an
        // alarm handle.
        const int rc = IsAlarmHandle(lUpgradeHandle)
                           ? GetAlarmUpgradeEngine()->GetUpgradeState(lUpgradeHandle - kAlarmHandleBase, &state)
                           : GetNetUpgradeEngine()->GetUpgradeState(lUpgradeHandle, &state);
        if (rc != 0)
            return kExportInvalid;
        return ExportSuccess<int32_t>(state);
    });
}

ZAN_API int32_t ZAN_GetUpgradeProgress(int32_t lUpgradeHandle)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        int progress = -1;
        const int rc = IsAlarmHandle(lUpgradeHandle)
                           ? GetAlarmUpgradeEngine()->GetUpgradeProgress(lUpgradeHandle - kAlarmHandleBase, &progress)
                           : GetNetUpgradeEngine()->GetUpgradeProgress(lUpgradeHandle, &progress);
        if (rc != 0)
            return kExportInvalid;
        return ExportSuccess<int32_t>(progress);
    });
}

ZAN_API int32_t ZAN_GetUpgradeStep(int32_t lUpgradeHandle, int32_t* pSubProgress)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        int step = 0, subStep = 0;
        // The step is asked of the network engine only, with the handle as given.
        if (GetNetUpgradeEngine()->GetUpgradeStep(lUpgradeHandle, &step, &subStep) != 0)
            return kExportInvalid;
        if (pSubProgress != nullptr)
            *pSubProgress = subStep;
        // A step of 0 is reported as -1. pSubProgress is optional and is written only when the
        // query succeeds.
        return ExportSuccess<int32_t>(step == 0 ? -1 : step);
    });
}

ZAN_API ZAN_BOOL ZAN_CloseUpgradeHandle(int32_t lUpgradeHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        if (IsAlarmHandle(lUpgradeHandle)) {
            CAlarmUpgradeEngine* engine = GetAlarmUpgradeEngine();
            if (engine->StopUpgrade(lUpgradeHandle - kAlarmHandleBase) != 0)
                return kExportFalse;
            engine->Fini();
            // Only closing an alarm handle resets the upgrade kind.
            GetGlobalCtrl()->SetUpgradeKind(0);
        } else {
            CNetUpgradeEngine* engine = GetNetUpgradeEngine();
            if (engine->StopUpgrade(lUpgradeHandle) != 0) {
                // A failed stop that left no error gets ZAN_ERR_ORDER, so this path does not
                // report a failure with error 0.
                if (transfer::LastError() == 0)
                    transfer::SetError(ZAN_ERR_ORDER);
                return kExportFalse;
            }
            // Fini pays back the Init of ZAN_Upgrade and runs only after a successful stop.
            engine->Fini();
        }
        SDK_LOG(LOG_LEVEL_INF, "Close upgrade handle %d succ!", lUpgradeHandle);
        return ExportSuccess<ZAN_BOOL>(1);
    });
}
