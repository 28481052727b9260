// The alarm video pop-up: the alarm-link actions of one alarm (windows,
// snapshots, presets, TV-wall outputs, sounds) and the stay timer, with an
// injected clock and a recording sound player. Real grid, registry, data
// store and controllers; the main window records what is posted.
#include "livepage_fixture.h"

#include "base/channelkey.h"
#include "data/devicename.h"
#include "mainwindow/alarmsound.h"
#include "mainwindow/alarmvideodlg.h"

#include <QSignalSpy>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace livetest;

namespace {

// The played files go into a list shared with the fixture, so the test can still read them after
// the dialog has taken ownership of the player.
struct SoundLog : CAlarmSoundPlayer {
    explicit SoundLog(std::shared_ptr<QStringList> out) : played(std::move(out)) {}
    void Play(const QString& file) override { *played << file; }
    std::shared_ptr<QStringList> played;
};

class AlarmPopUp : public LivePageTest {
protected:
    // The three devices get ids 1, 2 and 3 in this order. The dialog and the live-view handle both
    // read the atomic now, so moving now moves the clock of both.
    void SetUp() override
    {
        LivePageTest::SetUp();
        std::filesystem::create_directories(tmp.file("Resources/sound"));
        pictures = Q(tmp.file("pictures/alarm"));
        // The picture folder is set but not created; the first snapshot test checks that the
        // dialog creates it.
        SetStorage([this](STORAGE_CONFIG& s) { s.PicturePath = pictures; });
        gate = AddDevice("Gate");
        yard = AddDevice("Yard");
        door = AddDevice("Door");
        dlg = std::make_unique<CAlarmVideoDlg>(nullptr);
        dlg->SetClock([this] { return now.load(); });
        dlg->SetSoundPlayer(std::make_unique<SoundLog>(sounds));
        dlg->SetIndexCleanup([this] { ++cleanups; });
        CRealPlayHandle::GetInstance()->SetClock([this] { return now.load(); });
    }
    void TearDown() override
    {
        dlg.reset();
        LivePageTest::TearDown();
    }

    // DecoderChanner -1 means no TV-wall output; as TwoPoliciesOpenTwoWindows shows, such a policy
    // posts no decoder request.
    static ALARM_LINK_POLICY Policy(int dev, int channel, int window, int stay = 10)
    {
        ALARM_LINK_POLICY p{};
        p.DevID = dev;
        p.Channel = short(channel);
        p.window = short(window);
        p.stayTime = stay;
        p.DecoderChanner = -1;
        return p;
    }
    // Each context gets a new nId. A source of 0 stands for the gate device, channel 0, and every
    // policy is added to a fresh action of the same alarm type.
    ALARM_LINK_CONTEXT Context(int type, std::vector<ALARM_LINK_POLICY> policies, bool capture = false,
                               bool sound = false, int32_t source = 0)
    {
        ALARM_LINK_CONTEXT c;
        c.nId = ++contextId;
        c.lDevId = source ? source : gate;
        c.nChannel = 0;
        c.nAlarmType = type;
        c.pAction = std::make_shared<CAlarmLinkAction>(short(type));
        c.pAction->Capture = capture ? 1 : 0;
        c.pAction->Sound = sound ? 1 : 0;
        for (const ALARM_LINK_POLICY& p : policies)
            c.pAction->AddPolicy(p);
        return c;
    }
    // What the controller does when the alarm video has opened.
    void VideoOpened(int window)
    {
        // Builds the success notice the controller sends. It carries the window's current open
        // token, so the handle accepts it for the open that is pending now.
        CMD_MSG m = MakeCmdMsg(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY);
        m.nPayload[0] = 0;
        m.nPayload[2] = window;
        m.nPayload[6] = 1;
        m.nPayload[kPayloadOpenToken] = Alarm(window).nOpenToken;
        CRealPlayHandle::GetInstance()->OnNotify(m);
    }
    // Alarm window i lives in registry slot kAlarmWndBase + i, apart from the main page's slots.
    CPlayWndInfo Alarm(int window) { return Slot(CRuntimeRegistry::kAlarmWndBase + window); }

