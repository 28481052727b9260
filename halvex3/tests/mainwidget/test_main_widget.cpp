// The main window on a hand-written user folder: tabs and rights, the missing
// user folder, placement, the close path and its exit codes, manual-recording
// stop, clock and time synchronisation, the signal surface, pages and window
// controls.
#include "mainwidget_fixture.h"

#include "data/devicename.h"
#include "data/devicetreemodel.h"
#include "mainwindow/devicetreewidget.h"
#include "logic/configurehandle.h"
#include "mainwindow/alarmvideodlg.h"
#include "mainwindow/displaywidget.h"
#include "mainwindow/mainwidgetform.h"
#include "mainwindow/rtmonitoroption.h"
#include "base/channelkey.h"
#include "base/dialogbase.h"

#include <QLCDNumber>
#include <QSignalSpy>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <cstring>

using namespace mw;

// The environment is registered during static initialisation, so gtest sets it up before any test
// in this binary runs.
static auto* const g_env = ::testing::AddGlobalTestEnvironment(new mods::AppEnv);

namespace {

// Posts a marker through the same road and waits for it: everything posted
// before it has reached the modules by then.
void Sync(CMainWidget* w, int code = NTF_CFG_LAN_SEARCH)
{
    // The count is taken before posting, so a marker left by an earlier Sync cannot end this wait.
    const size_t before = Posted::Get().Find(code).size();
    CMD_MSG m = MakeCmdMsg(code, MSG_NOTIFY);
    w->PostCommand(&m);
    ASSERT_TRUE(WaitUntil([&] { return Posted::Get().Find(code).size() > before; }));
}

// Marker for the live-view module's road (a code nobody else uses).
constexpr int kLiveMarker = 199;

// Writes under the slot lock, as the window's own threads do. Each call overwrites the slot's
// state, source and sound fields, so a later call on the same slot replaces them.
void MakeLive(int window, int32_t dev, int channel, bool sound)
{
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    auto lock = r->LockSlots();
    CPlayWndInfo* w = r->GetWndInfo(window);
    w->nState = 1;
    w->nPlayState = 1;
    w->nOpener = 1;
    w->lDevId = dev;
    w->nChannel = channel;
    w->bSound = sound ? 1 : 0;
}

} // namespace

TEST_F(MainWidgetTest, TabsFollowTheRightsAndTheLivePageComesFirst)
{
    struct Case {
        const char* user;
        int rights;
        bool playback, personnel, device;
    };
    // Rights are bit masks: 1<<4 leaves only the device tab among the three, and 1<<1 leaves only
    // playback.
    const Case cases[] = {
        {"vElUm", 0, true, true, true},     // the administrator, any letter case, any rights word
        {"guard", 1 << 4, false, false, true},
        {"guard", 1 << 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + std::to_string(c.rights));
        Build(QString::fromLatin1(c.user), c.rights);
        EXPECT_FALSE(window->TabButton(CMainWidget::PageMonitor)->isHidden());
        EXPECT_EQ(!window->TabButton(CMainWidget::PagePlayback)->isHidden(), c.playback);
        EXPECT_EQ(!window->TabButton(CMainWidget::PagePersonnel)->isHidden(), c.personnel);
        EXPECT_EQ(!window->TabButton(CMainWidget::PageDevice)->isHidden(), c.device);
        EXPECT_FALSE(window->TabButton(CMainWidget::PageBusiness)->isHidden());
        EXPECT_FALSE(window->TabButton(CMainWidget::PageSystem)->isHidden());
        // Pages not built yet keep their tabs disabled.
        EXPECT_FALSE(window->TabButton(CMainWidget::PageSystem)->isEnabled());
        EXPECT_TRUE(window->TabButton(CMainWidget::PageMonitor)->isChecked());
        ASSERT_NE(window->DisplayWidget(), nullptr);
        EXPECT_EQ(window->CurrentPage(), window->DisplayWidget());
        EXPECT_EQ(window->CurrentOption(), window->RTMonitorOption());
        EXPECT_NE(window->AlarmVideoDlg(), nullptr);
        EXPECT_EQ(window->windowTitle(), "Gate House");
        // The window opens at this fixed size, whatever the user.
        EXPECT_EQ(window->size(), QSize(1022, 700));
        EXPECT_EQ(g_pMainWidget, window.get());
        EXPECT_EQ(CMainWindowOps::Instance(), window.get());
        // The login went into the operation list as record 1.
        ALARM_RECORD r{};
        ASSERT_TRUE(CRuntimeRegistry::GetInstance()->ReadAlarmRecord(1, &r));
        EXPECT_EQ(r.byAlarmType, 10);
        EXPECT_EQ(r.byAlarmFlag, 0);
        EXPECT_EQ(r.tTime, now.toSecsSinceEpoch());
        // Each case builds a fresh window. Tearing down here also checks that the global window
        // pointers are cleared before the next Build sets them again.
        TearDown();
        EXPECT_EQ(g_pMainWidget, nullptr);
        EXPECT_EQ(CMainWindowOps::Instance(), nullptr);
    }
}

