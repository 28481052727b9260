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
