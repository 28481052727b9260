// The live-video session through the plug-in host: a scripted camera plug-in
// plays an ffmpeg-made pattern into the real player library (or into the
// scripted player where only the calls matter), and the pane shows it.
#include "livevideo_fixture.h"
#include "recording_check.h"

#include "data/playbackdatamanage.h"
#include "logic/busmsg.h"
#include "logic/playbackbus.h"
#include "logic/playbackhandle.h"
#include "logic/playbackmdl.h"
#include "logic/realplaymdl.h"
#include "media/decodechannel.h"
#include "media/playbacksession.h"
#include "media/realplaysession.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <memory>
#include <vector>

using namespace lv;

// Registered during static initialisation, so gtest sets the AppEnv environment up once before the
// first test of this binary and tears it down after the last.
static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

// Each test gets an 80-entry decode channel table, the scripted camera and player reset, and the
// camera pointed at the suite's sample. TearDown then demands that no live port is still taken and
// no camera stream still runs, so a test that leaks either fails even when its own checks passed.
class LiveSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder& app = AppFolder::Get();
        mgr = CDecodeChannelManager::GetInstance();
        ASSERT_TRUE(mgr->CreateChannels(80));
        setStream = HookOf<bool (*)(const char*)>(app.fakeCam, "FakeCam_SetStreamFile");
        failStart = HookOf<void (*)(bool)>(app.fakeCam, "FakeCam_FailStart");
        starts = HookOf<int (*)()>(app.fakeCam, "FakeCam_Starts");
        running = HookOf<int (*)()>(app.fakeCam, "FakeCam_Running");
        fakeReset = HookOf<void (*)(bool)>(app.fakePlayer, "FakePlay_Reset");
        fakeCalls = HookOf<void (*)(char*, int)>(app.fakePlayer, "FakePlay_Calls");
        // An ASSERT that fails in SetUp skips the test body, so no test calls through a hook that
        // was not found.
        ASSERT_TRUE(setStream && failStart && starts && running && fakeReset && fakeCalls);
        // Both scripted libraries keep their state from one test to the next; clearing the start
        // failure and the call log here keeps one test's setting from reaching another.
        failStart(false);
        fakeReset(false);
        // s_sample was made by SetUpTestSuite, which gtest runs before the first SetUp; the
        // scripted camera streams this framed file for every session.
        ASSERT_TRUE(setStream(s_sample->framedPath.c_str()));
    }

    // One encode per process.
    static void SetUpTestSuite()
    {
        // Static members outlive each test's fixture object, so the sample is encoded once for the
        // whole suite; the folder is made first because MakeSample writes the sample into it.
        s_sampleDir = new TempDir;
        s_sample = new Sample(MakeSample(*s_sampleDir));
    }
    static void TearDownTestSuite()
    {
        // Freed in the reverse order of SetUpTestSuite: the sample goes before the folder that
        // holds its files.
        delete s_sample;
        delete s_sampleDir;
        s_sample = nullptr;
        s_sampleDir = nullptr;
    }

    void TearDown() override
    {
        // Each live port below kLivePorts must have been handed back; a session that failed or
        // closed without freeing its port is reported here with the port's number.
        for (int p = 0; p < CDecodeChannelManager::kLivePorts; ++p)
            EXPECT_TRUE(mgr->IsPortFree(p)) << "port " << p << " left taken";
        // running() counts the streams the scripted camera is playing right now; any non-zero
        // count means some session was never stopped.
        EXPECT_EQ(running(), 0) << "a stream was left running";
    }

    // A device of plug-in `fac`, logged in (the scripted camera wants a
    // non-zero login handle).
    int AddDevice(int fac, const char* name, int login = 1)
    {
        // Zeroed first, so every field the store reads but this helper does not set is 0.
        DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
        std::snprintf(d.Adress, sizeof d.Adress, "10.0.0.%d", ++s_devices);
        d.DevFac = fac;
        // 64 channels, so channels 0 to 63 can be opened, as
        // SixtyFifthOpenFailsWithoutAskingThePlugin needs.
        d.TotalChannel = 64;
        d.LoginHandle = login;
        const int id = CDataManage::GetInstance()->AddDevice(&d);
        // EXPECT, not ASSERT: ASSERT can only be used in functions that return void.
        EXPECT_GT(id, 0);
        return id;
    }

    std::string FakeCalls()
    {
        // The zeroed buffer reads as an empty string when the scripted player has logged no calls.
        char buf[8192] = {};
        fakeCalls(buf, sizeof buf);
        return buf;
    }

    static std::unique_ptr<QWidget> MakePane()
    {
        auto pane = std::make_unique<QWidget>();
        // Four pixels larger each way, so the drawn area inside the 2 px inset is exactly kWidth x
        // kHeight, the size the pattern checks compare against.
        pane->resize(kWidth + 4, kHeight + 4);
        pane->show();
        return pane;
    }

    // Shared by every test in the suite: s_devices only grows, and the sample pointers are set and
    // cleared only by SetUpTestSuite and TearDownTestSuite.
    static inline int s_devices = 0;
    static inline TempDir* s_sampleDir = nullptr;
    static inline Sample* s_sample = nullptr;
    CDecodeChannelManager* mgr = nullptr;
    bool (*setStream)(const char*) = nullptr;
    void (*failStart)(bool) = nullptr;
    int (*starts)() = nullptr;
    int (*running)() = nullptr;
    void (*fakeReset)(bool) = nullptr;
    void (*fakeCalls)(char*, int) = nullptr;
};

} // namespace

