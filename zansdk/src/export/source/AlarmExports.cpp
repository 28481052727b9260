// The alarm channel: ZAN_SetupAlarmChan opens an alarm upload link to a
// logged-in device, ZAN_CloseAlarmChan closes it.
#include "ExportFrame.h"
#include "alarm/AlarmEngine.h"
#include "log/Log.h"
#include "login/UserCtrl.h"

ZAN_API int32_t ZAN_SetupAlarmChan(int32_t lUserID)
{
    return ExportGuarded(kExportInvalid, [&]() -> int32_t {
        if (ExportCheckInit() != 0)
            return kExportInvalid;
        // The user is checked before the alarm engine is touched, so a bad id never reaches Init.
        if (GetUserCtrl()->CheckUserIndex(lUserID) != 0)
            return kExportInvalid;
        CAlarmEngine* engine = GetAlarmEngine();
        engine->Init();
        int handle = -1;
        if (engine->SetupAlarmChan(lUserID, 0, &handle, -1, nullptr) != 0) {
            // A failed setup undoes the Init above before returning -1.
            engine->Fini();
            return kExportInvalid;
        }
        SDK_LOG(LOG_LEVEL_INF, "Setup alarm chan %d in user %d succ!", handle, int(lUserID));
        // The engine's handle goes back to the caller, who later passes it to ZAN_CloseAlarmChan;
        // ExportSuccess clears the last error.
        return ExportSuccess<int32_t>(handle);
    });
}

ZAN_API ZAN_BOOL ZAN_CloseAlarmChan(int32_t lAlarmHandle)
{
    return ExportGuarded(kExportFalse, [&]() -> ZAN_BOOL {
        if (ExportCheckInit() != 0)
            return kExportFalse;
        CAlarmEngine* engine = GetAlarmEngine();
        if (engine->CloseAlarmChan(lAlarmHandle) != 0)
            return kExportFalse;
        // Fini runs only after a successful close, matching the Init made at setup; a failed close
        // returns before reaching it.
        engine->Fini();
        SDK_LOG(LOG_LEVEL_INF, "Close alarm chan %d!", int(lAlarmHandle));
        return ExportSuccess<ZAN_BOOL>(1);
    });
}
