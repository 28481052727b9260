// libRivulet.so loaded as an outside program loads it, with the real
// Cordline, Glimmer and Morphex beside it, playing from the simulated
// device's RTSP server. ffmpeg and ffprobe judge the pictures and files.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "Rivulet.h"
#include "devsim/rtsp_server.h"
#include "rtp_helpers.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

namespace {

const std::string kBin = RIVULET_BIN_DIR;

std::string Md5Hex(const char* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// What the callbacks saw, for every stream index.
struct Seen {
    std::mutex mutex;
    std::map<int, std::vector<std::string>> pictures;   // MD5 of each displayed picture
    std::map<int, std::pair<int, int>> size;
    std::map<int, int> draws;
    std::vector<std::pair<int, int>> messages;          // index, message

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.clear();
        size.clear();
        draws.clear();
        messages.clear();
    }
    size_t Pictures(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures[index].size();
    }
    std::string LastPicture(int index)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures[index].empty() ? std::string() : pictures[index].back();
    }
    int Messages(int index, int message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count(messages.begin(), messages.end(), std::make_pair(index, message)));
    }
};
Seen g_seen;

void OnDisplay(int index, char* picture, int size, int width, int height, int, int, void*)
{
    const std::string md5 = Md5Hex(picture, size_t(size));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.pictures[index].push_back(md5);
    g_seen.size[index] = {width, height};
}

void OnDraw(int index, void*, void*)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ++g_seen.draws[index];
}

void OnMessage(int index, int message, void*)
{
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.messages.emplace_back(index, message);
}

bool NeedTool(const char* name)
{
    if (halvex::test::HasProgram(name))
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << name << " is missing";
    return false;
}

// The recording's scale values in the order the server got them.
std::vector<std::string> Scales(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log) {
        const size_t at = line.find(" scale=");
        if (line.rfind("PLAY ", 0) == 0 && at != std::string::npos) {
            const std::string v = line.substr(at + 7, line.find(' ', at + 7) - at - 7);
            if (v != "-")
                out.push_back(v);
        }
    }
    return out;
}

int FramesIn(const std::string& file)
{
    const auto r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=nb_read_frames", "-of", "csv=p=0", file},
                              {}, 60s);
    if (r.exitCode != 0)
        return -1;
    return std::atoi(r.output.c_str());
}

class RivuletDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.Clear();
        lib_ = dlopen((kBin + "/libRivulet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        Bind(InitLib, "Ondrel_InitLib");
        Bind(FiniLib, "Ondrel_FiniLib");
        Bind(Play, "Ondrel_Play");
        Bind(Stop, "Ondrel_Stop");
        Bind(Pause, "Ondrel_Pause");
        Bind(Resume, "Ondrel_Resume");
        Bind(Fast, "Ondrel_Fast");
        Bind(Slow, "Ondrel_Slow");
        Bind(FrameForward, "Ondrel_FrameForward");
        Bind(ChangeRange, "Ondrel_ChangeRange");
        Bind(GetScale, "Ondrel_GetScale");
        Bind(RefreshPlay, "Ondrel_RefreshPlay");
        Bind(StartSave, "Ondrel_StartSave");
        Bind(SwitchFile, "Ondrel_SwitchFile");
        Bind(StopSave, "Ondrel_StopSave");
        Bind(GetRecordFileSize, "Ondrel_GetRecordFileSize");
        Bind(JPEGCapture, "Ondrel_JPEGCapture");
        Bind(RigisterDrawFun, "Ondrel_RigisterDrawFun");
        Bind(SetDisplayCallBack, "Ondrel_SetDisplayCallBack");
        Bind(SetMessageHandler, "Ondrel_SetMessageHandler");
        Bind(LastError, "Ondrel_GetLastError");
        ASSERT_EQ(InitLib(kBin.c_str()), 0) << LastError();
        ASSERT_EQ(SetMessageHandler(OnMessage, nullptr), 0);
    }
    void TearDown() override
    {
        if (!lib_)
            return;
        for (int index : playing_)
            Stop(index);
        FiniLib();
        server_.reset();
        // libRivulet.so stays mapped: the outside libraries it loaded are
        // never unmapped either, and their threads may outlive a test.
    }
    template <typename Fn>
    void Bind(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(dlsym(lib_, name));
        ASSERT_NE(fn, nullptr) << name;
    }
    bool StartServer(devsim::RtspConfig config)
    {
        server_ = std::make_unique<devsim::RtspServer>(std::move(config));
        std::string error;
        const bool ok = server_->Start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Ondrel_Play with the device account as the session text, both callbacks on.
    int PlayWithCallbacks(const std::string& url, int transport, const char* rangeStart = nullptr)
    {
        const int index = Play(url.c_str(), "YWRtaW46MTIzNDU=", transport, 1, rangeStart, nullptr);
        EXPECT_GE(index, 0) << LastError();
        if (index < 0)
            return -1;
        playing_.push_back(index);
        EXPECT_EQ(RigisterDrawFun(index, OnDraw, nullptr), 0);
        EXPECT_EQ(SetDisplayCallBack(index, OnDisplay, nullptr), 0);
        return index;
    }
    void StopStream(int index)
    {
        EXPECT_EQ(Stop(index), 0);
        playing_.erase(std::remove(playing_.begin(), playing_.end(), index), playing_.end());
    }

    void* lib_ = nullptr;
    std::unique_ptr<devsim::RtspServer> server_;
    std::vector<int> playing_;
    decltype(&Ondrel_InitLib) InitLib = nullptr;
    decltype(&Ondrel_FiniLib) FiniLib = nullptr;
    decltype(&Ondrel_Play) Play = nullptr;
    decltype(&Ondrel_Stop) Stop = nullptr;
    decltype(&Ondrel_Pause) Pause = nullptr;
    decltype(&Ondrel_Resume) Resume = nullptr;
    decltype(&Ondrel_Fast) Fast = nullptr;
    decltype(&Ondrel_Slow) Slow = nullptr;
    decltype(&Ondrel_FrameForward) FrameForward = nullptr;
    decltype(&Ondrel_ChangeRange) ChangeRange = nullptr;
    decltype(&Ondrel_GetScale) GetScale = nullptr;
    decltype(&Ondrel_RefreshPlay) RefreshPlay = nullptr;
    decltype(&Ondrel_StartSave) StartSave = nullptr;
    decltype(&Ondrel_SwitchFile) SwitchFile = nullptr;
    decltype(&Ondrel_StopSave) StopSave = nullptr;
    decltype(&Ondrel_GetRecordFileSize) GetRecordFileSize = nullptr;
    decltype(&Ondrel_JPEGCapture) JPEGCapture = nullptr;
    decltype(&Ondrel_RigisterDrawFun) RigisterDrawFun = nullptr;
    decltype(&Ondrel_SetDisplayCallBack) SetDisplayCallBack = nullptr;
    decltype(&Ondrel_SetMessageHandler) SetMessageHandler = nullptr;
    decltype(&Ondrel_GetLastError) LastError = nullptr;
};

devsim::RtspConfig Recording(std::chrono::milliseconds interval)
{
    devsim::RtspConfig c;
    c.frameInterval = interval;
    return c;
}

// A recording and a live stream played over each transport: every picture shown
// is ffmpeg's picture at the same place, the draw callback comes once per
// picture, the end (by the end mark, by the goodbye, or both) is message 2,
// and a capture of the last picture is a JPEG of its size.
TEST_F(RivuletDevsim, RecordingPlaysToItsEndWithFfmpegsPictures)
{
    if (!NeedTool("ffmpeg") || !NeedTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    const auto reference = cordtest::FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_EQ(reference.size(), 100u);
    const struct {
        bool live;
        int transport;
        bool endMark, sessionEnd;
    } rows[] = {{false, 0, true, true}, {false, 1, true, false}, {false, 3, false, true},
                {true, 0, false, false}, {true, 1, false, false}, {true, 3, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.live ? "live" : "recording") + ", transport " + std::to_string(row.transport));
        g_seen.Clear();
        devsim::RtspConfig config = Recording(20ms);
        config.playbackEndMark = row.endMark;
        config.playbackSessionEnd = row.sessionEnd;
        config.loop = false;   // the live stream sends the sample once, then goes quiet
        ASSERT_TRUE(StartServer(config));
        const int index =
            PlayWithCallbacks(row.live ? server_->LiveChannelsUrl(1) : server_->PlaybackUrl(1), row.transport);
        ASSERT_GE(index, 0);
        if (!row.live) {
            ASSERT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_END) >= 1; }, 20s));
        }
        // The player shows what it still holds after the stream has ended.
        ASSERT_TRUE(WaitUntil([&] { return g_seen.LastPicture(index) == reference.back(); }, 20s))
            << g_seen.Pictures(index) << " pictures";
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            const auto& got = g_seen.pictures[index];
            // Pictures decoded before the callback was set are not seen; all after it are.
            ASSERT_GE(got.size(), 90u);
            EXPECT_TRUE(std::equal(got.rbegin(), got.rend(), reference.rbegin()));
            const int draws = g_seen.draws[index];
            EXPECT_GE(draws, int(got.size()));
            EXPECT_LE(draws, int(got.size()) + 1);   // the draw callback was set one call earlier
            EXPECT_EQ(g_seen.size[index], std::make_pair(320, 240));
            EXPECT_EQ(std::count(g_seen.messages.begin(), g_seen.messages.end(),
                                 std::make_pair(index, int(ONDREL_MSG_SESSION_LOST))),
                      0);
        }
        TempDir dir;
        const std::string jpeg = dir.file("last.jpg");
        ASSERT_EQ(JPEGCapture(index, jpeg.c_str()), 0) << LastError();
        const auto probe = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                       "-of", "csv=p=0", jpeg},
                                      {}, 30s);
        EXPECT_EQ(probe.output.substr(0, probe.output.find('\n')), "mjpeg,320,240");
        StopStream(index);
        server_.reset();
    }
}

