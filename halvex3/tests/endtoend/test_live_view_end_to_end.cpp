// End to end, headless: the real router and registry, the dispatcher with a
// recording main window, the real plug-in host loading the device plug-in,
// the player library and a scripted plug-in, the simulated device on a
// loopback port and 36 plain pane surfaces in the live slots. A user folder
// written by hand is loaded for the built-in administrator.
#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"
#include "base/translatedbox.h"
#include "livevideo/simcamera.h"
#include "livevideo/recording_check.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"

#include "data/backupplan.h"
#include "data/datapaths.h"
#include "data/monitorscheme.h"
#include "data/systemconfig.h"
#include "data/userfiles.h"
#include "emap/editmapsources.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "media/playbacksession.h"
#include "data/processinfodb.h"
#include "data/storyageinfodb.h"
#include "data/xmldeviceinfo.h"
#include "devsim/control_commands.h"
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
#include "media/decodechannelmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace mods;

// Registers the application environment for the whole test binary. The static holds the returned
// pointer only so that the call runs during static initialisation; gtest owns the environment.
static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef MODULES_HAVE_ZINSDK

namespace {

// Picture size of the simulated device. Panes are 4 pixels larger in each dimension, and snapshots
// and decoded recordings are checked against these values.
constexpr int kDevW = 320, kDevH = 240;
// Device ids written into data.xml. kSim has the right password and the plug-in's factory key,
// kWrong a wrong password, and kOrphan factory 9, for which no plug-in loads.
constexpr int32_t kSim = 1, kWrong = 2, kOrphan = 3;

class LiveViewEndToEnd : public lv::SimCameraTest {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        // Decode channels must exist before any live window opens, so they are created before the
        // device or the router.
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        ClearScriptedLog();
        // Started first because the device lambda below writes the camera's loopback `port` into
        // every Device element.
        StartCamera(kDevW, kDevH);

        // The user folder, as the login dialog leaves it.
        std::filesystem::create_directories(tmp.file("bin"));
        std::filesystem::create_directories(tmp.file("User/velum"));
        auto device = [&](int id, const char* name, const char* password, int channels, int fac) {
            return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
                   "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(port) + "\" UserName=\"admin\" PassWord=\"" +
                   password + "\" TotalChannel=\"" + std::to_string(channels) +
                   "\" DigitChannel=\"0\" AlarmChannel=\"4\" DevFac=\"" + std::to_string(fac) +
                   "\" DevType=\"1\" OrgID=\"0\"/>";
        };
        WriteFile(tmp.file("User/velum/data.xml"), "<DeviceInfo><GlobalID ID=\"3\"/>" +
                                                       device(kSim, "Sim", "12345", 8, kZinKey) +
                                                       device(kWrong, "Wrong", "nope", 4, kZinKey) +
                                                       device(kOrphan, "Orphan", "12345", 4, 9) + "</DeviceInfo>");
        // Storage settings point pictures and manual recordings into the temporary folder, where
        // the tests list and stat the files.
        WriteFile(tmp.file("User/velum/Config.ini"),
                  "[Storage]\nPicturePath=" + tmp.file("pictures") + "\nHandleRecordPath=" + tmp.file("records") +
                      "\nMiniLimitSpace=1024\nHandlePackInterval=0\nisCover=false\n");
        // The program folder is tmp/bin, so the program's ../User paths resolve to tmp/User. The
        // shared index and process log land there.
        halvex3::SetProgramDir(QString::fromStdString(tmp.file("bin")));
        store = CDataManage::GetInstance();
        // Warnings are swallowed so that a failed login cannot block on a message box.
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        store->SetUserName("Velum");
        store->SetUserFolder(QString::fromStdString(tmp.file("User/velum")));
        store->LoadUserData();
        ASSERT_EQ(store->GetDevices().size(), 3u);

        registry = CRuntimeRegistry::GetInstance();
        // One shown pane per live slot, sized to hold the device picture, so the rendered frame
        // can be read back from the pane.
        for (int slot = 0; slot < CRuntimeRegistry::kLiveWndCount; ++slot) {
            panes.push_back(std::make_unique<QWidget>());
            panes.back()->resize(kDevW + 4, kDevH + 4);
            panes.back()->show();
            registry->SetLiveWndPane(panes.back().get(), slot);
        }
        CMainWindowOps::SetInstance(&ops);
        CConfigureHandle* cfg = CConfigureHandle::GetInstance();
        // A direct connection runs in the emitting thread. The -1 start value makes only the first
        // sig_deviceLogined record how many REQ_CFG_GET_SCREEN_DIVISION requests had already been
        // posted; DeviceLogin expects 1.
        QObject::connect(
            cfg, &CConfigureHandle::sig_deviceLogined, cfg,
            [this] {
                if (postedBeforeLogined.load() < 0)
                    postedBeforeLogined = int(Posted(REQ_CFG_GET_SCREEN_DIVISION).size());
            },
            Qt::DirectConnection);
        ops.onDeviceLogined = [](int32_t d) { CConfigureHandle::GetInstance()->OnDeviceLogined(d); };
        // The dispatcher is started before the router is built, so module messages sent during
        // setup have a receiver.
        dispatcher = std::make_unique<CBusDispatcher>(&ops, ControllerReceivers());
        dispatcher->Start();
        // Replaces the recording index with recorders. Rows are appended under rowsLock because
        // the index is written from worker threads. The second callback only counts cleanups.
        CRealPlayHandle::GetInstance()->SetRecordIndex(
            {[this](const RECORD_FILE_INFO& row) {
                 std::lock_guard lock(rowsLock);
                 rows.push_back(row);
                 return 0;
             },
             [this] { ++cleanups; }});

