// A session against servers that stop reading: what the server reads must
// stay a sequence of whole requests, and a server that takes nothing more is
// reported lost.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devsim/rtsp_server.h"
#include "session.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using halvex::test::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_heartbeats{0};
std::atomic<Clock::rep> g_heartbeatAt{0};
std::atomic<int> g_packets{0};
std::atomic<Clock::rep> g_lastPacketAt{0};

int OnMessage(int, unsigned event, void*, int, int, int)
{
    if (event == CORVAK_EVENT_HEARTBEAT_TIMEOUT) {
        g_heartbeatAt = Clock::now().time_since_epoch().count();
        ++g_heartbeats;
    }
    return 0;
}

int OnData(int, int, int, void*, int)
{
    g_lastPacketAt = Clock::now().time_since_epoch().count();
    ++g_packets;
    return 0;
}

// Serves one connection: answers the exchange up to PLAY with a session
// timeout of one second, then stops reading while it keeps the stream alive
// with a receiver report every 100 ms; Resume() makes it read on.
class StallingServer {
public:
    StallingServer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;   // taken over by the accepted connection
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 1) == 0;
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StallingServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    bool Stalled() const { return stalled_; }
    void Resume() { resume_ = true; }
    bool SawEnd() const { return end_; }
    // Everything read from the client, once the serving ended.
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    bool Done() const { return done_; }

private:
    void Serve()
    {
        pollfd l{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&l, 1, 50) == 0) {
        }
        if (stop_) {
            done_ = true;
            return;
        }
        const int fd = ::accept(listen_, nullptr, nullptr);
        size_t parsed = 0;
        auto until = std::chrono::steady_clock::time_point::max();
        auto nextReport = std::chrono::steady_clock::now();
        while (!stop_ && fd >= 0 && std::chrono::steady_clock::now() < until) {
            const auto now = std::chrono::steady_clock::now();
            if (stalled_ && now >= nextReport) {
                static const char report[] = "$\x01\x00\x08\x80\xc9\x00\x01\x00\x00\x00\x01";
                ::send(fd, report, sizeof report - 1, MSG_NOSIGNAL);
                nextReport = now + 100ms;
            }
            if (stalled_ && !reading_) {
                if (resume_) {
                    reading_ = true;
                    until = now + 4s;   // the client should end the connection well before
                }
                std::this_thread::sleep_for(5ms);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // A close with unread reports may come as a reset.
                end_ = n == 0 || errno == ECONNRESET;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, size_t(n));
            // Answer each whole request of the exchange.
            size_t end;
            while (!stalled_ && (end = received_.find("\r\n\r\n", parsed)) != std::string::npos) {
                const std::string request = received_.substr(parsed, end + 4 - parsed);
                parsed = end + 4;
                Answer(fd, request);
            }
        }
        if (fd >= 0)
            ::close(fd);
        done_ = true;
    }

    void Answer(int fd, const std::string& request)
    {
        const size_t c = request.find("CSeq: ");
        const std::string cseq = c == std::string::npos ? "0" : request.substr(c + 6, request.find("\r\n", c) - c - 6);
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        if (request.rfind("DESCRIBE", 0) == 0) {
            const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
                                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
            reply += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        } else if (request.rfind("SETUP", 0) == 0) {
            reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 12345678;timeout=1\r\n\r\n";
        } else if (request.rfind("PLAY", 0) == 0) {
            reply += "Session: 12345678\r\n\r\n";
            stalled_ = true;
        } else {
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
        }
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listen_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false}, stalled_{false}, resume_{false}, end_{false}, done_{false};
    bool reading_ = false;   // the server thread's own
    std::mutex mutex_;
    std::string received_;
};

