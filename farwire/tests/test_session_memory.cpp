// The session when memory runs out, with this program's allocator failing on
// demand: a received block is either queued or released, never lost, and
// nothing is thrown back into the transport.
#include "failing_alloc.h"
#include "session.h"

#include <gtest/gtest.h>

#include <vector>

using namespace farwire;

TEST(SessionMemory, ABlockTheQueueHasNoRoomForIsReleasedAndLeavesAGap)
{
    ClientSession s;
    int closed = 0;
    s.SetCallback([](int, int kind, int, int*, FarwireDeviceInfo*, void* ctx) {
        if (kind == FARWIRE_EVENT_CLOSED)
            ++*static_cast<int*>(ctx);
    }, &closed, 1);
    ASSERT_TRUE(s.Stop()); // the test plays the worker's steps itself
    // Blocks ready in the pool: taking one allocates nothing.
    std::vector<YQDataPacket*> spare;
    for (size_t i = 0; i < ClientSession::kMaxQueuedPackets; ++i) {
        spare.push_back(PacketPool::Instance().Take());
        ASSERT_TRUE(spare.back()->Prepare());
    }
    for (YQDataPacket* p : spare)
        p->Release();
    const size_t pooled = PacketPool::Instance().Size();

    size_t accepted = 0;
    size_t refused = 0;
    bool threw = false;
    {
        // Nothing may be reported inside: a test message needs memory too.
        halvex::test::AllocationFailure noMemory(halvex::test::AllocationFailure::Scope::kThisThread);
        for (size_t i = 0; i < ClientSession::kMaxQueuedPackets && !threw; ++i) {
            try {
                ++(s.OnRecv(0, -1, "x", 1) == 0 ? accepted : refused);
            } catch (...) {
                threw = true;
            }
        }
    }
    ASSERT_FALSE(threw) << "a received block that found no memory threw into the transport";
    ASSERT_GT(refused, 0u) << "queueing never needed memory: the case was not reached";
    EXPECT_EQ(s.QueuedPackets(), accepted);
    EXPECT_EQ(PacketPool::Instance().Size(), pooled - accepted) << "a refused block was not released";
    EXPECT_EQ(s.RunOnce(), 0);
    EXPECT_EQ(closed, 1); // the text has a gap
    EXPECT_EQ(PacketPool::Instance().Size(), pooled);
}
