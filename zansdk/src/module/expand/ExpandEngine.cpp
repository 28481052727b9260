/*
 * Sends an expand request as a status-link session: the engine opens a pooled session, the session
 * writes the caller's value as its 4-byte body, and every status frame only updates the value the
 * state read returns.
 */
#include "expand/ExpandEngine.h"

#include "log/Log.h"
#include "statuslink/RequestEngine.h"

ZAN_IMPLEMENT_POOL_ALLOC(CExpandSession, 8, kRequestSessionMax);

namespace {
using Ops = RequestEngineOps<CExpandEngine>;
}

int CExpandSession::Start(const ExpandRequest& request)
{
    // The value goes big-endian into the first 4 body bytes, and 4 is passed as the body length
    // with command 0x111115.
    WriteBe32(Body(), request.value);
    return StartLink(request.userId, 0x111115, 4);
}

bool CExpandSession::OnStatusFrame(const uint8_t* frame, uint32_t)
{
    const int status = int(ReadBe32(frame + 4));
    m_status = status;
    SDK_LOG(LOG_LEVEL_DBG, "nStatus  = %d", status);
    // Always false: no status value ends the link.
    return false;
}

int CExpandEngine::StartExpand(const ExpandRequest* request, int, int* handle)
{
    if (request == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        request->userId, handle, [](CExpandSession* s, int index) { return s->Init(index); },
        [&](CExpandSession* s) { return s->Start(*request); });
}

int CExpandEngine::StopExpand(int handle)
{
    return Ops::Close(handle);
}

int CExpandEngine::GetExpandState(int handle, int* status)
{
    return Ops::Read(handle, status, [&](CExpandSession* s) { *status = s->StatusValue(); });
}

CExpandEngine* GetExpandEngine()
{
    static CExpandEngine* engine = new CExpandEngine();
    return engine;
}