TEST_F(MainWidgetTest, MissingUserFolderWarnsAndBuildsNoLivePage)
{
    Build(QStringLiteral("velum"), 0, false);
    // The entry is "title|text" as the fixture joins them, with the untranslated text keys.
    EXPECT_EQ(warnings, std::vector<QString>{"System.Prompt|Tip.Can't find the user!"});
    EXPECT_EQ(window->DisplayWidget(), nullptr);
    EXPECT_EQ(window->RTMonitorOption(), nullptr);
    EXPECT_EQ(window->EMapDlg(), nullptr);
    EXPECT_EQ(window->CurrentPage(), nullptr);
    ASSERT_NE(window->TabButton(CMainWidget::PageMonitor), nullptr);
    EXPECT_FALSE(window->TabButton(CMainWidget::PageMonitor)->isHidden());
    // Nothing to restore into.
    window->RestorePreview();
    EXPECT_TRUE(Posted::Get().Find(NTF_RP_OPEN).empty());
}

TEST_F(MainWidgetTest, OpensCentredOrAtTheTopLeftOfTheWorkArea)
{
    struct Case {
        QRect area;
        QSize size;
        QPoint at;
    };
    // Each axis is placed on its own. In case 1, (1280-1022)/2=129 and (1024-700)/2=162. In case
    // 2, the area's origin adds 100 and 50. In case 4, the width 1000 is under 1022, so x takes
    // the area's left (10), while y is centred: (900-700)/2+20=120.
    const Case cases[] = {
        {{0, 0, 1280, 1024}, {1022, 700}, {129, 162}},
        {{100, 50, 1280, 1024}, {1022, 700}, {229, 212}},
        {{0, 0, 800, 600}, {1022, 700}, {0, 0}},
        {{10, 20, 1000, 900}, {1022, 700}, {10, 120}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMainWidget::CentredPosition(c.area, c.size), c.at) << c.area.width();
    Build();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->pos(), CMainWidget::CentredPosition(area, window->size()));
}

TEST_F(MainWidgetTest, CloseWithBackupStateButNoProcessStaysOpenThenEnds)
{
    // Without backupQuit, the window cannot ask the backup process to end.
    customise = [](MAINWIDGET_SERVICES& s) { s.backupQuit = nullptr; };
    Build();
    window->show();
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    r->m_systemState.nBackupState = 2;
    // The first close does not close. It clears the backup state and sets the close request, and
    // the second close then hides the window.
    window->on_closeBtn_clicked(false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(r->m_systemState.nBackupState.load(), 0);
    EXPECT_EQ(r->m_systemState.bCloseRequested.load(), 1);
    window->on_closeBtn_clicked(false);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWidgetTest, CloseEndsTheEventLoopWith773OnRestartAndZeroOtherwise)
{
    for (bool restart : {true, false}) {
        SCOPED_TRACE(restart);
        Build();
        CRuntimeRegistry::GetInstance()->m_systemState.nBackupState = 3;  // a process that quits when asked
        window->show();
        // The close is queued so that it runs inside exec and its exit code is what exec returns.
        QTimer::singleShot(0, window.get(), [&] { window->on_closeBtn_clicked(restart); });
        const int code = QApplication::exec();
        EXPECT_EQ(code, restart ? 773 : 0);
        EXPECT_EQ(CRuntimeRegistry::GetInstance()->m_systemState.bRestartRequested.load(), restart ? 1 : 0);
        EXPECT_FALSE(window->isVisible());
        // Each pass builds its own window and ends the event loop again.
        TearDown();
    }
}

TEST_F(MainWidgetTest, StopAllManualRecordsPostsForEachRecordingChannelUntilNoneIsLeft)
{
    // Bounds how long one StopAllManualRecords call may wait, which keeps the never-stopping case
    // below short.
    customise = [](MAINWIDGET_SERVICES& s) { s.closeWaitMs = 500; };
    Build();
    CDataManage* store = CDataManage::GetInstance();
    store->SetHandleRecordState("1:0", true);
    store->SetHandleRecordState("2:3", true);
    store->SetHandleRecordState("1:1", false);
    // Slot 5 shows channel 2:3, so that channel's stop request carries 5 as its park id.
    MakeLive(5, 2, 3, false);
    EXPECT_TRUE(window->StopAllManualRecords());
    EXPECT_FALSE(store->GetHandleRecordState("1:0"));
    EXPECT_FALSE(store->GetHandleRecordState("2:3"));
    std::vector<std::tuple<int, int, int>> stops;
    for (const CMD_MSG& m : Posted::Get().Find(REQ_RP_STOP_RECORD))
        stops.emplace_back(m.nPayload[kPayloadDevice], m.nPayload[kPayloadChannel], m.nParkId);
    std::sort(stops.begin(), stops.end());
    // A slow module may still record when the next pass runs, which then asks
    // again: the same request, so only the set of requests matters.
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    // The pane that shows the channel is named, so its record button follows.
    EXPECT_EQ(stops, (std::vector<std::tuple<int, int, int>>{{1, 0, -1}, {2, 3, 5}}));

    // A channel that never stops holds the close only up to its bound.
    RecordingModule::stopRecords = false;
    // This channel stays recording because the module no longer clears its flag.
    store->SetHandleRecordState("2:1", true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(window->StopAllManualRecords());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The count also includes the first part's requests.
    EXPECT_GE(Posted::Get().Find(REQ_RP_STOP_RECORD).size(), 4u);
    // Clears the flag so that no channel is left marked recording.
    store->SetHandleRecordState("2:1", false);
}

TEST_F(MainWidgetTest, ClockShowsTheTimeFromTheFirstTick)
{
    Build();
    const auto* lcd = window->Form()->lcdNumber;
    // The display holds this value until the first tick writes the time.
    EXPECT_EQ(lcd->intValue(), 12345678);
    EXPECT_TRUE(window->ClockText().isEmpty());
    now = QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7));
    window->ClockTick();
    // Hours, minutes and seconds are zero-padded to two digits.
    EXPECT_EQ(window->ClockText(), "09:05:07");
}

