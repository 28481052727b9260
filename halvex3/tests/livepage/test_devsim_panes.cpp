// The live page and the alarm pop-up with everything real behind them: the
// router and its modules, the dispatcher, the plug-in host with the device
// plug-in and the player library, and the simulated device on loopback. The
// grids' own surfaces are the render targets; the main window records.
#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"
#include "livevideo/simcamera.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"
#include "devsim_program_folder.h"

#include "data/datapaths.h"
#include "data/storyageinfodb.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "logic/alarmhandle.h"
#include "logic/configurehandle.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"
#include "logic/realplayhandle.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/alarmsound.h"
#include "mainwindow/alarmvideodlg.h"
#include "mainwindow/displaywidget.h"
#include "media/decodechannelmanager.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef LIVEPAGE_HAVE_ZINSDK

namespace {

constexpr int kDevW = 320, kDevH = 240;
constexpr int32_t kSim = 1;

struct Silent : CAlarmSoundPlayer {
    void Play(const QString&) override {}
};

class PanesAgainstDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        port = halvex::test::FreeTcpPort();
        sample = lv::MakeSample(tmp, kDevW, kDevH, 2);
        StartDevice();

        store = halvex3test::LoadOneDeviceStore(tmp, port, kZinKey, 1,
                                                "[Storage]\nPicturePath=" + tmp.file("pictures") +
                                                    "\nHandleRecordPath=" + tmp.file("records") +
                                                    "\nMiniLimitSpace=1024\nHandlePackInterval=0\n");
        ASSERT_EQ(store->GetDevices().size(), 1u);

        registry = CRuntimeRegistry::GetInstance();
        CMainWindowOps::SetInstance(&ops);
        page = std::make_unique<CDisplayWidget>(nullptr);
        // Every question is answered OK.
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        halvex3::BoxAnswers().ask = [](QWidget*, const QString&, const QString&) { return true; };
        page->resize(2 * (kDevW + 8), 2 * (kDevH + 8) + 30);
        page->show();
        alarms = std::make_unique<CAlarmVideoDlg>(nullptr);
        alarms->SetClock([this] { return std::time(nullptr) + offset.load(); });
        alarms->SetSoundPlayer(std::make_unique<Silent>());
        alarms->SetIndexCleanup([] {});
        alarms->StopTimer();  // the test runs the stay check itself
        alarms->resize(3 * (kDevW + 8), 3 * (kDevH + 8) + 40);
        alarms->show();

        DISPATCH_RECEIVERS r;
        r.realPlayReply = [](const CMD_MSG& q, const CMD_MSG& a) { CRealPlayHandle::GetInstance()->OnReply(q, a); };
        r.realPlayNotify = [](const CMD_MSG& m) { CRealPlayHandle::GetInstance()->OnNotify(m); };
        r.configureReply = [](const CMD_MSG& q, const CMD_MSG& a) { CConfigureHandle::GetInstance()->OnReply(q, a); };
        ops.onHandleAlarm = [this](ALARM_LINK_CONTEXT c) { alarms->HandleAlarm(c); };
        dispatcher = std::make_unique<CBusDispatcher>(&ops, r);
        dispatcher->Start();
        handle = CRealPlayHandle::GetInstance();
        handle->SetClock([this] { return std::time(nullptr) + offset.load(); });
        handle->SetRecordIndex({[](const RECORD_FILE_INFO&) { return 0; }, [] {}});

        CLogicMdl* logic = new CLogicMdl([this](int id, CLogicMdl* router) -> CProcessBase* {
            if (id == MDL_LOGINDEV)
                return halvex3test::NewLoginModule(router);
            if (id == MDL_CONFIGURE)
                return new CConfigureMdl(router);
            if (id == MDL_REALPLAY) {
                CRealPlayMdl::Options o;
                o.clock = [this] { return std::time(nullptr) + offset.load(); };
                o.diskTimer = std::make_shared<CManualWorkerTimer>();
                return live = new CRealPlayMdl(router, o);
            }
            return nullptr;
        });
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
        handle->LoginDevice(kSim);
        ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(kSim) == 2; }, std::chrono::seconds(20)));
    }
    void TearDown() override
    {
        halvex3::BoxAnswers() = {};
        dispatcher->StopDispatcher();
        registry->DeleteLogicMdl();
        dispatcher.reset();
        CAlarmHandle::ReleaseInstance();
        alarms.reset();
        page.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
        service.reset();
        device->Stop();
        rtsp->Stop();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    void StartDevice()
    {
        ASSERT_TRUE(lv::StartSimCamera(port, sample.h264Path, &device, &rtsp, &service));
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

    TempDir tmp;
    uint16_t port = 0;
    lv::Sample sample;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::RtspServer> rtsp;
    std::unique_ptr<devsim::PreviewService> service;
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    std::unique_ptr<CDisplayWidget> page;
    std::unique_ptr<CAlarmVideoDlg> alarms;
    std::atomic<time_t> offset{0};
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CRealPlayMdl* live = nullptr;
    CRealPlayHandle* handle = nullptr;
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
