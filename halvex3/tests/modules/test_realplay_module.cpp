// The live-view module on the real router, login module, plug-in host and
// player library, with the scripted plug-in as the camera: sessions per
// channel shared by openers, the channel status, parking behind a login,
// manual recording cut at the pack interval, snapshots and the disk watch,
// each time-driven rule driven by an injected clock and timer.
#include "modules_fixture.h"

#include "framed_h264.h"

#include "logic/logindevicemdl.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <atomic>
#include <memory>

using namespace mods;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

class RealPlayModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        ScriptLogin(4, 2, 0);
        ClearScriptedLog();
        GuiCollector::Get().Clear();
        store = CDataManage::GetInstance();
        SYSTEM_CONFIG cfg;
        cfg.Storage.PicturePath = QString::fromStdString(tmp.file("pictures"));
        cfg.Storage.HandleRecordPath = QString::fromStdString(tmp.file("records"));
        store->SetConfig(cfg);
        registry = CRuntimeRegistry::GetInstance();
        for (int slot : {0, 1, 2, 36}) {
            panes[slot] = std::make_unique<QWidget>();
            panes[slot]->resize(160, 120);
            registry->SetLiveWndPane(panes[slot].get(), slot);
        }
        CLoginDeviceMdl::Options lo;
        lo.reconnectTimer = std::make_shared<CManualWorkerTimer>();
        lo.holdTimer = std::make_shared<CManualWorkerTimer>();
        CRealPlayMdl::Options ro;
        ro.clock = [this] { return std::time(nullptr) + offset.load(); };
        ro.diskTimer = disk;
        ro.freeSpace = [this](const QString&, uint64_t* out) {
            *out = freeMiB.load();
            return readable.load();
        };
        ro.captureTimer = captureTimer;
        logic = std::make_unique<CLogicMdl>([=, this](int id, CLogicMdl* r) -> CProcessBase* {
            if (id == MDL_LOGINDEV)
                return new CLoginDeviceMdl(r, lo);
            if (id == MDL_REALPLAY)
                return module = new CRealPlayMdl(r, ro);
            return nullptr;
        });
        logic->SetGuiCallback(&GuiCollector::Callback, nullptr);
        DEVICE_INFO d = MakeDevice("Cam/../x:\x01", "127.0.0.1", 8000, kScriptedKey);
        dev = store->AddDevice(&d);
        ASSERT_GT(dev, 0);
    }
    void TearDown() override
    {
        logic.reset();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
    }

    void Send(CMD_MSG& m)
    {
        m.nSeqNo = m.nMsgKind == MSG_REQUEST ? ++seq : m.nSeqNo;
        logic->PostFromGui(&m);
    }
    void Open(int channel, int opener, int slot, int stream = 1, int snapshot = 0)
    {
        CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
        m.nPayload[0] = channel;
        m.nPayload[1] = stream;
        m.nPayload[2] = opener;
        m.nPayload[3] = 14;
        m.nPayload[4] = slot + 1;
        m.nPayload[6] = dev;
        m.nPayload[7] = snapshot;
        m.nPayload[8] = slot;
        Send(m);
    }
    int Request(int code, int channel, std::function<void(CMD_MSG&)> fill = {})
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        m.nPayload[0] = channel;
        m.nPayload[6] = dev;
        if (fill)
            fill(m);
        Send(m);
        int result = -100;
        WaitUntil([&] {
            for (const CMD_MSG& r : GuiCollector::Get().Find(code, MSG_REPLY))
                if (r.nSeqNo == m.nSeqNo)
                    return result = r.nResult, true;
            return false;
        });
        return result;
    }
    // The n-th notification of a code (waited for).
    CMD_MSG Nth(int code, size_t n)
    {
        EXPECT_TRUE(GuiCollector::Get().WaitFor(code, MSG_NOTIFY, n + 1)) << code << "#" << n;
        const auto all = GuiCollector::Get().Find(code, MSG_NOTIFY);
        return all.size() > n ? all[n] : MakeCmdMsg(-1, -1);
    }
    CHANNEL_STATUS Status(int channel)
    {
        CHANNEL_STATUS st{};
        store->GetChannelStatus(RealKey(channel), &st);
        return st;
    }
    std::string RealKey(int channel) const { return ChannelKey(dev, channel); }

    TempDir tmp;
    std::atomic<time_t> offset{0};
    std::atomic<uint64_t> freeMiB{100000};
    std::atomic<bool> readable{true};
    std::shared_ptr<CManualWorkerTimer> disk = std::make_shared<CManualWorkerTimer>();
    std::shared_ptr<CManualWorkerTimer> captureTimer = std::make_shared<CManualWorkerTimer>();
    std::map<int, std::unique_ptr<QWidget>> panes;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CRealPlayMdl* module = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    int32_t dev = 0;
    int seq = 0;
};