TEST_F(MainWidgetTest, TimeSyncPostsOnTheChosenWeekdaysForTheFirstLoggedInDevice)
{
    // isCheck 67 = on, Monday, Saturday; check time 03:00:00.
    struct Case {
        int day;  // of December 2026; the 14th is a Monday
        QTime before, at;
        bool loggedIn;
        int posts;
    };
    const Case cases[] = {
        {14, {2, 59, 59}, {3, 0, 0}, true, 1},   // Monday
        {15, {2, 59, 59}, {3, 0, 0}, true, 0},   // Tuesday
        {19, {2, 59, 59}, {3, 0, 0}, true, 1},   // Saturday
        {20, {2, 59, 59}, {3, 0, 0}, true, 0},   // Sunday
        {14, {2, 59, 59}, {3, 0, 0}, false, 0},  // first device not logged in
        {14, {2, 59, 58}, {3, 0, 2}, true, 1},   // a late tick still syncs
        {14, {3, 0, 0}, {3, 0, 1}, true, 0},     // after the check time
    };
    Build();
    CDataManage* store = CDataManage::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + c.at.toString().toStdString());
        // A non-zero login handle marks device 1 as logged in.
        store->UpdateDevice(1, [&](DEVICE_INFO& d) { d.LoginHandle = c.loggedIn ? 7 : 0; });
        // The first tick is placed just before the check time, so the second tick crosses it.
        now = QDateTime(QDate(2026, 12, c.day), c.before);
        window->ClockTick();
        Sync(window.get());
        // Drops whatever the first tick posted, so only the crossing tick is counted.
        Posted::Get().Clear();
        now = QDateTime(QDate(2026, 12, c.day), c.at);
        // The late-tick case crosses the check time (2:59:58 to 3:00:02) and syncs, while a start
        // at 3:00:00 never crosses it.
        window->ClockTick();
        Sync(window.get());
        const auto posts = Posted::Get().Find(NTF_CFG_SYNC_TIME);
        ASSERT_EQ(int(posts.size()), c.posts);
        if (c.posts) {
            // The request names device 1, the first device in data.xml.
            EXPECT_EQ(posts[0].nPayload[kPayloadDevice], 1);
        }
    }
}

// With nothing to take what the window posts (no logic module), a pane
// activated with its sound on is not left marked sounding, and the day's
// time synchronisation that never left is shown in the operation list.
TEST_F(MainWidgetTest, WhatNothingTookIsUndoneAndShown)
{
    Build();
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    MakeLive(2, 1, 0, true);
    QSignalSpy notices(window.get(), &CMainWidget::sig_InsertOperateInfo);
    // With the router gone, every post from the window fails.
    r->DeleteLogicMdl();
    // Activating a pane with sound on tries to post. The failure leaves bSound at 0 and raises
    // notices.
    window->slot_onActiveWnd(2);
    {
        auto lock = r->LockSlots();
        EXPECT_EQ(r->GetWndInfo(2)->bSound, 0);
    }
    // The side panel's queries of the pane are refused and shown as well.
    const QString sound = CameraLabel(DeviceName(1), 0) + " " +
                          Text("Tip.The command could not be sent: the program is busy!");
    ASSERT_GE(notices.size(), 1);
    EXPECT_EQ(notices[0][1].toString(), sound);
    // Counted here so that only the time sync's notice is checked below.
    const qsizetype shown = notices.size();

    CDataManage::GetInstance()->UpdateDevice(1, [](DEVICE_INFO& d) { d.LoginHandle = 7; });
    now = QDateTime(QDate(2026, 12, 14), QTime(2, 59, 59));
    window->ClockTick();
    now = QDateTime(QDate(2026, 12, 14), QTime(3, 0, 0));
    // Crossing 03:00 on Monday with device 1 logged in tries a time sync, which fails and adds
    // exactly one notice.
    window->ClockTick();
    ASSERT_EQ(notices.size(), shown + 1);
    EXPECT_EQ(notices[shown][1].toString(),
              DeviceName(1) + " " + Text("Tip.The command could not be sent: the program is busy!"));
}

