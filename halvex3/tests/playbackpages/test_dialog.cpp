// The playback dialog: its layout and page switcher, the tab row, replies
// and notifications handed over from another thread, the pane buttons on
// single windows, two-window pairs and windows in step, local files, and
// the decode-password prompt.
#include "pbpages_fixture.h"

#include "playback/devrecordsearchwidget.h"
#include "playback/downloadlist.h"
#include "playback/localrecordsearchwidget.h"
#include "playback/playbackdlg.h"
#include "playback/searchresultframe.h"
#include "base/dialogbase.h"
#include "base/widgets/elasticwnd.h"
#include "base/widgets/rollingsubtitles.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace {

using namespace pbt;

class DialogTest : public PagesTest {
protected:
    void TearDown() override
    {
        dlg.reset();
        PagesTest::TearDown();
    }
    void Build() { dlg = std::make_unique<CPlayBackDlg>(); }
    void Click(int window, Btn_type_EX button)
    {
        emit dlg->Panegrid()->sig_OnWndBtnClick(window, button);
        Drain();
    }
    void NotifyFrom(int event, int mode, int32_t playId, int value)
    {
        CMD_MSG m{};
        m.nCmdCode = NTF_PLAYBACK_PROGRESS;
        m.nMsgKind = 2;
        m.nPayload[0] = event;
        m.nPayload[1] = mode;
        m.nPayload[6] = playId;
        m.nPayload[7] = value;
        // As the dispatcher does: from its own thread.
        std::thread t([&] { dlg->OnBusNotify(&m); });
        t.join();
        Drain();
    }
    std::unique_ptr<CPlayBackDlg> dlg;
};

