// The live pane grid page: pane buttons, reconnect timer, pane menu and
// region enlargement, PTZ by mouse. Real grid, registry, data store and
// live-view controller; the main window records what is posted.
#include "livepage_fixture.h"

#include "base/channelkey.h"
#include "base/translatedbox.h"
#include "mainwindow/displaywidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace livetest;

namespace {

// Fixture for the live pane page: a real CDisplayWidget on top of LivePageTest, with the message
// boxes and the free-space reader swapped for recorders, so each test can read what the operator
// was asked and which folders were checked.
class DisplayPage : public LivePageTest {
protected:
    void SetUp() override
    {
        LivePageTest::SetUp();
        page = std::make_unique<CDisplayWidget>(nullptr);
        // The question hook checks the title and records the text. It returns true only when
        // answer is 0, so a test picks OK (0), Cancel (1) or no button (-1) before each click.
        halvex3::BoxAnswers().ask = [this](QWidget*, const QString& title, const QString& text) {
            EXPECT_EQ(title, Text("System.Prompt"));
            asked << text;
            askedKinds << QStringLiteral("question");
            return answer == 0;
        };
        // A warning only offers OK and returns nothing, so the page cannot branch on it. It is
        // recorded as kind "warning" so that tests can tell it apart from a question.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon icon, const QString& title,
                                            const QString& text) {
            EXPECT_EQ(icon, QMessageBox::Warning);
            EXPECT_EQ(title, Text("System.Prompt"));
            asked << text;
            askedKinds << QStringLiteral("warning");
        };
        // Replies are taken from the front of diskAnswers in order, and 0 is returned once they
        // run out. With {-2, 0} the first call gets -2 and the second gets 0. Every call's path
        // and limit is kept in diskChecks.
        page->SetDiskCheck([this](const QString& path, uint32_t limit) {
            diskChecks.push_back({path, limit});
            if (diskAnswers.empty())
                return 0;
            const int r = diskAnswers.front();
            diskAnswers.erase(diskAnswers.begin());
            return r;
        });
        // Only counts the cleanup, so the cover cases can assert it ran once before the second
        // space check.
        page->SetIndexCleanup([this] { ++cleanups; });
        // Two devices let a test tell which camera a posted message carried, by comparing
        // nPayload[6] with gate or yard.
        gate = AddDevice("Gate");
        yard = AddDevice("Yard");
    }
    void TearDown() override
    {
        // The page goes first, because destroying it clears its surfaces from the registry slots
        // (see the first test). Resetting BoxAnswers then drops hooks that captured this fixture,
        // so the next test starts with the real boxes unless it installs its own.
        page.reset();
        halvex3::BoxAnswers() = {};
        LivePageTest::TearDown();
    }

    // Looks the tool bar button up by object name under the grid. Qt's findChild gives null when
    // no child has that name.
    QToolButton* ToolButton(const char* name) const
    {
        return page->Panegrid()->findChild<QToolButton*>(QLatin1String(name));
    }

    std::unique_ptr<CDisplayWidget> page;
    QStringList asked;
    QStringList askedKinds;  // "question" (OK and Cancel) or "warning" (OK alone)
    int answer = 0;          // 0 OK, anything else not OK
    // One entry per free-space check: the folder asked about and the limit passed, in MB.
    std::vector<std::pair<QString, uint32_t>> diskChecks;
    std::vector<int> diskAnswers;
    int cleanups = 0;
    int32_t gate = 0, yard = 0;
};

// The page hands each of its kPaneCount grid surfaces to the matching registry slot. It reports
// four panes shown until setPageNum changes the count.
TEST_F(DisplayPage, BuildsThirtySixPanesIntoTheLiveSlotsAndShowsFour)
{
    EXPECT_EQ(registry->m_livePanesShown.load(), 4);
    for (int i = 0; i < CDisplayWidget::kPaneCount; ++i) {
        ASSERT_NE(page->Panegrid()->GetHWND(i), nullptr);
        EXPECT_EQ(Slot(i).hWnd, page->Panegrid()->GetHWND(i)) << i;
    }
    EXPECT_EQ(Slot(36).hWnd, nullptr);  // alarm slots are not the page's
    page->setPageNum(9);
    EXPECT_EQ(registry->m_livePanesShown.load(), 9);
    page.reset();
    EXPECT_EQ(Slot(0).hWnd, nullptr);  // no slot points at a destroyed surface
}