TEST_F(MainWidgetTest, TimeSyncWithoutDevicesPostsNothing)
{
    devicesXml.clear();
    Build();
    now = QDateTime(QDate(2026, 12, 14), QTime(2, 59, 59));
    window->ClockTick();
    now = QDateTime(QDate(2026, 12, 14), QTime(3, 0, 0));
    window->ClockTick();
    // The marker still reaches the configuration module, so the empty result is not just a wait
    // that ended too soon.
    Sync(window.get());
    EXPECT_TRUE(Posted::Get().Find(NTF_CFG_SYNC_TIME).empty());
}

TEST_F(MainWidgetTest, DeviceMethodsEmitOnlyForWhatTheStoreTook)
{
    Build();
    QStringList emitted;
    QObject::connect(window.get(), &CMainWidget::sig_AddDevice, [&](long id) { emitted << "add" + QString::number(id); });
    QObject::connect(window.get(), &CMainWidget::sig_insertDeviceToPlaybackDlg,
                     [&](long id, int kind) { emitted << "playback" + QString::number(id) + ":" + QString::number(kind); });
    DEVICE_INFO used = mods::MakeDevice("Gate", "10.0.0.9", 37777, 1);
    // The store refuses this device, and no signal may go out for a device it did not take.
    EXPECT_EQ(window->AddDevice(used), -1);
    EXPECT_TRUE(emitted.empty());
    DEVICE_INFO fresh = mods::MakeDevice("Dock", "10.0.0.10", 37777, 1);
    EXPECT_EQ(window->AddDevice(fresh), 0);
    // The new device's id, 9, is the GlobalID value Build writes into data.xml. Both the add
    // signal and the playback signal carry it.
    EXPECT_EQ(emitted, (QStringList{"add9", "playback9:1"}));
}

TEST_F(MainWidgetTest, WindowMessagesReachOnlyLivePanes)
{
    Build();
    std::vector<std::pair<int, QString>> texts;
    QObject::connect(window.get(), &CMainWidget::sig_SetWndMessage,
                     [&](int w, const QString& t) { texts.emplace_back(w, t); });
    MakeLive(2, 1, 0, false);
    window->EmitSetWndMessage(1, QStringLiteral("wrong password"));
    window->EmitSetWndMessage(2, QStringLiteral("wrong password"));
    window->EmitSetWndMessage(99, QStringLiteral("wrong password"));  // no such slot
    // Slot 1 is not live and slot 99 does not exist. Both are still emitted, but with empty text.
    EXPECT_EQ(texts, (std::vector<std::pair<int, QString>>{{1, ""}, {2, "wrong password"}, {99, ""}}));

    // Slot 37 is the alarm pop-up's window 1: the tip shows there, not on
    // the live page.
    texts.clear();
    CPanegrid* alarmPanes = window->AlarmVideoDlg()->Panegrid();
    ASSERT_NE(alarmPanes, nullptr);
    auto* surface = static_cast<QWidget*>(alarmPanes->GetHWND(1));
    ASSERT_NE(surface, nullptr);
    surface->resize(240, 180);
    // Grabbed before the message, so a change in the pixels shows the text was drawn.
    const QImage blank = surface->grab().toImage();
    MakeLive(CRuntimeRegistry::kAlarmWndBase + 1, 1, 0, false);
    window->EmitSetWndMessage(CRuntimeRegistry::kAlarmWndBase + 1, QStringLiteral("wrong password"));
    // Lets any queued drawing run before the grab.
    QCoreApplication::processEvents();
    EXPECT_TRUE(surface->grab().toImage() != blank) << "no text drawn in alarm window 1";
    // A message for the alarm range is drawn in the pop-up directly and never emitted to the live
    // page.
    EXPECT_TRUE(texts.empty());
}