TEST_F(RealPlayModule, OpenersShareOneSessionAndItsPort)
{
    // Not logged in: parked behind a login, then opened.
    Open(1, 1, 0);
    const CMD_MSG first = Nth(NTF_LIVE_OPEN_RESULT, 0);
    EXPECT_EQ(first.nPayload[0], 0);
    EXPECT_EQ(first.nPayload[2], 0);
    EXPECT_EQ(store->GetDeviceState(dev), 2);
    const CMD_MSG oper = Nth(NTF_ALARM_TEXT, 0);
    EXPECT_EQ(oper.nPayload[1], 10);
    EXPECT_STREQ(oper.szText1, "Oper.Device[Cam/../x:\x01]Tip.Login success");
    const int port = module->SessionPort(RealKey(1));
    EXPECT_GE(port, 0);
    EXPECT_LT(port, 64);
    EXPECT_EQ(Status(1).nOpened, 1);
    EXPECT_EQ(Status(1).nOpener, 1);

    Open(1, 1, 1);  // a second live window: already shown
    EXPECT_EQ(Nth(NTF_LIVE_OPEN_RESULT, 1).nPayload[0], 1);
    Open(1, 2, 36);  // the alarm pop-up shares it
    const CMD_MSG alarm = Nth(NTF_LIVE_OPEN_RESULT, 2);
    EXPECT_EQ(alarm.nPayload[0], 0);
    EXPECT_EQ(alarm.nPayload[6], 1);
    EXPECT_EQ(module->SessionPort(RealKey(1)), port);
    EXPECT_EQ(Status(1).nOpener, 3);
    EXPECT_EQ(Count(ScriptedLog(), "StartRealPlay"), 1);

    // Closing one of two windows keeps the stream.
    EXPECT_EQ(Request(REQ_RP_CLOSE_WINDOW, 1, [](CMD_MSG& m) { m.nPayload[3] = 2, m.nPayload[4] = 37; }), 0);
    EXPECT_TRUE(module->HasSession(RealKey(1)));
    EXPECT_EQ(Status(1).nOpener, 1);
    // The last one (opener 0 counts as 1) ends it and frees the port.
    EXPECT_EQ(Request(REQ_RP_CLOSE_WINDOW, 1, [](CMD_MSG& m) { m.nPayload[4] = 1; }), 0);
    EXPECT_FALSE(module->HasSession(RealKey(1)));
    EXPECT_EQ(Status(1).nOpened, 0);
    EXPECT_EQ(Status(1).nOpener, 0);
    EXPECT_EQ(Count(ScriptedLog(), "StopRealPlay"), 1);
    EXPECT_EQ(Request(REQ_RP_CLOSE_WINDOW, 1), -1);

    // 153 keeps the session idle; the next open reuses it with a new stream.
    Open(2, 1, 0);
    EXPECT_EQ(Nth(NTF_LIVE_OPEN_RESULT, 3).nPayload[0], 0);
    EXPECT_EQ(Request(REQ_RP_CLOSE_CHANNEL, 2), 0);
    EXPECT_TRUE(module->HasSession(RealKey(2)));
    EXPECT_EQ(module->SessionPort(RealKey(2)), -1);
    Open(2, 1, 0);
    EXPECT_EQ(Nth(NTF_LIVE_OPEN_RESULT, 4).nPayload[0], 0);
    EXPECT_EQ(Count(ScriptedLog(), "StartRealPlay"), 3);
    // 154 removes what plays.
    EXPECT_EQ(Request(REQ_RP_CLOSE_DEVICE, 0), 0);
    EXPECT_EQ(module->SessionCount(), 0u);
    EXPECT_EQ(Status(2).nOpened, 0);
}

