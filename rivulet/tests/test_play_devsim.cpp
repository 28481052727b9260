// libRivulet.so loaded as an outside program loads it, with the real
// Cordline, Glimmer and Morphex beside it, playing from the simulated
// device's RTSP server. ffmpeg and ffprobe judge the pictures and files.
#include <memory>

#include "devsim/rtsp_server.h"
#include "play_fixture.h"
#include "rtp_helpers.h"

using namespace playtest;

namespace {

class RivuletDevsim : public RivuletPlayFixture {
protected:
    void TearDown() override
    {
        RivuletPlayFixture::TearDown();
        server_.reset();
    }
    bool StartServer(devsim::RtspConfig config)
    {
        server_ = std::make_unique<devsim::RtspServer>(std::move(config));
        std::string error;
        const bool ok = server_->Start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    std::unique_ptr<devsim::RtspServer> server_;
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
        // The draw callback follows its picture's display callback.
        EXPECT_TRUE(WaitUntil([&] { return g_seen.Draws(index) >= int(g_seen.Pictures(index)); }, 5s))
            << g_seen.Draws(index) << " draws of " << g_seen.Pictures(index) << " pictures";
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

// A window reset: a live stream keeps its RTSP session and shows pictures
// again on its new port once the caller sets its display callback there; a paused recording at speed 2 is paused again on
// the server at that speed after the reset.
TEST_F(RivuletDevsim, WindowResetKeepsTheSessionAndThePause)
{
    devsim::RtspConfig config = Recording(40ms);
    ASSERT_TRUE(StartServer(config));
    const int live = PlayWithCallbacks(server_->LiveChannelsUrl(1), 0);
    ASSERT_GE(live, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(live) >= 3; }, 20s));
    const size_t connections = server_->OpenConnections();
    ASSERT_EQ(WillResetPlayWnd(live), 0) << LastError();
    const size_t shownAtReset = g_seen.Pictures(live);
    ASSERT_EQ(DidResetPlayWnd(live, 2), 0) << LastError();
    // A window reset leaves the display callback to the caller (only a
    // reconnection puts it back on the new port).
    ASSERT_EQ(SetDisplayCallBack(live, OnDisplay, nullptr), 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(live) >= shownAtReset + 3; }, 20s))
        << "no picture on the new port";
    EXPECT_EQ(server_->OpenConnections(), connections) << "the live session was set up again";
    StopStream(live);

    const int recording = PlayWithCallbacks(server_->PlaybackUrl(1), 0);
    ASSERT_GE(recording, 0);
    ASSERT_EQ(Fast(recording), 0) << LastError();
    ASSERT_EQ(Pause(recording), 0) << LastError();
    auto pauses = [&] {
        const auto log = server_->PlaybackLog();
        return size_t(std::count(log.begin(), log.end(), "PAUSE"));
    };
    const size_t pausesBefore = pauses();
    ASSERT_EQ(WillResetPlayWnd(recording), 0) << LastError();
    ASSERT_EQ(DidResetPlayWnd(recording, 0), 0) << LastError();
    // The reset pauses the session, plays it again at its speed, and pauses
    // it again since it was paused.
    EXPECT_EQ(pauses(), pausesBefore + 2);
    EXPECT_EQ(server_->PlaybackLog().back(), "PAUSE") << "not paused again after the reset";
    EXPECT_EQ(Scales(server_->PlaybackLog()).back(), "2");
    EXPECT_FLOAT_EQ(GetScale(recording), 2.0f);
    ASSERT_EQ(Resume(recording), 0) << LastError();
    StopStream(recording);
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

// A recording whose session is cut before its end is lost, not ended: message
// 0, no reconnection, and the stream keeps its player until it is stopped.
TEST_F(RivuletDevsim, RecordingThatLosesItsSessionIsNotReconnected)
{
    ASSERT_TRUE(StartServer(Recording(40ms)));
    const int index = PlayWithCallbacks(server_->PlaybackUrl(1), 0);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Pictures(index) >= 5; }, 10s));
    server_->DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return g_seen.Messages(index, ONDREL_MSG_SESSION_LOST) >= 1; }, 15s));
    EXPECT_EQ(RefreshPlay(index), 0);   // still playing as far as the caller is concerned
    EXPECT_EQ(g_seen.Messages(index, ONDREL_MSG_END), 0);
    EXPECT_EQ(g_seen.Messages(index, ONDREL_MSG_RECONNECT), 0);
    EXPECT_EQ(server_->FinishedPlaybacks(), 0u);
    StopStream(index);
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
