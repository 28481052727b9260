// The record-search worker: a new search waits only a bounded time for the
// previous answer to return, and a failing search does not end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>

#include "queryworker.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using halvex::test::WaitUntil;

// An answer that outlasts the wait limit: the next search is refused after
// about the limit (the caller is not held longer), and accepted once the
// answer has returned.
TEST(QueryWorker, AnswerOutlastingTheWaitLimitRefusesTheNextSearchUntilItReturns)
{
    constexpr int kLimitMs = 100;
    CQueryWorker worker(kLimitMs);
    std::atomic<bool> answering{false}, release{false}, refusedRan{false}, thirdAnswered{false};
    ASSERT_TRUE(worker.Start([&]() -> CQueryWorker::Answer {
        return [&] {
            answering = true;
            while (!release)
                CMyThread::MSleep(1);
        };
    }));
    ASSERT_TRUE(WaitUntil([&] { return answering.load(); }, 5s));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.Start([&]() -> CQueryWorker::Answer {
        refusedRan = true;
        return nullptr;
    }));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs - 5));
    EXPECT_LT(waited, 3s);

    release = true;
    ASSERT_TRUE(WaitUntil([&] {
        return worker.Start([&]() -> CQueryWorker::Answer { return [&] { thirdAnswered = true; }; });
    }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return thirdAnswered.load(); }, 5s));
    EXPECT_FALSE(refusedRan.load());
}

// A search that throws (no memory, say) leaves the process and the worker
// working: the next search is accepted and answered.
TEST(QueryWorker, SearchThatThrowsFreesTheWorker)
{
    CQueryWorker worker;
    std::atomic<bool> threw{false}, answered{false};
    ASSERT_TRUE(worker.Start([&]() -> CQueryWorker::Answer {
        threw = true;
        throw std::bad_alloc();
    }));
    ASSERT_TRUE(WaitUntil([&] { return threw.load(); }, 5s));
    ASSERT_TRUE(WaitUntil([&] {
        return worker.Start([&]() -> CQueryWorker::Answer { return [&] { answered = true; }; });
    }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }, 5s));
}

// Closing waits for a running search at most its limit; beyond it the search
// runs on to its end, its answer is dropped, and no search starts any more.
TEST(QueryWorker, CloseGivesUpAfterItsLimitAndTheAnswerIsDropped)
{
    constexpr int kLimitMs = 100;
    CQueryWorker worker;
    std::atomic<bool> searching{false}, release{false}, searchEnded{false}, answered{false};
    ASSERT_TRUE(worker.Start([&]() -> CQueryWorker::Answer {
        searching = true;
        while (!release)
            CMyThread::MSleep(1);
        searchEnded = true;
        return [&] { answered = true; };
    }));
    ASSERT_TRUE(WaitUntil([&] { return searching.load(); }, 5s));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.Close(kLimitMs));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs - 5));
    EXPECT_LT(waited, 3s);

    release = true;
    worker.Wait();
    EXPECT_TRUE(searchEnded.load());
    EXPECT_FALSE(answered.load()) << "the answer of a search Close gave up on ran";
    EXPECT_FALSE(worker.Start([]() -> CQueryWorker::Answer { return nullptr; }));
    // A search that ends within the limit is answered before Close returns.
    CQueryWorker quick;
    std::atomic<bool> quickAnswered{false};
    ASSERT_TRUE(quick.Start([&]() -> CQueryWorker::Answer { return [&] { quickAnswered = true; }; }));
    EXPECT_TRUE(quick.Close(5000));
    EXPECT_TRUE(quickAnswered.load());
}

} // namespace
