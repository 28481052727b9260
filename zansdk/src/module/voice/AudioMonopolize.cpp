/*
 * Keeps a single process-wide microphone owner in g_owner under g_lock. EnterAudioIn claims it
 * only when it is free, LeaveAudioIn frees it only for the same owner, and AudioInOwner reads it;
 * failures return -1 and set the global last error.
 */
#include "voice/AudioMonopolize.h"

#include <mutex>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace {
std::mutex g_lock;
// -1 marks the microphone as free, so -1 can never be an owner.
int32_t g_owner = -1;  // guarded by g_lock
}

int EnterAudioIn(int32_t owner)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_owner == -1) {
        g_owner = owner;
        SDK_LOG(LOG_LEVEL_INF, "Enter audio in success:%d", owner);
        return 0;
    }
    SDK_LOG(LOG_LEVEL_INF, "Enter audio in failed:%d", owner);
    GetGlobalCtrl()->SetLastError(kErrAudioMonopolized);
    return -1;
}

int LeaveAudioIn(int32_t owner)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_owner == -1) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_ORDER);
        return -1;
    }
    if (g_owner != owner) {
        GetGlobalCtrl()->SetLastError(kErrAudioMonopolized);
        return -1;
    }
    g_owner = -1;
    SDK_LOG(LOG_LEVEL_INF, "Leave audio in success:%d", owner);
    return 0;
}

int32_t AudioInOwner()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_owner;
}