TEST_F(RealPlayModule, LostDevicesReadsWithoutSessionAndHostileWindows)
{
    store->SetDeviceState(dev, 3);
    Open(0, 1, 0);  // dropped without an answer
    // Reads still answer without a session.
    CMD_MSG colour = MakeCmdMsg(NTF_RP_GET_COLOUR, MSG_NOTIFY);
    colour.nPayload[0] = 3;
    colour.nPayload[6] = dev;
    Send(colour);
    const CMD_MSG c = Nth(NTF_COLOUR_VALUES, 0);
    EXPECT_EQ(c.nPayload[1], 64);
    EXPECT_EQ(c.nPayload[3], 64);
    EXPECT_EQ(c.nPayload[7], 64);
    CMD_MSG vol = colour;
    vol.nCmdCode = NTF_RP_GET_VOLUME;
    Send(vol);
    EXPECT_EQ(Nth(NTF_VOLUME, 0).nPayload[1], 0);
    EXPECT_TRUE(GuiCollector::Get().Find(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY).empty());

    // Window values outside the slots open without a surface and never crash.
    store->SetDeviceState(dev, 0);
    for (int w : {-1, 36, 49, 1000}) {
        CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
        m.nPayload[1] = 1;
        m.nPayload[2] = 1;
        m.nPayload[4] = w;
        m.nPayload[5] = w;
        m.nPayload[6] = dev;
        m.nPayload[8] = w;
        Send(m);
        CMD_MSG zoom = MakeCmdMsg(NTF_RP_ZOOM, MSG_NOTIFY);
        zoom.nPayload[4] = w;
        zoom.nPayload[6] = dev;
        std::memset(zoom.szText1, 0xFF, sizeof zoom.szText1);
        Send(zoom);
    }
    // Each open waits for its device's login; a close of its window would
    // take it back unanswered, so the closes follow the answers.
    EXPECT_TRUE(GuiCollector::Get().WaitFor(NTF_LIVE_OPEN_RESULT, MSG_NOTIFY, 4));
    for (int w : {-1, 36, 49, 1000})
        Request(REQ_RP_CLOSE_WINDOW, 0, [&](CMD_MSG& x) { x.nPayload[4] = w, x.nPayload[5] = w; });
}