// Pane 2 records and pane 3 does not. The same stop click on pane 2 is repeated under three
// answers to show that only OK closes a recording pane.
TEST_F(DisplayPage, StopAsksOnlyForARecordingPaneAndCancelKeepsVideoAndRecording)
{
    ShowLive(2, gate, 0);
    ShowLive(3, yard, 1);
    EditSlot(2, [](CPlayWndInfo& w) { w.bRecording = 1; });

    answer = 1;  // Cancel
    page->slot_OnWndBtnClicked(2, BTN_STOP);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], Text("Tip.This operation will stop local record,continue or not?"));
    EXPECT_EQ(askedKinds, QStringList{"question"});
    EXPECT_TRUE(Posted(REQ_RP_CLOSE_WINDOW).empty());
    EXPECT_EQ(Slot(2).nState, 1);
    EXPECT_EQ(Slot(2).bRecording, 1);

    answer = -1;  // Escape: no button chosen
    page->slot_OnWndBtnClicked(2, BTN_STOP);
    EXPECT_TRUE(Posted(REQ_RP_CLOSE_WINDOW).empty());

    answer = 0;  // OK
    page->slot_OnWndBtnClicked(2, BTN_STOP);
    ASSERT_EQ(Posted(REQ_RP_CLOSE_WINDOW).size(), 1u);
    // nPayload[6] is the device of the closed pane's camera, here gate for pane 2.
    EXPECT_EQ(Posted(REQ_RP_CLOSE_WINDOW)[0].nPayload[6], gate);
    EXPECT_EQ(Slot(2).nState, 0);

    // Not recording: closed without a question.
    page->slot_OnWndBtnClicked(3, BTN_STOP);
    // The three clicks on pane 2 each asked once. Pane 3 adds no question, so the count stays at
    // 3.
    EXPECT_EQ(asked.size(), 3);
    ASSERT_EQ(Posted(REQ_RP_CLOSE_WINDOW).size(), 2u);
    EXPECT_EQ(Posted(REQ_RP_CLOSE_WINDOW)[1].nPayload[6], yard);
}

// With the ask hook cleared, the page opens a real QMessageBox. A 10 ms timer finds the visible
// box and clicks the button whose text is the translated Cancel, showing that this button is read
// as not OK.
TEST_F(DisplayPage, TheRealQuestionBoxAnswersCancelWithItsSecondButton)
{
    halvex3::BoxAnswers().ask = {};
    ShowLive(1, gate, 0);
    EditSlot(1, [](CPlayWndInfo& w) { w.bRecording = 1; });
    QStringList seen;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            seen << box->windowTitle() << box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == Text("Cancel"))
                    b->click();
        }
    });
    watcher.start();
    // The watcher has to be running before this call, because the box is only found and answered
    // while the call is still in progress.
    page->slot_OnWndBtnClicked(1, BTN_STOP);
    watcher.stop();
    // Title and text are appended once per box seen, so two entries mean exactly one box appeared.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], Text("System.Prompt"));
    EXPECT_EQ(seen[1], Text("Tip.This operation will stop local record,continue or not?"));
    EXPECT_TRUE(Posted(REQ_RP_CLOSE_WINDOW).empty());
    EXPECT_EQ(Slot(1).nState, 1);
}

