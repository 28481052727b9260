// Decode channels and their manager over the real player library and a
// scripted one: the picture hand-off, the window bookkeeping, the choice of
// player, live-port allocation, the decode-password report and the talk
// stream steps.
#include "livevideo_fixture.h"

#include "logic/runtimeregistry.h"
#include "media/decodechannel.h"
#include "media/newplayer.h"

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace lv;

static auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnv);

namespace {

class DecodeChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        mgr = CDecodeChannelManager::GetInstance();
        ASSERT_TRUE(mgr->CreateChannels(80));
        resetFake = HookOf<void (*)(bool)>(AppFolder::Get().fakePlayer, "FakePlay_Reset");
        ASSERT_NE(resetFake, nullptr);
        resetFake(false);
    }

    std::string FakeCalls()
    {
        auto calls = HookOf<void (*)(char*, int)>(AppFolder::Get().fakePlayer, "FakePlay_Calls");
        char buf[4096] = {};
        calls(buf, sizeof buf);
        return buf;
    }

    // Every waiting GUI message of one code.
    std::vector<CMD_MSG> Inbox(int code)
    {
        std::vector<CMD_MSG> out;
        CMD_MSG m;
        while (CRuntimeRegistry::GetInstance()->TakeFirstGuiMessage(&m) == 0)
            if (m.nCmdCode == code)
                out.push_back(m);
        return out;
    }

    CDecodeChannelManager* mgr = nullptr;
    void (*resetFake)(bool) = nullptr;
};

// A pane widget whose drawn area (inset 2 px) is width x height.
std::unique_ptr<QWidget> MakePane(int w = kWidth, int h = kHeight)
{
    auto pane = std::make_unique<QWidget>();
    pane->resize(w + 4, h + 4);
    pane->show();
    return pane;
}

} // namespace

TEST_F(DecodeChannels, ChannelTableAndLivePortsAreBounded)
{
    EXPECT_FALSE(mgr->CreateChannels(81));
    EXPECT_EQ(mgr->GetChannel(-1), nullptr);
    EXPECT_EQ(mgr->GetChannel(80), nullptr);
    ASSERT_NE(mgr->GetChannel(79), nullptr);
    EXPECT_EQ(mgr->GetChannel(79)->Port(), 79);

    for (int p = 0; p < 63; ++p)
        mgr->SetPortFree(p, false);
    int port = -1;
    EXPECT_EQ(mgr->GetFreePort(&port), 0);
    EXPECT_EQ(port, 63);
    mgr->SetPortFree(63, false);
    EXPECT_EQ(mgr->GetFreePort(&port), -1) << "ports 64-79 are never handed out for live video";
    // Out-of-range ports (a failed session's -1) change nothing.
    mgr->SetPortFree(-1, true);
    mgr->SetPortFree(64, true);
    EXPECT_EQ(mgr->GetFreePort(&port), -1);
    for (int p = 0; p < 64; ++p)
        mgr->SetPortFree(p, true);
    EXPECT_EQ(mgr->GetFreePort(&port), 0);
    EXPECT_EQ(port, 0);
}

