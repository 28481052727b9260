// Expand request: one value sent on a link of its own; the device's status
// frames only update the status, so the link ends by a failure or the stop.
#pragma once

#include "backup/BackupEngine.h"

struct ExpandRequest {
    int32_t userId;
    uint32_t value;
};

class CExpandSession : public CBaseSession<CExpandSession>, public CStatusLinkSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CExpandSession() : CStatusLinkSession(MODULE_EXPAND, "Expand", 0, 8) {}
    int GetUserID() override { return m_userId; }
    int Stop() override { return StopLink(); }
    int Fini() override { return FiniLink(); }
    int Init(int index) { return InitLink(index, 4096); }
    int Start(const ExpandRequest& request);

protected:
    bool OnStatusFrame(const uint8_t* frame, uint32_t length) override;
};

class CExpandInterface {
public:
    virtual ~CExpandInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartExpand(const ExpandRequest* request, int reserved, int* handle) = 0;
    virtual int StopExpand(int handle) = 0;
    virtual int GetExpandState(int handle, int* status) = 0;
};

class CExpandEngine : public CExpandInterface,
                      public CBaseModule<CExpandSession, MODULE_EXPAND, CExpandSession, kRequestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartExpand(const ExpandRequest* request, int reserved, int* handle) override;
    int StopExpand(int handle) override;
    int GetExpandState(int handle, int* status) override;
};

CExpandEngine* GetExpandEngine();
