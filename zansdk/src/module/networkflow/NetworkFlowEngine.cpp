/*
 * Runs the network flow test. StartNetworkFlow checks the request and has the engine open a pooled
 * session, whose Start stores the request, writes a 20-byte body and starts the link. Each status
 * frame then passes its first three words to the caller's callback until StopNetworkFlow closes
 * the handle.
 */
#include "networkflow/NetworkFlowEngine.h"

#include "log/Log.h"
#include "statuslink/RequestEngine.h"

ZAN_IMPLEMENT_POOL_ALLOC(CNetworkFlowSession, 8, kRequestSessionMax);

namespace {
using Ops = RequestEngineOps<CNetworkFlowEngine>;
}

int CNetworkFlowSession::Start(const NetworkFlowRequest& request)
{
    m_request = request;
    uint8_t* b = Body();
    // The body is five words, 20 bytes in all, as StartLink is told. Its first word is the
    // constant 20, and the request's reserved fields are not sent.
    WriteBe32(b, 20);
    WriteBe32(b + 4, request.firstValue);
    WriteBe32(b + 8, request.secondValue);
    WriteBe32(b + 12, 0);
    WriteBe32(b + 16, 0);
    return StartLink(request.userId, 0x111145, 20);
}

bool CNetworkFlowSession::OnStatusFrame(const uint8_t* frame, uint32_t)
{
    m_result[0] = ReadBe32(frame);
    m_result[1] = ReadBe32(frame + 4);
    m_result[2] = ReadBe32(frame + 8);
    // Once a stop has begun the callback is skipped, so the caller gets no results for a handle it
    // is closing.
    if (!Stopping())
        m_request.callback(m_index, m_result, m_request.user);
    return false;
}

// Any failure ends receiving: a dead connection must not be polled again.
int CNetworkFlowSession::OnLinkFailure(uint32_t error)
{
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT)
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Network Flow Recv data time out", m_index);
    else
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Network flow Recv error!", m_index);
    Report(m_exception);
    return -1;
}

int CNetworkFlowEngine::StartNetworkFlow(const NetworkFlowRequest* request, int* handle)
{
    // The receive path calls the callback for every frame.
    if (request == nullptr || request->callback == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        request->userId, handle, [](CNetworkFlowSession* s, int index) { return s->Init(index); },
        [&](CNetworkFlowSession* s) { return s->Start(*request); });
}

int CNetworkFlowEngine::StopNetworkFlow(int handle)
{
    return Ops::Close(handle);
}

CNetworkFlowEngine* GetNetworkFlowEngine()
{
    // Created on the first call and never deleted, so the pointer stays valid for the rest of the
    // process.
    static CNetworkFlowEngine* engine = new CNetworkFlowEngine();
    return engine;
}
