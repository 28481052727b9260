// The plug-ins' worker thread: one run of the stored procedure per start,
// procedure changes ignored while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "mythread.h"
#include "testsupport.h"

namespace {

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    void* seen = nullptr;
};

int Record(void* arg)
{
    auto* p = static_cast<Probe*>(arg);
    p->seen = arg;
    ++p->runs;
    return 7;
}

int Block(void* arg)
{
    auto* p = static_cast<Probe*>(arg);
    ++p->runs;
    while (!p->release)
        CMyThread::MSleep(1);
    return 0;
}

TEST(MyThread, RunsTheStoredProcedureOncePerStart)
{
    Probe probe;
    CMyThread t;
    t.start(); // no procedure: ends at once
    ASSERT_TRUE(t.wait(5000));
    t.SetThreadProc(&Record, &probe);
    for (int i = 1; i <= 2; ++i) {
        t.start();
        ASSERT_TRUE(t.wait(5000));
        EXPECT_EQ(probe.runs.load(), i);
        EXPECT_EQ(probe.seen, &probe);
    }
}

TEST(MyThread, KeepsItsProcedureWhileRunning)
{
    Probe blocking, other;
    CMyThread t;
    t.SetThreadProc(&Block, &blocking);
    t.start();
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return blocking.runs.load() == 1; }));
    t.SetThreadProc(&Record, &other); // ignored: the thread runs
    blocking.release = true;
    ASSERT_TRUE(t.wait(5000));
    t.start();
    ASSERT_TRUE(t.wait(5000));
    EXPECT_EQ(blocking.runs.load(), 2);
    EXPECT_EQ(other.runs.load(), 0);
}

} // namespace