        halvex3test::DeviceModules modules;
        // Reconnect passes and disk checks run only when the test drives these manual timers,
        // never on their own.
        modules.login.reconnectTimer = reconnect;
        modules.loginMade = &login;
        CRealPlayMdl::Options& o = modules.live.emplace();
        // The module's clock can be shifted by `offset` without sleeping.
        o.clock = [this] { return std::time(nullptr) + offset.load(); };
        o.diskTimer = disk;
        // The builder stores the login and live modules it creates into these fields, so the tests
        // can inspect their sessions and reconnect list.
        modules.liveMade = &live;
        CLogicMdl* logic = halvex3test::NewDeviceRouter(modules);
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
        handle = CRealPlayHandle::GetInstance();
    }
    void TearDown() override
    {
        // The dispatcher is stopped before the router is deleted, then the singletons are
        // released. Panes are cleared after the registry that points at them is gone, and the
        // device is stopped after everything that talks to it.
        dispatcher->StopDispatcher();
        registry->DeleteLogicMdl();
        dispatcher.reset();
        CAlarmHandle::ReleaseInstance();  // started by a device alarm, if one came
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        halvex3::BoxAnswers() = {};
        panes.clear();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
        StopDevice();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    // Calls recorded with a name whose first argument is `arg0` (any when empty).
    int Calls(const char* name, const QString& arg0 = {}) const
    {
        // An empty arg0 matches every call. Otherwise only calls whose first argument equals it
        // count, and calls with no arguments never match.
        int n = 0;
        for (const OpsCall& c : ops.CallsNamed(name))
            if (arg0.isEmpty() || (!c.args.isEmpty() && c.args[0] == arg0))
                ++n;
        return n;
    }
    bool WaitCalls(const char* name, int count, const QString& arg0 = {})
    {
        // Polls for up to 20 seconds until at least `count` matching calls are recorded.
        return WaitUntil([&] { return Calls(name, arg0) >= count; }, std::chrono::seconds(20));
    }
    // Second argument of each InsertOperateInfo call, in call order, as the tests compare it
    // against the last texts.
    std::vector<QString> OperateTexts() const
    {
        std::vector<QString> out;
        for (const OpsCall& c : ops.CallsNamed("InsertOperateInfo"))
            out.push_back(c.args[1]);
        return out;
    }
    CPlayWndInfo Slot(int slot)
    {
        // The slot is copied under the registry's slot lock so that a check reads one consistent
        // snapshot while workers update it.
        auto lock = registry->LockSlots();
        CPlayWndInfo copy = *registry->GetWndInfo(slot);
        return copy;
    }
    // The controller told that the recording `name` in records/ closed
    // (reason 1, from 1000 to 2000).
    void NotifyRecordingClosed(const std::string& name)
    {
        // Payload slot 1 carries reason 1, slot 6 the device, and slots 7 and 8 the start and end
        // times. The name and folder go in the two texts. The call runs synchronously on the
        // handle.
        CMD_MSG n = MakeCmdMsg(NTF_RECORD_FILE_CLOSED, MSG_NOTIFY);
        n.nPayload[1] = 1;
        n.nPayload[6] = kSim;
        n.nPayload[7] = 1000;
        n.nPayload[8] = 2000;
        SetMsgText(n.szText1, name.c_str());
        SetMsgText(n.szText2, tmp.file("records").c_str());
        handle->OnNotify(n);
    }
    // Reply results of request code `code` handed to the controller.
    std::vector<int> Posted(int code) const
    {
        // Collects nSeqNo of every PostCommand carrying that request code.
        std::vector<int> out;
        for (const OpsCall& c : ops.CallsNamed("PostCommand"))
            if (c.msg.nCmdCode == code)
                out.push_back(c.msg.nSeqNo);
        return out;
    }

    std::vector<std::unique_ptr<QWidget>> panes;
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    // Shared with the login module. RunPass performs exactly one reconnect pass when the test asks
    // for it.
    std::shared_ptr<CManualWorkerTimer> reconnect = std::make_shared<CManualWorkerTimer>();
    std::shared_ptr<CManualWorkerTimer> disk = std::make_shared<CManualWorkerTimer>();
    std::atomic<time_t> offset{0};
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CLoginDeviceMdl* login = nullptr;
    CRealPlayMdl* live = nullptr;
    CRealPlayHandle* handle = nullptr;
    std::mutex rowsLock;
    std::vector<RECORD_FILE_INFO> rows;
    std::atomic<int> cleanups{0};
    // Stays -1 until the first login signal records the count.
    std::atomic<int> postedBeforeLogined{-1};
};

TEST_F(LiveViewEndToEnd, DeviceLogin)
{
    handle->LoginDevice(kSim);
    // Waits for the login notification first; the operation record below is only written after it.
    ASSERT_TRUE(WaitCalls("NotifyDeviceLogined", 1));
    // The operation record follows the login hook.
    ASSERT_TRUE(WaitCalls("InsertOperateInfo", 1));
    // Across these tests, 2 is the state after login, 0 after logout and 3 while reconnecting.
    EXPECT_EQ(store->GetDeviceState(kSim), 2);
    EXPECT_NE(store->GetDeviceInfo(kSim)->LoginHandle, 0);
    // The simulated device reports class 2, which has no channel items.
    const bool class2 = store->GetDeviceInfo(kSim)->DevType == 2;
    // Whether channel items are created depends on the device class the device reported, so the
    // expected count follows it.
    EXPECT_EQ(Calls("EmitCreateDevChannelItem", "1"), class2 ? 0 : 1);
    ASSERT_GE(Calls("EmitSetDevImage", "1"), 1);
    EXPECT_EQ(ops.CallsNamed("EmitSetDevImage")[0].args, (QStringList{"1", "0", class2 ? "1" : "0"}));
    ASSERT_FALSE(OperateTexts().empty());
    EXPECT_EQ(OperateTexts().back(), "Oper.Device[Sim]Tip.Login success");
    // The simulated device counts its sessions; exactly one means the login opened one.
    EXPECT_EQ(device->ActiveUsers().size(), 1u);
    // The configuration controller's hook posts 271 before it tells the pages.
    EXPECT_TRUE(WaitUntil([&] { return postedBeforeLogined.load() == 1; }));
    // The stored 8 channels were corrected to the device's 4 in data.xml
    // (saved as the close action saves it).
    ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceListFile().IsDirty(); }));
    ASSERT_EQ(store->SaveDeviceList(), 0);
    // The XML check runs only where xmllint exists. Its first character must be the corrected
    // channel count, 4.
    if (halvex::test::HasProgram("xmllint")) {
        auto r = halvex::test::RunCommand(
            {"xmllint", "--xpath", "string(//Device[@ID='1']/@TotalChannel)", tmp.file("User/velum/data.xml")});
        EXPECT_EQ(r.output.substr(0, 1), "4");
    }

    // Again: answered 1, notification 1 again, no second device session.
    const int updates = Calls("EmitUpdateDevice", "1");
    handle->LoginDevice(kSim);
    ASSERT_TRUE(WaitCalls("EmitUpdateDevice", updates + 1, "1"));
    EXPECT_EQ(device->ActiveUsers().size(), 1u);

    // A wrong password and a missing plug-in: "Tip.Login error", no online icon.
    handle->LoginDevice(kWrong);
    handle->LoginDevice(kOrphan);
    // Waits until four operation texts are recorded; the last two are the two failed logins, in
    // call order.
    ASSERT_TRUE(WaitUntil([&] { return OperateTexts().size() >= 4; }));
    const auto texts = OperateTexts();
    EXPECT_EQ(texts[texts.size() - 2], "Oper.Device[Wrong]Tip.Login error");
    EXPECT_EQ(texts.back(), "Oper.Device[Orphan]Tip.Login error");
    EXPECT_EQ(Calls("EmitSetDevImage", "2"), 0);
    EXPECT_EQ(store->GetDeviceState(kWrong), 0);

    // Closing the device logs it out plainly.
    handle->CloseDevice(kSim);
    ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(kSim) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return device->ActiveUsers().empty(); }));
    // No receiver call ran off the GUI thread during the whole test.
    EXPECT_EQ(ops.receiver.offGui.load(), 0);
}

