/*
 * Runs the mail test as one status-link session per handle: the engine opens a pooled session,
 * sends the empty request, and the session records each status frame's value until the device
 * reports an end.
 */
#include "emailtest/EmailTestEngine.h"

#include "log/Log.h"
#include "statuslink/RequestEngine.h"

ZAN_IMPLEMENT_POOL_ALLOC(CEmailTestSession, 8, kRequestSessionMax);

namespace {
using Ops = RequestEngineOps<CEmailTestEngine>;
}

int CEmailTestSession::Stop()
{
    SDK_LOG(LOG_LEVEL_DBG, "StopEmailTest  m_hWaitThread = %d", Index());
    return StopLink();
}

bool CEmailTestSession::OnStatusFrame(const uint8_t* frame, uint32_t)
{
    // The status is the big-endian word at frame offset 4; true for 100 or 500 ends the link, any
    // other value keeps it waiting.
    const int status = int(ReadBe32(frame + 4));
    m_status = status;
    SDK_LOG(LOG_LEVEL_DBG, "nStatus  = %d", status);
    return status == 100 || status == 500;
}

int CEmailTestEngine::StartEmailTest(int userId, int* handle)
{
    return Ops::Open(
        userId, handle, [](CEmailTestSession* s, int index) { return s->Init(index); },
        [&](CEmailTestSession* s) { return s->Start(userId); });
}

int CEmailTestEngine::StopEmailTest(int handle)
{
    return Ops::Close(handle);
}

int CEmailTestEngine::GetEmailTestState(int handle, int* status)
{
    return Ops::Read(handle, status, [&](CEmailTestSession* s) { *status = s->StatusValue(); });
}

CEmailTestEngine* GetEmailTestEngine()
{
    static CEmailTestEngine* engine = new CEmailTestEngine();
    return engine;
}
