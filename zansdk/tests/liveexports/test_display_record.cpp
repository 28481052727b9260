// Local display, recording and capture of a live view through the shipped
// library against the simulated device: recordings over the private link
// and over RTSP judged by ffprobe/ffmpeg, the converted stream of an RTSP
// preview's raw callback, the player's pause/restart/sound/capture, the
// device's picture effects, and the refusals of these exports.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_rig.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;
using Sink = halvex::test::StreamSink;

void AppendBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A private-protocol stream the test lets loose: the device answers the
// stream request at once but sends the sample only when the gate opens
// (once, or over and over while `loop` is set), then keeps the connection
// open, reading the client's keep-alives, until the client or the device
// ends it. Every wait is bounded.
struct GatedStream {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> loop{false};
    std::atomic<bool> quit{false};
    std::string sample;
    std::vector<uint8_t> header;

    void Open()
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }

    // false when the device stops or the client left.
    bool Idle(int fd, int stopFd, int ms)
    {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, ms) < 0 || fds[0].revents != 0)
            return false;
        if (fds[1].revents != 0) {
            char buf[512];
            if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0)
                return false;
        }
        return !quit.load();
    }

    void Follow(int fd, int stopFd)
    {
        {
            std::unique_lock<std::mutex> lock(mu);
            if (!cv.wait_for(lock, 20s, [&] { return open || quit.load(); }) || quit.load())
                return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            for (size_t at = 0; at < sample.size(); at += 4096) {
                const size_t n = std::min<size_t>(4096, sample.size() - at);
                if (::send(fd, sample.data() + at, n, MSG_NOSIGNAL) != ssize_t(n))
                    return;
                if (!Idle(fd, stopFd, loop.load() ? 1 : 0))
                    return;
            }
        } while (loop.load() && std::chrono::steady_clock::now() < deadline);
        while (std::chrono::steady_clock::now() < deadline && Idle(fd, stopFd, 100)) {
        }
    }
};

// ffprobe's answer for one video stream, `key=value` lines.
std::string Probe(const std::string& path, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const char* a : {"-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames:format=format_name", "-of",
                          "default=nw=1"})
        argv.emplace_back(a);
    argv.push_back(path);
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

int FramesOf(const std::string& probe)
{
    const auto at = probe.find("nb_read_frames=");
    return at == std::string::npos ? -1 : std::atoi(probe.c_str() + at + 15);
}

// ffmpeg decodes every frame of the file without a complaint.
void ExpectDecodesCleanly(const std::string& path)
{
    const auto r = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "") << path;
}

class DisplayRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(200, 1), 1);
    }
    void TearDown() override
    {
        if (gate)
            gate->quit = true;
        EXPECT_EQ(ZAN_Cleanup(), 1);
        rig.Stop();
    }
    void StartPrivateDevice()
    {
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error)) << error;
    }
    void StartRtspDevice()
    {
        std::string error;
        ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    }
    // Replaces the device's TCP stream with a gated one of the main sample.
    void GateStream(bool loop)
    {
        gate = std::make_shared<GatedStream>();
        gate->sample = ReadFile(devsim::RtspServer::DefaultSample(false));
        ASSERT_FALSE(gate->sample.empty());
        gate->header = rig.service->StreamHeader();
        gate->loop = loop;
        std::shared_ptr<GatedStream> g = gate;
        rig.device.SetHandler(devsim::kCmdStreamTcp, [g](const devsim::Request&) {
            devsim::Reply r;
            AppendBe32(r.body, uint32_t(g->header.size()));
            r.body.insert(r.body.end(), g->header.begin(), g->header.end());
            AppendBe32(r.body, 0);
            r.follow = [g](int fd, int stopFd) { g->Follow(fd, stopFd); };
            return r;
        });
    }
    int32_t Login() { return ZAN_Login("127.0.0.1", rig.device.Port(), "admin", "12345", nullptr); }

    devsim::PreviewRig rig;
    std::shared_ptr<GatedStream> gate;
    TempDir dir;
    Sink raw;
    Sink standard;
};

