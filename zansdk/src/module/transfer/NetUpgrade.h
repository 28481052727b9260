// The firmware upgrade session (module 5): a file from the local disk goes
// to the device over one command link; the device reports progress, and
// acknowledges packets, on the same link. A file of several images sends
// only the block the device's match value names. A push-mode device
// connects back for the transfer, which then resumes from what the device
// already holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "baseengine/BaseEngine.h"
#include "baseengine/SessionUsers.h"
#include "lux.h"

// Device packets on an upgrade link.
inline constexpr uint32_t kUpgradePacketFinished = 1;
inline constexpr uint32_t kUpgradePacketFailed = 22;
inline constexpr uint32_t kUpgradePacketFailed2 = 23;
inline constexpr uint32_t kUpgradePacketProgress = 24;
inline constexpr uint32_t kUpgradePacketLanguage = 38;
inline constexpr uint32_t kUpgradePacketAck = 66;

// Session states.
inline constexpr int kUpgradeNotStarted = -1;
inline constexpr int kUpgradeSucceeded = 1;
inline constexpr int kUpgradeRunning = 2;
inline constexpr int kUpgradeFailed = 3;
inline constexpr int kUpgradeLinkFailed = 4;
inline constexpr int kUpgradeLanguage = 5;

inline constexpr uint32_t kCmdUpgradeImageQuery = 0x111163;
inline constexpr uint32_t kCmdUpgrade = 0x30B00;
inline constexpr uint32_t kUpgradeHeaderCopyMax = 2048;
inline constexpr uint32_t kUpgradeLanPacket = 0x9000;
inline constexpr uint32_t kUpgradeWanPacket = 1452;

// What a device packet on an upgrade link changes; the network and the
// alarm-device upgrades read their links alike.
struct UpgradeLinkReader {
    int index;                // the session, for the log
    std::atomic<int>& state;
    std::atomic<int>& progress;
    uint32_t& timeouts;       // receive time-outs in a row so far
    uint32_t timeoutLimit;    // the count of them that fails the link
    LUX_SEM_T* endSem;        // posted when the link ends
    LUX_SEM_T* ackSem;        // posted by every packet that acknowledges one sent
    // The step and sub-step of a progress packet, kept where given.
    std::atomic<int>* step = nullptr;
    std::atomic<int>* subStep = nullptr;
    // Whether a plain acknowledgement (66) keeps the link; elsewhere it is
    // an unknown packet, which ends it.
    bool plainAcks = false;
};

// Receive time-outs below the limit are waited out; a receive error, the
// time-out that reaches the limit or a frame too short for its type word
// fail the link (4); finished (1), failed (3) and a language mismatch (5)
// end the upgrade. 0 while the link goes on, -1 once it ends (the end
// semaphore posted).
int ReadUpgradePacket(const UpgradeLinkReader& link, const uint8_t* data, uint32_t length, uint32_t error);

// The one-shot command of a push-mode resume exchange (test hook; null:
// the command on behalf of the user). Same contract as SendCommandWithUser.
using UpgradePushSender = int (*)(int user, uint32_t command, const void* body, uint32_t length, void* reply,
                                  uint32_t replySize, uint32_t* received);
void SetUpgradePushSenderForTest(UpgradePushSender sender);

class CNetUpgradeSession : public CBaseSession<CNetUpgradeSession> {
public:
    CNetUpgradeSession();
    ~CNetUpgradeSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Prepare(int index, int user, int type, const char* fileName, const void* param, uint32_t paramLength);
    int Begin();
    int Attach(int user, int socket, uint32_t* resumeOffset);
    // An attach runs inside the session, outside the slot's lock.
    bool Enter() { return m_users.Enter(); }
    void Leave() { m_users.Leave(); }
    bool TakeAttach() { return m_users.TakeSole(); }
    void GiveAttach() { m_users.GiveSole(); }
    // While held, an attached transfer keeps its first packet back (at most
    // about five seconds): the listen server's answer to the device goes
    // first on that connection.
    void HoldPushedSend(bool hold) { m_sendHeld.store(hold); }

    int State() const { return m_state.load(); }
    int Progress() const { return m_progress.load(); }
    void Step(int* step, int* subStep) const
    {
        *step = m_step.load();
        *subStep = m_subStep.load();
    }

private:
    int TransferStart();
    int OpenUpgradeLink();
    int ResumeExchange();
    static uint32_t SendThread(void* self);
    void RunSend();
    static int OnUpgradeData(void* user, char* data, uint32_t length, uint32_t error);
    int HandlePacket(const uint8_t* data, uint32_t length, uint32_t error);
    void CloseFile();

    uint32_t m_command = 0;
    int m_index = -1;
    std::atomic<int> m_linkId{-1};
    int m_userId = -1;
    int m_type = 0;
    char m_fileName[260] = {};
    int m_fd = -1;
    LUX_THREAD_T m_thread = nullptr;
    std::atomic<int> m_state{kUpgradeNotStarted};
    std::atomic<int> m_progress{0};
    LUX_SEM_T m_endSem = nullptr;
    LUX_SEM_T m_ackSem = nullptr;
    uint32_t m_timeouts = 0;
    uint32_t m_timeoutLimit = 6;
    int32_t m_type2Param = -1;
    uint64_t m_fileLength = 0;
    int m_socket = -1;
    uint8_t m_push = 0;
    uint32_t m_resumeOffset = 0;
    uint16_t m_headerCopyLength = 0;
    uint8_t m_headerCopy[kUpgradeHeaderCopyMax] = {};
    uint32_t m_deviceMatch = 0;
    std::atomic<int> m_step{0};
    std::atomic<int> m_subStep{0};
    uint8_t m_type3Param[24] = {};
    bool m_linkCounted = false;
    SessionUsers m_users;
    std::atomic<bool> m_sendHeld{false};
};

class CNetUpgradeInterface {
public:
    virtual ~CNetUpgradeInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartUpgrade(int user, int type, const char* fileName, int* handle, const void* param,
                             uint32_t paramLength) = 0;
    virtual int StopUpgrade(int handle) = 0;
    virtual int Upgrade3GStart(int user, int handle, int socket, uint32_t* resumeOffset) = 0;
    virtual int GetUpgradeState(int handle, int* state) = 0;
    virtual int GetUpgradeProgress(int handle, int* progress) = 0;
    virtual int GetUpgradeStep(int handle, int* step, int* subStep) = 0;
};

using UpgradeModule = CBaseModule<CNetUpgradeSession, 5, CNetUpgradeSession, 512>;

class CNetUpgradeEngine : public CNetUpgradeInterface, public UpgradeModule {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartUpgrade(int user, int type, const char* fileName, int* handle, const void* param,
                     uint32_t paramLength) override;
    int StopUpgrade(int handle) override { return CloseSession(handle); }
    int Upgrade3GStart(int user, int handle, int socket, uint32_t* resumeOffset) override;
    // Holds or lets go the first packet of the session's attached transfer
    // (see CNetUpgradeSession). 0, or -1.
    int HoldPushedSend(int handle, bool hold);
    int GetUpgradeState(int handle, int* state) override;
    int GetUpgradeProgress(int handle, int* progress) override;
    int GetUpgradeStep(int handle, int* step, int* subStep) override;
};

CNetUpgradeEngine* GetNetUpgradeEngine();
