/*
 * Implements the recursive mutex, the counting semaphore and the atomic-word calls declared in
 * lux_lock.h. The mutex wraps a recursive pthread mutex and keeps its own holder and depth, so an
 * unlock from a thread that does not hold it is refused before it reaches pthread. A semaphore is
 * a heap object whose count and maximum are guarded by a std::mutex, and waiters block on a
 * condition variable; the two semaphore classes each own one handle and forward to the C
 * functions. The atomic calls map onto std::atomic with sequential consistency.
 */
#include "lux_lock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// The thread id is cast to the type of the owner field, so Unlock can compare it with what
// Acquired stored.
unsigned long Self()
{
    return static_cast<unsigned long>(pthread_self());
}

// owner is a plain field; going through atomic_ref lets a non-holder read it in Unlock without a
// data race against the holder's store.
std::atomic_ref<unsigned long> Owner(LUX_MUTEX_T* m)
{
    return std::atomic_ref<unsigned long>(m->owner);
}

void Acquired(LUX_MUTEX_T* m)
{
    // Only the outermost lock records the owner; nested locks just add depth. This runs after the
    // pthread lock succeeded, so only the holder touches depth. Example: lock, lock, unlock leaves
    // depth 1 and the owner unchanged.
    if (m->depth++ == 0)
        Owner(m).store(Self(), std::memory_order_relaxed);
}

} // namespace

int LUX_MutexCreate(LUX_MUTEX_T* m, int32_t /*flag*/)
{
    if (!m)
        return LUX_ERROR;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return LUX_ERROR;
    // The recursive type lets the holder lock again, so pthread's own count moves in step with
    // depth.
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m->owner = 0;
    m->depth = 0;
    return rc == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_MutexDestroy(LUX_MUTEX_T* m)
{
    if (!m)
        return LUX_ERROR;
    return pthread_mutex_destroy(&m->mutex) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_MutexLock(LUX_MUTEX_T* m)
{
    if (!m)
        return LUX_ERROR;
    if (pthread_mutex_lock(&m->mutex) != 0)
        return LUX_ERROR;
    Acquired(m);
    return LUX_OK;
}

int LUX_MutexUnlock(LUX_MUTEX_T* m)
{
    if (!m)
        return LUX_ERROR;
    if (Owner(m).load(std::memory_order_relaxed) != Self() || m->depth == 0)
        return LUX_ERROR; // not held by the caller
    // The owner is cleared before the pthread unlock. Clearing it afterwards could overwrite the
    // id that a new holder has just stored.
    if (--m->depth == 0)
        Owner(m).store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&m->mutex) == 0 ? LUX_OK : LUX_ERROR;
}

int LUX_MutexTryLock(LUX_MUTEX_T* m)
{
    if (!m)
        return LUX_ERROR;
    if (pthread_mutex_trylock(&m->mutex) != 0)
        return LUX_ERROR;
    Acquired(m);
    return LUX_OK;
}

// ---------------------------------------------------------------------------
// Semaphores: a count with an explicit maximum behind a mutex and a condition.

struct LuxSemaphore {
    std::mutex lock;
    std::condition_variable posted;
    uint32_t count = 0;
    uint32_t maximum = 0;
};

int LuxSemCreateMax(LUX_SEM_T* sem, uint32_t initialCount, uint32_t maximumCount)
{
    if (!sem)
        return LUX_ERROR;
    // A maximum of 0 is refused, so a created semaphore can always hold at least one count.
    if (maximumCount == 0 || initialCount > maximumCount)
        return LUX_ERROR;
    auto* s = new (std::nothrow) LuxSemaphore;
    if (!s)
        return LUX_ERROR;
    s->count = initialCount;
    s->maximum = maximumCount;
    *sem = s;
    return LUX_OK;
}

int LUX_SemCreate(LUX_SEM_T* sem, uint32_t initialCount)
{
    return LuxSemCreateMax(sem, initialCount, LUX_SEM_MAX_COUNT);
}

int LUX_SemDestroy(LUX_SEM_T* sem)
{
    if (!sem || !*sem)
        return LUX_ERROR;
    delete *sem;
    *sem = nullptr;
    return LUX_OK;
}

int LUX_SemTimedWait(LUX_SEM_T* sem, int32_t milliseconds)
{
    if (!sem || !*sem)
        return LUX_ERROR;
    LuxSemaphore* s = *sem;
    std::unique_lock<std::mutex> g(s->lock);
    // The predicate is checked again after each wake-up. A spurious wake, or a waiter that lost
    // the count to another thread, goes back to waiting.
    auto ready = [s] { return s->count > 0; };
    if (milliseconds < 0) {
        s->posted.wait(g, ready);
    } else if (!s->posted.wait_for(g, std::chrono::milliseconds(milliseconds), ready)) {
        return LUX_ERROR;
    }
    --s->count;
    return LUX_OK;
}

int LUX_SemWait(LUX_SEM_T* sem)
{
    return LUX_SemTimedWait(sem, -1);
}

int LuxSemPostCount(LUX_SEM_T* sem, uint32_t count)
{
    if (!sem || !*sem || count == 0)
        return LUX_ERROR;
    LuxSemaphore* s = *sem;
    {
        std::lock_guard<std::mutex> g(s->lock);
        // Written as a subtraction so the sum cannot overflow. Example: with maximum 0xFFFF and
        // count 0xFFFE, a post of 1 passes, while a post of 2 fails and leaves the count
        // unchanged.
        if (count > s->maximum - s->count)
            return LUX_ERROR;
        s->count += count;
        // Notified under the lock: a waiter that wakes may destroy the
        // semaphore at once, which must not race with this call.
        if (count == 1)
            s->posted.notify_one();
        else
            s->posted.notify_all();
    }
    return LUX_OK;
}

int LUX_SemPost(LUX_SEM_T* sem)
{
    return LuxSemPostCount(sem, 1);
}

// ---------------------------------------------------------------------------

CLuxSemaphore::CLuxSemaphore(uint32_t initialCount, uint32_t maximumCount)
{
    // The result is ignored; on failure m_sem stays null and IsValid reports false.
    LuxSemCreateMax(&m_sem, initialCount, maximumCount);
}

CLuxSemaphore::~CLuxSemaphore()
{
    // After an explicit Destroy the handle is null, so this call just returns -1.
    Destroy();
}

int CLuxSemaphore::Destroy()
{
    return LUX_SemDestroy(&m_sem);
}

int CLuxSemaphore::Wait()
{
    return LUX_SemWait(&m_sem);
}

int CLuxSemaphore::TimedWait(int32_t milliseconds)
{
    return LUX_SemTimedWait(&m_sem, milliseconds);
}

int CLuxSemaphore::Post()
{
    return LUX_SemPost(&m_sem);
}

CLuxSemaphoreEx::CLuxSemaphoreEx(uint32_t initialCount)
{
    LuxSemCreateMax(&m_sem, initialCount, 0x7FFFFFFFu);
}

CLuxSemaphoreEx::~CLuxSemaphoreEx()
{
    LUX_SemDestroy(&m_sem);
}

int CLuxSemaphoreEx::Post(uint32_t count)
{
    return LuxSemPostCount(&m_sem, count);
}

int CLuxSemaphoreEx::Wait(int32_t milliseconds)
{
    return LUX_SemTimedWait(&m_sem, milliseconds);
}

// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kAtomicNull = 0xFFFFFFFFu;
}

