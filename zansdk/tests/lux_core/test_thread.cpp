/*
 * Checks the LUX thread wrapper end to end. It covers starting a routine with a parameter and
 * joining it, stack sizing, a suspended start that only runs on Resume, detached threads,
 * LUX_Thread_Exit, priority calls through CLuxThread, and per-thread TLS slots. The helpers run
 * inside the spawned threads: StoreStackSize reports the stack the thread really got, and
 * PostSemaphore signals a LUX semaphore so the test thread can tell that a routine has run. Each
 * semaphore is created before the thread that posts it and destroyed only after that post has been
 * seen.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lux_lock.h"
#include "lux_thread.h"
#include "testsupport.h"

namespace {

// Writes the running thread's stack size into the size_t at param, leaving 0 if the attribute
// query fails, so a zero result means the query failed rather than a zero-byte stack.
uint32_t StoreStackSize(void* param)
{
    pthread_attr_t attr;
    size_t size = 0;
    // pthread_getattr_np reports the attributes the thread actually received, including any
    // rounding of the requested stack size.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        // The attribute object is destroyed only on this branch, because it is initialised only
        // when pthread_getattr_np succeeds.
        pthread_attr_destroy(&attr);
    }
    *static_cast<size_t*>(param) = size;
    return 0;
}

// Creates a thread with the given stack request that starts at once (last argument 0), joins it
// and returns what StoreStackSize saw; the join completes before size is read.
size_t StackOfThreadWith(uint32_t requested)
{
    size_t size = 0;
    LUX_THREAD_T t = LUX_Thread_Create(StoreStackSize, &size, requested, 0);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(LUX_Thread_Wait(t), 0);
    return size;
}

uint32_t PostSemaphore(void* param)
{
    LUX_SemPost(static_cast<LUX_SEM_T*>(param));
    return 0;
}

} // namespace

TEST(LuxThread, RunsRoutineWithParameterAndJoins)
{
    std::atomic<int> value{0};
    // The captureless lambda converts to the plain function pointer the API takes; the last
    // argument 0 starts it at once.
    LUX_THREAD_T t = LUX_Thread_Create(
        [](void* p) -> uint32_t {
            static_cast<std::atomic<int>*>(p)->store(7);
            return 0;
        },
        &value, 0, 0);
    ASSERT_NE(t, nullptr);
    // value is read only after the join, so the store made in the thread is visible here.
    EXPECT_EQ(LUX_Thread_Wait(t), 0);
    EXPECT_EQ(value.load(), 7);

    // A null routine yields a null handle, and waiting on a null handle returns -1.
    EXPECT_EQ(LUX_Thread_Create(nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(LUX_Thread_Wait(nullptr), -1);
}

TEST(LuxThread, StackSizes)
{
    pthread_attr_t def;
    size_t defaultSize = 0;
    // The process default stack size is what a request of 0 must produce.
    ASSERT_EQ(pthread_getattr_default_np(&def), 0);
    pthread_attr_getstacksize(&def, &defaultSize);
    pthread_attr_destroy(&def);

    EXPECT_EQ(StackOfThreadWith(0), defaultSize);
    // 262144 bytes must be honoured, at least, and must differ from the default; the message
    // distinguishes an honoured request from a silent fallback to the default.
    const size_t session = StackOfThreadWith(262144);
    EXPECT_GE(session, 262144u);
    EXPECT_LT(session, defaultSize) << "not the process default";
    // A 1-byte request lies below PTHREAD_STACK_MIN, so the stack the thread gets must be raised
    // to at least that minimum.
    EXPECT_GE(StackOfThreadWith(1), static_cast<size_t>(PTHREAD_STACK_MIN)) << "raised to the system minimum";
    // 1000000 is not a multiple of 4096; the size the thread ends up with must still land on a
    // 4096-byte boundary, for example 1003520 if rounded up.
    EXPECT_EQ(StackOfThreadWith(1000000) % 4096, 0u);
}

TEST(LuxThread, SuspendedThreadStartsOnlyOnResume)
{
    LUX_SEM_T started = nullptr;
    ASSERT_EQ(LUX_SemCreate(&started, 0), 0);
    // A last argument of 1 creates the thread suspended.
    LUX_THREAD_T t = LUX_Thread_Create(PostSemaphore, &started, 0, 1);
    ASSERT_NE(t, nullptr);
    // A timed wait that fails shows the routine has not posted yet.
    EXPECT_EQ(LUX_SemTimedWait(&started, 100), -1) << "ran before Resume";
    // Suspend on a thread that is already suspended fails.
    EXPECT_EQ(LUX_Thread_Suspend(t), -1);
    EXPECT_EQ(LUX_Thread_Resume(t), 0);
    EXPECT_EQ(LUX_SemTimedWait(&started, 10000), 0);
    // A second Resume fails because the thread is no longer suspended.
    EXPECT_EQ(LUX_Thread_Resume(t), -1) << "not suspended any more";
    EXPECT_EQ(LUX_Thread_Wait(t), 0);
    // The semaphore is destroyed only after the join, so the routine can never post to a destroyed
    // semaphore.
    LUX_SemDestroy(&started);
}

TEST(LuxThread, DetachedThreadRuns)
{
    LUX_SEM_T done = nullptr;
    ASSERT_EQ(LUX_SemCreate(&done, 0), 0);
    // CreateDetached returns 1 on success rather than a handle, so the thread cannot be joined and
    // its completion is seen only through the semaphore.
    EXPECT_EQ(LUX_Thread_CreateDetached(PostSemaphore, &done, 131072), 1);
    EXPECT_EQ(LUX_SemTimedWait(&done, 10000), 0);
    // A null routine is refused with 0.
    EXPECT_EQ(LUX_Thread_CreateDetached(nullptr, nullptr, 0), 0);
    LUX_SemDestroy(&done);
}

TEST(LuxThread, ExitEndsThreadAndSelfWaitFails)
{
    // self is filled in by the test thread after Create returns; the thread is created suspended,
    // so self is set before the routine reads it.
    struct Shared {
        LUX_THREAD_T self = nullptr;
        int selfWait = 99;
        bool afterExit = false;
    } shared;
    LUX_THREAD_T t = LUX_Thread_Create(
        [](void* p) -> uint32_t {
            auto* s = static_cast<Shared*>(p);
            // Waiting on its own handle fails with -1.
            s->selfWait = LUX_Thread_Wait(s->self);
            // Exit ends the thread here with code 3, so the rest of the routine does not run.
            LUX_Thread_Exit(3);
            s->afterExit = true; // never reached
            return 0;
        },
        &shared, 0, 1);
    ASSERT_NE(t, nullptr);
    shared.self = t;
    ASSERT_EQ(LUX_Thread_Resume(t), 0);
    // Wait returns 0 although the thread exited with 3, so Wait's result reports the join, not the
    // thread's exit code.
    EXPECT_EQ(LUX_Thread_Wait(t), 0) << "the failed self-wait left the handle open";
    EXPECT_EQ(shared.selfWait, -1);
    EXPECT_FALSE(shared.afterExit);
}

TEST(LuxThread, PriorityCalls)
{
    // A first argument of 0 is refused, and so is 0x12345, which is not a priority class the call
    // accepts.
    EXPECT_EQ(LUX_SetProcessPriority(0, LUX_PRIORITY_CLASS_NORMAL), -1);
    EXPECT_EQ(LUX_SetProcessPriority(1, 0x12345), -1);
    EXPECT_EQ(LUX_Thread_SetPriority(nullptr, 0), -1);

    // A CLuxThread with no thread yet refuses priority calls.
    CLuxThread holder;
    EXPECT_EQ(holder.SetProcessPriority(LUX_PRIORITY_CLASS_NORMAL), -1) << "no thread held yet";
    LUX_SEM_T go = nullptr;
    ASSERT_EQ(LUX_SemCreate(&go, 0), 0);
    // The routine blocks on go, so the thread stays alive while priority and Suspend are tried; it
    // returns 1 if the wait fails.
    ASSERT_EQ(holder.Create(
                  [](void* p) -> uint32_t { return LUX_SemWait(static_cast<LUX_SEM_T*>(p)) == 0 ? 0 : 1; }, &go),
              0);
    // A holder keeps one thread, so a second Create is refused while the first one is held.
    EXPECT_EQ(holder.Create(PostSemaphore, &go), -1) << "one thread per holder";
    EXPECT_EQ(holder.SetPriority(0), 0) << "normal priority of a normal thread";
    // Suspend fails on a thread that was not created suspended.
    EXPECT_EQ(holder.Suspend(), -1);
    ASSERT_EQ(LUX_SemPost(&go), 0);
    // Wait joins the thread and clears the held handle, which is why a second Wait returns -1.
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(holder.Handle(), nullptr);
    EXPECT_EQ(holder.Wait(), -1);
    LUX_SemDestroy(&go);
}

TEST(LuxTls, ValuesArePerThread)
{
    // Slots are non-negative indexes; a negative result would mean failure.
    const int32_t slot = LUX_ThreadTls_Create();
    ASSERT_GE(slot, 0);
    int mine = 0;
    ASSERT_EQ(LUX_ThreadTls_SetValue(slot, &mine), 0);

    constexpr int kThreads = 6;
    int values[kThreads];
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, so each worker uses only its own element of values.
        threads.emplace_back([&, i] {
            // A new thread sees null in the slot, even though the test thread has already stored
            // &mine in it.
            if (LUX_ThreadTls_GetValue(slot) != nullptr)
                return; // a new thread starts empty
            LUX_ThreadTls_SetValue(slot, &values[i]);
            // 1000 repeated reads confirm that the other workers' stores never replace this
            // thread's value.
            for (int r = 0; r < 1000; ++r)
                if (LUX_ThreadTls_GetValue(slot) != &values[i])
                    return;
            // Only workers that pass every check count, so any early return leaves ok below
            // kThreads.
            ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), kThreads);
    EXPECT_EQ(LUX_ThreadTls_GetValue(slot), &mine);
    // After Destroy, every call on the slot is refused.
    EXPECT_EQ(LUX_ThreadTls_Destroy(slot), 0);

    // Slots never created or already destroyed are refused.
    EXPECT_EQ(LUX_ThreadTls_GetValue(slot), nullptr);
    EXPECT_EQ(LUX_ThreadTls_SetValue(slot, &mine), -1);
    EXPECT_EQ(LUX_ThreadTls_Destroy(slot), -1);
    // Negative indexes and 1 << 20 are refused by Set, Get and Destroy alike.
    for (int32_t bad : {-1, -7, 1 << 20}) {
        EXPECT_EQ(LUX_ThreadTls_SetValue(bad, &mine), -1) << bad;
        EXPECT_EQ(LUX_ThreadTls_GetValue(bad), nullptr) << bad;
        EXPECT_EQ(LUX_ThreadTls_Destroy(bad), -1) << bad;
    }
}