    std::unique_ptr<CAlarmVideoDlg> dlg;
    std::shared_ptr<QStringList> sounds = std::make_shared<QStringList>();
    std::atomic<time_t> now{1714745109};  // 2024-05-03 14:05:09 UTC
    // Counts the calls of the index cleanup that the dialog makes when a snapshot is taken.
    std::atomic<int> cleanups{0};
    QString pictures;
    int contextId = 0;
    int32_t gate = 0, yard = 0, door = 0;
};

// Each of the nine panes puts its surface handle into its own alarm slot and leaves the main
// page's slot 0 alone. The stay timer ticks every 1000 ms until StopTimer is called.
TEST_F(AlarmPopUp, NinePanesInTheAlarmSlots)
{
    for (int i = 0; i < CAlarmVideoDlg::kWindowCount; ++i) {
        ASSERT_NE(dlg->Panegrid()->GetHWND(i), nullptr);
        EXPECT_EQ(Alarm(i).hWnd, dlg->Panegrid()->GetHWND(i));
    }
    EXPECT_EQ(Slot(0).hWnd, nullptr);
    EXPECT_TRUE(dlg->StayTimer().isActive());
    EXPECT_EQ(dlg->StayTimer().interval(), 1000);
    dlg->StopTimer();
    EXPECT_FALSE(dlg->StayTimer().isActive());
}

// An alarm video the bus refused to open (its queue full) leaves its pane
// idle for the next alarm instead of open with nothing behind it.
TEST_F(AlarmPopUp, AnOpenTheBusRefusedLeavesThePaneIdle)
{
    // Posts now go to a bus that refuses them. HandleAlarm still returns 0 and one open is posted,
    // but window 3 goes back to state 0 with no device.
    ops.forward = true;
    InstallFullBus(CRuntimeRegistry::GetInstance());
    ASSERT_EQ(dlg->HandleAlarm(Context(1, {Policy(yard, 2, 3)})), 0);
    ASSERT_EQ(Posted(NTF_RP_OPEN).size(), 1u);
    EXPECT_EQ(Alarm(3).nState, 0);
    EXPECT_EQ(Alarm(3).lDevId, 0);
}

// The snapshot an alarm links never ends in silence: refused with the open
// that carries it, the open and the snapshot are shown failed; refused on
// its own (the camera already in its pane), the snapshot is.
TEST_F(AlarmPopUp, ARefusedSnapshotIsShownFailed)
{
    // Joins the second argument of each InsertOperateInfo call with " | ", so both the notices and
    // their order are compared.
    auto notices = [&] {
        QStringList out;
        for (const QStringList& a : Args("InsertOperateInfo"))
            out << a[1];
        return out.join(" | ").toStdString();
    };
    const QString camera = CameraLabel(DeviceName(yard), 0) + QLatin1Char(' ');
    const QString snapshotFailed = camera + Text("Tip.Capture error:Unknown error!");
    ops.forward = true;
    InstallFullBus(registry);
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    ASSERT_EQ(Posted(NTF_RP_OPEN).size(), 1u);
    // Flag 1 at payload[7] shows the snapshot travels with the open, so one refusal fails both.
    ASSERT_EQ(Posted(NTF_RP_OPEN)[0].nPayload[7], 1);
    EXPECT_EQ(notices(),
              (camera + Text("Tip.The video could not be opened: the program is busy!") + " | " + snapshotFailed)
                  .toStdString());

    // Without a logic module and with forwarding off, the next open is only recorded, so window 3
    // ends up holding yard. The repeat alarm then finds the camera already in its pane and posts a
    // snapshot alone.
    registry->DeleteLogicMdl();
    ops.forward = false;
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    ASSERT_EQ(Alarm(3).nState, 1);
    ops.forward = true;
    InstallFullBus(registry);
    ops.Clear();
    now = now + 2;
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    ASSERT_EQ(Posted(NTF_RP_SNAPSHOT).size(), 1u);
    EXPECT_EQ(notices(), snapshotFailed.toStdString());
    // Takes the refusing bus down again before TearDown.
    registry->DeleteLogicMdl();
}

TEST_F(AlarmPopUp, TwoPoliciesOpenTwoWindows)
{
    // Yard goes to window 2 with a stay time of 30, and door goes to window 5 with the default of
    // 10; the opens are posted in policy order.
    ASSERT_EQ(dlg->HandleAlarm(Context(1, {Policy(yard, 2, 2, 30), Policy(door, 0, 5)})), 0);
    const auto opens = Posted(NTF_RP_OPEN);
    ASSERT_EQ(opens.size(), 2u);
    const int windows[] = {2, 5};
    const int32_t devs[] = {yard, door};
    for (int i = 0; i < 2; ++i) {
        const CMD_MSG& m = opens[size_t(i)];
        EXPECT_EQ(m.nMsgKind, MSG_NOTIFY);
        EXPECT_EQ(m.nPayload[6], devs[i]);
        EXPECT_EQ(m.nPayload[1], 1);                   // stream type
        EXPECT_EQ(m.nPayload[2], 2);                   // opener: alarm
        EXPECT_EQ(m.nPayload[3], 12);                  // motion alarm recording
        // The value is 36 + window + 1: 39 for window 2 and 42 for window 5.
        EXPECT_EQ(m.nPayload[4], 36 + windows[i] + 1); // the alarm pane's window
        EXPECT_EQ(m.nPayload[7], 0);                   // no snapshot
        EXPECT_EQ(m.nPayload[8], windows[i]);
        const CPlayWndInfo w = Alarm(windows[i]);
        EXPECT_EQ(w.nState, 1);
        EXPECT_EQ(w.nOpener, 2);
        EXPECT_EQ(w.lDevId, devs[i]);
    }
    EXPECT_EQ(opens[0].nPayload[0], 2);
    EXPECT_EQ(Alarm(2).nStayTime, 30);
    // Both panes were empty, so nothing is closed, and with Sound off nothing plays.
    EXPECT_TRUE(Posted(REQ_RP_CLOSE_WINDOW).empty());
    EXPECT_TRUE(sounds->isEmpty());
}

TEST_F(AlarmPopUp, ABusyWindowWithAnotherCameraIsClosedFirst)
{
    dlg->HandleAlarm(Context(0, {Policy(yard, 1, 2)}));
    ops.Clear();
    QSignalSpy refreshed(dlg.get(), &CAlarmVideoDlg::sig_refreshWnd);
    // Window 2 still holds yard channel 1, so this alarm for door has to close it first. The close
    // comes before the open in post order.
    dlg->HandleAlarm(Context(0, {Policy(door, 3, 2)}));
    const auto all = Posted();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].nCmdCode, REQ_RP_CLOSE_WINDOW);
    EXPECT_EQ(all[0].nMsgKind, MSG_REQUEST);
    EXPECT_EQ(all[0].nPayload[6], yard);
    EXPECT_EQ(all[0].nPayload[0], 1);
    EXPECT_EQ(all[0].nPayload[1], 2);
    EXPECT_EQ(all[0].nPayload[3], 2);
    // 39 is 36 + 2 + 1, the same pane value the open for window 2 carries.
    EXPECT_EQ(all[0].nPayload[4], 39);
    EXPECT_EQ(all[1].nCmdCode, NTF_RP_OPEN);
    EXPECT_EQ(all[1].nPayload[6], door);
    EXPECT_EQ(all[1].nPayload[3], 11);  // alarm-input recording
    // The pane reset is signalled once, through sig_refreshWnd.
    EXPECT_EQ(refreshed.size(), 1);
    EXPECT_EQ(Alarm(2).lDevId, door);
}

