// End to end: the plug-in host loads the real device plug-in and the real
// player from SDKInfo.xml, logs in to the simulated device through the
// plug-in, and a live session shows the device's stream (a quadrant pattern
// served over RTSP) in a pane; snapshot and manual recording are checked
// with ffprobe.
#include "livevideo_fixture.h"
#include "recording_check.h"

#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "media/newplayer.h"
#include "media/realplaysession.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace lv;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

#ifdef LIVEVIDEO_HAVE_ZINSDK

// Login through the plug-in binding, in a unit of its own: the plug-in
// interface and the data store name some records alike.
int LoginThroughPlugin(int fac, const char* host, int port, const char* user, const char* password);
void LogoutThroughPlugin(int fac, int login);

namespace {

constexpr int kDevW = 320, kDevH = 240;

class LiveDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        sample = MakeSample(tmp, kDevW, kDevH, 2);
        devsim::RtspConfig rc;
        rc.mainSample = sample.h264Path;
        rtsp = std::make_unique<devsim::RtspServer>(rc);
        std::string error;
        ASSERT_TRUE(rtsp->Start(&error)) << error;
        devsim::PreviewConfig pc;
        pc.rtspPort = rtsp->Port();
        service = std::make_unique<devsim::PreviewService>(device, pc);
        ASSERT_TRUE(device.Start(&error)) << error;
    }
    void TearDown() override
    {
        service.reset();
        device.Stop();
        rtsp->Stop();
    }

    TempDir tmp;
    Sample sample;
    devsim::Device device;
    std::unique_ptr<devsim::RtspServer> rtsp;
    std::unique_ptr<devsim::PreviewService> service;
};

} // namespace

TEST_F(LiveDevice, CameraOfTheSimulatedDeviceReachesThePane)
{
    const int login = LoginThroughPlugin(kZinKey, "127.0.0.1", device.Port(), "admin", "12345");
    ASSERT_GT(login, 0);
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "Sim");
    std::snprintf(d.Adress, sizeof d.Adress, "127.0.0.1");
    d.Port = device.Port();
    d.DevFac = kZinKey;
    d.TotalChannel = 4;
    d.LoginHandle = login;
    CDataManage* store = CDataManage::GetInstance();
    const int dev = store->AddDevice(&d);
    ASSERT_GT(dev, 0);
    SYSTEM_CONFIG cfg = store->GetConfig();
    cfg.Storage.HandleRecordPath = QString::fromStdString(tmp.file("manual"));
    store->SetConfig(cfg);

    auto pane = std::make_unique<QWidget>();
    pane->resize(kDevW + 4, kDevH + 4);
    pane->show();
    // The host's first camera: channel 0, passed unchanged down to the
    // device's preview path.
    CRealPlaySession s(dev, 0);
    s.SetStreamType(1);
    ASSERT_TRUE(s.Open(pane.get(), nullptr));
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); }, std::chrono::seconds(30)));
    EXPECT_EQ(Shown(pane.get()).size(), QSize(kDevW, kDevH));

    // Zoom to the top-right quarter: green fills the pane.
    s.SetZoomRect(pane.get(), kDevW / 2, 0, kDevW, kDevH / 2, true);
    EXPECT_TRUE(WaitGui([&] { return ShowsOnly(pane.get(), QColor(0, 255, 0)); }));
    s.SetZoomRect(pane.get(), 0, 0, 0, 0, false);
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); }));
    // The outline over the blue quadrant.
    s.SetOutlineRect(pane.get(), 30, 150, 130, 220);
    auto green = [&](int x, int y) { return Shown(pane.get()).pixelColor(x, y) == QColor(0, 255, 0); };
    EXPECT_TRUE(WaitGui([&] { return green(30, 180) && green(130, 180) && green(80, 150) && green(80, 220); }));
    EXPECT_TRUE(Near(Shown(pane.get()).pixelColor(80, 180), Qt::blue));

    ASSERT_TRUE(s.CapturePicture(tmp.file("snap.jpg").c_str(), 0));
    EXPECT_EQ(ProbePicture(tmp.file("snap.jpg")), "mjpeg,320,240");

    ASSERT_TRUE(s.StartRecord(1));
    const std::string path = (s.RecordFolder() + QLatin1Char('/') + s.RecordFile()).toStdString();
    const qint64 want = qint64(sample.framed.size() / 2);
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return QFileInfo(QString::fromStdString(path)).size() > want; },
                                        std::chrono::seconds(30)));
    s.StopRecord();
    const RecordingInfo rec = CheckRecording(path, tmp.file("stripped.h264"));
    EXPECT_GT(rec.videoFrames, 10);
    EXPECT_EQ(rec.decodedFrames, rec.videoFrames);
    EXPECT_EQ(rec.width, kDevW);
    EXPECT_EQ(rec.height, kDevH);

    EXPECT_EQ(s.Close(pane.get(), nullptr), 0);
    EXPECT_TRUE(CDecodeChannelManager::GetInstance()->IsPortFree(0));
    LogoutThroughPlugin(kZinKey, login);
    QApplication::processEvents();
}

