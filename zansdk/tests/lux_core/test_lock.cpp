/*
 * Tests the lock layer: recursive mutexes that only their holder may unlock, the CLuxAutoLock
 * guard, counting semaphores with a maximum count, CLuxSemaphoreEx posting several counts at once,
 * and the atomic helpers. Another thread's view of a mutex is taken with TryLockFromOtherThread,
 * because a recursive mutex always lets its holder in again. Null handles are refused with -1
 * throughout. The contention tests run 8 threads and require exact final counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lux_lock.h"
#include "testsupport.h"

namespace {

// Result of a TryLock made by another thread (the lock is released again).
int TryLockFromOtherThread(LUX_MUTEX_T* m)
{
    // 99 marks the case where the thread never set rc; join before reading makes the value visible
    // here.
    int rc = 99;
    std::thread t([&] {
        rc = LUX_MutexTryLock(m);
        if (rc == 0)
            LUX_MutexUnlock(m);
    });
    t.join();
    return rc;
}

} // namespace

TEST(LuxMutex, ContendedIncrementsAreNotLost)
{
    CLuxMutex mutex;
    long counter = 0; // plain on purpose: only the lock protects it
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Odd threads lock through the guard and even threads through the raw calls, so both paths
        // contend on the same mutex; the total must be 8 * 20000 = 160000.
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                if (i % 2) {
                    CLuxAutoLock g(mutex);
                    ++counter;
                } else {
                    ASSERT_EQ(LUX_MutexLock(mutex.Get()), 0);
                    ++counter;
                    ASSERT_EQ(LUX_MutexUnlock(mutex.Get()), 0);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(LuxMutex, RecursiveForOwnerAndExclusiveForOthers)
{
    LUX_MUTEX_T m;
    ASSERT_EQ(LUX_MutexCreate(&m, -1), 0);
    ASSERT_EQ(LUX_MutexLock(&m), 0);
    ASSERT_EQ(LUX_MutexLock(&m), 0);
    // The mutex is now held three times (two locks and one TryLock) and needs three unlocks before
    // another thread can take it.
    EXPECT_EQ(LUX_MutexTryLock(&m), 0) << "the holder may take it again";
    EXPECT_EQ(TryLockFromOtherThread(&m), -1);

    // Unlock by a thread that does not hold it is refused.
    int foreignUnlock = 99;
    std::thread([&] { foreignUnlock = LUX_MutexUnlock(&m); }).join();
    EXPECT_EQ(foreignUnlock, -1);

    ASSERT_EQ(LUX_MutexUnlock(&m), 0);
    ASSERT_EQ(LUX_MutexUnlock(&m), 0);
    EXPECT_EQ(TryLockFromOtherThread(&m), -1) << "still held once";
    ASSERT_EQ(LUX_MutexUnlock(&m), 0);
    EXPECT_EQ(TryLockFromOtherThread(&m), 0);
    EXPECT_EQ(LUX_MutexDestroy(&m), 0);
}

TEST(LuxMutex, AutoLockReleasedEarlyUnlocksOnce)
{
    CLuxMutex mutex;
    ASSERT_EQ(mutex.Lock(), 0); // held once outside the guard
    {
        CLuxAutoLock guard(mutex);
        // The second Release and the destructor do nothing more, so the hold taken by mutex.Lock()
        // above remains.
        guard.Release();
        guard.Release();
    } // the destructor must not unlock a second time
    EXPECT_EQ(TryLockFromOtherThread(mutex.Get()), -1);
    ASSERT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(TryLockFromOtherThread(mutex.Get()), 0);
}

TEST(LuxMutex, NullArgumentsFail)
{
    EXPECT_EQ(LUX_MutexCreate(nullptr, 0), -1);
    EXPECT_EQ(LUX_MutexDestroy(nullptr), -1);
    EXPECT_EQ(LUX_MutexLock(nullptr), -1);
    EXPECT_EQ(LUX_MutexUnlock(nullptr), -1);
    EXPECT_EQ(LUX_MutexTryLock(nullptr), -1);
    EXPECT_EQ(LUX_SemCreate(nullptr, 0), -1);
    EXPECT_EQ(LUX_SemDestroy(nullptr), -1);
    EXPECT_EQ(LUX_SemWait(nullptr), -1);
    EXPECT_EQ(LUX_SemTimedWait(nullptr, 0), -1);
    EXPECT_EQ(LUX_SemPost(nullptr), -1);
    // A valid pointer to a null semaphore handle is refused too.
    LUX_SEM_T empty = nullptr;
    EXPECT_EQ(LUX_SemPost(&empty), -1);
    EXPECT_EQ(LUX_SemDestroy(&empty), -1);
}

TEST(LuxSemaphore, CountStaysWithinMaximum)
{
    LUX_SEM_T s = nullptr;
    EXPECT_EQ(LUX_SemCreate(&s, 0x10000), -1) << "initial above 0xFFFF";
    // The maximum count is 0xFFFF, so from 0xFFFE one post reaches it and the next is refused
    // until a wait takes one count.
    ASSERT_EQ(LUX_SemCreate(&s, 0xFFFE), 0);
    EXPECT_EQ(LUX_SemPost(&s), 0);
    EXPECT_EQ(LUX_SemPost(&s), -1) << "0xFFFF reached";
    EXPECT_EQ(LUX_SemTimedWait(&s, 0), 0);
    EXPECT_EQ(LUX_SemPost(&s), 0);
    EXPECT_EQ(LUX_SemDestroy(&s), 0);
    // Destroy also resets the handle to null.
    EXPECT_EQ(s, nullptr);

    // Built with count 0 and maximum 2: two posts fill it, and the third is refused; bad starts
    // with 3 above its maximum of 2, so it is invalid.
    CLuxSemaphore two(0, 2);
    ASSERT_TRUE(two.IsValid());
    EXPECT_EQ(two.Post(), 0);
    EXPECT_EQ(two.Post(), 0);
    EXPECT_EQ(two.Post(), -1);
    EXPECT_EQ(two.TimedWait(0), 0);
    EXPECT_EQ(two.Wait(), 0);
    EXPECT_EQ(two.TimedWait(0), -1);

    CLuxSemaphore bad(3, 2);
    EXPECT_FALSE(bad.IsValid());
    EXPECT_EQ(bad.Post(), -1);
}

TEST(LuxSemaphore, TimedWaitTimesOutAndWakesOnPost)
{
    LUX_SEM_T s = nullptr;
    ASSERT_EQ(LUX_SemCreate(&s, 0), 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(LUX_SemTimedWait(&s, 0), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500)) << "0 ms must not block";

    t0 = std::chrono::steady_clock::now();
    // A 120 ms timeout must wait at least the full 120 ms before failing.
    EXPECT_EQ(LUX_SemTimedWait(&s, 120), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(120));

    std::atomic<int> result{99};
    // The post may happen before or after the waiter blocks, and either way the wait returns 0
    // well within its 10 s limit.
    std::thread waiter([&] { result = LUX_SemTimedWait(&s, 10000); });
    ASSERT_EQ(LUX_SemPost(&s), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(LUX_SemDestroy(&s), 0);
}

TEST(LuxSemaphore, ExPostsSeveralCountsAtOnce)
{
    CLuxSemaphoreEx sem;
    EXPECT_EQ(sem.Post(3), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sem.Wait(0), 0);
    EXPECT_EQ(sem.Wait(0), -1);
    // Once drained, one post of 0x7FFFFFFF reaches the maximum, so one more is refused.
    EXPECT_EQ(sem.Post(0x7FFFFFFF), 0);
    EXPECT_EQ(sem.Post(), -1) << "maximum 0x7FFFFFFF";
}

TEST(LuxAtomic, ResultsAndConcurrentIncrements)
{
    LUX_ATOMIC_T w{5};
    // Inc and Dec return the new value, while Add and Exchange return the old one: Add of 10 to 5
    // returns 5 and leaves 15.
    EXPECT_EQ(LUX_AtomicInc(&w), 6u);
    EXPECT_EQ(LUX_AtomicDec(&w), 5u);
    EXPECT_EQ(LUX_AtomicAdd(&w, 10), 5u);
    EXPECT_EQ(w.load(), 15u);
    EXPECT_EQ(LUX_AtomicExchange(&w, 1), 15u);
    // Arguments are target, new value, expected value, and the old value comes back: 1 is not 2,
    // so no swap; 1 matches 1, so 9 is stored.
    EXPECT_EQ(LUX_AtomicCas(&w, 9, 2), 1u) << "no swap on mismatch";
    EXPECT_EQ(w.load(), 1u);
    EXPECT_EQ(LUX_AtomicCas(&w, 9, 1), 1u);
    EXPECT_EQ(w.load(), 9u);

    int a = 0, b = 0;
    std::atomic<void*> p{&a};
    EXPECT_EQ(LUX_AtomicCasPtr(&p, &b, &b), &a);
    EXPECT_EQ(p.load(), &a);
    EXPECT_EQ(LUX_AtomicCasPtr(&p, &b, &a), &a);
    EXPECT_EQ(p.load(), &b);
    EXPECT_EQ(LUX_AtomicCasPtr(nullptr, &b, &a), nullptr);
    // A null target gives 0xFFFFFFFF for the integer helpers and null for the pointer swap.
    EXPECT_EQ(LUX_AtomicInc(nullptr), 0xFFFFFFFFu);

    LUX_ATOMIC_T counter{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < 10000; ++r)
                LUX_AtomicInc(&counter);
        });
    for (auto& t : threads)
        t.join();
    // 8 threads times 10000 increments must give exactly 80000.
    EXPECT_EQ(counter.load(), 80000u);
}