TEST_F(LiveViewEndToEnd, OpeningVideoDetoursThroughALogin)
{
    // Opens device kSim, channel 0, stream 1, into live slot 0 while the device is still logged
    // out, so the open is parked behind a login.
    handle->OpenVideo(kSim, 0, 1, 0, 1, true);
    // The 273 detour parks the open; the slot stays idle until it returns.
    EXPECT_EQ(Posted(REQ_CFG_GET_SVAC_INFO).size(), 1u);
    ASSERT_TRUE(WaitCalls("EmitSetChannelImage", 1, "1"));
    EXPECT_EQ(handle->ParkedOpens(), 0u);
    EXPECT_EQ(store->GetDeviceState(kSim), 2);
    // The session port lies in [0, 64).
    const int port0 = live->SessionPort(ChannelKey(kSim, 0));
    EXPECT_GE(port0, 0);
    EXPECT_LT(port0, 64);
    CHANNEL_STATUS st{};
    store->GetChannelStatus("1:0", &st);
    EXPECT_EQ(st.nOpened, 1);
    EXPECT_EQ(st.nStreamType, 1);
    EXPECT_EQ(st.nOpener, 1);
    const bool shown = WaitUntil([&] { return lv::ShowsQuadrants(panes[0].get()); }, std::chrono::seconds(20));
    EXPECT_TRUE(shown);
    // Prints the pane's view and one pixel to stderr when the test pattern did not show, to aid
    // diagnosis.
    if (!shown) {
        QImage img = lv::Shown(panes[0].get());
        std::fprintf(stderr, "view %p img %dx%d\n", (void*)lv::VideoView(panes[0].get()), img.width(), img.height());
        if (!img.isNull()) {
            QColor c = img.pixelColor(img.width() / 4, img.height() / 4);
            std::fprintf(stderr, "px %d %d %d\n", c.red(), c.green(), c.blue());
        }
    }
    EXPECT_EQ(Slot(0).nState, 1);

    // A PTZ command of the active window reaches the device.
    registry->m_activeLiveWnd = 0;
    const size_t before = device->RequestCount();
    handle->PtzControl(0, 1);
    EXPECT_TRUE(WaitUntil([&] { return device->RequestCount() > before; }));

    // A second live window on the channel answers 1 and is freed.
    handle->OpenVideo(kSim, 0, 1, 1, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return Slot(1).nState == 0; }));
    EXPECT_EQ(live->SessionPort(ChannelKey(kSim, 0)), port0);

    // A sub-stream open posts 160 at once.
    const size_t opens = Posted(NTF_RP_OPEN).size();
    handle->OpenVideo(kSim, 1, 2, 2, 1, true);
    EXPECT_EQ(Posted(NTF_RP_OPEN).size(), opens + 1);
    ASSERT_TRUE(WaitCalls("EmitSetChannelImage", 2, "1"));

    // Closing the last window of channel 0 frees its port and the stream link.
    handle->CloseWndVideo(0);
    // Closing slot 0, the last window on channel 0, ends that channel's session and clears its
    // opened and opener fields.
    ASSERT_TRUE(WaitUntil([&] { return !live->HasSession(ChannelKey(kSim, 0)); }));
    store->GetChannelStatus("1:0", &st);
    EXPECT_EQ(st.nOpened, 0);
    EXPECT_EQ(st.nOpener, 0);
    // Waits for the exact argument list 1, 0, 1 among all EmitSetChannelImage calls.
    EXPECT_TRUE(WaitUntil([&] {
        for (const OpsCall& c : ops.CallsNamed("EmitSetChannelImage"))
            if (c.args == QStringList{"1", "0", "1"})
                return true;
        return false;
    }));
    EXPECT_EQ(ops.receiver.offGui.load(), 0);
}