// A pane given another camera while its first open was still under way:
// the first open's answer, success or failure, leaves the pane to the
// second camera (its stay time not started), and the pane's stop closes
// the second camera.
TEST_F(AlarmPopUp, TheAnswerOfAnOpenThePaneMovedOnFromChangesNothing)
{
    // Door takes window 2 while yard's open is still unanswered; the late answers below carry
    // yard's open token.
    dlg->HandleAlarm(Context(0, {Policy(yard, 1, 2)}));
    const CMD_MSG first = Posted(NTF_RP_OPEN).back();
    dlg->HandleAlarm(Context(0, {Policy(door, 3, 2)}));
    // Success and failure are both tried. Neither gives the pane back to yard or starts its stay
    // time, so tOpen stays 0.
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        CMD_MSG late = MakeCmdMsg(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY);
        late.nPayload[0] = result;
        late.nPayload[2] = 2;
        late.nPayload[6] = 1;
        late.nPayload[kPayloadOpenToken] = first.nPayload[kPayloadOpenToken];
        CRealPlayHandle::GetInstance()->OnNotify(late);
        EXPECT_EQ(Alarm(2).nState, 1);
        EXPECT_EQ(Alarm(2).lDevId, door);
        EXPECT_EQ(Alarm(2).tOpen, 0u);
    }
    ops.Clear();
    dlg->CloseAlarmWnd(2);
    const auto closes = Posted(REQ_RP_CLOSE_WINDOW);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nPayload[6], door);
    EXPECT_EQ(closes[0].nPayload[0], 3);
}

