// Fixed and flexible thread pools: limits, waiting for a free worker, many
// items from many threads, retirement of idle workers and clean shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lux_threadpool.h"
#include "testsupport.h"

using halvex::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Jobs that block until the gate opens, counting how many run at once.
struct Gate {
    // The mutex guards the flag and all three counters; the one condition variable wakes both the
    // jobs waiting for the gate to open and anyone waiting for running or finished to change.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int running = 0;
    // peak is the highest number of jobs seen inside Job at the same moment, so a test can check
    // that a pool never ran more items at once than its worker limit, e.g. 10 or 3.
    int peak = 0;
    int finished = 0;

    // The flag is set while the lock is held, so a job that is checking the predicate cannot miss
    // the wake-up; after that, every later Job passes straight through.
    void Open()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    // p must point to a Gate that outlives every job queued with it. running goes up on entry and
    // down on exit, so Running() counts the jobs that are holding a worker right now.
    static void Job(void* p)
    {
        auto* g = static_cast<Gate*>(p);
        std::unique_lock<std::mutex> l(g->m);
        ++g->running;
        if (g->running > g->peak) g->peak = g->running;
        g->cv.notify_all();
        // Bounded: a broken pool must not hang the test run.
        g->cv.wait_for(l, 10s, [g] { return g->open; });
        // This point is reached whether the gate opened or the 10s wait ran out, so Finished()
        // alone does not tell an open from a time-out.
        --g->running;
        ++g->finished;
        g->cv.notify_all();
    }
    int Running()
    {
        std::lock_guard<std::mutex> l(m);
        return running;
    }
    int Finished()
    {
        std::lock_guard<std::mutex> l(m);
        return finished;
    }
};

// Tests reset this counter to 0 before they use it; Count ignores its argument and only adds one.
std::atomic<int> g_counter{0};
void Count(void*) { ++g_counter; }

// Marks one slot of a per-item table, so a duplicate or a lost item shows.
void Mark(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

}  // namespace

// A maximum of 513 workers is refused and 512 is accepted. The five Bad rows cover a zero maximum,
// a negative initial count, an initial count above the maximum, a negative stack size and an idle
// value below -1; each one must yield null, while -1 as the idle value is accepted.
TEST(LuxThreadPool, CreateChecksLimits)
{
    EXPECT_EQ(LUX_ThreadPool_Create(1, 513, 0, -1), nullptr);
    LUX_THREADPOOL* p = LUX_ThreadPool_Create(1, 512, 0, -1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LUX_ThreadPool_GetThreadCount(p), 1);
    EXPECT_EQ(LUX_ThreadPool_Destroy(p), 0);
    // After a successful Destroy, the same handle is refused by both Destroy and Work with -1.
    EXPECT_EQ(LUX_ThreadPool_Destroy(p), -1);  // already gone
    EXPECT_EQ(LUX_ThreadPool_Work(p, Count, nullptr, 0), -1);

    struct Bad {
        int initial, max, stack, idle;
    };
    for (const Bad b : {Bad{0, 0, 0, -1}, Bad{-1, 4, 0, -1}, Bad{5, 4, 0, -1}, Bad{1, 4, -1, -1}, Bad{1, 4, 0, -2}})
        EXPECT_EQ(LUX_ThreadPool_Create(b.initial, b.max, b.stack, b.idle), nullptr);
    EXPECT_EQ(LUX_ThreadPool_Destroy(nullptr), -1);
    EXPECT_EQ(LUX_ThreadPool_Work(nullptr, Count, nullptr, 0), -1);
    int notAPool = 0;
    // The address of an int that was never a pool must be rejected with -1 rather than used as a
    // pool.
    EXPECT_EQ(LUX_ThreadPool_Work(reinterpret_cast<LUX_THREADPOOL*>(&notAPool), Count, nullptr, 0), -1);
    EXPECT_EQ(LUX_ThreadPool_GetThreadCount(nullptr), -1);
}

