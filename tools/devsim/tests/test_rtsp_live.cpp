// A live stream of the RTSP server driven the way a standard client does it:
// PAUSE stops the packets with a 200 answer, PLAY sends them again, and the
// connection stays usable for the TEARDOWN that follows.
#include <gtest/gtest.h>

#include "devsim/rtsp_server.h"
#include "rawclient.h"

using namespace rawtest;
using namespace std::chrono_literals;

namespace {

// One live session over interleaved TCP on its own connection.
class LiveClient {
public:
    explicit LiveClient(const devsim::RtspServer& server) : client_(server.Port()), url_(server.Url(1)) {}

    // Sends a request and reads up to its answer, counting the interleaved
    // packets that came first. Returns the answer's head ("" on a close).
    std::string Request(const std::string& method, const std::string& extra = {})
    {
        const std::string uri = method == "SETUP" ? url_ + "/trackID=1" : url_;
        std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
        if (!session_.empty())
            text += "Session: " + session_ + "\r\n";
        text += extra + "\r\n";
        if (!client_.Send(Bytes(text.begin(), text.end())))
            return {};
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const Bytes b = client_.Read(1, 5s);
            if (b.empty())
                return {};
            if (head.empty() && b[0] == '$') {
                const Bytes h = client_.Read(3, 5s);
                if (h.size() != 3 || client_.Read(size_t(h[1]) << 8 | h[2], 5s).size() != (size_t(h[1]) << 8 | h[2]))
                    return {};
                ++packets;
                continue;
            }
            head += char(b[0]);
        }
        if (method == "SETUP") {
            const size_t at = head.find("Session: ");
            if (at != std::string::npos)
                session_ = head.substr(at + 9, head.find_first_of(";\r", at) - at - 9);
        }
        return head.substr(0, head.find("\r\n"));
    }

    size_t packets = 0;

private:
    RawClient client_;
    std::string url_;
    std::string session_;
    int cseq_ = 0;
};

} // namespace

TEST(DevsimRtspLive, PauseStopsTheStreamAndPlayResumesIt)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    config.frameInterval = 5ms;
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    LiveClient paused(server), running(server);
    for (LiveClient* c : {&paused, &running}) {
        ASSERT_EQ(c->Request("SETUP", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), "RTSP/1.0 200 OK");
        ASSERT_EQ(c->Request("PLAY"), "RTSP/1.0 200 OK");
    }
    ASSERT_EQ(paused.Request("PAUSE"), "RTSP/1.0 200 OK");
    const size_t before = paused.packets;

    // The other session streams on meanwhile: 100 of its frames' time pass
    // while the paused one must send nothing.
    const size_t start = running.packets;
    while (running.packets < start + 100)
        ASSERT_EQ(running.Request("GET_PARAMETER"), "RTSP/1.0 200 OK");
    EXPECT_EQ(paused.Request("GET_PARAMETER"), "RTSP/1.0 200 OK");
    EXPECT_EQ(paused.packets, before);

    ASSERT_EQ(paused.Request("PLAY"), "RTSP/1.0 200 OK");
    while (paused.packets < before + 20)
        ASSERT_EQ(paused.Request("GET_PARAMETER"), "RTSP/1.0 200 OK");
    EXPECT_EQ(paused.Request("PAUSE"), "RTSP/1.0 200 OK");
    EXPECT_EQ(paused.Request("TEARDOWN"), "RTSP/1.0 200 OK");
    EXPECT_EQ(server.PlayingSessions(), 1u);
    server.Stop();
}
