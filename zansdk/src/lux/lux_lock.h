// Locks, semaphores and atomic words of the portable runtime.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "lux_types.h"

// A recursive in-process lock, embedded by value in its owner. The thread
// that holds it may lock it again; each lock needs its own unlock.
struct LUX_MUTEX_T {
    pthread_mutex_t mutex;
    // Holder and depth, so that an unlock by another thread is refused
    // before it reaches the system. `owner` is read by other threads through
    // atomic access; `depth` only by the holder.
    unsigned long owner;
    uint32_t depth;
};

// The flag is accepted for compatibility and not read.
int LUX_MutexCreate(LUX_MUTEX_T* m, int32_t flag = -1);
int LUX_MutexDestroy(LUX_MUTEX_T* m);
int LUX_MutexLock(LUX_MUTEX_T* m);
int LUX_MutexUnlock(LUX_MUTEX_T* m);
// 0 when taken (also by the holder itself), -1 when another thread holds it.
int LUX_MutexTryLock(LUX_MUTEX_T* m);

// Counting semaphore handle; every operation takes its address.
struct LuxSemaphore;
using LUX_SEM_T = LuxSemaphore*;

#define LUX_SEM_MAX_COUNT 0xFFFFu

// Maximum count 0xFFFF; an initial count above it fails.
int LUX_SemCreate(LUX_SEM_T* sem, uint32_t initialCount);
int LUX_SemDestroy(LUX_SEM_T* sem);
int LUX_SemWait(LUX_SEM_T* sem);
// 0 when a count was taken; -1 on time-out. A negative time waits without limit.
int LUX_SemTimedWait(LUX_SEM_T* sem, int32_t milliseconds);
// -1 when the count would pass the maximum.
int LUX_SemPost(LUX_SEM_T* sem);

// Runtime-internal forms behind the semaphore classes: a chosen maximum, and
// a post of several counts at once (all or nothing).
int LuxSemCreateMax(LUX_SEM_T* sem, uint32_t initialCount, uint32_t maximumCount);
int LuxSemPostCount(LUX_SEM_T* sem, uint32_t count);

// Atomic operations on 32-bit words, all with full barriers. A null word
// gives 0xFFFFFFFF (null for the pointer form).
using LUX_ATOMIC_T = std::atomic<uint32_t>;
uint32_t LUX_AtomicInc(LUX_ATOMIC_T* word);                    // new value
uint32_t LUX_AtomicDec(LUX_ATOMIC_T* word);                    // new value
uint32_t LUX_AtomicAdd(LUX_ATOMIC_T* word, uint32_t addend);   // previous value
uint32_t LUX_AtomicExchange(LUX_ATOMIC_T* word, uint32_t value); // previous value
uint32_t LUX_AtomicCas(LUX_ATOMIC_T* word, uint32_t newValue, uint32_t comparand); // previous
void* LUX_AtomicCasPtr(std::atomic<void*>* word, void* newValue, void* comparand);   // previous

// Owner of one LUX_MUTEX_T.
class CLuxMutex {
public:
    CLuxMutex() : CLuxMutex(-1) {}
    explicit CLuxMutex(int32_t flag) { LUX_MutexCreate(&m_mutex, flag); }
    ~CLuxMutex() { LUX_MutexDestroy(&m_mutex); }
    CLuxMutex(const CLuxMutex&) = delete;
    CLuxMutex& operator=(const CLuxMutex&) = delete;

    int Lock() { return LUX_MutexLock(&m_mutex); }
    int Unlock() { return LUX_MutexUnlock(&m_mutex); }
    int TryLock() { return LUX_MutexTryLock(&m_mutex); }
    LUX_MUTEX_T* Get() { return &m_mutex; }

private:
    LUX_MUTEX_T m_mutex;
};

// The same as CLuxMutex, for owners that delete through a base pointer.
class CLuxMutexEx {
public:
    CLuxMutexEx() : CLuxMutexEx(-1) {}
    explicit CLuxMutexEx(int32_t flag) { LUX_MutexCreate(&m_mutex, flag); }
    virtual ~CLuxMutexEx() { LUX_MutexDestroy(&m_mutex); }
    CLuxMutexEx(const CLuxMutexEx&) = delete;
    CLuxMutexEx& operator=(const CLuxMutexEx&) = delete;

    int Lock() { return LUX_MutexLock(&m_mutex); }
    int Unlock() { return LUX_MutexUnlock(&m_mutex); }
    int TryLock() { return LUX_MutexTryLock(&m_mutex); }
    LUX_MUTEX_T* Get() { return &m_mutex; }

private:
    LUX_MUTEX_T m_mutex;
};

// Scoped guard: locks in the constructor, unlocks once in Release or the
// destructor, whichever comes first.
class CLuxAutoLock {
public:
    explicit CLuxAutoLock(LUX_MUTEX_T* m) : m_mutex(m) { LUX_MutexLock(m_mutex); }
    explicit CLuxAutoLock(CLuxMutex& m) : CLuxAutoLock(m.Get()) {}
    explicit CLuxAutoLock(CLuxMutexEx& m) : CLuxAutoLock(m.Get()) {}
    ~CLuxAutoLock() { Release(); }
    CLuxAutoLock(const CLuxAutoLock&) = delete;
    CLuxAutoLock& operator=(const CLuxAutoLock&) = delete;

    void Release()
    {
        if (m_mutex) {
            LUX_MutexUnlock(m_mutex);
            m_mutex = nullptr;
        }
    }

private:
    LUX_MUTEX_T* m_mutex;
};

// Semaphore with a chosen maximum count.
class CLuxSemaphore {
public:
    CLuxSemaphore(uint32_t initialCount, uint32_t maximumCount);
    ~CLuxSemaphore();
    CLuxSemaphore(const CLuxSemaphore&) = delete;
    CLuxSemaphore& operator=(const CLuxSemaphore&) = delete;

    int Destroy();
    int Wait();
    int TimedWait(int32_t milliseconds);
    int Post();
    bool IsValid() const { return m_sem != nullptr; }

private:
    LUX_SEM_T m_sem = nullptr;
};

// Counting semaphore with maximum 0x7FFFFFFF.
class CLuxSemaphoreEx {
public:
    explicit CLuxSemaphoreEx(uint32_t initialCount = 0);
    virtual ~CLuxSemaphoreEx();
    CLuxSemaphoreEx(const CLuxSemaphoreEx&) = delete;
    CLuxSemaphoreEx& operator=(const CLuxSemaphoreEx&) = delete;

    int Post(uint32_t count);
    int Post() { return Post(1); }
    // A negative time waits without limit.
    int Wait(int32_t milliseconds);

private:
    LUX_SEM_T m_sem = nullptr;
};
