// The live side panel: division buttons, sections, where notifications and
// replies go, the PTZ right, and a panel that neither scrolls by wheel nor
// folds its device list.
#include "livepage_fixture.h"

#include "mainwindow/devicetreewidget.h"
#include "mainwindow/ptzcontralwidget.h"
#include "mainwindow/rtmonitoroption.h"
#include "mainwindow/toolswidget.h"
#include "base/widgets/elasticwnd.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

using namespace livetest;

// Stands in for the main window as the panel's parent.
class FakeMainWindow : public QWidget {
    Q_OBJECT
public:
    // Each count that reaches slot_changeWndNum is appended here; the division test expects the
    // list to stay empty, so the panel must not call or connect to this slot on its own.
    QList<int> counts;
public slots:
    void slot_changeWndNum(int count) { counts << count; }
};

namespace {

// Each test gets a fresh FakeMainWindow as the panel's parent; TearDown destroys it before the
// base fixture's teardown runs.
class SidePanel : public LivePageTest {
protected:
    void SetUp() override
    {
        LivePageTest::SetUp();
        owner = std::make_unique<FakeMainWindow>();
    }
    void TearDown() override
    {
        owner.reset();
        LivePageTest::TearDown();
    }
    // Every receiver logs its name and a value into calls. Replies log the reply code plus 1000
    // times the request's sequence number, so "treeReply 3261" means nSeqNo 3 and code 261.
    std::unique_ptr<CRTMonitorOption> Make()
    {
        auto panel = std::make_unique<CRTMonitorOption>(owner.get());
        CRTMonitorOption::Receivers r;
        r.treeNotify = [this](CMD_MSG* m) { return Log("treeNotify", m->nCmdCode); };
        r.treeReply = [this](CMD_MSG* q, CMD_MSG* a) { return Log("treeReply", a->nCmdCode + 1000 * q->nSeqNo); };
        r.ptzReply = [this](CMD_MSG* q, CMD_MSG* a) { return Log("ptzReply", a->nCmdCode + 1000 * q->nSeqNo); };
        r.toolsNotify = [this](CMD_MSG* m) { return Log("toolsNotify", m->nCmdCode); };
        r.ptzActive = [this](int pane) { Log("ptzActive", pane); };
        r.toolsActive = [this](int pane) { Log("toolsActive", pane); };
        panel->SetReceivers(r);
        return panel;
    }
    // Returns 7 so that a test can tell a result forwarded from a receiver (7) from one the panel
    // makes itself (0).
    int Log(const char* who, int value)
    {
        calls << QStringLiteral("%1 %2").arg(QLatin1String(who)).arg(value);
        return 7;
    }

    std::unique_ptr<FakeMainWindow> owner;
    QStringList calls;
};

TEST_F(SidePanel, DivisionButtonsEmitTheirPaneCounts)
{
    auto panel = Make();
    QSignalSpy spy(panel.get(), &CRTMonitorOption::sig_ChangeWndNum);
    const std::pair<const char*, int> buttons[] = {{"m_singleFrame", 1}, {"m_fourFrame", 4}, {"m_sixFrame", 6},
                                                   {"m_eightFrame", 8},  {"m_nineFrame", 9}, {"m_sixTeenFrame", 16},
                                                   {"m_25Frame", 25},    {"m_36Frame", 36}};
    // Each click must emit the button's pane count and leave that button as the group's checked
    // one; takeLast empties the spy, so the later count check starts from zero.
    for (const auto& [name, count] : buttons) {
        auto* b = panel->ContentWidget()->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(b, nullptr) << name;
        b->click();
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.takeLast().at(0).toInt(), count) << name;
        EXPECT_EQ(panel->DivisionButtons()->checkedButton(), b);
    }
    // The panel leaves the wiring to the window that owns it.
    EXPECT_TRUE(owner->counts.isEmpty());

    // A change made elsewhere is passed on but does not move the checked button.
    QAbstractButton* checked = panel->DivisionButtons()->checkedButton();
    // A count set by call rather than by click is still emitted once, but the checked button from
    // the last click (the 36 button) stays checked.
    panel->ChangeWndNum(4);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeLast().at(0).toInt(), 4);
    EXPECT_EQ(panel->DivisionButtons()->checkedButton(), checked);
}

