// The monitor-plan runner over the real window operations, live-view
// controller and registry slots, stepped tick by tick with an injected clock
// and timer. What it does is read from the opens (160) and closes (152) the
// controller posts through the test main window, and from the slots.
#include "../mainwindow/recording_ops.h"
#include "runner_time.h"

#include "data/datamanage.h"
#include "data/monitorscheme.h"
#include "logic/monitorproject.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

class MonitorPlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ops.forward = false;
        CMainWindowOps::SetInstance(&ops);
        registry = CRuntimeRegistry::GetInstance();
        handler = CProjectCommandHandler::GetInstance();
        runner = handler->GetRunner();
        RunOnSteppedTime(runner, now, timer);
    }
    void TearDown() override
    {
        CProjectCommandHandler::ReleaseInstance();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }

    // Starts the runner and waits until its first tick has run.
    void Run(const XMLTask& task, bool closeFirst)
    {
        runner->SetTask(&task, closeFirst);
        runner->Start();
        ASSERT_TRUE(halvex::test::WaitUntil([&] { return timer && timer->Waits() >= 1; }));
    }
    // Lets `seconds` pass, then one tick.
    void Step(int seconds)
    {
        now += seconds;
        ASSERT_TRUE(timer->RunPass());
    }
    // "code:window:device:channel:opener" of what was posted since the last
    // call (opener only for opens).
    std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        for (const OpsCall& c : ops.CallsNamed("PostCommand")) {
            const CMD_MSG& m = c.msg;
            if (m.nCmdCode == NTF_RP_OPEN)
                out.push_back("open:" + std::to_string(m.nPayload[8]) + ":" + std::to_string(m.nPayload[6]) + ":"
                              + std::to_string(m.nPayload[0]) + ":" + std::to_string(m.nPayload[2]));
            else if (m.nCmdCode == REQ_RP_CLOSE_WINDOW)
                out.push_back("close:" + std::to_string(m.nPayload[1]) + ":" + std::to_string(m.nPayload[6]) + ":"
                              + std::to_string(m.nPayload[0]));
            else
                out.push_back("other:" + std::to_string(m.nCmdCode));
        }
        ops.Clear();
        return out;
    }
    CPlayWndInfo Slot(int s)
    {
        auto lock = registry->LockSlots();
        return *registry->GetWndInfo(s);
    }

    using V = std::vector<std::string>;
    RecordingOps ops;
    CRuntimeRegistry* registry = nullptr;
    CProjectCommandHandler* handler = nullptr;
    CProcessMonitorProject* runner = nullptr;
    CManualWorkerTimer* timer = nullptr;
    std::atomic<time_t> now{1'000'000};
};

} // namespace

// Pane 0 tours A (5 s) and B (8 s); pane 1 holds one camera C (4 s).
TEST_F(MonitorPlan, PanesMoveOnAfterTheirCamerasStayTimes)
{
    XMLTask task(1, "tour", 2);
    task.CreateWindows(2);
    task.GetWindow(0)->AddChannel(11, 0, 1, 5, 0);
    task.GetWindow(0)->AddChannel(12, 3, 2, 8, 0);
    task.GetWindow(1)->AddChannel(13, 1, 1, 4, 0);
    Run(task, false);
    EXPECT_EQ(Posted(), (V{"open:0:11:0:3", "open:1:13:1:3"}));
    EXPECT_EQ(Slot(0).nOpener, 3);
    EXPECT_EQ(Slot(0).nStreamType, 1);

    Step(4);  // C's time is up, but the tour of one camera keeps it
    EXPECT_EQ(Posted(), V{});
    Step(1);  // 5 s: B, closing A first
    EXPECT_EQ(Posted(), (V{"close:0:11:0", "open:0:12:3:3"}));
    EXPECT_EQ(Slot(0).nStreamType, 2);
    Step(7);  // 12 s: B has stayed 7 s
    EXPECT_EQ(Posted(), V{});
    Step(1);  // 13 s: A again
    EXPECT_EQ(Posted(), (V{"close:0:12:3", "open:0:11:0:3"}));

    // The store may change meanwhile: the runner works on its own copy.
    task.GetWindow(0)->ClearChannels();
    Step(5);
    EXPECT_EQ(Posted(), (V{"close:0:11:0", "open:0:12:3:3"}));
}

