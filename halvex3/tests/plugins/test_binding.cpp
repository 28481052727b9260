// PluginHostBinding by name: each CNetSDK / CPlaySDK call reaches the export of its own
// library with the arguments in order and returns its result; a missing
// export or library gives the failure value and nothing else.
#include "plugin_fixture.h"

#include "Orvo_Plugin.h"
#include "framed_h264.h"
#include "media/netsdk.h"
#include "media/playsdk.h"

#include <atomic>
#include <functional>
#include <mutex>

using namespace plugtest;
using halvex::test::WaitUntil;

namespace {

// Empty subclass of HostTest, so the tests here use its helpers (Install, WriteList, LoadHost,
// Calls, CountCalls, root) under their own suite name.
class PluginHostBinding : public HostTest {};

// Keeps the last values seen by the live-stream and playback-position callbacks. The fields are
// atomic, so the test thread can read them while a plug-in callback writes them.
struct StreamSeen {
    std::atomic<int> handle{0}, type{0}, length{0}, position{0};
    std::atomic<void*> user{nullptr};

    // The user pointer is the StreamSeen itself. It is also stored, so the test can check that the
    // plug-in handed back the same pointer it was given. The data bytes are ignored; only their
    // length is checked.
    static void Data(int h, int t, char* data, int len, void* u)
    {
        auto* self = static_cast<StreamSeen*>(u);
        self->handle = h;
        self->type = t;
        self->length = len;
        self->user = u;
    }
    // Keeps only the current position. After PlaybackByTime the test expects it to equal
    // ORVO_PLAY_POS_FINISHED.
    static void Position(int h, unsigned total, unsigned current, void* u)
    {
        static_cast<StreamSeen*>(u)->position = int(current);
    }
};

// A no-op message callback. Its address only makes SetMessageCallback log "set" rather than
// "null".
void OnMessage(int, int, int, void*) {}

} // namespace