TEST_F(LiveViewEndToEnd, ReconnectionAfterALostConnection)
{
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(panes[0].get()); }, std::chrono::seconds(20)));
    const int32_t lost = store->GetDeviceInfo(kSim)->LoginHandle;

    // The scripted plug-in reports the loss of the device plug-in's login.
    StopDevice();
    RaiseException(lost);
    ASSERT_TRUE(WaitCalls("EmitStartReconnectTimer", 1));
    ASSERT_TRUE(WaitUntil([&] { return login->ReconnectList().size() == 1; }));
    EXPECT_EQ(store->GetDeviceState(kSim), 3);
    // The slot is flagged for reconnection, and the session and channel status are released.
    EXPECT_TRUE(Slot(0).bReconnect);
    EXPECT_EQ(Calls("InsertAlarmInfo", "7"), 1);
    EXPECT_TRUE(WaitUntil([&] { return !live->HasSession(ChannelKey(kSim, 0)); }));
    CHANNEL_STATUS st{};
    store->GetChannelStatus("1:0", &st);
    EXPECT_EQ(st.nOpened, 0);

    // While the device is down every pass keeps the entry.
    ASSERT_TRUE(reconnect->RunPass(std::chrono::seconds(20)));
    EXPECT_EQ(login->ReconnectList().size(), 1u);

    StartDevice();
    ASSERT_TRUE(reconnect->RunPass(std::chrono::seconds(20)));
    EXPECT_TRUE(login->ReconnectList().empty());
    EXPECT_EQ(store->GetDeviceState(kSim), 2);
    EXPECT_EQ(device->ActiveUsers().size(), 1u);

    // The live page's reconnect tick: 160 for each flagged window.
    CMD_MSG m = MakeCmdMsg(NTF_RP_OPEN, MSG_NOTIFY);
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(0);
        m.nPayload[0] = w->nChannel;
        m.nPayload[1] = w->nStreamType;
        m.nPayload[2] = w->nOpener;
        m.nPayload[4] = 1;
        m.nPayload[6] = w->lDevId;
        m.nPayload[8] = 0;
        m.nPayload[kPayloadOpenToken] = w->nOpenToken;
    }
    panes[0]->update();
    ops.PostCommand(&m);
    // The reopened window clears its reconnect flag and shows the test pattern again.
    ASSERT_TRUE(WaitUntil([&] { return !Slot(0).bReconnect; }));
    EXPECT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(panes[0].get()); }, std::chrono::seconds(20)));
}

TEST_F(LiveViewEndToEnd, ManualRecordingAndSnapshots)
{
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(panes[0].get()); }, std::chrono::seconds(20)));

    handle->StartRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording != 0; }));
    // Recording state is tracked per "device:channel" key, here "1:0".
    EXPECT_TRUE(store->GetHandleRecordState("1:0"));
    const QStringList files = QDir(QString::fromStdString(tmp.file("records"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("06_Sim_1_")) << files[0].toStdString();
    EXPECT_TRUE(files[0].endsWith(".h264"));
    const QString path = QString::fromStdString(tmp.file("records")) + "/" + files[0];
    // The file must grow before stopping, so the delete below is of a real, short recording.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(path).size() > 0; }));
    handle->StopRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording == 0; }));
    EXPECT_FALSE(store->GetHandleRecordState("1:0"));
    // The test pattern compresses to little: a short recording is deleted,
    // not indexed.
    EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(path); }));
    {
        std::lock_guard lock(rowsLock);
        EXPECT_TRUE(rows.empty());
    }
    // The size boundary of the index, on files of known size.
    for (int size : {102400, 102401}) {
        const std::string name = "06_Sim_1_" + std::to_string(size) + ".h264";
        WriteFile(tmp.file("records/" + name), std::string(size_t(size), 'x'));
        NotifyRecordingClosed(name);
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(tmp.file("records/" + name))), size > 102400);
    }
    // Reason 1 keeps the channel recording.
    EXPECT_TRUE(store->GetHandleRecordState("1:0"));
    {
        std::lock_guard lock(rowsLock);
        ASSERT_EQ(rows.size(), 1u);
        // Reads the row as raw bytes at fixed offsets. Offset 0 holds the device, 6 holds 4, 12
        // the start time (1000), 20 the path, 276 the size in KB (100) and 280 the address.
        const auto* b = reinterpret_cast<const unsigned char*>(&rows[0]);
        EXPECT_EQ(b[0], kSim);
        EXPECT_EQ(b[6], 4);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 20)), tmp.file("records/06_Sim_1_102401.h264"));
        uint32_t kb = 0, start = 0;
        std::memcpy(&kb, b + 276, 4);
        std::memcpy(&start, b + 12, 4);
        EXPECT_EQ(kb, 100u);
        EXPECT_EQ(start, 1000u);
        EXPECT_STREQ(reinterpret_cast<const char*>(b + 280), "127.0.0.1");
        rows.clear();
    }

    // Snapshot of the playing window, read back as a JPEG at the stream's size.
    ASSERT_TRUE(handle->CapturePicture(0, QString(), 0));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(rowsLock);
        return rows.size() >= 1;
    }));
    const QStringList pics = QDir(QString::fromStdString(tmp.file("pictures"))).entryList(QDir::Files);
    ASSERT_EQ(pics.size(), 1);
    EXPECT_TRUE(pics[0].startsWith("[RealCapture][Sim_1]")) << pics[0].toStdString();
    if (halvex::test::HasProgram("ffprobe")) {
        auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                           "-of", "csv=p=0", tmp.file("pictures") + "/" + pics[0].toStdString()});
        EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "mjpeg," + std::to_string(kDevW) + "," +
                                                                 std::to_string(kDevH));
    }
    // A window that does not play takes no snapshot.
    EXPECT_FALSE(handle->CapturePicture(5, QString(), 0));
    EXPECT_EQ(ops.receiver.offGui.load(), 0);
}

