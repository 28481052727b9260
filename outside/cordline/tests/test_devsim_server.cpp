// The simulated device's RTSP server checked by real RTSP clients (ffprobe,
// ffmpeg), so it is not merely the mirror of our own client.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "devsim/rtsp_server.h"
#include "rtp_helpers.h"
#include "testsupport.h"

using halvex::test::RunCommand;

namespace {

std::string WithCredentials(std::string url, const std::string& user, const std::string& password)
{
    url.insert(7, user + ":" + password + "@");
    return url;
}

TEST(DevsimRtspServer, FfprobeReadsBothStreamsOverTcpAndUdpWithEitherAuth)
{
    const struct {
        const char* transport;
        devsim::RtspAuth auth;
        bool sub;
        const char* expected;
    } cases[] = {
        {"tcp", devsim::RtspAuth::Digest, false, "h264,320,240"},
        {"udp", devsim::RtspAuth::Basic, true, "h264,176,144"},
        {"tcp", devsim::RtspAuth::None, true, "h264,176,144"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + (c.sub ? " sub" : " main"));
        devsim::RtspConfig config;
        config.auth = c.auth;
        config.frameInterval = std::chrono::milliseconds(10);
        devsim::RtspServer server(config);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        const auto r = RunCommand({"ffprobe", "-v", "error", "-rtsp_transport", c.transport, "-select_streams", "v:0",
                                   "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                                   WithCredentials(server.Url(1, c.sub), "admin", "12345")},
                                  {}, std::chrono::seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.expected);
        if (c.auth != devsim::RtspAuth::None) {
            const auto requests = server.Requests();
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](auto& q) { return q.status == 401; }));
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                    [](auto& q) { return q.method == "PLAY" && q.status == 200; }));
        }
    }
}

TEST(DevsimRtspServer, FfmpegDecodesTheSampleFramesOverTheWire)
{
    devsim::RtspConfig config;
    config.frameInterval = std::chrono::milliseconds(5);
    config.maxPayload = 300;   // forces FU-A fragments
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const int frames = int(server.FramesPerPass());
    ASSERT_EQ(frames, 100);
    const auto expected = cordtest::FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_EQ(expected.size(), size_t(frames));
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        const auto got = cordtest::FrameMd5FromUrl(
            {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
             WithCredentials(server.Url(4), "admin", "12345")},
            frames / 2);
        ASSERT_EQ(got.size(), size_t(frames / 2));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    }
}

TEST(DevsimRtspServer, RefusesWrongPasswordsAndUnknownPaths)
{
    devsim::RtspServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const struct {
        const char* name;
        std::string url;
        int status;
    } cases[] = {
        {"wrong password", WithCredentials(server.Url(1), "admin", "nope"), 401},
        {"unknown channel", WithCredentials(server.Url(9), "admin", "12345"), 404},
        {"unknown path", WithCredentials(server.Url(1), "admin", "12345") + "/../../etc", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.Requests().size();
        const auto r = RunCommand({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", c.url}, {},
                                  std::chrono::seconds(60));
        EXPECT_NE(r.exitCode, 0);
        const auto requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests.back().method, "DESCRIBE");
        EXPECT_EQ(requests.back().status, c.status);
    }
}

// Sends raw bytes and reads until the server answers or closes (bounded).
std::string Exchange(uint16_t port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        char buf[4096];
        for (int i = 0; i < 50; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                got += "<closed>";
                break;
            }
            got.append(buf, size_t(n));
            if (got.find("\r\n\r\n") != std::string::npos)
                break;
        }
    }
    ::close(fd);
    return got;
}

TEST(DevsimRtspServer, MalformedRequestsGetAnErrorOrAClose)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const struct {
        const char* name;
        std::string bytes;
        const char* expected;   // start of the answer
    } cases[] = {
        {"no version", "OPTIONS *\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 400"},
        {"header without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", "RTSP/1.0 400"},
        {"huge body", "OPTIONS * RTSP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", "RTSP/1.0 400"},
        {"endless head", "OPTIONS * RTSP/1.0\r\nX: " + std::string(20000, 'x'), "<closed>"},
        {"interleaved then request", std::string("$\x01\x00\x02zz", 6) + "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n",
         "RTSP/1.0 200"},
        {"unknown method", "FLY * RTSP/1.0\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 501"},
        {"setup without transport", "SETUP " + server.Url(1) + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
         "RTSP/1.0 461"},
        {"play without session", "PLAY " + server.Url(1) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 454"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = Exchange(server.Port(), c.bytes);
        EXPECT_EQ(got.substr(0, std::strlen(c.expected)), c.expected) << got;
    }
}

// The recording path judged by ffmpeg: started 2 s in, it decodes to the
// sample's frames from the key frame there to the end, and ffmpeg ends on
// its own when the server says goodbye and closes, without a frame limit.
// ffmpeg plays from the start, probes, then pauses and seeks: the recording
// goes at the device's own pace so the seek comes before its end, however
// slowly ffmpeg probes on a loaded machine.
TEST(DevsimRtspServer, FfmpegPlaysTheRecordingFromARangeToItsEnd)
{
    devsim::RtspServer server(devsim::RtspConfig{});
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const auto expected = cordtest::FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_EQ(expected.size(), 100u);
    // Interleaved only: over UDP ffmpeg may lose the last datagrams to the close that follows the goodbye.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto got = cordtest::FrameMd5FromUrl(
            {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-ss", "2", "-i",
             WithCredentials(server.PlaybackUrl(2), "admin", "12345")},
            0);
        std::string log;   // what the server saw, for a failure
        for (const auto& line : server.PlaybackLog())
            log += line + "\n";
        for (const auto& q : server.Requests())
            log += q.method + " " + std::to_string(q.status) + " " + q.Header("Range") + "\n";
        ASSERT_GE(got.size(), 40u) << log;
        // ffmpeg drops what it decodes ahead of -ss itself; the tail must match the sample's.
        EXPECT_TRUE(std::equal(got.rbegin(), got.rend(), expected.rbegin())) << got.size();
        const auto requests = server.Requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](auto& q) {
            return q.method == "PLAY" && q.status == 200 && q.Header("Range").rfind("npt=2", 0) == 0;
        }));
    }
    EXPECT_EQ(server.FinishedPlaybacks(), 2u);
}

} // namespace
