// Shutdown with the real modules, the real plug-in host (two device plug-ins
// and the player library, loaded by the window itself) and two simulated
// devices in-process: four live channel sessions and two manual recordings on
// one device, a remote playback, a download and a talk on a device of a family
// whose plug-in has them, then the close path's record stop and ReleaseAll.
// Afterwards no stream or talk link runs at either device and every thread
// started since the window was built has ended within the close's bounded
// waits.
#define LIVEVIDEO_FAKE_DIR ""
#include "base/translatedbox.h"
#include "livevideo/livevideo_fixture.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/quorlib_device.h"
#include "devsim/rtsp_server.h"
#include "logic/playbackhandle.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "media/sdkmanager.h"

#include <QDir>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

using halvex::test::TempDir;
using halvex::test::WriteFile;

#if defined(MODULES_HAVE_ZINSDK) && defined(MODULES_HAVE_KELSDK)

namespace {

constexpr int kZinKey = 6;
constexpr int kKelKey = 0;  // the family with playback, download and talk
constexpr int kLiveDev = 1;
constexpr int kPlayDev = 2;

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

// The time span of all recordings of a channel on the Quorlib-family device.
PLAYBACK_TIME_INFO SpanOf(const devsim::quor::Device& device, int channel, int window)
{
    PLAYBACK_TIME_INFO t{};
    t.lDevID = kPlayDev;
    t.nChannel = channel;
    t.nWindow = window;
    t.nPartnerWindow = -1;
    for (const devsim::quor::Recording& r : device.Recordings()) {
        if (r.channel != channel || r.file.empty())
            continue;
        t.tStart = t.tStart == 0 ? int32_t(r.start) : std::min(t.tStart, int32_t(r.start));
        t.tEnd = std::max(t.tEnd, int32_t(r.end));
    }
    return t;
}

uintmax_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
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
    // The device of the playback, the download and the talk.
    devsim::quor::Device quor;
    ASSERT_TRUE(quor.Start(&error)) << error;
    // The player library's microphone reads a file and its sound goes to one.
    WriteFile(tmp.file("mic.raw"), std::string(64000, '\x10'));
    setenv("PLAYSDK_MIC_FILE", tmp.file("mic.raw").c_str(), 1);
    setenv("PLAYSDK_SOUND_SINK", tmp.file("sound.raw").c_str(), 1);