// Record button: the free-space reader's answers, the cover setting and
// what the operator sees.
TEST_F(DisplayPage, RecordCases)
{
    // One row per record-button situation. The slot, the store's record state, the storage
    // settings and the disk replies are all set from the row before the same click.
    struct Case {
        const char* name;
        bool live;
        bool recording;
        const char* path;
        bool cover;
        std::vector<int> disk;
        int expectCode;          // 157, 158 or 0 for none
        const char* message;     // null: none
        int expectCleanups;
        size_t expectChecks;
    };
    // In "full, cover frees" the first check gets -2. Cover is on, so the cleanup runs once and a
    // second check gets 0, and the recording starts. With {-2, -2} the second check fails too, and
    // the no-space warning follows one cleanup.
    const Case cases[] = {
        {"idle pane", false, false, "/rec", false, {}, 0, nullptr, 0, 0},
        {"already recording stops", true, true, "/rec", false, {}, REQ_RP_STOP_RECORD, nullptr, 0, 0},
        {"empty path", true, false, "", false, {}, 0, "Tip.The directory is not exist!", 0, 0},
        {"unreadable folder", true, false, "/rec", false, {-1}, 0, "Tip.The directory is not exist!", 0, 1},
        {"enough space", true, false, "/rec", false, {0}, REQ_RP_START_RECORD, nullptr, 0, 1},
        {"full, no cover", true, false, "/rec", false, {-2}, 0, "Tip.There is no enough disk space!", 0, 1},
        {"full, cover frees", true, false, "/rec", true, {-2, 0}, REQ_RP_START_RECORD, nullptr, 1, 2},
        {"full, cover not enough", true, false, "/rec", true, {-2, -2}, 0, "Tip.There is no enough disk space!", 1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops.Clear();
        asked.clear();
        askedKinds.clear();
        diskChecks.clear();
        cleanups = 0;
        // Slot 5 is reset at the start of each row, so no live or recording state carries over
        // from the previous row. Idle rows leave it that way.
        EditSlot(5, [](CPlayWndInfo& w) { w.Reset(); });
        if (c.live)
            ShowLive(5, yard, 2);
        // "Already recording" is judged from the store's record state for this key, not from the
        // slot's bRecording flag.
        store->SetHandleRecordState("2:2", c.recording);
        SetStorage([&](STORAGE_CONFIG& s) {
            s.HandleRecordPath = QString::fromLatin1(c.path);
            s.isCover = c.cover;
        });
        diskAnswers = c.disk;

        page->slot_OnWndBtnClicked(5, BTN_RECORD);

        const auto starts = Posted(REQ_RP_START_RECORD), stops = Posted(REQ_RP_STOP_RECORD);
        EXPECT_EQ(starts.size(), c.expectCode == REQ_RP_START_RECORD ? 1u : 0u);
        EXPECT_EQ(stops.size(), c.expectCode == REQ_RP_STOP_RECORD ? 1u : 0u);
        for (const auto& m : starts) {
            EXPECT_EQ(m.nPayload[6], yard);
            // nPayload[0] carries the channel given to ShowLive, 2 here.
            EXPECT_EQ(m.nPayload[0], 2);
        }
        EXPECT_EQ(cleanups, c.expectCleanups);
        ASSERT_EQ(diskChecks.size(), c.expectChecks);
        for (const auto& [path, limit] : diskChecks) {
            EXPECT_EQ(path, QStringLiteral("/rec"));
            EXPECT_EQ(limit, 1u);  // the fixed 1 MB, not the settings' limit
        }
        // On a refusal the page resets pane 5's button once with exactly these arguments. On
        // success it sends no reset.
        const auto resets = Args("EmitSetWndBtnState");
        if (c.message) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0], Text(c.message));
            EXPECT_EQ(askedKinds, QStringList{"warning"});
            ASSERT_EQ(resets.size(), 1u);
            EXPECT_EQ(resets[0], (QStringList{"5", "1", "0"}));
        } else {
            EXPECT_TRUE(asked.isEmpty());
            EXPECT_TRUE(resets.empty());  // success sets the button from the answer
        }
    }
}

