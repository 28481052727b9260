// CLoginDeviceMdl: the bus module (identifier 7) that logs devices in and out
// through their plug-ins, keeps broken connections on a list that a worker
// retries every second, and turns the plug-ins' alarm-state tables into
// single alarm events (notification 2) with a hold time.
//
// Threads: requests run on the module thread; the reconnect worker, the
// alarm worker and the hold-time worker on threads of their own; the plug-in
// callbacks on plug-in threads, which only read the data store, queue and
// post. Logins of one device are serialised by a per-device lock, so a
// request 202 and the reconnect worker never leave a device with two login
// handles. The reconnect list, the alarm queue and the alarm-state map each
// have their own lock; none of them is held while a device is logged in.
#pragma once

#include "logic/processbase.h"
#include "logic/workertimer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One report of a plug-in's alarm-state callback.
struct ALARM_STATE_REPORT {
    int32_t lDevId;
    int32_t nLoginHandle;
    int32_t nAlarmClass;
    uint8_t states[256];
    int32_t nCount;  // states used: 0 to 32 (what the plug-in reported, cut)
};

// Last known alarm state of one device. Classes 0, 1, 3, 2 and 5 keep one
// state byte and one start time per channel (in that order); class 4 one.
struct DEVICE_ALARM_STATE {
    static constexpr int kChannels = 32;
    struct ClassState {
        uint8_t states[kChannels];
        uint32_t times[kChannels];
    };
    ClassState perClass[5];  // classes 0, 1, 3, 2, 5
    uint8_t diskFullState;   // class 4
    uint32_t diskFullTime;
    int32_t lDevId;

    // Index into perClass, or -1 for class 4 and unknown classes.
    static int SlotOfClass(int alarmClass);
};

class CLoginDeviceMdl : public CProcessBase {
    Q_OBJECT
public:
    static constexpr int kHoldSeconds = 10;
    static constexpr std::chrono::milliseconds kReconnectPeriod{1000};
    static constexpr std::chrono::milliseconds kHoldCheckPeriod{1000};

    struct Options {
        WallClock clock;                             // default: the system clock
        std::shared_ptr<CWorkerTimer> reconnectTimer;  // default: real 1 s periods
        std::shared_ptr<CWorkerTimer> holdTimer;       // default: real 1 s periods
    };

    // Registers the two callbacks with every loaded plug-in and starts the
    // workers (on the GUI thread, inside the router's construction).
    explicit CLoginDeviceMdl(CProcessBase* router, Options options = {});
    // Unregisters the callbacks, then stops and waits for the workers; a
    // reconnect pass is waited for up to the end of its login in progress.
    ~CLoginDeviceMdl() override;

    // 0 logged in, 1 already logged in, -1 failed before the plug-in was
    // asked, -2 refused by the plug-in. *changed: the channel or alarm-input
    // count differed from what the plug-in reported.
    int LoginDevice(int32_t devId, bool* changed);
    // lostHandle 0: plain logout; else that connection broke and the device
    // joins the reconnect list. 0 when the device was not logged in, else -1.
    int LogoutDevice(int32_t devId, int32_t lostHandle);
    void NotifyDeviceStatus(int32_t devId, int targetMdl, int32_t stateWord);
    void NotifyDeviceAlarm(int32_t devId, int alarmClass, int channel, uint32_t when, int state);

    // One pass of the reconnect worker over its list; it ends early, before
    // its next login, once the module is ending.
    void RunReconnectPass();
    std::vector<int32_t> ReconnectList() const;

    // Alarm tracking.
    void EnqueueAlarm(int32_t loginHandle, int alarmClass, const uint8_t* states, int count);
    // 1 when the queue was empty, else 0.
    int ProcessAlarmReport();
    void CheckHoldTimes();
    static void GetHoldTime(int32_t devId, int alarmClass, int* seconds);
    bool GetAlarmState(int32_t devId, DEVICE_ALARM_STATE* out) const;
    size_t QueuedAlarms() const;

    // Plug-in callbacks; the user value is the module (null: nothing).
    static void OnPluginException(int loginHandle, int, int, void* user);
    static void OnPluginAlarm(int loginHandle, int alarmClass, uint8_t* states, int count, void* user);

protected:
    int OnRequest(MDL_MSG* msg) override;
    int OnNotify(MDL_MSG* msg) override;
    int OnReply(MDL_MSG* reply, MDL_MSG* request) override;

private:
    int HandleLogin(MDL_MSG* msg);
    int HandleRemove(MDL_MSG* msg);
    std::mutex& DeviceLoginLock(int32_t devId);
    void ClearAlarmState(int32_t devId);
    void UpdateAlarmStates(const ALARM_STATE_REPORT& report, uint8_t* states, uint32_t* times, int count);
    void RegisterCallbacks(bool on);

    WallClock m_clock;
    std::shared_ptr<CWorkerTimer> m_reconnectTimer;
    std::shared_ptr<CWorkerTimer> m_holdTimer;

    std::thread m_reconnectWorker;
    // Set when the module ends: a pass stops between two logins, so the end
    // waits for at most the login in progress.
    std::atomic<bool> m_reconnectStop{false};
    std::vector<int32_t> m_reconnectList;
    mutable std::mutex m_reconnectLock;

    std::mutex m_loginLocksLock;
    std::map<int32_t, std::unique_ptr<std::mutex>> m_loginLocks;

    std::thread m_alarmWorker;
    std::deque<ALARM_STATE_REPORT> m_alarmQueue;
    mutable std::mutex m_alarmQueueLock;
    std::condition_variable m_alarmQueued;
    std::atomic<bool> m_alarmStop{false};
    mutable std::mutex m_alarmStateLock;
    std::map<int32_t, DEVICE_ALARM_STATE> m_alarmStates;
    std::thread m_holdWorker;
};
