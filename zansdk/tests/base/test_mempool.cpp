#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mempool/MemoryPool.h"

namespace {

// A session-like object with a pointer member, so its size differs between
// 32- and 64-bit builds; the pool must follow sizeof, not a fixed number.
struct Session {
    ZAN_DECLARE_POOL_ALLOC();

public:
    explicit Session(int v) : value(v) {}
    virtual ~Session() = default;
    void* owner = nullptr;
    int value;
    char name[20] = {};
};
ZAN_IMPLEMENT_POOL_ALLOC(Session, 4, 8)

// Larger than its base: must bypass the base's pool.
struct BigSession : Session {
    BigSession() : Session(7) {}
    char extra[200] = {};
};

} // namespace

TEST(MemoryPool, FirstAllocCarvesOneChunkAndHandsOutItsBlocksInOrder)
{
    constexpr size_t kBlock = 48;
    CMemoryPool pool(kBlock, 4, 16);
    EXPECT_EQ(pool.FilledBlocks(), 0u);

    auto* first = static_cast<char*>(pool.Alloc(kBlock));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.FilledBlocks(), 4u);
    for (int k = 1; k < 4; ++k) {
        // Blocks of one chunk are consecutive: no new chunk for the rest.
        EXPECT_EQ(pool.Alloc(kBlock), first + k * kBlock);
        EXPECT_EQ(pool.FilledBlocks(), 4u);
    }
    void* fifth = pool.Alloc(kBlock);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(pool.FilledBlocks(), 8u);
    EXPECT_EQ(pool.UsedBlocks(), 5u);

    // The lowest free block is handed out first.
    pool.Free(first + 2 * kBlock, kBlock);
    EXPECT_EQ(pool.Alloc(kBlock), first + 2 * kBlock);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_OK);
}

TEST(MemoryPool, FullPoolRefusesUntilABlockIsFreed)
{
    constexpr size_t kBlock = 24;
    CMemoryPool pool(kBlock, 2, 6);
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) {
        blocks.push_back(pool.Alloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(pool.Alloc(kBlock), nullptr);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_FULL);
    EXPECT_EQ(pool.FilledBlocks(), 6u);

    pool.Free(blocks[3], kBlock);
    EXPECT_EQ(pool.Alloc(kBlock), blocks[3]);
    // The status records that the pool once was full; it is never reset.
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_FULL);
}

TEST(MemoryPool, ForeignAndInteriorPointersChangeNothing)
{
    constexpr size_t kBlock = 32;
    CMemoryPool pool(kBlock, 4, 4);
    auto* a = static_cast<char*>(pool.Alloc(kBlock));
    auto* b = static_cast<char*>(pool.Alloc(kBlock));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    char onStack[kBlock];
    std::vector<char> onHeap(kBlock);
    for (void* p : {static_cast<void*>(a + 1), static_cast<void*>(b + kBlock - 1), static_cast<void*>(onStack),
                    static_cast<void*>(onHeap.data()), static_cast<void*>(a + 4 * kBlock)}) {
        pool.Free(p, kBlock);
        EXPECT_EQ(pool.UsedBlocks(), 2u);
    }
    pool.Free(nullptr, kBlock);
    EXPECT_EQ(pool.UsedBlocks(), 2u);
    // The next block is a fresh one, not one of the two still in use.
    void* c = pool.Alloc(kBlock);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(MemoryPool, OtherSizesGoToTheHeapWithoutTouchingTheTable)
{
    CMemoryPool pool(64, 4, 8);
    void* p = pool.Alloc(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 100);  // a real 100-byte block (ASan checks it)
    EXPECT_EQ(pool.FilledBlocks(), 0u);
    pool.Free(p, 100);
    EXPECT_EQ(pool.FilledBlocks(), 0u);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_OK);
}

TEST(MemoryPool, PoolWithoutBlocksServesOnlyOtherSizes)
{
    CMemoryPool pool(40, 0, 0);
    void* other = pool.Alloc(16);
    ASSERT_NE(other, nullptr);
    pool.Free(other, 16);
    EXPECT_EQ(pool.Alloc(40), nullptr);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_FULL);
    pool.Free(nullptr, 40);
}