uint32_t LUX_AtomicInc(LUX_ATOMIC_T* word)
{
    // fetch_add returns the previous value, so adding 1 gives the new one; it wraps modulo 2^32.
    return word ? word->fetch_add(1, std::memory_order_seq_cst) + 1 : kAtomicNull;
}

uint32_t LUX_AtomicDec(LUX_ATOMIC_T* word)
{
    return word ? word->fetch_sub(1, std::memory_order_seq_cst) - 1 : kAtomicNull;
}

uint32_t LUX_AtomicAdd(LUX_ATOMIC_T* word, uint32_t addend)
{
    return word ? word->fetch_add(addend, std::memory_order_seq_cst) : kAtomicNull;
}

uint32_t LUX_AtomicExchange(LUX_ATOMIC_T* word, uint32_t value)
{
    return word ? word->exchange(value, std::memory_order_seq_cst) : kAtomicNull;
}

uint32_t LUX_AtomicCas(LUX_ATOMIC_T* word, uint32_t newValue, uint32_t comparand)
{
    if (!word)
        return kAtomicNull;
    uint32_t expected = comparand;
    // On failure the call writes the current value into expected. On success expected still holds
    // the comparand, which equals the old value. A caller detects success by comparing the result
    // with the comparand.
    word->compare_exchange_strong(expected, newValue, std::memory_order_seq_cst);
    return expected; // the previous value either way
}

void* LUX_AtomicCasPtr(std::atomic<void*>* word, void* newValue, void* comparand)
{
    if (!word)
        return nullptr;
    void* expected = comparand;
    word->compare_exchange_strong(expected, newValue, std::memory_order_seq_cst);
    return expected;
}
