// The alarm module: alarm channels to logged-in devices. Over each channel
// the device pushes alarm and event messages, [BE u32 length][BE u32 type]
// [record]; each record is converted into its caller form and handed, behind
// a ZXR_ALARMER, to the message callback. A channel that stays silent is
// rebuilt by a reconnect thread, woken by the process-wide tick of
// TimeoutProxy. The listen engine opens channels on connections a device
// opened (push links), which are never reconnected.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"
#include "lux.h"
#include "mempool/MemoryPool.h"

inline constexpr int kAlarmSessionMax = 1024;
inline constexpr uint32_t kAlarmCmdOld = 0x30400;
inline constexpr uint32_t kAlarmCmdNew = 0x111020;
// Devices below this version take the older set-up command.
inline constexpr uint32_t kAlarmNewCommandVersion = 0x0300209C;
inline constexpr uint32_t kAlarmRecvTimeoutLan = 5000;
inline constexpr uint32_t kAlarmRecvTimeoutWan = 15000;
inline constexpr uint32_t kAlarmTickMs = 5000;
inline constexpr uint32_t kAlarmThreadStack = 256 * 1024;
// A snapshot picture gathered from chunks is below this size.
inline constexpr uint32_t kSnapPictureLimit = 0xA00000;

// Periods the tests shorten: the tick of TimeoutProxy and the receive
// time-out of the alarm links. 0 restores the default. The maximum count of
// silent periods is still worked out from the nominal time-out, so a
// shortened time-out only makes the same rule run faster. When nothing set
// them, ZANSDK_ALARM_TICK_MS and ZANSDK_ALARM_RECV_MS (milliseconds) do.
void SetAlarmTickPeriod(uint32_t ms);
uint32_t GetAlarmTickPeriod();
void SetAlarmRecvTimeout(uint32_t ms);

using TimeoutCallBack = int (*)(void* context, char* data, uint32_t length, uint32_t error);

// One tick thread for every registered alarm link: every period it calls
// each entry's callback with (context, null, 0, 10).
class TimeoutProxy {
public:
    TimeoutProxy();
    ~TimeoutProxy();
    int Register(int handle, TimeoutCallBack callback, void* context);
    int Unregister(int handle);
    bool TickThreadRunning();
    uint32_t Count();

private:
    static uint32_t ThreadEntry(void* self);
    void TickThread();

    struct Entry {
        int handle = -1;
        TimeoutCallBack callback = nullptr;
        void* context = nullptr;
    };
    Entry m_entries[kAlarmSessionMax];
    uint32_t m_count = 0;
    LUX_MUTEX_T m_lock{};
    LUX_SEM_T m_sem{};
    LUX_THREAD_T m_thread = nullptr;
};

TimeoutProxy* GetTimeoutProxy();

class CAlarmSession : public CBaseSession<CAlarmSession> {
    ZAN_DECLARE_POOL_ALLOC();

public:
    CAlarmSession();
    ~CAlarmSession() override;
    int GetUserID() override { return m_userId; }
    int Stop() override;
    int Fini() override;

    int InitSession(int handle, int userId, uint32_t command, int listenSocket);
    int StartAlarm(const ZXR_SETUPALARM_PARAM* param);

    // The receive callback of the link and the tick callback.
    static int OnAlarmLinkData(void* self, char* data, uint32_t length, uint32_t error);
    static int OnAlarmTimeoutTick(void* self, char* data, uint32_t length, uint32_t error);

    // One whole message as the link delivers it (length and type included).
    void ProcessAlarmMessage(const uint8_t* data, uint32_t length);

private:
    int AlarmLinkToDvr();
    void CloseLink();
    bool Stopping() const { return m_stop.load() != 0; }
    void SendException(uint32_t type);
    void FormatMsgHeader(uint32_t command, ZXR_ALARMER* header);
    void Deliver(uint32_t command, const void* data, uint32_t length);
    int LinkData(char* data, uint32_t length, uint32_t error);
    int TimeoutTick();
    static uint32_t ReconnectEntry(void* self);
    void ReConnectThread();

    // Snapshot (type 23) and its chunks.
    void SnapStart(const uint8_t* record, uint32_t recordLength, uint32_t messageLength);
    void SnapChunk(const uint8_t* record, uint32_t recordLength, uint32_t messageLength);
    void SnapEnd();
    void SnapProcess(const uint8_t* wire, uint32_t length);
    void SnapReset();

    std::atomic<int> m_handle{-1};
    int m_userId = -1;
    uint32_t m_command = 0;
    std::atomic<int> m_linkId{-1};
    std::mutex m_linkLock;
    std::atomic<uint32_t> m_timeoutCount{0};
    uint32_t m_maxCount = 6;
    uint32_t m_recvTimeoutMs = kAlarmRecvTimeoutLan;   // of every link of the session
    LUX_THREAD_T m_reconnectThread = nullptr;
    LUX_SEM_T m_sem{};
    bool m_semCreated = false;
    std::atomic<int> m_reconnecting{0};
    // Snapshot gathering; only the link's receive thread touches it.
    std::vector<uint8_t> m_snap;
    int64_t m_snapWrite = -1;      // -1: no write position
    uint32_t m_snapExpected = 0;
    uint32_t m_snapReceived = 0;
    uint32_t m_snapNext = 0;
    std::atomic<int> m_exitRequested{0};
    std::atomic<int> m_stop{0};
    ZXR_SETUPALARM_PARAM m_param{};
    uint8_t m_push = 0;
    int m_listenSocket = -1;
    uint8_t m_addrKnown = 0;
    bool m_registered = false;
    bool m_linkCounted = false;
};

class CAlarmInterface {
public:
    virtual ~CAlarmInterface() = default;
    virtual int Init() = 0;
    virtual int Fini() = 0;
    virtual int SetupAlarmChan(int userId, uint32_t command, int* handle, int listenSocket,
                               const ZXR_SETUPALARM_PARAM* param) = 0;
    virtual int CloseAlarmChan(int handle) = 0;
};

class CAlarmEngine : public CAlarmInterface,
                     public CBaseModule<CAlarmSession, MODULE_ALARM, CAlarmSession, kAlarmSessionMax> {
public:
    int Init() override { return EngineInit(); }
    int Fini() override { return EngineFini(); }
    int SetupAlarmChan(int userId, uint32_t command, int* handle, int listenSocket,
                       const ZXR_SETUPALARM_PARAM* param) override;
    int CloseAlarmChan(int handle) override;
};

CAlarmEngine* GetAlarmEngine();