// Two copies of the same fake plug-in sit under keys 3 and 6. Each log line starts with the key,
// and the expected handles start with its digit (301 and 302 for key 3, 601 to 606 for key 6). A
// call routed to the wrong library therefore fails both the result check and the log check.
TEST_F(PluginHostBinding, DeviceCallsReachTheLibraryOfTheirKeyWithTheirArguments)
{
    Install(kFakePlugin, "k3/libk3.so");
    Install(kFakePlugin, "k6/libk6.so");
    // Only net entries are written (the play list is empty). Both libraries are the same fake, so
    // the key in each entry is the only difference between them.
    WriteList(Net("k3/libk3.so", "3", "k3", "Three", "0") + Net("k6/libk6.so", "6", "k6", "Six", "0"), "");
    CSDKManager* host = LoadHost();
    CNetSDK* k3 = host->GetNetSDK(3);
    CNetSDK* k6 = host->GetNetSDK(6);
    // Every case lambda dereferences k3 and k6, so both keys must resolve before any case runs.
    ASSERT_TRUE(k3 && k6);

    StreamSeen seen;
    PTZ_CTRL_PARAM ptz{};
    // The fake logs this field, so the "7" in the SendPtzCtrl line shows the struct's contents got
    // through, not just its address.
    ptz.p4 = 7;
    RECORD_FILE_INFO item{};
    // Appears as 4096 in the PlaybackByRecordFile log line, which proves the item pointer reached
    // the plug-in.
    item.size = 4096;
    SEARCH_DEVICE_INFO found[ORVO_SEARCH_MAX_ITEMS]{};
    // Starts at the array's capacity. The plug-in logs it as 100 and writes back the number it
    // found (1, checked after the loop).
    int foundCount = ORVO_SEARCH_MAX_ITEMS;
    TALK_FORMAT_ENTRY talk{};
    // Echoed as 8000 in the StartTalk log line.
    talk.sampleRate = 8000;
    LOGIN_DEVICE_INFO login{};
    char config[64]{};
    char audio[8]{};

    // Calls that return bool are cast to int, so true compares equal to 1. Void calls return 0 and
    // are checked only through their log line.
    struct Case {
        std::function<int()> call;
        int result;
        std::string logged; // the line the plug-in wrote
    };
    // The cases run in order as one session: login, then start and stop of each stream, and logout
    // last. Handles returned by earlier cases are passed as literals to later ones, so reordering
    // them breaks the expected results.
    const std::vector<Case> cases = {
        {[&] { return k3->LoginDevice("127.0.0.1", 8000, "admin", "pw", &login, 0); }, 301,
         "3 LoginDevice 127.0.0.1 8000 admin 0"},
        {[&] { return k6->LoginDevice("10.0.0.6", 37777, "op", "pw", &login, 0); }, 601,
         "6 LoginDevice 10.0.0.6 37777 op 0"},
        {[&] { return k3->StartRealPlay(301, 1, 2, 0, &StreamSeen::Data, &seen); }, 302, "3 StartRealPlay 301 1 2 0"},
        {[&] { return k3->StopRealPlay(302, 301, 1); }, 1, "3 StopRealPlay 302 301 1"},
        {[&] { return k6->StartTalk(601, &talk, nullptr, nullptr); }, 603, "6 StartTalk 601 8000"},
        {[&] { return k6->SendTalkData(603, audio, 8); }, 8, "6 SendTalkData 603 8"},
        {[&] { return int(k6->StopTalk(603, 0)); }, 1, "6 StopTalk 603 0"},
        {[&] { return int(k3->GetDevConfig(301, 2, -1, config, 1000, 0, true)); }, 1, "3 GetDevConfig 301 2 -1 1000 0 1"},
        {[&] { return int(k3->SetDevConfig(301, 1, 0, config, 0, false)); }, 1, "3 SetDevConfig 301 1 0 0 0"},
        {[&] { return int(k3->MakeKeyFrame(301, 0, 1)); }, 1, "3 MakeKeyFrame 301 0 1"},
        {[&] { return int(k3->SendPtzCtrl(301, 2, 10, &ptz, nullptr, 0, false)); }, 1,
         "3 SendPtzCtrl 301 2 10 7 null 0 0"},
        {[&] { return k6->PlaybackByRecordFile(601, 0, &item, nullptr, nullptr, nullptr); }, 604,
         "6 PlaybackByRecordFile 601 0 4096"},
        {[&] { return k6->DownLoadByRecordFile(601, 0, &item, "/tmp/Ä file.h264", nullptr, nullptr); }, 605,
         "6 DownLoadByRecordFile 601 0 /tmp/Ä file.h264"},
        // time_t values widened to the plug-in's 64-bit times intact
        {[&] { return k6->PlaybackByTime(601, 3, 1700000000, 2000000000, &StreamSeen::Position, nullptr, &seen, 0); },
         606, "6 PlaybackByTime 601 3 1700000000 2000000000"},
        {[&] { return int(k6->PlaybackControl(606, 1, 4, 0, 0)); }, 1, "6 PlaybackControl 606 1 4"},
        {[&] { return int(k6->PausePlayback(606, 0, 0, true)); }, 1, "6 PausePlayback 606 0 0 1"},
        {[&] { return int(k6->SeekPlayBack(604, -1, 123456, 0, 0)); }, 1, "6 SeekPlayBack 604 -1 123456 0 0"},
        {[&] { return int(k6->StopPlayback(606, 0, 0)); }, 1, "6 StopPlayback 606 0 0"},
        {[&] { return int(k6->StopDownLoad(605, 0, 0)); }, 1, "6 StopDownLoad 605 0 0"},
        {[&] { return int(k6->SearchDevice(found, &foundCount, 3000)); }, 1, "6 SearchDevice 100 3000"},
        {[&] { return k3->QueryRecrodFile(nullptr, nullptr, nullptr); }, 0, "3 QueryRecrodFile -1"},
        {[&] { k3->SetMessageCallback(3, reinterpret_cast<void*>(&OnMessage), nullptr); return 0; }, 0,
         "3 SetMessageCallback 3 set"},
        {[&] { k3->SetMessageCallback(0, nullptr, nullptr); return 0; }, 0, "3 SetMessageCallback 0 null"},
        {[&] { k6->SynDeviceTime(601); return 0; }, 0, "6 SynDeviceTime 601"},
        {[&] { k3->Logout(301); return 0; }, 0, "3 Logout 301"},
    };
    // SCOPED_TRACE labels any failure with the expected log line of the case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(c.call(), c.result);
        // Calls() returns the log lines of both plug-ins together, so back() is the line written
        // by the call just made. An empty log means no library was reached at all.
        const auto calls = Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.logged);
    }
    // What the plug-ins wrote back and called back.
    EXPECT_EQ(login.channels, 4);
    // Checked without waiting, so the fake's data callback must already have run during the cases.
    // Its handle must be the real-play handle returned by StartRealPlay.
    EXPECT_EQ(seen.handle, 302);
    EXPECT_EQ(seen.type, ORVO_DATA_TYPE_FRAME);
    EXPECT_EQ(seen.length, 4);
    // The user pointer passed to StartRealPlay must come back unchanged.
    EXPECT_EQ(seen.user, &seen);
    // The position is stored as int, so it is converted back to unsigned before comparing with
    // ORVO_PLAY_POS_FINISHED.
    EXPECT_EQ(unsigned(seen.position.load()), ORVO_PLAY_POS_FINISHED);
    // SearchDevice wrote back one found device. The device reports the key of the library that
    // found it and its address.
    EXPECT_EQ(foundCount, 1);
    EXPECT_EQ(found[0].fac, 6);
    EXPECT_STREQ(found[0].address, "127.0.0.6");
}

