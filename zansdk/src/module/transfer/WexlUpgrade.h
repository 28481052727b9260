// The Wexl upgrade (module 25): one caller-given command with its body; the
// device reports progress on the same link, each report goes to the
// caller's callback, and a failed link is opened again and the command sent
// again while reconnecting is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "baseengine/BaseEngine.h"
#include "lux.h"

// The status passed to WexlStatusCallback. Report fills only progress and state, and zeroes the
// rest.
struct WEXL_UPGRADE_STATUS {
    uint32_t progress;   // percent
    uint32_t state;      // 1 finished, 2 in progress, 3 failed
    uint8_t reserved[28];
};
// The callback receives sizeof this struct as its length, so the layout is pinned at 4 + 4 + 28 =
// 36 bytes.
static_assert(sizeof(WEXL_UPGRADE_STATUS) == 36, "WEXL_UPGRADE_STATUS is 36 bytes");

using WexlStatusCallback = void (*)(int handle, WEXL_UPGRADE_STATUS* status, uint32_t length, void* userData);

class CWexlUpgradeSession : public CBaseSession<CWexlUpgradeSession> {
public:
    ~CWexlUpgradeSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int Prepare(int index, int user, uint32_t command, const void* body, uint32_t bodyLength,
                WexlStatusCallback callback, void* userData);
    int Begin();
    int State() const { return int(m_state.load()); }

private:
    int LinkToDVR();
    void StartReconnect();
    static uint32_t ReconnectThread(void* self);
    static int OnData(void* user, char* data, uint32_t length, uint32_t error);
    int HandlePacket(const uint8_t* data, uint32_t length, uint32_t error);
    void Report(uint32_t state, uint32_t progress);

    int m_index = -1;
    int m_userId = -1;
    uint32_t m_command = 0;
    std::atomic<int> m_linkId{-1};
    // Time-outs in a row on the current link; a full frame, a new link or a reconnect start resets
    // it.
    uint32_t m_timeouts = 0;
    // This default holds only until StartLinkReceive sets the transfer limit on each link open.
    uint32_t m_timeoutLimit = 6;
    // The reconnect thread; it is created and joined only under m_threadLock.
    LUX_THREAD_T m_thread = nullptr;
    LUX_SEM_T m_endSem = nullptr;
    // Non-zero while a reconnect thread is running; HandlePacket then returns 0 on failures.
    std::atomic<int> m_reconnecting{0};
    // Set when the reconnect loop ended because m_endSem was posted; cleared at each reconnect
    // start.
    std::atomic<int> m_reconnectStopped{0};
    std::atomic<int> m_stop{0};
    std::vector<uint8_t> m_body;
    WexlStatusCallback m_callback = nullptr;
    void* m_userData = nullptr;
    // The last reported state (1, 2 or 3), or 0 before any report; State returns it.
    std::atomic<uint32_t> m_state{0};
    bool m_linkCounted = false;
    // Orders StartReconnect and Stop around m_thread.
    LUX_MUTEX_T m_threadLock{};
    bool m_lockCreated = false;
};

class CWexlUpgradeInterface {
public:
    virtual ~CWexlUpgradeInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int StartUpgrade(int user, uint32_t command, const void* body, uint32_t bodyLength, int* handle,
                             WexlStatusCallback callback, void* userData) = 0;
    virtual int StopUpgrade(int handle) = 0;
    virtual int GetUpgradeState(int handle, int* state) = 0;
};

using WexlUpgradeModule = CBaseModule<CWexlUpgradeSession, 25, CWexlUpgradeSession, 512>;

class CWexlUpgradeEngine : public CWexlUpgradeInterface, public WexlUpgradeModule {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int StartUpgrade(int user, uint32_t command, const void* body, uint32_t bodyLength, int* handle,
                     WexlStatusCallback callback, void* userData) override;
    int StopUpgrade(int handle) override { return CloseSession(handle); }
    int GetUpgradeState(int handle, int* state) override;
};

CWexlUpgradeEngine* GetWexlUpgradeEngine();
