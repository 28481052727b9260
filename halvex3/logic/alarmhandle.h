// CAlarmHandle: the thread that decides, for each device alarm (notification
// 2 from the login module), whether it is linked to actions and whether the
// operator sees it. It looks the alarm up in the data store's alarm-link
// rules and posts into the GUI inbox notification 4 (a registry context with
// a copy of the linked actions) and notification 5 (the alarm entry). It
// carries out no action itself.
//
// Threads: PostAlarm runs on the dispatcher thread, the handling on the
// handler's own thread; the queue has its own lock, the rules are read under
// the data store's alarm-link lock, never both at once.
#pragma once

#include "logic/busmsg.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class CAlarmLinkAction;

class CAlarmHandle : public QThread {
public:
    // Alarms queued beyond this are dropped (and counted) until the thread
    // catches up.
    static constexpr size_t kMaxQueued = 4096;

    // Created, and its thread started, on first use.
    static CAlarmHandle* GetInstance();
    static void ReleaseInstance();
    // Stops the instance's thread within timeoutMs and releases it. False
    // when the thread did not end in time: the instance is then left alive
    // (deleting a running thread is fatal) and no longer handed out.
    static bool ReleaseInstance(int timeoutMs);

    CAlarmHandle();
    ~CAlarmHandle() override;

    void PostAlarm(const CMD_MSG& msg);
    uint64_t DroppedAlarms() const { return m_dropped.load(); }
    size_t QueuedAlarms() const;

    void run() override;
    virtual void Start(QThread::Priority priority = QThread::InheritPriority);
    // Discards what is still queued, stops the thread and waits for it
    // (timeoutMs < 0: without a bound).
    virtual void Stop(int timeoutMs = -1);

    // One queued message handled; false when the queue was empty.
    bool ProcessOne();

private:
    bool TakeFirst(CMD_MSG* out);
    void HandleAlarm(const CMD_MSG& msg);
    void ExecuteLink(int32_t devId, int32_t channel, int32_t type, int32_t state, int32_t time);
    static std::unique_ptr<CAlarmLinkAction> FindLinkAction(int32_t devId, int32_t channel, int32_t type);
    static void PostAlarmText(int32_t devId, int32_t channel, int32_t type, int32_t time);

    mutable QMutex m_lock;
    std::deque<CMD_MSG> m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_dropped{0};
};
