// The connect-backs of push-mode serial, format and upgrade sessions: the
// device opens a connection for the session whose index the client sent
// it, and the session runs on that connection.
#include "log/Log.h"
#include "monitor/PushSessionStarters.h"
#include "transfer/NetFormat.h"
#include "transfer/NetSerial.h"
#include "transfer/NetUpgrade.h"

namespace {

// Init, start on a copy of the socket; on failure the copy and the module
// are given back.
template <class Engine, class Start>
uint8_t StartOnCopy(Engine* engine, const PushPlainRequest& request, const char* what, Start&& start)
{
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    // A session still being started when its device connects back is
    // waited for; the engine refuses one that never gets published.
    WaitForPushSessionOf<Engine>(request.value);
    const int copy = DuplicatePushSocket(request.socket);
    if (copy < 0 || start(copy) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "pushed %s of user[%d] session[%d] not started", what, request.userId,
                int(request.value));
        ReleasePushSocketCopy(request.socket, copy);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    return kPushStatusOk;
}

} // namespace

uint8_t StartPushedSerial(const PushPlainRequest& request)
{
    CNetSerialEngine* engine = GetNetSerialEngine();
    return StartOnCopy(engine, request, "serial",
                       [&](int copy) { return engine->Serial3GStart(request.userId, request.value, copy); });
}

uint8_t StartPushedFormat(const PushPlainRequest& request)
{
    CNetFormatEngine* engine = GetNetFormatEngine();
    return StartOnCopy(engine, request, "format",
                       [&](int copy) { return engine->Format3GStart(request.userId, request.value, copy); });
}

uint8_t StartPushedUpgrade(const PushPlainRequest& request, bool* resume, PushFollowUp* followUp)
{
    *resume = false;
    CNetUpgradeEngine* engine = GetNetUpgradeEngine();
    uint32_t offset = 0;
    // The image follows the answer on the connection, never precedes it:
    // the transfer is held until the answer is out.
    const uint8_t status = StartOnCopy(engine, request, "upgrade", [&](int copy) {
        engine->HoldPushedSend(request.value, true);
        const int rc = engine->Upgrade3GStart(request.userId, request.value, copy, &offset);
        if (rc != 0)
            engine->HoldPushedSend(request.value, false);
        return rc;
    });
    *resume = status == kPushStatusOk && offset != 0;
    if (status == kPushStatusOk)
        *followUp = PushFollowUp{[](int handle) { GetNetUpgradeEngine()->HoldPushedSend(handle, false); },
                                 request.value};
    return status;
}