TEST_F(DialogTest, LayoutSwitcherAndTabs)
{
    Build();
    EXPECT_EQ(dlg->size(), QSize(1020, 768));
    EXPECT_EQ(dlg->windowTitle(), "CPlayBackDlg");
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg->ToolBox()->count(), 4);
    EXPECT_EQ(dlg->CurrentPage(), dlg->Panegrid());
    EXPECT_EQ(control.dlg, dlg.get());
    EXPECT_EQ(CPlayBackDlg::Instance(), dlg.get());
    // The panes are the playback windows' surfaces.
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(Window(w).hWnd, dlg->Panegrid()->GetHWND(w));

    dlg->ToolBox()->setCurrentItem(2);
    EXPECT_EQ(dlg->CurrentPage(), dlg->ResultFrame());
    EXPECT_TRUE(dlg->ResultFrame()->form().m_btnDownLoad->isHidden());
    dlg->ToolBox()->setCurrentItem(1);
    EXPECT_FALSE(dlg->ResultFrame()->form().m_btnDownLoad->isHidden());
    dlg->ToolBox()->setCurrentItem(3);
    EXPECT_EQ(dlg->CurrentPage(), dlg->DownloadList());
    EXPECT_TRUE(dlg->Panegrid()->isHidden());

    // Another main tab hides the dialog and leaves the playback tab checked.
    dlg->show();
    QSignalSpy change(dlg.get(), &CPlayBackDlg::sig_changeMainPage);
    QTest::mouseClick(dlg->form().tabpage_PlayBack, Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(change.count(), 0);
    QTest::mouseClick(dlg->form().tabpage_DevManage, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_EQ(change.count(), 1);
    EXPECT_EQ(change[0][0].toInt(), 3);
    EXPECT_TRUE(dlg->form().tabpage_PlayBack->isChecked());
    // A user without rights sees neither the personnel nor the device tab.
    EXPECT_TRUE(dlg->form().tabpage_PersonnelManage->isHidden());
    EXPECT_TRUE(dlg->form().tabpage_DevManage->isHidden());
    // The title buttons stay at the right end of the strip.
    dlg->resize(1300, 700);
    dlg->show();
    Drain();
    EXPECT_EQ(dlg->form().sysButton->x() + dlg->form().sysButton->width() + 1, dlg->form().m_topWidget->width());
}

// Positions arrive from the dispatcher's thread and reach the pane on the
// GUI thread; the end of a playback moves on or stops it.
TEST_F(DialogTest, PlaybackNotificationsMoveAndEndPlaybacks)
{
    Build();
    PLAYBACK_FILE_INFO file;
    file.nPlayId = 41;
    file.nWindow = 1;
    file.items.resize(2);
    CPlayBackDataManage::GetInstance()->SetPlaybackFileInfo(41, file);
    SetWindow(1, 2, 9, 0, 41);
    SetWindow(2, 2, 9, 0, 41);
    Pair(1, 2);
    QSignalSpy pose(dlg.get(), &CPlayBackDlg::sig_wndPose);
    NotifyFrom(3, 0, 41, 250);
    ASSERT_EQ(pose.count(), 2);
    EXPECT_EQ(pose[0][0].toInt(), 1);
    EXPECT_EQ(pose[1][0].toInt(), 2);
    NotifyFrom(3, 0, 41, 10000);  // first of two files: the next one plays
    EXPECT_EQ(control.Count("StopPlayByFile:next:41"), 1);
    CPlayBackDataManage::GetInstance()->UpdatePlaybackFileInfo(41, [](PLAYBACK_FILE_INFO& f) { f.nCurIndex = 1; });
    NotifyFrom(3, 0, 41, 10000);
    EXPECT_EQ(control.Count("StopPlayByFile:stop:41"), 1);
    NotifyFrom(3, 0, 77, 500);  // no such play id
    EXPECT_EQ(pose.count(), 6);

    PLAYBACK_TIME_INFO time{};
    time.nPlayId = 42;
    time.nWindow = 3;
    CPlayBackDataManage::GetInstance()->SetPlaybackTimeInfo(42, &time);
    SetWindow(3, 2, 9, 0, 42);
    NotifyFrom(3, 1, 42, 999);
    EXPECT_EQ(control.Count("StopPlayByTime"), 0);
    NotifyFrom(3, 1, 42, 1000);
    EXPECT_EQ(control.Count("StopPlayByTime:42"), 1);
    // An error stops the playback and says so in the reset pane.
    QSignalSpy reset(dlg.get(), &CPlayBackDlg::sig_ResetWndBtnStatus);
    NotifyFrom(7, 1, 42, 0);
    EXPECT_EQ(control.Count("StopPlayByTime:42"), 2);
    QSignalSpy message(dlg.get(), &CPlayBackDlg::sig_SetWndMessage);
    dlg->EmitResetWndBtnStatus(3);
    Drain();
    EXPECT_EQ(reset.count(), 1);
    NotifyFrom(3, 1, 42, 10);  // playing again: the error text goes
    ASSERT_EQ(message.count(), 1);
    EXPECT_EQ(message[0][1].toString(), "");
}

TEST_F(DialogTest, SeekRepliesResetBothPanesToNormalSpeed)
{
    Build();
    SetWindow(0, 2, 9, 0, 5);
    SetWindow(1, 2, 9, 0, 5);
    Pair(0, 1);
    {
        CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
        auto lock = r->LockSlots();
        r->GetPlaybackWndInfo(0)->nSpeed = 4096;
        r->GetPlaybackWndInfo(1)->nSpeed = 4096;
    }
    QSignalSpy speed(dlg.get(), &CPlayBackDlg::sig_SetSpeedInfo);
    CMD_MSG q{};
    q.nCmdCode = REQ_PB_SEEK;
    q.nPayload[0] = 5;
    q.nPayload[3] = 1;
    q.nPayload[8] = 0;
    CMD_MSG a = q;
    a.nResult = -1;
    std::thread t([&] { dlg->OnBusReply(&q, &a); });
    t.join();
    Drain();
    EXPECT_EQ(Window(0).nSpeed, 1024);
    EXPECT_EQ(Window(1).nSpeed, 1024);
    ASSERT_EQ(speed.count(), 2);
    EXPECT_EQ(speed[1][1].toInt(), 1024);
    // Start and stop replies go to the controller.
    q.nCmdCode = REQ_PB_START;
    dlg->OnBusReply(&q, &a);
    Drain();
    EXPECT_EQ(control.Count("OnReply403:5"), 1);
}

// Buttons on idle panes only reset them; on a pair the stream's actions go
// to the primary and the button states to both panes.
TEST_F(DialogTest, PaneButtonsOnSingleWindowsAndPairs)
{
    const int32_t cam = AddDevice("Cam", "10.0.0.1");
    Build();
    Click(2, BTN_STOP);
    Click(2, BTN_FAST);
    EXPECT_TRUE(control.calls.empty());

    SetWindow(0, 2, cam, 0, 5);
    SetWindow(1, 2, cam, 0, 5);
    Pair(0, 1);
    Click(1, BTN_PLAY);  // pause, on the primary
    EXPECT_EQ(control.Count("Pause:0"), 1);
    EXPECT_EQ(Window(1).nPlayState, 2);
    Click(1, BTN_FAST);  // refused while paused
    EXPECT_EQ(Window(0).nSpeed, 1024);
    Click(1, BTN_PLAY);
    QSignalSpy speed(dlg.get(), &CPlayBackDlg::sig_SetSpeedInfo);
    for (int i = 0; i < 4; ++i)
        Click(1, BTN_FAST);
    EXPECT_EQ(Window(0).nSpeed, 8192);
    EXPECT_EQ(speed.count(), 6);  // three steps, each shown on both panes
    EXPECT_EQ(speed.last()[1].toInt(), 8192);
    Click(0, BTN_SLOW);
    EXPECT_EQ(speed.last()[1].toInt(), 4096);

    Click(1, BTN_CAPTURE);
    Click(1, BTN_RECORD);
    ASSERT_EQ(control.paths.size(), 2u);
    EXPECT_EQ(control.paths[0], folders + "/Picture/Cam_1_1CapTime_20240131_235959.bmp");
    EXPECT_EQ(control.paths[1], folders + "/ManuRecord/Net_Cam_1_1_StartTime_20240131_235959.dav");
    EXPECT_TRUE(Window(0).bRecording && Window(1).bRecording);
    Click(0, BTN_RECORD);
    EXPECT_EQ(control.Count("ClipStop:0"), 1);
    EXPECT_FALSE(Window(0).bRecording || Window(1).bRecording);
    control.clipResult = false;
    Click(0, BTN_RECORD);
    EXPECT_FALSE(Window(0).bRecording);

    QSignalSpy reset(dlg.get(), &CPlayBackDlg::sig_ResetWndBtnStatus);
    Click(1, BTN_STOP);
    EXPECT_EQ(control.Count("StopWindow:0"), 1);
    ASSERT_EQ(reset.count(), 2);
    EXPECT_EQ(reset[0][0].toInt(), 1);
    EXPECT_EQ(reset[1][0].toInt(), 0);

    emit dlg->Panegrid()->sig_SliderMoved(2, 500);
    EXPECT_EQ(control.calls.back(), "Seek500:2");
    // The configure button opens the window-display settings, on any pane.
    Click(3, BTN_CONFIG);
    EXPECT_EQ(svacDialogs, 1);
}

TEST_F(DialogTest, WindowsInStepActTogether)
{
    const int32_t cam = AddDevice("Cam", "10.0.0.1");
    Build();
    for (int w = 0; w < 3; ++w)
        SetWindow(w, 2, cam, w, 10 + w);
    control.sync = true;
    Click(1, BTN_PLAY);
    EXPECT_EQ(control.Count("Pause:"), 4);
    EXPECT_EQ(Window(2).nPlayState, 2);
    Click(1, BTN_PLAY);
    QSignalSpy speed(dlg.get(), &CPlayBackDlg::sig_SetSpeedInfo);
    Click(0, BTN_SLOW);
    EXPECT_EQ(speed.count(), 3);  // window 3 is idle and refuses
    emit dlg->Panegrid()->sig_SliderMoved(0, 300);
    EXPECT_EQ(control.Count("Seek300:"), 4);
    Click(2, BTN_CAPTURE);  // a snapshot is of one window only
    EXPECT_EQ(control.Count("Capture:"), 1);
    chosenFile = "/tmp/x.dav";
    Click(1, BTN_OPEN);
    EXPECT_TRUE(control.localFiles.empty());
    EXPECT_TRUE(fileFilters.empty());
    QSignalSpy reset(dlg.get(), &CPlayBackDlg::sig_ResetWndBtnStatus);
    Click(2, BTN_STOP);
    EXPECT_EQ(control.Count("StopAll"), 1);
    EXPECT_EQ(reset.count(), 4);
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Multiplaying now,please first close multiplay!"}));
}

TEST_F(DialogTest, LocalFilesOpenWithTheirTwoWindowPartner)
{
    Build();
    PLAYBACK_SVAC_INFO svac{};
    svac.nShowType = 3;
    CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(3, svac);
    Click(3, BTN_OPEN);  // cancelled
    EXPECT_TRUE(control.localFiles.empty());
    chosenFile = QString::fromStdString(tmp.file("clip.dav"));
    Click(3, BTN_OPEN);
    ASSERT_EQ(control.localFiles.size(), 1u);
    const PLAYBACK_FILE_INFO& f = control.localFiles[0];
    EXPECT_EQ(f.nWindow, 3);
    EXPECT_EQ(f.nPartnerWindow, 0);
    EXPECT_EQ(f.nWndToken, CPlayBackDlg::WindowToken(3));
    EXPECT_EQ(f.nPartnerWndToken, CPlayBackDlg::WindowToken(0));
    ASSERT_EQ(f.items.size(), 1u);
    EXPECT_EQ(pbrec::ItemName(f.items[0]), chosenFile);
    EXPECT_EQ(fileFilters.back(), "records (*.dav *.h264 *.264)");
    svac.nShowType = 2;
    CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(3, svac);
    Click(3, BTN_OPEN);
    EXPECT_EQ(control.localFiles.back().nPartnerWindow, -1);
    // A path that does not fit the record's field is refused, not cut.
    chosenFile = "/" + QString(300, QLatin1Char('p'));
    Click(2, BTN_OPEN);
    EXPECT_EQ(control.localFiles.size(), 2u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"System.Prompt|Tip.Open file failed!"}));
}

