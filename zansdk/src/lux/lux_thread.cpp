/*
 * Wraps pthreads in handle-based threads that can start held at a gate, and adds process priority,
 * thread-local slots and sleeping. Each handle is a heap LuxThread record made by StartThread and
 * released by Wait or Detach; a detached thread frees its own record once its gate opens.
 * Thread-local slots expose pthread keys as indexes, checked against a table of keys in use, so an
 * index never created or already destroyed fails before reaching pthreads. CLuxThread holds at
 * most one handle and forwards to the free functions.
 */
#include "lux_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>

// One record per thread handle. tid is filled by pthread_create; the gate fields are shared by the
// creating thread, LUX_Thread_Resume and the thread itself.
struct LuxThread {
    pthread_t tid{};
    LUX_THREAD_PROC routine = nullptr;
    void* param = nullptr;
    bool detached = false;
    // Start gate for threads created suspended.
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool suspended = false;
};

namespace {

void* ThreadTrampoline(void* arg)
{
    auto* t = static_cast<LuxThread*>(arg);
    {
        std::unique_lock<std::mutex> g(t->gateLock);
        // Threads not created suspended pass straight through; suspended ones block until
        // LUX_Thread_Resume clears the flag under gateLock.
        t->gateOpened.wait(g, [t] { return !t->suspended; });
    }
    // routine and param are copied first because a detached thread deletes the record before
    // running them.
    LUX_THREAD_PROC routine = t->routine;
    void* param = t->param;
    // A detached thread owns its record; nobody else touches it after start.
    if (t->detached)
        delete t;
    uint32_t code = routine(param);
    // The exit code travels as the thread's result pointer.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

size_t EffectiveStackSize(uint32_t requested)
{
    size_t size = requested;
    // Example: a request of 10000 with a minimum of 16384 and 4096-byte pages gives 16384; 20000
    // gives 20480.
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && size < static_cast<size_t>(minimum))
        size = static_cast<size_t>(minimum);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
    return size;
}

LuxThread* StartThread(LUX_THREAD_PROC routine, void* param, uint32_t stackSize, bool suspended,
                       bool detached)
{
    if (!routine)
        return nullptr;
    auto* t = new (std::nothrow) LuxThread;
    if (!t)
        return nullptr;
    t->routine = routine;
    t->param = param;
    t->suspended = suspended;
    t->detached = detached;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete t;
        return nullptr;
    }
    bool ok = true;
    if (stackSize != 0)
        ok = pthread_attr_setstacksize(&attr, EffectiveStackSize(stackSize)) == 0;
    if (ok && detached)
        ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok)
        ok = pthread_create(&t->tid, &attr, ThreadTrampoline, t) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        delete t;
        return nullptr;
    }
    return t;
}

} // namespace

LUX_THREAD_T LUX_Thread_Create(LUX_THREAD_PROC routine, void* param, uint32_t stackSize,
                               int32_t createSuspended)
{
    return StartThread(routine, param, stackSize, createSuspended != 0, false);
}

int LUX_Thread_CreateDetached(LUX_THREAD_PROC routine, void* param, uint32_t stackSize)
{
    // Only the pointer's nullness is used, because the thread may already have freed its record.
    return StartThread(routine, param, stackSize, false, true) ? 1 : 0;
}

int LUX_Thread_Wait(LUX_THREAD_T thread)
{
    if (!thread)
        return LUX_ERROR;
    // A thread waiting for itself would wait for ever; whether the system
    // notices is left open, so it is refused here and the handle stays valid.
    if (pthread_equal(thread->tid, pthread_self()))
        return LUX_ERROR;
    // On failure the record is kept and the handle stays usable; on success it is freed and the
    // handle must not be used again.
    if (pthread_join(thread->tid, nullptr) != 0)
        return LUX_ERROR;
    delete thread;
    return LUX_OK;
}

int LUX_Thread_Detach(LUX_THREAD_T thread)
{
    if (!thread)
        return LUX_ERROR;
    if (pthread_detach(thread->tid) != 0)
        return LUX_ERROR;
    // The record is freed here; the thread does not free it, since its detached flag is still
    // false.
    delete thread;
    return LUX_OK;
}