TEST_F(LiveSession, ShowsThePatternZoomedAndOutlined)
{
    const int dev = AddDevice(kCamOnRealPlayer, "Door");
    auto pane = MakePane();
    CRealPlaySession s(dev, 0);
    s.SetStreamType(1);
    ASSERT_TRUE(s.Open(pane.get(), nullptr));
    // On a fresh channel table the first free live port is 0, and the open takes it at once.
    EXPECT_EQ(s.Port(), 0);
    EXPECT_FALSE(mgr->IsPortFree(0));
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); }));

    // Corners are in window pixels: from the centre to the bottom-right corner is the bottom-right
    // quarter, which the pattern paints white.
    s.SetZoomRect(pane.get(), kWidth / 2, kHeight / 2, kWidth, kHeight, true);
    EXPECT_TRUE(WaitGui([&] { return ShowsOnly(pane.get(), Qt::white); })) << "bottom-right quadrant fills the pane";
    // An all-zero rectangle with the flag off turns zoom off again.
    s.SetZoomRect(pane.get(), 0, 0, 0, 0, false);
    EXPECT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); }));

    // Drawn over the red quadrant, where the outline's green stands out.
    auto green = [&](int x, int y) { return Shown(pane.get()).pixelColor(x, y) == QColor(0, 255, 0); };
    // Corners (20,30) and (120,100): the checks below sample the left edge at x=20, the right edge
    // at x=120 and the bottom edge at y=100, each at a point inside the red quadrant.
    s.SetOutlineRect(pane.get(), 20, 30, 120, 100);
    EXPECT_TRUE(WaitGui([&] { return green(20, 60) && green(120, 60) && green(70, 100); }));

    // Close returns how many panes still show the stream; with none left the session gives up its
    // port and drops its handle.
    EXPECT_EQ(s.Close(pane.get(), nullptr), 0);
    EXPECT_EQ(s.Port(), -1);
    EXPECT_EQ(s.Handle(), 0);
    // Runs pending GUI events before the pane is destroyed at the end of the test.
    QApplication::processEvents();
}

