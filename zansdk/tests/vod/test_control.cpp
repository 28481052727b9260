// The 38 control operations of the playback engine against the simulated
// device, on a session with an open player (a recording stand-in, so every
// player call can be checked) and on one without: the result of each slot,
// the requests that wait for the player, the time from the player, and the
// switch of direction.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_player.h"
#include "../link/link_hold.h"
#include "link/CommandTable.h"
#include "link/VarnProtocolInstance.h"
#include "vod_rig.h"

namespace vodtest {
namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;

std::mutex g_playersMu;
std::vector<std::unique_ptr<FakePlayer>> g_players;
int g_destroyed = 0;

IPlayerInterface* CreateFake()
{
    std::lock_guard<std::mutex> lock(g_playersMu);
    g_players.push_back(std::make_unique<FakePlayer>());
    g_players.back()->specialData = int32_t((24u << 26) | (5u << 22) | (17u << 17) | (13u << 12) | (45u << 6) | 30u);
    return g_players.back().get();
}

// The players stay alive (for inspection) until the test ends.
int DestroyFake(IPlayerInterface*)
{
    std::lock_guard<std::mutex> lock(g_playersMu);
    ++g_destroyed;
    return 0;
}

FakePlayer* Player(size_t i)
{
    std::lock_guard<std::mutex> lock(g_playersMu);
    return i < g_players.size() ? g_players[i].get() : nullptr;
}

void Draw(int32_t, void*, void*) {}

class Control : public VodTest {
protected:
    void SetUp() override
    {
        VodTest::SetUp();
        SetVODPlayerFactory(&CreateFake, &DestroyFake);
    }
    void TearDown() override
    {
        VodTest::TearDown();
        std::lock_guard<std::mutex> lock(g_playersMu);
        g_players.clear();
        g_destroyed = 0;
    }
    // A long recording of filler bytes (the stand-in player reads nothing),
    // streamed slowly so that the link is busy for the whole test.
    devsim::PlaybackConfig Filler()
    {
        devsim::PlaybackConfig config;
        config.recording.assign(40 + 4000000, 0x5A);
        config.chunk = 2048;
        config.interval = 5ms;
        return config;
    }
};

struct Row {
    int slot;
    const char* name;
    std::function<int(CNetVODEngine*, int)> call;
    int withPlayer;
    int withoutPlayer;
};

// Every slot with what it gives with an open player and without one.
TEST_F(Control, EverySlotWithAndWithoutAPlayer)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(Filler()));
    TempDir dir;
    const std::string save = dir.file("save.bin");
    const std::string picture = dir.file("picture.bmp");
    const ZXR_TIME time = {2024, 5, 17, 13, 50, 0};
    static int value = 0;
    static uint32_t pos = 0;
    static int64_t wide = 0;
    static ZXR_TIME now = {};
    static uint8_t condition[112] = {};
    static uint8_t result[64] = {};
    const std::vector<Row> rows = {
        {6, "PlayStart", [](CNetVODEngine* e, int h) { return e->PlayStart(h, 0, &value); }, 0, 0},
        {7, "PlayStop", [](CNetVODEngine* e, int h) { return e->PlayStop(h); }, 0, 0},
        {8, "Pause", [](CNetVODEngine* e, int h) { return e->Pause(h); }, 0, 0},
        {9, "Resume", [](CNetVODEngine* e, int h) { return e->Resume(h); }, 0, 0},
        {10, "SetPos", [](CNetVODEngine* e, int h) { return e->SetPos(h, 50); }, 0, 0},
        {11, "GetPos", [](CNetVODEngine* e, int h) { return e->GetPos(h, &pos); }, 0, 0},
        {12, "Fast", [](CNetVODEngine* e, int h) { return e->Fast(h); }, 0, 0},
        {13, "Slow", [](CNetVODEngine* e, int h) { return e->Slow(h); }, 0, 0},
        {14, "OneByOne", [](CNetVODEngine* e, int h) { return e->OneByOne(h); }, 0, 0},
        {15, "Normal", [](CNetVODEngine* e, int h) { return e->Normal(h); }, 0, 0},
        {16, "PlaySound", [](CNetVODEngine* e, int h) { return e->PlaySound(h); }, 0, 0},
        {17, "StopSound", [](CNetVODEngine* e, int h) { return e->StopSound(h); }, 0, 0},
        {18, "PlaySoundShare", [](CNetVODEngine* e, int h) { return e->PlaySoundShare(h); }, 0, 0},
        {19, "StopSoundShare", [](CNetVODEngine* e, int h) { return e->StopSoundShare(h); }, 0, 0},
        {20, "SetVolume", [](CNetVODEngine* e, int h) { return e->SetVolume(h, 0x12345); }, 0, 0},
        {21, "GetPlayedTime", [](CNetVODEngine* e, int h) { return e->GetPlayedTime(h, &value); }, 0, -2},
        {22, "GetPlayedFrames", [](CNetVODEngine* e, int h) { return e->GetPlayedFrames(h, &value); }, 0, -2},
        {23, "GetInfoValue1", [](CNetVODEngine* e, int h) { return e->GetInfoValue1(h, &value); }, 0, 0},
        {24, "GetInfoValue2", [](CNetVODEngine* e, int h) { return e->GetInfoValue2(h, &value); }, 0, 0},
        {25, "ThrowBFrameNum", [](CNetVODEngine* e, int h) { return e->ThrowBFrameNum(h, 2); }, 0, 0},
        {26, "SendControl30122", [](CNetVODEngine* e, int h) { return e->SendControl30122(h, 77); }, 0, 0},
        {27, "ResetPlayerBuffers", [](CNetVODEngine* e, int h) { return e->ResetPlayerBuffers(h, 1, 2); }, 0, 0},
        {28, "GetTotalLength", [](CNetVODEngine* e, int h) { return e->GetTotalLength(h, &value); }, 0, 0},
        {29, "SetTime", [&](CNetVODEngine* e, int h) { return e->SetTime(h, &time); }, 0, 0},
        {30, "GetTimeTotalLength", [](CNetVODEngine* e, int h) { return e->GetTimeTotalLength(h, &wide); }, 0, 0},
        {31, "SetDataCallBack", [](CNetVODEngine* e, int h) { return e->SetDataCallBack(h, nullptr, nullptr); }, 0, 0},
        {32, "SetDataCallBack2", [](CNetVODEngine* e, int h) { return e->SetDataCallBack2(h, nullptr, nullptr); }, 0,
         0},
        {33, "RigisterDrawFun", [](CNetVODEngine* e, int h) { return e->RigisterDrawFun(h, &Draw, nullptr); }, 0, -2},
        {34, "CapturePictureOnDisplay",
         [&](CNetVODEngine* e, int h) { return e->CapturePictureOnDisplay(h, picture.c_str()); }, 0, 0},
        {35, "GetPlayerPort", [](CNetVODEngine* e, int h) { return e->GetPlayerPort(h, &value); }, 0, -2},
        {36, "RefreshPlay", [](CNetVODEngine* e, int h) { return e->RefreshPlay(h); }, 0, -2},
        {37, "StartSaveFile", [&](CNetVODEngine* e, int h) { return e->StartSaveFile(h, save.c_str()); }, 0, 0},
        {38, "StopSaveFile", [](CNetVODEngine* e, int h) { return e->StopSaveFile(h); }, 0, 0},
        {39, "GetCurrentTime", [](CNetVODEngine* e, int h) { return e->GetCurrentTime(h, &now); }, 0, -2},
        {40, "CapturePicture", [&](CNetVODEngine* e, int h) { return e->CapturePicture(h, picture.c_str()); }, 0,
         -2},
        {41, "QueryByGuid", [](CNetVODEngine* e, int h) { return e->QueryByGuid(h, condition, result); }, 0, 0},
        // Without a player and without a time there is nothing to switch from.
        {43, "SwitchToReverse", [](CNetVODEngine* e, int h) { return e->SwitchToReverse(h, nullptr); }, 0, -1},
        {42, "SwitchToForward", [](CNetVODEngine* e, int h) { return e->SwitchToForward(h, nullptr); }, 0, -1},
    };
    std::vector<int> slots;
    for (const Row& r : rows)
        slots.push_back(r.slot);
    std::sort(slots.begin(), slots.end());
    std::vector<int> all;
    for (int s = 6; s <= 43; ++s)
        all.push_back(s);
    ASSERT_EQ(slots, all) << "every control slot needs exactly one row";
    ASSERT_EQ(int(rows.size()), kVODControlSlots);

    const int withPlayer = Start(TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime, kWindow));
    ASSERT_GE(withPlayer, 0) << LastError();
    const int without = Start(TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime));
    ASSERT_GE(without, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPlayerPort(withPlayer, &value) == 0; }, 5s));
    EXPECT_EQ(value, FakePlayer::kPort);
    ASSERT_TRUE(WaitUntil([&] { return service->DataSent() > 8192; }, 5s));

    // The operations that pause the link go first, while data still flows
    // (a stop, slot 7, ends the device's data).
    auto pauses = [](int slot) { return slot == 29 || slot == 42 || slot == 43 || slot == 10; };
    std::vector<const Row*> order;
    for (const Row& r : rows)
        if (pauses(r.slot))
            order.push_back(&r);
    for (const Row& r : rows)
        if (!pauses(r.slot))
            order.push_back(&r);
    for (const Row* r : order) {
        EXPECT_EQ(r->call(engine, withPlayer), r->withPlayer) << r->slot << " " << r->name << " with a player";
        EXPECT_EQ(r->call(engine, without), r->withoutPlayer) << r->slot << " " << r->name << " without a player";
    }
    EXPECT_EQ(engine->Pause(1000), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    int empty = 0;
    while (empty < kMaxVODSessions - 1 && (engine->GetPos(empty, &pos) == 0 || LastError() != uint32_t(ZAN_ERR_ORDER)))
        ++empty;
    EXPECT_EQ(engine->Fast(empty), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));

    // What the open player was asked.
    FakePlayer* player = Player(0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->Count("SetVolume"), 1);
    EXPECT_EQ(player->Count("ReversePlay"), 1);   // the switch to reverse
    EXPECT_GE(player->Count("Play"), 2);           // the opening and the switch forward
    EXPECT_EQ(player->Count("ThrowBFrameNum"), 1);
    EXPECT_EQ(player->Count("RigisterDrawFun"), 1);
    const auto text = service->ControlsOf(0x30122);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0].value, 77u);
    EXPECT_EQ(service->ControlsOf(0x30126).size(), 1u);
    EXPECT_EQ(service->ControlsOf(0x30125).size(), 1u);
}