// The snapshot name is the device name, "_Channel_", the channel plus one, "-", then the clock as
// year, month, day, "_", hour, minute, second, and ".jpg". So channel 2 at 14:05:09 on 3 May 2024
// becomes Channel_3-20240503_140509.
TEST_F(DisplayPage, SnapshotNameFolderAndFormat)
{
    const QString folder = Q(tmp.file("pictures/live/today"));
    SetStorage([&](STORAGE_CONFIG& s) { s.PicturePath = folder; });
    page->SetClock([] { return QDateTime(QDate(2024, 5, 3), QTime(14, 5, 9)); });
    ShowLive(7, gate, 2);
    int format = -1;

    EXPECT_EQ(page->MakeCaptureFileName(7, &format), folder + "/Gate_Channel_3-20240503_140509.jpg");
    EXPECT_EQ(format, 0);
    // Making the name also creates the nested picture folder, which did not exist before.
    EXPECT_TRUE(QDir(folder).exists());

    page->slot_OnWndBtnClicked(7, BTN_CAPTURE);
    const auto shots = Posted(NTF_RP_SNAPSHOT);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].nMsgKind, MSG_NOTIFY);
    EXPECT_EQ(shots[0].nPayload[6], gate);
    EXPECT_EQ(shots[0].nPayload[0], 2);
    // The whole path travels as the snapshot message's first text.
    EXPECT_EQ(Text1(shots[0]), (folder + "/Gate_Channel_3-20240503_140509.jpg").toStdString());

    // No live video, or a device the store does not know: no name, no capture.
    EXPECT_TRUE(page->MakeCaptureFileName(8, &format).isEmpty());
    // Device 99 is not in the store, so no name can be built even though the pane shows live
    // video.
    ShowLive(8, 99, 0);
    EXPECT_TRUE(page->MakeCaptureFileName(8, &format).isEmpty());
    page->slot_OnWndBtnClicked(8, BTN_CAPTURE);
    // The count stays at 1: the capture on pane 8 posted nothing and showed no warning.
    EXPECT_EQ(Posted(NTF_RP_SNAPSHOT).size(), 1u);
    EXPECT_TRUE(asked.isEmpty());
}

// Names and folders that would lead the picture elsewhere or be cut on the bus.
TEST_F(DisplayPage, SnapshotRefusesUnsafeOrTooLongPaths)
{
    page->SetClock([] { return QDateTime(QDate(2024, 5, 3), QTime(14, 5, 9)); });
    const QString folder = Q(tmp.file("pics"));
    SetStorage([&](STORAGE_CONFIG& s) { s.PicturePath = folder; });
    DEVICE_INFO d = *store->GetDeviceInfo(gate);
    // Each slash, backslash, reserved character and control byte in the device name becomes "_",
    // and the dots are kept. That gives ".._up__x" plus eight underscores from the characters
    // after x, plus the separator.
    std::snprintf(d.DevName, sizeof d.DevName, "%s", "../up/\\x:*?\"<>|\x01");
    ASSERT_EQ(store->ModifyDevice(gate, &d), 0);
    ShowLive(0, gate, 0);
    int format = 0;
    const QString name = page->MakeCaptureFileName(0, &format);
    EXPECT_EQ(name, folder + "/.._up__x_________Channel_1-20240503_140509.jpg");
    // A name that is only ".." is replaced by a single "_", so with the separator the file starts
    // "__Channel_1".
    std::snprintf(d.DevName, sizeof d.DevName, "%s", "..");
    ASSERT_EQ(store->ModifyDevice(gate, &d), 0);
    EXPECT_EQ(page->MakeCaptureFileName(0, &format), folder + "/__Channel_1-20240503_140509.jpg");

    // A folder whose picture path does not fit the 256-byte bus text.
    const QString deep = Q(tmp.file(std::string(200, 'd') + "/" + std::string(40, 'e')));
    // The folders alone take 200 + 1 + 40 = 241 characters. Adding "/" and the 31-character name
    // "__Channel_1-20240503_140509.jpg" reaches 273, past 256 even before the temporary folder's
    // own path.
    SetStorage([&](STORAGE_CONFIG& s) { s.PicturePath = deep; });
    page->slot_OnWndBtnClicked(0, BTN_CAPTURE);
    EXPECT_TRUE(Posted(NTF_RP_SNAPSHOT).empty());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], Text("Tip.The file path is too long!"));

    // No picture folder set: nothing is written at the file-system root.
    SetStorage([](STORAGE_CONFIG& s) { s.PicturePath.clear(); });
    // An empty picture path gives the missing-directory warning instead of a file at the root.
    page->slot_OnWndBtnClicked(0, BTN_CAPTURE);
    EXPECT_TRUE(Posted(NTF_RP_SNAPSHOT).empty());
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], Text("Tip.The directory is not exist!"));
}

