// The control line port in-process: one answer line per command line (LF or
// CRLF), an overlong line refused and its connection closed, the client
// limit, and loopback-only listening.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim/control_port.h"
#include "rawclient.h"

using namespace rawtest;
using namespace std::chrono_literals;

namespace {

std::string ReadLine(RawClient& client)
{
    std::string line;
    for (;;) {
        const Bytes b = client.Read(1, 5s);
        if (b.empty() || b[0] == '\n')
            return line;
        line.push_back(char(b[0]));
    }
}

bool SendText(RawClient& client, const std::string& text)
{
    return client.Send(Bytes(text.begin(), text.end()));
}

} // namespace

TEST(DevsimControlPort, AnswersLinesAndRefusesOverlongOnes)
{
    std::vector<std::string> seen;
    devsim::ControlPort port([&](const std::string& line) {
        seen.push_back(line);
        return "got " + line;
    });
    std::string error;
    ASSERT_TRUE(port.Start("127.0.0.1", 0, &error)) << error;

    RawClient client(port.Port());
    ASSERT_TRUE(client.connected());
    // Two commands in one write, one split over two writes, CRLF, empty line.
    ASSERT_TRUE(SendText(client, "status\ndrop\r\nsta"));
    EXPECT_EQ(ReadLine(client), "got status");
    EXPECT_EQ(ReadLine(client), "got drop");
    ASSERT_TRUE(SendText(client, "tus\n\n"));
    EXPECT_EQ(ReadLine(client), "got status");
    EXPECT_EQ(ReadLine(client), "got ");

    // A line of exactly the limit passes; one byte more is refused, with or
    // without its end of line having arrived, and the connection closes.
    ASSERT_TRUE(SendText(client, std::string(devsim::ControlPort::kMaxLine, 'a') + "\n"));
    EXPECT_EQ(ReadLine(client).size(), 4 + devsim::ControlPort::kMaxLine);
    for (const bool withEnd : {true, false}) {
        RawClient overlong(port.Port());
        ASSERT_TRUE(SendText(overlong, std::string(devsim::ControlPort::kMaxLine + 1, 'b') + (withEnd ? "\n" : "")));
        EXPECT_EQ(ReadLine(overlong), "error: line too long");
        overlong.Read(1, 5s);
        EXPECT_TRUE(overlong.closedByPeer || overlong.lastError == ECONNRESET);
    }
    EXPECT_EQ(seen.size(), 5u) << "an overlong line never reaches the handler";

    // Clients beyond the limit are closed at once; the others stay served.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 1; i < devsim::ControlPort::kMaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port.Port()));
        ASSERT_TRUE(SendText(*clients.back(), "x\n"));
        EXPECT_EQ(ReadLine(*clients.back()), "got x");
    }
    RawClient extra(port.Port());
    SendText(extra, "x\n");
    extra.Read(1, 5s);
    EXPECT_TRUE(extra.closedByPeer || extra.lastError == ECONNRESET);
    ASSERT_TRUE(SendText(client, "still\n"));
    EXPECT_EQ(ReadLine(client), "got still");
    port.Stop();
}

TEST(DevsimControlPort, ListensOnLoopbackOnly)
{
    devsim::ControlPort port([](const std::string&) { return std::string(); });
    std::string error;
    EXPECT_FALSE(port.Start("0.0.0.0", 0, &error));
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
    EXPECT_FALSE(port.Start("not an address", 0, &error));
    EXPECT_TRUE(port.Start("127.0.0.1", 0, &error)) << error;
}
