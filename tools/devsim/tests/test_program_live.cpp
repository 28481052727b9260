// The devsim program with live video and its control port, driven as the
// run script and the end-to-end tests drive it: a real subprocess, ffmpeg and
// ffprobe reading its RTSP stream with the account, raw private-protocol
// clients, and the control port's `status` and `drop`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <regex>

#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "line_client.h"
#include "rawclient.h"

using namespace rawtest;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;

extern char** environ;

namespace {

const std::string kUser = "operator";
const std::string kPassword = "Zq7-live";

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    return rc == 0 ? pid : -1;
}

// Waits (bounded) for a child; its exit code, or -1 when it did not end.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program started with --rtsp and --control, its ports read from the
// lines it prints.
class LiveDevsim {
public:
    bool Start(std::string* error, const std::vector<std::string>& extra = {})
    {
        WriteFile(dir_.file("password"), kPassword + "\n");
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> args = {halvex::test::RuntimeDir() + "/devsim", "--port", "0", "--user", kUser,
                                         "--password-file", dir_.file("password"), "--rtsp", "--control", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = Spawn(args, out[1]);
        close(out[1]);
        std::string text;
        const std::regex line("devsim (rtsp |control )?listening on 127\\.0\\.0\\.1:([0-9]+)");
        bool ended = false;   // the program closed its output: it has ended
        auto complete = [&] {
            return text.find("control listening") != std::string::npos
                   && text.find('\n', text.find("control listening")) != std::string::npos;
        };
        WaitUntil(
            [&] {
                pollfd p{out[0], POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    char buf[512];
                    const ssize_t k = read(out[0], buf, sizeof buf);
                    if (k > 0)
                        text.append(buf, size_t(k));
                    else
                        ended = true;
                }
                return ended || complete();
            },
            15s);
        const bool ready = complete();
        close(out[0]);
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
            const uint16_t port = uint16_t(std::stoi((*it)[2]));
            const std::string kind = (*it)[1];
            (kind.empty() ? devicePort : kind == "rtsp " ? rtspPort : controlPort) = port;
        }
        *error = text;
        return pid_ > 0 && ready && devicePort && rtspPort && controlPort;
    }

    ~LiveDevsim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Exit code of a program that ends by itself (-1: still running).
    int ExitCode(std::chrono::milliseconds timeout)
    {
        const int code = WaitExit(pid_, timeout);
        pid_ = -1;
        return code;
    }

    const halvex::test::TempDir& Dir() const { return dir_; }

    // Ends the program with SIGTERM; its exit code.
    int Stop()
    {
        kill(pid_, SIGTERM);
        const int code = WaitExit(pid_, 10s);
        pid_ = -1;
        return code;
    }

    // One command on a fresh control connection; the answer line.
    std::string Control(const std::string& command) { return halvex::test::LineClient(controlPort).Ask(command); }

    // The numbers of the status line by name.
    std::map<std::string, int> Status()
    {
        std::map<std::string, int> counts;
        const std::string json = Control("status");
        const std::regex pair("\"([a-z_]+)\":([0-9]+)");
        for (std::sregex_iterator it(json.begin(), json.end(), pair), end; it != end; ++it)
            counts[(*it)[1]] = std::stoi((*it)[2]);
        return counts;
    }

    std::string RtspUrl(const std::string& user, const std::string& password, int channel) const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/mpeg4/ch%02d/main/av_stream", channel);
        return "rtsp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(rtspPort) + path;
    }

    uint16_t devicePort = 0, rtspPort = 0, controlPort = 0;

private:
    static void WriteFile(const std::string& path, const std::string& text) { halvex::test::WriteFile(path, text); }
    halvex::test::TempDir dir_;
    pid_t pid_ = -1;
};

const std::map<std::string, int> kIdle = {{"logins", 0},       {"connections", 0}, {"rtsp_connections", 0},
                                          {"rtsp_playing", 0}, {"rtsp_plays", 0},  {"stream_links", 0}};

// A logged-in private-protocol client of the program.
std::unique_ptr<RawClient> LoggedIn(uint16_t port)
{
    auto client = std::make_unique<RawClient>(port);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", kUser, kPassword))));
    const Bytes reply = client->ReadReply();
    EXPECT_GE(reply.size(), 16u);
    if (reply.size() >= 16) {
        EXPECT_EQ(reply[11], devsim::kStatusOk);
    }
    return client;
}

