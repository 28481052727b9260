// The session when memory runs out, with this program's allocator failing on
// demand: a received block is either queued or released, never lost, and
// nothing is thrown back into the transport.
#include "failing_alloc.h"
#include "session.h"
#include "session_support.h"

#include <gtest/gtest.h>

using namespace farwire;

TEST(SessionMemory, ABlockTheQueueHasNoRoomForIsReleasedAndLeavesAGap)
{
    ClientSession s;
    int closed = 0;
    farwire::test::CountCloses(s, closed);
    ASSERT_TRUE(s.Stop()); // the test plays the worker's steps itself
    const size_t pooled = farwire::test::FillPool(ClientSession::kMaxQueuedPackets);
    ASSERT_GE(pooled, ClientSession::kMaxQueuedPackets);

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