TEST_F(LiveSession, SnapshotAndManualRecordingAreRealFiles)
{
    TempDir tmp;
    CDataManage* store = CDataManage::GetInstance();
    SYSTEM_CONFIG cfg = store->GetConfig();
    // A folder that does not exist yet, two levels deep.
    cfg.Storage.HandleRecordPath = QString::fromStdString(tmp.file("rec/manual"));
    // The session must create both folder levels before it writes, or the WaitUntil below runs out
    // of time.
    store->SetConfig(cfg);
    // A name that would leave the folder if used as it stands.
    const int dev = AddDevice(kCamOnRealPlayer, "Gate/../../x:y");
    auto pane = MakePane();
    // Channel 1, which the record file name shows one-based as _2_.
    CRealPlaySession s(dev, 1);
    s.SetStreamType(1);
    ASSERT_TRUE(s.Open(pane.get(), nullptr));
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); }));

    // The second argument picks the format: 0 gives a JPEG and 1 a BMP, as the ffprobe results
    // confirm.
    ASSERT_TRUE(s.CapturePicture(tmp.file("snap.jpg").c_str(), 0));
    EXPECT_EQ(ProbePicture(tmp.file("snap.jpg")), "mjpeg,352,288");
    ASSERT_TRUE(s.CapturePicture(tmp.file("snap.bmp").c_str(), 1));
    EXPECT_EQ(ProbePicture(tmp.file("snap.bmp")), "bmp,352,288");

    ASSERT_TRUE(s.StartRecord(1));
    EXPECT_TRUE(s.IsRecording());
    const QString folder = QString::fromStdString(tmp.file("rec/manual"));
    EXPECT_EQ(s.RecordFolder(), folder);
    // Each '/' and ':' of the name becomes '_' while the dots between them stay, so
    // 'Gate/../../x:y' turns into 'Gate_.._.._x_y' and no separator is left to climb out of the
    // folder; after it come channel 1 shown as 2, an 8-digit date and a 6-digit time.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^03_Gate_\\.\\._\\.\\._x_y_2_\\d{8}_\\d{6}\\.h264$"))
                    .match(s.RecordFile())
                    .hasMatch())
        << s.RecordFile().toStdString();
    const std::string path = (folder + QLatin1Char('/') + s.RecordFile()).toStdString();
    // About a second of stream: the camera loops the sample at 25 frames a
    // second, and a recording starts at a key frame.
    const qint64 want = qint64(s_sample->framed.size() / 2);
    // Polls the file size, because the recording keeps growing while the camera loops the sample;
    // 20 s bounds the wait.
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return QFileInfo(QString::fromStdString(path)).size() > want; },
                                        std::chrono::seconds(20)));
    s.StopRecord();
    EXPECT_FALSE(s.IsRecording());
    // Exactly one file: the recording, and nothing else, landed in this folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1) << "the recording is the folder's only file";

    // CheckRecording strips the frame headers with its own script and leaves decoding to ffprobe,
    // so the counts do not depend on the program's reader; equal counts mean every video frame
    // written also decodes.
    const RecordingInfo rec = CheckRecording(path, tmp.file("stripped.h264"));
    EXPECT_GT(rec.videoFrames, 10);
    EXPECT_EQ(rec.decodedFrames, rec.videoFrames);
    EXPECT_EQ(rec.width, kWidth);
    EXPECT_EQ(rec.height, kHeight);

    // With both pane arguments null, Close still closes the whole session and frees its port,
    // which TearDown checks.
    EXPECT_EQ(s.Close(nullptr, nullptr), 0);
    QApplication::processEvents();
}

TEST_F(LiveSession, RecordFileNameKeepsEveryComponentInsideTheFolder)
{
    // tm_year counts from 1900 and tm_mon from 0, so this is 2024-01-01 10:10:10, written as
    // 20240101_101010 in the names below.
    struct tm t {};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_min = 10;
    t.tm_sec = 10;
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"Door", "03_Door_1_20240101_101010.h264"},
        {"..", "03___1_20240101_101010.h264"},
        {"a/b\\c:d*e?f\"g<h>i|j", "03_a_b_c_d_e_f_g_h_i_j_1_20240101_101010.h264"},
        {"tab\there", "03_tab_here_1_20240101_101010.h264"},
        {"Tür", "03_Tür_1_20240101_101010.h264"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRealPlaySession::RecordFileName(3, c.name, 0, t).toStdString(), c.file) << c.name;
}

TEST_F(LiveSession, SecondPaneSharesTheStream)
{
    const int dev = AddDevice(kCamOnRealPlayer, "Hall");
    auto a = MakePane(), b = MakePane();
    CRealPlaySession s(dev, 2);
    ASSERT_TRUE(s.Open(a.get(), nullptr));
    // The second pane joins the stream that is already open instead of starting another, so the
    // camera still runs a single stream.
    s.AddDisplayWnd(b.get(), nullptr);
    EXPECT_EQ(running(), 1);
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(a.get()) && ShowsQuadrants(b.get()); }));
    // Close returns the panes still showing the stream: 1 here, so the port and the camera stream
    // stay; the last Close returns 0 and frees both.
    EXPECT_EQ(s.Close(a.get(), nullptr), 1);
    EXPECT_EQ(running(), 1) << "the other pane keeps the stream";
    EXPECT_FALSE(mgr->IsPortFree(0));
    EXPECT_EQ(s.Close(b.get(), nullptr), 0);
    EXPECT_EQ(running(), 0);
    EXPECT_TRUE(mgr->IsPortFree(0));
    QApplication::processEvents();
}

