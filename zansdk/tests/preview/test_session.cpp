// Live preview sessions against the simulated device: the private TCP stream
// link (raw callback, 0x30006 keep-alive) and RTSP through the real client
// library (standard callback, H.264 checked by ffmpeg), dropped links that
// reconnect, and the refusals of the start and stop.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_rig.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "../link/link_hold.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "link/VarnProtocolInstance.h"
#include "messcallback/MessCallBack.h"
#include "preview/NetPreview.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

using Sink = halvex::test::StreamSink;

struct Exceptions {
    std::mutex mu;
    std::vector<std::pair<uint32_t, int32_t>> seen;   // type, preview handle

    static void Callback(uint32_t type, int32_t, int32_t value, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.emplace_back(type, value);
    }
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (auto& s : seen)
            n += s.first == type;
        return n;
    }
};

// RTP (H.264) back to Annex-B, from the first sequence parameter set on.
std::string ToAnnexB(const std::vector<std::string>& packets)
{
    static const std::string kStart("\0\0\0\1", 4);
    std::string out;
    bool started = false;
    auto emit = [&](const std::string& nal) {
        if ((uint8_t(nal[0]) & 0x1F) == 7)
            started = true;
        if (started)
            out += kStart + nal;
    };
    for (const std::string& p : packets) {
        if (p.size() < 13)
            continue;
        const size_t offset = 12 + 4 * (uint8_t(p[0]) & 0x0F);
        if (offset >= p.size())
            continue;
        const std::string payload = p.substr(offset);
        const int type = uint8_t(payload[0]) & 0x1F;
        if (type >= 1 && type <= 23) {
            emit(payload);
        } else if (type == 28 && payload.size() > 2) {
            if ((uint8_t(payload[1]) & 0x80) != 0)
                emit(std::string(1, char((uint8_t(payload[0]) & 0xE0) | (uint8_t(payload[1]) & 0x1F))) +
                     payload.substr(2));
            else if (started)
                out += payload.substr(2);
        }
    }
    return out;
}

std::vector<std::string> FrameMd5(const std::string& file)
{
    auto result = RunCommand({"ffmpeg", "-v", "error", "-f", "h264", "-i", file, "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

class Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        GlobalCtrlInstance::SetSdkDirectoryForTest(halvex::test::RuntimeDir().c_str());
        GetGlobalCtrl()->SetReconnect(1, 200);
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
    }
    void TearDown() override
    {
        GetGlobalCtrl()->Fini();
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
        rig.Stop();
    }

    void StartPrivateDevice(devsim::PreviewConfig config = {})
    {
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error, std::move(config))) << error;
    }
    void StartRtspDevice()
    {
        std::string error;
        ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    }
    int Login() { return ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr); }

    int Start(int user, uint32_t linkMode, Sink* raw, int blocked, int channel = 1)
    {
        ZXR_PREVIEW_PARAM in = {channel, linkMode, 0, nullptr};
        PREVIEW_PARA para;
        if (FillPreviewPara(user, &in, raw != nullptr ? &Sink::Callback : nullptr, raw, blocked, &para) != 0)
            return -1;
        CNetPreviewEngine* engine = GetNetPreviewEngine();
        engine->Init();
        const int handle = engine->PreviewStart(&para);
        if (handle < 0)
            engine->Fini();
        return handle;
    }

    // Members, so a failed assertion leaves them alive until TearDown has
    // closed every session.
    Sink raw;
    Sink standard;
    devsim::PreviewRig rig;
    devsim::Device& device = rig.device;
    devsim::RtspServer& rtsp = rig.rtsp;
    std::unique_ptr<devsim::PreviewService>& service = rig.service;
    Exceptions exceptions;
};

