// The alarm channel a push-mode device opens towards the client: the alarm
// session runs on that connection once the application's alarm set-up
// receiver has accepted it.
#include "alarm/AlarmEngine.h"
#include "log/Log.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"

namespace {

void StopRefusedAlarm(int handle)
{
    CAlarmEngine* engine = GetAlarmEngine();
    engine->CloseAlarmChan(handle);
    engine->Fini();
}

} // namespace

uint8_t StartPushedAlarm(int32_t userId, uint32_t command, int socket, PushFollowUp* followUp)
{
    CAlarmEngine* engine = GetAlarmEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    const int copy = DuplicatePushSocket(socket);
    int handle = -1;
    if (copy < 0 || engine->SetupAlarmChan(userId, command, &handle, copy, nullptr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed alarm channel of user[%d] not set up", userId);
        ReleasePushSocketCopy(socket, copy);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessAlarmSetupResponse(userId, handle) != 0) {
        *followUp = PushFollowUp{&StopRefusedAlarm, handle};
        return kPushStatusAppRefused;
    }
    return kPushStatusOk;
}
