// What every plug-in promises its host at the export boundary, checked on
// the three shipped plug-ins loaded by path: a release of the plug-in while
// other calls are running leaves those calls a live manager, and no C++
// exception leaves an export.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Orvo_Plugin.h>

#include "failing_alloc.h"
#include "orvo_test_plugin.h"
#include "testsupport.h"


namespace {

using orvotest::Plugin;

void NoAlarm(int, int, uint8_t*, int, void*) {}

class Exports : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin.Load(GetParam(), &error)) << error;
    }
    void TearDown() override { plugin.Orvo_UnInitSDK(); }
    Plugin plugin;
};

// Calls that use the manager's own state run on while the plug-in is
// initialised and released over and over; each must find its manager alive
// until it returns (a sanitizer build reports a use after free otherwise).
TEST_P(Exports, ReleaseWhileOtherCallsRunLeavesThemALiveManager)
{
    // The host initialises a plug-in before it calls it. That also makes this
    // thread, not a caller that ends before the process does, the one a
    // plug-in's first Qt object meets first: Qt takes that thread for the
    // main one and keeps its records for the life of the process.
    plugin.Orvo_InitSDK(1);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE,
                                               reinterpret_cast<void*>(&NoAlarm), nullptr);
                plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
                plugin.Orvo_StopRealPlay(987654, 0, 0);
                ++calls;
            }
        });
    }
    // The callers are running before the first release.
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return calls.load() >= 10; }, std::chrono::seconds(10)));
    for (int i = 0; i < 30; ++i) {
        plugin.Orvo_InitSDK(1);
        plugin.Orvo_UnInitSDK();
    }
    const long during = calls.load();
    stop = true;
    for (std::thread& t : callers)
        t.join();
    EXPECT_GT(during, 10);
}

// An allocation that fails inside an export (here: the manager a call
// creates) ends in the export's failure value, not in an exception that
// unwinds into a C caller.
TEST_P(Exports, FailedAllocationGivesTheFailureValueNotAnException)
{
    plugin.Orvo_UnInitSDK(); // the next call has to create a manager
    // Whether the call let an exception out; allocations work again before
    // anything else runs.
    // Allocations fail in this thread only, so the plug-ins' own threads
    // keep working.
    auto throws = [](const auto& call) {
        try {
            halvex::test::AllocationFailure noMemory(halvex::test::AllocationFailure::Scope::kThisThread);
            call();
        } catch (...) {
            return true;
        }
        return false;
    };
    LOGIN_DEVICE_INFO info{};
    int login = -1;
    bool init = true;
    EXPECT_FALSE(throws([&] { login = plugin.Orvo_LoginDevice("127.0.0.1", 1, "admin", "12345", &info, 0); }));
    EXPECT_FALSE(throws([&] { init = plugin.Orvo_InitSDK(1); }));
    EXPECT_FALSE(throws([&] { plugin.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr); }));
    EXPECT_EQ(login, 0);
    EXPECT_FALSE(init);
    // Once memory is there again the plug-in works.
    EXPECT_TRUE(plugin.Orvo_InitSDK(1));
}

INSTANTIATE_TEST_SUITE_P(Plugins, Exports, ::testing::Values("libZINSDK.so", "libMURSDK.so", "libKELSDK.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(3, 6);
                         });

} // namespace