TEST_F(RealPlayModule, RecordingIsCutAtThePackIntervalAndStoppedOnAFullFolder)
{
    store->SetDeviceState(dev, 0);
    Open(0, 1, 0);
    ASSERT_EQ(Nth(NTF_LIVE_OPEN_RESULT, 0).nPayload[0], 0);
    EXPECT_EQ(Request(REQ_RP_STOP_RECORD, 0), -1);
    EXPECT_EQ(Request(REQ_RP_START_RECORD, 3), -1);  // no session
    ASSERT_EQ(Request(REQ_RP_START_RECORD, 0), 0);
    EXPECT_TRUE(store->GetHandleRecordState(RealKey(0)));
    EXPECT_EQ(Request(REQ_RP_START_RECORD, 0), -1);  // records already
    ASSERT_TRUE(WaitUntil([&] { return disk->Waits() > 0; }));
    // The name keeps the device's text inside the folder.
    const QStringList files = QDir(QString::fromStdString(tmp.file("records"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("01_Cam_.._x__")) << files[0].toStdString();

    // Before the interval (0 = 30 minutes) nothing; after it, a new file.
    offset = 29 * 60;
    ASSERT_TRUE(disk->RunPass());
    EXPECT_TRUE(GuiCollector::Get().Find(NTF_RECORD_FILE_CLOSED, MSG_NOTIFY).empty());
    offset = 31 * 60;
    ASSERT_TRUE(disk->RunPass());
    const CMD_MSG packed = Nth(NTF_RECORD_FILE_CLOSED, 0);
    EXPECT_EQ(packed.nPayload[1], 1);
    EXPECT_EQ(QString::fromUtf8(packed.szText1), files[0]);
    EXPECT_EQ(QString::fromUtf8(packed.szText2), QString::fromStdString(tmp.file("records")));
    EXPECT_TRUE(module->SessionRecording(RealKey(0)));

    // With cover on, a low folder is reported on every pass and recording goes on.
    SYSTEM_CONFIG cfg = store->GetConfig();
    cfg.Storage.isCover = true;
    store->SetConfig(cfg);
    offset = 0;
    freeMiB = 1;
    ASSERT_TRUE(disk->RunPass());
    ASSERT_TRUE(disk->RunPass());
    EXPECT_TRUE(GuiCollector::Get().WaitFor(NTF_RECORD_DISK_LOW, MSG_NOTIFY, 2));
    EXPECT_TRUE(module->SessionRecording(RealKey(0)));
    // Cover off and an unreadable folder: every recording stops, the watch ends.
    cfg.Storage.isCover = false;
    store->SetConfig(cfg);
    freeMiB = 100000;
    readable = false;
    disk->Tick();
    EXPECT_EQ(Nth(NTF_RECORD_FILE_CLOSED, 1).nPayload[1], 2);
    ASSERT_TRUE(WaitUntil([&] { return !module->DiskWatchRunning(); }));
    EXPECT_FALSE(module->SessionRecording(RealKey(0)));
    // The next start runs the watch again; a stop reports reason 0.
    readable = true;
    ASSERT_EQ(Request(REQ_RP_START_RECORD, 0), 0);
    EXPECT_TRUE(module->DiskWatchRunning());
    ASSERT_EQ(Request(REQ_RP_STOP_RECORD, 0), 0);
    EXPECT_EQ(Nth(NTF_RECORD_FILE_CLOSED, 2).nPayload[1], 0);
}

TEST_F(RealPlayModule, SnapshotsNameTheirFileInsideThePictureFolder)
{
    store->SetDeviceState(dev, 0);
    CMD_MSG snap = MakeCmdMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY);
    snap.nPayload[1] = 14;
    snap.nPayload[6] = dev;
    // The login it waits for fails: the failure says so.
    ScriptLogin(4, 2, 1);
    Send(snap);
    EXPECT_EQ(Nth(NTF_FILE_WRITTEN, 0).nResult, CAPTURE_LOGIN_FAILED);
    EXPECT_EQ(store->GetDeviceState(dev), 0);
    ScriptLogin(4, 2, 0);
    Send(snap);  // logs in first; the channel does not play
    const CMD_MSG none = Nth(NTF_FILE_WRITTEN, 1);
    EXPECT_EQ(none.nResult, -1);
    EXPECT_STREQ(none.szText1, "");
    EXPECT_EQ(store->GetDeviceState(dev), 2);

    time_t when = 0;
    const QString manual = module->MakeCaptureFileName(dev, 0, 14, &when);
    EXPECT_EQ(QFileInfo(manual).absolutePath(), QString::fromStdString(tmp.file("pictures")));
    EXPECT_TRUE(QFileInfo(manual).fileName().startsWith("[RealCapture][Cam_.._x___1]"))
        << manual.toStdString();
    EXPECT_TRUE(manual.endsWith(".jpg"));
    EXPECT_NE(when, 0);
    for (auto [type, tag] : {std::pair{2, "[Alarm.Motion]"}, {12, "[Alarm.Motion]"}, {1, "[Alarm.AlarmSensor]"},
                             {11, "[Alarm.AlarmSensor]"}, {7, "[Alarm.AlarmSensor]"}})
        EXPECT_TRUE(QFileInfo(module->MakeCaptureFileName(dev, 0, type, nullptr)).fileName().startsWith(tag))
            << type;
    EXPECT_TRUE(module->MakeCaptureFileName(4242, 0, 14, nullptr).isEmpty());
    // A percent sign of the name is kept as written.
    DEVICE_INFO renamed = *store->GetDeviceInfo(dev);
    std::snprintf(renamed.DevName, sizeof renamed.DevName, "%s", "Cam %1");
    ASSERT_EQ(store->ModifyDevice(dev, &renamed), 0);
    const QString percent = QFileInfo(module->MakeCaptureFileName(dev, 0, 14, nullptr)).fileName();
    EXPECT_TRUE(percent.startsWith("[RealCapture][Cam %1_1]")) << percent.toStdString();
    // A path that does not fit a message text is refused, not cut.
    SYSTEM_CONFIG cfg = store->GetConfig();
    cfg.Storage.PicturePath = QString::fromStdString(tmp.file(std::string(240, 'p')));
    store->SetConfig(cfg);
    EXPECT_TRUE(module->MakeCaptureFileName(dev, 0, 14, nullptr).isEmpty());
}

// Two seconds of a 352x288 test pattern in the frame format the player
// takes from a live stream: key frames behind the 16-byte header, the others
// behind the 8-byte one.
std::string FramedPattern(const TempDir& dir)
{
    using halvex::test::RunCommand;
    const std::string h264 = dir.file("pattern.h264");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "2",
                         "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-bsf:v", "dump_extra",
                         "-f", "h264", h264});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto units = halvex::test::SplitH264(h264, &r);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return halvex::test::FrameUnits(units, 25, 352, 288, halvex::test::PackTime(2024, 1, 1, 10, 10, 10));
}

class RealPlaySnapshot : public RealPlayModule {
protected:
    std::string Folder() const { return tmp.file("pictures"); }
    // The alarm pop-up's open of alarm window 0 with a snapshot into `path`.
    void OpenAlarmWindow(int channel, const std::string& path)
    {
        CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
        m.nPayload[0] = channel;
        m.nPayload[1] = 1;
        m.nPayload[2] = 2;
        m.nPayload[3] = 12;
        m.nPayload[4] = 37;
        m.nPayload[6] = dev;
        m.nPayload[7] = 1;
        m.nPayload[8] = 0;
        SetMsgText(m.szText1, path.c_str());
        Send(m);
    }
};

