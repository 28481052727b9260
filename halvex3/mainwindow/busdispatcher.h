// The GUI's end of the logic bus, without widgets: posting commands, the
// callback through which the router hands records to the registry's GUI
// inbox, and the dispatcher thread that takes the inbox apart, oldest record
// first, and hands each to its receiver: replies with the kept copy of their
// request, notifications by their code.
//
// Threads: PostCommand runs on its caller's thread; OnModuleMessage on the
// router's thread and only copies; every receiver runs on the dispatcher
// thread, which must keep to data work and queued signals.
#pragma once

#include "logic/busmsg.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class CMainWindowOps;

// The controllers the dispatcher hands records to. Set before Start; an
// empty receiver drops its records, except alarmPost, which by default hands
// device alarms to the alarm handler (created with the first alarm).
struct DISPATCH_RECEIVERS {
    std::function<void(const CMD_MSG& request, const CMD_MSG& reply)> realPlayReply;
    std::function<void(const CMD_MSG& msg)> realPlayNotify;
    std::function<void(const CMD_MSG& request, const CMD_MSG& reply)> configureReply;
    std::function<void(const CMD_MSG& msg)> alarmPost;
};

// The receivers the main window installs: live-view replies and
// notifications go to the live-view controller, configuration replies to the
// configuration controller, device alarms to the default.
DISPATCH_RECEIVERS ControllerReceivers();

class CBusDispatcher {
public:
    // `ops` is the main window's operations (notice lists, side panel,
    // playback dialog …); it must outlive the dispatcher thread.
    CBusDispatcher(CMainWindowOps* ops, DISPATCH_RECEIVERS receivers);
    // Stops the thread when it still runs.
    ~CBusDispatcher();
    CBusDispatcher(const CBusDispatcher&) = delete;
    CBusDispatcher& operator=(const CBusDispatcher&) = delete;

    // Any thread. A request gets the next GUI sequence number (written back
    // into `msg`) and a kept copy; nothing is posted before the registry
    // exists. The kept requests are bounded
    // (CRuntimeRegistry::kMaxPendingRequests): a request beyond the bound is
    // not posted, gets its number negated and is answered at once with a
    // failed reply (result -1) through the GUI inbox, which the dispatcher
    // hands to its receiver like any other, so the page shows the failure.
    // A request the bus refuses (its queue is full) is answered the same
    // way. When the inbox refuses that answer too, a kept copy stays and
    // expires; for a request not kept, -1 is returned. A notification the
    // bus refuses, or one posted while there is no logic module, is not
    // answered: -1, so its caller can undo what it prepared and say so.
    // Without a registry nothing is posted: -1. Otherwise 0.
    static int PostCommand(CMD_MSG* msg);

    // Every GUI request ends in exactly one answer: its reply, or, once its
    // kept copy is older than kRequestExpirySeconds (a reply lost to a full
    // queue, a module that never answers), a failed reply (result -1) handed
    // to the same receiver, so the page shows the failure. A reply arriving
    // after that finds no kept request and is dropped. The longest wait of
    // any request (a record query is answered within 30 s, a configuration
    // command within 10 s) is well inside the bound.
    static constexpr int kRequestExpirySeconds = 120;
    // Answers every request kept since before now - kRequestExpirySeconds;
    // the dispatcher thread calls it about once a second. The number answered.
    int ExpireRequests(std::chrono::steady_clock::time_point now);
    // The router's GUI callback: copies the record into the GUI inbox when
    // `user` is not null; always 0.
    static int OnModuleMessage(const CMD_MSG* msg, void* user);

    void Start();
    // Sets the stop flag and waits for the thread (it sees the flag after at
    // most one record or one idle pause).
    void StopDispatcher();
    // The same within timeoutMs (< 0: without a bound). False when a
    // receiver still holds the thread then: the thread is left to end on its
    // own and this object must stay alive until it has.
    bool StopDispatcher(int timeoutMs);
    bool IsRunning() const;

    // Hands one record to its receiver; always 0.
    int DispatchMessage(const CMD_MSG* msg);

    // Idle pause of an empty inbox.
    static constexpr int kIdleSleepMs = 10;

private:
    void DispatchLoop();
    void DispatchReply(const CMD_MSG& reply);
    void HandReply(const CMD_MSG& request, const CMD_MSG& reply);
    // The slot of the live pane (0-35) or alarm window (36-44) whose surface
    // the decode channel of `port` draws into; -1 when none does.
    static int LivePaneOfPort(int port);
    void DispatchNotify(const CMD_MSG& msg);

    CMainWindowOps* const m_ops;
    const DISPATCH_RECEIVERS m_receivers;
    std::atomic<bool> m_bStopDispatch{false};
    std::atomic<bool> m_bLoopEnded{false};
    std::thread m_dispatchThread;
    mutable std::mutex m_threadLock;
};