// The loop stops at the first null out of 70 attempts, so exactly 64 pools can be alive together;
// destroying one frees a slot for a new pool.
TEST(LuxThreadPool, AtMost64Pools)
{
    std::vector<LUX_THREADPOOL*> pools;
    for (int i = 0; i < 70; ++i) {
        LUX_THREADPOOL* p = LUX_ThreadPool_CreateSimple(0, 1);
        if (p == nullptr) break;
        pools.push_back(p);
    }
    EXPECT_EQ(pools.size(), 64u);
    ASSERT_EQ(LUX_ThreadPool_Destroy(pools.back()), 0);
    // Overwriting back() leaves the vector with only live handles, so the final loop destroys each
    // pool once.
    pools.back() = LUX_ThreadPool_CreateSimple(0, 1);
    EXPECT_NE(pools.back(), nullptr);
    for (LUX_THREADPOOL* p : pools) LUX_ThreadPool_Destroy(p);
}

// Ten gated jobs take all ten workers. WorkDefault then fails at once with -1, while Work with a
// wait argument of 1 blocks until a worker frees up.
TEST(LuxThreadPool, EleventhJobWaitsForAFreeWorkerOrFails)
{
    LUX_THREADPOOL* p = LUX_ThreadPool_Create(1, 10, 256 * 1024, -1);
    ASSERT_NE(p, nullptr);
    Gate g;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(LUX_ThreadPool_Work(p, Gate::Job, &g, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 10; }));
    EXPECT_EQ(LUX_ThreadPool_GetThreadCount(p), 10);

    g_counter = 0;
    EXPECT_EQ(LUX_ThreadPool_WorkDefault(p, Count, nullptr), -1);  // all busy, maximum reached

    // -2 is a value Work does not return here, so any change means the blocked call has returned.
    std::atomic<int> waited{-2};
    std::thread caller([&] { waited = LUX_ThreadPool_Work(p, Count, nullptr, 1); });
    // The caller is still blocked for as long as all ten jobs hold their workers; opening the gate
    // lets it return within the same 300ms window.
    EXPECT_FALSE(WaitUntil([&] { return waited != -2; }, 300ms));  // still waiting
    g.Open();
    EXPECT_TRUE(WaitUntil([&] { return waited != -2; }, 300ms));  // the same window sees it return
    caller.join();
    EXPECT_EQ(waited, 0);
    EXPECT_TRUE(WaitUntil([&] { return g_counter == 1; }));
    EXPECT_EQ(g.peak, 10);
    EXPECT_EQ(LUX_ThreadPool_Destroy(p), 0);
    // Destroy has already returned here, so all ten gated jobs must have finished before it did.
    EXPECT_EQ(g.Finished(), 10);
}

TEST(LuxThreadPool, ManyItemsFromManyThreadsRunOnceEach)
{
    // A CPluxThreadPool object holds one pool, so a second Create on the same object returns -1.
    CLuxThreadPool pool;
    ASSERT_EQ(pool.Create(2, 16), 0);
    EXPECT_EQ(pool.Create(2, 16), -1);  // holds one pool
    LUX_THREADPOOL* p = LUX_ThreadPool_Create(2, 16, 128 * 1024, -1);
    ASSERT_NE(p, nullptr);

    constexpr int kThreads = 8, kItems = 400;
    // There is one slot per (thread, item) pair, at index t*400+i; for example, thread 2, item 5
    // is slot 805. A final 0 means an item was lost and a 2 means it ran twice.
    std::vector<std::atomic<int>> seen(kThreads * kItems);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            // With a wait argument of 1, a producer blocks while all 16 workers are busy instead
            // of failing.
            for (int i = 0; i < kItems; ++i) ASSERT_EQ(LUX_ThreadPool_Work(p, Mark, &seen[size_t(t * kItems + i)], 1), 0);
        });
    }
    for (auto& th : producers) th.join();
    ASSERT_EQ(LUX_ThreadPool_Destroy(p), 0);  // waits for the last items
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;

    g_counter = 0;
    // pool.Work takes no wait argument and can refuse while the workers are busy, so each item is
    // retried with yield until it is accepted.
    for (int i = 0; i < 50; ++i) {
        while (pool.Work(Count, nullptr) != 0) std::this_thread::yield();
    }
    EXPECT_TRUE(WaitUntil([] { return g_counter == 50; }));
    EXPECT_EQ(pool.Destroy(), 0);
}

