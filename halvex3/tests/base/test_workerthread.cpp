// The generic worker thread and the owner pattern built on it.
#include "base/workerthread.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <atomic>

using halvex::test::WaitUntil;

namespace {

struct Owner {
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::atomic<int> steps{0};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

int CountRun(void* user)
{
    ++static_cast<Owner*>(user)->runs;
    return 0;
}

int Loop(void* user)
{
    auto* o = static_cast<Owner*>(user);
    o->steps = 0;
    while (!o->stop.load()) {
        ++o->steps;
        CMyThread::MSleep(1);
    }
    return 0;
}

int WaitForRelease(void* user)
{
    auto* o = static_cast<Owner*>(user);
    ++o->runs;
    for (int i = 0; i < 10000 && !o->release.load(); ++i)
        CMyThread::MSleep(1);
    o->finished = true;
    return 0;
}

// Runs for a short, bounded while unless released earlier.
int RunBriefly(void* user)
{
    auto* o = static_cast<Owner*>(user);
    ++o->runs;
    for (int i = 0; i < 100 && !o->release.load(); ++i)
        CMyThread::MSleep(1);
    o->finished = true;
    return 0;
}

} // namespace

TEST(WorkerThread, WithoutProcedureEndsAtOnce)
{
    CMyThread t;
    t.start();
    EXPECT_TRUE(t.wait(QDeadlineTimer(5000)));
    EXPECT_TRUE(t.isFinished());
}

TEST(WorkerThread, EachStartRunsTheProcedureOnceFromTheBeginning)
{
    Owner o;
    CMyThread t;
    t.SetThreadProc(CountRun, &o);
    for (int i = 1; i <= 3; ++i) {
        t.start(QThread::InheritPriority);
        ASSERT_TRUE(t.wait(QDeadlineTimer(5000)));
        EXPECT_EQ(o.runs.load(), i);
    }
}

TEST(WorkerThread, OwnerLoopStopsOnItsFlag)
{
    Owner o;
    CMyThread t;
    t.SetThreadProc(Loop, &o);
    t.start(QThread::InheritPriority);
    ASSERT_TRUE(WaitUntil([&] { return o.steps.load() >= 3; }));
    o.stop = true;
    EXPECT_TRUE(t.wait(QDeadlineTimer(5000)));

    // A second start begins the procedure afresh.
    o.stop = false;
    t.start();
    ASSERT_TRUE(WaitUntil([&] { return o.steps.load() >= 1; }));
    o.stop = true;
    EXPECT_TRUE(t.wait(QDeadlineTimer(5000)));
}

TEST(WorkerThread, DestroyingARunningThreadWaitsForTheProcedure)
{
    Owner o;
    auto* t = new CMyThread;
    t->SetThreadProc(RunBriefly, &o);
    t->start();
    ASSERT_TRUE(WaitUntil([&] { return o.runs.load() == 1; }));
    delete t;  // must neither abort nor return before the procedure ends
    EXPECT_TRUE(o.finished.load());
}

TEST(WorkerThread, ProcedureIsNotSwappedWhileRunning)
{
    Owner a, b;
    CMyThread t;
    t.SetThreadProc(WaitForRelease, &a);
    t.start();
    ASSERT_TRUE(WaitUntil([&] { return a.runs.load() == 1; }));
    t.SetThreadProc(CountRun, &b);  // ignored
    a.release = true;
    ASSERT_TRUE(t.wait(QDeadlineTimer(5000)));
    t.start();
    ASSERT_TRUE(t.wait(QDeadlineTimer(5000)));
    EXPECT_EQ(a.runs.load(), 2);
    EXPECT_EQ(b.runs.load(), 0);
}
