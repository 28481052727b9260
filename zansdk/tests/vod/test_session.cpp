// Remote playback sessions against the simulated device: the requests of
// every kind as the device reads them, the stream to the data callbacks,
// the player and the save file (judged by ffprobe), repositioning, the
// progress, the keep-alive schedule, device-initiated playbacks, and
// malformed or dropped streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "vod_rig.h"

namespace vodtest {
namespace {

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

// Frames ffprobe decodes from a file, skipping `skip` leading bytes.
int FrameCount(const std::string& path, int skip)
{
    auto r = RunCommand({"ffprobe", "-v", "error", "-skip_initial_bytes", std::to_string(skip), "-count_frames",
                         "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                         path});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Playback : public VodTest {};

// By file with a window: the request as the device reads it, the header
// (type 1) then the device's data unchanged (type 2) to the callbacks, a
// player that decodes, a save file equal to the recording, and a clean end.
TEST_F(Playback, ByFilePlaysDeliversAndSaves)
{
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe");
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    TempDir dir;
    // An older, longer file of the same name must not leave its tail.
    halvex::test::WriteFile(dir.file("saved.mpg"), std::string(400000, 'o'));

    devsim::PlaybackScript hold;
    hold.holdHeader = true;
    hold.holdAt = 0;
    service->Script(hold);
    Sink sink;
    const int handle = Start(FileParam(VOD_KIND_FILE, vodwire::kCmdFileRequest, kWindow), &sink);
    ASSERT_GE(handle, 0) << LastError();
    // Saving starts once the header packet is in: the file then holds the
    // header once, followed by the data.
    service->Release();
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(VOD_DATA_HEADER) == 2; }, 5s));
    ASSERT_EQ(engine->StartSaveFile(handle, dir.file("saved.mpg").c_str()), 0) << LastError();
    service->Release();

    const Bytes data = service->Data();
    const Bytes header = service->StreamHeader();
    ASSERT_TRUE(WaitUntil([&] { return Pos(handle) == 100; }, 20s)) << Pos(handle);
    EXPECT_TRUE(sink.Joined(VOD_DATA_STREAM) == Str(data));
    auto blocks = sink.Take();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, VOD_DATA_HEADER);
    EXPECT_TRUE(blocks[0].second == Str(header));
    int played = 0;
    EXPECT_EQ(engine->GetPlayedFrames(handle, &played), 0);
    EXPECT_TRUE(WaitUntil([&] { return engine->GetPlayedFrames(handle, &played) == 0 && played > 0; }, 10s))
        << played;

    // The request: name length, name, download byte 0.
    const auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, vodwire::kCmdFileRequest);
    Bytes want = {0, 0, 0, 23};
    for (char c : std::string("ch01_20240517134530.mpg"))
        want.push_back(uint8_t(c));
    want.push_back(0);
    EXPECT_EQ(requests[0].body, want);
    int value = 0;
    EXPECT_EQ(engine->GetTotalLength(handle, &value), 0);
    EXPECT_EQ(uint32_t(value), data.size());
    EXPECT_EQ(engine->GetInfoValue1(handle, &value), 0);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(engine->GetInfoValue2(handle, &value), 0);
    EXPECT_EQ(value, 0x5678);

