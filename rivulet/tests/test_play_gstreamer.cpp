// libRivulet.so with the real outside libraries against GStreamer's RTSP
// server (rivulet/tests/gst_rtsp_server.py, loopback only): a live test
// pattern and a recording made by ffmpeg, judged by ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "play_fixture.h"
#include "rtp_helpers.h"

using namespace playtest;

namespace {

// The server as a child process: it reports its port and ends when its
// standard input closes.
class GstServer {
public:
    explicit GstServer(const std::string& file, int wantedPort = 0)
    {
        const std::string portText = std::to_string(wantedPort);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string script = halvex::test::SourceDir() + "/rivulet/tests/gst_rtsp_server.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", script.c_str(), "--file", file.c_str(), "--port", portText.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        port = halvex::test::ReadAnnouncedPort(out[0], 15s);
        close(out[0]);
    }
    ~GstServer() { Kill(); }
    GstServer(const GstServer&) = delete;
    GstServer& operator=(const GstServer&) = delete;

    // Gone at once, connections and all.
    void Kill()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::string Url(const char* path) const { return "rtsp://127.0.0.1:" + std::to_string(port) + path; }

    int port = 0;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// ffmpeg's pictures of a file in any container it reads.
std::vector<std::string> FileFrameMd5(const std::string& path)
{
    return cordtest::FrameMd5FromUrl({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-fps_mode", "passthrough"}, 0);
}

bool HaveGstreamer()
{
    const auto r = RunCommand({"/usr/bin/python3", "-c",
                               "import gi; gi.require_version('GstRtspServer', '1.0'); "
                               "from gi.repository import GstRtspServer"},
                              {}, 30s);
    if (r.exitCode == 0)
        return true;
    if (halvex::test::UnderCi())
        ADD_FAILURE() << "python3 GStreamer RTSP server missing: " << r.output;
    return false;
}

class RivuletGstreamer : public RivuletPlayFixture {
protected:
    void SetUp() override
    {
        if (!HaveGstreamer() || !NeedTool("ffmpeg") || !NeedTool("ffprobe"))
            GTEST_SKIP() << "GStreamer or ffmpeg missing";
        RivuletPlayFixture::SetUp();
        mp4_ = dir_.file("recording.mp4");
        const auto made = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                                      "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-profile:v", "main",
                                      mp4_},
                                     {}, 60s);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        server_ = std::make_unique<GstServer>(mp4_);
        ASSERT_GT(server_->port, 0);
    }
    void TearDown() override
    {
        RivuletPlayFixture::TearDown();
        server_.reset();
    }

    TempDir dir_;
    std::string mp4_;
    std::unique_ptr<GstServer> server_;
};

// The recording over both interleaved forms: every picture shown is
// ffmpeg's picture of the file at the same place, one draw per picture.
TEST_F(RivuletGstreamer, RecordingShowsFfmpegsPictures)
{
    const auto reference = FileFrameMd5(mp4_);
    ASSERT_EQ(reference.size(), 50u);
    for (int transport : {0, 1}) {
        SCOPED_TRACE(transport);
        g_seen.Clear();
        const int index = PlayWithCallbacks(server_->Url("/tracks/101"), transport);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(WaitUntil([&] { return g_seen.LastPicture(index) == reference.back(); }, 20s))
            << g_seen.Pictures(index) << " pictures";
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            const auto& got = g_seen.pictures[index];
            ASSERT_GE(got.size(), 40u);
            EXPECT_TRUE(std::equal(got.rbegin(), got.rend(), reference.rbegin()));
            EXPECT_GE(g_seen.draws[index], int(got.size()));
            EXPECT_LE(g_seen.draws[index], int(got.size()) + 1);
            EXPECT_EQ(g_seen.size[index], std::make_pair(320, 240));
        }
        // The server's goodbye at the end of the file ends the playback.
        EXPECT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_END) >= 1; }, 10s));
        StopStream(index);
    }
}

// The live pattern: a recording taken from the stream decodes, by ffmpeg,
// to the very pictures the library showed meanwhile; a JPEG capture has the
// picture's size.
TEST_F(RivuletGstreamer, LivePicturesEqualFfmpegsDecodeOfTheirRecording)
{
    const int index = PlayWithCallbacks(server_->Url("/channels/101"), 0);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 5; }, 15s));
    const std::string ts = dir_.file("live.ts");
    ASSERT_EQ(StartSave(index, ts.c_str(), 2), 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 70; }, 15s));
    ASSERT_EQ(StopSave(index), 0);
    const auto recorded = FileFrameMd5(ts);
    ASSERT_GE(recorded.size(), 25u);
    // The recording begins at a key frame the library showed too.
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 100; }, 15s));
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        const auto& shown = g_seen.pictures[index];
        // Pictures of the recording that were shown appear in the same order,
        // and almost all were shown: a live player may let a late picture go,
        // and ffmpeg's first pictures of a stream cut into may differ.
        size_t matched = 0;
        auto from = shown.begin();
        for (const auto& r : recorded) {
            const auto at = std::find(from, shown.end(), r);
            if (at == shown.end())
                continue;
            ++matched;
            from = at + 1;
        }
        EXPECT_GE(matched * 10, recorded.size() * 9) << matched << " of " << recorded.size();
    }
    const std::string jpeg = dir_.file("live.jpg");
    ASSERT_EQ(JPEGCapture(index, jpeg.c_str()), 0) << LastError();
    const auto probe = RunCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", jpeg}, {}, 30s);
    EXPECT_EQ(probe.output.substr(0, probe.output.find('\n')), "mjpeg,320,240");
    StopStream(index);
}

// GStreamer gone and back on the same port: after the 15 s wait the live
// stream plays again (message 1 first) and both callbacks are back.
TEST_F(RivuletGstreamer, LiveStreamReconnectsWhenTheServerComesBack)
{
    const int index = PlayWithCallbacks(server_->Url("/channels/101"), 1);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 5; }, 15s));
    const int port = server_->port;
    server_->Kill();
    auto waiting = [&] { return RefreshPlay(index) == -1 && LastError() == ONDREL_ERR_STATE; };
    ASSERT_TRUE(WaitUntil(waiting, 15s));
    server_ = std::make_unique<GstServer>(mp4_, port);
    ASSERT_EQ(server_->port, port);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_RECONNECT) >= 1; }, 25s));
    ASSERT_TRUE(WaitUntil([&] { return RefreshPlay(index) == 0; }, 15s));
    const size_t before = g_seen.Pictures(index);
    int drawsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        drawsBefore = g_seen.draws[index];
    }
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= before + 10; }, 15s));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    EXPECT_GT(g_seen.draws[index], drawsBefore);
}

} // namespace