TEST_F(LiveViewEndToEnd, ClosedRecordingLandsInTheSharedIndex)
{
    // A controller as made, with no index put in: it writes to
    // ../User/StoryageInfo.db of the program folder.
    CRealPlayHandle::ReleaseInstance();
    handle = CRealPlayHandle::GetInstance();
    const std::string name = "06_Sim_1_big.h264";
    std::filesystem::create_directories(tmp.file("records"));
    WriteFile(tmp.file("records/" + name), std::string(size_t(204800), 'x'));
    NotifyRecordingClosed(name);
    // The database singleton is released before the external sqlite3 reads the file.
    CStoryageInfoDB::ReleaseInstance();

    if (!halvex::test::HasProgram("sqlite3"))
        HALVEX_PEER_MISSING("sqlite3");
    const std::string db = tmp.file("User/StoryageInfo.db");
    ASSERT_TRUE(std::filesystem::exists(db));
    auto r = halvex::test::RunCommand(
        {"sqlite3", db, "SELECT devID,ip,channelNo,startTime,endTime,recordType,filesize,filePath FROM ManualRecord"});
    // 204800 bytes / 1024 gives filesize 200. The times 1000 and 2000 come from
    // NotifyRecordingClosed, and 4 is the record type the index stores.
    EXPECT_EQ(r.output, "1|127.0.0.1|0|1000|2000|4|200|" + tmp.file("records/" + name) + "\n");
}

TEST_F(LiveViewEndToEnd, ManualRecordingOfTheStreamDecodesAndIsIndexed)
{
    for (const char* tool : {"ffmpeg", "ffprobe", "python3", "sqlite3"})
        if (!halvex::test::HasProgram(tool))
            HALVEX_PEER_MISSING(tool);
    // A busy picture at a fine quantiser (about 4 KB a frame), so that a
    // second or two of it passes the 102,400 bytes below which a recording
    // is thrown away.
    const std::string noisy = tmp.file("busy.h264");
    auto made = halvex::test::RunCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=" + std::to_string(kDevW) + "x" + std::to_string(kDevH) + ":r=25", "-t", "4", "-c:v",
         "libx264", "-qp", "12", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-bsf:v", "dump_extra",
         "-f", "h264", noisy});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The device is restarted so that it streams the busy file instead of its default sample.
    StopDevice();
    sample.h264Path = noisy;
    StartDevice();
    // The controller as made indexes into ../User/StoryageInfo.db.
    CRealPlayHandle::ReleaseInstance();
    handle = CRealPlayHandle::GetInstance();

    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return lv::VideoView(panes[0].get()) != nullptr; }, std::chrono::seconds(30)));
    handle->StartRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording != 0; }));
    const QStringList files = QDir(QString::fromStdString(tmp.file("records"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const std::string path = tmp.file("records") + "/" + files[0].toStdString();
    // More than 150 KiB is waited for, so the recording stays above the 102,400-byte limit and is
    // indexed rather than deleted.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(QString::fromStdString(path)).size() > 150 * 1024; },
                          std::chrono::seconds(30)));
    handle->StopRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording == 0; }));

    // Notification 10 closes the file and indexes it.
    const std::string db = tmp.file("User/StoryageInfo.db");
    // Returns an empty string while sqlite3 fails or finds no row.
    const auto rows = [&] {
        auto r = halvex::test::RunCommand(
            {"sqlite3", db,
             "SELECT devID,ip,channelNo,startTime,endTime,recordType,filesize,fileDriver,filePath FROM ManualRecord"});
        return r.exitCode == 0 ? r.output : std::string();
    };
    std::string row;
    // Polls with a 100 ms pause between empty reads, for up to 20 seconds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            row = rows();
            if (row.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return !row.empty();
        },
        std::chrono::seconds(20)));
    const QStringList f = QString::fromStdString(row).trimmed().split('|');
    ASSERT_EQ(f.size(), 9) << row;
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(f[1], "127.0.0.1");
    EXPECT_EQ(f[2], "0");
    EXPECT_LE(f[3].toLongLong(), f[4].toLongLong());
    EXPECT_GT(f[3].toLongLong(), 0);
    EXPECT_EQ(f[5], "4");
    // The stored size is the file's final size in whole KB.
    EXPECT_EQ(f[6].toLongLong(), QFileInfo(QString::fromStdString(path)).size() / 1024);
    EXPECT_FALSE(f[7].isEmpty());
    EXPECT_EQ(f[8].toStdString(), path);

    // Stripped of its frame headers by a script of its own, the file decodes
    // at the stream's size.
    const lv::RecordingInfo info = lv::CheckRecording(path, tmp.file("stripped.h264"));
    EXPECT_GT(info.videoFrames, 25);
    EXPECT_EQ(info.decodedFrames, info.videoFrames);
    EXPECT_EQ(info.width, kDevW);
    EXPECT_EQ(info.height, kDevH);
    EXPECT_EQ(ops.receiver.offGui.load(), 0);
}