    // The link closes at the end; the save file is the header and the data.
    EXPECT_TRUE(service->WaitForStreamsEnded(1, 10s));
    EXPECT_EQ(engine->StopSaveFile(handle), 0);
    const std::string saved = halvex::test::ReadFile(dir.file("saved.mpg"));
    EXPECT_EQ(saved.size(), header.size() + data.size());
    EXPECT_TRUE(saved == Str(header) + Str(data));
    EXPECT_EQ(FrameCount(dir.file("saved.mpg"), 40), FrameCount(devsim::PlaybackService::DefaultRecording(), 0));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PLAYBACK), 0);

    EXPECT_EQ(engine->StopSaveFile(handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
    Stop(handle);
    EXPECT_EQ(engine->StopVOD(handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
}

// Every other kind and command form: the body as the device reads it, the
// reply's lengths, and which kinds open a player.
TEST_F(Playback, KindsAndRequestForms)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    int32_t first[6] = {1, 2, 3, 4, 5, 6};
    int32_t second[6] = {6, 5, 4, 3, 2, 1};
    struct Case {
        const char* what;
        VOD_START_PARAM param;
        bool player;
    };
    VOD_START_PARAM values = FileParam(VOD_KIND_VALUES, devsim::kCmdPlayValues, kWindow);
    for (int i = 0; i < 15; ++i)
        values.area.values[i] = i * 3;
    VOD_START_PARAM params = FileParam(VOD_KIND_PARAMS, devsim::kCmdPlayParams, kWindow);
    std::memset(&params.area, 0, sizeof params.area);
    params.area.params.value0 = 7;
    params.area.params.array1 = first;
    params.area.params.array2 = second;
    VOD_START_PARAM timeLong = TimeParam(VOD_KIND_DOWNLOAD_TIME, devsim::kCmdPlayTimeLong);
    std::strcpy(timeLong.streamAddr.sAddrV4, "127.0.0.1");
    timeLong.streamPort = 8000;
    const Case cases[] = {
        {"download by file", FileParam(VOD_KIND_DOWNLOAD_FILE), false},
        {"download by file, name only", FileParam(VOD_KIND_DOWNLOAD_FILE, devsim::kCmdPlayFile, kWindow), false},
        {"by time", TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime, kWindow), true},
        {"download by time", TimeParam(VOD_KIND_DOWNLOAD_TIME, devsim::kCmdPlayTime, kWindow), false},
        {"download by time, long form", timeLong, false},
        {"fifteen values", values, true},
        {"parameter block", params, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = service->Requests().size();
        devsim::PlaybackScript hold;
        hold.holdAt = 0;
        service->Script(hold);
        Sink sink;
        const int handle = Start(c.param, &sink);
        ASSERT_GE(handle, 0) << LastError();
        service->Release();
        uint8_t want[vodwire::kMaxRequestBody];
        const int n = BuildVODRequest(c.param, want, sizeof want);
        const auto requests = service->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().command, c.param.command);
        EXPECT_EQ(requests.back().body, Bytes(want, want + n));
        ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(VOD_DATA_STREAM) == service->Data().size(); }, 20s));
        EXPECT_GE(sink.Count(VOD_DATA_HEADER), 1u);
        int port = -1;
        EXPECT_EQ(engine->GetPlayerPort(handle, &port), c.player ? 0 : -2);
        int64_t total = 0;
        EXPECT_EQ(engine->GetTimeTotalLength(handle, &total), 0);
        EXPECT_EQ(uint64_t(total), service->Data().size());
        Stop(handle);
    }
    // The kind-6 arrays are read at the start only: the caller may free them.
    EXPECT_EQ(service->Requests().back().body[79], 1);
}

// In reverse, a by-file playback with a window opens the software player in
// its reverse direction (a player that cannot play backwards fails the
// start), decodes what the device sends, goes on in reverse on Normal and
// plays to the end.
TEST_F(Playback, ReverseByFilePlaysThroughThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    const int handle = Start(FileParam(VOD_KIND_FILE, vodwire::kCmdReverseFile, kWindow));
    ASSERT_GE(handle, 0) << LastError();
    int port = -1;
    EXPECT_EQ(engine->GetPlayerPort(handle, &port), 0);
    EXPECT_GE(port, 0);
    service->Release();
    int played = 0;
    EXPECT_TRUE(WaitUntil([&] { return engine->GetPlayedFrames(handle, &played) == 0 && played > 0; }, 10s))
        << played;
    EXPECT_EQ(engine->Normal(handle), 0) << LastError();
    // Progress runs from 100 down; the end of the recording reads 0.
    EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == 0; }, 20s)) << Pos(handle);
    Stop(handle);
}

