// The disk format session (module 6): the device formats one disk and
// reports progress on the session's link; a push-mode device connects back
// for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"

inline constexpr uint32_t kCmdFormatDisk = 0x30C00;
inline constexpr int kFormatRunning = 0;
inline constexpr int kFormatFinished = 1;
inline constexpr int kFormatFailed = 2;

class CNetFormatSession : public CBaseSession<CNetFormatSession> {
public:
    ~CNetFormatSession() override { Stop(); }
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override { return 0; }

    int Prepare(int index, int user, int disk);
    int Begin();
    int Attach(int user, int socket);
    // An attach runs inside the session, outside the slot's lock.
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeAttach() { return m_users.TakeSole(); }
    void GiveAttach() { m_users.GiveSole(); }
    void Progress(int* disk, int* progress, int* state) const
    {
        *disk = m_disk.load();
        *progress = m_progress.load();
        *state = m_state.load();
    }

private:
    int FormatStart();
    int OpenLink();
    static int OnData(void* user, char* data, uint32_t length, uint32_t error);
    int HandlePacket(const uint8_t* data, uint32_t length, uint32_t error);
    void Fail();

    int m_index = -1;
    std::atomic<int> m_linkId{-1};
    int m_userId = -1;
    int m_askedDisk = -1;
    std::atomic<int> m_disk{-1};
    std::atomic<int> m_progress{0};
    std::atomic<int> m_state{-1};
    uint32_t m_timeouts = 0;
    uint32_t m_timeoutLimit = 6;
    int m_socket = -1;
    int m_attached = 0;
    bool m_linkCounted = false;
    SessionUsers m_users;
};

class CNetFormatInterface {
public:
    virtual ~CNetFormatInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartFormat(int user, int disk, int* handle) = 0;
    virtual int StopFormat(int handle) = 0;
    virtual int GetFormatProgress(int handle, int* disk, int* progress, int* state) = 0;
    virtual int Format3GStart(int user, int handle, int socket) = 0;
};

using FormatModule = CBaseModule<CNetFormatSession, 6, CNetFormatSession, 512>;

class CNetFormatEngine : public CNetFormatInterface, public FormatModule {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartFormat(int user, int disk, int* handle) override;
    int StopFormat(int handle) override { return CloseSession(handle); }
    int GetFormatProgress(int handle, int* disk, int* progress, int* state) override;
    int Format3GStart(int user, int handle, int socket) override;
};

CNetFormatEngine* GetNetFormatEngine();

// The one-shot command that asks a push-mode device to connect back (test
// hook; null: the command on behalf of the user). 0 on success.
using TransferPushSender = int (*)(int user, uint32_t command, const void* body, uint32_t length);
void SetFormatSerialPushSenderForTest(TransferPushSender sender);
int SendTransferPushRequest(int user, uint32_t command, const void* body, uint32_t length);
