// Network flow test: the request on a link of its own; every frame the
// device sends goes to the caller's callback as {frame length, payload
// words 0 and 1}. A failed link reports 0x8018 and ends receiving; only the
// caller's stop closes the link.
#pragma once

#include "backup/BackupEngine.h"

using NetworkFlowCallBack = void (*)(int handle, const uint32_t result[3], void* user);

struct NetworkFlowRequest {
    uint32_t reserved0;
    uint32_t firstValue;
    uint32_t secondValue;
    uint32_t reserved1;
    uint32_t reserved2;
    NetworkFlowCallBack callback;
    int32_t userId;
    void* user;
};
// 32 bytes with 4-byte pointers.
static_assert(sizeof(NetworkFlowRequest) == 48, "NetworkFlowRequest on 64-bit");

class CNetworkFlowSession : public CBaseSession<CNetworkFlowSession>, public CStatusLinkSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    // Three words are read from every frame.
    CNetworkFlowSession() : CStatusLinkSession(MODULE_NETWORK_FLOW, "NetworkFlow", 0x8018, 12) {}
    int GetUserID() override { return m_userId; }
    int Stop() override { return StopLink(); }
    int Fini() override { return FiniLink(); }
    int Init(int index) { return InitLink(index, 20); }
    int Start(const NetworkFlowRequest& request);

protected:
    bool OnStatusFrame(const uint8_t* frame, uint32_t length) override;
    int OnLinkFailure(uint32_t error) override;

private:
    NetworkFlowRequest m_request{};
    uint32_t m_result[3] = {};
};

class CNetworkFlowInterface {
public:
    virtual ~CNetworkFlowInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartNetworkFlow(const NetworkFlowRequest* request, int* handle) = 0;
    virtual int StopNetworkFlow(int handle) = 0;
};

class CNetworkFlowEngine
    : public CNetworkFlowInterface,
      public CBaseModule<CNetworkFlowSession, MODULE_NETWORK_FLOW, CNetworkFlowSession, kRequestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartNetworkFlow(const NetworkFlowRequest* request, int* handle) override;
    int StopNetworkFlow(int handle) override;
};

CNetworkFlowEngine* GetNetworkFlowEngine();