// Repositioning: pause, drained socket, percent, resume; the data after the
// new position packet comes from 30 % of the recording.
TEST_F(Playback, SetPosRepositionsTheStream)
{
    devsim::PlaybackConfig config;
    config.chunk = 1024;
    config.interval = 5ms;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    Sink sink;
    const int handle = Start(FileParam(), &sink);
    ASSERT_GE(handle, 0) << LastError();
    service->Release();
    ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(VOD_DATA_STREAM) >= 4096; }, 10s));
    EXPECT_EQ(engine->SetPos(handle, 101), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    ASSERT_EQ(engine->SetPos(handle, 30), 0);
    ASSERT_TRUE(service->WaitForControls(0x30108, 1, 10s));
    std::vector<uint32_t> order;
    uint32_t percent = 0;
    for (auto& c : service->Controls()) {
        if (c.command == 0x30109)
            continue;
        order.push_back(c.command);
        if (c.command == 0x30105)
            percent = c.value;
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x30107, 0x30105, 0x30108}));
    EXPECT_EQ(percent, 30u);

    const Bytes data = service->Data();
    ASSERT_TRUE(WaitUntil([&] { return Pos(handle) == 100; }, 30s)) << Pos(handle);
    const std::string got = sink.Joined(VOD_DATA_STREAM);
    const size_t from = data.size() * 30 / 100;
    const std::string tail = Str(Bytes(data.begin() + long(from), data.end()));
    ASSERT_GT(got.size(), tail.size());
    const std::string head = got.substr(0, got.size() - tail.size());
    EXPECT_TRUE(got.substr(head.size()) == tail);
    EXPECT_TRUE(head == Str(Bytes(data.begin(), data.begin() + long(head.size()))));
}

// Progress by bytes: a quarter of a million-byte file, the same in reverse,
// a total under 100, after the end, after a broken link.
TEST_F(Playback, ProgressByBytes)
{
    devsim::PlaybackConfig config;
    config.recording.assign(40 + 1000000, 0x42);
    config.chunk = 50000;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    devsim::PlaybackScript quarter;
    quarter.holdAt = 250000 - 40;   // the 40 header bytes count too
    for (uint32_t command : {uint32_t(vodwire::kCmdFileRequest), uint32_t(vodwire::kCmdReverseFile)}) {
        service->Script(quarter);
        const size_t before = service->DataSent();
        const int handle = Start(FileParam(VOD_KIND_FILE, command));
        ASSERT_GE(handle, 0) << LastError();
        const uint32_t want = command == vodwire::kCmdFileRequest ? 25u : 75u;
        EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == want; }, 10s)) << Pos(handle);
        // The device counts a chunk once its send has returned, which can be
        // after the client has taken the chunk in and moved its position.
        EXPECT_TRUE(WaitUntil([&] { return service->DataSent() - before == 250000u - 40; }, 10s))
            << service->DataSent() - before;
        Stop(handle);
    }

    // A total below 100 leaves the base position (0).
    devsim::PlaybackConfig small;
    small.announcedTotal = 99;
    device.Stop();
    devsim::Device other;
    service = std::make_unique<devsim::PlaybackService>(other, small);
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    const int user2 = ZAN_Login("127.0.0.1", other.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user2, 0);
    devsim::PlaybackScript held;
    held.holdAt = 1000;
    service->Script(held);
    VOD_START_PARAM p = FileParam();
    p.userId = user2;
    const int handle = Start(p);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return service->DataSent() == 1000; }, 10s));
    EXPECT_EQ(Pos(handle), 0u);
    // The end: the player-less session is finished at once.
    service->Release();
    EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == 100; }, 20s)) << Pos(handle);
    Stop(handle);

    // A dropped link: exception 0x8010, progress 200.
    devsim::PlaybackScript drop;
    drop.end = devsim::PlaybackScript::End::Drop;
    drop.endAt = 5000;
    service->Script(drop);
    const int broken = Start(p, nullptr);
    ASSERT_GE(broken, 0);
    EXPECT_TRUE(WaitUntil([&] { return Pos(broken) == 200; }, 20s)) << Pos(broken);
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PLAYBACK) == 1; }, 5s));
    Stop(broken);
    other.Stop();
}

uint64_t g_now = 0;
std::atomic<uint64_t> g_clockReads{0};
uint64_t FakeClock()
{
    ++g_clockReads;
    return __atomic_load_n(&g_now, __ATOMIC_SEQ_CST);
}
void SetNow(uint64_t ms) { __atomic_store_n(&g_now, ms, __ATOMIC_SEQ_CST); }
// Waits until the command thread has read the clock twice more: it has then
// weighed the keep-alive against the time set before.
bool CommandThreadSawTime()
{
    const uint64_t mark = g_clockReads.load();
    return WaitUntil([&] { return g_clockReads.load() >= mark + 2; }, 5s);
}