TEST_F(AlarmPopUp, TheSameCameraOnlyRestartsItsStayTime)
{
    // VideoOpened sets tOpen to now. Six seconds later the same camera posts nothing; only tOpen
    // and the stay time are refreshed, to opened + 6 and 20.
    dlg->HandleAlarm(Context(1, {Policy(yard, 1, 4, 10)}));
    VideoOpened(4);
    ASSERT_EQ(Alarm(4).tOpen, uint32_t(now.load()));
    const time_t opened = now;
    now = opened + 6;
    ops.Clear();
    dlg->HandleAlarm(Context(1, {Policy(yard, 1, 4, 20)}));
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(Alarm(4).tOpen, uint32_t(opened + 6));
    EXPECT_EQ(Alarm(4).nStayTime, 20);
}

// The stay timer closes a window only after more than its stay time since it
// opened or last alarmed, and never one whose video never opened.
TEST_F(AlarmPopUp, StayTimer)
{
    // Window 0 opens at t0 with a stay time of 10. At t0 + 10 the gap is exactly 10, so it stays
    // open. The repeat at t0 + 8 restarts its stay; at t0 + 18 the gap is again 10, and at t0 + 19
    // it is 11, so it closes. Window 1 never opened its video, so its tOpen stays 0 and even t0 +
    // 3600 does not close it.
    const time_t t0 = now;
    dlg->HandleAlarm(Context(1, {Policy(yard, 1, 0, 10), Policy(door, 0, 1, 10)}));
    VideoOpened(0);  // window 1's video never opens
    struct Step {
        time_t at;
        bool alarmAgain;
        int closed0;  // closes of window 0 so far
    };
    const Step steps[] = {
        {t0 + 5, false, 0}, {t0 + 10, false, 0},  // not more than 10 s
        {t0 + 8, true, 0},                          // repeated alarm: stay from t0 + 8
        {t0 + 11, false, 0}, {t0 + 18, false, 0},
        {t0 + 19, false, 1},                         // more than 10 s after the repeat
        {t0 + 3600, false, 1},
    };
    for (const Step& s : steps) {
        now = s.at;
        if (s.alarmAgain)
            dlg->HandleAlarm(Context(1, {Policy(yard, 1, 0, 10)}));
        dlg->slot_timerOut();
        int closes0 = 0, closes1 = 0;
        for (const CMD_MSG& m : Posted(REQ_RP_CLOSE_WINDOW))
            (m.nPayload[1] == 0 ? closes0 : closes1)++;
        EXPECT_EQ(closes0, s.closed0) << "at t0 + " << (s.at - t0);
        EXPECT_EQ(closes1, 0) << "a window that never opened stays";
    }
    EXPECT_EQ(Alarm(0).nState, 0);
    EXPECT_EQ(Alarm(1).nState, 1);
}

TEST_F(AlarmPopUp, PresetAndDecoderActions)
{
    // Window 12 is outside the nine panes, so that policy opens no video and its Prepoint 4 sends
    // no preset; its decoder output is still posted.
    ALARM_LINK_POLICY p = Policy(yard, 3, 6);
    p.Prepoint = 7;
    ALARM_LINK_POLICY outside = Policy(door, 1, 12);  // no such alarm window
    outside.Prepoint = 4;
    outside.Decoder = 9;
    outside.DecoderChanner = 3;
    QSignalSpy titles(dlg.get(), &CAlarmVideoDlg::sig_setWndTitle);
    dlg->HandleAlarm(Context(2, {p, outside}));
    const auto all = Posted();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].nCmdCode, NTF_RP_OPEN);
    EXPECT_EQ(all[1].nCmdCode, REQ_CFG_PTZ_OTHER);
    EXPECT_EQ(all[1].nMsgKind, MSG_REQUEST);
    EXPECT_EQ(all[1].nPayload[1], 10);  // go to preset
    EXPECT_EQ(all[1].nPayload[2], 7);
    EXPECT_EQ(all[1].nPayload[0], 3);
    EXPECT_EQ(all[1].nPayload[6], yard);
    EXPECT_EQ(all[2].nCmdCode, REQ_CFG_DECODER_OUTPUT);  // linked even outside 0-8
    EXPECT_EQ(all[2].nPayload[6], 9);
    EXPECT_EQ(all[2].nPayload[7], 3);
    EXPECT_EQ(all[2].nPayload[8], door);
    EXPECT_EQ(all[2].nPayload[9], 1);
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0][0].toInt(), 6);
    // The title uses the source device's name and the text for alarm type 2.
    EXPECT_EQ(titles[0][1].toString(), "Gate:[" + Text("Alarm.Shelter") + "]");
    // The recording type follows the alarm type: 11 for type 0, 12 for type 1 and 0 for type 2.
    EXPECT_EQ(all[0].nPayload[3], 0);  // no recording type for a covered view
}