TEST_F(MainWidgetTest, ActivePaneSoundRules)
{
    Build();
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    MakeLive(2, 1, 0, true);
    MakeLive(3, 1, 1, true);
    MakeLive(4, 1, 2, false);
    auto soundPosts = [&] {
        // Syncs on the live module's road before counting, so every sound post made so far has
        // arrived.
        Sync(window.get(), kLiveMarker);
        return std::make_pair(Posted::Get().Find(NTF_RP_SOUND_ON).size(), Posted::Get().Find(NTF_RP_GET_VOLUME).size());
    };
    window->slot_onActiveWnd(2);
    EXPECT_EQ(r->m_activeLiveWnd.load(), 2);
    EXPECT_EQ(soundPosts(), std::make_pair(size_t(1), size_t(1)));
    window->slot_onActiveWnd(2);  // the same pane again: no second open
    EXPECT_EQ(soundPosts(), std::make_pair(size_t(1), size_t(1)));
    window->slot_onActiveWnd(4);  // no audio: silence, no open
    EXPECT_EQ(soundPosts(), std::make_pair(size_t(1), size_t(1)));
    // While a talk is running, activating a pane changes no sound.
    r->m_talkDevId = 1;  // a talk runs: the panes stay as they are
    window->slot_onActiveWnd(3);
    EXPECT_EQ(soundPosts(), std::make_pair(size_t(1), size_t(1)));
    r->m_talkDevId = 0;
    window->slot_onActiveWnd(2);
    // Activating pane 2 again after the talk ends counts as a new activation, so sound opens a
    // second time.
    EXPECT_EQ(soundPosts(), std::make_pair(size_t(2), size_t(2)));

    // Volume only for a pane whose audio is on.
    window->slot_setDecVoice(4, 50);
    // Pane 4 has its audio off, and slot 40 lies in the alarm range; neither gets a volume post.
    window->slot_setDecVoice(40, 50);
    Sync(window.get(), kLiveMarker);
    EXPECT_TRUE(Posted::Get().Find(NTF_RP_SET_VOLUME).empty());
    window->slot_setDecVoice(2, 50);
    Sync(window.get(), kLiveMarker);
    EXPECT_EQ(Posted::Get().Find(NTF_RP_SET_VOLUME).size(), 1u);
}

TEST_F(MainWidgetTest, OperationRecordAfterAnAlarmRecordHasMarkerZero)
{
    Build();
    std::vector<long> alarms, operations;
    std::vector<QString> texts;
    QObject::connect(window.get(), &CMainWidget::sig_InsertAlarmInfo, [&](long id) { alarms.push_back(id); });
    QObject::connect(window.get(), &CMainWidget::sig_InsertOperateInfo, [&](long id, const QString& t) {
        operations.push_back(id);
        texts.push_back(t);
    });
    CMD_MSG alarm = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    alarm.nPayload[1] = ALARM_CLASS_MOTION;
    alarm.nPayload[kPayloadChannel] = 3;
    alarm.nPayload[kPayloadDevice] = 2;
    // The alarm time is read from payload slot 7 into the record's time.
    alarm.nPayload[7] = 1700000000;
    window->InsertAlarmInfo(alarm);
    ASSERT_EQ(alarms.size(), 1u);
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    ALARM_RECORD rec{};
    ASSERT_TRUE(r->ReadAlarmRecord(int(alarms[0]), &rec));
    EXPECT_EQ(rec.byAlarmFlag, 1);
    EXPECT_EQ(rec.byAlarmType, ALARM_CLASS_MOTION);
    EXPECT_EQ(rec.byChannel, 3);
    EXPECT_EQ(rec.lDevId, 2);
    EXPECT_EQ(rec.tTime, 1700000000);
    // The receivers give the record back; the next one reuses its memory
    // under a new identifier, so the old one finds nothing.
    ASSERT_TRUE(r->FreeAlarmRecord(int(alarms[0])));
    CMD_MSG op = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    op.nPayload[1] = ALARM_CLASS_OPERATION;
    std::strcpy(op.szText1, "Oper.Device[Gate]");
    window->InsertOperateInfo(op);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_GT(operations[0], alarms[0]);
    EXPECT_EQ(r->GetAlarmRecord(int(alarms[0])), nullptr);
    ASSERT_TRUE(r->ReadAlarmRecord(int(operations[0]), &rec));
    EXPECT_EQ(rec.byAlarmFlag, 0);
    // The reused memory was left marked free, so the window must clear that mark when it fills the
    // record.
    EXPECT_EQ(rec.byFree, 0);
    EXPECT_EQ(rec.byAlarmType, ALARM_CLASS_OPERATION);
    EXPECT_EQ(texts[0], "Oper.Device[Gate]");
}

