// The frame-buffer pool: buddy classes, splitting and merging, exhaustion,
// double release, and use from several threads.
#include "PacketManager.h"
#include "RtpLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Incremented by the log sink and zeroed by the test that installs it, so the count covers only
// that test's calls.
std::atomic<int> g_poolLines{0};
// A log sink that counts lines on the RTP_LOG_POOL channel only and ignores the message text.
void CountPoolLines(int channel, const char*)
{
    if (channel == RTP_LOG_POOL)
        ++g_poolLines;
}

class PoolTest : public ::testing::Test {
protected:
    // Takes the free-unit count before each test so that TearDown can tell whether the test left
    // anything held.
    void SetUp() override { baseline_ = CPacketManager::FreeUnits(); }
    // Every test returns what it took: the arena is whole again.
    void TearDown() override
    {
        EXPECT_EQ(CPacketManager::FreeUnits(), baseline_);
        // Requires the whole arena to be free, not just the same as at the start.
        EXPECT_EQ(CPacketManager::FreeUnits(), CPacketManager::kArenaUnits);
    }
    int baseline_ = 0;
};

TEST_F(PoolTest, CapacityIsTheSmallestPowerOfTwoKilobytes)
{
    struct Case {
        size_t bytes;
        int capacity;
    } cases[] = {
        {1, 1024},          {1024, 1024},       {1025, 2048},      {3000, 4096},
        {0x10000, 0x10000}, {0x80000, 0x80000}, {0x80001, 0x100000}, {2048u * 1024, 2048 * 1024},
    };
    // Each size is rounded up to a power-of-two number of kilobytes, for example 3000 becomes 4096
    // and 0x80001 becomes 0x100000, up to 2 MB.
    for (const Case& c : cases) {
        CPacket* p = CPacketManager::Allocate(c.bytes);
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(p->GetCapacity(), c.capacity) << c.bytes;
        EXPECT_EQ(p->GetRefCount(), 1);
        EXPECT_EQ(p->GetLength(), 0);
        // Data blocks start on a 1 KB boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->GetData()) % 1024, 0u);
        EXPECT_EQ(p->Release(), 0);
    }
    // 2 MB is the largest class, so one byte more gives null rather than a bigger block.
    EXPECT_EQ(CPacketManager::Allocate(2048u * 1024 + 1), nullptr);
}

TEST_F(PoolTest, ZeroBytesGiveADescriptorWithoutData)
{
    CPacket* p = CPacketManager::Allocate(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetData(), nullptr);
    EXPECT_EQ(p->GetCapacity(), 0);
    // Without a data block, Write copies nothing and returns 0.
    EXPECT_EQ(p->Write("x", 1), 0);
    EXPECT_EQ(p->Release(), 0);
}

TEST_F(PoolTest, WriteStopsAtCapacityAndCountsFollowAddRef)
{
    CPacket* p = CPacketManager::Allocate(1024);
    ASSERT_NE(p, nullptr);
    std::string data(1500, 'a');
    EXPECT_EQ(p->Write(data.data(), 1000), 1000);
    EXPECT_EQ(p->GetFree(), 24);
    // Write clips to the free space: 1024 minus 1000 leaves 24, so only 24 of the 500 bytes are
    // written.
    EXPECT_EQ(p->Write(data.data(), 500), 24);
    EXPECT_EQ(p->GetFree(), 0);
    EXPECT_EQ(p->Write(data.data(), 1), 0);
    // SetLength clamps into the range from 0 to capacity, so 5000 becomes 1024 and -3 becomes 0.
    p->SetLength(5000);
    EXPECT_EQ(p->GetLength(), 1024);
    p->SetLength(-3);
    EXPECT_EQ(p->GetLength(), 0);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    // After the AddRef, one reference still remains, so its single 1 KB unit stays taken.
    EXPECT_EQ(CPacketManager::FreeUnits(), CPacketManager::kArenaUnits - 1);
    EXPECT_EQ(p->Release(), 0);
}

