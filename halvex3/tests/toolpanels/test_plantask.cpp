// The plan-task panel: one row per monitor-scheme task, the running plan
// switched on, switching rows on and off drives the plan runner, rights bit
// 0 guards the list, and every show rebuilds it.
#include "toolpanelstest.h"

#include "mainwindow/plantaskcontralwidget.h"
#include "base/language.h"

#include <QPointer>
#include <QToolButton>

namespace {

using toolpanels::PanelTest;

// Replaces the plan-task operations with lambdas over tasks and runningName and records runner
// calls in runner. The lambdas capture this, so TearDown installs empty operations before the
// fixture is destroyed.
class ToolPanelsPlanTask : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        PLAN_TASK_OPS fake;
        fake.taskNames = [this] { return tasks; };
        // Records the call, then succeeds only for an index within the current task list, so
        // shrinking tasks makes a start fail.
        fake.startTask = [this](int index) {
            runner.push_back("start " + QString::number(index));
            return index >= 0 && index < tasks.size();
        };
        fake.stopRunner = [this] { runner.push_back("stop"); };
        fake.runningPlanName = [this] { return runningName; };
        fake.setRunningPlanName = [this](const QString& name) { runningName = name; };
        SetPlanTaskOps(fake);
    }
    void TearDown() override
    {
        SetPlanTaskOps({});
        PanelTest::TearDown();
    }

    // Captions and switch states of the rows, with the index each carries.
    QStringList Rows(CTourPlanList* list) const
    {
        // Each row becomes "caption:index:on|off", with the index read from the row's Qt::UserRole
        // data.
        QStringList out;
        for (int i = 0; i < list->count(); ++i) {
            CTourPlanListItem* row = list->planItem(i);
            out << QStringLiteral("%1:%2:%3")
                       .arg(row->itemText())
                       .arg(row->data(Qt::UserRole).toInt())
                       .arg(row->isExecuting() ? "on" : "off");
        }
        return out;
    }
    void StartedElsewhere(const QString& name)
    {
        // Simulates a plan started outside the panel. Set before the panel is shown, so the build
        // sees it.
        runningName = name;
        registry->m_systemState.nPlanRunning = 1;
    }

    QStringList tasks{"A", "B", "C"};
    QString runningName;
    QStringList runner;
};

TEST_F(ToolPanelsPlanTask, RowsFollowTheSchemeWithTheRunningPlanOn)
{
    StartedElsewhere("B");
    CPlanTaskContralWidget panel(nullptr);
    panel.resize(240, 144);
    ASSERT_TRUE(wt::Show(panel));
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:on", "C:2:off"}));
    CTourPlanListItem* row = panel.list()->planItem(0);
    EXPECT_FALSE(row->isCheckable());
    EXPECT_EQ(row->height(), 19);
    // Geometry for a 240 by 144 panel; the clicks at x = 15 below land inside this 31-pixel-wide
    // switch.
    EXPECT_EQ(row->executeButton()->geometry(), QRect(200, 1, 31, 17));
    EXPECT_TRUE(runner.isEmpty());
}

TEST_F(ToolPanelsPlanTask, SwitchingAnotherRowOnStopsOnceThenStartsIt)
{
    StartedElsewhere("B");
    CPlanTaskContralWidget panel(nullptr);
    panel.resize(240, 144);
    ASSERT_TRUE(wt::Show(panel));

    wt::Click(panel.list()->planItem(2)->executeButton(), {15, 8});
    // Because B was running, the runner is stopped once before index 2 starts, and the name and
    // running flag follow C.
    EXPECT_EQ(runner, (QStringList{"stop", "start 2"}));
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:off", "C:2:on"}));
    EXPECT_EQ(runningName, "C");
    EXPECT_EQ(registry->m_systemState.nPlanRunning.load(), 1);

    // Off: the runner stops and the name is cleared; no row stays on.
    runner.clear();
    // A second click on the same switch turns it off.
    wt::Click(panel.list()->planItem(2)->executeButton(), {15, 8});
    EXPECT_EQ(runner, (QStringList{"stop"}));
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:off", "C:2:off"}));
    EXPECT_EQ(runningName, "");
    EXPECT_EQ(registry->m_systemState.nPlanRunning.load(), 0);

    // On with nothing running: no stop.
    runner.clear();
    // Nothing is running, so no stop precedes the start.
    wt::Click(panel.list()->planItem(0)->executeButton(), {15, 8});
    EXPECT_EQ(runner, (QStringList{"start 0"}));
    EXPECT_EQ(runningName, "A");
}

