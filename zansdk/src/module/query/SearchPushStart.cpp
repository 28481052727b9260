// The connect-back of a push-mode search: the device opens a connection
// for the search session whose index the client sent it, and the search
// runs on that connection.
#include "log/Log.h"
#include "monitor/PushSessionStarters.h"
#include "query/NetSearch.h"

namespace {

uint8_t StartPushedSearch(const PushPlainRequest& request, int type)
{
    CNetSearchEngine* engine = GetNetSearchEngine();
    if (engine->Init(type) != 0)
        return kPushStatusModuleRefused;
    // The search may still be starting: its request to the device is out.
    if (type == kSearchTypeFile)
        WaitForPushSessionOf<SearchFileModule>(request.value);
    else
        WaitForPushSessionOf<SearchLogModule>(request.value);
    const int copy = DuplicatePushSocket(request.socket);
    if (copy < 0 || engine->Start3GSearch(request.userId, request.value, type, copy) != 0) {
        if (type == kSearchTypeFile)
            SDK_LOG(LOG_LEVEL_ERR, "2010-11-04*Start3GSearch failed!");
        else
            SDK_LOG(LOG_LEVEL_ERR, "2010-11-04*Start3GSearch failed : %d!", int(request.value));
        ReleasePushSocketCopy(request.socket, copy);
        engine->Fini(type);
        return kPushStatusModuleRefused;
    }
    return kPushStatusOk;
}

} // namespace

uint8_t StartPushedFileSearch(const PushPlainRequest& request)
{
    return StartPushedSearch(request, kSearchTypeFile);
}

uint8_t StartPushedLogSearch(const PushPlainRequest& request)
{
    return StartPushedSearch(request, kSearchTypeLog);
}