// Keep-alive: none in the first 5000 ms, then one per 5000 ms, by the
// injected clock.
TEST_F(Playback, KeepAliveEveryFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    SetNow(1000);
    SetVODClock(&FakeClock);
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    const int handle = Start(FileParam());
    ASSERT_GE(handle, 0) << LastError();
    // The command thread notes its start time (1000) before its first round.
    ASSERT_TRUE(WaitUntil([&] { return g_clockReads.load() >= 2; }, 5s));
    SetNow(5999);
    ASSERT_TRUE(CommandThreadSawTime());
    SetNow(6000);
    ASSERT_TRUE(service->WaitForControls(0x30109, 1, 5s));
    SetNow(10999);
    ASSERT_TRUE(CommandThreadSawTime());
    SetNow(11000);
    ASSERT_TRUE(service->WaitForControls(0x30109, 2, 5s));
    ASSERT_TRUE(CommandThreadSawTime());
    const auto keepAlives = service->ControlsOf(0x30109);
    EXPECT_EQ(keepAlives.size(), 2u);
    EXPECT_EQ(keepAlives[0].value, 0u);
}

// Device-initiated playbacks on a socket the device opened: no request is
// sent, the header and the data reach the callbacks, no player without a
// window, and the commands go out in the push form.
TEST_F(Playback, DeviceInitiatedByFileAndByTime)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(listener, 4), 0);

    for (bool byFile : {true, false}) {
        SCOPED_TRACE(byFile ? "by file" : "by time");
        devsim::PlaybackScript hold;
        hold.holdAt = 0;
        service->Script(hold);
        ASSERT_TRUE(service->Initiate(ntohs(addr.sin_port), byFile));
        const int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(s, 0);
        // Read the pushed request as a listen server does, then answer it.
        uint8_t head[20];
        ASSERT_EQ(recv(s, head, sizeof head, MSG_WAITALL), 20);
        const uint32_t content = uint32_t(head[16]) << 24 | head[17] << 16 | head[18] << 8 | head[19];
        std::vector<uint8_t> body(content);
        ASSERT_EQ(recv(s, body.data(), content, MSG_WAITALL), ssize_t(content));
        uint8_t answer[20] = {0xD7, 0xC9, 0xCE, 0xC4, 2, 20, 1, 0x80};
        ASSERT_EQ(send(s, answer, sizeof answer, MSG_NOSIGNAL), 20);

        VOD_LISTEN_START_PARAM p = {};
        p.kind = byFile ? VOD_KIND_FILE : VOD_KIND_TIME;
        p.command = byFile ? 0x30101 : 0x30102;
        p.userId = user;
        p.socket = s;
        const Bytes header = service->StreamHeader();
        p.headerLength = uint32_t(header.size());
        std::memcpy(p.header, header.data(), header.size());
        p.totalLength = uint32_t(service->Data().size());
        int handle = -1;
        Sink sink;
        engine->Init();
        ASSERT_EQ(engine->StartListenVOD(&p, &handle), 0) << LastError();
        handles.push_back(handle);
        engine->SetDataCallBack(handle, &Sink::Callback, &sink);
        // Commands on the device's socket go out in the push form.
        EXPECT_EQ(engine->Pause(handle), 0);
        EXPECT_EQ(engine->Resume(handle), 0);
        ASSERT_TRUE(service->WaitForControls(0x30108, byFile ? 1 : 2, 5s));
        EXPECT_TRUE(service->ControlsOf(0x30107).back().pushForm);
        EXPECT_TRUE(service->ControlsOf(0x30108).back().pushForm);
        service->Release();
        ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(VOD_DATA_STREAM) == service->Data().size(); }, 20s));
        EXPECT_GE(sink.Count(VOD_DATA_HEADER), 1u);
        EXPECT_TRUE(sink.Take().front().second == Str(header));
        int port = 0;
        EXPECT_EQ(engine->GetPlayerPort(handle, &port), -2);
        EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == 100; }, 10s));
        Stop(handle);
    }
    EXPECT_TRUE(service->Requests().empty());
    close(listener);

    // The header of a device's request is copied into 100 bytes: a longer
    // one is refused before anything is taken over.
    VOD_LISTEN_START_PARAM bad = {};
    bad.kind = VOD_KIND_FILE;
    bad.command = 0x30101;
    bad.userId = user;
    bad.socket = -1;
    bad.headerLength = 101;
    int handle = -1;
    engine->Init();
    EXPECT_EQ(engine->StartListenVOD(&bad, &handle), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
}