TEST_F(MainWidgetTest, LoginNoticeOfALongUserNameEndsOnAWholeCharacter)
{
    // "[" and 253 letters fill 254 bytes of the 255 the record holds, so the
    // two-byte letter after them is the one that does not fit.
    const QString user = QString(253, QLatin1Char('a')) + QString::fromUtf8("\xC3\xA9");
    std::vector<QString> texts;
    bool connected = false;
    // The window stamps the notice just before it sends it, which is the
    // first moment the window can be listened to.
    customise = [&](MAINWIDGET_SERVICES& s) {
        // The window calls this clock while it is still being built, so the first call that finds
        // an instance connects the listener. The connected flag keeps the connection to one.
        s.now = [&, this] {
            if (!connected) {
                if (auto* w = dynamic_cast<CMainWidget*>(CMainWindowOps::Instance())) {
                    QObject::connect(w, &CMainWidget::sig_InsertOperateInfo,
                                     [&](long, const QString& t) { texts.push_back(t); });
                    connected = true;
                }
            }
            return now;
        };
    };
    Build(user);
    ASSERT_EQ(texts.size(), 1u);
    // The two-byte letter is dropped whole rather than cut after its first byte.
    EXPECT_EQ(texts[0].toStdString(), "[" + std::string(253, 'a'));
}

TEST_F(MainWidgetTest, BackupCommandsReachTheClient)
{
    QStringList calls;
    customise = [&](MAINWIDGET_SERVICES& s) {
        s.backupStart = [&](bool timed) { calls << (timed ? "start+timed" : "start"); return true; };
        s.backupSendPause = [&] { calls << "pause"; return true; };
        s.backupSendStart = [&] { calls << "resume"; return true; };
        s.backupSendRestart = [&] { calls << "restart"; return true; };
        s.backupQuit = [&] { calls << "quit"; return true; };
    };
    userConfig += "[Basic]\nStartRecordPlan=false\n";
    Build();
    // StartRecordPlan=false gives an untimed start during construction.
    EXPECT_EQ(calls, QStringList{"start"});  // at construction, per StartRecordPlan
    struct Case {
        int command;
        const char* call;
    };
    for (const Case& c : {Case{0, "start+timed"}, Case{1, "pause"}, Case{2, "start+timed"}, Case{3, "quit"},
                          Case{4, "restart"}, Case{5, nullptr}, Case{-1, nullptr}}) {
        calls.clear();
        window->slot_SendBackUpProgress(c.command);
        // Commands 0 and 2 both give a timed start. Commands 5 and -1 reach nothing.
        EXPECT_EQ(calls, c.call ? QStringList{c.call} : QStringList{}) << c.command;
    }
    // The time-record switch: pause only while recording, resume only while paused.
    CRuntimeRegistry* r = CRuntimeRegistry::GetInstance();
    calls.clear();
    r->m_systemState.nBackupState = 3;
    window->PauseBackupRecord();
    window->ResumeBackupRecord();
    r->m_systemState.nBackupState = 2;
    window->ResumeBackupRecord();
    window->PauseBackupRecord();
    window->StartBackupProcess(true);  // already running
    // With state 3, only the resume reaches the client. With state 2, only the pause does. The
    // start adds nothing because a process is already running.
    EXPECT_EQ(calls, (QStringList{"resume", "pause"}));
}

TEST_F(MainWidgetTest, AlarmPopUpStaysHiddenWhileMinimised)
{
    Build();
    window->show();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    // While the window is minimised, the pop-up stays hidden.
    window->slot_ShowAlarmPanegrid();
    EXPECT_FALSE(window->AlarmVideoDlg()->isVisible());
    window->showNormal();
    window->slot_ShowAlarmPanegrid();
    EXPECT_TRUE(window->AlarmVideoDlg()->isVisible());
}

// QObject::receivers is protected; this names it for a pointer to member.
struct ReceiverCount : QObject {
    using QObject::receivers;
};

TEST_F(MainWidgetTest, EachDivisionChoiceReachesTheWindowOnce)
{
    Build();
    ASSERT_NE(window->RTMonitorOption(), nullptr);
    ASSERT_NE(window->EMapDlg(), nullptr);
    // A pointer to member taken through the derived name can be applied to any QObject, which
    // calling the protected function directly does not allow.
    int (QObject::*receivers)(const char*) const = &ReceiverCount::receivers;
    const int before = (window->RTMonitorOption()->*receivers)(SIGNAL(sig_ChangeWndNum(int)));
    // One receiver means the option panel's division signal reaches the window through a single
    // connection.
    EXPECT_EQ(before, 1);
    // Showing the live page again does not add another connection.
    window->Form()->tabpage_Monitor->click();
    EXPECT_EQ((window->RTMonitorOption()->*receivers)(SIGNAL(sig_ChangeWndNum(int))), 1);
}

