/*
 * Implements the bus module base. Each module runs `run()` on its own standard thread. That loop
 * sweeps expired pending request copies about once a second; otherwise it takes queued records one
 * at a time and naps up to 10 ms when the queue is empty. `Enqueue` copies a record under the
 * queue lock, within a size cap. `PostMessage` numbers a request and keeps a pending copy before
 * enqueueing it, and takes the copy back if the target refuses. `ProcessOne` matches each reply to
 * its pending copy by sequence number. A parked message waits under an increasing id until
 * `TakeParked` hands it back.
 */
#include "logic/processbase.h"

#include <QMutexLocker>

#include <chrono>
#include <vector>

namespace {
// Longest nap of an idle run loop; a new message wakes it earlier.
constexpr std::chrono::milliseconds kIdleWait{10};
}

CProcessBase::CProcessBase(CProcessBase* router, bool passThrough)
    : m_router(router), m_passThrough(passThrough)
{
}

CProcessBase::~CProcessBase()
{
    // `Stop(-1)` waits without limit, so the thread has ended before the containers it reads are
    // cleared.
    Stop(-1);
    {
        std::lock_guard lock(m_queueLock);
        m_queue.clear();
    }
    {
        QMutexLocker lock(&m_pendingLock);
        m_pending.clear();
    }
    {
        QMutexLocker lock(&m_parkedLock);
        m_parked.clear();
    }
}

void CProcessBase::Start(int /*priority*/)
{
    std::lock_guard lock(m_threadLock);
    // A second `Start` while the thread runs does nothing.
    if (m_running)
        return;
    // A `std::thread` still joinable when assigned a new one calls `std::terminate`, so a finished
    // earlier run is joined first.
    if (m_thread.joinable())
        m_thread.join();  // a run that ended earlier
    // Clears the flag a previous `Stop` set, so a stopped module can be started again.
    m_stop.store(false);
    m_running = true;
    // The thread clears `m_running` under `m_threadLock` and signals `m_ended`, which is what
    // `Stop` waits on.
    m_thread = std::thread([this] {
        run();
        std::lock_guard ended(m_threadLock);
        m_running = false;
        m_ended.notify_all();
    });
}

bool CProcessBase::Stop(int timeoutMs)
{
    m_stop.store(true);
    {
        // The notify happens under the queue lock. So a run loop that checked `m_stop` under that
        // lock is either already waiting and woken, or sees the flag set.
        std::lock_guard lock(m_queueLock);
        m_queueWake.notify_all();
    }
    std::unique_lock lock(m_threadLock);
    // On timeout `false` is returned with the thread still running and not joined.
    if (timeoutMs < 0)
        m_ended.wait(lock, [this] { return !m_running; });
    else if (!m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return !m_running; }))
        return false;
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

bool CProcessBase::isRunning() const
{
    std::lock_guard lock(m_threadLock);
    return m_running;
}

int CProcessBase::Enqueue(const MDL_MSG* msg)
{
    if (!msg)
        return -1;
    std::lock_guard lock(m_queueLock);
    // With the bounds in the header, a request or notification is refused at 65536 queued records,
    // a reply only at 69632.
    if (m_queue.size() >= (msg->nMsgKind == MSG_REPLY ? kMaxQueued + kReplyRoom : kMaxQueued)) {
        ++m_dropped;
        return -1;
    }
    m_queue.push_back(*msg);
    m_queueWake.notify_one();
    return 0;
}

int CProcessBase::PostMessage(MDL_MSG* msg, CProcessBase* target)
{
    if (!msg)
        return -1;
    if (!target)
        target = m_router;
    if (!target)
        return -1;
    const bool request = msg->nMsgKind == MSG_REQUEST;
    // The number is written into `msg` before the copy is kept, so the reply, which carries the
    // same `nSeqNo`, finds this copy.
    if (request) {
        msg->nSeqNo = NextSeq();
        if (AddPending(msg) != 0)
            return -1;
    }
    if (target->Enqueue(msg) == 0)
        return 0;
    // Refused by a full queue: no reply can come, so nothing may wait for one.
    if (request) {
        MDL_MSG dropped;
        // Removes the copy kept above, so `ExpirePending` never answers a request that was never
        // sent.
        TakePending(msg->nSeqNo, &dropped);
    }
    return -1;
}

void CProcessBase::MakeReply(const MDL_MSG* request, MDL_MSG* reply, int result)
{
    *reply = *request;
    reply->nSrcMdl = request->nDstMdl;
    reply->nDstMdl = request->nSrcMdl;
    reply->nMsgKind = MSG_REPLY;
    reply->nResult = result;
}

int CProcessBase::AddPending(const MDL_MSG* msg)
{
    QMutexLocker lock(&m_pendingLock);
    // At `kMaxPending` (4096) copies nothing more is kept, and `PostMessage` then sends nothing.
    if (m_pending.size() >= kMaxPending)
        return -1;
    m_pending[msg->nSeqNo] = Pending{*msg, std::chrono::steady_clock::now()};
    return 0;
}

int CProcessBase::TakePending(int seqNo, MDL_MSG* out)
{
    QMutexLocker lock(&m_pendingLock);
    auto it = m_pending.find(seqNo);
    if (it == m_pending.end())
        return -1;
    *out = it->second.msg;
    m_pending.erase(it);
    return 0;
}