// Malformed streams and replies fail cleanly: a header length other than
// 40, packets shorter than their layout, a reply whose header length is
// unbounded or reaches past the reply; unknown packets are ignored.
TEST_F(Playback, MalformedStreamsAndReplies)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    auto packet = [](uint32_t length, uint32_t type, size_t size) {
        Bytes p(std::max<size_t>(size, 8), 0);
        vodwire::PutBe32(p.data(), length);
        vodwire::PutBe32(p.data() + 4, type);
        p.resize(size);
        return p;
    };
    struct Case {
        const char* what;
        devsim::PlaybackScript script;
        bool broken;
    };
    std::vector<Case> cases;
    {
        devsim::PlaybackScript s;
        s.headerLength = 36;
        cases.push_back({"header length 36", s, true});
    }
    for (auto [what, raw] : std::vector<std::pair<const char*, Bytes>>{
             {"header packet of 30 bytes", packet(30, 19, 30)},
             {"position packet of 10 bytes", packet(10, 92, 10)},
             {"packet of 6 bytes", packet(6, 20, 6)}}) {
        devsim::PlaybackScript s;
        s.afterHeader.push_back(raw);
        cases.push_back({what, s, true});
    }
    {
        devsim::PlaybackScript s;
        s.holdAt = 0;
        s.afterHeader.push_back(packet(12, 77, 12));
        cases.push_back({"unknown packet type", s, false});
    }
    {
        devsim::PlaybackScript s;
        s.end = devsim::PlaybackScript::End::Reset;
        s.endAt = 4096;
        cases.push_back({"reset link", s, true});
    }
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->Script(c.script);
        Sink sink;
        const int handle = Start(FileParam(), &sink);
        ASSERT_GE(handle, 0) << LastError();
        service->Release();
        EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == (c.broken ? 200u : 100u); }, 20s)) << Pos(handle);
        expected += c.broken ? 1 : 0;
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PLAYBACK) == expected; }, 5s));
        if (!c.broken) {
            EXPECT_EQ(sink.Bytes(VOD_DATA_STREAM), service->Data().size());
        }
        Stop(handle);
    }

    for (auto [what, script] : std::vector<std::pair<const char*, devsim::PlaybackScript>>{
             {"reply header length 101", [] { devsim::PlaybackScript s; s.replyHeaderLength = 101; return s; }()},
             {"reply header past the reply", [] { devsim::PlaybackScript s; s.replyBodySize = 40; return s; }()}}) {
        SCOPED_TRACE(what);
        service->Script(script);
        EXPECT_EQ(Start(FileParam()), -1);
        EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NETWORK_ERRORDATA));
    }
}

// A device that goes silent mid-stream: at the receive time-out limit (here
// one time-out of the link's ten seconds) the session breaks with 0x8010.
TEST_F(Playback, StalledLinkBreaksAtTheTimeOutLimit)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    GetGlobalCtrl()->SetRecvTimeOut(1000);   // link time-out 6000 ms: below one receive time-out
    devsim::PlaybackScript stall;
    stall.end = devsim::PlaybackScript::End::Stall;
    stall.endAt = 4096;
    service->Script(stall);
    const int handle = Start(FileParam());
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return service->DataSent() == 4096; }, 5s));
    EXPECT_LT(Pos(handle), 100u);
    EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == 200; }, 20s)) << Pos(handle);
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PLAYBACK) == 1; }, 5s));
    EXPECT_TRUE(service->WaitForStreamsEnded(1, 5s));
}