// The window wires its live pages itself: its device signals reach the side
// panel's tree, the panes' activation and volume reach the window, each once.
TEST_F(MainWidgetTest, TheLivePagesAreWiredToTheWindowOnce)
{
    Build();
    ASSERT_NE(window->RTMonitorOption(), nullptr);
    ASSERT_NE(window->DisplayWidget(), nullptr);
    CDeviceTreeWidget* tree = window->RTMonitorOption()->DeviceTree();
    // The encoder group may not exist before any device is added.
    const int before = tree->EncoderGroup() ? tree->EncoderGroup()->childCount() : 0;
    ASSERT_EQ(window->AddDevice(mods::MakeDevice("Dock", "10.0.0.10", 37777, 1)), 0);
    ASSERT_NE(tree->EncoderGroup(), nullptr);
    // A second connection would add two nodes, so exactly one more proves a single connection.
    EXPECT_EQ(tree->EncoderGroup()->childCount(), before + 1);  // a second connection adds a second node

    CPanegrid* panes = window->DisplayWidget()->Panegrid();
    emit panes->sig_activeWnd(3);
    EXPECT_EQ(CRuntimeRegistry::GetInstance()->m_activeLiveWnd.load(), 3);
    int (QObject::*receivers)(const char*) const = &ReceiverCount::receivers;
    EXPECT_EQ((panes->*receivers)(SIGNAL(sig_activeWnd(int))), 1);
    // A second connection would call the window twice for each activation or volume change.
    EXPECT_EQ((panes->*receivers)(SIGNAL(sig_SliderMoved(int,int))), 1);
}

TEST_F(MainWidgetTest, PagesAreCreatedOnceAndTheSidePanelFollowsTheLivePage)
{
    int deviceBuilt = 0;
    customise = [&](MAINWIDGET_SERVICES& s) {
        s.pageFactories[CMainWidget::PageDevice] = [&](QWidget* parent) {
            ++deviceBuilt;
            return new QWidget(parent);
        };
        s.pageFactories[CMainWidget::PageSystem] = [](QWidget* parent) { return new QWidget(parent); };
    };
    Build();
    window->show();
    const CMainWidgetForm* ui = window->Form();
    ui->tabpage_DevManage->click();
    QWidget* device = window->CurrentPage();
    // The second click reuses the page, so the factory runs only once.
    ui->tabpage_DevManage->click();
    EXPECT_EQ(deviceBuilt, 1);
    EXPECT_EQ(window->CurrentPage(), device);
    EXPECT_EQ(window->Page(CMainWidget::PageDevice), device);
    EXPECT_TRUE(ui->tabpage_DevManage->isChecked());
    EXPECT_FALSE(ui->tabpage_Monitor->isChecked());
    // The side panel shows only with the live page.
    EXPECT_FALSE(ui->OptionWidget->isVisible());
    ui->tabpage_SystemManage->click();
    EXPECT_FALSE(device->isVisible());
    EXPECT_FALSE(ui->OptionWidget->isVisible());
    ui->tabpage_Monitor->click();
    EXPECT_EQ(window->CurrentPage(), window->DisplayWidget());
    EXPECT_TRUE(ui->OptionWidget->isVisible());
    EXPECT_EQ(window->CurrentOption(), window->RTMonitorOption());

    // Page numbers outside 0-5 and pages without a page do nothing.
    for (int page : {6, -1, int(CMainWidget::PageBusiness)}) {
        window->slot_ChangePage(page);
        EXPECT_EQ(window->CurrentPage(), window->DisplayWidget()) << page;
    }
    window->slot_ChangePage(CMainWidget::PageDevice);
    EXPECT_EQ(window->CurrentPage(), device);
    EXPECT_TRUE(ui->tabpage_DevManage->isChecked());
}

TEST_F(MainWidgetTest, PlaybackTabOpensItsWindowOverTheMainWindow)
{
    QWidget* dialog = nullptr;
    customise = [&](MAINWIDGET_SERVICES& s) {
        // The playback widget has no parent, so the test owns it and deletes it at the end.
        s.pageFactories[CMainWidget::PagePlayback] = [&](QWidget*) { return dialog = new QWidget(); };
    };
    Build();
    window->show();
    window->Form()->tabpage_PlayBack->click();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), window->geometry());
    // The playback tab opens a window and does not become a page, so the live tab stays checked.
    EXPECT_TRUE(window->Form()->tabpage_Monitor->isChecked());
    EXPECT_FALSE(window->Form()->tabpage_PlayBack->isChecked());
    EXPECT_EQ(window->CurrentPage(), window->DisplayWidget());
    delete dialog;
}

TEST_F(MainWidgetTest, ChangePageRefusesAPageHiddenByRights)
{
    customise = [](MAINWIDGET_SERVICES& s) {
        s.pageFactories[CMainWidget::PageDevice] = [](QWidget* parent) { return new QWidget(parent); };
        s.pageFactories[CMainWidget::PagePersonnel] = [](QWidget* parent) { return new QWidget(parent); };
    };
    Build(QStringLiteral("guard"), 1 << 1);
    for (int page : {int(CMainWidget::PageDevice), int(CMainWidget::PagePersonnel)}) {
        window->slot_ChangePage(page);
        // A refused page is not even built, so the factories above are never called.
        EXPECT_EQ(window->Page(page), nullptr) << page;
        EXPECT_EQ(window->CurrentPage(), window->DisplayWidget()) << page;
    }
}

