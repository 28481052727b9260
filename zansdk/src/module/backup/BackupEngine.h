// Device-side backup: one of five backup requests on a link of its own,
// then the device's status frames until an end status (100, 101, 400-600),
// a failed link (status 400, exception 0x8014) or the caller's stop.
#pragma once

#include <cstdint>

#include "baseengine/BaseEngine.h"
#include "mempool/MemoryPool.h"
#include "statuslink/StatusLink.h"

inline constexpr int kRequestSessionMax = 512;

// The caller's records by request type; a request is {int32 user id, record}.
inline constexpr uint32_t kBackupRecordSize[6] = {0, 3798, 87, 8242, 164, 166};
inline constexpr uint32_t kBackupBodySize[6] = {0, 1672, 124, 7276, 364, 196};
inline constexpr uint32_t kBackupCommand[6] = {0, 0x1110E0, 0x1110E1, 0x1110E2, 0x30D2C, 0x116018};
inline constexpr uint32_t kBackupBodyBuffer = 10240;

class CBackupSession : public CBaseSession<CBackupSession>, public CStatusLinkSession {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CBackupSession() : CStatusLinkSession(MODULE_BACKUP, "Backup", 0x8014, 8) {}
    int GetUserID() override { return m_userId; }
    int Stop() override { return StopLink(); }
    int Fini() override { return FiniLink(); }

    int Init(int index) { return InitLink(index, kBackupBodyBuffer); }
    int Start(const uint8_t* request, int type);

    // Fills `body` from the caller's record of `type`; the body length, or
    // -1 for an unknown type or a record that does not convert.
    static int BuildBody(int type, const uint8_t* record, uint8_t* body);

protected:
    bool OnStatusFrame(const uint8_t* frame, uint32_t length) override;
};

class CBackupInterface {
public:
    virtual ~CBackupInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartBackup(const void* request, int reserved, int type, int* handle) = 0;
    virtual int StopBackup(int handle) = 0;
    virtual int GetBackupState(int handle, int* status) = 0;
};

class CBackupEngine : public CBackupInterface,
                      public CBaseModule<CBackupSession, MODULE_BACKUP, CBackupSession, kRequestSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartBackup(const void* request, int reserved, int type, int* handle) override;
    int StopBackup(int handle) override;
    int GetBackupState(int handle, int* status) override;
};

CBackupEngine* GetBackupEngine();