int CProcessBase::ExpirePending(std::chrono::steady_clock::time_point now)
{
    // A copy kept at steady time t expires on the first sweep after t + 90 s.
    const auto keptBefore = now - std::chrono::seconds(kPendingExpirySeconds);
    std::vector<MDL_MSG> expired;
    {
        QMutexLocker lock(&m_pendingLock);
        // Each expired copy is erased before it is answered, so it is answered once; a reply
        // arriving afterwards finds no copy in `ProcessOne` and is dropped.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.kept < keptBefore) {
                expired.push_back(it->second.msg);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Handled with no lock held, like every reply.
    for (MDL_MSG& request : expired) {
        MDL_MSG failed;
        MakeReply(&request, &failed, -1);
        OnReply(&failed, &request);
    }
    return int(expired.size());
}

int CProcessBase::ParkMessage(const MDL_MSG* msg)
{
    QMutexLocker lock(&m_parkedLock);
    // Ids start at 1 and only increase, so 0 never names a parked message.
    const int id = ++m_parkSeq;
    m_parked[id] = *msg;
    return id;
}

int CProcessBase::TakeParked(int parkId, MDL_MSG* out)
{
    QMutexLocker lock(&m_parkedLock);
    auto it = m_parked.find(parkId);
    if (it == m_parked.end())
        return -1;
    *out = it->second;
    m_parked.erase(it);
    return 0;
}

int CProcessBase::ParkBehindLogin(const MDL_MSG* msg, int32_t self, int* parkIdOut)
{
    const int parkId = ParkMessage(msg);
    if (parkIdOut)
        *parkIdOut = parkId;
    // The login request is the parked message with code, kind and addresses changed. It keeps the
    // payload, such as the device, and carries `parkId` so the login answer can name the message
    // to resume.
    MDL_MSG login = *msg;
    login.nCmdCode = REQ_LOGIN_DEVICE;
    login.nMsgKind = MSG_REQUEST;
    login.nParkId = parkId;
    login.nSrcMdl = self;
    login.nDstMdl = MDL_LOGINDEV;
    if (PostMessage(&login) == 0)
        return 0;
    // No login answer will come to resume it.
    MDL_MSG parked;
    TakeParked(parkId, &parked);
    return -1;
}

int CProcessBase::NextSeq()
{
    // Numbers start at 1 and are per module, since `m_seq` is a member.
    return ++m_seq;
}

size_t CProcessBase::QueuedCount() const
{
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

size_t CProcessBase::PendingCount() const
{
    QMutexLocker lock(&m_pendingLock);
    return m_pending.size();
}

size_t CProcessBase::ParkedCount() const
{
    QMutexLocker lock(&m_parkedLock);
    return m_parked.size();
}

int CProcessBase::ProcessOne()
{
    MDL_MSG msg;
    {
        std::lock_guard lock(m_queueLock);
        if (m_queue.empty())
            return 1;
        // The record is copied out and the queue lock released before dispatch, so handlers may
        // post to this module's own queue.
        msg = m_queue.front();
        m_queue.pop_front();
    }

    // A pass-through module hands every kind, replies included, to `OnRoute`, with no automatic
    // reply and no pending match.
    if (m_passThrough) {
        OnRoute(&msg);
        return 0;
    }

    switch (msg.nMsgKind) {
    case MSG_REQUEST: {
        const int r = OnRequest(&msg);
        // A nonzero handler result becomes a reply carrying that result, sent to the router; a
        // zero result sends nothing from here.
        if (r != 0 && m_router) {
            MDL_MSG reply;
            MakeReply(&msg, &reply, r);
            m_router->Enqueue(&reply);
        }
        break;
    }
    case MSG_REPLY: {
        MDL_MSG request;
        // A reply with no kept copy (expired already, duplicated, or never sent by this module)
        // reaches no handler.
        if (TakePending(msg.nSeqNo, &request) == 0)
            OnReply(&msg, &request);
        break;
    }
    case MSG_NOTIFY:
        OnNotify(&msg);
        break;
    default:
        break;
    }
    return 0;
}

void CProcessBase::run()
{
    // Starting at `now` makes the first pass sweep at once.
    auto nextSweep = std::chrono::steady_clock::now();
    while (!m_stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSweep) {
            ExpirePending(now);
            nextSweep = now + std::chrono::seconds(1);
        }
        // While messages remain the loop goes round without napping, but the sweep check still
        // runs on every pass.
        if (ProcessOne() == 0)
            continue;
        std::unique_lock lock(m_queueLock);
        // The empty check is repeated under the lock that `Enqueue` notifies under, so a record
        // appended just before this point is handled without the nap.
        if (m_queue.empty() && !m_stop.load())
            m_queueWake.wait_for(lock, kIdleWait);
    }
}

// The defaults do nothing and return 0, so a request to a module that does not override
// `OnRequest` gets no automatic reply.
int CProcessBase::OnRoute(MDL_MSG*) { return 0; }
int CProcessBase::OnRequest(MDL_MSG*) { return 0; }
int CProcessBase::OnNotify(MDL_MSG*) { return 0; }
int CProcessBase::OnReply(MDL_MSG*, MDL_MSG*) { return 0; }