// The decode-password prompt shows only on a pane that plays; an empty text
// (the settings applied) clears it.
TEST_F(DialogTest, DecodePasswordPromptOnlyWhilePlaying)
{
    Build();
    QSignalSpy message(dlg.get(), &CPlayBackDlg::sig_SetWndMessage);
    const QString text = "Tip.Please input right decode password!";
    std::thread idle([&] { dlg->EmitSetWndMessage(1, text); });
    idle.join();
    SetWindow(1, 2, 9, 0, 3);
    std::thread playing([&] { dlg->EmitSetWndMessage(1, text); });
    playing.join();
    dlg->EmitSetWndMessage(1, QString());
    Drain();
    ASSERT_EQ(message.count(), 3);
    EXPECT_EQ(message[0][1].toString(), "");
    EXPECT_EQ(message[1][1].toString(), text);
    EXPECT_EQ(message[2][1].toString(), "");
    // Resets of windows outside 0-3 (a missing partner) are ignored.
    QSignalSpy reset(dlg.get(), &CPlayBackDlg::sig_ResetWndBtnStatus);
    dlg->EmitResetWndBtnStatus(-1);
    dlg->EmitResetWndBtnStatus(4);
    EXPECT_EQ(reset.count(), 0);
}

// The active pane is where the search pages play.
TEST_F(DialogTest, ActivePaneReachesRegistryAndPages)
{
    Build();
    emit dlg->Panegrid()->sig_activeWnd(2);
    EXPECT_EQ(CRuntimeRegistry::GetInstance()->m_activePlaybackWnd.load(), 2);
}

} // namespace