// What the program writes for its user is the user's alone, whatever the
// umask: a session that records, takes a snapshot, downloads, adds a map
// picture and saves every setting leaves every file 0600 and every folder
// 0700 in the user folder and the media folders.
TEST_F(LiveViewEndToEnd, EveryFileTheSessionMakesIsTheUsersAlone)
{
    // Sets a permissive umask for the test's lifetime and restores the old one on scope exit, even
    // when an assertion returns early.
    struct Umask {
        mode_t old = ::umask(022);  // permissive: the modes must come from the program
        ~Umask() { ::umask(old); }
    } permissive;
    // The folders the login made, and the files written by hand above, are
    // the fixture's; the program replaces those files when it saves below.
    std::filesystem::permissions(tmp.file("User"), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
    std::filesystem::permissions(tmp.file("User/velum"), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
    const QString user = QString::fromStdString(tmp.file("User/velum"));

    // Recording and snapshot, into folders the program makes.
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return lv::ShowsQuadrants(panes[0].get()); }, std::chrono::seconds(20)));
    handle->StartRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording != 0; }));
    const QStringList records = QDir(QString::fromStdString(tmp.file("records"))).entryList(QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const std::string recording = tmp.file("records/" + records[0].toStdString());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(QString::fromStdString(recording)).size() > 0; }));
    struct stat st {};
    ASSERT_EQ(::stat(recording.c_str(), &st), 0);
    // A recording this short is thrown away when it stops: looked at now.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the recording " << recording;
    handle->StopRecord(0);
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).bRecording == 0; }));
    ASSERT_TRUE(handle->CapturePicture(0, QString(), 0));
    ASSERT_TRUE(WaitUntil([&] { return !QDir(QString::fromStdString(tmp.file("pictures"))).isEmpty(QDir::Files); }));

    // The recording index, ../User/StoryageInfo.db, as the program opens it.
    ASSERT_TRUE(CStoryageInfoDB::GetInstance()->IsOpen());
    // Releasing the singleton closes the database file before the walk checks its mode.
    CStoryageInfoDB::ReleaseInstance();
    ASSERT_TRUE(std::filesystem::exists(tmp.file("User/StoryageInfo.db")));

    // A download's file, written through the playback session.
    const QString downloads = QString::fromStdString(tmp.file("downloads"));
    ASSERT_TRUE(halvex3::MakePrivateDir(downloads));
    {
        // A listener that ignores every event; only the file's mode is checked.
        struct NoListener : IPlaybackListener {
            void OnPlaybackEvent(int, CPlaybackSession*, int) override {}
        } listener;
        CPlaybackSession download(&listener);
        ASSERT_TRUE(download.OpenDownloadFile((downloads + "/06_Sim_1_download.h264").toUtf8().constData(), false));
        // An unfinished download is removed with its session: looked at now.
        const QFileInfoList parts = QDir(downloads).entryInfoList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(parts.size(), 1);
        ASSERT_EQ(::stat(QFile::encodeName(parts[0].filePath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the download " << parts[0].fileName().toStdString();
    }

    // A map picture added through the editor's dialog, its source open to all.
    const std::string source = tmp.file("hall.png");
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(source));
    // The picture source is made 0644, so any private mode on the copy must come from the program.
    std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
    EMAP_SERVICES services;
    // Any warning or question during the map dialog fails the test instead of being answered.
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
        ADD_FAILURE() << text.toStdString();
    };
    halvex3::BoxAnswers().ask = [](QWidget*, const QString&, const QString& text) {
        ADD_FAILURE() << text.toStdString();
        return true;
    };
    // The browse button receives the prepared picture path instead of a file dialog.
    services.openFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return QString::fromStdString(source);
    };
    SetEMapServices(services);
    {
        CEditMapSources dialog;
        dialog.form().browse->click();
        dialog.form().mapName->setText(QStringLiteral("Hall"));
        dialog.form().ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    SetEMapServices({});
    halvex3::BoxAnswers() = {};
    // The picture is copied into the user's maps folder.
    ASSERT_TRUE(std::filesystem::exists(tmp.file("User/velum/maps/hall.png")));

    // Every setting saved.
    CEMapDocument map;
    // Loading and saving the map document rewrites map.info with the program's own mode.
    map.Load(emap::MapInfoPath());
    EXPECT_TRUE(map.Save());
    SYSTEM_CONFIG config;
    ASSERT_TRUE(halvex3::ReadSystemConfig(config, user, halvex3::ProgramDir()));
    ASSERT_TRUE(halvex3::WriteSystemConfig(config, user, halvex3::ProgramDir()));
    EXPECT_EQ(store->SaveDeviceList(), 0);
    EXPECT_EQ(store->SaveUserList(), 0);
    EXPECT_EQ(store->SaveAlarmLink(), 0);
    EXPECT_EQ(store->GetMonitorScheme()->SaveFile(), 0);
    EXPECT_EQ(store->GetBackupManager()->SaveFile(), 0);
    EXPECT_EQ(store->GetBackupPeriodManager()->SaveFile(), 0);
    XMLUserInfo info;
    EXPECT_EQ(info.SaveFile((user + "/userinfo.xml").toUtf8().constData()), 0);

    // The walk: nothing open to anyone else.
    std::vector<std::string> open;
    std::set<std::string> seen;
    // Walks each top folder and everything below it.
    for (const char* top : {"User", "records", "pictures", "downloads"}) {
        const std::filesystem::path root = tmp.file(top);
        ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
        auto look = [&](const std::filesystem::path& p) {
            struct stat st {};
            // lstat judges links themselves rather than their targets.
            ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
            const bool folder = S_ISDIR(st.st_mode);
            // Paths are made relative by cutting off the temporary folder prefix, giving names
            // like "User/velum/data.xml".
            const std::string relative = p.string().substr(tmp.file("").size());
            seen.insert(relative);
            // Every folder must be exactly 0700 and every file exactly 0600; any other mode is
            // recorded as an octal string.
            if ((st.st_mode & 0777) != (folder ? 0700u : 0600u)) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 0777));
                open.push_back(relative + " " + mode);
            }
        };
        look(root);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            look(e.path());
    }
    std::string listed;
    for (const std::string& o : open)
        listed += "\n  " + o;
    EXPECT_TRUE(open.empty()) << "open to others:" << listed;
    // The walk saw what the session made.
    for (const char* made : {"User/StoryageInfo.db", "User/Config.ini", "User/velum/Config.ini", "User/velum/data.xml",
                             "User/velum/userinfo.xml", "User/velum/userlist.xml", "User/velum/alarmlink.xml",
                             "User/velum/MonitorScheme.xml", "User/velum/backup.xml", "User/velum/backupPeriod.xml",
                             "User/velum/maps/map.info", "User/velum/maps/hall.png", "pictures"})
        EXPECT_TRUE(seen.count(made)) << made;
    EXPECT_EQ(QDir(QString::fromStdString(tmp.file("pictures"))).entryList(QDir::Files).size(), 1);
}