// What is wrong with the whole requests of `bytes` (empty: nothing). Each
// starts with a request line for `url`, carries each header once and a CSeq
// one above the last; a cut tail without its end is no request.
std::string FramingFault(const std::string& bytes, const std::string& url)
{
    static const std::set<std::string> methods{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER", "TEARDOWN"};
    size_t at = 0, end;
    int lastCseq = 0;
    while ((end = bytes.find("\r\n\r\n", at)) != std::string::npos) {
        std::istringstream block(bytes.substr(at, end + 2 - at));
        at = end + 4;
        std::string line;
        std::getline(block, line);
        std::istringstream first(line);
        std::string method, uri, version, more;
        first >> method >> uri >> version >> more;
        if (!methods.count(method) || uri.rfind(url, 0) != 0 || uri.size() > url.size() + 7 ||
            version != "RTSP/1.0" || !more.empty()) {
            // Where the line leaves what its request should say.
            const std::string expected = method + " " + url;
            size_t p = 0;
            while (p < line.size() && p < expected.size() && line[p] == expected[p])
                ++p;
            if (p == expected.size())
                p = std::min(line.find(' ', p), line.size());
            return "request line, from byte " + std::to_string(p) + ": ..." +
                   line.substr(p > 20 ? p - 20 : 0, 80);
        }
        std::set<std::string> names;
        int cseq = -1;
        while (std::getline(block, line) && line != "\r") {
            const size_t colon = line.find(": ");
            const std::string name = line.substr(0, colon);
            if (colon == std::string::npos || name.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
                return "header line: " + line.substr(0, 80);
            if (!names.insert(name).second)
                return "header twice: " + name;
            if (name == "CSeq")
                cseq = std::atoi(line.c_str() + colon + 2);
        }
        if (cseq != lastCseq + 1)
            return "CSeq " + std::to_string(cseq) + " after " + std::to_string(lastCseq);
        lastCseq = cseq;
    }
    return {};
}

// A keep-alive that the time limit cut part way must be the last bytes the
// server reads: the connection ends, and the session reports a lost server,
// instead of the next request going out as the cut one's rest.
TEST(CordlineSession, ARequestCutPartWayEndsTheConnection)
{
    StallingServer server;
    ASSERT_TRUE(server.Ok());
    cordline::SetSendBufferForTest(4096);
    g_heartbeats = 0;
    std::mutex logMutex;
    std::vector<std::string> log;
    auto session = std::make_shared<cordline::Session>(1, OnMessage, nullptr, [&](int, const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(text);
    });
    // Each request carries the URL: far more than the two small buffers hold.
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/" + std::string(40000, 'a');
    int error = -1;
    ASSERT_EQ(session->Start(url, "test", CORVAK_TRANSPORT_TCP, "", cordline::LocalBinding{}, true, &error), 0)
        << error;
    cordline::SetSendBufferForTest(0);
    ASSERT_TRUE(server.Stalled());
    // The keep-alive that found no room gave up within the request limit.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(logMutex);
            for (const std::string& line : log)
                if (line.find("keep-alive not sent") != std::string::npos)
                    return true;
            return false;
        },
        15s));
    server.Resume();
    ASSERT_TRUE(WaitUntil([&] { return server.Done(); }, 10s));
    const std::string received = server.Received();
    // The exchange went whole, and the keep-alive in part.
    ASSERT_GT(received.size(), 4 * url.size());
    EXPECT_NE(received.substr(received.rfind("\r\n\r\n") + 4), "");
    EXPECT_EQ(FramingFault(received, url), "");
    EXPECT_TRUE(server.SawEnd()) << "the connection stayed open after a request cut part way";
    EXPECT_TRUE(WaitUntil([&] { return g_heartbeats.load() == 1; }, 5s));
    int stopError = 0;
    session->Stop(&stopError);
}

// Bytes of a request as the client wrote it, from the server's record of it.
size_t WireSize(const devsim::RtspRequestRecord& r)
{
    size_t n = r.method.size() + 1 + r.uri.size() + std::strlen(" RTSP/1.0\r\n") + 2;
    for (const auto& [name, value] : r.headers)
        n += name.size() + 2 + value.size() + 2;
    return n;
}

