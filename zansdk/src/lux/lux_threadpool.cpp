/*
 * Runs caller routines on two kinds of worker pools built on raw pthreads and a
 * mutex-and-condition-variable semaphore. The fixed pool lives in a static table of records. Each
 * of its slots owns at most one worker, and LUX_ThreadPool_Work hands one routine to an idle slot,
 * starting a worker if room is left, through the slot's fields and a semaphore post; it can wait
 * on the pool's condition variable until a worker frees up. Workers beyond `initial` retire after
 * idleMs without work. The flexible pool runs one fixed routine over a queue of parameters, grows
 * up to max threads as items queue, shrinks on idle timeouts, and shares its state between the
 * handle and every worker.
 */
#include "lux_threadpool.h"

#include "lux_init.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>


namespace {

// Counting semaphore with a timed wait.
class Sem {
public:
    // The count persists, so a post made before anyone waits is not lost.
    void Post()
    {
        std::lock_guard<std::mutex> l(m_);
        ++count_;
        cv_.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return count_ > 0; });
        --count_;
    }
    bool TimedWait(int ms)
    {
        std::unique_lock<std::mutex> l(m_);
        // Returns false only when the count stayed zero for the whole period; the predicate form
        // also absorbs spurious wakeups.
        if (!cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return count_ > 0; })) return false;
        --count_;
        return true;
    }
    bool TryWait()
    {
        std::lock_guard<std::mutex> l(m_);
        if (count_ == 0) return false;
        --count_;
        return true;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> l(m_);
        // Discards posts left over from an earlier use, e.g. a slot whose previous worker retired.
        count_ = 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    unsigned count_ = 0;
};

// Starts a thread with the given stack size, rounded up to what the system
// accepts. With `out`, the thread is joinable and its id is stored there;
// without, it is detached.
bool StartThread(std::function<void()> fn, size_t stackSize, pthread_t* out)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (stackSize != 0) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Raised to PTHREAD_STACK_MIN, then rounded to whole pages: 100000 bytes with 4096-byte
        // pages becomes 102400.
        size_t size = stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stackSize;
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    if (out == nullptr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The callable moves to the heap and the new thread owns it, deleting it after the call; only
    // when creation fails is it deleted here.
    auto* task = new std::function<void()>(std::move(fn));
    pthread_t t;
    const int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete task;
        return false;
    }
    if (out != nullptr) *out = t;
    return true;
}

}  // namespace

// ---- fixed pool ----------------------------------------------------------------

namespace {

// One per position in a fixed pool. routine, param, idle, quit and hasThread are read and written
// under the pool's mutex; sem gets one post per handoff or stop request.
struct Slot {
    int index = 0;
    LUX_THREADPOOL* pool = nullptr;
    bool idle = false;       // free for work
    bool quit = false;
    bool hasThread = false;  // false: empty slot
    pthread_t thread{};
    Sem sem;
    LUX_WORK_ROUTINE routine = nullptr;
    void* param = nullptr;
};

}  // namespace

// A record in the static table; inUse is claimed and released under the table's mutex, the rest
// under m. With idleMs -1 every worker stays forever, otherwise only slots below initial do.
// current counts slots that have a thread.
struct LUX_THREADPOOL {
    bool inUse = false;
    bool quit = false;
    int max = 0;
    int initial = 0;
    int current = 0;
    size_t stackSize = 0;
    int idleMs = -1;
    int callers = 0;  // Work calls inside the pool, awaited by destroy
    std::mutex m;
    std::condition_variable changed;  // a worker became free or retired, or quit
    std::unique_ptr<Slot[]> slots;
};

