// The monitor-plan runner with everything real behind it: the live-view
// controller, the router and its modules, the dispatcher, the plug-in host
// with the device plug-in and the player library, and the simulated device
// on loopback. The runner's clock and period are stepped by the test; the
// device's RTSP server shows which streams were opened and closed.
#include "plans/runner_fixture.h"

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

#ifdef PLANS_HAVE_ZINSDK

namespace {

using namespace plantest;

using RunnerAgainstDevice = DevsimRunnerFixture;

// Window 0 tours camera A (channel 0, 5 s) and B (channel 1, 8 s): the device
// is asked for A, for B after 5 s (A let go), for A again 8 s later; stopping
// the plan ends its stream.
TEST_F(RunnerAgainstDevice, StreamsFollowTheStayTimes)
{
    XMLTask task(1, "Tour", 1);
    task.CreateWindows(1);
    task.GetWindow(0)->AddChannel(kSim, 0, 1, 5, 0);
    task.GetWindow(0)->AddChannel(kSim, 1, 1, 8, 0);
    runner->SetTask(&task, false);
    runner->Start();
    ASSERT_TRUE(WaitUntil([&] { return timer && timer->Waits() >= 1; }));
    // Each step waits until the program plays what the last one opened.
    ASSERT_TRUE(Plays(0)) << Seen();
    ASSERT_EQ(Requests("PLAY", 0), 1u);
    ASSERT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 1; }, std::chrono::seconds(20))) << Seen();

    Step(4);
    Step(0);
    EXPECT_EQ(Requests("PLAY", 1), 0u) << "A stays 5 s";

    Step(1);
    ASSERT_TRUE(WaitUntil([&] { return Requests("PLAY", 1) == 1 && Requests("TEARDOWN", 0) == 1; },
                          std::chrono::seconds(20)))
        << Seen();
    ASSERT_TRUE(Plays(1)) << Seen();
    ASSERT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 1; }, std::chrono::seconds(20)));

    Step(7);
    EXPECT_EQ(Requests("PLAY", 0), 1u) << "B stays 8 s";
    Step(1);
    ASSERT_TRUE(WaitUntil([&] { return Requests("PLAY", 0) == 2 && Requests("TEARDOWN", 1) == 1; },
                          std::chrono::seconds(20)))
        << Seen();
    ASSERT_TRUE(Plays(0)) << Seen();

    runner->Stop();
    EXPECT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return live->SessionCount() == 0; }));
}

} // namespace

#else

TEST(RunnerAgainstDevice, NeedsTheDevicePlugin)
{
    HALVEX_PEER_MISSING("the ZINSDK device plug-in is not built");
}

#endif