TEST(LuxThreadPool, ExtraWorkersRetireAfterIdleTime)
{
    // Four gated jobs push the pool to its maximum; once they end and the idle value of 50 passes,
    // the three extra workers retire, and the one remaining worker still runs new items.
    LUX_THREADPOOL* p = LUX_ThreadPool_Create(1, 4, 256 * 1024, 50);
    ASSERT_NE(p, nullptr);
    Gate g;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(LUX_ThreadPool_Work(p, Gate::Job, &g, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 4; }));
    g.Open();
    EXPECT_TRUE(WaitUntil([&] { return LUX_ThreadPool_GetThreadCount(p) == 1; }));  // the initial one stays
    g_counter = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(LUX_ThreadPool_Work(p, Count, nullptr, 1), 0);
    EXPECT_TRUE(WaitUntil([] { return g_counter == 3; }));
    EXPECT_EQ(LUX_ThreadPool_Destroy(p), 0);
}

TEST(LuxThreadPool, DestroyLetsRunningWorkFinish)
{
    // An initial count of 0 means workers start on demand; three gated jobs fill the maximum, so
    // the waiter below blocks.
    LUX_THREADPOOL* p = LUX_ThreadPool_Create(0, 3, 0, -1);
    ASSERT_NE(p, nullptr);
    Gate g;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(LUX_ThreadPool_Work(p, Gate::Job, &g, 0), 0);
    std::atomic<int> waiterRc{-2};
    std::thread waiter([&] { waiterRc = LUX_ThreadPool_Work(p, Count, nullptr, 1); });  // blocked: all busy
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 3; }));
    std::atomic<bool> destroyed{false};
    // Destroy runs on its own thread because it blocks until the gated jobs end, and the test
    // thread must stay free to open the gate.
    std::thread destroyer([&] {
        EXPECT_EQ(LUX_ThreadPool_Destroy(p), 0);
        destroyed = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return destroyed.load(); }, 300ms));  // jobs still running
    g.Open();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, 300ms));  // the same window sees the end
    destroyer.join();
    waiter.join();
    // A caller blocked in Work is released with -1 when the pool is destroyed, instead of being
    // left waiting.
    EXPECT_EQ(waiterRc, -1);  // the pool quit while the caller waited
    EXPECT_EQ(g.Finished(), 3);
}

// ---- flexible pool ---------------------------------------------------------------

namespace {
// A flex pool has one callback for all items, so FlexJob tells a gate item from a counter slot by
// comparing the pointer with this global; each flex test sets it and clears it afterwards.
Gate* g_flexGate = nullptr;
void FlexJob(void* p)
{
    if (p == g_flexGate)
        Gate::Job(p);
    else
        Mark(p);
}
}  // namespace

TEST(LuxThreadPoolFlex, GrowsUpToItsMaximumAndRunsEverything)
{
    // Create refuses a worker limit of 0, a null callback and a negative stack size.
    EXPECT_EQ(LUX_ThreadPoolFlex_Create(0, 100, FlexJob, 0), nullptr);
    EXPECT_EQ(LUX_ThreadPoolFlex_Create(3, 100, nullptr, 0), nullptr);
    EXPECT_EQ(LUX_ThreadPoolFlex_Create(3, 100, FlexJob, -1), nullptr);
    EXPECT_EQ(LUX_ThreadPoolFlex_Work(nullptr, nullptr), -1);
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(nullptr), -1);

    Gate g;
    g_flexGate = &g;
    LUX_THREADPOOL_FLEX* p = LUX_ThreadPoolFlex_Create(3, 60000, FlexJob, 256 * 1024);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LUX_ThreadPoolFlex_GetThreadCount(p), 0);  // nothing started yet
    for (int i = 0; i < 10; ++i) ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &g), 0);
    // Of the ten gate items, only three run at once; the other seven wait in the queue and run
    // after Open, so finished reaches 10 with a peak of 3.
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 3; }));
    EXPECT_EQ(LUX_ThreadPoolFlex_GetThreadCount(p), 3);
    g.Open();
    EXPECT_TRUE(WaitUntil([&] { return g.Finished() == 10; }));
    EXPECT_EQ(g.peak, 3);
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(p), 0);
    g_flexGate = nullptr;
}