namespace {

using namespace pbt;

class ResultFrameTest : public PagesTest {};

TEST_F(ResultFrameTest, CheckAllHeaderAndLabels)
{
    const int32_t gate = AddDevice("Gate", "10.0.0.5");
    CSearchResultFrame frame;
    QTableWidget* table = frame.GetTable();
    table->setRowCount(3);
    for (int r = 0; r < 3; ++r) {
        auto* cell = new QTableWidgetItem(QString::number(r + 1));
        cell->setFlags(cell->flags() | Qt::ItemIsUserCheckable);
        cell->setCheckState(Qt::Unchecked);
        table->setItem(r, 0, cell);
        table->setItem(r, 1, new QTableWidgetItem("span"));
    }
    QSignalSpy clicked(&frame, &CSearchResultFrame::tableCellClicked);
    QTest::mouseClick(frame.form().m_btnSelAll, Qt::LeftButton);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(table->item(r, 0)->checkState(), Qt::Checked);
    // One row unchecked: the check-all button goes, the others stay checked.
    table->item(1, 0)->setCheckState(Qt::Unchecked);
    emit table->cellClicked(1, 0);
    EXPECT_FALSE(frame.form().m_btnSelAll->isChecked());
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Checked);
    ASSERT_EQ(clicked.count(), 1);
    frame.onMultiChecked(true);
    EXPECT_FALSE(frame.form().m_btnSelAll->isEnabled());
    frame.onMultiChecked(false);
    EXPECT_TRUE(frame.form().m_btnSelAll->isEnabled());

    frame.onSearched(gate, 2, "span text");
    EXPECT_EQ(frame.form().m_lbChannel->text(), "Gate:3");
    EXPECT_EQ(frame.form().m_lbTime->text(), "span text");
    frame.onSearched(999, 0, "other");  // unknown device: unchanged
    EXPECT_EQ(frame.form().m_lbChannel->text(), "Gate:3");

    // Header sections drive the columns; a dragged handle (flag set) also
    // fixes the width of the area, never below the scroll area's less 3.
    frame.form().scrollArea->resize(700, 400);
    QList<int> sizes{80, 900, 120};
    frame.resizeHeader(sizes, true);
    EXPECT_EQ(table->columnWidth(0), 81);
    EXPECT_EQ(table->columnWidth(1), 901);
    EXPECT_EQ(table->columnWidth(2), 120);
    EXPECT_EQ(frame.form().bottom->width(), 80 + 900 + 92);
    sizes = {10, 10, 10};
    frame.resizeHeader(sizes, true);
    EXPECT_EQ(frame.form().bottom->width(), 697);
    // The splitter's own report of its sections leaves the width alone.
    sizes = {50, 60, 70};
    frame.resizeHeader(sizes);
    EXPECT_EQ(table->columnWidth(0), 51);
    EXPECT_EQ(table->columnWidth(1), 61);
    EXPECT_EQ(table->columnWidth(2), 70);
    EXPECT_EQ(frame.form().bottom->width(), 697);
}

} // namespace