// A session that failed to open holds no port: its later operations must not
// reach the session that took the port afterwards.
TEST_F(LiveSession, FailedOpenLeavesNothingBehind)
{
    const int dev = AddDevice(kCamOnRealPlayer, "Yard");
    // A device under plug-in key 7, for which no plug-in is loaded, so opening it must fail.
    const int noPlugin = AddDevice(7, "NoPlugin");
    auto pane = MakePane();
    struct Case {
        const char* what;
        int device;
        bool failStart;
    } cases[] = {
        {"unknown device", 999999, false},
        {"no plug-in for the key", noPlugin, false},
        {"plug-in refuses the stream", dev, true},
    };
    // For each way an open can fail, the failed session must hold no port and must leave channel 0
    // closed, with no window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // true makes the scripted camera refuse the next start; it is cleared right after the
        // failed open so that the owner's open succeeds.
        failStart(c.failStart);
        CRealPlaySession failed(c.device, 0);
        EXPECT_FALSE(failed.Open(pane.get(), nullptr));
        EXPECT_EQ(failed.Port(), -1);
        CDecodeChannel* ch = mgr->GetChannel(0);
        EXPECT_FALSE(ch->IsOpened());
        EXPECT_EQ(ch->MainWndCount(), 0);
        failStart(false);

        // The owner now takes port 0, the port the failed session would have used. Every call on
        // the failed session below must miss it: SetColor, CapturePicture and StartRecord return
        // false, and both Close calls return 0 without touching the owner's channel or pane.
        CRealPlaySession owner(dev, 1);
        ASSERT_TRUE(owner.Open(pane.get(), nullptr));
        ASSERT_EQ(owner.Port(), 0);
        EXPECT_FALSE(failed.SetColor(64, 64, 64, 64));
        EXPECT_FALSE(failed.CapturePicture("/tmp/never.jpg", 0));
        EXPECT_FALSE(failed.StartRecord(1));
        EXPECT_EQ(failed.Close(nullptr, nullptr), 0);
        EXPECT_EQ(failed.Close(pane.get(), nullptr), 0);
        EXPECT_TRUE(ch->IsOpened()) << "the owner's stream is untouched";
        EXPECT_TRUE(ch->HasDisplayWnd(pane.get()));
        EXPECT_FALSE(mgr->IsPortFree(0));
        EXPECT_EQ(running(), 1);
        EXPECT_EQ(owner.Close(nullptr, nullptr), 0);
        QApplication::processEvents();
    }
}

// The plug-in calls into the session until its stream is stopped: a session
// whose device left the store meanwhile still stops it when it goes away.
TEST_F(LiveSession, StreamOfARemovedDeviceStopsWithItsSession)
{
    const int dev = AddDevice(kCamOnRealPlayer, "Removed");
    auto pane = MakePane();
    {
        CRealPlaySession s(dev, 0);
        ASSERT_TRUE(s.Open(pane.get(), nullptr));
        EXPECT_EQ(running(), 1);
        // The device leaves the store while the session still plays it; the destructor at the
        // closing brace must stop the stream anyway, as the checks after the block confirm.
        CDataManage::GetInstance()->RemoveDevice(dev);
    }
    EXPECT_EQ(running(), 0);
    EXPECT_TRUE(mgr->IsPortFree(0));
    EXPECT_FALSE(mgr->GetChannel(0)->IsOpened());
    QApplication::processEvents();
}

TEST_F(LiveSession, SixtyFifthOpenFailsWithoutAskingThePlugin)
{
    // The scripted player keeps 64 streams cheap.
    const int dev = AddDevice(kCamOnFakePlayer, "Many");
    std::vector<std::unique_ptr<CRealPlaySession>> sessions;
    // Channels 0 to 63 of one device take ports 0 to 63 in order; null panes are enough, because
    // only the port count matters here.
    for (int ch = 0; ch < 64; ++ch) {
        sessions.push_back(std::make_unique<CRealPlaySession>(dev, ch));
        ASSERT_TRUE(sessions.back()->Open(nullptr, nullptr)) << ch;
        EXPECT_EQ(sessions.back()->Port(), ch);
    }
    // starts() counts the stream starts the scripted camera has seen; an unchanged count shows the
    // 65th open failed at the port table before the plug-in was asked.
    const int before = starts();
    CRealPlaySession extra(dev, 0);
    EXPECT_FALSE(extra.Open(nullptr, nullptr));
    EXPECT_EQ(starts(), before);
    sessions.clear(); // the destructors close what is open
}