TEST_F(LiveViewEndToEnd, DeviceAlarmReachesTheProcessLog)
{
    if (!halvex::test::HasProgram("sqlite3"))
        HALVEX_PEER_MISSING("sqlite3");
    // The main window's part: notification 5 fills a pool record, which the
    // alarm list writes into the log on the GUI thread.
    std::atomic<int> recordId{0};
    // Plays the main window's part: takes a pool record, copies it, fills it from the notification
    // payload, and writes it back by id.
    ops.onInsertAlarmInfo = [&](const CMD_MSG& m) {
        ALARM_RECORD* r = registry->AllocAlarmRecord();
        ALARM_RECORD filled = *r;
        filled.lDevId = m.nPayload[kPayloadDevice];
        filled.byChannel = uint8_t(m.nPayload[0]);
        filled.byAlarmType = uint8_t(m.nPayload[1]);
        filled.byAlarmFlag = 1;
        filled.tTime = uint32_t(m.nPayload[7]);
        registry->WriteAlarmRecord(int(r->nId), filled);
        recordId = int(r->nId);
    };
    SYSTEM_CONFIG config = store->GetConfig();
    // AcceptAll is set so the motion alarm is delivered rather than filtered.
    config.AcceptAll = true;
    store->SetConfig(config);
    handle->LoginDevice(kSim);
    ASSERT_TRUE(WaitCalls("NotifyDeviceLogined", 1));
    const int32_t login = store->GetDeviceInfo(kSim)->LoginHandle;

    // Motion on channel 0, reported the way a plug-in reports it.
    std::vector<uint8_t> states(32, 0);
    states[0] = 1;
    RaiseAlarm(login, ALARM_CLASS_MOTION, states, 32);
    ASSERT_TRUE(WaitCalls("InsertAlarmInfo", 1, "1"));
    const CMD_MSG n = ops.CallsNamed("InsertAlarmInfo")[0].msg;
    EXPECT_EQ(n.nPayload[kPayloadDevice], kSim);
    EXPECT_EQ(n.nPayload[0], 0);
    ALARM_RECORD record{};
    ASSERT_TRUE(registry->ReadAlarmRecord(recordId.load(), &record));

    // The log's alarm table is named after the user name, so for "velum" it is velumalarm.
    CProcessInfoDB log;
    ASSERT_TRUE(log.Open());
    log.SetUserName(QStringLiteral("velum"));
    log.CreateTables();
    ASSERT_TRUE(log.InsertAlarm(record));
    log.Close();
    auto r = halvex::test::RunCommand({"sqlite3", tmp.file("User/ProcessInfo.db"),
                                       "SELECT devID,channelNo,alarmType,receiveTime FROM velumalarm"});
    // The receive time must match FormatTime of the notification's time field.
    EXPECT_EQ(r.output, "1|0|1|" + CProcessInfoDB::FormatTime(n.nPayload[7]).toStdString() + "\n");
    // Cleared because the hook captures this test's locals by reference.
    ops.onInsertAlarmInfo = nullptr;
}

