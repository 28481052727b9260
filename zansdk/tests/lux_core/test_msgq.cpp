/*
 * Tests cover three parts of the core library: the handle-based message queue, the `CLuxQueue`
 * pointer queue and the condition-variable calls. `Msg` and `Buffer` build zeroed message records,
 * and `Queue` gives each test its own handle that is destroyed when the test leaves. The
 * message-queue tests check priority then arrival order, timeouts, length and handle checks, a
 * table of 100 queues, wake-up on destroy and ordering under several producers. `CondFixture`
 * counts waiters under one shared mutex so the main thread knows when they are blocked before it
 * signals or broadcasts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "lux_msgq.h"
#include "testsupport.h"

using halvex::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Zeroes the whole record so unused data bytes and fields compare predictably, then sets the
// length from the text. Callers keep `data` within `LUX_MSGQ_MAX_DATA` bytes, because the copy
// below is not bounded here.
std::unique_ptr<LUX_MSGQ_MSG> Msg(uint32_t type, uint32_t priority, const std::string& data = "")
{
    auto m = std::make_unique<LUX_MSGQ_MSG>();
    memset(m.get(), 0, sizeof *m);
    m->type = type;
    m->priority = priority;
    m->length = static_cast<uint32_t>(data.size());
    memcpy(m->data, data.data(), data.size());
    return m;
}

// A receive buffer of the given size.
std::unique_ptr<LUX_MSGQ_MSG> Buffer(uint32_t size = LUX_MSGQ_MAX_DATA)
{
    auto m = Msg(0, 0);
    // In a receive buffer the length is the room offered to `LUX_MsgQ_Recv`, not a message size.
    // Recv overwrites it with the received length, so a buffer reused across calls needs it reset
    // each time.
    m->length = size;
    return m;
}

// The destructor skips a null handle, so a test that destroys the queue itself sets `q` to null
// afterwards.
struct Queue {
    LUX_MSGQ_T q = nullptr;
    Queue() { EXPECT_EQ(LUX_MsgQ_Create(&q), 0); }
    ~Queue()
    {
        if (q)
            LUX_MsgQ_Destroy(q);
    }
};

} // namespace

TEST(LuxMsgQ, HigherPriorityFirstAndFifoAmongEquals)
{
    Queue q;
    // Types 0 to 3 get priorities 1, 5, 5 and 3. The larger number leaves first and equal
    // priorities keep their send order, giving types 1, 2, 3 and then 0.
    const uint32_t prios[] = {1, 5, 5, 3};
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(LUX_MsgQ_Send(q.q, Msg(i, prios[i], "m" + std::to_string(i)).get()), 0);
    const uint32_t expectTypes[] = {1, 2, 3, 0};
    for (uint32_t t : expectTypes) {
        auto b = Buffer();
        // A timeout of 0 does not wait; it succeeds here only because the queue still holds
        // messages.
        ASSERT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 0), 0);
        EXPECT_EQ(b->type, t);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->length), "m" + std::to_string(t));
    }
}

TEST(LuxMsgQ, ReceiveTimesOutOnEmptyQueue)
{
    Queue q;
    auto b = Buffer();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 200), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 200ms);
    // The upper bound only catches a wait that never ends; scheduling delay can stretch the 200
    // ms.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 0), -1);
}

TEST(LuxMsgQ, LengthsAndHandlesAreChecked)
{
    Queue q;
    auto big = Msg(1, 1);
    // One byte over the maximum is rejected, while exactly the maximum is accepted below.
    big->length = LUX_MSGQ_MAX_DATA + 1;
    EXPECT_EQ(LUX_MsgQ_Send(q.q, big.get()), -1);
    big->length = LUX_MSGQ_MAX_DATA;
    memset(big->data, 0x5A, LUX_MSGQ_MAX_DATA);
    ASSERT_EQ(LUX_MsgQ_Send(q.q, big.get()), 0);
    ASSERT_EQ(LUX_MsgQ_Send(q.q, Msg(2, 1, "next").get()), 0);

    // Too small a buffer drops the message; the next one is intact.
    auto small = Buffer(100);
    // 100 bytes cannot hold the full-size message, so Recv returns -1 and the message is discarded
    // rather than kept at the head.
    EXPECT_EQ(LUX_MsgQ_Recv(q.q, small.get(), 0), -1);
    auto b = Buffer(0xFFFFFFFF); // larger than the record: held to its size
    ASSERT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 0), 0);
    EXPECT_EQ(b->type, 2u);
    EXPECT_EQ(b->length, 4u);

    EXPECT_EQ(LUX_MsgQ_Create(nullptr), -1);
    EXPECT_EQ(LUX_MsgQ_Send(nullptr, b.get()), -1);
    EXPECT_EQ(LUX_MsgQ_Send(q.q, nullptr), -1);
    EXPECT_EQ(LUX_MsgQ_Recv(nullptr, b.get(), 0), -1);
    EXPECT_EQ(LUX_MsgQ_Recv(q.q, nullptr, 0), -1);
    EXPECT_EQ(LUX_MsgQ_Destroy(nullptr), -1);
    int notAQueue = 0;
    // The address of an ordinary int is not a handle the queue created, so Send refuses it.
    EXPECT_EQ(LUX_MsgQ_Send(reinterpret_cast<LUX_MSGQ_T>(&notAQueue), b.get()), -1);

    ASSERT_EQ(LUX_MsgQ_Destroy(q.q), 0);
    EXPECT_EQ(LUX_MsgQ_Destroy(q.q), -1);
    EXPECT_EQ(LUX_MsgQ_Send(q.q, b.get()), -1) << "destroyed";
    EXPECT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 0), -1);
    // Prevents the `Queue` destructor from destroying the handle a second time.
    q.q = nullptr;
}

TEST(LuxMsgQ, TableHoldsOneHundredQueues)
{
    std::vector<LUX_MSGQ_T> all;
    LUX_MSGQ_T q = nullptr;
    // The cap of 200 ends the loop even if Create never failed; the expectation pins the table at
    // exactly 100.
    while (all.size() < 200 && LUX_MsgQ_Create(&q) == 0)
        all.push_back(q);
    EXPECT_EQ(all.size(), 100u);
    ASSERT_EQ(LUX_MsgQ_Destroy(all.back()), 0);
    // Destroying one queue frees its slot, so the next Create succeeds even though the table was
    // full.
    ASSERT_EQ(LUX_MsgQ_Create(&q), 0) << "a released record is reused";
    // The vector keeps the new handle so the cleanup loop destroys every live queue.
    all.back() = q;
    for (auto x : all)
        EXPECT_EQ(LUX_MsgQ_Destroy(x), 0);
}

TEST(LuxMsgQ, DestroyWakesWaitingReceiver)
{
    LUX_MSGQ_T q = nullptr;
    ASSERT_EQ(LUX_MsgQ_Create(&q), 0);
    // 99 is a marker for "Recv has not returned yet".
    std::atomic<int> result{99};
    std::thread receiver([&] {
        auto b = Buffer();
        // A timeout of -1 waits with no limit, so only the destroy below can end this call.
        result = LUX_MsgQ_Recv(q, b.get(), -1);
    });
    // Let the receiver block, then pull the queue away; the same window
    // that saw no return sees the one the destroy causes.
    EXPECT_FALSE(WaitUntil([&] { return result.load() != 99; }, 300ms));
    ASSERT_EQ(LUX_MsgQ_Destroy(q), 0);
    EXPECT_TRUE(WaitUntil([&] { return result.load() != 99; }, 300ms));
    receiver.join();
    EXPECT_EQ(result.load(), -1);
}

TEST(LuxMsgQ, ManyProducersOneConsumer)
{
    Queue q;
    // 4 producers times 500 messages gives 2000 messages, all at priority 1, with bodies such as
    // "2:17".
    constexpr int kProducers = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                const std::string body = std::to_string(p) + ":" + std::to_string(i);
                // An ASSERT failing here returns only from the producer's lambda, not from the
                // test.
                ASSERT_EQ(LUX_MsgQ_Send(q.q, Msg(p, 1, body).get()), 0);
            }
        });
    std::vector<int> next(kProducers, 0);
    int received = 0;
    auto b = Buffer();
    while (received < kProducers * kEach) {
        // Restores the full room each round, because the previous Recv left the last message's
        // length here.
        b->length = LUX_MSGQ_MAX_DATA;
        // Ten seconds turns a lost message into a failure instead of a hang.
        ASSERT_EQ(LUX_MsgQ_Recv(q.q, b.get(), 10000), 0);
        const int p = static_cast<int>(b->type);
        ASSERT_LT(p, kProducers);
        // Equal priorities keep each producer's order.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), b->length),
                  std::to_string(p) + ":" + std::to_string(next[p]));
        ++next[p];
        ++received;
    }
    for (auto& t : producers)
        t.join();
}

TEST(LuxQueue, PushPopAcrossThreadsAndTimeout)
{
    // `CLuxQueue` carries bare pointers and hands them out in the order they were pushed.
    CLuxQueue queue;
    int items[3];
    for (auto& i : items)
        ASSERT_EQ(queue.Push(&i), 0);
    void* out = nullptr;
    for (auto& i : items) {
        ASSERT_EQ(queue.Pop(&out, 0), 0);
        EXPECT_EQ(out, &i);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.Pop(&out, 100), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    // A null output pointer is refused even with a timeout of 0.
    EXPECT_EQ(queue.Pop(nullptr, 0), -1);

    std::thread producer([&] {
        // The integers travel as pointer values; with one producer they must come out as 1, 2, ...
        // 2000.
        for (intptr_t i = 1; i <= 2000; ++i)
            queue.Push(reinterpret_cast<void*>(i));
    });
    for (intptr_t i = 1; i <= 2000; ++i) {
        ASSERT_EQ(queue.Pop(&out, 10000), 0);
        ASSERT_EQ(reinterpret_cast<intptr_t>(out), i);
    }
    producer.join();
}

TEST(LuxQueue, PopAfterClearWaitsInsteadOfReadingEmptyQueue)
{
    CLuxQueue queue;
    int a = 0, b = 0;
    queue.Push(&a);
    queue.Push(&a);
    queue.Clear(); // two counts remain on the semaphore
    void* out = nullptr;
    // The queue holds nothing after Clear, so Pop times out with -1 instead of returning an item.
    EXPECT_EQ(queue.Pop(&out, 50), -1);
    queue.Push(&b);
    ASSERT_EQ(queue.Pop(&out, 1000), 0);
    EXPECT_EQ(out, &b);
}

namespace {

struct CondFixture {
    CLuxMutex mutex;
    LUX_COND_T cond = nullptr;
    int ready = 0;  // waiters inside the wait, under the mutex
    // Counts waiters that have returned from the wait; it is incremented with the mutex held
    // again.
    int woken = 0;
    CondFixture() { EXPECT_EQ(LUX_CondCreate(&cond), 0); }
    ~CondFixture() { LUX_CondDestroy(&cond); }

    // Reads the field chosen by a pointer-to-member while holding the mutex, so the read is
    // ordered with the waiter threads' updates.
    int Get(int CondFixture::*field)
    {
        CLuxAutoLock g(mutex);
        return this->*field;
    }

    // A negative timeout selects the untimed `LUX_CondWait`. When `rc` is not null it receives the
    // wait's return code.
    std::thread Waiter(int32_t timeoutMs, std::atomic<int>* rc)
    {
        return std::thread([this, timeoutMs, rc] {
            CLuxAutoLock g(mutex);
            ++ready;
            const int r = timeoutMs < 0 ? LUX_CondWait(cond, mutex.Get())
                                        : LUX_CondTimedWait(cond, mutex.Get(), static_cast<uint32_t>(timeoutMs));
            ++woken; // the mutex is held again here
            if (rc)
                *rc = r;
        });
    }
};

} // namespace

TEST(LuxCond, SignalWakesOneBroadcastWakesAll)
{
    CondFixture f;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(f.Waiter(-1, nullptr));
    // A waiter counted under the mutex has let go of it inside the wait.
    ASSERT_TRUE(WaitUntil([&] { return f.Get(&CondFixture::ready) == 3; }));
    {
        CLuxAutoLock g(f.mutex);
        // The signal is sent with the mutex held, so no waiter can return before the lock is
        // released.
        EXPECT_EQ(LUX_CondSignal(f.cond), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.Get(&CondFixture::woken) == 1; }));
    // 300 ms with no second wake is taken as proof that a signal releases one waiter.
    EXPECT_FALSE(WaitUntil([&] { return f.Get(&CondFixture::woken) > 1; }, 300ms)) << "signal woke more than one";
    EXPECT_EQ(LUX_CondBroadcast(f.cond), 0);
    // The same window sees the wakes a broadcast causes.
    ASSERT_TRUE(WaitUntil([&] { return f.Get(&CondFixture::woken) == 3; }, 300ms));
    for (auto& t : waiters)
        t.join();
}

TEST(LuxCond, SignalWithoutWaitersIsNotKeptAndTimedWaitTimesOut)
{
    CondFixture f;
    // These calls find no waiter, and the timed wait below shows that neither is remembered.
    EXPECT_EQ(LUX_CondSignal(f.cond), 0);
    EXPECT_EQ(LUX_CondBroadcast(f.cond), 0);
    std::atomic<int> rc{99};
    const auto t0 = std::chrono::steady_clock::now();
    f.Waiter(150, &rc).join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);

    // Timed wait that is signalled in time.
    rc = 99;
    std::thread w = f.Waiter(10000, &rc);
    // The count is 2 because the first, timed-out waiter already raised `ready` to 1.
    ASSERT_TRUE(WaitUntil([&] { return f.Get(&CondFixture::ready) == 2; }));
    EXPECT_EQ(LUX_CondSignal(f.cond), 0);
    w.join();
    EXPECT_EQ(rc.load(), 0);

    LUX_MUTEX_T notHeld;
    LUX_MutexCreate(&notHeld);
    // The mutex exists but this thread does not hold it, so the timed wait fails at once.
    EXPECT_EQ(LUX_CondTimedWait(f.cond, &notHeld, 10), -1) << "mutex not held by the caller";
    LUX_MutexDestroy(&notHeld);
    EXPECT_EQ(LUX_CondWait(nullptr, f.mutex.Get()), -1);
    EXPECT_EQ(LUX_CondWait(f.cond, nullptr), -1);
    EXPECT_EQ(LUX_CondSignal(nullptr), -1);
    EXPECT_EQ(LUX_CondBroadcast(nullptr), -1);
    EXPECT_EQ(LUX_CondCreate(nullptr), -1);
    EXPECT_EQ(LUX_CondDestroy(nullptr), -1);
}
