// The information dialog, the notice bar and the business tab inside the
// real main window: a notification posted on the bus goes through the
// dispatcher thread to both widgets and into ProcessInfo.db.
#include "base/translatedbox.h"
#include "alarmpages_fixture.h"

#include "alarm/alarmnoticebar.h"
#include "alarm/alarmnoticewidget.h"
#include "mainwindow/businessentry.h"
#include "business/busmanagepage.h"
#include "logic/busmsg.h"
#include "logic/logicmdl.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/mainwidgetform.h"
#include "base/widgets/rollingsubtitles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <cstring>

using namespace alarmtest;

class MainWindowNoticesTest : public AlarmPagesTest {
protected:
    void TearDown() override
    {
        // The window goes first, while the clock and the warning hook it was built with still
        // exist; both capture this fixture, so they are cleared only after it and before the base
        // fixture tears down.
        window.reset();
        CMainWidget::SetServices({});
        halvex3::BoxAnswers() = {};
        AlarmPagesTest::TearDown();
    }
    // SetServices must run before the window is constructed, because the window takes its services
    // at construction; the config and the login must also be ready by then.
    void Build()
    {
        std::filesystem::create_directories(tmp.file("User"));
        WriteFile(tmp.file("User/Config.ini"), "[Basic]\nTitle=Gate House\nLanguage=English\n");
        Login();
        MAINWIDGET_SERVICES s;
        s.loadPlugins = false;
        // Every module id yields no module, so the window starts with no process modules.
        s.moduleFactory = [](int, CLogicMdl*) -> CProcessBase* { return nullptr; };
        // The window reads the fixture's fixed time, which is why texts and the log show 10:00:00.
        s.now = [this] { return now; };
        // Warnings are collected in a list instead of being shown as message boxes.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            warnings << text;
        };
        s.closeWaitMs = 3000;
        InstallBusinessPage(s);
        CMainWidget::SetServices(s);
        window = std::make_unique<CMainWidget>(nullptr);
    }

    std::unique_ptr<CMainWidget> window;
};

TEST_F(MainWindowNoticesTest, BusNoticeReachesDialogBarAndLog)
{
    Build();
    CAlarmNoticeWidget* dialog = window->AlarmNoticeWidget();
    CAlarmNoticeBar* bar = window->AlarmNoticeBar();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(bar->parentWidget(), window->Form()->statusBar);
    // A nonzero step timer shows that the bar's rolling text is already running inside the window.
    EXPECT_NE(bar->rolling()->stepTimer(), 0);
    // The login message of start-up.
    EXPECT_EQ(dialog->operateCount(), 1);

    // Channel 0 appears as ChannelNo1 and Channel[1], so channels are shown counted from one,
    // while payload slot 1 becomes alarmType 1 (Motion).
    CMD_MSG msg = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    msg.nPayload[kPayloadChannel] = 0;
    msg.nPayload[1] = 1;
    msg.nPayload[kPayloadDevice] = 1;
    msg.nPayload[7] = int32_t(now.toSecsSinceEpoch());
    CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
    // The notice is delivered from another thread, so the wait pumps events until the dialog
    // counts it, or it gives up and the test fails.
    ASSERT_TRUE(halvex::test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return dialog->alarmCount() == 1;
    }));
    EXPECT_EQ(bar->ring().size(), 3);  // the empty start slot, the login, the alarm
    // One step moves the bar to the newest notice, the alarm.
    bar->slot_nextItem();
    EXPECT_EQ(bar->rolling()->m_label->text(), QStringLiteral("[Alarm.Motion] 10:00:00 Gate_Alarm.ChannelNo1"));

    QTest::mousePress(bar->caption(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(dialog->table()->rowCount(), 1);
    EXPECT_EQ(dialog->table()->item(0, 1)->text(), QStringLiteral("Alarm.Device[Gate].Alarm.Channel[1].Alarm.Motion"));
    EXPECT_EQ(dialog->table()->item(0, 0)->foreground().color(), QColor(Qt::red));

    // The log checks are skipped where the sqlite3 tool is missing.
    if (NeedTool("sqlite3")) {
        EXPECT_EQ(Sqlite(Db(), "SELECT devID,channelNo,alarmType,receiveTime FROM velumalarm;"),
                  "1|0|1|2026-12-14 10:00:00\n");
        EXPECT_EQ(Sqlite(Db(), "SELECT count(*) FROM velumoperater;"), "1\n");
        EXPECT_EQ(Sqlite(Db(), "PRAGMA integrity_check;"), "ok\n");
    }

    // The business tab opens the container.
    QToolButton* tab = window->TabButton(CMainWidget::PageBusiness);
    ASSERT_TRUE(tab->isEnabled());
    QTest::mouseClick(tab, Qt::LeftButton);
    auto* business = qobject_cast<CBusManagePage*>(window->Page(CMainWidget::PageBusiness));
    ASSERT_NE(business, nullptr);
    EXPECT_EQ(window->CurrentPage(), business);
    EXPECT_EQ(business->currentPage(), nullptr);
}