TEST_F(AlarmPopUp, SnapshotsOpenWithTheFlagOrCaptureTheOpenVideo)
{
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    const auto opens = Posted(NTF_RP_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].nPayload[7], 1);
    // The name is the picture folder, then the alarm type text, the source as "Gate_1" (its
    // nChannel is 0), the linked camera as "Yard_0", then the time to the second.
    const QString expected = pictures + "/[" + Text("Alarm.AlarmSensor") + "][Gate_1][Yard_0]" +
                             QDateTime::fromSecsSinceEpoch(now).toString("yyyyMMddhhmmss") + ".bmp";
    EXPECT_EQ(Q(Text1(opens[0])), expected);
    EXPECT_TRUE(QDir(pictures).exists());
    // Creating the folder and running the cleanup each happen once for this snapshot.
    EXPECT_EQ(cleanups.load(), 1);

    // The camera is already in its window: a snapshot of the open video.
    now = now + 2;
    ops.Clear();
    // Yard is already open in window 3, so a snapshot request replaces the open; its file name
    // carries the clock two seconds later.
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    EXPECT_TRUE(Posted(NTF_RP_OPEN).empty());
    const auto shots = Posted(NTF_RP_SNAPSHOT);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].nPayload[6], yard);
    EXPECT_EQ(shots[0].nPayload[1], 11);
    EXPECT_EQ(shots[0].nPayload[2], 2);
    EXPECT_TRUE(Q(Text1(shots[0])).endsWith(QDateTime::fromSecsSinceEpoch(now).toString("yyyyMMddhhmmss") + ".bmp"));

    // A linked camera of a device the store does not know: video, no snapshot.
    ops.Clear();
    // Device 77 is not in the store: the video still opens, but with no snapshot flag and no file
    // name.
    dlg->HandleAlarm(Context(0, {Policy(77, 0, 4)}, true));
    const auto unknown = Posted(NTF_RP_OPEN);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].nPayload[7], 0);
    EXPECT_EQ(Text1(unknown[0]), "");
}

TEST_F(AlarmPopUp, SnapshotNamesAreSanitisedAndMustFitTheBusText)
{
    DEVICE_INFO d = *store->GetDeviceInfo(yard);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", "../a/b");
    ASSERT_EQ(store->ModifyDevice(yard, &d), 0);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(now);
    // A '/' becomes '_' in both the type text and the device name; ".." stays, and "_2" adds the
    // channel.
    const QString name = dlg->MakeSnapshotFileName("[x/y]", "Gate_1", Policy(yard, 2, 0), t);
    EXPECT_EQ(name, pictures + "/[x_y][Gate_1][.._a_b_2]" + t.toString("yyyyMMddhhmmss") + ".bmp");

    // Under a 230-character folder the file name does not fit the bus text. The video still opens
    // without a snapshot, and the too-long tip is shown once.
    SetStorage([this](STORAGE_CONFIG& s) { s.PicturePath = Q(tmp.file(std::string(230, 'p'))); });
    dlg->HandleAlarm(Context(0, {Policy(door, 0, 1)}, true));
    const auto opens = Posted(NTF_RP_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].nPayload[7], 0);  // the video opens, the cut path is refused
    EXPECT_EQ(Text1(opens[0]), "");
    EXPECT_EQ(Args("EmitShowTipMessage"), (std::vector<QStringList>{{Text("Tip.The file path is too long!")}}));
}

