/*
 * Keeps a fixed table of priority message queues whose records are allocated once and reused, so a
 * queue handle is always a pointer into that table. Each queue is a singly linked list sorted by
 * priority and guarded by its own mutex, while one table-wide lock serialises create, destroy and
 * the release at shutdown. A generation counter on each record lets a blocked receiver notice that
 * its queue was destroyed or recreated. Alongside sit a pointer queue that pairs a deque with a
 * counting semaphore, and a condition variable built on std::condition_variable that counts its
 * waiters and pending signals.
 */
#include "lux_msgq.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "lux_init.h"

namespace {

// One stored message: a copy of the sender's fields plus the link to the next node, allocated by
// Send and deleted by Recv, by FreeMessages, or by Send itself when the queue turns out not to be
// in use.
struct MsgNode {
    uint32_t type;
    uint32_t priority;
    uint32_t length;
    uint8_t data[LUX_MSGQ_MAX_DATA];
    MsgNode* next;
};

} // namespace

// The records live for the whole process, so a handle of a destroyed queue
// still points at a valid mutex and can be refused cleanly.
struct LuxMsgQueue {
    std::mutex lock;
    std::condition_variable dataReady;
    bool inUse = false;
    uint64_t generation = 0; // changes on every create and destroy
    // Number of nodes in the list: raised by Send, lowered by Recv and reset to zero whenever the
    // list is freed or the slot is claimed.
    uint32_t count = 0;
    // Highest priority first; Recv always takes this node.
    MsgNode* head = nullptr;
};

namespace {

// The array is created with new on first use and never deleted, so the records outlive static
// destruction and every handle keeps pointing at a live mutex; the function-local static makes
// that first construction thread-safe.
std::array<LuxMsgQueue, LUX_MSGQ_MAX_QUEUES>& Queues()
{
    static auto& queues = *new std::array<LuxMsgQueue, LUX_MSGQ_MAX_QUEUES>();
    return queues;
}

// Held by Create, Destroy and MsgQFini so a slot cannot be claimed and released at once; it is
// always taken before a queue's own lock, never after.
std::mutex& TableLock()
{
    static std::mutex m;
    return m;
}

// Compares addresses with every slot, so a pointer that was never handed out is refused before it
// is dereferenced or locked.
bool IsRecord(LUX_MSGQ_T q)
{
    for (auto& r : Queues())
        if (&r == q)
            return true;
    return false;
}

// Caller holds q.lock.
void FreeMessages(LuxMsgQueue& q)
{
    while (q.head) {
        MsgNode* n = q.head;
        q.head = n->next;
        delete n;
    }
    q.count = 0;
}

// The generation is raised under the lock and every waiter is then notified, so a Recv blocked on
// this queue wakes, sees the changed generation and fails instead of taking a message that a later
// queue in the same slot receives.
void ReleaseQueue(LuxMsgQueue& q)
{
    {
        std::lock_guard<std::mutex> g(q.lock);
        FreeMessages(q);
        q.inUse = false;
        ++q.generation;
    }
    q.dataReady.notify_all();
}

// The table starts clear; the release of the runtime frees queues left over.
int MsgQInit(int)
{
    return LUX_OK;
}

// inUse is read under the queue lock and the queue is then released under a second lock; the table
// lock held throughout keeps Create from claiming the slot in between.
void MsgQFini(int)
{
    std::lock_guard<std::mutex> t(TableLock());
    for (auto& q : Queues()) {
        bool used;
        {
            std::lock_guard<std::mutex> g(q.lock);
            used = q.inUse;
        }
        if (used)
            ReleaseQueue(q);
    }
}

// Evaluated during static initialisation, so the init and release steps are registered before any
// call into this file.
const bool g_registered = LuxRegisterInitStep(LUX_INIT_ORDER_MSGQ, MsgQInit, MsgQFini) == LUX_OK;

} // namespace

// Takes the first free slot in table order, testing each under its own lock. Example: with slots 0
// and 1 in use the handle is &Queues()[2]; with all LUX_MSGQ_MAX_QUEUES slots in use the result is
// LUX_ERROR and *queue is untouched.
int LUX_MsgQ_Create(LUX_MSGQ_T* queue)
{
    (void)g_registered;
    if (!queue)
        return LUX_ERROR;
    std::lock_guard<std::mutex> t(TableLock());
    for (auto& q : Queues()) {
        std::lock_guard<std::mutex> g(q.lock);
        if (!q.inUse) {
            q.inUse = true;
            ++q.generation;
            q.count = 0;
            q.head = nullptr;
            *queue = &q;
            return LUX_OK;
        }
    }
    return LUX_ERROR;
}