// Requests made before the player opens wait for it: two steps faster and
// one slower make one Fast; sound and volume follow in their order. The
// player opens on the header, gets the end mark and reports no data left.
TEST_F(Control, PendingRequestsApplyWhenThePlayerOpens)
{
    devsim::PlaybackConfig config;
    config.recording.assign(40 + 10000, 0x11);
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    devsim::PlaybackScript hold;
    hold.holdHeader = true;
    service->Script(hold);
    Sink sink;
    const int handle = Start(TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime, kWindow), &sink);
    ASSERT_GE(handle, 0) << LastError();
    EXPECT_EQ(engine->Fast(handle), 0);
    EXPECT_EQ(engine->Fast(handle), 0);
    EXPECT_EQ(engine->Slow(handle), 0);
    EXPECT_EQ(engine->PlaySound(handle), 0);
    EXPECT_EQ(engine->SetVolume(handle, 0x12345), 0);
    EXPECT_EQ(engine->ThrowBFrameNum(handle, 3), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    int port = -1;
    EXPECT_EQ(engine->GetPlayerPort(handle, &port), -2);
    service->Release();

    ASSERT_TRUE(WaitUntil([&] { return Pos(handle) == 100; }, 10s)) << Pos(handle);
    FakePlayer* player = Player(0);
    ASSERT_NE(player, nullptr);
    std::vector<std::string> calls;
    for (const std::string& c : player->Calls()) {
        if (c != "InputData" && c != "GetSourceBufferRemain")
            calls.push_back(c);
    }
    const std::vector<std::string> opening = {"GetSdkVersion", "SetDisplayCallBack", "SetStreamOpenMode",
                                              "OpenStream", "SetDisplayBuf", "ResetSourceBuffer", "Play", "GetPort",
                                              "Fast", "PlaySound", "SetVolume", "InputEnd"};
    EXPECT_EQ(calls, opening);
    EXPECT_EQ(player->Count("GetSourceBufferRemain"), 1);
    EXPECT_EQ(player->inputBytes.load(), 10000u);
    EXPECT_EQ(sink.Bytes(VOD_DATA_STREAM), 10000u);
    EXPECT_TRUE(service->WaitForStreamsEnded(1, 5s));   // finished: the link closes
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PLAYBACK), 0);
    Stop(handle);
    EXPECT_EQ(g_destroyed, 1);
}