TEST_F(DisplayPage, SoundIsExclusiveAcrossPanesAndPartnersAndYieldsToTalk)
{
    ShowLive(3, gate, 0);
    ShowLive(5, yard, 1);
    EditSlot(5, [](CPlayWndInfo& w) { w.bSound = 1; });
    // Pane 3 is active, so the tool bar's audio button mirrors pane 3's sound.
    page->slot_setActiveWnd(3);

    // Turning pane 3's sound on clears pane 5's. It posts one sound-on for gate and one volume
    // query, and refreshes pane 3 once.
    page->slot_OnWndBtnClicked(3, BTN_AUDIO);
    EXPECT_EQ(Slot(3).bSound, 1);
    EXPECT_EQ(Slot(5).bSound, 0);
    ASSERT_EQ(Posted(NTF_RP_SOUND_ON).size(), 1u);
    EXPECT_EQ(Posted(NTF_RP_SOUND_ON)[0].nPayload[6], gate);
    ASSERT_EQ(Posted(NTF_RP_GET_VOLUME).size(), 1u);
    EXPECT_TRUE(ToolButton("audioBtn")->isChecked());
    EXPECT_EQ(Args("EmitFreshRtMonitor"), (std::vector<QStringList>{{"3"}}));

    // Off again.
    ops.Clear();
    page->slot_OnWndBtnClicked(3, BTN_AUDIO);
    EXPECT_EQ(Slot(3).bSound, 0);
    EXPECT_FALSE(ToolButton("audioBtn")->isChecked());
    EXPECT_TRUE(Posted(NTF_RP_SOUND_ON).empty());

    // A voice talk holds the sound: the pane stays silent.
    ops.Clear();
    // A voice talk held by another device, yard, still keeps pane 3 silent. The pane is refreshed
    // all the same.
    registry->m_talkDevId = yard;
    page->slot_OnWndBtnClicked(3, BTN_AUDIO);
    EXPECT_EQ(Slot(3).bSound, 0);
    EXPECT_FALSE(ToolButton("audioBtn")->isChecked());
    EXPECT_TRUE(Posted(NTF_RP_SOUND_ON).empty());
    EXPECT_EQ(Args("EmitFreshRtMonitor"), (std::vector<QStringList>{{"3"}}));
    registry->m_talkDevId = 0;

    // An idle pane: the button is set off, nothing posted.
    ops.Clear();
    // An idle pane posts nothing but is still refreshed, so its button is redrawn as off.
    page->slot_OnWndBtnClicked(9, BTN_AUDIO);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(Args("EmitFreshRtMonitor"), (std::vector<QStringList>{{"9"}}));
}

// Panes 3 and 4 show the same camera as an SVAC pair. Clicking either pane switches the sound of
// both.
TEST_F(DisplayPage, SoundOfAnSvacPairGoesOnAndOffTogether)
{
    ShowSvacPair(3, 4, gate, 0);
    page->slot_setActiveWnd(4);

    page->slot_OnWndBtnClicked(3, BTN_AUDIO);
    EXPECT_EQ(Slot(3).bSound, 1);
    EXPECT_EQ(Slot(4).bSound, 1);
    EXPECT_TRUE(ToolButton("audioBtn")->isChecked());  // pane 4 is the active one
    // Each of the two buttons set on is followed by a refresh of the clicked pane.
    EXPECT_EQ(Args("EmitFreshRtMonitor"), (std::vector<QStringList>{{"3"}, {"3"}}));

    ops.Clear();
    // Switching off from pane 4 silences pane 3 too. The refreshes name 3 and then 4.
    page->slot_OnWndBtnClicked(4, BTN_AUDIO);  // off from the partner
    EXPECT_EQ(Slot(3).bSound, 0);
    EXPECT_EQ(Slot(4).bSound, 0);
    EXPECT_FALSE(ToolButton("audioBtn")->isChecked());
    EXPECT_EQ(Args("EmitFreshRtMonitor"), (std::vector<QStringList>{{"3"}, {"4"}}));
}