// A private stream link (0x30000) of channel 1, main stream; the sample
// follows the reply on the same connection.
std::unique_ptr<RawClient> StreamLink(uint16_t port)
{
    auto client = std::make_unique<RawClient>(port);
    Bytes payload(8, 0);
    Be32(payload, 0, 1);
    EXPECT_TRUE(client->Send(NormalRequest(devsim::kCmdStreamTcp, 0x101, payload)));
    EXPECT_GE(client->ReadReply().size(), 16u);
    return client;
}

#define NEED_PEERS()                                                   \
    do {                                                               \
        for (const char* tool : {"ffmpeg", "ffprobe", "python3"})      \
            if (!halvex::test::HasProgram(tool))                       \
                HALVEX_PEER_MISSING(std::string(tool) + " missing");   \
    } while (0)

} // namespace

// Every count of the status line goes up with its kind of client and back to
// zero when the client leaves; ffmpeg decodes the looping stream with the
// program's account, and the program ends with 0 on SIGTERM.
TEST(DevsimLiveProgram, StatusCountsFollowClientsAndRtspServesTheAccount)
{
    NEED_PEERS();
    LiveDevsim sim;
    std::string banner;
    ASSERT_TRUE(sim.Start(&banner)) << banner;
    EXPECT_EQ(sim.Status(), kIdle);

    auto login = LoggedIn(sim.devicePort);
    auto link = StreamLink(sim.devicePort);
    // 3 s of the 4 s sample and then more: the stream loops.
    const pid_t ffmpeg = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                sim.RtspUrl(kUser, kPassword, 2), "-frames:v", "150", "-f", "null", "-"},
                               -1);
    ASSERT_GT(ffmpeg, 0);
    const std::map<std::string, int> busy = {{"logins", 1},       {"connections", 2}, {"rtsp_connections", 1},
                                             {"rtsp_playing", 1}, {"rtsp_plays", 1},  {"stream_links", 1}};
    std::map<std::string, int> seen;
    EXPECT_TRUE(WaitUntil([&] { return (seen = sim.Status()) == busy; }, 20s)) << ::testing::PrintToString(seen);

    EXPECT_EQ(WaitExit(ffmpeg, 60s), 0) << "ffmpeg did not decode 150 pictures of the looping stream";
    ASSERT_TRUE(login->Send(NormalRequest(devsim::kCmdLogout, 0x101)));
    EXPECT_EQ(login->ReadReply().size(), 16u);
    login.reset();
    link.reset();
    // Idle again; the count of PLAY requests answered only grows.
    auto ended = kIdle;
    ended["rtsp_plays"] = 1;
    EXPECT_TRUE(WaitUntil([&] { return (seen = sim.Status()) == ended; }, 10s)) << ::testing::PrintToString(seen);

    // ffprobe sees the stream the client will open.
    const auto probe = halvex::test::RunCommand({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                                 "stream=codec_name,width,height", "-of", "csv=p=0",
                                                 sim.RtspUrl(kUser, kPassword, 1)},
                                                {}, 30s);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output, "h264,320,240\n");
    EXPECT_EQ(sim.Stop(), 0);
}

// `drop` cuts RTSP sessions, private stream links and command connections at
// once; the device-side session stays until it logs out.
TEST(DevsimLiveProgram, DropCutsStreamsAndConnections)
{
    NEED_PEERS();
    LiveDevsim sim;
    std::string banner;
    ASSERT_TRUE(sim.Start(&banner)) << banner;
    auto login = LoggedIn(sim.devicePort);
    auto link = StreamLink(sim.devicePort);
    const pid_t ffmpeg = Spawn({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                sim.RtspUrl(kUser, kPassword, 1), "-t", "120", "-f", "null", "-"},
                               -1);
    ASSERT_GT(ffmpeg, 0);
    std::map<std::string, int> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen = sim.Status();
            return seen["rtsp_playing"] == 1 && seen["stream_links"] == 1 && seen["connections"] == 2;
        },
        20s))
        << ::testing::PrintToString(seen);

    EXPECT_EQ(sim.Control("drop"), "ok");
    const std::map<std::string, int> dropped = {{"logins", 1},       {"connections", 0}, {"rtsp_connections", 0},
                                                {"rtsp_playing", 0}, {"rtsp_plays", 1},  {"stream_links", 0}};
    EXPECT_TRUE(WaitUntil([&] { return (seen = sim.Status()) == dropped; }, 10s)) << ::testing::PrintToString(seen);
    login->Read(1 << 20, 5s);
    EXPECT_TRUE(login->closedByPeer || login->lastError == ECONNRESET);
    EXPECT_NE(WaitExit(ffmpeg, 30s), -1) << "ffmpeg kept running after its RTSP connection was cut";
    EXPECT_EQ(sim.Control("bogus"), "error: unknown command");
    EXPECT_EQ(sim.Stop(), 0);
}