// The receive time-outs a session tolerates: the link's time-out over the
// ten-second receive time-out (here 30000 / 10000 = 3), five times as many
// for a playback by fifteen values. The link's time-outs are handed to the
// session's receive handler by the test, as the link's timer would hand
// them, while the device holds the stream: each one short of the limit is
// tolerated, and the one that reaches it breaks the session (0x8010,
// position 200).
TEST_F(Playback, ReceiveTimeOutsToleratedByKind)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    GetGlobalCtrl()->SetRecvTimeOut(5000);   // link time-out 30000 ms
    VOD_START_PARAM values = FileParam(VOD_KIND_VALUES, devsim::kCmdPlayValues, kWindow);
    for (int i = 0; i < 15; ++i)
        values.area.values[i] = i;
    struct Case {
        const char* what;
        VOD_START_PARAM param;
        int tolerated;
    };
    const Case cases[] = {
        {"by file", FileParam(VOD_KIND_FILE, vodwire::kCmdFileRequest, kWindow), 2},
        {"by time", TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime, kWindow), 2},
        {"fifteen values", values, 14},
    };
    int breaks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::PlaybackScript hold;
        hold.holdAt = 0;
        service->Script(hold);
        const int handle = Start(c.param);
        ASSERT_GE(handle, 0) << LastError();
        CNetVODSession* session = CNetVODEngine::GetSession(handle);
        ASSERT_NE(session, nullptr);
        for (int i = 0; i < c.tolerated; ++i)
            ASSERT_EQ(CNetVODSession::RecvDataCallBack(session, nullptr, 0, ZAN_ERR_NETWORK_RECV_TIMEOUT), 0) << i;
        EXPECT_LT(Pos(handle), 100u);
        EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PLAYBACK), breaks);

        EXPECT_EQ(CNetVODSession::RecvDataCallBack(session, nullptr, 0, ZAN_ERR_NETWORK_RECV_TIMEOUT), -1);
        ++breaks;
        EXPECT_TRUE(WaitUntil([&] { return Pos(handle) == 200; }, 5s)) << Pos(handle);
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PLAYBACK) == breaks; }, 5s));
        service->Release();
        Stop(handle);
    }
}

// The GUID query: announced on the playback link, fetched on a short link
// with the same GUID, the first 64 bytes of the answer returned.
TEST_F(Playback, QueryByGuid)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    const int handle = Start(FileParam());
    ASSERT_GE(handle, 0);
    uint8_t condition[112] = {};
    const uint32_t values[7] = {112, 2024, 5, 17, 13, 45, 30};
    std::memcpy(condition, values, sizeof values);
    condition[28] = 1;
    std::memset(condition + 32, 'k', 40);
    uint8_t result[64] = {};
    ASSERT_EQ(engine->QueryByGuid(handle, condition, result), 0) << LastError();
    ASSERT_TRUE(service->WaitForControls(0x111156, 1, 5s));
    const Bytes announce = service->ControlsOf(0x111156)[0].body;
    ASSERT_EQ(announce.size(), 128u);
    const auto fetches = service->QueryFetches();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(Bytes(fetches[0].begin(), fetches[0].begin() + 16), Bytes(announce.begin(), announce.begin() + 16));
    EXPECT_EQ(Bytes(fetches[0].begin() + 16, fetches[0].end()), Bytes(20, 0));
    EXPECT_EQ(vodwire::GetBe32(announce.data() + 16), 112u);
    EXPECT_EQ(vodwire::GetBe32(announce.data() + 20), 2024u);
    EXPECT_EQ(vodwire::GetBe32(announce.data() + 40), 30u);
    EXPECT_EQ(announce[44], 1);
    EXPECT_EQ(Bytes(announce.begin() + 48, announce.begin() + 88), Bytes(40, 'k'));
    const Bytes answer = service->QueryResult();
    EXPECT_EQ(Bytes(result, result + 64), Bytes(answer.begin(), answer.begin() + 64));
}