TEST_F(AlarmPopUp, SnapshotNameKeepsPercentSignsOfTheSourceName)
{
    DEVICE_INFO d = *store->GetDeviceInfo(gate);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", "Gate %1");
    ASSERT_EQ(store->ModifyDevice(gate, &d), 0);
    dlg->HandleAlarm(Context(0, {Policy(yard, 0, 3)}, true));
    const auto opens = Posted(NTF_RP_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    // A '%' in the source name stays as written in the file name.
    EXPECT_EQ(Q(Text1(opens[0])), pictures + "/[" + Text("Alarm.AlarmSensor") + "][Gate %1_1][Yard_0]" +
                                      QDateTime::fromSecsSinceEpoch(now).toString("yyyyMMddhhmmss") + ".bmp");
}

TEST_F(AlarmPopUp, SoundsPerAlarmType)
{
    const QString folder = QDir(Q(tmp.file("Resources"))).absolutePath();
    const char* files[] = {"outAlarm.wav", "motion.wav", "cover.wav", "lost.wav"};
    // Types 0 to 3 play the four files in order; types 4 and 5 play nothing.
    for (int type = 0; type <= 5; ++type) {
        sounds->clear();
        dlg->HandleAlarm(Context(type, {}, false, true));
        if (type <= 3)
            EXPECT_EQ(*sounds, QStringList{folder + "/sound/" + files[type]}) << type;
        else
            EXPECT_TRUE(sounds->isEmpty()) << type;
    }
    sounds->clear();
    // With the action's Sound flag off, no type plays anything.
    dlg->HandleAlarm(Context(2, {}, false, false));
    EXPECT_TRUE(sounds->isEmpty());

    // From the dispatcher thread the sound plays on the GUI thread.
    std::thread dispatcher([&] { dlg->HandleAlarm(Context(3, {}, false, true)); });
    dispatcher.join();
    ASSERT_TRUE(ProcessUntil([&] { return !sounds->isEmpty(); }));
    EXPECT_EQ(*sounds, QStringList{folder + "/sound/lost.wav"});
}

TEST_F(AlarmPopUp, PaneResetsFromTheDispatcherThreadRunOnTheGuiThread)
{
    dlg->HandleAlarm(Context(0, {Policy(yard, 1, 2)}));
    QThread* ranOn = nullptr;
    QObject::connect(dlg.get(), &CAlarmVideoDlg::sig_refreshWnd, dlg.get(),
                     [&ranOn] { ranOn = QThread::currentThread(); });
    // Door replacing yard in window 2 resets the pane from this thread. The handler must end up
    // running on the application's thread.
    std::thread dispatcher([&] { dlg->HandleAlarm(Context(0, {Policy(door, 1, 2)})); });
    dispatcher.join();
    ASSERT_TRUE(ProcessUntil([&] { return ranOn != nullptr; }));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST_F(AlarmPopUp, UnknownSourceOrNoActionDoesNothing)
{
    ALARM_LINK_CONTEXT none = Context(0, {Policy(yard, 0, 0)}, true, true);
    none.pAction.reset();
    // An action that is null and a source device the store lacks (55) both return -1 before any
    // post.
    EXPECT_EQ(dlg->HandleAlarm(none), -1);
    EXPECT_EQ(dlg->HandleAlarm(Context(0, {Policy(yard, 0, 0)}, true, true, 55)), -1);
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(sounds->isEmpty());  // called on the GUI thread, a sound would have played at once
}

TEST_F(AlarmPopUp, ThePanesStopButtonClosesItsWindow)
{
    dlg->HandleAlarm(Context(0, {Policy(yard, 1, 5)}));
    ops.Clear();
    // One stop button for each of the nine panes, all with the same object name.
    QList<QToolButton*> stops = dlg->Panegrid()->findChildren<QToolButton*>(QStringLiteral("alarmStop"));
    ASSERT_EQ(stops.size(), 9);
    auto* surface = static_cast<QWidget*>(dlg->Panegrid()->GetHWND(5));
    QToolButton* stop = nullptr;
    for (QToolButton* b : stops)
        if (b->parentWidget()->parentWidget()->isAncestorOf(surface))
            stop = b;
    ASSERT_NE(stop, nullptr);
    stop->click();
    const auto closes = Posted(REQ_RP_CLOSE_WINDOW);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nPayload[1], 5);
    // Clicking posts the close for window 5 and frees its slot at once.
    EXPECT_EQ(Alarm(5).nState, 0);
}

} // namespace

// The tones the build makes beside the program: one short wave file each.
TEST(AlarmSounds, TheBuildMakesTheFourTones)
{
    // The check needs ffprobe; without it the test is reported as a missing peer instead of
    // failing.
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe");
    for (const char* name : {"outAlarm", "motion", "cover", "lost"}) {
        const std::string file = halvex::test::RuntimeDir() + "/../Resources/sound/" + name + ".wav";
        // Asks ffprobe for the codec, sample rate and channel count of the first stream as one CSV
        // line; only the first output line is compared.
        const auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", file});
        EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "pcm_s16le,22050,1") << name;
    }
}