void LUX_Thread_Exit(uint32_t exitCode)
{
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

int LUX_Thread_Suspend(LUX_THREAD_T /*thread*/)
{
    return LUX_ERROR;
}

int LUX_Thread_Resume(LUX_THREAD_T thread)
{
    if (!thread)
        return LUX_ERROR;
    {
        std::lock_guard<std::mutex> g(thread->gateLock);
        if (!thread->suspended)
            return LUX_ERROR;
        // Resuming twice fails because the flag is already false; the notify follows the unlock so
        // the woken thread can take the lock at once.
        thread->suspended = false;
    }
    thread->gateOpened.notify_all();
    return LUX_OK;
}

int LUX_Thread_SetPriority(LUX_THREAD_T thread, int32_t priority)
{
    if (!thread)
        return LUX_ERROR;
    return pthread_setschedprio(thread->tid, priority) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_SetProcessPriority(int32_t flag, uint32_t priorityClass)
{
    if (flag == 0)
        return LUX_ERROR;
    // Classes map to nice values from 19 (idle) to -20 (realtime); a negative value usually needs
    // privileges, so setpriority may refuse it.
    int niceValue = 0;
    switch (priorityClass) {
    case LUX_PRIORITY_CLASS_NORMAL: niceValue = 0; break;
    case LUX_PRIORITY_CLASS_IDLE: niceValue = 19; break;
    case LUX_PRIORITY_CLASS_HIGH: niceValue = -10; break;
    case LUX_PRIORITY_CLASS_REALTIME: niceValue = -20; break;
    case LUX_PRIORITY_CLASS_BELOW_NORMAL: niceValue = 10; break;
    case LUX_PRIORITY_CLASS_ABOVE_NORMAL: niceValue = -5; break;
    default: return LUX_ERROR;
    }
    return setpriority(PRIO_PROCESS, 0, niceValue) == 0 ? LUX_OK : LUX_ERROR;
}

// ---------------------------------------------------------------------------
// Thread-local slots over pthread keys. A table of the keys handed out lets
// an index that was never created (or already destroyed) fail cleanly
// instead of reaching the system with a stale key.

namespace {

constexpr int kMaxSlots = PTHREAD_KEYS_MAX;

std::mutex& SlotLock()
{
    static std::mutex m;
    return m;
}

// Indexed directly by key value; LUX_ThreadTls_Create accepts only keys below kMaxSlots.
bool g_slotUsed[kMaxSlots];

bool SlotValid(int32_t index)
{
    if (index < 0 || index >= kMaxSlots)
        return false;
    std::lock_guard<std::mutex> g(SlotLock());
    return g_slotUsed[index];
}

} // namespace

int32_t LUX_ThreadTls_Create()
{
    pthread_key_t key;
    // Keys have no destructor, so values left in a slot are not released when a thread ends.
    if (pthread_key_create(&key, nullptr) != 0)
        return LUX_ERROR;
    // A key number too large for the table is given back, since its use could not be tracked.
    if (key >= static_cast<pthread_key_t>(kMaxSlots)) {
        pthread_key_delete(key);
        return LUX_ERROR;
    }
    std::lock_guard<std::mutex> g(SlotLock());
    g_slotUsed[key] = true;
    return static_cast<int32_t>(key);
}

int LUX_ThreadTls_SetValue(int32_t index, void* value)
{
    if (!SlotValid(index))
        return LUX_ERROR;
    return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0 ? LUX_OK : LUX_ERROR;
}

void* LUX_ThreadTls_GetValue(int32_t index)
{
    if (!SlotValid(index))
        return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

int LUX_ThreadTls_Destroy(int32_t index)
{
    if (index < 0 || index >= kMaxSlots)
        return LUX_ERROR;
    std::lock_guard<std::mutex> g(SlotLock());
    if (!g_slotUsed[index])
        return LUX_ERROR;
    // The slot is marked free before pthread_key_delete, so it stays free even when that call
    // fails.
    g_slotUsed[index] = false;
    return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0 ? LUX_OK : LUX_ERROR;
}

void LUX_Sleep(uint32_t milliseconds)
{
    // Example: 2500 ms becomes 2 s and 500000000 ns.
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the remaining time into ts, so after a signal the sleep resumes with only
    // what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void LUX_USleep(uint32_t microseconds)
{
    // Below 1000 microseconds the sleep is zero; 1999 sleeps 1 ms.
    LUX_Sleep(microseconds / 1000);
}

// ---------------------------------------------------------------------------

int CLuxThread::Create(LUX_THREAD_PROC routine, void* param, uint32_t stackSize, int32_t createSuspended)
{
    if (m_thread)
        return LUX_ERROR; // one thread per holder
    m_thread = LUX_Thread_Create(routine, param, stackSize, createSuspended);
    return m_thread ? LUX_OK : LUX_ERROR;
}

int CLuxThread::Wait()
{
    if (LUX_Thread_Wait(m_thread) != LUX_OK)
        return LUX_ERROR;
    // Cleared only after a successful join, so a failed Wait leaves the handle for another try.
    m_thread = nullptr;
    return LUX_OK;
}

int CLuxThread::Suspend()
{
    return LUX_Thread_Suspend(m_thread);
}

int CLuxThread::Resume()
{
    return LUX_Thread_Resume(m_thread);
}

int CLuxThread::SetPriority(int32_t priority)
{
    return LUX_Thread_SetPriority(m_thread, priority);
}

int CLuxThread::SetProcessPriority(uint32_t priorityClass)
{
    // Requires a thread handle even though the change applies to the whole process, not to that
    // thread.
    if (!m_thread)
        return LUX_ERROR;
    return LUX_SetProcessPriority(1, priorityClass);
}