namespace {

struct PoolTable {
    std::mutex m;
    LUX_THREADPOOL pools[LUX_MAX_THREADPOOLS];
};

PoolTable& Table()
{
    // Heap-allocated and never destroyed, so the table outlives static destruction.
    static PoolTable& t = *new PoolTable();
    return t;
}

bool KnownPool(const LUX_THREADPOOL* p)
{
    // Compared as addresses: the handle may be any value a caller passes.
    PoolTable& t = Table();
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(&t.pools[0]);
    const auto end = reinterpret_cast<uintptr_t>(&t.pools[LUX_MAX_THREADPOOLS]);
    // Accepts only the exact start address of a record, refusing any other pointer; whether the
    // record is in use is checked later under its own lock.
    return a >= first && a < end && (a - first) % sizeof(LUX_THREADPOOL) == 0;
}

void WorkerMain(Slot* s)
{
    LUX_THREADPOOL* p = s->pool;
    // Written before the thread started; constant for the pool's life.
    const bool forever = p->idleMs == -1 || s->index < p->initial;
    for (;;) {
        bool got = true;
        if (forever)
            s->sem.Wait();
        else
            got = s->sem.TimedWait(p->idleMs);

        std::unique_lock<std::mutex> l(p->m);
        // A post may arrive between the timeout and taking the lock; TryWait consumes it so work
        // handed to this slot is not abandoned.
        if (!got && !s->sem.TryWait()) {
            // Idle too long: retire and free the slot.
            s->hasThread = false;
            s->idle = false;
            --p->current;
            // Nobody joins a retiring worker, so it detaches itself; with hasThread already false,
            // StopWorkers will not try to join it.
            pthread_detach(pthread_self());
            p->changed.notify_all();
            return;
        }
        LUX_WORK_ROUTINE routine = s->routine;
        void* param = s->param;
        s->routine = nullptr;
        s->param = nullptr;
        // Work handed over before a stop still runs: the caller was told it
        // was taken.
        if (routine != nullptr) {
            // The routine runs without the lock so other slots can be handed work meanwhile.
            l.unlock();
            routine(param);
            l.lock();
            // A stopping slot stays non-idle so Work cannot hand it more; the notify wakes Work
            // callers waiting for a free worker.
            if (!s->quit) s->idle = true;
            p->changed.notify_all();
        }
        if (s->quit) return;
    }
}

// Under p->m.
bool StartWorker(LUX_THREADPOOL* p, Slot* s)
{
    // Marked idle before the thread exists, so Work can hand it a routine at once; the post waits
    // in the semaphore until the worker reads it.
    s->idle = true;
    s->quit = false;
    s->routine = nullptr;
    s->param = nullptr;
    s->sem.Reset();
    if (!StartThread([s] { WorkerMain(s); }, p->stackSize, &s->thread)) {
        s->idle = false;
        LUX_OutputDebugString("LUX_CreateThread_Local: thread not started, step 3");
        return false;
    }
    s->hasThread = true;
    ++p->current;
    return true;
}

// Stops every worker; the caller holds l on p->m.
void StopWorkers(LUX_THREADPOOL* p, std::unique_lock<std::mutex>& l)
{
    for (;;) {
        Slot* s = nullptr;
        // Rescans each round because the lock is dropped during the join and workers may retire
        // meanwhile.
        for (int i = 0; i < p->max && s == nullptr; ++i)
            if (p->slots[i].hasThread) s = &p->slots[i];
        if (s == nullptr) return;
        s->idle = false;
        s->quit = true;
        s->sem.Post();
        const pthread_t t = s->thread;
        // Released for the join, since the worker needs p->m to see quit and return.
        l.unlock();
        pthread_join(t, nullptr);
        l.lock();
        s->hasThread = false;
        --p->current;
    }
}

void ReleaseRecord(LUX_THREADPOOL* p)
{
    // Slots are freed before the record is marked free, so the next Create never finds old slots.
    p->slots.reset();
    std::lock_guard<std::mutex> t(Table().m);
    p->inUse = false;
}

}  // namespace

LUX_THREADPOOL* LUX_ThreadPool_Create(int initial, int max, int stackSize, int idleMs)
{
    if (max > MAX_THREAD_PER_THREADPOOL) {
        LUX_OutputDebugString("LUX_ThreadPool_Create: maximum %d above %d, step 1", max, MAX_THREAD_PER_THREADPOOL);
        return nullptr;
    }
    // initial 0 is allowed; workers are then started only by Work.
    if (max < 1 || initial < 0 || initial > max || stackSize < 0 || idleMs < -1) return nullptr;

    PoolTable& t = Table();
    LUX_THREADPOOL* p = nullptr;
    {
        std::lock_guard<std::mutex> l(t.m);
        for (auto& rec : t.pools) {
            if (!rec.inUse) {
                rec.inUse = true;
                p = &rec;
                break;
            }
        }
    }
    if (p == nullptr) {
        LUX_OutputDebugString("LUX_ThreadPool_Create: no free pool record, step 2");
        return nullptr;
    }

    std::unique_lock<std::mutex> l(p->m);
    p->quit = false;
    p->max = max;
    p->initial = initial;
    p->current = 0;
    p->callers = 0;
    p->stackSize = stackSize == 0 ? 0x100000 : size_t(stackSize);
    p->idleMs = idleMs;
    p->slots.reset(new Slot[size_t(max)]);
    for (int i = 0; i < max; ++i) {
        p->slots[i].index = i;
        p->slots[i].pool = p;
    }
    for (int i = 0; i < initial; ++i) {
        if (!StartWorker(p, &p->slots[i])) {
            LUX_OutputDebugString("LUX_InitThread_Local: initial thread %d not started, step 1", i);
            LUX_OutputDebugString("LUX_ThreadPool_Create: initial threads not started, step 3");
            // After a failed start, the workers already started are joined before the record is
            // released.
            p->quit = true;
            StopWorkers(p, l);
            l.unlock();
            ReleaseRecord(p);
            return nullptr;
        }
    }
    return p;
}

