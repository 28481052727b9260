// Base of every module of the logic bus: one thread, one queue of MDL_MSG
// records, dispatch by message kind, the automatic reply to a failed request,
// the copies of the requests this module sent (matched with their replies)
// and parked messages that wait for the answer to another request.
//
// Ownership: every record is copied into the queue and into the maps; nothing
// the caller passes is kept. Handlers run on the module's own thread, one
// message at a time, with none of the module's locks held. The queue, the
// pending map and the parked map each have their own mutex and no two of them
// are ever held together.
#pragma once

#include "logic/busmsg.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

// The run loop lives on a standard thread rather than a QThread: modules run
// no Qt event loop, and the standard thread's start and join are visible to
// the thread sanitizer, which the bus is checked with.
class CProcessBase : public QObject {
    Q_OBJECT
public:
    // The queue lock is the only one held while a record is appended, so
    // Enqueue and PostMessage are callable from any thread.
    CProcessBase(CProcessBase* router, bool passThrough);
    // Stops the thread if it still runs, then frees what is queued, pending
    // and parked. A derived module whose handlers touch its own members must
    // call Stop in its own destructor, before those members go.
    ~CProcessBase() override;

    // Starts the thread. The priority is a QThread priority; every module
    // runs with 7, the priority of the thread that starts it.
    virtual void Start(int priority);
    // Sets the stop flag and waits for the thread; -1 waits without limit.
    // The message in hand is finished; queued ones stay unhandled. False when
    // the thread did not end within the time.
    virtual bool Stop(int timeoutMs);
    bool isRunning() const;

    // Appends a copy to the module's queue. The queue holds at most
    // kMaxQueued requests and notifications: while it is full a new one is
    // dropped (counted) and -1 returned, so a stalled module cannot take the
    // process's memory. Replies have kReplyRoom places more: the answer to a
    // request already taken must not be lost because requests filled the
    // queue meanwhile. A reply beyond that is dropped and counted as well;
    // a GUI request then gets its error when its kept copy expires.
    static constexpr size_t kMaxQueued = 65536;
    static constexpr size_t kReplyRoom = 4096;
    int Enqueue(const MDL_MSG* msg);
    uint64_t DroppedCount() const { return m_dropped.load(); }
    // Sends from this module to `target` (default: the router). A request
    // first gets this module's next sequence number, written into `msg`, and
    // a copy is kept as pending. -1 when there is neither target nor router,
    // when the target's queue is full, or when kMaxPending copies are kept
    // already (then nothing is sent); a refused request is not kept.
    int PostMessage(MDL_MSG* msg, CProcessBase* target = nullptr);

    static void MakeReply(const MDL_MSG* request, MDL_MSG* reply, int result);

    // The copies of the requests this module sent, each with the time it
    // was kept. A request whose reply has not come after
    // kPendingExpirySeconds (lost to a full queue, a module that never
    // answers) is answered by a failed reply (result -1) handed to OnReply,
    // once, so whatever waits behind it (work parked behind a login) gets
    // its failure; a reply coming later finds no copy and is dropped. The
    // bound is above the longest wait of a module's request (a device login
    // with its connection attempts) and below the GUI's kRequestExpirySeconds,
    // so the page learns the module's answer rather than a bare expiry.
    static constexpr int kPendingExpirySeconds = 90;
    // At most kMaxPending copies (the reply room of a queue, so the answers
    // to all of them fit there); beyond, AddPending keeps nothing and
    // returns -1.
    static constexpr size_t kMaxPending = kReplyRoom;
    int AddPending(const MDL_MSG* msg);
    int TakePending(int seqNo, MDL_MSG* out);
    // Answers every copy kept since before now - kPendingExpirySeconds as
    // above; the number answered. The run loop calls it about once a second;
    // others only while the module's thread is not running.
    int ExpirePending(std::chrono::steady_clock::time_point now);
    int ParkMessage(const MDL_MSG* msg);
    int TakeParked(int parkId, MDL_MSG* out);
    // Parks `msg` until the device's login answers: asks the login module,
    // as module `self`, to log the device in. -1 (nothing parked) when the
    // login request cannot be sent. `parkId`, when given, gets the parked
    // identifier, with which the owner may take the message back before the
    // answer (the answer then finds nothing).
    int ParkBehindLogin(const MDL_MSG* msg, int32_t self, int* parkId = nullptr);
    int NextSeq();

    // Takes one message off the queue and dispatches it; 1 when the queue was
    // empty, else 0.
    int ProcessOne();

    CProcessBase* Router() const { return m_router; }
    size_t QueuedCount() const;
    size_t PendingCount() const;
    size_t ParkedCount() const;

protected:
    // The run loop, on the module's own thread.
    virtual void run();

    virtual int OnRoute(MDL_MSG* msg);
    virtual int OnRequest(MDL_MSG* msg);
    virtual int OnNotify(MDL_MSG* msg);
    virtual int OnReply(MDL_MSG* reply, MDL_MSG* request);

private:
    std::thread m_thread;
    mutable std::mutex m_threadLock;   // guards m_thread and m_running
    std::condition_variable m_ended;   // signalled when run() returns
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    CProcessBase* m_router;
    const bool m_passThrough;

    std::deque<MDL_MSG> m_queue;
    std::atomic<uint64_t> m_dropped{0};
    // Standard types here: the wait below must be visible to the thread
    // sanitizer, which cannot see inside Qt's condition variable.
    mutable std::mutex m_queueLock;
    // Wakes an idle run loop at once instead of after its 10 ms nap.
    std::condition_variable m_queueWake;

    struct Pending {
        MDL_MSG msg;
        std::chrono::steady_clock::time_point kept;
    };
    std::map<int, Pending> m_pending;
    mutable QMutex m_pendingLock;
    std::atomic<int> m_seq{0};

    std::map<int, MDL_MSG> m_parked;
    mutable QMutex m_parkedLock;
    std::atomic<int> m_parkSeq{0};
};
