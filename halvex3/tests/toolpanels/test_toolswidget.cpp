// The tools tab bar and the more-tools panel: tabs and their panels, rights,
// the time-record switch against the backup state, the hidden show-type row
// and the colour answers that arrive on the dispatcher thread.
#include "toolpanelstest.h"

#include "mainwindow/colorcontrolwidget.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "mainwindow/toolswidget.h"
#include "base/widgets/myslider.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include <thread>

namespace {

using halvex::test::WaitUntil;
using toolpanels::PanelTest;

class ToolPanelsTabBar : public PanelTest {
protected:
    void TearDown() override
    {
        CToolsMoreWidget::SetMainWindowCalls({});
        PanelTest::TearDown();
    }
};

CMD_MSG Colour(int32_t dev, int32_t ch, int b, int c, int s, int h)
{
    CMD_MSG m = MakeCmdMsg(NTF_COLOUR_VALUES, MSG_NOTIFY);
    m.nPayload[kPayloadDevice] = dev;
    m.nPayload[kPayloadChannel] = ch;
    m.nPayload[1] = b;
    m.nPayload[2] = c;
    m.nPayload[3] = s;
    m.nPayload[7] = h;
    return m;
}

TEST_F(ToolPanelsTabBar, ColourTabFirstMoreCreatedOnFirstClickAndSyncedPanelsKept)
{
    Live(3, 7, 1);
    SVAC_CHANNEL_INFO svac{};
    svac.bySvacSupported = 1;
    store->SetChannelSvacInfo(7, 1, svac);
    registry->m_activeLiveWnd = 3;
    registry->m_systemState.nBackupState = 2;

    QWidget top;
    auto* tools = new CToolsWidget(&top);
    ASSERT_TRUE(wt::Show(top));
    EXPECT_EQ(tools->size(), QSize(241, 130));
    EXPECT_TRUE(tools->ColorTab()->isChecked());
    ASSERT_NE(tools->ColorPanel(), nullptr);
    EXPECT_TRUE(tools->ColorPanel()->isVisible());
    EXPECT_EQ(tools->CurrentPanel(), tools->ColorPanel());
    EXPECT_EQ(tools->PlanTaskPanel(), nullptr);
    EXPECT_EQ(tools->MorePanel(), nullptr);
    // Tab order on screen: colour, plan task, more.
    EXPECT_LT(tools->ColorTab()->x(), tools->PlanTaskTab()->x());
    EXPECT_LT(tools->PlanTaskTab()->x(), tools->MoreTab()->x());

    CColorControlWidget* colour = tools->ColorPanel();

    wt::Click(tools->MoreTab(), {5, 5});
    CToolsMoreWidget* more = tools->MorePanel();
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible());
    EXPECT_FALSE(colour->isVisible());
    EXPECT_TRUE(tools->MoreTab()->isChecked());
    // Synced with the active window at once: the switch shows status 2, the
    // show-type button follows the SVAC channel, and its row stays hidden.
    EXPECT_TRUE(more->form().m_btnStoragePlan->isChecked());
    EXPECT_TRUE(more->form().m_btnShowType->isEnabled());
    EXPECT_FALSE(more->form().m_btnShowType->isVisible());
    EXPECT_FALSE(more->form().m_lbSVAC->isVisible());

    // A window that is not live disables the (still hidden) show-type button.
    Idle(4);
    tools->SetActiveWnd(4);
    EXPECT_FALSE(more->form().m_btnShowType->isEnabled());
    EXPECT_FALSE(more->form().m_btnShowType->isVisible());

    // The hidden colour panel followed the window too; its values stay.
    EXPECT_EQ(colour->BrightnessSlider()->value(), 64);
    colour->slot_SetColorPose(11, 22, 33, 44);
    wt::Click(tools->ColorTab(), {5, 5});
    EXPECT_EQ(tools->ColorPanel(), colour);
    EXPECT_TRUE(colour->isVisible());
    EXPECT_FALSE(more->isVisible());
    EXPECT_EQ(colour->BrightnessSlider()->value(), 11);
    EXPECT_EQ(colour->HueSlider()->value(), 44);

    // The plan-task panel only exists after its tab is clicked.
    wt::Click(tools->PlanTaskTab(), {5, 5});
    ASSERT_NE(tools->PlanTaskPanel(), nullptr);
    EXPECT_TRUE(tools->PlanTaskPanel()->isVisible());
    EXPECT_EQ(tools->PlanTaskPanel()->parentWidget(), tools);
}

TEST_F(ToolPanelsTabBar, RightsDisableEmapAlarmAndTimeRecordButtons)
{
    CToolsMoreWidget::MainWindowCalls calls;
    calls.showEmap = [] {};
    CToolsMoreWidget::SetMainWindowCalls(calls);
    registry->m_systemState.nBackupState = 2;

    struct Case {
        const char* user;
        int rights;
        bool emap, alarm, timeRecord;
    };
    const Case cases[] = {
        {"velum", 0, true, true, true},
        {"op", 0, false, false, false},
        {"op", 1 << 7, true, false, false},
        {"op", 1 << 6, false, true, false},
        {"op", 1 << 3, false, false, true},
        {"op", 0xFF & ~(1 << 3), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " rights " << c.rights);
        LogIn(c.user, c.rights);
        CToolsMoreWidget more(nullptr);
        more.SetActiveWnd(0);
        EXPECT_EQ(more.form().m_btnEmap->isEnabled(), c.emap);
        EXPECT_EQ(more.form().m_btnAlarm->isEnabled(), c.alarm);
        EXPECT_EQ(more.form().m_btnStoragePlan->isEnabled(), c.timeRecord);
        // Disabled or not, the switch shows the backup state.
        EXPECT_TRUE(more.form().m_btnStoragePlan->isChecked());
    }
}

