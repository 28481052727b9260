// The RTSP server of a long-running devsim: connections that ended give back
// their descriptors and threads while the server runs, the open ones are
// counted, and the request record keeps only the newest requests.
#include <gtest/gtest.h>

#include <dirent.h>

#include "devsim/rtsp_server.h"
#include "rawclient.h"

using namespace rawtest;
using namespace std::chrono_literals;
using halvex::test::WaitUntil;

namespace {

size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// One OPTIONS request on its own connection; the answer's status line.
std::string Options(uint16_t port, int cseq, bool keepOpen, std::unique_ptr<RawClient>* open = nullptr)
{
    auto client = std::make_unique<RawClient>(port);
    const std::string request = "OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
    client->Send(Bytes(request.begin(), request.end()));
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const Bytes b = client->Read(1, 5s);
        if (b.empty())
            break;
        answer.push_back(char(b[0]));
    }
    if (keepOpen && open != nullptr)
        *open = std::move(client);
    return answer.substr(0, answer.find("\r\n"));
}

} // namespace

TEST(DevsimRtspHousekeeping, EndedConnectionsGiveBackTheirDescriptors)
{
    devsim::RtspConfig config;
    config.recordLimit = 10;
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    std::unique_ptr<RawClient> held;
    EXPECT_EQ(Options(server.Port(), 1, true, &held), "RTSP/1.0 200 OK");
    EXPECT_EQ(server.OpenConnections(), 1u);
    held.reset();
    ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 5s));

    const size_t before = OpenDescriptors();
    for (int i = 2; i <= 60; ++i) {
        ASSERT_EQ(Options(server.Port(), i, false), "RTSP/1.0 200 OK") << i;
        ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 5s)) << i;
    }
    // Only the last ended connection may still wait for the next accept.
    EXPECT_LE(OpenDescriptors(), before + 1);

    const auto records = server.Requests();
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records.back().Header("CSeq"), "60");
    EXPECT_EQ(records.front().Header("CSeq"), "51");
    server.Stop();
}

// A PLAY on a recording that is being sent: the answer's RTP-Info names the
// sequence number and RTP time of the first packet of the new range, even
// when a frame of the old range, cut in many packets, is going out.
TEST(DevsimRtspHousekeeping, PlayWhilePlayingTellsWhereTheNewRangeStarts)
{
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    config.frameInterval = 1ms;
    config.maxPayload = 16;   // many packets a frame, so a PLAY lands inside one
    config.playbackSessionEnd = false;   // a range that ends keeps the session for the next PLAY
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    RawClient client(server.Port());
    ASSERT_TRUE(client.connected());
    const std::string url = server.PlaybackUrl(1);
    int cseq = 0;
    auto send = [&](const std::string& method, const std::string& uri, const std::string& headers) {
        const std::string text =
            method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + headers + "\r\n";
        return client.Send(Bytes(text.begin(), text.end()));
    };
    // The next item on the connection: an interleaved packet (channel, bytes)
    // or an answer's head (channel -1).
    auto next = [&](int* channel) {
        Bytes first = client.Read(1);
        if (first.empty())
            return Bytes{};
        if (first[0] == '$') {
            const Bytes head = client.Read(3);
            if (head.size() != 3)
                return Bytes{};
            *channel = head[0];
            return client.Read((size_t(head[1]) << 8) | head[2]);
        }
        *channel = -1;
        std::string text(1, char(first[0]));
        while (text.find("\r\n\r\n") == std::string::npos) {
            const Bytes b = client.Read(1);
            if (b.empty())
                return Bytes{};
            text.push_back(char(b[0]));
        }
        return Bytes(text.begin(), text.end());
    };
    auto answer = [&](std::string* head) {
        int channel = 0;
        for (;;) {
            const Bytes item = next(&channel);
            if (item.empty())
                return false;
            if (channel == -1) {
                head->assign(item.begin(), item.end());
                return true;
            }
        }
    };
    std::string head;
    ASSERT_TRUE(send("SETUP", url + "/trackID=1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_TRUE(answer(&head));
    ASSERT_EQ(head.rfind("RTSP/1.0 200", 0), 0u) << head;
    const size_t at = head.find("Session: ");
    const std::string session = "Session: " + head.substr(at + 9, head.find_first_of(";\r", at + 9) - at - 9) + "\r\n";
    ASSERT_TRUE(send("PLAY", url, session + "Range: npt=0-\r\n"));
    ASSERT_TRUE(answer(&head));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Mid-stream: some packets of the running range first.
        int channel = 0;
        for (int i = 0; i < 5; ++i)
            ASSERT_FALSE(next(&channel).empty());
        ASSERT_TRUE(send("PLAY", url, session + "Range: npt=" + std::to_string(round % 3) + "-\r\n"));
        ASSERT_TRUE(answer(&head));
        ASSERT_EQ(head.rfind("RTSP/1.0 200", 0), 0u) << head;
        unsigned seq = 0, rtptime = 0;
        const size_t info = head.find(";seq=");
        ASSERT_NE(info, std::string::npos) << head;
        ASSERT_EQ(std::sscanf(head.c_str() + info, ";seq=%u;rtptime=%u", &seq, &rtptime), 2) << head;
        Bytes packet;
        do
            packet = next(&channel);
        while (!packet.empty() && channel != 0);
        ASSERT_GE(packet.size(), 12u);
        EXPECT_EQ((unsigned(packet[2]) << 8) | packet[3], seq);
        EXPECT_EQ((uint32_t(packet[4]) << 24) | (uint32_t(packet[5]) << 16) | (uint32_t(packet[6]) << 8) | packet[7],
                  rtptime);
    }
    server.Stop();
}