// A library lacking exports still loads; and an object without a library at
// all answers the same way. Every call gives its failure value.
TEST_F(PluginHostBinding, MissingExportsAndMissingLibraryGiveTheFailureValue)
{
    // A fake library that lacks most exports. The host must still load it under both a net entry
    // and a play entry on the same library.
    Install(kFakeMinimal, "min/libmin.so");
    WriteList(Net("min/libmin.so", "1", "min", "Init only", "1"), Play("min/libmin.so", "1", "min"));
    CSDKManager* host = LoadHost();
    ASSERT_NE(host->GetNetSDK(1), nullptr);
    ASSERT_NE(host->GetPlaySDK(1), nullptr);
    // Loading called InitSDK exactly once with the key. That is the only export the checks below
    // rely on.
    EXPECT_EQ(CountCalls("1 InitSDK 1"), 1u);

    // Objects built directly with key 7 and no library. They must answer exactly like the loaded
    // library that lacks the exports.
    CNetSDK unloaded(7, nullptr);
    CPlaySDK unloadedPlayer(7, nullptr);
    // The same expectations apply to both objects. Each failure value is 0, false, or nothing at
    // all for the void calls, which only have to return.
    for (CNetSDK* n : {host->GetNetSDK(1), &unloaded}) {
        LOGIN_DEVICE_INFO info{};
        int count = 1;
        char buf[16]{};
        EXPECT_EQ(n->LoginDevice("127.0.0.1", 1, "u", "p", &info, 0), 0);
        EXPECT_EQ(n->StartRealPlay(1, 0, 1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(n->StopRealPlay(1, 1, 0), 0);
        EXPECT_EQ(n->StartTalk(1, buf, nullptr, nullptr), 0);
        EXPECT_FALSE(n->StopTalk(1, 0));
        EXPECT_EQ(n->SendTalkData(1, buf, 4), 0);
        EXPECT_FALSE(n->GetDevConfig(1, 2, -1, buf, 1000, 0, false));
        EXPECT_FALSE(n->SetDevConfig(1, 2, 0, buf, 0, false));
        EXPECT_FALSE(n->MakeKeyFrame(1, 0, 0));
        EXPECT_FALSE(n->SendPtzCtrl(1, 0, 0, nullptr, nullptr, 0, false));
        EXPECT_EQ(n->QueryRecrodFile(nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(n->PlaybackByRecordFile(1, 0, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(n->DownLoadByRecordFile(1, 0, nullptr, "x", nullptr, nullptr), 0);
        EXPECT_EQ(n->PlaybackByTime(1, 0, 0, 1, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_FALSE(n->PlaybackControl(1, 1, 1, 0, 0));
        EXPECT_FALSE(n->PausePlayback(1, 0, 0, true));
        EXPECT_FALSE(n->StopPlayback(1, 0, 0));
        EXPECT_FALSE(n->StopDownLoad(1, 0, 0));
        EXPECT_FALSE(n->SeekPlayBack(1, -1, 0, 0, 0));
        // A null result array with a count of 1 must still just fail.
        EXPECT_FALSE(n->SearchDevice(nullptr, &count, 3000));
        n->SetMessageCallback(3, nullptr, nullptr);
        n->SynDeviceTime(1);
        n->Logout(1);
        n->UnInitSDK();
    }
    // Only the object without a library is checked for InitSDK. The loaded one already ran InitSDK
    // at load.
    EXPECT_FALSE(unloaded.InitSDK(7));

    // Every player call returns its failure value: false, 0, or 0.0f for GetPlayPos.
    for (CPlaySDK* p : {host->GetPlaySDK(1), &unloadedPlayer}) {
        int a = 0, b = 0, c = 0, d = 0, r = 0;
        char buf[24]{};
        EXPECT_FALSE(p->InitDDraw(nullptr));
        EXPECT_FALSE(p->SetStreamOpenMode(0, 0));
        EXPECT_FALSE(p->OpenStream(0, nullptr, 0, 1024000));
        EXPECT_FALSE(p->CloseStream(0));
        EXPECT_FALSE(p->StartPlay(0, nullptr));
        EXPECT_FALSE(p->StopPlay(0));
        EXPECT_FALSE(p->PlayFast(0));
        EXPECT_FALSE(p->PlaySlow(0));
        EXPECT_FALSE(p->PlayPause(0, true));
        EXPECT_FALSE(p->PlayOneByOneForhead(0));
        EXPECT_FALSE(p->PlayOneByOneBack(0));
        EXPECT_EQ(p->GetPlayPos(0), 0.0f);
        EXPECT_FALSE(p->SetPlayPos(0, 0.5f));
        EXPECT_FALSE(p->PlaySound(0));
        EXPECT_FALSE(p->StopSoundShare(0));
        EXPECT_FALSE(p->StopSound());
        EXPECT_FALSE(p->InputData(0, buf, 4));
        EXPECT_FALSE(p->OpenAudioRecord(nullptr, 16, 8000, 640, 0, nullptr));
        EXPECT_FALSE(p->CloseAudioRecord());
        EXPECT_FALSE(p->SetDisplayCallBack(0, nullptr, nullptr));
        EXPECT_FALSE(p->CatchPic(0, "x.jpg", 0));
        EXPECT_FALSE(p->SetColor(0, 0, 64, 64, 64, 64));
        EXPECT_FALSE(p->GetColor(0, 0, &a, &b, &c, &d));
        EXPECT_EQ(p->GetBufferValue(0, 1), 0);
        EXPECT_EQ(p->GetSourceBufferRemain(0), 0);
        EXPECT_FALSE(p->ResetBuffer(0, 3));
        EXPECT_FALSE(p->ResetSourceBuffer(0));
        EXPECT_FALSE(p->RefreshPlay(0));
        EXPECT_FALSE(p->QueryInfo(0, 1, buf, 24, &r));
        EXPECT_FALSE(p->StartDataRecord(0, "x.h264", 1));
        EXPECT_FALSE(p->StopDataRecord(0));
        EXPECT_FALSE(p->OpenFile(0, "x"));
        EXPECT_FALSE(p->CloseFile(0));
        EXPECT_FALSE(p->SetFileRefCallBack(0, nullptr, nullptr));
        EXPECT_FALSE(p->SetFileEndCallBack(0, nullptr, nullptr));
        EXPECT_FALSE(p->SetVolume(0, 100));
        EXPECT_EQ(p->GetVolume(0), 0);
        EXPECT_FALSE(p->SetDisplayBuf(0, 6));
        EXPECT_FALSE(p->SetParam(0, 10, buf));
        EXPECT_FALSE(p->SetNeedDecodePasswordCallbackFun(0, nullptr, nullptr));
        EXPECT_FALSE(p->OpenFileEx(0, "x", nullptr, nullptr, nullptr));
        EXPECT_FALSE(p->OpenStreamEx(0, 7680000, 0, nullptr, 1, nullptr));
    }
}

namespace {

// An H.264 sample made by ffmpeg, cut into access units by ffprobe and
// wrapped in the common frame format from its byte layout.
std::string FramedSample(const TempDir& dir, int w, int h)
{
    // The raw stream goes into the test's temporary folder.
    const std::string raw = dir.file("sample.h264");
    // Ten test-pattern frames with a key frame every 5 and no B-frames, written as a raw H.264
    // elementary stream. That gives two key frames to decode.
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25", "-frames:v", "10",
                         "-c:v", "libx264", "-g", "5", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", raw});
    // EXPECT rather than ASSERT, because this function returns a value. On failure the caller sees
    // an empty string and stops there.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // SplitH264 reuses r to report its own command result.
    const auto units = halvex::test::SplitH264(raw, &r);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The frame time packed here is what QueryInfo reads back later. Its year, month and second
    // fields are checked there.
    return halvex::test::FrameUnits(units, 25 | 0x40, w, h, OrvoPackFrameTime(2026, 3, 4, 5, 6, 7));
}

// Decode-callback state. The fields are plain ints, so every read, Count included, takes the
// mutex.
struct Pictures {
    std::mutex mutex;
    int count = 0, port = -1, length = 0, width = 0, height = 0;
    void* user = nullptr;

    // The two unnamed int arguments are ignored. Storing u lets the test check that the user
    // pointer came back unchanged.
    static void OnDecode(int port, unsigned char* pic, int len, int w, int h, int, int, void* u)
    {
        auto* self = static_cast<Pictures*>(u);
        std::lock_guard lock(self->mutex);
        ++self->count;
        self->port = port;
        self->length = len;
        self->width = w;
        self->height = h;
        self->user = u;
    }
    int Count()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

} // namespace

// The real player library, reached through the host: a stream opened the
// way a live decode channel opens it delivers I420 pictures to the
// eight-argument decode callback; calls on a port not open fail.
TEST_F(PluginHostBinding, PlayerCallsReachTheRealPlayerLibrary)
{
    // The real player library is installed under key 0 with an empty net list, so only
    // GetPlaySDK(0) is populated.
    Install(HALVEX_PLAYSDK, "player/libPlaySDK.so");
    WriteList("", Play("player/libPlaySDK.so", "0", "player"));
    CPlaySDK* player = LoadHost()->GetPlaySDK(0);
    ASSERT_NE(player, nullptr);

    const int w = 64, h = 48, port = 5;
    // root is the fixture's temporary folder.
    const std::string stream = FramedSample(root, w, h);
    ASSERT_FALSE(stream.empty());

    Pictures pics;
    // The stream is opened with the eight-argument decode callback and &pics as its user pointer.
    ASSERT_TRUE(player->OpenStreamEx(port, 7680000, 0, &Pictures::OnDecode, 1, &pics));
    ASSERT_TRUE(player->StartPlay(port, nullptr));
    EXPECT_TRUE(player->SetVolume(port, 3 * 6553));
    // The volume must read back exactly as it was set.
    EXPECT_EQ(player->GetVolume(port), 3 * 6553);
    // The whole framed stream is fed in one call. Decoding is asynchronous, so the pictures are
    // waited for below.
    ASSERT_TRUE(player->InputData(port, stream.data(), int(stream.size())));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() >= 1; }, std::chrono::seconds(20)));
    {
        std::lock_guard lock(pics.mutex);
        EXPECT_EQ(pics.port, port);
        EXPECT_EQ(pics.width, w);
        EXPECT_EQ(pics.height, h);
        // An I420 picture holds w*h luma bytes plus two quarter-size chroma planes: 64*48*3/2 =
        // 4608 bytes.
        EXPECT_EQ(pics.length, w * h * 3 / 2);
        EXPECT_EQ(pics.user, &pics);
    }
    // Six ints make 24 bytes, which is the size the query must report in returned.
    int info[6]{}, returned = 0;
    // Polled until the year field matches the packed frame time, because the query's answer
    // depends on how far decoding has gone.
    ASSERT_TRUE(WaitUntil([&] {
        return player->QueryInfo(port, 1, reinterpret_cast<char*>(info), sizeof info, &returned) && info[0] == 2026;
    }));
    EXPECT_EQ(returned, 24);
    EXPECT_EQ(info[1], 3);
    EXPECT_EQ(info[5], 7);
    EXPECT_TRUE(player->StopPlay(port));
    EXPECT_TRUE(player->CloseStream(port));

    // Port 6 was never opened, so both calls must fail.
    EXPECT_FALSE(player->StartPlay(port + 1, nullptr));
    EXPECT_FALSE(player->InputData(port + 1, stream.data(), 16));
}