// IsRecord runs before any lock so a foreign pointer is never locked; inUse is checked again under
// the table lock, so a second destroy of the same handle returns LUX_ERROR.
int LUX_MsgQ_Destroy(LUX_MSGQ_T queue)
{
    if (!queue || !IsRecord(queue))
        return LUX_ERROR;
    std::lock_guard<std::mutex> t(TableLock());
    {
        std::lock_guard<std::mutex> g(queue->lock);
        if (!queue->inUse)
            return LUX_ERROR;
    }
    ReleaseQueue(*queue);
    return LUX_OK;
}

// The node is allocated and filled before the queue lock is taken, so the lock covers only the
// list walk and the insertion.
int LUX_MsgQ_Send(LUX_MSGQ_T queue, const LUX_MSGQ_MSG* msg)
{
    if (!queue || !msg || !IsRecord(queue) || msg->length > LUX_MSGQ_MAX_DATA)
        return LUX_ERROR;
    auto* node = new (std::nothrow) MsgNode;
    if (!node)
        return LUX_ERROR;
    node->type = msg->type;
    node->priority = msg->priority;
    node->length = msg->length;
    std::memcpy(node->data, msg->data, msg->length);
    node->next = nullptr;
    {
        std::lock_guard<std::mutex> g(queue->lock);
        if (!queue->inUse) {
            delete node;
            return LUX_ERROR;
        }
        // After every message of higher or equal priority.
        MsgNode** link = &queue->head;
        // Walks past every node of higher or equal priority. Example: with priorities 5, 5, 3
        // queued, a new 5 goes between the second 5 and the 3, keeping arrival order among equals,
        // and a new 9 becomes the head.
        while (*link && (*link)->priority >= node->priority)
            link = &(*link)->next;
        node->next = *link;
        *link = node;
        ++queue->count;
    }
    // One message can satisfy only one receiver, so one waiter is woken.
    queue->dataReady.notify_one();
    return LUX_OK;
}

int LUX_MsgQ_Recv(LUX_MSGQ_T queue, LUX_MSGQ_MSG* msg, int32_t timeoutMs)
{
    if (!queue || !msg || !IsRecord(queue))
        return LUX_ERROR;
    // The deadline is fixed before the lock is taken, so time spent waiting for the mutex counts
    // against the time-out; for a negative time-out the deadline is not used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> g(queue->lock);
    if (!queue->inUse)
        return LUX_ERROR;
    // A changed generation means the queue was destroyed, and possibly recreated, while this
    // thread waited.
    const uint64_t generation = queue->generation;
    auto ready = [&] { return queue->head != nullptr || queue->generation != generation; };
    if (timeoutMs < 0)
        queue->dataReady.wait(g, ready);
    else if (!queue->dataReady.wait_until(g, deadline, ready))
        return LUX_ERROR;
    // The generation check comes before the head check: if a new queue in the same slot already
    // holds messages, this receiver still fails rather than taking them.
    if (queue->generation != generation)
        return LUX_ERROR; // destroyed while waiting

    MsgNode* n = queue->head;
    queue->head = n->next;
    --queue->count;
    // The node is already unlinked and owned by this thread, so the copy of up to
    // LUX_MSGQ_MAX_DATA bytes runs without the queue lock.
    g.unlock();

    // The caller's length is the buffer size, capped at LUX_MSGQ_MAX_DATA. Example: room 100 and a
    // 120-byte message gives LUX_ERROR, and the message is gone because it was already removed
    // from the list.
    const uint32_t room = msg->length > LUX_MSGQ_MAX_DATA ? LUX_MSGQ_MAX_DATA : msg->length;
    int rc = LUX_ERROR;
    if (n->length <= room) {
        msg->type = n->type;
        msg->priority = n->priority;
        msg->length = n->length;
        std::memcpy(msg->data, n->data, n->length);
        rc = LUX_OK;
    }
    delete n;
    return rc;
}

// ---------------------------------------------------------------------------

int CLuxQueue::Push(void* item)
{
    {
        // The mutex covers only the deque; the semaphore is posted after it is released.
        CLuxAutoLock g(m_mutex);
        m_items.push_back(item);
    }
    // Each pushed item adds exactly one semaphore count, which Pop consumes before it looks at the
    // deque.
    return m_sem.Post();
}

int CLuxQueue::Pop(void** item, int32_t timeoutMs)
{
    if (!item)
        return LUX_ERROR;
    const bool unlimited = timeoutMs < 0;
    // For a negative time-out the deadline is not used and each wait passes -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    for (;;) {
        int32_t left = -1;
        if (!unlimited) {
            // Rounded up so a remainder of 0.4 ms waits 1 ms instead of 0; a deadline already
            // passed gives 0, which still takes a count that is available.
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = rest.count() > 0 ? static_cast<int32_t>(rest.count()) : 0;
        }
        // A failed wait, including a time-out, ends the call with LUX_ERROR.
        if (m_sem.Wait(left) != LUX_OK)
            return LUX_ERROR;
        CLuxAutoLock g(m_mutex);
        // Clear drops items but not their counts; such a count finds the
        // queue empty and the wait goes on for the time left.
        if (!m_items.empty()) {
            *item = m_items.front();
            m_items.pop_front();
            return LUX_OK;
        }
    }
}