// What the bus refuses (its queue full) never shows as done: a sound that
// never left leaves both panes of the pair silent with the button off, and
// every refused command of a pane is shown in the notice bar.
TEST_F(DisplayPage, CommandsTheBusRefusedAreUndoneAndShown)
{
    ShowSvacPair(3, 4, gate, 0);
    ShowLive(5, yard, 1);
    EditSlot(5, [](CPlayWndInfo& w) { w.bSound = 1; });
    page->slot_setActiveWnd(3);
    // With forwarding on and a full bus installed, each click is still recorded in Posted once,
    // but the page treats the command as refused.
    ops.forward = true;
    InstallFullBus(registry);
    // The expected notice is gate channel 0's camera label, a space, then the busy tip. It is
    // compared with the second argument of each InsertOperateInfo call.
    const QString refused = CameraLabel(QStringLiteral("Gate"), 0) + QLatin1Char(' ') +
                            Text("Tip.The command could not be sent: the program is busy!");
    struct Case {
        const char* what;
        std::function<void()> click;
        int code;
    } cases[] = {
        {"sound", [&] { page->slot_OnWndBtnClicked(3, BTN_AUDIO); }, NTF_RP_SOUND_ON},
        {"region", [&] { page->slot_RealRange(3, {10, 10}, {100, 80}); }, NTF_RP_ZOOM},
        {"outline", [&] { page->slot_RectanglePoint(3, {3, 4}, {30, 40}); }, NTF_RP_OUTLINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ops.Clear();
        c.click();
        EXPECT_EQ(Posted().size(), 1u);
        EXPECT_EQ(Posted(c.code).size(), 1u);
        std::vector<QStringList> notices = Args("InsertOperateInfo");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0][1], refused);
    }
    EXPECT_EQ(Slot(3).bSound, 0);
    EXPECT_EQ(Slot(4).bSound, 0);
    EXPECT_EQ(Slot(5).bSound, 0);  // the sound it had was stopped for the new one
    EXPECT_FALSE(ToolButton("audioBtn")->isChecked());
    registry->DeleteLogicMdl();
}

// Pane 1 (gate) and pane 6 (away) wait to reconnect, and pane 8 does not. Only panes of logged-in
// devices are reopened on each one-second tick.
TEST_F(DisplayPage, ReconnectTimerReopensWaitingPanesOfLoggedInDevicesAndStopsItself)
{
    const int32_t away = AddDevice("Away", 4, 0);
    ShowLive(1, gate, 2);
    ShowLive(6, away, 0);
    ShowLive(8, yard, 3);
    EditSlot(1, [](CPlayWndInfo& w) { w.bReconnect = 1; });
    EditSlot(6, [](CPlayWndInfo& w) { w.bReconnect = 1; });

    page->slot_startReconnectTimer();
    ASSERT_TRUE(page->ReconnectTimer().isActive());
    EXPECT_EQ(page->ReconnectTimer().interval(), 1000);

    for (int tick = 1; tick <= 2; ++tick) {
        page->slot_TimerOut();
        const auto opens = Posted(NTF_RP_OPEN);
        ASSERT_EQ(opens.size(), size_t(tick)) << "one per tick for the logged-in device only";
        const CMD_MSG& m = opens.back();
        EXPECT_EQ(m.nMsgKind, MSG_NOTIFY);
        EXPECT_EQ(m.nPayload[6], gate);
        EXPECT_EQ(m.nPayload[0], 2);
        EXPECT_EQ(m.nPayload[1], 1);  // stream type
        EXPECT_EQ(m.nPayload[2], 1);  // opener
        EXPECT_EQ(m.nPayload[4], 2);  // pane 1's window
        EXPECT_EQ(m.nPayload[8], 1);
        EXPECT_TRUE(page->ReconnectTimer().isActive());
    }
    // After away's state is set to 2 the third tick reopens both waiting panes, so the total goes
    // from 2 to 4.
    store->SetDeviceState(away, 2);
    page->slot_TimerOut();
    EXPECT_EQ(Posted(NTF_RP_OPEN).size(), 4u);

    EditSlot(1, [](CPlayWndInfo& w) { w.bReconnect = 0; });
    EditSlot(6, [](CPlayWndInfo& w) { w.bReconnect = 0; });
    // With no pane waiting, the tick posts nothing and stops the timer itself.
    page->slot_TimerOut();
    EXPECT_EQ(Posted(NTF_RP_OPEN).size(), 4u);
    EXPECT_FALSE(page->ReconnectTimer().isActive());
}

