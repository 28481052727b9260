// Shutdown with the real modules, the real plug-in host (the device plug-in
// and the player library, loaded by the window itself) and the simulated
// device in-process: a device login, four live channel sessions and two manual
// recordings, then the close path's record stop and ReleaseAll. Afterwards no
// stream runs at the device and every thread started since the window was
// built has ended.
#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "media/sdkmanager.h"

#include <QDir>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using halvex::test::TempDir;
using halvex::test::WriteFile;

#ifdef MODULES_HAVE_ZINSDK

namespace {

constexpr int kZinKey = 6;

std::set<std::string> Threads()
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        out.insert(e.path().filename().string());
    return out;
}

int ThreadCount()
{
    return int(Threads().size());
}

// Threads running now that did not run in `before`.
std::set<std::string> NewThreads(const std::set<std::string>& before)
{
    std::set<std::string> out;
    for (const std::string& t : Threads())
        if (!before.count(t))
            out.insert(t);
    return out;
}

bool Wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return lv::WaitGui(pred, timeout);
}

} // namespace

TEST(MainWidgetShutdown, CloseStopsRecordingsAndReleaseAllLeavesNoStreamAndNoThread)
{
    if (!halvex::test::HasProgram("ffmpeg")) {
        if (halvex::test::UnderCi())
            FAIL() << "ffmpeg missing";
        GTEST_SKIP() << "ffmpeg missing";
    }
    TempDir tmp;
    const lv::Sample sample = lv::MakeSample(tmp, 320, 240, 2);

    // The simulated device.
    devsim::Config dc;
    dc.port = halvex::test::FreeTcpPort();
    devsim::Device device(dc);
    devsim::RtspConfig rc;
    rc.mainSample = sample.h264Path;
    devsim::RtspServer rtsp(rc);
    std::string error;
    ASSERT_TRUE(rtsp.Start(&error)) << error;
    devsim::PreviewConfig pc;
    pc.rtspPort = rtsp.Port();
    auto service = std::make_unique<devsim::PreviewService>(device, pc);
    ASSERT_TRUE(device.Start(&error)) << error;

    // The program folder with its plug-in list, and the user folder.
    const std::string bin = tmp.file("bin");
    std::filesystem::create_directories(bin + "/SDK");
    ASSERT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (bin + "/SDK/lib").c_str()), 0);
    WriteFile(bin + "/SDK/SDKInfo.xml",
              "<NetSDK><Total Number=\"1\">\n  <NetSDKName path=\"lib/libZINSDK.so\" fac=\"6\" Dirpath=\"lib\" "
              "Info=\"ZINSDK\" decode=\"0\"/>\n</Total></NetSDK>\n<PlaySDK><Total Number=\"2\">\n"
              "  <PlaySDKName path=\"lib/libPlaySDK.so\" fac=\"0\" Dirpath=\"lib\"/>\n"
              "  <PlaySDKName path=\"lib/libPlaySDK.so\" fac=\"6\" Dirpath=\"lib\"/>\n</Total></PlaySDK>\n");
    const std::string user = tmp.file("User/velum");
    std::filesystem::create_directories(user);
    WriteFile(tmp.file("User/Config.ini"), "[Basic]\nTitle=Shutdown\n");
    WriteFile(user + "/data.xml",
              "<DeviceInfo><GlobalID ID=\"1\"/><Device ID=\"1\" bIp=\"0\" MAC=\"\" DevName=\"Sim\" "
              "Adress=\"127.0.0.1\" Port=\"" + std::to_string(dc.port) +
                  "\" UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"4\" DigitChannel=\"0\" "
                  "AlarmChannel=\"0\" DevFac=\"" + std::to_string(kZinKey) + "\" DevType=\"1\" OrgID=\"0\"/></DeviceInfo>");
    WriteFile(user + "/Config.ini", "[Storage]\nPicturePath=" + tmp.file("pictures") +
                                        "\nHandleRecordPath=" + tmp.file("records") +
                                        "\nMiniLimitSpace=1\nHandlePackInterval=0\nisCover=false\n");
    halvex3::SetProgramDir(QString::fromStdString(bin));
    CSDKManager::SetApplicationFolder(QString::fromStdString(bin));
    CSDKManager::SetWarningHandler([](const QString&, const QString&) {});
    CDataManage* store = CDataManage::GetInstance();
    store->SetWarningHandler([](const QString&, const QString&) {});
    store->SetUserName("velum");
    store->SetUserFolder(QString::fromStdString(user));
    store->LoadUserData();

    MAINWIDGET_SERVICES s;
    s.warning = [](const QString&, const QString&) {};
    s.recordStopPassMs = 50;
    CMainWidget::SetServices(s);

    QApplication::processEvents();
    const std::set<std::string> threadsBefore = Threads();
    auto window = std::make_unique<CMainWidget>(nullptr);
    std::vector<std::unique_ptr<QWidget>> panes;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    for (int slot = 0; slot < CRuntimeRegistry::kLiveWndCount; ++slot) {
        panes.push_back(std::make_unique<QWidget>());
        panes.back()->resize(324, 244);
        panes.back()->show();
        registry->SetLiveWndPane(panes.back().get(), slot);
    }
    CRealPlayHandle* handle = CRealPlayHandle::GetInstance();
    handle->LoginDevice(1);
    ASSERT_TRUE(Wait([&] { return store->GetDeviceInfo(1)->LoginHandle != 0; }))
        << "state " << store->GetDeviceState(1) << " sdk " << (CSDKManager::GetInstance()->GetNetSDK(kZinKey) != nullptr)
        << " users " << device.ActiveUsers().size();
    for (int i = 0; i < 4; ++i)
        handle->OpenVideo(1, i, 1, i, 1, false);
    // Four channel sessions run in the live-view module.
    ASSERT_TRUE(Wait([&] {
        CHANNEL_STATUS st{};
        int open = 0;
        for (int i = 0; i < 4; ++i)
            open += store->GetChannelStatus("1:" + std::to_string(i), &st) && st.nOpened == 1;
        return open == 4;
    }));
    handle->StartRecord(0);
    handle->StartRecord(2);
    ASSERT_TRUE(Wait([&] { return store->GetHandleRecordState("1:0") && store->GetHandleRecordState("1:2"); }));
    EXPECT_FALSE(NewThreads(threadsBefore).empty());

    // The close path's record stop returns only when both have stopped.
    EXPECT_TRUE(window->StopAllManualRecords());
    EXPECT_FALSE(store->GetHandleRecordState("1:0"));
    EXPECT_FALSE(store->GetHandleRecordState("1:2"));

    window->ReleaseAll();
    EXPECT_EQ(service->StreamsRunning(), 0u);
    EXPECT_EQ(rtsp.PlayingSessions(), 0u);
    // Every thread the window, the modules, the plug-in host and the decode
    // channels started has ended (threads of the simulated device may come
    // and go with its connections, so only new ones count).
    EXPECT_TRUE(Wait([&] { return NewThreads(threadsBefore).empty(); }, std::chrono::seconds(5)))
        << NewThreads(threadsBefore).size() << " threads left of " << ThreadCount();
    EXPECT_LE(ThreadCount(), int(threadsBefore.size()));
    EXPECT_EQ(CMainWindowOps::Instance(), nullptr);

    window.reset();
    panes.clear();
    CMainWidget::SetServices({});
    halvex3::SetProgramDir({});
    CSDKManager::SetApplicationFolder({});
    service.reset();
    device.Stop();
    rtsp.Stop();
}

#endif