// The speed ladder, pause, resume, frame stepping and a new range, as the
// server received them.
TEST_F(RivuletDevsim, SpeedPauseAndRangeReachTheServer)
{
    ASSERT_TRUE(StartServer(Recording(40ms)));
    const int index = PlayWithCallbacks(server_->PlaybackUrl(1), 0);
    ASSERT_GE(index, 0);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Fast(index), 0) << LastError();
    EXPECT_FLOAT_EQ(GetScale(index), 4.0f);
    EXPECT_EQ(Fast(index), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_SPEED);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Slow(index), 0) << LastError();
    EXPECT_FLOAT_EQ(GetScale(index), 0.25f);
    EXPECT_EQ(Slow(index), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_SPEED);
    EXPECT_EQ(Scales(server_->PlaybackLog()), (std::vector<std::string>{"1", "2", "4", "2", "1", "0.5", "0.25"}));

    auto log = server_->PlaybackLog();
    const size_t pausesBefore = size_t(std::count(log.begin(), log.end(), "PAUSE"));
    ASSERT_EQ(Pause(index), 0);
    log = server_->PlaybackLog();
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), "PAUSE")), pausesBefore + 1);
    ASSERT_EQ(Resume(index), 0);
    EXPECT_EQ(Scales(server_->PlaybackLog()).back(), "0.25");   // resumed at the kept speed

    ASSERT_EQ(ChangeRange(index, "3", nullptr), 0) << LastError();
    log = server_->PlaybackLog();
    EXPECT_TRUE(std::find(log.begin(), log.end(), "PLAY range=npt=3- scale=- from=75") != log.end());

    ASSERT_EQ(FrameForward(index), 0);
    ASSERT_EQ(Fast(index), 0);   // from stepping straight to 2
    EXPECT_FLOAT_EQ(GetScale(index), 2.0f);
    EXPECT_EQ(Scales(server_->PlaybackLog()).back(), "2");
    StopStream(index);
}

