// The attach of a push-mode long configuration: the device opens a
// connection for the session whose index the client appended to its
// request, and the session runs on that connection.
#include "log/Log.h"
#include "longcfg/LongCfgEngine.h"
#include "monitor/PushSessionStarters.h"

uint8_t StartPushedLongConfig(const PushPlainRequest& request)
{
    CLongCfgEngine* engine = GetLongCfgEngine();
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    // The session may still be starting: its request to the device is out.
    WaitForPushSessionOf<CLongCfgEngine>(request.value);
    const int copy = DuplicatePushSocket(request.socket);
    if (copy < 0 || engine->AttachLongCfgLink(request.userId, request.value, copy) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed long configuration of user[%d] session[%d] not attached", request.userId,
                int(request.value));
        ReleasePushSocketCopy(request.socket, copy);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    return kPushStatusOk;
}
