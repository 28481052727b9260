// Mail test on the device: the request (no body) on a link of its own, then
// the device's status frames until 100 or 500, a failed link (status 400,
// exception 0x8013) or the caller's stop.
#pragma once

#include "backup/BackupEngine.h"

class CEmailTestSession : public CBaseSession<CEmailTestSession>, public CStatusLinkSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CEmailTestSession() : CStatusLinkSession(MODULE_EMAIL_TEST, "EmailTest", 0x8013, 8) {}
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override { return FiniLink(); }
    int Init(int index) { return InitLink(index, 0); }
    int Start(int userId) { return StartLink(userId, 0x111081, 0); }

protected:
    bool OnStatusFrame(const uint8_t* frame, uint32_t length) override;
};

class CEmailTestInterface {
public:
    virtual ~CEmailTestInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartEmailTest(int userId, int* handle) = 0;
    virtual int StopEmailTest(int handle) = 0;
    virtual int GetEmailTestState(int handle, int* status) = 0;
};

class CEmailTestEngine
    : public CEmailTestInterface,
      public CBaseModule<CEmailTestSession, MODULE_EMAIL_TEST, CEmailTestSession, kRequestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartEmailTest(int userId, int* handle) override;
    int StopEmailTest(int handle) override;
    int GetEmailTestState(int handle, int* status) override;
};

CEmailTestEngine* GetEmailTestEngine();