// Sessions opening at once on several threads each take a port of their own.
TEST_F(DecodeChannels, PortsTakenAtOnceAreNeverShared)
{
    std::vector<std::vector<int>> got(8);
    std::vector<std::thread> threads;
    for (auto& mine : got)
        threads.emplace_back([&mine, this] {
            for (int i = 0; i < 9; ++i) {
                int port = -1;
                if (mgr->TakeFreePort(&port) == 0)
                    mine.push_back(port);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<int> all;
    size_t count = 0;
    for (const auto& mine : got) {
        all.insert(mine.begin(), mine.end());
        count += mine.size();
    }
    EXPECT_EQ(count, 64u) << "72 takes, 64 live ports";
    EXPECT_EQ(all.size(), 64u);
    for (int p = 0; p < 64; ++p)
        mgr->SetPortFree(p, true);
}

TEST_F(DecodeChannels, WindowsAreKeptOncePerHandle)
{
    CDecodeChannel* ch = mgr->GetChannel(5);
    auto pa = MakePane(), pb = MakePane(), pc = MakePane();
    QWidget *a = pa.get(), *b = pb.get(), *c = pc.get();
    ch->AddDisplayWnd(a, nullptr);
    ch->AddDisplayWnd(a, nullptr);
    ch->AddDisplayWnd(b, c);
    EXPECT_EQ(ch->MainWndCount(), 2);
    EXPECT_EQ(ch->PartnerWndCount(), 1);
    EXPECT_TRUE(ch->HasDisplayWnd(a));
    EXPECT_FALSE(ch->HasDisplayWnd(c)) << "partner windows are not main windows";
    EXPECT_EQ(ch->RemoveDisplayWnd(a, nullptr), 1);
    EXPECT_EQ(ch->RemoveDisplayWnd(a, nullptr), 1);
    EXPECT_EQ(ch->RemoveDisplayWnd(nullptr, c), 1);
    EXPECT_EQ(ch->PartnerWndCount(), 0);
    ch->RemoveAllDisplayWnds();
    EXPECT_EQ(ch->MainWndCount(), 0);
    QApplication::processEvents();
}

// The hand-off copies exactly what the callback's length covers: one picture,
// or one plus the half-size partner picture; anything else is dropped.
TEST_F(DecodeChannels, FrameHandOffByLength)
{
    struct Case {
        const char* what;
        int extra;        // bytes beyond w*h*3/2 (negative: short)
        bool main, partner;
    } cases[] = {
        {"one picture", 0, true, false},
        {"picture and partner", 152064, true, true},
        {"picture and more than a partner", 152064 + 100, true, true},
        {"short by one byte", -1, false, false},
        {"picture and a cut partner", 1000, false, false},
    };
    constexpr int w = 704, h = 576, size = w * h * 3 / 2;
    static_assert(size == 608256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDecodeChannel* ch = mgr->GetChannel(6);
        auto mainPane = MakePane(), partnerPane = MakePane();
        ch->AddDisplayWnd(mainPane.get(), partnerPane.get());
        // Only the bytes the length covers exist: a buffer of exactly that
        // size, so any read past it is caught by the address sanitizer.
        std::vector<unsigned char> buf(size_t(size + c.extra), 0x80);
        CDecodeChannel::OnDecodeFrame(6, buf.data(), int(buf.size()), w, h, 0, 0, ch);
        // Pictures that arrived are drawn at the next 40 ms tick: the view
        // appears only for windows that got one.
        const bool mainShown = WaitGui([&] { return VideoView(mainPane.get()) != nullptr; },
                                       std::chrono::milliseconds(c.main ? 5000 : 300));
        const bool partnerShown = WaitGui([&] { return VideoView(partnerPane.get()) != nullptr; },
                                          std::chrono::milliseconds(c.partner ? 5000 : 300));
        EXPECT_EQ(mainShown, c.main);
        EXPECT_EQ(partnerShown, c.partner);
        ch->RemoveAllDisplayWnds();
        QApplication::processEvents();
    }
}

TEST_F(DecodeChannels, RecordingKeyIsParsedWithBounds)
{
    struct Case {
        const char* path;
        int key;
    } cases[] = {
        {"/rec/03_Door_2_20240101_101010.h264", 3},
        {"03_Door_2_20240101_101010.h264", 3},
        {"/rec_5/9_x.h264", 9},
        {"/rec/12_x.h264", -1},
        {"/rec/-3_x.h264", -1},
        {"/rec/x_1.h264", -1},
        {"/rec/_x.h264", -1},
        {"/rec/003_x.h264", -1},
        {"/rec/nounderscore.h264", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDecodeSoftChannel::RecordingKeyFromPath(c.path), c.key) << c.path;
}

TEST_F(DecodeChannels, FileChoosesThePlayerOfItsKeyOrTheDefault)
{
    CDecodeChannel* ch = mgr->GetChannel(64);
    // Key 1's plug-in names the scripted player.
    EXPECT_TRUE(ch->OpenFile("/rec/01_Door_1_20240101_101010.h264"));
    EXPECT_EQ(ch->PlayerId(), kFakePlayer);
    EXPECT_NE(FakeCalls().find("OpenFileEx(64)"), std::string::npos);
    EXPECT_TRUE(ch->CloseFile());
    // A key out of range must not index the key tables: the default player
    // (id 0, the real one) is asked, which refuses a file that is not there.
    for (const char* bad : {"/rec/12_x.h264", "/rec/-3_x.h264"}) {
        EXPECT_FALSE(ch->OpenFile(bad)) << bad;
        EXPECT_EQ(ch->PlayerId(), kRealPlayer) << bad;
    }
    // Paths are handed over whole or not at all.
    std::string longPath(5000, 'a');
    EXPECT_FALSE(ch->OpenFile(longPath.c_str()));
    EXPECT_FALSE(ch->OpenFile(nullptr));
}

TEST_F(DecodeChannels, StreamLifecycleAndPause)
{
    CDecodeChannel* ch = mgr->GetChannel(7);
    EXPECT_TRUE(ch->CloseStream()) << "closing a channel with nothing open succeeds";
    ASSERT_TRUE(ch->OpenStream(kCamOnRealPlayer, true));
    EXPECT_EQ(ch->PlayerId(), kRealPlayer);
    EXPECT_TRUE(ch->OpenStream(kCamOnRealPlayer, true)) << "a second open of an open stream is a no-op";
    auto pane = MakePane();
    ch->AddDisplayWnd(pane.get(), nullptr);
    ASSERT_TRUE(ch->Play());
    const char bytes[16] = {0, 0, 1, char(0xFC), 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(ch->InputData(bytes, sizeof bytes));
    ASSERT_TRUE(ch->Pause(true));
    EXPECT_FALSE(ch->InputData(bytes, sizeof bytes)) << "input is refused while paused";
    ASSERT_TRUE(ch->Pause(false));
    EXPECT_TRUE(ch->InputData(bytes, sizeof bytes));
    ASSERT_TRUE(ch->Pause(true));
    EXPECT_TRUE(ch->Stop());
    EXPECT_EQ(ch->MainWndCount(), 0) << "Stop removes every display window";
    EXPECT_TRUE(ch->InputData(bytes, sizeof bytes)) << "Stop ends the pause";
    EXPECT_TRUE(ch->CloseStream());
    EXPECT_FALSE(ch->IsOpened());
    QApplication::processEvents();
}

// The decode-password callback reaches the manager from the player that
// really decodes the port, not only from player 0.
TEST_F(DecodeChannels, DecodePasswordIsReportedFromTheChannelsOwnPlayer)
{
    auto fire = HookOf<bool (*)(int, int)>(AppFolder::Get().fakePlayer, "FakePlay_FirePassword");
    ASSERT_NE(fire, nullptr);
    Inbox(NTF_DECODE_PASSWORD);
    uint32_t now = 1000;
    mgr->SetClock([&] { return now; });
    CDecodeChannel* ch = mgr->GetChannel(9);
    ASSERT_TRUE(ch->OpenStream(kCamOnFakePlayer, true));
    ASSERT_EQ(ch->PlayerId(), kFakePlayer);
    ASSERT_TRUE(fire(9, 77));
    auto got = Inbox(NTF_DECODE_PASSWORD);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].nMsgKind, MSG_NOTIFY);
    EXPECT_EQ(got[0].nPayload[kPayloadChannel], 9);
    EXPECT_EQ(got[0].nPayload[kPayloadDevice], 77);
    EXPECT_TRUE(ch->CloseStream());
    mgr->SetClock(nullptr);
}

TEST_F(DecodeChannels, RepeatedDecodeErrorsAreThrottledPerPortAndCode)
{
    struct Step {
        int port, code;
        uint32_t at;
        bool reported;
    } steps[] = {
        {10, 5, 0, true},  {10, 5, 10, false}, {10, 5, 11, true},  // same code: once per 11 s
        {10, 6, 12, true},                                         // another code: at once
        {11, 6, 12, true},                                         // another port: its own record
        {80, 6, 13, false}, {-1, 6, 13, false}, {99, 1, 13, false} // outside the table: ignored
    };
    Inbox(NTF_DECODE_PASSWORD);
    uint32_t now = 0;
    mgr->SetClock([&] { return now; });
    for (const Step& s : steps) {
        now = 100000 + s.at;
        mgr->HandleDecodeError(s.port, s.code);
        EXPECT_EQ(Inbox(NTF_DECODE_PASSWORD).size(), s.reported ? 1u : 0u)
            << "port " << s.port << " code " << s.code << " at " << s.at;
    }
    CDecodeChannelManager::OnNeedDecodePassword(10, 5, nullptr);
    EXPECT_TRUE(Inbox(NTF_DECODE_PASSWORD).empty()) << "no manager, no report";
    mgr->SetClock(nullptr);
}

TEST_F(DecodeChannels, TalkStreamSteps)
{
    EXPECT_TRUE(mgr->OpenTalkStream(99, kFakePlayer));
    EXPECT_EQ(FakeCalls(), "OpenStream(99);SetStreamOpenMode(99);SetDisplayBuf(99);StartPlay(99);PlaySound(99);");
    resetFake(false);
    EXPECT_TRUE(mgr->CloseTalkStream(99, kFakePlayer));
    EXPECT_EQ(FakeCalls(), "StopSound(-1);StopPlay(99);CloseStream(99);");

    // A failing PlaySound stops and closes the stream again.
    resetFake(true);
    EXPECT_FALSE(mgr->OpenTalkStream(100, kFakePlayer));
    EXPECT_EQ(FakeCalls(),
              "OpenStream(100);SetStreamOpenMode(100);SetDisplayBuf(100);StartPlay(100);PlaySound(100);"
              "StopPlay(100);CloseStream(100);");

    EXPECT_FALSE(mgr->OpenTalkStream(99, 7)) << "no player library with that id";
    EXPECT_FALSE(mgr->CloseTalkStream(99, 7));
    EXPECT_TRUE(mgr->StopAllSound());
}

// Frames fed by hand through the real player reach the pane: the pattern's
// colours at their places, the zoomed quadrant filling the pane, and the
// outline drawn in green over the picture.
TEST_F(DecodeChannels, FedFramesAreDrawnZoomedAndOutlined)
{
    TempDir tmp;
    const Sample sample = MakeSample(tmp);
    ASSERT_GT(sample.frames, 10);
    CDecodeChannel* ch = mgr->GetChannel(12);
    auto pane = MakePane();
    ch->AddDisplayWnd(pane.get(), nullptr);
    ASSERT_TRUE(ch->OpenStream(kCamOnRealPlayer, true));
    ASSERT_TRUE(ch->Play());
    auto feed = [&] { return ch->InputData(sample.framed.data(), int(sample.framed.size())); };

    ASSERT_TRUE(feed());
    ASSERT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); })) << "the pattern's quadrants";
    EXPECT_EQ(Shown(pane.get()).size(), QSize(kWidth, kHeight)) << "drawn area = pane inset by 2 px";

    // The top-left quarter of the window, in window pixels.
    ch->SetZoomRect(pane.get(), 0, 0, kWidth / 2, kHeight / 2, true);
    ASSERT_TRUE(feed());
    EXPECT_TRUE(WaitGui([&] { return ShowsOnly(pane.get(), Qt::red); })) << "the zoomed quadrant fills the pane";
    ch->SetZoomRect(pane.get(), 0, 0, 0, 0, false);
    ASSERT_TRUE(feed());
    EXPECT_TRUE(WaitGui([&] { return ShowsQuadrants(pane.get()); })) << "zoom off shows the whole picture";

    ch->SetOutlineRect(pane.get(), 20, 30, 120, 100);
    ASSERT_TRUE(feed());
    auto outlineAt = [&](int x, int y) { return Shown(pane.get()).pixelColor(x, y) == QColor(0, 255, 0); };
    EXPECT_TRUE(WaitGui([&] { return outlineAt(20, 60) && outlineAt(70, 30) && outlineAt(120, 60); }));
    EXPECT_TRUE(Near(Shown(pane.get()).pixelColor(70, 60), Qt::red)) << "inside the outline the picture stays";
    ch->SetOutlineRect(pane.get(), 50, 50, 50, 50);
    ASSERT_TRUE(feed());
    EXPECT_TRUE(WaitGui([&] { return Near(Shown(pane.get()).pixelColor(20, 60), Qt::red); }))
        << "equal corners remove the outline";

    EXPECT_TRUE(ch->Stop());
    EXPECT_TRUE(ch->CloseStream());
    QApplication::processEvents();
}