void CLuxQueue::Clear()
{
    CLuxAutoLock g(m_mutex);
    m_items.clear();
}

// ---------------------------------------------------------------------------
// Condition variable: a waiter registers under the internal lock before it
// lets go of the caller's mutex, so a signal given after that cannot be lost.
// Broadcast wakes the waiters of the current generation only.

struct LuxCond {
    std::mutex lock;
    std::condition_variable cv;
    // Threads currently inside CondWaitImpl, counted under lock.
    uint32_t waiters = 0;
    uint32_t wakeOne = 0;     // signals not yet taken
    uint64_t generation = 0;  // advanced by broadcast
};

// The condition is heap-allocated here and deleted only by LUX_CondDestroy, which also clears the
// caller's handle.
int LUX_CondCreate(LUX_COND_T* cond)
{
    if (!cond)
        return LUX_ERROR;
    auto* c = new (std::nothrow) LuxCond;
    if (!c)
        return LUX_ERROR;
    *cond = c;
    return LUX_OK;
}

int LUX_CondDestroy(LUX_COND_T* cond)
{
    if (!cond || !*cond)
        return LUX_ERROR;
    delete *cond;
    *cond = nullptr;
    return LUX_OK;
}

namespace {

// The internal lock is taken before the caller's mutex is released, so a Signal or Broadcast
// issued after that release can only run once this thread is counted in waiters.
int CondWaitImpl(LUX_COND_T c, LUX_MUTEX_T* mutex, int64_t milliseconds)
{
    if (!c || !mutex)
        return LUX_ERROR;
    std::unique_lock<std::mutex> g(c->lock);
    if (LUX_MutexUnlock(mutex) != LUX_OK)
        return LUX_ERROR; // the caller did not hold it
    ++c->waiters;
    const uint64_t generation = c->generation;
    // Woken either by a broadcast since this wait began or by a signal that no waiter has taken
    // yet.
    auto woken = [&] { return c->generation != generation || c->wakeOne > 0; };
    bool ok;
    if (milliseconds < 0) {
        c->cv.wait(g, woken);
        ok = true;
    } else {
        ok = c->cv.wait_for(g, std::chrono::milliseconds(milliseconds), woken);
    }
    // Only a signal is consumed here: notify_all wakes every waiter, but the first to retake the
    // lock lowers wakeOne to zero and the rest go back to waiting; a waiter released by broadcast
    // takes no signal.
    if (ok && c->generation == generation)
        --c->wakeOne;
    // The internal lock is released before the caller's mutex is retaken; taking them the other
    // way round could deadlock against a thread that holds the caller's mutex and calls Signal.
    --c->waiters;
    g.unlock();
    // Retaken on every path, including time-out, so the caller always returns holding the mutex.
    LUX_MutexLock(mutex);
    return ok ? LUX_OK : LUX_ERROR;
}

} // namespace

int LUX_CondWait(LUX_COND_T cond, LUX_MUTEX_T* mutex)
{
    return CondWaitImpl(cond, mutex, -1);
}

int LUX_CondTimedWait(LUX_COND_T cond, LUX_MUTEX_T* mutex, uint32_t milliseconds)
{
    // The unsigned time is widened to int64_t, so a timed wait is never the unlimited -1 case.
    return CondWaitImpl(cond, mutex, milliseconds);
}

int LUX_CondSignal(LUX_COND_T cond)
{
    if (!cond)
        return LUX_ERROR;
    {
        std::lock_guard<std::mutex> g(cond->lock);
        // Every waiter already has a pending signal. Example: 2 waiters and 2 pending signals, so
        // a third signal would wake nobody and is dropped.
        if (cond->waiters <= cond->wakeOne)
            return LUX_OK; // nobody left to wake
        ++cond->wakeOne;
        // Under the lock: a woken waiter may destroy the condition at once.
        cond->cv.notify_all();
    }
    return LUX_OK;
}

int LUX_CondBroadcast(LUX_COND_T cond)
{
    if (!cond)
        return LUX_ERROR;
    {
        std::lock_guard<std::mutex> g(cond->lock);
        if (cond->waiters == 0)
            return LUX_OK;
        // All current waiters wake through the new generation, so pending signals are cleared and
        // are not left over for later waiters.
        ++cond->generation;
        cond->wakeOne = 0;
        cond->cv.notify_all();
    }
    return LUX_OK;
}