// The private TCP link: the stream header reaches the raw callback first as
// type 1, then the device's bytes arrive unchanged as type 2; the client
// keeps the link alive with 0x30006; a dropped link reconnects with
// 0x8005/0x8015 and the stream starts over; nothing arrives after stop.
TEST_F(Preview, PrivateTcpStreamKeepAliveAndReconnect)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, 0x80000000u | PRT_TCP, &raw, 0, 2);
    ASSERT_GE(handle, 0) << LastError();

    const std::string sample = halvex::test::ReadFile(devsim::RtspServer::DefaultSample(true));
    ASSERT_FALSE(sample.empty());
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= sample.size(); }, 20s)) << raw.Bytes(2);
    auto blocks = raw.Take();
    ASSERT_EQ(blocks.front().first, 1u);
    const std::vector<uint8_t> header = service->StreamHeader();
    EXPECT_EQ(blocks.front().second, std::string(header.begin(), header.end()));
    std::string stream;
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, 2u) << i;
        stream += blocks[i].second;
    }
    EXPECT_EQ(stream, sample);
    const auto requests = service->StreamRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::make_pair(2u, 1u));   // channel, sub stream

    // Keep-alives every five seconds on the stream connection.
    EXPECT_TRUE(service->WaitForKeepAlives(1, 12s));

    raw.Clear();
    service->DropStreams();
    // Exceptions reach the callback from several pool threads: the attempt
    // and the success may arrive in either order.
    ASSERT_TRUE(WaitUntil([&] {
        return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) == 1 &&
               exceptions.Count(ZAN_EXCEPTION_RECONNECT) >= 1;
    }, 15s)) << exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) << " " << exceptions.Count(ZAN_EXCEPTION_RECONNECT);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= sample.size(); }, 20s));
    EXPECT_EQ(raw.Take().front().first, 1u);   // the header again before the data
    EXPECT_EQ(service->StreamsStarted(), 2u);

    raw.closed = true;
    ASSERT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
    const size_t after = raw.Take().size();
    EXPECT_TRUE(WaitUntil([&] { return service->StreamsRunning() == 0; }, 5s));
    EXPECT_EQ(raw.Take().size(), after);
    // A second stop of the same handle finds no session.
    EXPECT_EQ(GetNetPreviewEngine()->PreviewStop(handle), -1);
    EXPECT_EQ(LastError(), 12u);
}

// RTSP: a device with the RTSP protocol bits gets an RTSP session for mode 0;
// the standard callback sees the 40-byte header, then one RTP packet per
// call as type 4, and the H.264 rebuilt from them decodes with ffmpeg to the
// device's frames. A dropped RTSP connection reconnects.
TEST_F(Preview, RtspStandardCallbackDecodesAndReconnects)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg is not installed");
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, PRT_TCP, nullptr, 1);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_EQ(GetNetPreviewEngine()->SetStandardDataCallBack(handle, &Sink::Callback, &standard), 0) << LastError();
    // The header was stored by the blocking start and is handed over at once.
    ASSERT_GE(standard.Count(1), 1u);
    EXPECT_EQ(standard.Take().front().second.size(), 40u);

    const size_t wanted = rtsp.PacketsPerPass();
    ASSERT_TRUE(WaitUntil([&] { return standard.Count(4) >= wanted; }, 30s)) << standard.Count(4);
    std::vector<std::string> packets;
    for (auto& b : standard.Take()) {
        if (b.first == 1)
            continue;
        EXPECT_EQ(b.first, 4u);
        packets.push_back(b.second);
    }
    // Sequence numbers follow each other: nothing lost, doubled or reordered.
    for (size_t i = 1; i < packets.size(); ++i) {
        const uint16_t a = uint16_t(uint8_t(packets[i - 1][2]) << 8 | uint8_t(packets[i - 1][3]));
        const uint16_t b = uint16_t(uint8_t(packets[i][2]) << 8 | uint8_t(packets[i][3]));
        ASSERT_EQ(uint16_t(a + 1), b) << i;
    }
    // The device streams live from PLAY on; packets before the callback was
    // set are gone, so the decoded frames are a run of the looping sample
    // that starts at a key frame.
    TempDir dir;
    halvex::test::WriteFile(dir.file("out.h264"), ToAnnexB(packets));
    const auto got = FrameMd5(dir.file("out.h264"));
    const auto sent = FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_FALSE(sent.empty());
    ASSERT_GE(got.size(), 25u);
    size_t start = 0;
    while (start < sent.size() && sent[start] != got[0])
        ++start;
    ASSERT_LT(start, sent.size()) << "first frame is none of the device's";
    for (size_t i = 0; i + 1 < got.size(); ++i)   // the last frame may be cut short
        ASSERT_EQ(got[i], sent[(start + i) % sent.size()]) << "frame " << i;

    // Loss reaches the session through the link; it reconnects by itself.
    rtsp.DropConnections();
    ASSERT_TRUE(WaitUntil([&] {
        return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) >= 1 &&
               exceptions.Count(ZAN_EXCEPTION_RECONNECT) >= 1;
    }, 30s)) << exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) << " " << exceptions.Count(ZAN_EXCEPTION_RECONNECT);
    const size_t before = standard.Count(4);
    EXPECT_TRUE(WaitUntil([&] { return standard.Count(4) > before + 50; }, 20s));

    standard.closed = true;
    ASSERT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
    EXPECT_TRUE(WaitUntil([&] { return rtsp.PlayingSessions() == 0; }, 10s));
    EXPECT_EQ(standard.afterClose.load(), 0);
}