TEST_F(RealPlaySnapshot, AlarmSnapshotOfAFreshSessionWaitsForItsFirstPicture)
{
    if (!halvex::test::HasProgram("ffmpeg") || !halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffmpeg/ffprobe");
    const std::string framed = FramedPattern(tmp);
    ASSERT_FALSE(framed.empty());
    store->SetDeviceState(dev, 0);  // logged in first, then opened
    const std::string path = Folder() + "/[Alarm.Motion][Cam_1][Cam_0]20261214101010.bmp";
    OpenAlarmWindow(0, path);
    ASSERT_EQ(Nth(NTF_LIVE_OPEN_RESULT, 0).nPayload[0], 0);
    // The stream has sent nothing yet: the snapshot waits instead of failing.
    ASSERT_TRUE(WaitUntil([&] { return module->WaitingCaptures() == 1; }));
    EXPECT_TRUE(GuiCollector::Get().Find(NTF_FILE_WRITTEN, MSG_NOTIFY).empty());

    CDecodeChannel* ch = CDecodeChannelManager::GetInstance()->GetChannel(module->SessionPort(RealKey(0)));
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(ch->InputData(framed.data(), int(framed.size())));
    const CMD_MSG done = Nth(NTF_FILE_WRITTEN, 0);
    EXPECT_EQ(done.nResult, 0);
    EXPECT_EQ(done.nPayload[1], 12);
    EXPECT_EQ(done.nPayload[6], dev);
    EXPECT_NE(done.nPayload[7], 0);
    EXPECT_EQ(std::string(done.szText1), path);
    EXPECT_EQ(module->WaitingCaptures(), 0u);
    // Alarm snapshots are BMP whatever the client's picture format says.
    const auto probe = halvex::test::RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_name,width,height", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.output, "bmp,352,288\n");

    // A later capture of the running session (the camera already in its
    // window) is taken at once.
    CMD_MSG snap = MakeCmdMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY);
    snap.nPayload[1] = 12;
    snap.nPayload[2] = 2;
    snap.nPayload[6] = dev;
    const std::string again = Folder() + "/[Alarm.Motion][Cam_1][Cam_0]20261214101020.bmp";
    SetMsgText(snap.szText1, again.c_str());
    Send(snap);
    EXPECT_EQ(Nth(NTF_FILE_WRITTEN, 1).nResult, 0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(again)));
}

TEST_F(RealPlaySnapshot, NoPictureWithinTheWaitAndForeignPathsFail)
{
    store->SetDeviceState(dev, 0);  // logged in first, then opened
    const std::string path = Folder() + "/[Alarm.Motion][Cam_1][Cam_0]20261214101010.bmp";
    OpenAlarmWindow(0, path);
    ASSERT_TRUE(WaitUntil([&] { return module->WaitingCaptures() == 1; }));
    // A pass before the limit keeps it waiting; the one after fails it.
    offset = CRealPlayMdl::kFirstPictureWait / 2;
    ASSERT_TRUE(captureTimer->RunPass());
    ASSERT_TRUE(WaitUntil([&] { return module->QueuedCount() == 0; }));
    EXPECT_EQ(module->WaitingCaptures(), 1u);
    offset = CRealPlayMdl::kFirstPictureWait;
    captureTimer->Tick();
    const CMD_MSG late = Nth(NTF_FILE_WRITTEN, 0);
    EXPECT_EQ(late.nResult, -1);
    EXPECT_EQ(std::string(late.szText1), path);
    EXPECT_EQ(module->WaitingCaptures(), 0u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));

    // Names that would write elsewhere or another format are refused at once.
    size_t n = 1;
    for (const std::string& bad :
         {Folder() + "/../x.bmp", Folder() + "/sub/x.bmp", tmp.file("x.bmp"), Folder() + "/x.jpg", Folder() + "/.x.bmp",
          Folder() + "/"}) {
        CMD_MSG snap = MakeCmdMsg(NTF_RP_SNAPSHOT, MSG_NOTIFY);
        snap.nPayload[1] = 12;
        snap.nPayload[2] = 2;
        snap.nPayload[6] = dev;
        SetMsgText(snap.szText1, bad.c_str());
        Send(snap);
        const CMD_MSG refused = Nth(NTF_FILE_WRITTEN, n++);
        EXPECT_EQ(refused.nResult, -1) << bad;
        EXPECT_STREQ(refused.szText1, "") << bad;
    }
    EXPECT_EQ(module->WaitingCaptures(), 0u);
    EXPECT_EQ(QDir(QString::fromStdString(tmp.path())).entryList({"*.bmp"}).size(), 0);
}

} // namespace
