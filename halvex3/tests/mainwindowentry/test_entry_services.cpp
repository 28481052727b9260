// What the program entry wires into the main window: the time-record switch
// of the tools panel driving the real least Vaultron through the window's
// backup services, and the plan list and the preview restore sharing one
// running-plan name over the real monitor scheme and runner.
#include "toolpanels/toolpanelstest.h"

#include "data/monitorscheme.h"
#include "logic/backupclient.h"
#include "logic/monitorproject.h"
#include "mainwindow/mainwidget.h"
#include "app/mainwindowentry.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "mainwindow/toolswidget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QToolButton>

namespace {

using halvex::test::RuntimeDir;

bool Pump(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool PortOpen()
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), CClient::kPort);
    const bool open = probe.waitForConnected(1000);
    probe.abort();
    return open;
}

class EntryServices : public toolpanels::PanelTest {
protected:
    void TearDown() override
    {
        CToolsMoreWidget::SetMainWindowCalls({});
        SetPlanTaskOps({});
        CProjectCommandHandler::ReleaseInstance();
        CMainWidget::SetServices({});
        PanelTest::TearDown();
    }
};

TEST_F(EntryServices, TimeRecordSwitchDrivesTheRealVaultronThroughStartPauseAndResume)
{
    CClient client;
    client.SetProgram(QString::fromStdString(RuntimeDir() + "/Vaultron"));
    const MAINWIDGET_SERVICES services = MainWindowServices(&client);
    ASSERT_TRUE(services.backupStart && services.backupSendPause && services.backupSendStart && services.backupQuit);

    // The window's operations as it runs them: each ends with its status
    // signal, which the client also raises when an answer changes the state.
    CToolsMoreWidget* panel = nullptr;
    CToolsMoreWidget::MainWindowCalls calls;
    calls.startBackupProcess = [&](bool timeRecord) { services.backupStart(timeRecord); };
    calls.pauseBackupRecord = [&] { services.backupSendPause(); };
    calls.resumeBackupRecord = [&] { services.backupSendStart(); };
    CToolsMoreWidget::SetMainWindowCalls(calls);
    registry->m_systemState.nBackupState = 0;

    QWidget top;
    auto* tools = new CToolsWidget(&top);
    ASSERT_TRUE(wt::Show(top));
    wt::Click(tools->MoreTab(), {5, 5});
    panel = tools->MorePanel();
    ASSERT_NE(panel, nullptr);
    QObject::connect(&client, &CClient::sig_BackStatusChange, panel, &CToolsMoreWidget::slot_ChangeBackUpBtn);
    QToolButton* sw = panel->form().m_btnStoragePlan;
    EXPECT_FALSE(sw->isChecked());

    const QPoint middle(15, 8);
    const auto state = [&] { return registry->m_systemState.nBackupState.load(); };
    wt::Click(sw, middle);  // start with the time-record plan
    EXPECT_EQ(state(), 2);
    EXPECT_TRUE(sw->isChecked());
    ASSERT_TRUE(Pump(PortOpen));

    wt::Click(sw, middle);  // pause: the program's answer sets 3
    ASSERT_TRUE(Pump([&] { return state() == 3; }));
    EXPECT_TRUE(Pump([&] { return !sw->isChecked(); }));
    wt::Click(sw, middle);  // resume: back to 2
    ASSERT_TRUE(Pump([&] { return state() == 2; }));
    EXPECT_TRUE(Pump([&] { return sw->isChecked(); }));

    EXPECT_TRUE(services.backupQuit());
    EXPECT_EQ(state(), 0);
    EXPECT_FALSE(client.HasProcess());
    EXPECT_FALSE(PortOpen());
}

TEST_F(EntryServices, PlanListAndRestoreShareTheRunningPlanOverTheStoreAndRunner)
{
    XMLMonitorScheme* scheme = store->GetMonitorScheme();
    ASSERT_NE(scheme, nullptr);
    scheme->AddTask(new XMLTask(0, "Gate tour", 1));
    scheme->AddTask(new XMLTask(0, "Yard tour", 1));

    CClient client;
    const MAINWIDGET_SERVICES services = MainWindowServices(&client);
    InstallPlanTaskOps();
    const PLAN_TASK_OPS ops = GetPlanTaskOps();
    CProcessMonitorProject* runner = CProjectCommandHandler::GetInstance()->GetRunner();

    EXPECT_EQ(ops.taskNames(), (QStringList{"Gate tour", "Yard tour"}));
    EXPECT_TRUE(services.runningPlanName().isEmpty());

    // The restore starts a plan by name; the list sees the same name.
    EXPECT_FALSE(services.restartPlan(QStringLiteral("No such tour")));
    EXPECT_FALSE(runner->HasTask());
    EXPECT_TRUE(services.restartPlan(QStringLiteral("Yard tour")));
    EXPECT_TRUE(runner->HasTask());
    EXPECT_EQ(ops.runningPlanName(), QStringLiteral("Yard tour"));

    // The list stops it and starts another by position.
    ops.stopRunner();
    EXPECT_FALSE(runner->isRunning());
    EXPECT_FALSE(ops.startTask(2));
    EXPECT_TRUE(ops.startTask(0));
    EXPECT_TRUE(runner->isRunning());
    ops.setRunningPlanName(QStringLiteral("Gate tour"));
    EXPECT_EQ(services.runningPlanName(), QStringLiteral("Gate tour"));
    ops.stopRunner();
    ops.setRunningPlanName(QString());
    EXPECT_TRUE(services.runningPlanName().isEmpty());
}

} // namespace