// Recordings of a played stream in the three formats: ffprobe counts every
// frame the server sent after the recording began; a switch splits them
// over two files that each decode.
TEST_F(RivuletDevsim, RecordingsHoldEveryFrameSent)
{
    if (!NeedTool("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    const struct {
        int format;
        const char* extension;
        bool doSwitch;
    } rows[] = {{1, "ps", false}, {2, "ts", false}, {5, "mp4", false}, {2, "ts", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.format) + (row.doSwitch ? " with a switch" : ""));
        g_seen.Clear();
        ASSERT_TRUE(StartServer(Recording(10ms)));
        const int index = PlayWithCallbacks(server_->PlaybackUrl(1), 0);
        ASSERT_GE(index, 0);
        // Held still, so the recording begins at a known place: the start of the recording again.
        ASSERT_EQ(Pause(index), 0);
        TempDir dir;
        const std::string first = dir.file(std::string("a.") + row.extension);
        const std::string second = dir.file(std::string("b.") + row.extension);
        ASSERT_EQ(StartSave(index, first.c_str(), row.format), 0) << LastError();
        ASSERT_EQ(ChangeRange(index, "0", nullptr), 0) << LastError();
        if (row.doSwitch) {
            ASSERT_TRUE(WaitUntil([&] { return GetRecordFileSize(index) > 2000; }, 10s));
            ASSERT_EQ(SwitchFile(index, second.c_str()), 0) << LastError();
        }
        ASSERT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_END) >= 1; }, 20s));
        ASSERT_EQ(StopSave(index), 0) << LastError();
        EXPECT_EQ(GetRecordFileSize(index), 0);
        if (row.doSwitch) {
            const int a = FramesIn(first), b = FramesIn(second);
            EXPECT_GT(a, 0);
            EXPECT_GT(b, 0);
            EXPECT_EQ(a + b, 100);
        } else {
            EXPECT_EQ(FramesIn(first), 100);
        }
        StopStream(index);
        server_.reset();
    }
}

// A live stream that the server drops is played again after the 15 s wait
// (message 1 first), with both callbacks on the new player port; while it
// waits a recording cannot start, and Ondrel_Stop returns at once.
TEST_F(RivuletDevsim, LiveStreamReconnectsAfterADrop)
{
    ASSERT_TRUE(StartServer(Recording(20ms)));
    const int index = PlayWithCallbacks(server_->LiveChannelsUrl(2), 1);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 10; }, 10s));

    server_->DropConnections();
    // RefreshPlay answers 6 once the stream has left playing for its reconnection.
    auto waiting = [&] { return RefreshPlay(index) == -1 && LastError() == ONDREL_ERR_STATE; };
    ASSERT_TRUE(WaitUntil(waiting, 10s));
    TempDir dir;
    EXPECT_EQ(StartSave(index, dir.file("during.ts").c_str(), 2), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_STATE);
    EXPECT_EQ(g_seen.Messages(index, ONDREL_MSG_RECONNECT), 0);

    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_RECONNECT) >= 1; }, 25s));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 14s);   // the real wait
    ASSERT_TRUE(WaitUntil([&] { return RefreshPlay(index) == 0; }, 15s));
    size_t before = g_seen.Pictures(index);
    int drawsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        drawsBefore = g_seen.draws[index];
    }
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= before + 10; }, 10s));
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_GT(g_seen.draws[index], drawsBefore);
    }
    EXPECT_EQ(g_seen.Messages(index, ONDREL_MSG_SESSION_LOST), 0);

    // Gone for good: the next wait is cut short by the stop.
    server_->Stop();
    ASSERT_TRUE(WaitUntil(waiting, 10s));
    const auto stopping = std::chrono::steady_clock::now();
    StopStream(index);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
}

} // namespace