// The time of the shown picture, a late data callback that gets the stored
// header at once, and a switch to the current direction that sends nothing.
TEST_F(Control, CurrentTimeLateCallbackAndDirection)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(Filler()));
    const int handle = Start(TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime, kWindow));
    ASSERT_GE(handle, 0) << LastError();
    int port = -1;
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPlayerPort(handle, &port) == 0; }, 5s));
    ZXR_TIME t = {};
    ASSERT_EQ(engine->GetCurrentTime(handle, &t), 0);
    EXPECT_EQ(t.dwYear, 2024u);
    EXPECT_EQ(t.dwMonth, 5u);
    EXPECT_EQ(t.dwDay, 17u);
    EXPECT_EQ(t.dwHour, 13u);
    EXPECT_EQ(t.dwMinute, 45u);
    EXPECT_EQ(t.dwSecond, 30u);
    EXPECT_EQ(engine->GetCurrentTime(handle, nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));

    Sink late;
    ASSERT_EQ(engine->SetDataCallBack2(handle, &Sink::Callback, &late), 0);
    auto blocks = late.Take();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].first, VOD_DATA_HEADER);
    EXPECT_EQ(blocks[0].second.size(), 40u);

    const size_t before = service->Controls().size();
    EXPECT_EQ(engine->SwitchToForward(handle, &t), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
    ASSERT_EQ(engine->SwitchToReverse(handle, nullptr), 0) << LastError();
    EXPECT_EQ(late.Count(VOD_DATA_REVERSE), 1u);
    ASSERT_TRUE(service->WaitForControls(0x30108, 1, 5s));
    std::vector<uint32_t> sent;
    const auto controls = service->Controls();
    for (size_t i = before; i < controls.size(); ++i)
        if (controls[i].command != 0x30109)
            sent.push_back(controls[i].command);
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x30107, 0x30126, 0x30108}));
    const auto body = service->ControlsOf(0x30126)[0].body;
    ASSERT_EQ(body.size(), 24u);
    EXPECT_EQ(vodwire::GetBe32(body.data() + 20), 30u);
    // In reverse, a position is counted from the end.
    ASSERT_EQ(engine->SetPos(handle, 30), 0);
    ASSERT_TRUE(service->WaitForControls(0x30105, 1, 15s));
    EXPECT_EQ(service->ControlsOf(0x30105)[0].value, 30u);
    // And back, with the time of the shown picture.
    ASSERT_EQ(engine->SwitchToForward(handle, nullptr), 0) << LastError();
    EXPECT_EQ(late.Count(VOD_DATA_FORWARD), 1u);
    ASSERT_TRUE(service->WaitForControls(0x30125, 1, 5s));
    EXPECT_EQ(vodwire::GetBe32(service->ControlsOf(0x30125)[0].body.data()), 2024u);

    // The player's draw calls reach the application's draw callback, with
    // the play handle, through the player's port.
    struct Drawn {
        int32_t handle = -1;
        void* dc = nullptr;
    } drawn;
    auto draw = [](int32_t h, void* dc, void* user) {
        auto* d = static_cast<Drawn*>(user);
        d->handle = h;
        d->dc = dc;
    };
    ASSERT_EQ(engine->RigisterDrawFun(handle, draw, &drawn), 0);
    FakePlayer* player = Player(0);
    ASSERT_NE(player, nullptr);
    PlayerDrawFun function = player->drawFunction.load();
    ASSERT_NE(function, nullptr);
    int dc = 0;
    function(FakePlayer::kPort, &dc, player->drawUser.load());
    EXPECT_EQ(drawn.handle, handle);
    EXPECT_EQ(drawn.dc, &dc);
    ASSERT_EQ(engine->RigisterDrawFun(handle, nullptr, nullptr), 0);
    EXPECT_EQ(player->drawFunction.load(), nullptr);
}