TEST_F(ToolPanelsPlanTask, ASchemeThatLostTheTaskStartsNothing)
{
    CPlanTaskContralWidget panel(nullptr);
    ASSERT_TRUE(wt::Show(panel));
    // Switching row 0 on first means a plan is running when row 2 is clicked after tasks shrinks.
    wt::Click(panel.list()->planItem(0)->executeButton(), {15, 8});
    runner.clear();
    tasks = {"A", "B"};  // changed since the list was built
    wt::Click(panel.list()->planItem(2)->executeButton(), {15, 8});
    // Only the stop is recorded: startTask pushes "start N" whenever it is called, so the panel
    // never called it for the missing index.
    EXPECT_EQ(runner, (QStringList{"stop"}));
    EXPECT_FALSE(panel.list()->planItem(0)->isExecuting());
    EXPECT_EQ(runningName, "");
    EXPECT_EQ(registry->m_systemState.nPlanRunning.load(), 0);
    // Nothing was started: the clicked switch turns back off and the
    // operator is told why.
    EXPECT_FALSE(panel.list()->planItem(2)->isExecuting());
    ASSERT_EQ(ops.Count("EmitShowTipMessage"), 1);
    EXPECT_EQ(ops.CallsNamed("EmitShowTipMessage").front().args,
              QStringList{Text("Tip.The monitor plan could not be started!")});
}

TEST_F(ToolPanelsPlanTask, ARunnerThatRefusesToStartLeavesTheSwitchOff)
{
    CPlanTaskContralWidget panel(nullptr);
    ASSERT_TRUE(wt::Show(panel));
    // Copies the installed operations and replaces only startTask with one that records the call
    // and always fails.
    PLAN_TASK_OPS refusing = GetPlanTaskOps();
    refusing.startTask = [this](int index) {
        runner.push_back("start " + QString::number(index));
        return false;
    };
    SetPlanTaskOps(refusing);
    wt::Click(panel.list()->planItem(1)->executeButton(), {15, 8});
    // No plan was running, so no stop precedes the refused start.
    EXPECT_EQ(runner, (QStringList{"start 1"}));
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:off", "C:2:off"}));
    EXPECT_EQ(runningName, "");
    EXPECT_EQ(registry->m_systemState.nPlanRunning.load(), 0);
    EXPECT_EQ(ops.Count("EmitShowTipMessage"), 1);
}

TEST_F(ToolPanelsPlanTask, ClickingARowOutsideItsSwitchChangesNothing)
{
    StartedElsewhere("A");
    CPlanTaskContralWidget panel(nullptr);
    panel.resize(240, 144);
    ASSERT_TRUE(wt::Show(panel));
    CTourPlanListItem* row = panel.list()->planItem(1);
    // Both x positions fall left of the switch, which starts at x = 200.
    wt::Click(row, {40, 9});
    wt::Click(row, {150, 9});
    EXPECT_EQ(panel.list()->count(), 3);
    EXPECT_FALSE(row->isChecked());
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:on", "B:1:off", "C:2:off"}));
    EXPECT_TRUE(runner.isEmpty());
}

TEST_F(ToolPanelsPlanTask, WithoutTheMonitorPlanRightTheListStaysEmpty)
{
    // 0xFF & ~1 grants every right but bit 0.
    LogIn("op", 0xFF & ~1);
    CPlanTaskContralWidget panel(nullptr);
    ASSERT_TRUE(wt::Show(panel));
    EXPECT_EQ(panel.list()->count(), 0);

    // Granting bit 0 and hiding and showing again is enough to fill the list.
    LogIn("op", 1);
    panel.hide();
    panel.show();
    EXPECT_EQ(panel.list()->count(), 3);
}

TEST_F(ToolPanelsPlanTask, EveryShowRebuildsTheRows)
{
    CPlanTaskContralWidget panel(nullptr);
    ASSERT_TRUE(wt::Show(panel));
    // A QPointer becomes null when its row is deleted, which shows that the next show replaces
    // rows instead of reusing them.
    QPointer<CTourPlanListItem> first = panel.list()->planItem(0);
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:off", "C:2:off"}));

    panel.hide();
    StartedElsewhere("C");
    tasks << "D";
    panel.show();
    EXPECT_EQ(Rows(panel.list()), (QStringList{"A:0:off", "B:1:off", "C:2:on", "D:3:off"}));
    EXPECT_TRUE(first.isNull());  // the old rows are gone
}

} // namespace