TEST_F(LiveSession, VolumeLevels)
{
    const int dev = AddDevice(kCamOnRealPlayer, "Volume");
    CRealPlaySession s(dev, 0);
    ASSERT_TRUE(s.Open(nullptr, nullptr));
    // The channel behind the session's own port, so the raw value handed to the player can be read
    // beside the level.
    CDecodeChannel* ch = mgr->GetChannel(s.Port());
    // The cases expect level × 6553 at the channel: 10 gives 65530, 1 gives 6553, 5 gives 32765
    // and 0 gives 0. Reading back returns the level, except that 0 reads back as 1.
    struct Case {
        int level, passed, readBack;
    } cases[] = {{10, 65530, 10}, {1, 6553, 1}, {5, 32765, 5}, {0, 0, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(s.SetVolume(c.level));
        EXPECT_EQ(ch->GetVolume(), c.passed) << c.level;
        int got = -1;
        ASSERT_TRUE(s.GetVolume(&got));
        EXPECT_EQ(got, c.readBack) << c.level;
    }
    EXPECT_EQ(s.Close(nullptr, nullptr), 0);
}

TEST_F(LiveSession, SvacSettingsReachThePlayer)
{
    const int dev = AddDevice(kCamOnFakePlayer, "Svac");
    SVAC_CHANNEL_INFO info;
    std::memset(&info, 0, sizeof info);
    info.lDevId = dev;
    info.nChannel = 0;
    // A password longer than 16 bytes reaches the player unchanged beside the
    // region-of-interest switch.
    std::strcpy(info.szDecodePassword, "pw-0123456789abcdefXYZ");
    info.byShowRoiFrame = 1;
    // Show type 3 maps to player mode 2, as SetParam10=2 in the log below shows.
    info.nShowType = 3;
    info.bySvacSupported = 1;
    // Channel 0 is marked as SVAC and channel 1 is not; only the first may get any SetParam calls.
    CDataManage::GetInstance()->SetChannelSvacInfo(dev, 0, info);
    info.nChannel = 1;
    info.bySvacSupported = 0;
    CDataManage::GetInstance()->SetChannelSvacInfo(dev, 1, info);

    CRealPlaySession svac(dev, 0), plain(dev, 1);
    ASSERT_TRUE(svac.Open(nullptr, nullptr));
    // '@0' is port 0, where the svac session plays; mode 2 comes from show type 3 and ',1' from
    // the region flag.
    EXPECT_NE(FakeCalls().find("SetParam10=2@0;SetParam11=pw-0123456789abcdefXYZ,1@0;"), std::string::npos) << FakeCalls();
    fakeReset(false);
    ASSERT_TRUE(plain.Open(nullptr, nullptr));
    EXPECT_EQ(FakeCalls().find("SetParam"), std::string::npos) << "no SVAC stream, nothing set";

    // Show type 2 maps to mode 1 and 3 to mode 2; every other type tried (0, 1, 9) maps to 0.
    struct Case {
        int showType, mode;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {9, 0}};
    for (const Case& c : cases) {
        fakeReset(false);
        // 'key' with 4 as its field size, covering the three letters and the terminator, and the
        // flag off: the log must show the key whole, followed by ',0'.
        ASSERT_TRUE(svac.ApplySvacSetting(c.showType, "key", 4, false, nullptr, nullptr));
        EXPECT_EQ(FakeCalls(), "SetParam10=" + std::to_string(c.mode) + "@0;SetParam11=key,0@0;") << c.showType;
    }
    EXPECT_EQ(svac.Close(nullptr, nullptr), 0);
    EXPECT_EQ(plain.Close(nullptr, nullptr), 0);
}

// The decode password reaches the player exactly as stored, up to the 255
// bytes its field holds, and the region-of-interest flag beside it, on every
// path: a live stream's opening and a later change (as request 159 carries
// them), a playback's opening and a later change, and a local playback's.
TEST_F(LiveSession, DecodePasswordAndRegionFlagReachThePlayerWholeOnEveryPath)
{
    const int dev = AddDevice(kCamOnFakePlayer, "SvacKey");
    constexpr int kWindow = 2;
    // Playback ports come after the live ports: window 2 plays on port 66.
    constexpr int kPlaybackPort = 64 + kWindow;
    // 16 and 17 sit on either side of a 16-byte boundary and 255 fills the whole field; each
    // length runs with the flag off and on.
    for (size_t length : {size_t(16), size_t(17), size_t(255)}) {
        for (bool roi : {false, true}) {
            // Printable, different at every place, so a cut or a stray byte shows.
            std::string pw;
            // i = 0 gives '!', i = 89 gives 'z' (33 + 89 = 122), and i = 90 starts over at '!', so
            // the text stays printable at any length.
            for (size_t i = 0; i < length; ++i)
                pw += char('!' + i % 90);
            // The text ends at '@' and is then matched together with the port and ';', so one
            // search pins the password, the flag and the port; a password that is longer or
            // shorter does not match.
            const std::string want = "SetParam11=" + pw + "," + (roi ? "1" : "0") + "@";
            SCOPED_TRACE(std::to_string(length) + (roi ? " bytes, flag on" : " bytes, flag off"));

            SVAC_CHANNEL_INFO live;
            std::memset(&live, 0, sizeof live);
            live.lDevId = dev;
            // Copied without its terminator into a zeroed struct, so the stored password ends
            // exactly where the copy ends.
            std::memcpy(live.szDecodePassword, pw.data(), pw.size());
            live.byShowRoiFrame = roi ? 1 : 0;
            live.nShowType = 1;
            live.bySvacSupported = 1;
            CDataManage::GetInstance()->SetChannelSvacInfo(dev, 0, live);
            fakeReset(false);
            CRealPlaySession session(dev, 0);
            ASSERT_TRUE(session.Open(nullptr, nullptr));
            const std::string port = std::to_string(session.Port()) + ";";
            EXPECT_NE(FakeCalls().find(want + port), std::string::npos) << "live open: " << FakeCalls();

            CMD_MSG change = MakeCmdMsg(REQ_RP_SVAC_SHOW, MSG_REQUEST);
            // The request carries at most 255 bytes of the stored password; strnlen stops at 255
            // when the password fills the field.
            std::memcpy(change.szText1, live.szDecodePassword, strnlen(live.szDecodePassword, 255));
            change.nPayload[kPayloadSvacRoi] = live.byShowRoiFrame;
            fakeReset(false);
            ASSERT_TRUE(session.ApplySvacSetting(1, change.szText1, sizeof change.szText1,
                                                 change.nPayload[kPayloadSvacRoi] != 0, nullptr, nullptr));
            EXPECT_NE(FakeCalls().find(want + port), std::string::npos) << "live change: " << FakeCalls();
            EXPECT_EQ(session.Close(nullptr, nullptr), 0);

            PLAYBACK_SVAC_INFO stored;
            std::memset(&stored, 0, sizeof stored);
            std::memcpy(stored.szDecodePassword, pw.data(), pw.size());
            stored.byShowRoiFrame = roi ? 1 : 0;
            stored.nShowType = 1;
            // Playback reads its SVAC settings per window, so they are stored under window 2
            // before the playback opens.
            CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(kWindow, stored);
            fakeReset(false);
            {
                CPlaybackSession playback(nullptr);
                PLAYBACK_TIME_INFO t;
                std::memset(&t, 0, sizeof t);
                t.lDevID = dev;
                t.nWindow = kWindow;
                t.tStart = 1700000000;
                t.tEnd = t.tStart + 60;
                // The test treats a non-zero return as a started playback by time, which opens on
                // port 66, the port the log must name.
                ASSERT_NE(playback.PlayByTime(false, &t, 0), 0);
                const std::string pbPort = std::to_string(kPlaybackPort) + ";";
                EXPECT_NE(FakeCalls().find(want + pbPort), std::string::npos) << "playback open: " << FakeCalls();
                fakeReset(false);
                ASSERT_TRUE(playback.ApplySvacSetting(stored.nShowType, stored.szDecodePassword,
                                                      sizeof stored.szDecodePassword, stored.byShowRoiFrame != 0,
                                                      nullptr, nullptr));
                EXPECT_NE(FakeCalls().find(want + pbPort), std::string::npos) << "playback change: " << FakeCalls();
                fakeReset(false);
                // The local playback path reads the settings stored for window 2 and hands them to
                // port 66.
                CPlayBackHandle::GetInstance()->ApplyLocalSvacSetting(kWindow, kPlaybackPort, true);
                EXPECT_NE(FakeCalls().find(want + pbPort), std::string::npos) << "local playback: " << FakeCalls();
                // Stopped inside the block, before the next round stores new settings and opens
                // another playback on the same port.
                playback.Stop();
            }
        }
    }
    // Releases the CPlayBackHandle instance the local-playback call used, so later tests do not
    // share it.
    CPlayBackHandle::ReleaseInstance();
}

namespace {

// Stands in for the router: keeps what the module under test posts, taken
// off its queue by the test's thread.
class KeepingRouter : public CProcessBase {
public:
    KeepingRouter() : CProcessBase(nullptr, true) {}
    // Runs queued messages on the calling thread until ProcessOne returns non-zero, then hands
    // back everything kept; moving out leaves m_kept empty, so each call returns only what arrived
    // since the previous one.
    std::vector<MDL_MSG> Drain()
    {
        while (ProcessOne() == 0) {
        }
        return std::move(m_kept);
    }

protected:
    // Every message routed here is copied and kept, and 0 reports it handled.
    int OnRoute(MDL_MSG* msg) override
    {
        m_kept.push_back(*msg);
        return 0;
    }

private:
    std::vector<MDL_MSG> m_kept;
};

// Result of the first reply with this code; -100 when there is none, which never equals the 0 the
// tests expect, so a missing reply fails the check.
int ReplyResult(const std::vector<MDL_MSG>& posted, int code)
{
    for (const MDL_MSG& m : posted)
        if (m.nMsgKind == MSG_REPLY && m.nCmdCode == code)
            return m.nResult;
    return -100;  // no reply
}

// The same bytes as in the previous test, '!' + i % 90, printable at any length.
std::string Password(size_t length)
{
    std::string pw;
    for (size_t i = 0; i < length; ++i)
        pw += char('!' + i % 90);
    return pw;
}

} // namespace

// The two "apply now" requests through their modules' handlers: 159 of the
// live module and 408 of the playback module (by record file and by time)
// hand the player the whole password and the region flag, and answer.
TEST_F(LiveSession, ApplyNowRequestsReachThePlayerThroughTheirModules)
{
    const int dev = AddDevice(kCamOnFakePlayer, "SvacModules");
    CDataManage::GetInstance()->SetDeviceState(dev, 2);
    // Both modules post to this router, and the test drains it itself, since nothing else runs its
    // queue.
    KeepingRouter router;
    CRealPlayMdl live(&router);
    CPlayBackMdl playback(&router);
    constexpr int kWindow = 1;
    const std::string pbPort = std::to_string(64 + kWindow) + ";";

    // The open notification is handled on this thread by ProcessOne; the session it creates on
    // channel 0 is the one every 159 request below reaches.
    MDL_MSG open = MakeMdlMsg(NTF_RP_OPEN, MSG_NOTIFY, MDL_GUI, MDL_REALPLAY);
    open.nPayload[kPayloadDevice] = dev;
    open.nPayload[2] = 1;  // the live page
    ASSERT_EQ(live.Enqueue(&open), 0);
    ASSERT_EQ(live.ProcessOne(), 0);
    ASSERT_TRUE(live.HasSession(ChannelKey(dev, 0)));
    // The live port that session took, which every live log match below must end with.
    const std::string livePort = std::to_string(live.SessionPort(ChannelKey(dev, 0))) + ";";
    // Drops what the open posted, so the first ReplyResult sees only the first request's reply.
    router.Drain();

    for (size_t length : {size_t(16), size_t(96), size_t(255)}) {
        for (bool roi : {false, true}) {
            const std::string pw = Password(length);
            const std::string want = "SetParam11=" + pw + "," + (roi ? "1" : "0") + "@";
            SCOPED_TRACE(std::to_string(length) + (roi ? " bytes, flag on" : " bytes, flag off"));

            MDL_MSG change = MakeMdlMsg(REQ_RP_SVAC_SHOW, MSG_REQUEST, MDL_GUI, MDL_REALPLAY);
            change.nPayload[kPayloadDevice] = dev;
            change.nPayload[1] = 1;
            change.nPayload[kPayloadSvacRoi] = roi ? 1 : 0;
            std::memcpy(change.szText1, pw.data(), pw.size());
            fakeReset(false);
            ASSERT_EQ(live.Enqueue(&change), 0);
            // After this request is handled, the router holds its reply, whose result must be 0.
            ASSERT_EQ(live.ProcessOne(), 0);
            EXPECT_NE(FakeCalls().find(want + livePort), std::string::npos) << "159: " << FakeCalls();
            EXPECT_EQ(ReplyResult(router.Drain(), REQ_RP_SVAC_SHOW), 0);

            PLAYBACK_SVAC_INFO stored;
            std::memset(&stored, 0, sizeof stored);
            std::memcpy(stored.szDecodePassword, pw.data(), pw.size());
            stored.byShowRoiFrame = roi ? 1 : 0;
            stored.nShowType = 1;
            CPlayBackDataManage* pbStore = CPlayBackDataManage::GetInstance();
            for (int mode : {0, 1}) {
                SCOPED_TRACE(mode == 0 ? "408 by record file" : "408 by time");
                // Cleared before the start, so the playback opens without the password and only
                // the 408 request below can hand it to the player.
                CPlayBackDataManage::GetInstance()->SetPlaybackSvacInfo(kWindow, PLAYBACK_SVAC_INFO{});
                // A play id distinct for every combination: length × 10, plus 2 with the flag on,
                // plus the mode; 255 bytes with the flag on, by time, gives 2553.
                const int32_t playId = int32_t(length) * 10 + (roi ? 2 : 0) + mode;
                const int32_t start = 1700000000;
                if (mode == 0) {
                    PLAYBACK_FILE_INFO file;
                    file.lDevID = dev;
                    file.nWindow = kWindow;
                    RECORD_FILE_INFO item;
                    std::memset(&item, 0, sizeof item);
                    item.startTime = start;
                    item.endTime = start + 60;
                    file.items.push_back(item);
                    // Stored under the play id that the REQ_PB_START request names.
                    pbStore->SetPlaybackFileInfo(playId, file);
                } else {
                    PLAYBACK_TIME_INFO t;
                    std::memset(&t, 0, sizeof t);
                    t.lDevID = dev;
                    t.nWindow = kWindow;
                    t.tStart = start;
                    t.tEnd = start + 60;
                    pbStore->SetPlaybackTimeInfo(playId, &t);
                }
                MDL_MSG play = MakeMdlMsg(REQ_PB_START, MSG_REQUEST, MDL_GUI, MDL_PLAYBACK);
                play.nPayload[pbbus::kPlayId] = playId;
                play.nPayload[pbbus::kMode] = mode == 0 ? pbbus::MODE_PLAY_FILE : pbbus::MODE_PLAY_TIME;
                play.nPayload[pbbus::kFlag] = 1;
                ASSERT_EQ(playback.Enqueue(&play), 0);
                ASSERT_EQ(playback.ProcessOne(), 0);
                // The start must answer with 0; otherwise the 408 request below would have no
                // session to reach.
                ASSERT_EQ(ReplyResult(router.Drain(), REQ_PB_START), 0);

                pbStore->SetPlaybackSvacInfo(kWindow, stored);
                MDL_MSG apply = MakeMdlMsg(REQ_PB_SVAC_SHOW, MSG_REQUEST, MDL_GUI, MDL_PLAYBACK);
                apply.nPayload[pbbus::kPlayId] = playId;
                apply.nPayload[pbbus::kMode] = mode;
                // The window goes in a field of its own, from which the module finds port 64 +
                // window.
                apply.nPayload[pbbus::kSvacPortWindow] = kWindow;
                fakeReset(false);
                ASSERT_EQ(playback.Enqueue(&apply), 0);
                ASSERT_EQ(playback.ProcessOne(), 0);
                EXPECT_NE(FakeCalls().find(want + pbPort), std::string::npos) << "408: " << FakeCalls();
                EXPECT_EQ(ReplyResult(router.Drain(), REQ_PB_SVAC_SHOW), 0);

                MDL_MSG stop = MakeMdlMsg(REQ_PB_STOP, MSG_REQUEST, MDL_GUI, MDL_PLAYBACK);
                stop.nPayload[pbbus::kPlayId] = playId;
                stop.nPayload[pbbus::kMode] = play.nPayload[pbbus::kMode];
                stop.nPayload[pbbus::kWindow] = kWindow;
                ASSERT_EQ(playback.Enqueue(&stop), 0);
                ASSERT_EQ(playback.ProcessOne(), 0);
                router.Drain();
                // The stop must leave no playback session behind, so the next mode starts from
                // nothing.
                ASSERT_FALSE(playback.HasSession(dev, 0));
            }
        }
    }
    CPlayBackHandle::ReleaseInstance();
}
