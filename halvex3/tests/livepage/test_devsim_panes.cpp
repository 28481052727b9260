// The live page and the alarm pop-up with everything real behind them: the
// router and its modules, the dispatcher, the plug-in host with the device
// plug-in and the player library, and the simulated device on loopback. The
// grids' own surfaces are the render targets; the main window records.
#include "livepage/devsim_live_fixture.h"

#include "logic/alarmhandle.h"
#include "mainwindow/alarmsound.h"
#include "mainwindow/alarmvideodlg.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <ctime>

using namespace devsimlive;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef LIVEPAGE_HAVE_ZINSDK

namespace {

struct Silent : CAlarmSoundPlayer {
    void Play(const QString&) override {}
};

// The live page on a clock the test may move on, with the alarm pop-up beside
// it; snapshots and recordings go to the temporary folder.
class PanesAgainstDevice : public DevsimLiveFixture {
protected:
    void SetUp() override
    {
        configIni = "[Storage]\nPicturePath=" + tmp.file("pictures") + "\nHandleRecordPath=" + tmp.file("records") +
                    "\nMiniLimitSpace=1024\nHandlePackInterval=0\n";
        clock = [this] { return std::time(nullptr) + offset.load(); };
        DevsimLiveFixture::SetUp();
    }
    void AddWindows() override
    {
        alarms = std::make_unique<CAlarmVideoDlg>(nullptr);
        alarms->SetClock(clock);
        alarms->SetSoundPlayer(std::make_unique<Silent>());
        alarms->SetIndexCleanup([] {});
        alarms->StopTimer();  // the test runs the stay check itself
        alarms->resize(3 * (kDevW + 8), 3 * (kDevH + 8) + 40);
        alarms->show();
        ops.onHandleAlarm = [this](ALARM_LINK_CONTEXT c) { alarms->HandleAlarm(c); };
    }
    void RemoveWindows() override
    {
        CAlarmHandle::ReleaseInstance();
        alarms.reset();
    }

    QWidget* LiveSurface(int pane) const { return static_cast<QWidget*>(page->Panegrid()->GetHWND(pane)); }
    QWidget* AlarmSurface(int w) const { return static_cast<QWidget*>(alarms->Panegrid()->GetHWND(w)); }
    QStringList Pictures() const
    {
        return QDir(QString::fromStdString(tmp.file("pictures"))).entryList(QDir::Files);
    }
    std::string Probe(const QString& file) const
    {
        auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                           "-of", "csv=p=0", tmp.file("pictures") + "/" + file.toStdString()});
        return r.output.substr(0, r.output.find('\n'));
    }

    std::unique_ptr<CAlarmVideoDlg> alarms;
    std::atomic<time_t> offset{0};
};

TEST_F(PanesAgainstDevice, ALivePaneShowsTheCameraTakesASnapshotRecordsAndStops)
{
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe");
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(LiveSurface(0)); }, std::chrono::seconds(20)));

    page->slot_OnWndBtnClicked(0, BTN_CAPTURE);
    ASSERT_TRUE(WaitUntil([&] { return Pictures().size() == 1; }));
    EXPECT_EQ(Probe(Pictures()[0]), "mjpeg," + std::to_string(kDevW) + "," + std::to_string(kDevH));

    // Record with the real free-space check, then stop the pane: the
    // question is answered OK and the recording ends with the video.
    page->slot_OnWndBtnClicked(0, BTN_RECORD);
    ASSERT_TRUE(WaitUntil([&] { return store->GetHandleRecordState("1:0"); }));
    ASSERT_TRUE(WaitUntil([&] {
        auto lock = registry->LockSlots();
        return registry->GetWndInfo(0)->bRecording != 0;
    }));
    page->slot_OnWndBtnClicked(0, BTN_STOP);
    ASSERT_TRUE(WaitUntil([&] { return live->SessionCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !store->GetHandleRecordState("1:0"); }));
    EXPECT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 0; }));
}

// The chosen region fills the pane and a drag from right to left brings the
// whole picture back: the page's codes reach the session with their meaning.
TEST_F(PanesAgainstDevice, ARegionChosenInAPaneIsEnlargedAndReleased)
{
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    QWidget* surface = LiveSurface(0);
    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(surface); }, std::chrono::seconds(20)));
    const int w = surface->width(), h = surface->height();

    // The frame being dragged is only outlined: the picture stays whole.
    page->slot_RectanglePoint(0, QPoint(w / 2 + 2, h / 2 + 2), QPoint(w - 2, h - 2));
    page->slot_RealRange(0, QPoint(w / 2 + 2, h / 2 + 2), QPoint(w - 2, h - 2));
    EXPECT_TRUE(WaitUntil([&] { return lv::ShowsOnly(surface, Qt::white); }, std::chrono::seconds(10)))
        << "the bottom-right quadrant fills the pane";
    page->slot_RealRange(0, QPoint(w - 2, h - 2), QPoint(w / 2, h / 2));
    EXPECT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(surface); }, std::chrono::seconds(10)));
    handle->CloseWndVideo(0);
    EXPECT_TRUE(WaitUntil([&] { return live->SessionCount() == 0; }));
}

TEST_F(PanesAgainstDevice, AnAlarmOpensItsPaneAndTheStayTimeClosesIt)
{
    ALARM_LINK_CONTEXT c;
    c.nId = 1;
    c.lDevId = kSim;
    c.nChannel = 0;
    c.nAlarmType = 1;
    c.pAction = std::make_shared<CAlarmLinkAction>(short(1));
    ALARM_LINK_POLICY p{};
    p.DevID = kSim;
    p.Channel = 1;
    p.window = 4;
    p.stayTime = 5;
    p.DecoderChanner = -1;
    c.pAction->AddPolicy(p);
    // As the controller hands it over (the recording main window forwards it).
    ops.AlarmVideoHandleAlarm(c);

    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(AlarmSurface(4)); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] {
        auto lock = registry->LockSlots();
        return registry->GetAlarmWndInfo(4)->tOpen != 0;
    }));
    alarms->slot_timerOut();
    EXPECT_EQ(live->SessionCount(), 1u) << "still within its stay time";
    offset = 6;
    alarms->slot_timerOut();
    ASSERT_TRUE(WaitUntil([&] { return live->SessionCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return rtsp->PlayingSessions() == 0; }));
}

} // namespace

#else

TEST(PanesAgainstDevice, NeedsTheDevicePlugin)
{
    GTEST_SKIP() << "the device plug-in is not built";
}

#endif