// Every row of the PTZ table, steered from the live window through the
// configuration module and the device plug-in, read back from the bytes the
// simulated device received.
TEST_F(LiveViewEndToEnd, PtzCommandsReachTheDeviceWire)
{
    handle->OpenVideo(kSim, 0, 1, 0, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(kSim) == 2 && Slot(0).nState == 1; }));
    registry->m_activeLiveWnd = 0;
    // With speed 8 set here, the plug-in sends 4, which is speed()'s default below.
    registry->m_ptzSpeed = 8;   // the plug-in sends speed 8 / 2
    registry->m_ptzPreset = 5;
    registry->m_ptzCruise = 3;
    // Decodes the PTZ calls from every request the simulated device has received so far.
    const auto wireCalls = [&] { return devsim::DecodePtzCalls(device->Requests()); };
    const auto replies = [&] { return Calls("RTMonitorOnBusReply"); };

    using devsim::kCmdPtzControl;
    using devsim::kCmdPtzControlWithSpeed;
    struct Wire {
        uint32_t command, code;
        bool stop;
        uint32_t speed, value;
        uint8_t cruise;
    };
    struct Row {
        int command, value;
        bool posted;
        // Posted rows wait for a reply; rows not posted must not change the reply count.
        std::vector<Wire> wire;  // empty: the plug-in takes it without sending
    };
    // Builds the wire form of a speed command. The default speed of 4 covers the movement rows.
    const auto speed = [](uint32_t code, bool stop, uint32_t s = 4) {
        return Wire{kCmdPtzControlWithSpeed, code, stop, s, 0, 0};
    };
    const Row rows[] = {
        {0, 0, true, {speed(21, false)}},  {0, 1, true, {speed(21, true)}},    {1, 0, true, {speed(22, false)}},
        {2, 0, true, {speed(23, false)}},  {3, 1, true, {speed(24, true)}},    {32, 0, true, {speed(25, false)}},
        {33, 0, true, {speed(26, false)}}, {34, 0, true, {speed(27, false)}},  {35, 1, true, {speed(28, true)}},
        {4, 0, true, {speed(11, false)}},  {5, 0, true, {speed(12, false)}},   {6, 0, true, {speed(13, false)}},
        {7, 1, true, {speed(14, true)}},   {8, 0, true, {speed(15, false)}},   {9, 1, true, {speed(16, true)}},
        {10, 1, false, {}},  // a preset is gone to only with value 0
        {10, 0, true, {{kCmdPtzControl, 39, false, 0, 5, 0}}},
        {13, 0, true, {{kCmdPtzControl, 37, false, 0, 0, 3}}},
        {13, 1, true, {{kCmdPtzControl, 38, false, 0, 0, 3}}},
        {14, 0, true, {speed(3, false, 1)}},  // light
        {14, 1, true, {speed(3, true, 1)}},
        {15, 0, true, {speed(2, false, 1)}},  // wiper
        {15, 1, true, {speed(2, true, 1)}},
        {39, 0, true, {speed(29, false, 1)}},  // pan cruise starts ...
        {39, 0, true, {speed(29, true, 1)}},   // ... and, running, is stopped (sent as 40)
        {41, 0, true, {}}, {42, 0, true, {}}, {43, 0, true, {}}, {44, 0, true, {}},
        {45, 0, true, {{kCmdPtzControl, 34, false, 0, 0, 0}}},
        {46, 0, true, {{kCmdPtzControl, 35, false, 0, 0, 0}}},
        {47, 0, true, {{kCmdPtzControl, 36, false, 0, 0, 0}}},
        {48, 0, true, {{kCmdPtzControl, 36, false, 0, 0, 0}}},
        {52, 0, true, {speed(3, false, 1)}},
        {53, 0, true, {speed(3, true, 1)}},
        {20, 0, false, {}},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's command and value.
        SCOPED_TRACE(testing::Message() << "command " << row.command << " value " << row.value);
        const size_t before = wireCalls().size();
        const int answered = replies();
        handle->PtzControl(row.command, row.value);
        // A row that is not posted returns without a reply, checked at once after the call.
        if (!row.posted) {
            EXPECT_EQ(replies(), answered);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return replies() > answered; }));
        const auto calls = wireCalls();
        // Each posted row must add exactly its listed wire calls, neither more nor fewer.
        ASSERT_EQ(calls.size(), before + row.wire.size());
        for (size_t i = 0; i < row.wire.size(); ++i) {
            const devsim::PtzCall& got = calls[before + i];
            const Wire& want = row.wire[i];
            EXPECT_EQ(got.wireCommand, want.command);
            EXPECT_EQ(got.channel, 1u);
            EXPECT_EQ(got.code, want.code);
            EXPECT_EQ(got.stop, want.stop);
            EXPECT_EQ(got.speed, want.speed);
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(got.cruise, want.cruise);
        }
    }
    // The rows not posted are proven by the replies to the rows after them.
    EXPECT_EQ(replies(), int(std::count_if(std::begin(rows), std::end(rows), [](const Row& r) { return r.posted; })));

    // Presets and tour points from the PTZ page: each field in its place on
    // the wire, and the store follows.
    const auto post = [&](int code, std::function<void(CMD_MSG&)> fill) {
        const int answered = replies();
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        m.nPayload[6] = kSim;
        fill(m);
        ops.PostCommand(&m);
        return WaitUntil([&] { return replies() > answered; });
    };
    size_t before = wireCalls().size();
    ASSERT_TRUE(post(REQ_CFG_SET_PRESET, [](CMD_MSG& m) {
        m.nPayload[1] = 5, m.nPayload[2] = 5, m.nPayload[7] = 7;
        SetMsgText(m.szText1, "Gate");
    }));
    ASSERT_TRUE(post(REQ_CFG_ADD_TOUR_POINT, [](CMD_MSG& m) {
        m.nPayload[1] = 2, m.nPayload[2] = 7, m.nPayload[7] = 6, m.nPayload[8] = 9, m.nPayload[9] = 1;
    }));
    auto calls = wireCalls();
    // Setting the preset sends one call, and adding the tour point sends three: preset, stay time
    // and speed.
    ASSERT_EQ(calls.size(), before + 4);
    EXPECT_EQ(calls[before].code, 8u);  // set preset 7
    EXPECT_EQ(calls[before].value, 7u);
    const uint32_t tourCodes[] = {30, 31, 32}, tourValues[] = {7, 9, 6};  // preset, stay time, speed
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[before + 1 + i].code, tourCodes[i]);
        EXPECT_EQ(calls[before + 1 + i].cruise, 2);
        // Payload slot 9 holds point 1, which goes on the wire as 2.
        EXPECT_EQ(calls[before + 1 + i].point, 2);  // point 1, counted from 1 on the wire
        EXPECT_EQ(calls[before + 1 + i].value, tourValues[i]);
    }
    PTZ_PRESET_LIST presets{};
    ASSERT_TRUE(store->GetPtzPresetList("1:0", &presets));
    ASSERT_EQ(presets.count, 1);
    EXPECT_EQ(presets.points[0].preset, 7);
    EXPECT_STREQ(presets.points[0].name, "Gate");
    std::vector<PTZ_POINT> tour;
    store->GetPtzTourPointVector("1:0", 2, &tour);
    ASSERT_EQ(tour.size(), 1u);
    EXPECT_EQ(tour[0].stayTime, 9);
    EXPECT_EQ(tour[0].speed, 6);

    before = wireCalls().size();
    ASSERT_TRUE(post(REQ_CFG_DEL_TOUR_POINT, [](CMD_MSG& m) {
        m.nPayload[1] = 2, m.nPayload[2] = 7, m.nPayload[9] = 1;
    }));
    // Deleting the tour point sends one call carrying the tour and preset 7. Deleting the preset
    // sends one call, and the store empties both lists.
    ASSERT_TRUE(post(REQ_CFG_DEL_PRESET, [](CMD_MSG& m) { m.nPayload[7] = 7; }));
    calls = wireCalls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].code, 33u);
    EXPECT_EQ(calls[before].cruise, 2);
    EXPECT_EQ(calls[before].value, 7u);
    EXPECT_EQ(calls[before + 1].code, 9u);
    EXPECT_EQ(calls[before + 1].value, 7u);
    store->GetPtzTourPointVector("1:0", 2, &tour);
    EXPECT_TRUE(tour.empty());
    presets = PTZ_PRESET_LIST{};
    store->GetPtzPresetList("1:0", &presets);
    EXPECT_EQ(presets.count, 0);
}

} // namespace

#endif