// Refusals: a mode above 8, RTSP modes on a device without RTSP, the
// standard callback on a private-protocol session, and a non-blocking start
// whose link fails: it keeps its handle, reports 0x8003 once, never
// reconnects, and stop still frees it.
TEST_F(Preview, RefusalsAndFailedFirstLink)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();

    EXPECT_EQ(Start(user, 9, nullptr, 1), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(Start(user, 7, nullptr, 1), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(Start(user, 4, nullptr, 1), -1);   // 4 runs as 7
    EXPECT_EQ(LastError(), 17u);

    const int handle = Start(user, PRT_TCP, &raw, 1);
    ASSERT_GE(handle, 0) << LastError();
    EXPECT_EQ(GetNetPreviewEngine()->SetStandardDataCallBack(handle, &Sink::Callback, &raw), -1);
    EXPECT_EQ(LastError(), 12u);
    int who = -1, channel = -1;
    EXPECT_EQ(GetNetPreviewEngine()->GetUserIdAndChannel(handle, &who, &channel), 0);
    EXPECT_EQ(who, user);
    EXPECT_EQ(channel, 1);
    // Operations on handles out of range or of empty slots.
    EXPECT_EQ(GetNetPreviewEngine()->GetUserIdAndChannel(512, &who, &channel), -1);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(GetNetPreviewEngine()->GetUserIdAndChannel(handle == 0 ? 1 : 0, &who, &channel), -1);
    EXPECT_EQ(LastError(), 12u);
    ASSERT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);

    device.Script(devsim::kCmdStreamTcp, devsim::Action::Status(devsim::kStatusUnsupported));
    const int failed = Start(user, PRT_TCP, &raw, 0);
    ASSERT_GE(failed, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PREVIEW) == 1; }, 10s));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0);
    size_t streamRequests = 0;
    for (const auto& r : device.Requests())
        streamRequests += r.header.command == devsim::kCmdStreamTcp;
    EXPECT_EQ(streamRequests, 2u);
    EXPECT_EQ(GetNetPreviewEngine()->PreviewStop(failed), 0);
}

// A stream reply shorter than its fixed layout gives a zero-padded header
// instead of bytes from beyond the reply.
TEST_F(Preview, ShortStreamReplyPadsHeader)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    devsim::Action shortReply = devsim::Action::Status(devsim::kStatusOk);
    shortReply.body = std::vector<uint8_t>{0, 0, 0, 40, 0xAB, 0xCD};
    device.Script(devsim::kCmdStreamTcp, shortReply);
    const int handle = Start(user, PRT_TCP, &raw, 1);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return raw.Count(1) == 1; }, 5s));
    std::string expected(40, '\0');
    expected[0] = char(0xAB);
    expected[1] = char(0xCD);
    EXPECT_EQ(raw.Take().front().second, expected);
    EXPECT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
}

// A receive time-out below the watch period must not make every watch tick
// restart a healthy stream.
TEST_F(Preview, ShortReceiveTimeOutKeepsStream)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    GetGlobalCtrl()->SetRecvTimeOut(1000);   // link time-out 6000 ms, below one 10 s watch period
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, PRT_TCP, &raw, 0);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return service->StreamsCompleted() == 1; }, 10s));
    // Three watch ticks; a zero limit would have reconnected at the first.
    EXPECT_FALSE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_RECONNECT) > 0; }, 3500ms));
    EXPECT_EQ(service->StreamsStarted(), 1u);
    // The same window sees the reconnect a real drop causes.
    service->DropStreams();
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_RECONNECT) > 0; }, 3500ms));
    EXPECT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
}