TEST_F(DisplayPage, PaneMenuEntriesFollowModeAndPtzRight)
{
    std::vector<std::pair<QString, bool>> entries;
    int runs = 0;
    // The runner replaces showing the menu. It keeps each entry's text and checked state, so the
    // test reads the menu without a popup.
    page->SetMenuRunner([&](QMenu* menu) {
        ++runs;
        entries.clear();
        for (QAction* a : menu->actions())
            entries.push_back({a->text(), a->isChecked()});
    });
    page->slot_OnRBtnWnd(2);  // idle pane: no menu
    EXPECT_EQ(runs, 0);

    ShowLive(2, gate, 0);
    // Mode 2 is region mode, which shows as the checked region entry.
    EditSlot(2, [](CPlayWndInfo& w) { w.nFuncMode = 2; });
    page->slot_OnRBtnWnd(2);
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(entries, (std::vector<std::pair<QString, bool>>{{Text("Dis.Ptz simulate"), false},
                                                              {Text("Dis.Region enlarge"), true}}));

    // Without the PTZ right the menu does not offer steering by mouse.
    store->SetUserName(QStringLiteral("guest"));
    page->slot_OnRBtnWnd(2);
    EXPECT_EQ(entries, (std::vector<std::pair<QString, bool>>{{Text("Dis.Region enlarge"), true}}));
}

// Action data 3 puts the pane in mode 2 and data 2 in mode 1. Choosing the current mode again
// returns it to 0, and data 7 changes nothing. Each time mode 2 ends, one whole-picture message
// (nPayload[2] == 0) is posted.
TEST_F(DisplayPage, MenuModesSendTheWholePictureWheneverRegionModeEnds)
{
    ShowLive(2, gate, 1);
    registry->m_activeLiveWnd = 2;
    QAction ptz, region, other;
    ptz.setData(2);
    region.setData(3);
    other.setData(7);
    auto zooms = [&] { return Posted(169); };
    auto mode = [&] { return Slot(2).nFuncMode; };

    page->slot_OnMenuTriggered(&region);
    EXPECT_EQ(mode(), 2);
    EXPECT_TRUE(zooms().empty());
    page->slot_OnMenuTriggered(&region);  // twice: back to normal, whole picture
    EXPECT_EQ(mode(), 0);
    ASSERT_EQ(zooms().size(), 1u);
    EXPECT_EQ(zooms()[0].nPayload[2], 0);

    page->slot_OnMenuTriggered(&region);
    page->slot_OnMenuTriggered(&ptz);  // from region to PTZ restores the picture
    EXPECT_EQ(mode(), 1);
    ASSERT_EQ(zooms().size(), 2u);
    EXPECT_EQ(zooms()[1].nPayload[2], 0);
    page->slot_OnMenuTriggered(&ptz);
    EXPECT_EQ(mode(), 0);
    page->slot_OnMenuTriggered(&other);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(zooms().size(), 2u);

    // A double click leaves region mode only.
    page->slot_OnMenuTriggered(&ptz);
    // A double click in PTZ mode leaves the mode and posts nothing. Only region mode is ended by
    // it.
    page->slot_DbClickWnd(2);
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(zooms().size(), 2u);
    page->slot_OnMenuTriggered(&region);
    page->slot_DbClickWnd(2);
    EXPECT_EQ(mode(), 0);
    ASSERT_EQ(zooms().size(), 3u);
    EXPECT_EQ(zooms()[2].nPayload[2], 0);

    // Without the PTZ right the PTZ entry does nothing.
    store->SetUserName(QStringLiteral("guest"));
    // The guest user lacks the PTZ right, so the PTZ entry leaves the pane in mode 0.
    page->slot_OnMenuTriggered(&ptz);
    EXPECT_EQ(mode(), 0);
}