TEST_F(MainWidgetTest, MaximiseRestoreAndFullScreen)
{
    Build();
    window->show();
    const CMainWidgetForm* ui = window->Form();
    const QRect before = window->geometry();
    ui->maxBtn->click();
    EXPECT_TRUE(ui->maxBtn->isChecked());
    EXPECT_EQ(window->pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    EXPECT_NE(window->geometry(), before);
    ui->maxBtn->click();
    // Restoring returns the exact geometry saved before maximising.
    EXPECT_EQ(window->geometry(), before);

    // A maximise from the system takes the button's road, also when minimised.
    window->showMinimized();
    // The window keeps no maximised state of its own. The button's road maximises it instead and
    // leaves it un-minimised.
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
    EXPECT_TRUE(ui->maxBtn->isChecked());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    ui->maxBtn->click();
    EXPECT_EQ(window->geometry(), before);

    ui->m_btnFullScreen->click();
    EXPECT_TRUE(window->IsFullScreenMode());
    EXPECT_FALSE(ui->maxBtn->isEnabled());
    EXPECT_FALSE(ui->topWiget->isVisible());
    EXPECT_FALSE(ui->OptionWidget->isVisible());
    EXPECT_EQ(ui->m_btnFullScreen->text(), "Tab.ExitFullScreen");
    // A move to the top edge shows the title strip again. Leaving the strip hides it.
    QMouseEvent top(QEvent::MouseMove, QPointF(400, 1), QPointF(400, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &top);
    EXPECT_TRUE(ui->topWiget->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(ui->topWiget, &leave);
    EXPECT_FALSE(ui->topWiget->isVisible());
    // A move to the left edge shows the side panel.
    QMouseEvent left(QEvent::MouseMove, QPointF(1, 300), QPointF(1, 300), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &left);
    EXPECT_TRUE(ui->OptionWidget->isVisible());

    ui->m_btnFullScreen->click();
    EXPECT_FALSE(window->IsFullScreenMode());
    EXPECT_TRUE(ui->maxBtn->isEnabled());
    EXPECT_TRUE(ui->topWiget->isVisible());
    EXPECT_TRUE(ui->OptionWidget->isVisible());
    // Leaving full screen restores the strip, the side panel, the maximise button and the button's
    // text.
    EXPECT_EQ(ui->m_btnFullScreen->text(), "Tab.FullScreen");
}

TEST_F(MainWidgetTest, TitleStripKeepsClockAndButtonsInItsTopRightCorner)
{
    Build();
    window->show();
    window->resize(1400, 700);
    QCoreApplication::processEvents();
    const CMainWidgetForm* ui = window->Form();
    const int w = ui->m_topWidget->width();
    // The positions are measured from the strip's right edge after the resize, so they follow its
    // new width.
    EXPECT_EQ(ui->sysButton->geometry().topLeft(), QPoint(w - 76 - 1, 0));
    EXPECT_EQ(ui->lcdNumber->geometry().topLeft(), QPoint(w - 76 - 81 - 3, 40 - 21 - 3));
}

// The window's device signals and the configuration controller's reach the
// device-tree models through the relay.
TEST_F(MainWidgetTest, DeviceSignalsReachTheTreeModelsThroughTheRelay)
{
    Build();
    // A model built on its own still hears about device changes through the relay.
    CMyDeviceListModeModel model(LM_ENCODER);
    const int before = model.EncoderRoot()->rowCount();
    long added = -1;
    QObject::connect(window.get(), &CMainWidget::sig_AddDevice, [&](long id) { added = id; });
    DEVICE_INFO fresh = mods::MakeDevice("Dock", "10.0.0.10", 37777, 1);
    ASSERT_EQ(window->AddDevice(fresh), 0);
    EXPECT_EQ(model.EncoderRoot()->rowCount(), before + 1);
    // DelDevice needs the id the store gave the device, which the add signal carried.
    fresh.ID = int32_t(added);
    window->DelDevice(fresh);
    EXPECT_EQ(model.EncoderRoot()->rowCount(), before);

    QStringList relayed;
    CDeviceTreeRelay* relay = CDeviceTreeRelay::Instance();
    auto a = QObject::connect(relay, &CDeviceTreeRelay::sig_RefreshChannelName,
                              [&](long id) { relayed << "names" + QString::number(id); });
    auto b = QObject::connect(relay, &CDeviceTreeRelay::sig_deviceLogined,
                              [&](long id) { relayed << "login" + QString::number(id); });
    emit CConfigureHandle::GetInstance()->sig_RefreshChannelName(9);
    emit CConfigureHandle::GetInstance()->sig_deviceLogined(9);
    // Disconnected before the captured locals go out of scope, so a later emit cannot reach them.
    QObject::disconnect(a);
    QObject::disconnect(b);
    EXPECT_EQ(relayed, (QStringList{"names9", "login9"}));
}
