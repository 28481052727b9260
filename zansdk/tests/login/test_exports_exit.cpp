// A program that releases the library while a logout of its own thread
// waits for a device that answers late, and exits at once: the logout goes
// on in a process whose static objects exit already destroyed. Whatever it
// reaches must outlive the process's end.
#include <gtest/gtest.h>

#include "devsim/devsim.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

TEST(ExitExports, ALogoutStillRunningAfterCleanupOutlivesExit)
{
    devsim::Device device;
    devsim::HeldReply held(devsim::Reply{}, 60s);
    device.SetHandler(devsim::kCmdLogout, held.handler());
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    const halvex::test::ExitChildRun run = halvex::test::RunExitChild(
        HALVEX_EXIT_CHILD, "zan", ZANSDK_LIBRARY_PATH, device.Port(), [&] { return held.WaitAsked(20s); },
        [&] { held.Release(); });
    device.Stop();
    halvex::test::ExpectExitedCleanly(run);
}

} // namespace