// A device that stops reading right after a whole request and streams on
// over the same connection: the session never falls silent, and before,
// each keep-alive that found no room waited its limit, failed, and the
// session went on for good. Keep-alives of 1 KiB each, whole ones, fill the
// small buffers until one finds no room at all: getting no byte out within
// the request time-out ends the connection as a cut one does, and the
// session is reported lost once, within that limit of the stuck request.
TEST(CordlineSession, AServerThatStopsReadingButStreamsOnIsReportedLost)
{
    constexpr size_t kKeepAlive = 1024;
    constexpr auto kRequestLimit = 5s;   // the library's request time-out
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::None;
    config.sessionTimeout = 1;           // a keep-alive every 500 ms
    config.receiveBuffer = 4096;
    devsim::RtspServer server(config);
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    const std::string url = server.Url(1);
    const auto keepAlivesOf = [&](const std::string& agent) {
        std::vector<devsim::RtspRequestRecord> out;
        for (const auto& r : server.Requests())
            if (r.method == "GET_PARAMETER" && r.Header("User-Agent") == agent)
                out.push_back(r);
        return out;
    };

    // What a keep-alive takes besides its agent and CSeq, from a first session.
    size_t fixedPart = 0;
    {
        auto probe = std::make_shared<cordline::Session>(1, nullptr, nullptr, nullptr);
        int error = -1;
        ASSERT_EQ(probe->Start(url, "probe", CORVAK_TRANSPORT_TCP, "", cordline::LocalBinding{}, true, &error), 0)
            << error;
        ASSERT_TRUE(WaitUntil([&] { return !keepAlivesOf("probe").empty(); }, 5s));
        const auto first = keepAlivesOf("probe").front();
        fixedPart = WireSize(first) - first.Header("User-Agent").size() - first.Header("CSeq").size();
        probe->Stop(&error);
    }
    // Sized for a two-digit CSeq, the keep-alives from the tenth request on.
    ASSERT_LT(fixedPart + 2, kKeepAlive);
    const std::string agent(kKeepAlive - fixedPart - 2, 'u');

    g_heartbeats = 0;
    g_packets = 0;
    cordline::SetSendBufferForTest(4096);
    auto session = std::make_shared<cordline::Session>(2, OnMessage, OnData, nullptr);
    int error = -1;
    ASSERT_EQ(session->Start(url, agent, CORVAK_TRANSPORT_TCP, "", cordline::LocalBinding{}, true, &error), 0) << error;
    cordline::SetSendBufferForTest(0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto sent = keepAlivesOf(agent);
            return !sent.empty() && std::atoi(sent.back().Header("CSeq").c_str()) >= 10;
        },
        10s));
    ASSERT_EQ(WireSize(keepAlivesOf(agent).back()), kKeepAlive);
    server.SetReading(false);
    const auto stalled = Clock::now();

    EXPECT_TRUE(WaitUntil([&] { return g_heartbeats.load() > 0; }, 45s))
        << "a server that takes nothing more but streams on was never reported lost";
    if (g_heartbeats.load() > 0) {
        const Clock::time_point lastPacket{Clock::duration(g_lastPacketAt.load())};
        const Clock::time_point lost{Clock::duration(g_heartbeatAt.load())};
        // Media came after the server stopped reading, up to the request that
        // found no room; the loss followed within that request's limit.
        EXPECT_GT(lastPacket, stalled);
        EXPECT_LT(lost - lastPacket, kRequestLimit + 2s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(lost - lastPacket).count() << " ms";
        std::printf("lost %lld ms after the server stopped reading, %lld ms after the last packet\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lost - stalled).count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lost - lastPacket).count()));
    }
    // A stop after the loss sends nothing and says the session was lost.
    EXPECT_EQ(session->Stop(&error), -1);
    EXPECT_EQ(error, CORVAK_ERR_RTSP_BASE + 445);
    EXPECT_EQ(g_heartbeats.load(), 1);
}

} // namespace
