/*
 * Sends the fast-configuration text as a status-link session: the engine opens a pooled session,
 * the session sends the 16-byte text, and each status frame updates the value the state read
 * returns. A status of 400 to 600 counts as a refusal but never ends the link.
 */
#include "fastconfig/FastConfigEngine.h"

#include <cstring>

#include "log/Log.h"
#include "statuslink/RequestEngine.h"

ZAN_IMPLEMENT_POOL_ALLOC(CFastConfigSession, 8, kRequestSessionMax);

namespace {
using Ops = RequestEngineOps<CFastConfigEngine>;
}

int CFastConfigSession::Start(const FastConfigRequest& request)
{
    // The 16 text bytes become the 16-byte body sent with command 0x111106.
    LUX_CopyTextField(Body(), 16, request.text, sizeof request.text);
    return StartLink(request.userId, 0x111106, 16);
}

bool CFastConfigSession::OnStatusFrame(const uint8_t* frame, uint32_t)
{
    const int status = int(ReadBe32(frame + 4));
    m_status = status;
    SDK_LOG(LOG_LEVEL_DBG, "nStatus  = %d", status);
    if (status >= 400 && status <= 600)
        RequestSetError(kErrDeviceRefused);
    return false;
}

int CFastConfigEngine::StartFastConfig(const FastConfigRequest* request, int, int* handle)
{
    if (request == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        request->userId, handle, [](CFastConfigSession* s, int index) { return s->Init(index); },
        [&](CFastConfigSession* s) { return s->Start(*request); });
}

int CFastConfigEngine::StopFastConfig(int handle)
{
    return Ops::Close(handle);
}

int CFastConfigEngine::GetFastConfigState(int handle, int* status)
{
    // The refusal is set on the link's receive thread, where no caller sees
    // it; the state read hands it on to the caller's thread as well.
    int value = 0;
    if (Ops::Read(handle, status, [&](CFastConfigSession* s) { value = *status = s->StatusValue(); }) != 0)
        return -1;
    // Any other status clears the last error to 0, so the caller's thread sees a refusal only
    // while the status still says so.
    RequestSetError(value >= 400 && value <= 600 ? kErrDeviceRefused : 0);
    return 0;
}

CFastConfigEngine* GetFastConfigEngine()
{
    static CFastConfigEngine* engine = new CFastConfigEngine();
    return engine;
}