LUX_THREADPOOL* LUX_ThreadPool_CreateDefault(int initial, int max, int stackSize)
{
    return LUX_ThreadPool_Create(initial, max, stackSize, -1);
}

LUX_THREADPOOL* LUX_ThreadPool_CreateSimple(int initial, int max)
{
    return LUX_ThreadPool_Create(initial, max, 0, -1);
}

int LUX_ThreadPool_Work(LUX_THREADPOOL* p, LUX_WORK_ROUTINE routine, void* param, int wait)
{
    if (!KnownPool(p) || routine == nullptr) {
        LUX_OutputDebugString("LUX_ThreadPool_Work: bad parameters, step 1");
        return LUX_FAIL;
    }
    std::unique_lock<std::mutex> l(p->m);
    if (!p->inUse || p->quit) return LUX_FAIL;
    // Destroy waits for callers to reach 0 before stopping workers, so no caller is still scanning
    // the slots.
    ++p->callers;
    int rc = LUX_FAIL;
    for (;;) {
        if (p->quit) break;
        Slot* s = nullptr;
        for (int i = 0; i < p->max && s == nullptr; ++i)
            if (p->slots[i].hasThread && p->slots[i].idle) s = &p->slots[i];
        // A new worker starts only when none is idle and room is left, in the first slot without a
        // thread. Example: max 2 with one busy worker gives the second slot a thread; with both
        // busy and wait set, the caller waits until a worker finishes or retires.
        if (s == nullptr && p->current < p->max) {
            for (int i = 0; i < p->max && s == nullptr; ++i)
                if (!p->slots[i].hasThread) s = &p->slots[i];
            // A failed start ends the call with LUX_FAIL instead of waiting.
            if (s != nullptr && !StartWorker(p, s)) break;
        }
        if (s != nullptr) {
            s->idle = false;
            s->routine = routine;
            s->param = param;
            s->sem.Post();
            rc = LUX_OK;
            break;
        }
        if (!wait) {
            LUX_OutputDebugString("LUX_CreateThread_Local: maximum of %d threads reached, step 1", p->max);
            break;
        }
        // Woken by a finished routine, a retirement or Destroy, after which the slots are scanned
        // again.
        p->changed.wait(l);
    }
    --p->callers;
    // Lets a Destroy waiting for callers to reach 0 see this decrement.
    p->changed.notify_all();
    return rc;
}

int LUX_ThreadPool_WorkDefault(LUX_THREADPOOL* pool, LUX_WORK_ROUTINE routine, void* param)
{
    return LUX_ThreadPool_Work(pool, routine, param, 0);
}

int LUX_ThreadPool_Destroy(LUX_THREADPOOL* p)
{
    if (!KnownPool(p)) {
        LUX_OutputDebugString("LUX_ThreadPool_Destroy: null pool, step 1");
        return LUX_FAIL;
    }
    std::unique_lock<std::mutex> l(p->m);
    if (!p->inUse || p->quit) return LUX_FAIL;
    // Setting quit makes waiting Work callers leave, and a second Destroy of the same pool fails.
    // Routines already handed over still run before their worker exits.
    p->quit = true;
    p->changed.notify_all();
    p->changed.wait(l, [p] { return p->callers == 0; });
    StopWorkers(p, l);
    l.unlock();
    ReleaseRecord(p);
    return LUX_OK;
}

int LUX_ThreadPool_GetThreadCount(LUX_THREADPOOL* p)
{
    if (!KnownPool(p)) {
        LUX_OutputDebugString("LUX_GetIdle_Local: null pool, step 1");
        return LUX_FAIL;
    }
    std::lock_guard<std::mutex> l(p->m);
    // Counts busy and idle workers alike.
    return p->inUse ? p->current : LUX_FAIL;
}

// ---- flexible pool ---------------------------------------------------------------