// A device that stops reading the playback link leaves a control send
// waiting for seconds. A close meanwhile cuts that send instead of waiting
// behind it, and a second operation on the same session, waiting behind
// the first, fails at the close too.
TEST_F(Control, CloseCutsAControlSendToADeviceThatStoppedReading)
{
    SetLinkSendBufferForTest(8 << 10);
    devsim::PlaybackConfig config = Filler();
    config.receiveBuffer = 4 << 10;
    StartDevice(config);
    const int handle = Start(FileParam(VOD_KIND_DOWNLOAD_FILE));
    SetLinkSendBufferForTest(0);
    ASSERT_GE(handle, 0) << LastError();
    service->PauseReading(true);
    halvex::test::SendUntilStuck first([&] { return engine->SendControl30122(handle, 7); });
    ASSERT_TRUE(first.WaitStuck(300ms, 10s)) << first.Sent() << " sends";
    std::atomic<int> secondRc{0};
    std::atomic<int64_t> secondDoneAt{0};
    std::thread second([&] {
        secondRc = engine->PlayStop(handle);
        secondDoneAt = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    // Time for the second operation to begin; if it has not, the close
    // refuses it, which the checks below accept as well.
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    Stop(handle);
    const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto sendTook = first.Join(start);
    second.join();
    const std::chrono::steady_clock::time_point secondAt{std::chrono::steady_clock::duration(secondDoneAt.load())};
    const auto secondTook = std::chrono::duration_cast<std::chrono::milliseconds>(secondAt - start);
    service->PauseReading(false);
    EXPECT_LT(stopTook, 1000ms) << stopTook.count() << " ms";
    EXPECT_LT(sendTook, 1000ms) << sendTook.count() << " ms";
    EXPECT_LT(secondTook, 1000ms) << secondTook.count() << " ms";
    EXPECT_EQ(secondRc.load(), -1);
}

// A query whose fetch the device does not answer waits on the user's link,
// which a close of the session cannot cut: the close does not wait for it.
TEST_F(Control, CloseDoesNotWaitForAQueryTheDeviceKeepsUnanswered)
{
    StartDevice(Filler());
    const int handle = Start(FileParam(VOD_KIND_DOWNLOAD_FILE));
    ASSERT_GE(handle, 0) << LastError();
    devsim::Reply answer;
    answer.body.assign(vodwire::kQueryReplySize, 0);
    devsim::HeldReply held(answer, 8s);
    device.SetHandler(vodwire::kCmdQueryFetch, held.handler());
    std::thread query([&] {
        uint8_t condition[vodwire::kQueryConditionSize] = {};
        uint8_t result[vodwire::kQueryResultSize] = {};
        engine->QueryByGuid(handle, condition, result);
    });
    ASSERT_TRUE(held.WaitAsked(5s));
    const auto start = std::chrono::steady_clock::now();
    Stop(handle);
    const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    held.Release();
    query.join();
    EXPECT_LT(stopTook, 1000ms) << stopTook.count() << " ms";
}

// A control operation has found the playback link and is about to send on
// it when the device drops the link: the command thread ends with it. The
// link the operation holds must stay valid until it left (the close frees
// it); freed under it, the send shows as a use after free under
// AddressSanitizer.
TEST_F(Control, ControlOperationsRunWhileTheDeviceEndsTheRecording)
{
    StartDevice(Filler());
    const int handle = Start(FileParam(VOD_KIND_DOWNLOAD_FILE));
    ASSERT_GE(handle, 0) << LastError();
    linkhold::LinkHold hold;
    std::atomic<int> rc{0};
    std::thread control([&] {
        hold.Arm();
        rc = engine->SendControl30122(handle, 7);
    });
    EXPECT_TRUE(hold.WaitHeld(10s));
    const int link = hold.HeldId();
    ICommandInterface* const held = FindCommandInstance(link);
    service->DropStreams();
    // The command thread ends at the drop: it reports the broken playback
    // and lets the link go, stopped; freed, the link is no longer the one
    // the operation holds.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return exceptions.Count(ZAN_EXCEPTION_PLAYBACK) == 1 &&
                   (FindCommandInstance(link) != held || linkhold::LinkStopped(link));
        },
        10s));
    EXPECT_EQ(FindCommandInstance(link), held);
    hold.Release();
    control.join();
    EXPECT_EQ(rc.load(), -1);
    Stop(handle);
}

} // namespace
} // namespace vodtest