    // The program folder with its plug-in list, and the user folder.
    const std::string bin = tmp.file("bin");
    std::filesystem::create_directories(bin + "/SDK");
    ASSERT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (bin + "/SDK/lib").c_str()), 0);
    WriteFile(bin + "/SDK/SDKInfo.xml",
              "<NetSDK><Total Number=\"2\">\n  <NetSDKName path=\"lib/libZINSDK.so\" fac=\"6\" Dirpath=\"lib\" "
              "Info=\"ZINSDK\" decode=\"0\"/>\n  <NetSDKName path=\"lib/libKELSDK.so\" fac=\"0\" Dirpath=\"lib\" "
              "Info=\"KELSDK\" decode=\"0\"/>\n</Total></NetSDK>\n<PlaySDK><Total Number=\"2\">\n"
              "  <PlaySDKName path=\"lib/libPlaySDK.so\" fac=\"0\" Dirpath=\"lib\"/>\n"
              "  <PlaySDKName path=\"lib/libPlaySDK.so\" fac=\"6\" Dirpath=\"lib\"/>\n</Total></PlaySDK>\n");
    const std::string user = tmp.file("User/velum");
    std::filesystem::create_directories(user);
    WriteFile(tmp.file("User/Config.ini"), "[Basic]\nTitle=Shutdown\n");
    auto deviceEntry = [](int id, const char* name, int port, int channels, int fac) {
        return "<Device ID=\"" + std::to_string(id) + "\" bIp=\"0\" MAC=\"\" DevName=\"" + name +
               "\" Adress=\"127.0.0.1\" Port=\"" + std::to_string(port) +
               "\" UserName=\"admin\" PassWord=\"12345\" TotalChannel=\"" + std::to_string(channels) +
               "\" DigitChannel=\"0\" AlarmChannel=\"0\" DevFac=\"" + std::to_string(fac) +
               "\" DevType=\"1\" OrgID=\"0\"/>";
    };
    WriteFile(user + "/data.xml", "<DeviceInfo><GlobalID ID=\"2\"/>" +
                                      deviceEntry(kLiveDev, "Sim", dc.port, 4, kZinKey) +
                                      deviceEntry(kPlayDev, "Recorder", quor.Port(), 12, kKelKey) + "</DeviceInfo>");
    WriteFile(user + "/Config.ini", "[Storage]\nPicturePath=" + tmp.file("pictures") +
                                        "\nHandleRecordPath=" + tmp.file("records") +
                                        "\nMiniLimitSpace=1\nHandlePackInterval=0\nisCover=false\n");
    halvex3::SetProgramDir(QString::fromStdString(bin));
    CSDKManager::SetApplicationFolder(QString::fromStdString(bin));
    halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    CDataManage* store = CDataManage::GetInstance();
    store->SetUserName("velum");
    store->SetUserFolder(QString::fromStdString(user));
    store->LoadUserData();

    MAINWIDGET_SERVICES s;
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
    for (int w = 0; w < CRuntimeRegistry::kPlaybackWndCount; ++w) {
        panes.push_back(std::make_unique<QWidget>());
        panes.back()->resize(176, 144);
        panes.back()->show();
        registry->SetPlaybackWndPane(panes.back().get(), w);
    }
    CRealPlayHandle* handle = CRealPlayHandle::GetInstance();
    handle->LoginDevice(kLiveDev);
    handle->LoginDevice(kPlayDev);
    ASSERT_TRUE(Wait([&] { return store->GetDeviceInfo(kLiveDev)->LoginHandle != 0; }))
        << "state " << store->GetDeviceState(kLiveDev) << " sdk "
        << (CSDKManager::GetInstance()->GetNetSDK(kZinKey) != nullptr) << " users " << device.ActiveUsers().size();
    ASSERT_TRUE(Wait([&] { return store->GetDeviceState(kPlayDev) == 2; }))
        << "state " << store->GetDeviceState(kPlayDev) << " sdk "
        << (CSDKManager::GetInstance()->GetNetSDK(kKelKey) != nullptr);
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

    // A playback of channel 1 in window 0, a download of channel 2 and a talk
    // (A-law, as the menu starts it) on the other device.
    CPlayBackHandle* playback = CPlayBackHandle::GetInstance();
    PLAYBACK_TIME_INFO play = SpanOf(quor, 1, 0);
    ASSERT_GT(play.tEnd, play.tStart);
    ASSERT_TRUE(playback->PlayByTime(&play));
    PLAYBACK_TIME_INFO download = SpanOf(quor, 2, -1);
    const std::string downloadPath = tmp.file("download.h264");
    ASSERT_TRUE(playback->DownloadByTime(&download, QString::fromStdString(downloadPath)));
    handle->StartTalk(kPlayDev, 2);
    // Before the close all three run at the device: its three stream links
    // are open (the live panes are on the other device), the playback's
    // pictures are drawn, the download's file grows and the microphone's
    // audio arrives.
    QWidget* playbackPane = panes[CRuntimeRegistry::kLiveWndCount].get();
    ASSERT_TRUE(Wait([&] { return lv::VideoView(playbackPane) != nullptr; })) << "the playback shows nothing";
    ASSERT_TRUE(Wait([&] { return quor.OpenStreams() == 3; })) << quor.OpenStreams() << " stream links open";
    const auto written = [&] { return SizeOf(downloadPath) + SizeOf(downloadPath + ".part"); };
    ASSERT_TRUE(Wait([&] { return written() > 0; })) << "nothing downloaded";
    const uintmax_t downloaded = written();
    const size_t heard = quor.TalkReceived().size();
    ASSERT_TRUE(Wait([&] { return written() > downloaded && quor.TalkReceived().size() > heard; }))
        << written() << " bytes downloaded, " << quor.TalkReceived().size() << " bytes of talk received";
    EXPECT_EQ(quor.OpenStreams(), 3);  // still running as the close begins
    EXPECT_FALSE(NewThreads(threadsBefore).empty());

    // The close path's record stop returns only when both have stopped.
    EXPECT_TRUE(window->StopAllManualRecords());
    EXPECT_FALSE(store->GetHandleRecordState("1:0"));
    EXPECT_FALSE(store->GetHandleRecordState("1:2"));

    const auto closeStart = std::chrono::steady_clock::now();
    window->ReleaseAll();
    const auto closeTook = std::chrono::steady_clock::now() - closeStart;
    EXPECT_EQ(service->StreamsRunning(), 0u);
    EXPECT_EQ(rtsp.PlayingSessions(), 0u);
    // The other device sees the playback, the download and the talk end.
    EXPECT_TRUE(Wait([&] { return quor.OpenStreams() == 0; }, std::chrono::seconds(5)))
        << quor.OpenStreams() << " stream links still open";
    // The unfinished download is given up like a cancelled one: no file.
    EXPECT_EQ(written(), 0u) << "the unfinished download is left";
    // Every thread the window, the modules, the plug-in host and the decode
    // channels started has ended (threads of the simulated device may come
    // and go with its connections, so only new ones count).
    EXPECT_TRUE(Wait([&] { return NewThreads(threadsBefore).empty(); }, std::chrono::seconds(5)))
        << NewThreads(threadsBefore).size() << " threads left of " << ThreadCount();
    EXPECT_LE(ThreadCount(), int(threadsBefore.size()));
    EXPECT_EQ(CMainWindowOps::Instance(), nullptr);
    // Nothing was left behind at a bounded wait: the close took less than one.
    EXPECT_LT(closeTook, std::chrono::milliseconds(s.closeWaitMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(closeTook).count() << " ms";

    window.reset();
    panes.clear();
    CMainWidget::SetServices({});
    halvex3::BoxAnswers() = {};
    halvex3::SetProgramDir({});
    CSDKManager::SetApplicationFolder({});
    service.reset();
    unsetenv("PLAYSDK_MIC_FILE");
    unsetenv("PLAYSDK_SOUND_SINK");
    quor.Stop();
    device.Stop();
    rtsp.Stop();
}

#endif