TEST_F(PoolTest, ExhaustionGivesNullAndReleaseMergesBuddies)
{
    // The arena holds one 2 MB, one 1 MB, one 512 KB ... block: after taking
    // the 2 MB and the 1 MB block no further 1 MB request fits.
    CPacket* big = CPacketManager::Allocate(2048u * 1024);
    CPacket* mid = CPacketManager::Allocate(1024u * 1024);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(CPacketManager::Allocate(1024u * 1024), nullptr);
    // Class n holds 2^n KB, so class 9 is the 512 KB block.
    EXPECT_EQ(CPacketManager::LargestFreeClass(), 9);

    // 1 KB buffers split the 512 KB block down; all of them back merge it.
    std::vector<CPacket*> small;
    // The bound of 1100 is larger than what can fit, so the loop ends at the first null.
    for (int i = 0; i < 1100; ++i) {
        CPacket* p = CPacketManager::Allocate(1000);
        if (p == nullptr)
            break;
        small.push_back(p);
    }
    EXPECT_EQ(small.size(), 1023u); // 512 + 256 + ... + 1 units
    EXPECT_EQ(CPacketManager::Allocate(1), nullptr);
    for (CPacket* p : small)
        p->Release();
    // Releasing every 1 KB buffer rebuilds the 512 KB block.
    EXPECT_EQ(CPacketManager::LargestFreeClass(), 9);
    mid->Release();
    big->Release();
    // Class 11, the 2 MB block, is free again.
    EXPECT_EQ(CPacketManager::LargestFreeClass(), 11);
    // Merged again: the 2 MB block can be taken at once.
    CPacket* again = CPacketManager::Allocate(2048u * 1024);
    ASSERT_NE(again, nullptr);
    again->Release();
}

TEST_F(PoolTest, ReleasingAReleasedBufferFreesNothing)
{
    g_poolLines = 0;
    SetRtpLogSink(CountPoolLines);
    CPacket* p = CPacketManager::Allocate(4096);
    ASSERT_NE(p, nullptr);
    CPacket* q = CPacketManager::Allocate(4096);
    ASSERT_NE(q, nullptr);
    // AddRef raises the count to 2, so the first Release returns 1 and only the second one frees
    // the block.
    p->AddRef();
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(p->Release(), 0);
    const int freeAfter = CPacketManager::FreeUnits();
    // The descriptor sits on the free list; a stray release must not give
    // its (former) block back a second time.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(CPacketManager::FreeUnits(), freeAfter);
    // Exactly one pool-channel line is expected from the whole sequence.
    EXPECT_EQ(g_poolLines.load(), 1);
    q->Release();
    // Removes the sink so that later tests are not counted.
    SetRtpLogSink(nullptr);
}

TEST_F(PoolTest, ManyDescriptorsGrowTheDescriptorList)
{
    // More buffers than the first descriptor list holds (256).
    std::vector<CPacket*> held;
    for (int i = 0; i < 1500; ++i) {
        // One in three allocations is a descriptor with no data; the others each take one 1 KB
        // unit.
        CPacket* p = CPacketManager::Allocate(i % 3 == 0 ? 0 : 1);
        ASSERT_NE(p, nullptr) << i;
        held.push_back(p);
    }
    for (CPacket* p : held)
        EXPECT_EQ(p->Release(), 0);
}

TEST_F(PoolTest, ThreadsShareThePool)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::vector<CPacket*> held;
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 1000 to 40000 bytes, for example t=1 and i=5 gives ((35+1)%40)+1
                // = 37, which is 37000 bytes.
                const size_t bytes = static_cast<size_t>(((i * 7 + t) % 40) + 1) * 1000;
                CPacket* p = CPacketManager::Allocate(bytes);
                if (p == nullptr) {
                    ++failures;
                    continue;
                }
                // Each thread and round gets its own mark, truncated to 8 bits.
                const uint8_t mark = static_cast<uint8_t>(t * 50 + i);
                std::vector<uint8_t> data(bytes, mark);
                p->Write(data.data(), static_cast<int>(bytes));
                held.push_back(p);
                // Each thread keeps its four newest buffers, so their lifetimes overlap with
                // buffers in the other threads.
                if (held.size() > 4) {
                    CPacket* old = held.front();
                    held.erase(held.begin());
                    // Nobody else wrote into this buffer meanwhile.
                    const uint8_t first = old->GetData()[0];
                    // Every byte must equal the first; a buffer handed to two owners would show
                    // mixed marks.
                    for (int k = 0; k < old->GetLength(); ++k)
                        if (old->GetData()[k] != first) {
                            ++failures;
                            break;
                        }
                    old->Release();
                }
            }
            for (CPacket* p : held)
                p->Release();
        });
    }
    for (auto& th : threads)
        th.join();
    // Failures count both null allocations and corrupted buffers, so neither is allowed.
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