// The player library the session loaded, seen from the test.
uint32_t PlayedFrames(int port)
{
    const std::string path = halvex::test::RuntimeDir() + "/libGlimmer.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr)
        return 0;
    auto played = reinterpret_cast<uint32_t (*)(int32_t)>(dlsym(lib, "Glim4_GetPlayedFrames"));
    const uint32_t n = played != nullptr ? played(port) : 0;
    dlclose(lib);
    return n;
}

// A session with a window keeps its player across a dropped RTSP link, a
// failed reconnect attempt included (the new header goes to the running
// player, which decodes on); the operations
// without an export read the picture time and write a picture at once in
// the capture mode's format.
TEST_F(Preview, PlayerSurvivesReconnectAndCapturesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    ZXR_PREVIEW_PARAM in = {1, PRT_TCP, 7, nullptr};
    PREVIEW_PARA para;
    ASSERT_EQ(FillPreviewPara(user, &in, nullptr, nullptr, 1, &para), 0);
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    engine->Init();
    const int handle = engine->PreviewStart(&para);
    ASSERT_GE(handle, 0) << LastError();
    int port = -1;
    ASSERT_EQ(engine->GetRealPlayerIndex(handle, &port), 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return PlayedFrames(port) >= 5; }, 20s));

    uint32_t time[6] = {};
    ASSERT_EQ(engine->GetOsdTime(handle, time), 0) << LastError();
    EXPECT_GE(time[0], 2020u);
    EXPECT_TRUE(time[1] >= 1 && time[1] <= 12) << time[1];
    EXPECT_EQ(engine->GetOsdTime(handle, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);

    TempDir dir;
    struct Case {
        uint32_t mode;
        const char* file;
        int result;
        const char* codec;   // ffprobe's codec of the picture; null: refused
    } cases[] = {{0, "now.bmp", 0, "codec_name=bmp"}, {1, "now.jpg", 0, "codec_name=mjpeg"}, {2, "now.x", -1, nullptr}};
    for (const Case& c : cases) {
        GetGlobalCtrl()->SetCapturePictureMode(c.mode);
        EXPECT_EQ(engine->CapturePictureToFile(handle, dir.file(c.file).c_str()), c.result) << c.mode;
        if (c.codec == nullptr) {
            EXPECT_EQ(LastError(), 23u);
            continue;
        }
        const auto probe = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                       "-of", "default=nw=1", dir.file(c.file)});
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find(c.codec), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("width=320\nheight=240"), std::string::npos) << probe.output;
    }
    GetGlobalCtrl()->SetCapturePictureMode(0);

    // The first reconnect attempt meets a broken answer and fails; the
    // second succeeds.
    const uint32_t before = PlayedFrames(port);
    rtsp.ScriptReply("DESCRIBE", "garbage\r\n\r\n", true);
    rtsp.DropConnections();
    ASSERT_TRUE(WaitUntil([&] {
        return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) >= 1 &&
               exceptions.Count(ZAN_EXCEPTION_RECONNECT) >= 2;
    }, 15s)) << exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) << " " << exceptions.Count(ZAN_EXCEPTION_RECONNECT);
    int after = -1;
    ASSERT_EQ(engine->GetRealPlayerIndex(handle, &after), 0) << LastError();
    EXPECT_EQ(after, port) << "the same player plays on";
    EXPECT_TRUE(WaitUntil([&] { return PlayedFrames(port) >= before + 25; }, 20s));

    ASSERT_EQ(engine->PreviewStop(handle), 0);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

} // namespace

// A device that answers "no such user" to every stream request while its
// keep-alive still knows the user is not chased forever: the request is
// retried after at most three re-logins, then the preview fails.
TEST_F(Preview, StreamRequestGivesUpAfterThreeReLogons)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    device.SetHandler(devsim::kCmdStreamTcp, [](const devsim::Request&) {
        devsim::Reply reply;
        reply.status = devsim::kStatusNoSuchUser;
        return reply;
    });
    device.ClearRequests();
    EXPECT_EQ(Start(user, PRT_TCP, &raw, 1), -1);
    size_t streamRequests = 0;
    for (const auto& r : device.Requests())
        streamRequests += r.header.command == devsim::kCmdStreamTcp;
    EXPECT_EQ(streamRequests, 4u);
}