TEST(MemoryPool, MaximumNotAMultipleOfChunkNeverGrowsPastTheTable)
{
    // Four per chunk with room for six: only one whole chunk fits.
    CMemoryPool pool(16, 4, 6);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(pool.Alloc(16), nullptr);
    EXPECT_EQ(pool.Alloc(16), nullptr);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_FULL);
    EXPECT_EQ(pool.FilledBlocks(), 4u);
}

TEST(MemoryPool, ClassOperatorsUseThePoolOfSizeofTheClass)
{
    CMemoryPool& pool = Session::ObjectPool();
    EXPECT_EQ(pool.BlockSize(), sizeof(Session));

    std::vector<Session*> sessions;
    for (int i = 0; i < 8; ++i) {
        sessions.push_back(new Session(i));
        ASSERT_NE(sessions.back(), nullptr);
    }
    EXPECT_EQ(pool.UsedBlocks(), 8u);
    // Full: the new-expression yields null and runs no constructor.
    EXPECT_EQ(new Session(99), nullptr);

    // A derived class of another size is served by the heap, and deleting it
    // through the base frees it there (the sized delete gets its real size).
    Session* big = new BigSession();
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.UsedBlocks(), 8u);
    delete big;

    delete sessions[5];
    EXPECT_EQ(pool.UsedBlocks(), 7u);
    Session* again = new Session(5);
    EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(sessions[5]));
    sessions[5] = again;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sessions[i]->value, i);
        delete sessions[i];
    }
    EXPECT_EQ(pool.UsedBlocks(), 0u);
}

// Many threads take and give back blocks at once. A block must never be in
// two hands, the pool must grow up to what is held at once and reuse freed
// blocks instead of growing further.
TEST(MemoryPool, ConcurrentAllocAndFreeNeverHandOutABlockTwice)
{
    constexpr int kThreads = 8;
    constexpr int kHeldPerThread = 6;
    constexpr int kRounds = 400;
    constexpr size_t kBlock = 56;
    CMemoryPool pool(kBlock, 8, kThreads * kHeldPerThread);

    std::mutex heldLock;
    std::set<void*> held;
    std::atomic<int> doubleHandOuts{0};
    std::atomic<int> refused{0};
    std::atomic<int> corrupted{0};
    // Every thread holds its full share once at the same time, so the pool
    // must have grown to its maximum.
    std::latch allHolding(kThreads);

    auto worker = [&](int id) {
        std::vector<void*> mine;
        for (int round = 0; round < kRounds; ++round) {
            while (static_cast<int>(mine.size()) < kHeldPerThread) {
                void* p = pool.Alloc(kBlock);
                if (!p) {
                    ++refused;
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(heldLock);
                    if (!held.insert(p).second)
                        ++doubleHandOuts;
                }
                std::memset(p, id, kBlock);
                mine.push_back(p);
            }
            if (round == 0)
                allHolding.arrive_and_wait();
            // Give back about half, checking nobody else wrote into them.
            const size_t keep = static_cast<size_t>(round % kHeldPerThread) / 2;
            while (mine.size() > keep) {
                auto* p = static_cast<unsigned char*>(mine.back());
                mine.pop_back();
                for (size_t i = 0; i < kBlock; ++i)
                    if (p[i] != static_cast<unsigned char>(id)) {
                        ++corrupted;
                        break;
                    }
                {
                    std::lock_guard<std::mutex> g(heldLock);
                    held.erase(p);
                }
                pool.Free(p, kBlock);
            }
        }
        for (void* p : mine) {
            {
                std::lock_guard<std::mutex> g(heldLock);
                held.erase(p);
            }
            pool.Free(p, kBlock);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t + 1);
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(doubleHandOuts.load(), 0);
    EXPECT_EQ(corrupted.load(), 0);
    // The table holds exactly what may be held at once, so no one is refused.
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(pool.FilledBlocks(), static_cast<uint32_t>(kThreads * kHeldPerThread));
    EXPECT_EQ(pool.UsedBlocks(), 0u);
    EXPECT_EQ(pool.Status(), CMemoryPool::STATUS_OK);
}
