/*
 * Tests library start-up and shutdown, with two steps registered once per process through a
 * function-local static, because registration outlives each test. LUX_Init and LUX_InitEx are
 * counted: only the first start runs the steps, in the order of their LUX_INIT_ORDER value, and
 * only the matching last release tears down. A failing step undoes the steps before it. g_events
 * records every callback from the steps and from a recording log backend in call order, and each
 * test compares it with an exact sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lux.h" // the umbrella must stand on its own
#include "testsupport.h"

namespace {

std::vector<std::string> g_events;
bool g_failSecond = false;

// Records its argument, which is 0 when started by LUX_Init and 1 when started by LUX_InitEx.
int InitA(int ex)
{
    g_events.push_back("initA" + std::to_string(ex));
    return 0;
}
void FiniA(int ex) { g_events.push_back("finiA" + std::to_string(ex)); }
// Fails without recording anything while g_failSecond is set, to test rollback of earlier steps.
int InitB(int)
{
    if (g_failSecond)
        return -1;
    g_events.push_back("initB");
    return 0;
}
void FiniB(int) { g_events.push_back("finiB"); }

LUX_LOG_BACKEND RecordingBackend()
{
    LUX_LOG_BACKEND b{};
    b.reopen = [] { g_events.push_back("reopen"); };
    b.close = [] { g_events.push_back("close"); };
    // Records kind, directory ("-" when null), size and cyclic flag, so each test can check
    // exactly what the output switches asked for.
    b.enableOutput = [](int kind, const char* dir, uint32_t size, int cyclic) {
        g_events.push_back("enable" + std::to_string(kind) + ":" + (dir ? dir : "-") + ":" + std::to_string(size) +
                           ":" + std::to_string(cyclic));
        return 0;
    };
    b.disableOutput = [](int kind) {
        g_events.push_back("disable" + std::to_string(kind));
        return 0;
    };
    b.setLevel = [](int level) { g_events.push_back("level" + std::to_string(level)); };
    return b;
}

struct Registered {
    Registered()
    {
        // B registers first but runs second: order decides.
        LuxRegisterInitStep(LUX_INIT_ORDER_THREADPOOL, InitB, FiniB);
        LuxRegisterInitStep(LUX_INIT_ORDER_ASYNCIO, InitA, FiniA);
    }
};

void EnsureRegistered()
{
    static Registered once;
}

} // namespace

TEST(LuxInit, CountedStartAndReleaseRunStepsOnce)
{
    EnsureRegistered();
    const LUX_LOG_BACKEND backend = RecordingBackend();
    LuxSetLogBackend(&backend);
    g_events.clear();

    ASSERT_EQ(LUX_Init(), 0);
    ASSERT_EQ(LUX_Init(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"initA0", "initB"}));
    g_events.clear();
    LUX_Fini();
    EXPECT_TRUE(g_events.empty()) << "still counted once";
    LUX_FiniEx();
    // Teardown disables both log outputs and closes the log before finishing the steps in reverse
    // order, B then A.
    EXPECT_EQ(g_events, (std::vector<std::string>{"disable1", "disable2", "close", "finiB", "finiA0"}));
    g_events.clear();
    LUX_Fini(); // one release too many does nothing
    EXPECT_TRUE(g_events.empty());

    ASSERT_EQ(LUX_InitEx(), 0);
    EXPECT_EQ(g_events.front(), "initA1");
    LUX_Fini();
    LuxSetLogBackend(nullptr);
}

TEST(LuxInit, FailingStepUndoesEarlierStepsAndDoesNotCount)
{
    EnsureRegistered();
    g_events.clear();
    g_failSecond = true;
    EXPECT_EQ(LUX_Init(), -1);
    // A ran, B failed, so A is finished again and LUX_Init returns -1.
    EXPECT_EQ(g_events, (std::vector<std::string>{"initA0", "finiA0"}));
    g_failSecond = false;
    g_events.clear();
    LUX_Fini();
    EXPECT_TRUE(g_events.empty()) << "the failed start was not counted";
    ASSERT_EQ(LUX_Init(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"initA0", "initB"}));
    LUX_Fini();
}

TEST(LuxInit, LogOutputComposesTheLogSwitches)
{
    EXPECT_EQ(LUX_GetVersion(), 0x01000003u);
    const LUX_LOG_BACKEND backend = RecordingBackend();
    LuxSetLogBackend(nullptr);
    g_events.clear();
    // Asked before the log module is there: handed over once it registers.
    EXPECT_EQ(LUX_SetLogOutput(3, "/tmp/logs"), 0);
    LuxSetLogBackend(&backend);
    // Output value 3 enables kinds 1 and 2: kind 1 is cyclic with no directory, kind 2 gets the
    // directory. The reopen comes first and the level call last.
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"reopen", "enable1:-:0:1", "enable2:/tmp/logs:0:0", "level3"}));
    g_events.clear();
    EXPECT_EQ(LUX_SetLogOutput(1, nullptr), 0);
    // Value 1 enables only kind 1, and level 3 is sent again.
    EXPECT_EQ(g_events, (std::vector<std::string>{"reopen", "enable1:-:0:1", "level3"}));
    g_events.clear();
    EXPECT_EQ(LUX_SetLogOutput(0, nullptr), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"disable1", "disable2", "close"}));
    LuxSetLogBackend(nullptr);
}

TEST(LuxInit, DebugOutputIsQuietUntilSwitchedOnThenOneLineToStderr)
{
    LuxSetLogBackend(nullptr);
    testing::internal::CaptureStderr();
    // Nothing reaches stderr before debugger output is switched on, after it is switched off, or
    // for a null format.
    LUX_OutputDebugString("quiet %d", 1);
    EXPECT_EQ(LUX_SetLogOutput(LUX_LOG_OUTPUT_DEBUGGER, nullptr), 0);
    LUX_OutputDebugString("LUX_ThreadPool_Create %d:%s", 3, "step");
    LUX_OutputDebugString("%s", std::string(6000, 'x').c_str());
    LUX_OutputDebugString(nullptr);
    EXPECT_EQ(LUX_SetLogOutput(0, nullptr), 0);
    LUX_OutputDebugString("quiet %d", 2);
    const std::string err = testing::internal::GetCapturedStderr();
    // The 6000-character message is cut to 5118 characters, and each message ends with one
    // newline.
    EXPECT_EQ(err, "LUX_ThreadPool_Create 3:step\n" + std::string(5118, 'x') + "\n");
}