// The program restores a saved layout by opening its panes at once from the
// module threads, right after the login: every one of them must reach a
// playing RTSP session, and each pane its picture.
TEST_F(LiveDevice, PanesOpenedAtOnceAllPlay)
{
    const int login = LoginThroughPlugin(kZinKey, "127.0.0.1", device.Port(), "admin", "12345");
    ASSERT_GT(login, 0);
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "Sim4");
    // Another record than the first case's (names and addresses are unique);
    // the stream goes through the plug-in's login made above.
    std::snprintf(d.Adress, sizeof d.Adress, "localhost");
    d.Port = device.Port();
    d.DevFac = kZinKey;
    d.TotalChannel = 4;
    d.LoginHandle = login;
    const int dev = CDataManage::GetInstance()->AddDevice(&d);
    ASSERT_GT(dev, 0);
    // The frame renderer lives on the GUI thread, where the main window makes it.
    NewPlayer::GetInstance();
    constexpr int kPanes = 4;
    const int rounds = std::getenv("LIVEVIDEO_ROUNDS") ? std::atoi(std::getenv("LIVEVIDEO_ROUNDS")) : 3;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<QWidget>> panes;
        std::vector<std::unique_ptr<CRealPlaySession>> sessions;
        for (int i = 0; i < kPanes; ++i) {
            panes.push_back(std::make_unique<QWidget>());
            panes.back()->resize(164, 124);
            panes.back()->show();
            sessions.push_back(std::make_unique<CRealPlaySession>(dev, i));
            sessions.back()->SetStreamType(1);
        }
        std::atomic<int> opened{0};
        std::vector<std::thread> openers;
        for (int i = 0; i < kPanes; ++i)
            openers.emplace_back([&, i] {
                if (sessions[size_t(i)]->Open(panes[size_t(i)].get(), nullptr))
                    ++opened;
            });
        for (auto& t : openers)
            t.join();
        EXPECT_EQ(opened.load(), kPanes) << "round " << round;
        const bool playing = WaitGui([&] { return rtsp->PlayingSessions() == size_t(kPanes); },
                                     std::chrono::seconds(20));
        EXPECT_TRUE(playing) << "round " << round << ": " << rtsp->PlayingSessions() << " playing, "
                             << rtsp->CountRequests("SETUP") << " SETUP, " << rtsp->CountRequests("PLAY") << " PLAY";
        for (int i = 0; i < kPanes; ++i)
            EXPECT_TRUE(WaitGui([&] { return ShowsQuadrants(panes[size_t(i)].get()); }, std::chrono::seconds(20)))
                << "round " << round << " pane " << i;
        for (int i = 0; i < kPanes; ++i)
            sessions[size_t(i)]->Close(panes[size_t(i)].get(), nullptr);
        ASSERT_TRUE(WaitGui([&] { return rtsp->PlayingSessions() == 0; }, std::chrono::seconds(20)));
        if (!playing)
            break;
    }
    LogoutThroughPlugin(kZinKey, login);
    QApplication::processEvents();
}

#else

TEST(LiveDevice, NeedsTheDevicePlugin)
{
    GTEST_SKIP() << "libZINSDK.so is not part of this build";
}

#endif