// Commands by device version: set time and a start offset need newer
// devices; set time sends the six words and resumes.
TEST_F(Playback, SetTimeAndStartOffsetByDeviceVersion)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({}, 0x0300209B));
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    const int handle = Start(TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime));
    ASSERT_GE(handle, 0) << LastError();
    const ZXR_TIME t = {2024, 5, 17, 13, 50, 0};
    EXPECT_EQ(engine->SetTime(handle, &t), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOSUPPORT));
    EXPECT_EQ(engine->PlayStart(handle, 10, nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_NOSUPPORT));
    int total = 0;
    EXPECT_EQ(engine->PlayStart(handle, 0, &total), 0);
    EXPECT_EQ(uint32_t(total), service->Data().size());
    EXPECT_TRUE(service->WaitForControls(0x30103, 1, 5s));
    Stop(handle);
    device.Stop();

    devsim::Device newer;
    devsim::DeviceInfo info;
    info.version = 0x040028C1;
    newer.SetDeviceInfo(info);
    devsim::PlaybackConfig paced;
    paced.chunk = 512;
    paced.interval = 10ms;
    service = std::make_unique<devsim::PlaybackService>(newer, paced);
    std::string error;
    ASSERT_TRUE(newer.Start(&error)) << error;
    VOD_START_PARAM p = TimeParam(VOD_KIND_TIME, devsim::kCmdPlayTime);
    p.userId = ZAN_Login("127.0.0.1", newer.Port(), "admin", "12345", nullptr);
    ASSERT_GE(p.userId, 0);
    // Streaming slowly: pausing the receiving waits for the unit in flight.
    devsim::PlaybackScript slow;
    slow.holdAt = 20000;
    service->Script(slow);
    const int h2 = Start(p);
    ASSERT_GE(h2, 0) << LastError();
    EXPECT_EQ(engine->SetTime(h2, nullptr), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    ASSERT_EQ(engine->SetTime(h2, &t), 0) << LastError();
    ASSERT_TRUE(service->WaitForControls(0x30108, 1, 5s));
    std::vector<uint32_t> order;
    for (auto& c : service->Controls())
        if (c.command != 0x30109)
            order.push_back(c.command);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x30107, 0x30120, 0x30108}));
    const Bytes body = service->ControlsOf(0x30120)[0].body;
    ASSERT_EQ(body.size(), 24u);
    EXPECT_EQ(vodwire::GetBe32(body.data()), 2024u);
    EXPECT_EQ(vodwire::GetBe32(body.data() + 16), 50u);
    Stop(h2);
    newer.Stop();
}

// Captures from the decoding player, BMP and JPEG, at the stream's size.
TEST_F(Playback, CapturesReadByFfprobe)
{
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe");
    // Slow enough that pictures still come while the captures wait for one.
    devsim::PlaybackConfig config;
    config.chunk = 512;
    config.interval = 50ms;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    const int handle = Start(FileParam(VOD_KIND_FILE, vodwire::kCmdFileRequest, kWindow));
    ASSERT_GE(handle, 0) << LastError();
    int frames = 0;
    ASSERT_TRUE(WaitUntil([&] { return engine->GetPlayedFrames(handle, &frames) == 0 && frames > 2; }, 20s));
    TempDir dir;
    for (uint32_t mode : {0u, 1u}) {
        GetGlobalCtrl()->SetCapturePictureMode(mode);
        const std::string direct = dir.file(mode == 0 ? "direct.bmp" : "direct.jpg");
        const std::string shown = dir.file(mode == 0 ? "shown.bmp" : "shown.jpg");
        halvex::test::WriteFile(direct, std::string(2000000, 'o'));
        ASSERT_EQ(engine->CapturePicture(handle, direct.c_str()), 0) << LastError();
        ASSERT_EQ(engine->CapturePictureOnDisplay(handle, shown.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return halvex::test::ReadFile(shown).size() > 100; }, 10s));
        for (const std::string& file : {direct, shown}) {
            auto r = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                                 file});
            EXPECT_EQ(r.output, "704,288\n") << file;
        }
        EXPECT_LT(halvex::test::ReadFile(direct).size(), 2000000u);
    }
    GetGlobalCtrl()->SetCapturePictureMode(0);
}

// Logout closes the user's playbacks; the device sees the link go.
TEST_F(Playback, LogoutClosesSessions)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    devsim::PlaybackScript hold;
    hold.holdAt = 0;
    service->Script(hold);
    const int handle = Start(FileParam());
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(WaitUntil([&] { return service->StreamsStarted() == 1; }, 5s));
    EXPECT_TRUE(ZAN_Logout(user));
    EXPECT_TRUE(service->WaitForStreamsEnded(1, 5s));
    uint32_t pos = 0;
    EXPECT_EQ(engine->GetPos(handle, &pos), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_ORDER));
    handles.clear();
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PLAYBACK), 0);
}

} // namespace
} // namespace vodtest