// A device that stops reading the stream connection leaves a command sent
// on it waiting for seconds; a close meanwhile cuts that send instead of
// waiting behind it.
TEST_F(Preview, CloseCutsACommandToADeviceThatStoppedReading)
{
    SetLinkSendBufferForTest(8 << 10);
    devsim::PreviewConfig config;
    config.receiveBuffer = 4 << 10;
    config.loop = true;
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice(config));
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, PRT_TCP, &raw, 1);
    SetLinkSendBufferForTest(0);
    ASSERT_GE(handle, 0) << LastError();
    service->PauseReading(true);
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    halvex::test::SendUntilStuck sender([&] {
        char body[4] = {0, 0, 0, 1};
        return engine->SendCommand(handle, devsim::kCmdStreamKeepAlive, body, sizeof body);
    });
    ASSERT_TRUE(sender.WaitStuck(300ms, 10s)) << sender.Sent() << " sends";
    const auto start = std::chrono::steady_clock::now();
    raw.closed = true;
    EXPECT_EQ(engine->PreviewStop(handle), 0);
    const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto sendTook = sender.Join(start);
    service->PauseReading(false);
    EXPECT_LT(stopTook, 1000ms) << stopTook.count() << " ms";
    EXPECT_LT(sendTook, 1000ms) << sendTook.count() << " ms";
}

// A command has found the stream link and is about to send on it when the
// device drops the link: the session's thread ends the link and reconnects.
// The old link the command holds must stay valid until it left; freed under
// it, the send shows as a use after free under AddressSanitizer.
TEST_F(Preview, CommandsRunWhileTheStreamReconnects)
{
    devsim::PreviewConfig config;
    config.loop = true;
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice(config));
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, PRT_TCP, &raw, 1);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) > 0; }, 20s));
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    linkhold::LinkHold hold;
    std::atomic<int> rc{0};
    std::thread sender([&] {
        hold.Arm();
        char body[4] = {0, 0, 0, 1};
        rc = engine->SendCommand(handle, devsim::kCmdStreamKeepAlive, body, sizeof body);
    });
    EXPECT_TRUE(hold.WaitHeld(10s));
    const int link = hold.HeldId();
    ICommandInterface* const held = FindCommandInstance(link);
    service->DropStreams();
    // The session's thread stops the old link on the drop. A link freed
    // (its block and id perhaps handed to the reconnect's link) no longer
    // is the one the command holds.
    EXPECT_TRUE(WaitUntil([&] { return FindCommandInstance(link) != held || linkhold::LinkStopped(link); }, 10s));
    // While the command holds the link, it stays as it was and the
    // reconnect waits.
    EXPECT_EQ(FindCommandInstance(link), held);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0);
    hold.Release();
    sender.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) == 1; }, 20s));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
    raw.closed = true;
    EXPECT_EQ(engine->PreviewStop(handle), 0);
}

// A video-effect request the device does not answer waits on the user's
// link, which a close of the session cannot cut: the close does not wait
// for it.
TEST_F(Preview, CloseDoesNotWaitForAVideoEffectTheDeviceKeepsUnanswered)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const int handle = Start(user, PRT_TCP, &raw, 1);
    ASSERT_GE(handle, 0) << LastError();
    devsim::Reply answer;
    answer.body.assign(4, 0);
    devsim::HeldReply held(answer, 8s);
    constexpr uint32_t kGetVideoEffect = 0x30007;
    device.SetHandler(kGetVideoEffect, held.handler());
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    std::thread ask([&] {
        uint32_t level[4] = {};
        engine->GetVideoEffect(handle, &level[0], &level[1], &level[2], &level[3]);
    });
    ASSERT_TRUE(held.WaitAsked(5s));
    const auto start = std::chrono::steady_clock::now();
    raw.closed = true;
    EXPECT_EQ(engine->PreviewStop(handle), 0);
    const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    held.Release();
    ask.join();
    EXPECT_LT(stopTook, 1000ms) << stopTook.count() << " ms";
}