TEST_F(ToolPanelsTabBar, EmapButtonReachesTheMainWindowsViewerByDefault)
{
    // Without a replaced call the button shows the main window's viewer, so
    // the e-map right alone decides whether it is enabled.
    CToolsMoreWidget more(nullptr);
    EXPECT_TRUE(more.form().m_btnEmap->isEnabled());
    LogIn("op", 0);
    CToolsMoreWidget denied(nullptr);
    EXPECT_FALSE(denied.form().m_btnEmap->isEnabled());
}

TEST_F(ToolPanelsTabBar, TimeRecordSwitchFollowsTheBackupStateThroughStartPauseAndResume)
{
    // A backup recorder that confirms every command at once, standing in for
    // the main window's operations (each ends with its status signal).
    CToolsMoreWidget* panel = nullptr;
    std::vector<QString> calls;
    const auto settle = [&](int state) {
        registry->m_systemState.nBackupState = state;
        panel->slot_ChangeBackUpBtn();
    };
    CToolsMoreWidget::MainWindowCalls fake;
    fake.startBackupProcess = [&](bool timeRecord) {
        calls.push_back(timeRecord ? "start TimeRecord" : "start NoTimeRecord");
        settle(2);
    };
    fake.pauseBackupRecord = [&] {
        calls.push_back("pause");
        settle(3);
    };
    fake.resumeBackupRecord = [&] {
        calls.push_back("resume");
        settle(2);
    };
    CToolsMoreWidget::SetMainWindowCalls(fake);

    SYSTEM_CONFIG config = store->GetConfig();
    config.StartRecordPlan = true;  // the panel starts from the setting …
    store->SetConfig(config);
    registry->m_systemState.nBackupState = 0;

    QWidget top;
    auto* tools = new CToolsWidget(&top);
    ASSERT_TRUE(wt::Show(top));
    wt::Click(tools->MoreTab(), {5, 5});
    panel = tools->MorePanel();
    QToolButton* sw = panel->form().m_btnStoragePlan;
    // … and the first sync with the active window shows the real state.
    EXPECT_FALSE(sw->isChecked());

    const QPoint middle(15, 8);
    wt::Click(sw, middle);  // 0: start with the time-record plan
    EXPECT_TRUE(sw->isChecked());
    wt::Click(sw, middle);  // 2: pause
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(registry->m_systemState.nBackupState.load(), 3);
    wt::Click(sw, middle);  // 3: resume
    EXPECT_TRUE(sw->isChecked());
    registry->m_systemState.nBackupState = 1;  // treated like paused
    panel->slot_ChangeBackUpBtn();
    EXPECT_FALSE(sw->isChecked());
    wt::Click(sw, middle);
    EXPECT_TRUE(sw->isChecked());
    EXPECT_EQ(calls, (std::vector<QString>{"start TimeRecord", "pause", "resume", "resume"}));

    // An unknown state sends nothing; the re-sync puts the switch back.
    registry->m_systemState.nBackupState = 7;
    wt::Click(sw, middle);
    EXPECT_EQ(calls.size(), 4u);
    panel->slot_ChangeBackUpBtn();
    EXPECT_FALSE(sw->isChecked());
}

TEST_F(ToolPanelsTabBar, AlarmButtonAsksForTheAlarmVideoWindow)
{
    QWidget top;
    auto* tools = new CToolsWidget(&top);
    ASSERT_TRUE(wt::Show(top));
    QSignalSpy spy(tools, &CToolsWidget::sig_ShowAlarmPanegrid);
    wt::Click(tools->MoreTab(), {5, 5});
    wt::Click(tools->MorePanel()->form().m_btnAlarm, {10, 10});
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ToolPanelsTabBar, ColourAnswersFromTheDispatcherThreadReachOnlyTheActiveChannel)
{
    Live(2, 9, 4);
    registry->m_activeLiveWnd = 2;
    QWidget top;
    auto* tools = new CToolsWidget(&top);
    CColorControlWidget* colour = tools->ColorPanel();
    QSignalSpy spy(tools, &CToolsWidget::sig_setColor);

    // Another channel of the same device, another device, another code; then
    // the matching answer as the positive control.
    std::thread dispatcher([&] {
        CMD_MSG otherChannel = Colour(9, 5, 1, 2, 3, 4);
        CMD_MSG otherDevice = Colour(8, 4, 1, 2, 3, 4);
        CMD_MSG otherCode = Colour(9, 4, 1, 2, 3, 4);
        otherCode.nCmdCode = NTF_VOLUME;
        CMD_MSG match = Colour(9, 4, 10, 20, 30, 40);
        EXPECT_EQ(tools->OnBusNotify(&otherChannel), 0);
        EXPECT_EQ(tools->OnBusNotify(&otherDevice), 0);
        EXPECT_EQ(tools->OnBusNotify(&otherCode), 0);
        EXPECT_EQ(tools->OnBusNotify(nullptr), 0);
        EXPECT_EQ(tools->OnBusNotify(&match), 0);
    });
    dispatcher.join();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return colour->BrightnessSlider()->value() == 10;
    }));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0), (QList<QVariant>{10, 20, 30, 40}));
    EXPECT_EQ(colour->ContrastSlider()->value(), 20);
    EXPECT_EQ(colour->SaturationSlider()->value(), 30);
    EXPECT_EQ(colour->HueSlider()->value(), 40);
    EXPECT_EQ(Posted(NTF_RP_SET_COLOUR).size(), 0u);
}

} // namespace
