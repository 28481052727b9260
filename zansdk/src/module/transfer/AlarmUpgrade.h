// The alarm-device upgrade (module 20): the file's first 40 bytes travel in
// the start request, the rest in packets of at most 1024 bytes, each sent
// only after the device's progress packet acknowledged the one before.
#pragma once

#include <atomic>
#include <cstdint>

#include "baseengine/BaseEngine.h"
#include "lux.h"

// The command that opens the upgrade link and carries the start request.
inline constexpr uint32_t kCmdAlarmUpgrade = 0x11124D;
// The number of file bytes carried in the start request. It is also the smallest file length
// Prepare accepts.
inline constexpr uint32_t kAlarmUpgradeHead = 40;
// The largest file payload in one data packet. With its 4-byte length header a packet is at most
// 1028 bytes.
inline constexpr uint32_t kAlarmUpgradeChunk = 1024;

// One upgrade in a module slot. Prepare must succeed before Begin, and Stop must come before Fini.
class CAlarmUpgradeSession : public CBaseSession<CAlarmUpgradeSession> {
public:
    ~CAlarmUpgradeSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Prepare(int index, int user, const char* fileName);
    int Begin();
    int State() const { return m_state.load(); }
    int Progress() const { return m_progress.load(); }

private:
    static uint32_t SendThread(void* self);
    void RunSend();
    static int OnData(void* user, char* data, uint32_t length, uint32_t error);
    int HandlePacket(const uint8_t* data, uint32_t length, uint32_t error);
    void CloseFile();

    int m_index = -1;
    // Atomic because the send thread, the receive callback and Stop all read or swap it.
    std::atomic<int> m_linkId{-1};
    int m_userId = -1;
    int m_fd = -1;
    LUX_THREAD_T m_thread = nullptr;
    // -1 until Begin sets kUpgradeRunning.
    std::atomic<int> m_state{-1};
    std::atomic<int> m_progress{0};
    // Posted to end the send loop and to release its final wait.
    LUX_SEM_T m_endSem = nullptr;
    // One post lets one data packet go out.
    LUX_SEM_T m_ackSem = nullptr;
    // The consecutive-time-out count and its limit, both handed to the link helpers and to the
    // packet reader.
    uint32_t m_timeouts = 0;
    uint32_t m_timeoutLimit = 6;
    uint64_t m_fileLength = 0;
    // Set when the user's link count was raised, so that Stop lowers it only in that case.
    bool m_linkCounted = false;
};

// The public face of the alarm upgrade engine.
class CAlarmUpgradeInterface {
public:
    virtual ~CAlarmUpgradeInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartUpgrade(int user, const char* fileName, int* handle) = 0;
    virtual int StopUpgrade(int handle) = 0;
    virtual int GetUpgradeState(int handle, int* state) = 0;
    virtual int GetUpgradeProgress(int handle, int* progress) = 0;
};

using AlarmUpgradeModule = CBaseModule<CAlarmUpgradeSession, 20, CAlarmUpgradeSession, 512>;

// Binds the interface to module 20's session slots.
class CAlarmUpgradeEngine : public CAlarmUpgradeInterface, public AlarmUpgradeModule {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartUpgrade(int user, const char* fileName, int* handle) override;
    int StopUpgrade(int handle) override { return CloseSession(handle); }
    int GetUpgradeState(int handle, int* state) override;
    int GetUpgradeProgress(int handle, int* progress) override;
};

// Returns the process-wide engine. It is created on first use and never freed.
CAlarmUpgradeEngine* GetAlarmUpgradeEngine();