// A wrong password is refused by the RTSP server (401) and by the device.
TEST(DevsimLiveProgram, RefusesAWrongPassword)
{
    NEED_PEERS();
    LiveDevsim sim;
    std::string banner;
    ASSERT_TRUE(sim.Start(&banner)) << banner;
    const auto probe = halvex::test::RunCommand(
        {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", sim.RtspUrl(kUser, "wrong", 1)}, {}, 30s);
    EXPECT_NE(probe.exitCode, 0);
    EXPECT_NE(probe.output.find("401"), std::string::npos) << probe.output;

    RawClient client(sim.devicePort);
    ASSERT_TRUE(client.Send(LoginRequest(0x10000, 0x04012E05, 90, PythonFields("scramble", kUser, "wrong"))));
    const Bytes reply = client.ReadReply();
    ASSERT_GE(reply.size(), 16u);
    EXPECT_EQ(reply[11], devsim::kStatusBadPassword);
    EXPECT_EQ(sim.Status()["logins"], 0);
    EXPECT_EQ(sim.Stop(), 0);
}

// --sample replaces the test pattern on every channel; a file that holds no
// H.264 stops the program at start with an error.
// The recording path of the program: what a player asked for (range and
// speed) is told back on the control port.
TEST(DevsimLiveProgram, ControlPortTellsTheRecordingsRequests)
{
    NEED_PEERS();
    LiveDevsim sim;
    std::string banner;
    ASSERT_TRUE(sim.Start(&banner)) << banner;
    EXPECT_EQ(sim.Control("rtsp plays"), "ok");
    const std::string url = "rtsp://" + kUser + ":" + kPassword + "@127.0.0.1:" +
                            std::to_string(sim.rtspPort) + "/tracks/101";
    const auto played = halvex::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-ss", "3", "-i", url, "-f", "null", "-"}, {},
        60s);
    EXPECT_EQ(played.exitCode, 0) << played.output;
    const std::string plays = sim.Control("rtsp plays");
    // ffmpeg plays from the start, pauses and seeks: the seek starts at the key frame of 3 s.
    EXPECT_EQ(plays.rfind("ok PLAY ", 0), 0u) << plays;
    EXPECT_NE(plays.find("PLAY range=npt=3"), std::string::npos) << plays;
    EXPECT_NE(plays.find(" from=75"), std::string::npos) << plays;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(DevsimLiveProgram, ServesTheGivenSample)
{
    NEED_PEERS();
    halvex::test::TempDir dir;
    const std::string sample = dir.file("quadrants.h264");
    const auto make = halvex::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2",
         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-bsf:v",
         "dump_extra", "-f", "h264", sample});
    ASSERT_EQ(make.exitCode, 0) << make.output;
    {
        LiveDevsim sim;
        std::string banner;
        ASSERT_TRUE(sim.Start(&banner, {"--sample", sample})) << banner;
        for (int channel : {1, 4}) {
            const auto probe = halvex::test::RunCommand(
                {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=width,height", "-of",
                 "csv=p=0", sim.RtspUrl(kUser, kPassword, channel)},
                {}, 30s);
            EXPECT_EQ(probe.output, "160,120\n") << "channel " << channel;
        }
        EXPECT_EQ(sim.Stop(), 0);
    }
    halvex::test::WriteFile(dir.file("text.h264"), "not a video\n");
    LiveDevsim bad;
    std::string banner;
    EXPECT_FALSE(bad.Start(&banner, {"--sample", dir.file("text.h264")}));
    EXPECT_EQ(bad.ExitCode(10s), 1) << banner;
}