namespace {

// idle counts workers between announcing themselves and waking; pending holds parameters for the
// single routine; work gets one post per queued item and one per worker on destroy.
struct FlexState {
    std::mutex m;
    std::condition_variable exited;  // current reached 0 after quit
    Sem work;
    int max = 0;
    int current = 0;
    int idle = 0;
    int idleMs = 0;
    size_t stackSize = 0;
    bool quit = false;
    LUX_WORK_ROUTINE routine = nullptr;
    std::deque<void*> pending;
};

// Each worker holds the state, so the last one may finish its bookkeeping
// after destroy has stopped waiting.
void FlexWorker(const std::shared_ptr<FlexState>& st)
{
    std::unique_lock<std::mutex> l(st->m);
    for (;;) {
        // Items still queued when quit is seen are not run; Destroy discards them.
        if (st->quit) break;
        ++st->idle;
        // The last worker never retires, so it needs no idle clock (an idle
        // time of 0 would otherwise spin).
        const bool forever = st->idleMs <= 0 || st->current == 1;
        l.unlock();
        bool got = true;
        if (forever)
            st->work.Wait();
        else
            got = st->work.TimedWait(st->idleMs);
        l.lock();
        --st->idle;
        // A timeout retires this worker only while others remain.
        if (!got && st->current > 1) break;
        if (st->quit) break;
        // A wake with an empty queue, e.g. one whose item another worker already took, just loops
        // back to waiting.
        if (!st->pending.empty()) {
            void* param = st->pending.front();
            st->pending.pop_front();
            l.unlock();
            st->routine(param);
            l.lock();
        }
    }
    // The last worker out wakes Destroy.
    if (--st->current == 0) st->exited.notify_all();
}

}  // namespace

struct LUX_THREADPOOL_FLEX {
    std::shared_ptr<FlexState> st;
};

LUX_THREADPOOL_FLEX* LUX_ThreadPoolFlex_Create(int max, int idleMs, LUX_WORK_ROUTINE routine, int stackSize)
{
    if (max <= 0 || stackSize < 0 || routine == nullptr) return nullptr;
    auto* pool = new (std::nothrow) LUX_THREADPOOL_FLEX;
    if (pool == nullptr) return nullptr;
    pool->st = std::make_shared<FlexState>();
    FlexState& st = *pool->st;
    st.max = max;
    st.idleMs = idleMs;
    st.routine = routine;
    // A nonzero size up to 0xFFFF becomes 0x10000 and 0 becomes 0x100000; e.g. 4096 gives 65536.
    // No thread starts until the first item arrives.
    st.stackSize = stackSize > 0xFFFF ? size_t(stackSize) : stackSize > 0 ? 0x10000 : 0x100000;
    return pool;
}

int LUX_ThreadPoolFlex_Work(LUX_THREADPOOL_FLEX* pool, void* param)
{
    if (pool == nullptr) return LUX_FAIL;
    const std::shared_ptr<FlexState>& st = pool->st;
    {
        std::lock_guard<std::mutex> l(st->m);
        if (st->quit) return LUX_FAIL;
        st->pending.push_back(param);
        // A worker counts as idle until it wakes, so "no idle worker" alone
        // would leave an item waiting behind a busy worker while there is
        // room: grow whenever the queued items outnumber the idle workers.
        if (int(st->pending.size()) > st->idle && st->current < st->max) {
            // current is raised before the thread starts, so other callers count it and do not
            // start extra workers.
            ++st->current;
            std::shared_ptr<FlexState> keep = st;
            // The lambda holds its own shared_ptr so the state outlives the handle while this
            // worker runs.
            if (!StartThread([keep] { FlexWorker(keep); }, st->stackSize, nullptr)) {
                --st->current;
                // With no worker left to take the item, it comes off the queue and the call fails;
                // otherwise it stays queued for the existing workers.
                if (st->current == 0) {
                    st->pending.pop_back();
                    return LUX_FAIL;
                }
            }
        }
    }
    // Posted after the lock is released; each post lets one worker take one item.
    st->work.Post();
    return LUX_OK;
}

int LUX_ThreadPoolFlex_Destroy(LUX_THREADPOOL_FLEX* pool)
{
    if (pool == nullptr) return LUX_FAIL;
    {
        // The local copy keeps the state alive through the wait, independently of the handle.
        std::shared_ptr<FlexState> st = pool->st;
        std::unique_lock<std::mutex> l(st->m);
        st->quit = true;
        // One post per worker wakes each waiting worker so it sees quit.
        for (int i = 0; i < st->current; ++i) st->work.Post();
        st->exited.wait(l, [&] { return st->current == 0; });
        st->pending.clear();
    }
    delete pool;
    return LUX_OK;
}

int LUX_ThreadPoolFlex_GetThreadCount(LUX_THREADPOOL_FLEX* pool)
{
    if (pool == nullptr) return LUX_FAIL;
    std::lock_guard<std::mutex> l(pool->st->m);
    // Includes workers that are counted but not yet running.
    return pool->st->current;
}
