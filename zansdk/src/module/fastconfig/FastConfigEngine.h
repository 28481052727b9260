// Fast configuration: a 16-byte text sent on a link of its own. A device
// status of 400-600 sets the last error 33 and the link stays; only a
// failure or the stop ends it.
#pragma once

#include "backup/BackupEngine.h"

struct FastConfigRequest {
    int32_t userId;
    char text[16];
};

class CFastConfigSession : public CBaseSession<CFastConfigSession>, public CStatusLinkSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CFastConfigSession() : CStatusLinkSession(MODULE_FAST_CONFIG, "FastConfig", 0, 8) {}
    int GetUserID() override { return m_userId; }
    int Stop() override { return StopLink(); }
    int Fini() override { return FiniLink(); }
    int Init(int index) { return InitLink(index, 4096); }
    int Start(const FastConfigRequest& request);

protected:
    bool OnStatusFrame(const uint8_t* frame, uint32_t length) override;
};

class CFastConfigInterface {
public:
    virtual ~CFastConfigInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartFastConfig(const FastConfigRequest* request, int reserved, int* handle) = 0;
    virtual int StopFastConfig(int handle) = 0;
    virtual int GetFastConfigState(int handle, int* status) = 0;
};

class CFastConfigEngine
    : public CFastConfigInterface,
      public CBaseModule<CFastConfigSession, MODULE_FAST_CONFIG, CFastConfigSession, kRequestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartFastConfig(const FastConfigRequest* request, int reserved, int* handle) override;
    int StopFastConfig(int handle) override;
    int GetFastConfigState(int handle, int* status) override;
};

CFastConfigEngine* GetFastConfigEngine();