TEST(LuxThreadPoolFlex, ItemDoesNotWaitBehindABusyWorkerWhileThereIsRoom)
{
    Gate g;
    g_flexGate = &g;
    LUX_THREADPOOL_FLEX* p = LUX_ThreadPoolFlex_Create(4, 60000, FlexJob, 0);
    ASSERT_NE(p, nullptr);
    // One worker, waiting for work.
    std::atomic<int> warmup{0};
    ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &warmup), 0);
    // warmup goes through Mark, so a value of 1 shows that one worker exists and has become idle.
    ASSERT_TRUE(WaitUntil([&] { return warmup == 1; }));
    // Two long items at once: the idle worker takes one, the other needs a
    // worker of its own.
    ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &g), 0);
    ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &g), 0);
    // Both items running together proves that the second one got a new worker rather than queuing
    // behind the first.
    EXPECT_TRUE(WaitUntil([&] { return g.Running() == 2; }));
    g.Open();
    EXPECT_TRUE(WaitUntil([&] { return g.Finished() == 2; }));
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(p), 0);
    g_flexGate = nullptr;
}

TEST(LuxThreadPoolFlex, ManyProducers)
{
    // Eight producers put 500 items each into a pool limited to 8 workers. The test first waits
    // until every slot is non-zero, then after Destroy demands exactly 1 in each.
    LUX_THREADPOOL_FLEX* p = LUX_ThreadPoolFlex_Create(8, 1000, FlexJob, 0x8000);  // 64 KB stacks
    ASSERT_NE(p, nullptr);
    constexpr int kThreads = 8, kItems = 500;
    std::vector<std::atomic<int>> seen(kThreads * kItems);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &seen[size_t(t * kItems + i)]), 0);
        });
    for (auto& th : producers) th.join();
    EXPECT_TRUE(WaitUntil([&] {
        for (auto& s : seen)
            if (s.load() == 0) return false;
        return true;
    }));
    EXPECT_LE(LUX_ThreadPoolFlex_GetThreadCount(p), 8);
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(p), 0);
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST(LuxThreadPoolFlex, ShrinksToOneWorkerWhenIdle)
{
    Gate g;
    g_flexGate = &g;
    LUX_THREADPOOL_FLEX* p = LUX_ThreadPoolFlex_Create(8, 50, FlexJob, 0);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &g), 0);
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 5; }));
    g.Open();
    // Once the five gated items end, the count falls back to one worker, and that worker still
    // takes the later item.
    EXPECT_TRUE(WaitUntil([&] { return LUX_ThreadPoolFlex_GetThreadCount(p) == 1; }));
    std::atomic<int> later{0};
    ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &later), 0);
    EXPECT_TRUE(WaitUntil([&] { return later == 1; }));
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(p), 0);
    g_flexGate = nullptr;
}

TEST(LuxThreadPoolFlex, DestroyDropsQueuedItems)
{
    Gate g;
    g_flexGate = &g;
    // One worker is held by the gate item, so the twenty items queued next cannot start until it
    // ends.
    LUX_THREADPOOL_FLEX* p = LUX_ThreadPoolFlex_Create(1, 0, FlexJob, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &g), 0);
    ASSERT_TRUE(WaitUntil([&] { return g.Running() == 1; }));
    std::vector<std::atomic<int>> queued(20);
    for (auto& q : queued) ASSERT_EQ(LUX_ThreadPoolFlex_Work(p, &q), 0);
    std::atomic<int> late{0};
    std::thread opener([&] {
        // Once the pool refuses work, destroy has begun: let the running
        // item end so that destroy can finish.
        EXPECT_TRUE(WaitUntil([&] { return LUX_ThreadPoolFlex_Work(p, &late) != 0; }));
        g.Open();
    });
    // Destroy blocks on the running gate item until the opener releases it.
    EXPECT_EQ(LUX_ThreadPoolFlex_Destroy(p), 0);
    opener.join();
    EXPECT_EQ(g.Finished(), 1);
    int ran = 0;
    for (auto& q : queued) ran += q.load();
    // Only the gated item is certain to finish; items still in the queue when Destroy began never
    // ran, so fewer than 20 slots are marked.
    EXPECT_LT(ran, 20);  // what was still queued at destroy was dropped
    g_flexGate = nullptr;
}