// A pane the operator uses is never touched; a one-camera pane he closed is
// not reopened while its neighbours go on; stopping closes only what the
// plan opened.
TEST_F(MonitorPlan, LeavesTheOperatorsPanesAlone)
{
    XMLTask task(1, "tour", 4);
    task.CreateWindows(4);
    task.GetWindow(0)->AddChannel(11, 0, 1, 5, 0);  // one camera, the operator will close it
    task.GetWindow(1)->AddChannel(12, 0, 1, 5, 0);  // one camera, stays
    task.GetWindow(2)->AddChannel(13, 0, 1, 5, 0);  // the operator's pane
    task.GetWindow(2)->AddChannel(14, 0, 1, 5, 0);
    task.GetWindow(3)->AddChannel(15, 0, 1, 2, 0);  // moves on every 2 s
    task.GetWindow(3)->AddChannel(16, 0, 1, 2, 0);
    CRealPlayHandle::GetInstance()->OpenVideo(90, 1, 1, 2, 1, false);
    ASSERT_EQ(Slot(2).nOpener, 1);
    Posted();

    Run(task, false);
    EXPECT_EQ(Posted(), (V{"open:0:11:0:3", "open:1:12:0:3", "open:3:15:0:3"}));
    CRealPlayHandle::GetInstance()->CloseWndVideo(0);
    EXPECT_EQ(Posted(), V{"close:0:11:0"});
    for (int i = 0; i < 3; ++i) {
        Step(5);
        // Pane 3 goes on (the ticks run); panes 0, 1 and 2 see nothing.
        const auto posted = Posted();
        ASSERT_EQ(posted.size(), 2u) << i;
        EXPECT_EQ(posted[1].substr(0, 7), "open:3:");
    }
    EXPECT_EQ(Slot(0).nState, 0);
    EXPECT_EQ(Slot(2).lDevId, 90);

    runner->Stop();
    auto closed = Posted();
    std::sort(closed.begin(), closed.end());
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0], "close:1:12:0");
    EXPECT_EQ(closed[1].substr(0, 8), "close:3:");
    EXPECT_EQ(Slot(1).nState, 0);
    EXPECT_EQ(Slot(3).nState, 0);
    EXPECT_EQ(Slot(2).nState, 1);
    EXPECT_EQ(Slot(2).lDevId, 90);
    EXPECT_FALSE(runner->HasTask());
    // Stopped means stopped: no more ticks, nothing posted.
    EXPECT_FALSE(runner->isRunning());
}

// Started from the menu, the plan first closes the panes its task covers
// (the operator's too), then fills them.
TEST_F(MonitorPlan, CloseFirstClearsTheTasksPanes)
{
    CRealPlayHandle::GetInstance()->OpenVideo(90, 1, 1, 1, 1, false);
    CRealPlayHandle::GetInstance()->OpenVideo(91, 0, 1, 5, 1, false);
    Posted();
    XMLTask task(1, "tour", 2);
    task.CreateWindows(2);
    task.GetWindow(1)->AddChannel(12, 0, 1, 5, 0);
    Run(task, true);
    EXPECT_EQ(Posted(), (V{"close:1:90:1", "open:1:12:0:3"}));
    EXPECT_EQ(Slot(5).lDevId, 91);  // outside the task
}

// A task of 64 panes (the file allows it) runs on the 36 live panes only.
TEST_F(MonitorPlan, RunsAtMostTheThirtySixLivePanes)
{
    XMLTask task(1, "big", 64);
    task.CreateWindows(64);
    for (int i = 0; i < 64; ++i)
        task.GetWindow(i)->AddChannel(100 + i, 0, 1, 5, 0);
    Run(task, true);
    const auto opened = Posted();
    ASSERT_EQ(opened.size(), 36u);
    EXPECT_EQ(opened.back(), "open:35:135:0:3");
    runner->Stop();
    EXPECT_EQ(Posted().size(), 36u);

    // A task read with more panes than slots, and one without cameras, run
    // nothing and fail nowhere.
    XMLTask huge(2, "huge", 1000);
    huge.CreateWindows(1000);
    XMLTask empty(3, "empty", 0);
    for (const XMLTask* t : {&huge, &empty}) {
        Run(*t, true);
        Step(10);
        EXPECT_EQ(Posted(), V{});
        runner->Stop();
    }
}