// Private link: the recording is the stream header followed by every byte
// the device sent, and ffmpeg reads all 100 pictures of the sample from it.
// Without a window no player exists, so the player operations are refused.
TEST_F(DisplayRecord, PrivateRecordingHoldsTheWholeStream)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    ASSERT_NO_FATAL_FAILURE(GateStream(false));
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {0, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &raw, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();

    // No window: no player.
    EXPECT_EQ(ZAN_OpenSound(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    EXPECT_EQ(ZAN_GetRealPlayerIndex(handle), -1);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    EXPECT_EQ(ZAN_RealPlayPause(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    EXPECT_EQ(ZAN_CapturePicture(handle, dir.file("x.bmp").c_str()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    // Settings without a player wait for the next one.
    EXPECT_EQ(ZAN_SetPlayerBufNumber(handle, 6), 1);
    EXPECT_EQ(ZAN_ThrowBFrame(handle, 2), 1);

    const std::string path = dir.file("private.h264");
    ASSERT_EQ(ZAN_SaveRealData(handle, 0, path.c_str()), 1) << ZAN_GetLastError();
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= gate->sample.size(); }, 20s)) << raw.Bytes(2);
    ASSERT_EQ(ZAN_StopSaveRealData(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_StopSaveRealData(handle), 0) << "nothing records any more";
    EXPECT_EQ(ZAN_GetLastError(), 12u);

    const std::string file = ReadFile(path);
    EXPECT_EQ(file.size(), 40 + gate->sample.size());
    EXPECT_TRUE(file == std::string(gate->header.begin(), gate->header.end()) + gate->sample)
        << "the recording is the header and the stream, unchanged";
    const std::string probe = Probe(path, {"-f", "h264"});
    EXPECT_EQ(FramesOf(probe), 100) << probe;
    EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;

    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// A recording stopped while the stream flows is closed under the lock the
// receive thread writes under: a file opened right after the stop (which
// gets the freed descriptor number) never receives stream bytes.
TEST_F(DisplayRecord, StopWhileDataFlowsNeverWritesIntoAnotherFile)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    ASSERT_NO_FATAL_FAILURE(GateStream(true));
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {0, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &raw, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    gate->Open();

    for (int round = 0; round < 20; ++round) {
        const std::string record = dir.file("rec" + std::to_string(round));
        const std::string other = dir.file("other" + std::to_string(round));
        ASSERT_EQ(ZAN_SaveRealData(handle, 1, record.c_str()), 1) << ZAN_GetLastError();
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(record).size() > 40; }, 10s)) << round;
        ASSERT_EQ(ZAN_StopSaveRealData(handle), 1) << round;
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const size_t before = raw.Bytes(2);
        const bool flowed = WaitUntil([&] { return raw.Bytes(2) >= before + 64 * 1024; }, 10s);
        ::close(fd);
        raw.Clear();
        ASSERT_TRUE(flowed) << round;
        EXPECT_EQ(ReadFile(other).size(), 0u) << "round " << round;
        const size_t recorded = ReadFile(record).size();
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(record).size() == recorded; }, 1s));
    }
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// RTSP: each record type gives a complete container of its own kind that
// ffmpeg decodes without an error; the last recording is ended by stopping
// the preview itself and is complete as well.
TEST_F(DisplayRecord, RtspRecordingsAreCompleteContainers)
{
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {1, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_SetStandardDataCallBack(handle, &Sink::Callback, &standard), 1) << ZAN_GetLastError();

    struct Case {
        uint32_t type;
        const char* format;   // ffprobe's format name
        bool stopPreview;
    };
    const Case cases[] = {
        {0, "format_name=mpeg", false},
        {1, "format_name=mpegts", false},
        {7, "format_name=mpegts", false},
        {2, "format_name=mov,mp4", true},
    };
    // Enough packets for more than two key-frame intervals.
    const size_t packets = rig.rtsp.PacketsPerPass() * 2 / 3;
    for (const Case& c : cases) {
        const std::string path = dir.file("rtsp" + std::to_string(c.type));
        ASSERT_EQ(ZAN_SaveRealData(handle, c.type, path.c_str()), 1) << ZAN_GetLastError();
        const size_t before = standard.Count(4);
        ASSERT_TRUE(WaitUntil([&] { return standard.Count(4) >= before + packets; }, 20s)) << c.type;
        if (c.stopPreview)
            ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
        else
            ASSERT_EQ(ZAN_StopSaveRealData(handle), 1) << ZAN_GetLastError();
        const std::string probe = Probe(path);
        EXPECT_NE(probe.find(c.format), std::string::npos) << c.type << "\n" << probe;
        EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
        EXPECT_GE(FramesOf(probe), 25) << c.type << "\n" << probe;
        ExpectDecodesCleanly(path);
    }
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// RTSP: the raw callbacks get the stream converted to a transport stream,
// the converter's 40-byte header first; the bytes after it are a transport
// stream that ffprobe reads at the sample's size.
TEST_F(DisplayRecord, RtspRawCallbackGetsConvertedStream)
{
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {1, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &raw, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= 200 * 1024; }, 30s)) << raw.Bytes(2);
    // A second raw callback set now gets the converted header at once.
    Sink second;
    ASSERT_EQ(ZAN_SetRealDataCallBack(handle, &Sink::Callback, &second), 1) << ZAN_GetLastError();
    raw.closed = true;
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);
    EXPECT_EQ(raw.afterClose.load(), 0);

    const auto blocks = raw.Take();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().first, 1u);
    ASSERT_EQ(blocks.front().second.size(), 40u);
    EXPECT_EQ(blocks.front().second.substr(0, 4), "MVXS");
    std::string stream;
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, 2u) << i;
        stream += blocks[i].second;
    }
    const auto secondBlocks = second.Take();
    ASSERT_FALSE(secondBlocks.empty());
    EXPECT_EQ(secondBlocks.front().first, 1u);
    EXPECT_EQ(secondBlocks.front().second, blocks.front().second);

    const std::string path = dir.file("raw.ts");
    halvex::test::WriteFile(path, stream);
    const std::string probe = Probe(path);
    EXPECT_NE(probe.find("format_name=mpegts"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
    EXPECT_GE(FramesOf(probe), 25) << probe;
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// The player library the SDK loaded, seen from the test.
struct Glimmer {
    void* lib = nullptr;
    uint32_t (*playedFrames)(int32_t) = nullptr;
    Glimmer()
    {
        const std::string path = halvex::test::RuntimeDir() + "/libGlimmer.so";
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib != nullptr)
            playedFrames = reinterpret_cast<uint32_t (*)(int32_t)>(dlsym(lib, "Glim4_GetPlayedFrames"));
    }
    ~Glimmer()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
};

// A BMP file written completely: its size field matches the file.
bool CompleteBmp(const std::string& path)
{
    const std::string b = ReadFile(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return false;
    const uint32_t size = uint8_t(b[2]) | uint8_t(b[3]) << 8 | uint8_t(b[4]) << 16 | uint32_t(uint8_t(b[5])) << 24;
    return size == b.size();
}

// A window (an opaque value on Linux) gives the preview a player: it
// decodes, captures a picture at the stream's size, takes the sound and
// display settings; pause ends it (its operations are refused) and restart
// makes a new one that decodes again; a second restart is refused.
TEST_F(DisplayRecord, PlayerPauseRestartCaptureAndSound)
{
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {1, 0, 1, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    const int32_t port = ZAN_GetRealPlayerIndex(handle);
    ASSERT_GE(port, 0) << ZAN_GetLastError();

    Glimmer glimmer;
    ASSERT_NE(glimmer.playedFrames, nullptr) << "the SDK loaded the player library";
    ASSERT_TRUE(WaitUntil([&] { return glimmer.playedFrames(port) >= 5; }, 20s));

    const std::string picture = dir.file("shot.bmp");
    ASSERT_EQ(ZAN_CapturePicture(handle, picture.c_str()), 1) << ZAN_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return CompleteBmp(picture); }, 10s));
    const std::string probe = Probe(picture);
    EXPECT_NE(probe.find("width=320\nheight=240"), std::string::npos) << probe;
    EXPECT_EQ(ZAN_CapturePicture(handle, std::string(257, 'a').c_str()), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);

    EXPECT_EQ(ZAN_SetPlayerBufNumber(handle, 10), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_ThrowBFrame(handle, 3), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_ThrowBFrame(handle, 1), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_RigisterDrawFun(handle, [](int32_t, void*, void*) {}, nullptr), 1) << ZAN_GetLastError();
    // Exclusive sound mode (the default): the shared-sound calls are refused.
    EXPECT_EQ(ZAN_OpenSound(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_Volume(handle, 0x7FFF), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_OpenSoundShare(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 42u);
    EXPECT_EQ(ZAN_CloseSoundShare(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 42u);
    EXPECT_EQ(ZAN_CloseSound(), 1) << ZAN_GetLastError();
    // One display device on Linux.
    EXPECT_EQ(ZAN_GetDDrawDeviceTotalNums(), 1);
    EXPECT_EQ(ZAN_SetDDrawDevice(port, 0), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_SetDDrawDevice(port, 1), 0);

    ASSERT_EQ(ZAN_RealPlayPause(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetRealPlayerIndex(handle), -1);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    EXPECT_EQ(ZAN_RealPlayPause(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);
    EXPECT_EQ(ZAN_Volume(handle, 1), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);

    ASSERT_EQ(ZAN_RealPlayRestart(handle, 2), 1) << ZAN_GetLastError();
    const int32_t again = ZAN_GetRealPlayerIndex(handle);
    ASSERT_GE(again, 0) << ZAN_GetLastError();
    EXPECT_TRUE(WaitUntil([&] { return glimmer.playedFrames(again) >= 5; }, 20s)) << "decoding resumed";
    EXPECT_EQ(ZAN_RealPlayRestart(handle, 3), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);

    // Shared sound mode turns the refusals round.
    ASSERT_EQ(ZAN_SetAudioMode(2), 1);
    EXPECT_EQ(ZAN_OpenSoundShare(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_CloseSoundShare(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_OpenSound(handle), 0);
    EXPECT_EQ(ZAN_GetLastError(), 42u);
    EXPECT_EQ(ZAN_CloseSound(), 0);
    EXPECT_EQ(ZAN_GetLastError(), 42u);

    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// Picture effects travel as device bytes: levels map through the table
// (0 -> 0, 11 -> 255) and a device byte reads back as the highest level
// whose value it reaches.
TEST_F(DisplayRecord, ClientVideoEffectBytesAndLevels)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    rig.device.SetHandler(0x30007, [](const devsim::Request&) {
        devsim::Reply r;
        r.body = {100, 101, 127, 128};
        return r;
    });
    rig.device.SetHandler(0x30008, [](const devsim::Request&) { return devsim::Reply{}; });
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {2, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();

    uint32_t level[4] = {};
    ASSERT_EQ(ZAN_ClientGetVideoEffect(handle, &level[0], &level[1], &level[2], &level[3]), 1) << ZAN_GetLastError();
    EXPECT_EQ(std::vector<uint32_t>(level, level + 4), (std::vector<uint32_t>{5, 5, 5, 6}));

    rig.device.ClearRequests();
    ASSERT_EQ(ZAN_ClientSetVideoEffect(handle, 0, 11, 5, 10), 1) << ZAN_GetLastError();
    std::vector<uint8_t> body;
    for (const auto& r : rig.device.Requests()) {
        if (r.header.command == 0x30008)
            body = r.payload;
    }
    EXPECT_EQ(body, (std::vector<uint8_t>{0, 0, 0, 2, 0, 255, 100, 255}));

    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// Argument and state refusals of the new exports, and error 3 for each of
// them before initialisation (but the null-pointer check of
// ZAN_ClientGetVideoEffect, which comes first).
TEST_F(DisplayRecord, Refusals)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    ASSERT_NO_FATAL_FAILURE(GateStream(false));
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {0, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &raw, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    const std::string longPath = dir.file(std::string(257, 'p'));
    const std::string noFolder = dir.file("missing/record");
    uint32_t v = 0;

    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t failure;
        uint32_t error;
    };
    const Case cases[] = {
        {"record null path", [&] { return int32_t(ZAN_SaveRealData(handle, 0, nullptr)); }, 0, 17},
        {"record long path", [&] { return int32_t(ZAN_SaveRealData(handle, 0, longPath.c_str())); }, 0, 17},
        {"record in a missing folder", [&] { return int32_t(ZAN_SaveRealData(handle, 0, noFolder.c_str())); }, 0, 34},
        {"stop without recording", [&] { return int32_t(ZAN_StopSaveRealData(handle)); }, 0, 12},
        {"record out of range", [&] { return int32_t(ZAN_SaveRealData(512, 0, noFolder.c_str())); }, 0, 17},
        {"record on a free slot", [&] { return int32_t(ZAN_SaveRealData(handle + 1, 0, noFolder.c_str())); }, 0, 12},
        {"throw 3 B-frames", [&] { return int32_t(ZAN_ThrowBFrame(handle, 3)); }, 0, 17},
        {"restart out of range", [&] { return int32_t(ZAN_RealPlayRestart(-1, 1)); }, 0, 17},
        {"player index out of range", [&] { return ZAN_GetRealPlayerIndex(512); }, -1, 17},
        {"effect with a null pointer", [&] { return int32_t(ZAN_ClientGetVideoEffect(handle, &v, &v, nullptr, &v)); },
         0, 17},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_EQ(ZAN_GetLastError(), c.error) << c.what;
    }
    // A recording stopped before its first block is called off: it never starts.
    const std::string path = dir.file("never");
    ASSERT_EQ(ZAN_SaveRealData(handle, 0, path.c_str()), 1);
    ASSERT_EQ(ZAN_StopSaveRealData(handle), 1) << ZAN_GetLastError();
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= gate->sample.size(); }, 20s)) << raw.Bytes(2);
    EXPECT_EQ(ReadFile(path).size(), 0u);
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1);

    ASSERT_EQ(ZAN_Cleanup(), 1);
    const std::function<int32_t()> notInit[] = {
        [&] { return int32_t(ZAN_SaveRealData(handle, 0, path.c_str())); },
        [&] { return int32_t(ZAN_StopSaveRealData(handle)); },
        [&] { return int32_t(ZAN_RealPlayPause(handle)); },
        [&] { return int32_t(ZAN_RealPlayRestart(handle, 1)); },
        [&] { return int32_t(ZAN_RigisterDrawFun(handle, nullptr, nullptr)); },
        [&] { return int32_t(ZAN_SetPlayerBufNumber(handle, 1)); },
        [&] { return int32_t(ZAN_ThrowBFrame(handle, 1)); },
        [&] { return int32_t(ZAN_OpenSound(handle)); },
        [&] { return int32_t(ZAN_OpenSoundShare(handle)); },
        [&] { return int32_t(ZAN_CloseSoundShare(handle)); },
        [&] { return int32_t(ZAN_Volume(handle, 1)); },
        [&] { return int32_t(ZAN_CapturePicture(handle, path.c_str())); },
        [&] { return ZAN_GetRealPlayerIndex(handle) + 1; },
        [&] { return int32_t(ZAN_ClientSetVideoEffect(handle, 1, 1, 1, 1)); },
        [&] { return int32_t(ZAN_ClientGetVideoEffect(handle, &v, &v, &v, &v)); },
        [] { return int32_t(ZAN_CloseSound()); },
        [] { return int32_t(ZAN_InitDDrawDevice()); },
        [] { return int32_t(ZAN_ReleaseDDrawDevice()); },
        [] { return ZAN_GetDDrawDeviceTotalNums() + 1; },
        [] { return int32_t(ZAN_SetDDrawDevice(0, 0)); },
    };
    for (size_t i = 0; i < std::size(notInit); ++i) {
        EXPECT_EQ(notInit[i](), 0) << i;
        EXPECT_EQ(ZAN_GetLastError(), 3u) << i;
    }
    EXPECT_EQ(ZAN_ClientGetVideoEffect(handle, nullptr, &v, &v, &v), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    ASSERT_EQ(ZAN_Init(), 1);   // for TearDown's cleanup
}

} // namespace