// The enable flag is 1 in the two rows where to.x is greater than from.x, and 0 in the other
// three. Both corners go as little-endian 32-bit x then y in the two texts.
TEST_F(DisplayPage, RegionNotificationsCarryTheCornersAndTheEnableRule)
{
    ShowLive(4, yard, 3);
    struct Case {
        QPoint from, to;
        int enable;
    };
    const Case cases[] = {
        {{10, 10}, {100, 80}, 1},  // left to right
        {{100, 10}, {10, 80}, 0},  // right to left: whole picture
        {{0, 0}, {0, 0}, 0},       // no rectangle
        {{5, 5}, {-3, 9}, 0},      // past the left edge
        {{0, 0}, {50, 50}, 1},
    };
    for (const Case& c : cases) {
        ops.Clear();
        page->slot_RealRange(4, c.from, c.to);
        const auto m = Posted(169);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].nPayload[2], c.enable) << c.from.x() << "," << c.to.x();
        EXPECT_EQ(m[0].nPayload[0], 3);
        EXPECT_EQ(m[0].nPayload[1], 1);
        // nPayload[4] is the pane's window number, the pane plus one: pane 4 gives 5, as pane 1
        // gave 2 in the reconnect test.
        EXPECT_EQ(m[0].nPayload[4], 5);
        EXPECT_EQ(m[0].nPayload[6], yard);
        EXPECT_EQ(m[0].nPayload[8], 4);
        EXPECT_EQ(Le32(m[0].szText1), c.from.x());
        EXPECT_EQ(Le32(m[0].szText1 + 4), c.from.y());
        EXPECT_EQ(Le32(m[0].szText2), c.to.x());
        EXPECT_EQ(Le32(m[0].szText2 + 4), c.to.y());
    }
    ops.Clear();
    page->slot_RectanglePoint(4, {3, 4}, {30, 40});
    const auto frame = Posted(168);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(Le32(frame[0].szText2 + 4), 40);
    // The outline message carries the corners too, but its enable is 0.
    EXPECT_EQ(frame[0].nPayload[2], 0);

    // Idle panes and pane numbers beyond the live grid post nothing.
    ops.Clear();
    page->slot_RealRange(5, {1, 1}, {9, 9});
    // Pane 36 lies beyond the 36 live panes (0 to 35), and -1 is below them, so neither posts
    // anything.
    page->slot_RectanglePoint(36, {1, 1}, {9, 9});
    page->slot_RealRange(-1, {1, 1}, {9, 9});
    EXPECT_TRUE(Posted().empty());
}

TEST_F(DisplayPage, MouseDirectionsBecomePtzCommands)
{
    // Directions 0 and 9, and any negative direction, map to -1, which means no PTZ command.
    const int expected[] = {-1, 0, 1, 2, 3, 32, 34, 33, 35, -1};
    for (int dir = 0; dir <= 9; ++dir)
        EXPECT_EQ(CDisplayWidget::PtzCommandOfDirection(dir), expected[dir]) << dir;
    EXPECT_EQ(CDisplayWidget::PtzCommandOfDirection(-5), -1);

    // Through the controller: the active pane's camera gets request 259.
    ShowLive(6, gate, 1);
    registry->m_activeLiveWnd = 6;
    for (int dir = 0; dir <= 9; ++dir) {
        ops.Clear();
        // The first argument is 0 while pane 6 is active. The command still goes to pane 6's
        // camera, and the last argument shows up as nPayload[8].
        page->slot_OnPTZSend(0, dir, 1);
        const auto sent = Posted(REQ_CFG_PTZ_DIRECTION);
        if (expected[dir] < 0) {
            EXPECT_TRUE(Posted().empty()) << dir;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << dir;
        EXPECT_EQ(sent[0].nPayload[1], expected[dir]);
        EXPECT_EQ(sent[0].nPayload[8], 1);  // stop
        EXPECT_EQ(sent[0].nPayload[6], gate);
    }
    // Without the PTZ right nothing is sent.
    store->SetUserName(QStringLiteral("guest"));
    ops.Clear();
    // Under the guest user even a direct call for pane 6 sends nothing.
    page->slot_OnPTZSend(6, 1, 0);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(DisplayPage, ToolBarFollowsTheActivePaneSlot)
{
    ShowLive(0, gate, 0);
    EditSlot(0, [](CPlayWndInfo& w) {
        w.bSound = 1;
        w.bRecording = 1;
    });
    page->slot_setActiveWnd(0);
    // The tool bar is set from the slot passed in: stop is enabled for a live pane, and audio and
    // record are checked from bSound and bRecording. A null slot disables stop.
    page->refreshWndStatus(registry->GetWndInfo(0));
    EXPECT_TRUE(ToolButton("stopBtn")->isEnabled());
    EXPECT_TRUE(ToolButton("audioBtn")->isChecked());
    EXPECT_TRUE(ToolButton("recordBtn")->isChecked());
    page->refreshWndStatus(nullptr);
    EXPECT_FALSE(ToolButton("stopBtn")->isEnabled());
}

} // namespace