TEST_F(SidePanel, SectionsDivisionFirstToolsFoldedTitlesTranslated)
{
    auto panel = Make();
    QLayout* layout = panel->ContentWidget()->layout();
    // The content layout holds exactly the four sections, in the order given by titles.
    ASSERT_EQ(layout->count(), 4);
    const char* titles[] = {"Right.ScreenDiv", "Right.Device List", "Right.PTZ Control", "Right.Tools"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layout->itemAt(i)->widget(), panel->Section(i)) << i;
        auto* title = qobject_cast<CEladticTitle*>(panel->Section(i)->titleWidget());
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textLabel()->text(), Text(titles[i]));
        // Guards against the lookup handing back the bare key, so a key missing from the shipped
        // file fails here.
        EXPECT_NE(Text(titles[i]), QLatin1String(titles[i]));  // the shipped file has it
    }
    EXPECT_EQ(panel->Section(1)->widget(), panel->DeviceTree());
    EXPECT_EQ(panel->Section(2)->widget(), panel->PtzPanel());
    EXPECT_EQ(panel->Section(3)->widget(), panel->ToolsPanel());
    EXPECT_TRUE(panel->Section(0)->isExpanded());
    EXPECT_TRUE(panel->Section(2)->isExpanded());
    EXPECT_FALSE(panel->Section(3)->isExpanded());
    // Positions are only set once the widgets are shown and laid out, so the test waits until the
    // device list has moved below the top.
    panel->resize(242, 700);
    owner->show();
    ASSERT_TRUE(ProcessUntil([&] { return panel->Section(1)->y() > 0; }));
    EXPECT_LT(panel->Section(0)->y(), panel->Section(1)->y());  // not lying over the device list
    EXPECT_EQ(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(SidePanel, NotificationsAndRepliesReachTheirOwners)
{
    auto panel = Make();
    struct Case {
        int code;
        QStringList expect;
        int result;
    };
    // NTF_ALARM_TEXT reaches no receiver and yields 0; each other code reaches one receiver, and
    // the panel returns that receiver's 7.
    const Case cases[] = {
        {NTF_ALARM_TEXT, {}, 0},
        {NTF_COLOUR_VALUES, {"toolsNotify 15"}, 7},
        {NTF_DEVICE_LOGIN_STATE, {"treeNotify 1"}, 7},
        {NTF_DEVICE_ALARM, {"treeNotify 2"}, 7},
    };
    for (const Case& c : cases) {
        calls.clear();
        CMD_MSG m = MakeCmdMsg(c.code, MSG_NOTIFY);
        EXPECT_EQ(panel->OnBusNotify(&m), c.result) << c.code;
        EXPECT_EQ(calls, c.expect) << c.code;
    }
    calls.clear();
    CMD_MSG request = MakeCmdMsg(REQ_CFG_PTZ_OTHER, MSG_REQUEST);
    request.nSeqNo = 3;
    CMD_MSG reply = request;
    reply.nMsgKind = MSG_REPLY;
    // One reply goes to both the tree and the PTZ receiver, tree first, yet the panel returns 0
    // rather than the receivers' 7.
    EXPECT_EQ(panel->OnBusReply(&request, &reply), 0);
    EXPECT_EQ(calls, (QStringList{"treeReply 3261", "ptzReply 3261"}));
    EXPECT_EQ(panel->OnBusNotify(nullptr), 0);
}

TEST_F(SidePanel, WithoutThePtzRightTheSectionIsHiddenButThePanelStillFollows)
{
    {
        // Built and destroyed in its own scope, before the user changes, to show that the section
        // is visible under the default user.
        auto panel = Make();
        EXPECT_FALSE(panel->Section(2)->isHidden());
    }
    // The next panel is built as "guest", a user the test expects to have no PTZ right.
    store->SetUserName(QStringLiteral("guest"));
    auto panel = Make();
    owner->show();
    EXPECT_TRUE(panel->Section(2)->isHidden());
    ASSERT_NE(panel->PtzPanel(), nullptr);
    // With the section hidden, the PTZ panel still exists and still gets the active pane, as do
    // the tools.
    panel->OnActiveWndChanged(7);
    EXPECT_EQ(calls, (QStringList{"ptzActive 7", "toolsActive 7"}));
    calls.clear();
    CMD_MSG request = MakeCmdMsg(REQ_CFG_GET_PRESETS, MSG_REQUEST), reply = request;
    panel->OnBusReply(&request, &reply);
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(SidePanel, TheWheelDoesNotScrollAndTheDeviceListDoesNotFold)
{
    auto panel = Make();
    // A height of 120 with the tools section open makes the content taller than the viewport, so a
    // scroll range exists.
    panel->resize(242, 120);
    panel->Section(3)->setExpanded(true);
    owner->show();
    ASSERT_TRUE(ProcessUntil([&] { return panel->verticalScrollBar()->maximum() > 0; }))
        << "the content is taller than the panel";
    auto wheel = [](QWidget* target) {
        // One wheel notch downward (delta -120), sent straight to the viewport.
        QWheelEvent e(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &e);
    };
    wheel(panel->viewport());
    EXPECT_EQ(panel->verticalScrollBar()->value(), 0);

    // The same event scrolls a plain scroll area of the same content height.
    QScrollArea plain;
    auto* tall = new QWidget;
    // A control: a plain scroll area whose content is 400 pixels taller than the panel's content,
    // so the same event is shown to scroll when nothing blocks it.
    tall->setMinimumHeight(panel->widget()->minimumSizeHint().height() + 400);
    plain.setWidget(tall);
    plain.resize(242, 120);
    plain.show();
    ASSERT_TRUE(ProcessUntil([&] { return plain.verticalScrollBar()->maximum() > 0; }));
    wheel(plain.viewport());
    EXPECT_GT(plain.verticalScrollBar()->value(), 0);

    // A click on the device list's title leaves it open; the tools fold.
    auto click = [](QWidget* title) {
        // A left press inside the title widget, the event a section title is expected to fold or
        // unfold on.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(title, &press);
    };
    click(panel->Section(1)->titleWidget());
    EXPECT_TRUE(panel->Section(1)->isExpanded());
    EXPECT_TRUE(panel->DeviceTree()->isVisible());
    click(panel->Section(3)->titleWidget());
    EXPECT_FALSE(panel->Section(3)->isExpanded());
    EXPECT_FALSE(panel->ToolsPanel()->isVisible());
}

TEST_F(SidePanel, ToolsAskForTheAlarmPopUp)
{
    auto panel = Make();
    QSignalSpy alarm(panel.get(), &CRTMonitorOption::sig_ShowAlarmPanegrid);
    // The panel must pass the tools panel's signal on as its own signal.
    emit panel->ToolsPanel()->sig_ShowAlarmPanegrid();
    EXPECT_EQ(alarm.size(), 1);
}

} // namespace

#include "test_rtmonitoroption.moc"
