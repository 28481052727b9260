// Helpers of the link tests: a loopback peer the test drives byte by byte,
// link parameters for it, a recorder for receive callbacks, and the SDK's
// global control started for the test's lifetime.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "globalctrl/GlobalCtrl.h"
#include "link/CommandInterface.h"
#include "lux_addr.h"
#include "testsupport.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline void PutBe(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void PutLe(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 24));
}

inline uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

// Starts the SDK's global state (per-thread last errors) for a test.
class SdkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetGlobalCtrl()->Init(), 0); }
    void TearDown() override { GetGlobalCtrl()->Fini(); }
};

inline LinkParam TcpLink(uint16_t port, uint32_t command, uint32_t deviceVersion = 0x0300209C)
{
    LinkParam p{};
    p.linkType = 0;
    p.command = command;
    p.deviceUserId = 0x101;
    p.deviceVersion = deviceVersion;
    p.clientVersion = 0x04012E05;
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", port, &p.deviceAddr);
    p.connectTimeout = 2000;
    return p;
}

// One listening socket on 127.0.0.1; Accept hands out the connections the
// link under test opens, which the test then reads and writes directly.
class Peer {
public:
    Peer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Peer()
    {
        for (int c : conns_)
            close(c);
        close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint16_t Port() const { return port_; }

    // The next connection, or -1 after the time-out.
    int Accept(std::chrono::milliseconds timeout = 5s)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(timeout.count())) <= 0)
            return -1;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            conns_.push_back(c);
        return c;
    }

    static bool Send(int c, const Bytes& b)
    {
        size_t sent = 0;
        while (sent < b.size()) {
            const ssize_t k = send(c, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            sent += size_t(k);
        }
        return true;
    }

    // Exactly n bytes, or fewer when the time-out passes or the link closes.
    static Bytes Read(int c, size_t n, std::chrono::milliseconds timeout = 5s)
    {
        Bytes out(n);
        size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{c, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                break;
            const ssize_t k = recv(c, out.data() + got, n - got, 0);
            if (k <= 0)
                break;
            got += size_t(k);
        }
        out.resize(got);
        return out;
    }

    // True once the other end has closed (end of stream or reset).
    static bool WaitClosed(int c, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        char scratch[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t k = recv(c, scratch, sizeof scratch, 0);
            if (k <= 0)
                return true;
        }
        return false;
    }

    // Reads one request: a big-endian length counting itself, then the rest.
    static Bytes ReadRequest(int c)
    {
        Bytes head = Read(c, 4);
        if (head.size() < 4)
            return head;
        const uint32_t total = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        Bytes rest = Read(c, total - 4);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> conns_;
};

// A 16-byte reply header (big-endian length unless littleEndian) and body.
inline Bytes Reply(uint32_t status, const Bytes& body, bool littleEndian = false, uint32_t extra = 0)
{
    Bytes b;
    const uint32_t length = uint32_t(16 + body.size());
    littleEndian ? PutLe(b, length) : PutBe(b, length);
    PutBe(b, 0);
    PutBe(b, status);
    PutBe(b, extra);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// What a link's receive callback was given.
struct Unit {
    Bytes data;
    uint32_t error;
};

class Recorder {
public:
    static int CallBack(void* user, char* data, uint32_t length, uint32_t error)
    {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->units_.push_back({Bytes(data, data + length), error});
        self->cv_.notify_all();
        return self->result_;
    }

    void SetResult(int result)
    {
        std::lock_guard<std::mutex> lock(mu_);
        result_ = result;
    }

    bool WaitUnits(size_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return units_.size() >= n; });
    }

    // Waits for the first unit that carries an error.
    bool WaitError(uint32_t* error, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mu_);
        const bool ok = cv_.wait_for(lock, timeout, [&] {
            for (const Unit& u : units_)
                if (u.error != 0)
                    return true;
            return false;
        });
        if (ok)
            for (const Unit& u : units_)
                if (u.error != 0) {
                    *error = u.error;
                    break;
                }
        return ok;
    }

    std::vector<Unit> Units()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return units_;
    }

    // All data bytes of units without error, in order.
    Bytes Joined()
    {
        std::lock_guard<std::mutex> lock(mu_);
        Bytes all;
        for (const Unit& u : units_)
            if (u.error == 0)
                all.insert(all.end(), u.data.begin(), u.data.end());
        return all;
    }

    size_t JoinedSize()
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t n = 0;
        for (const Unit& u : units_)
            if (u.error == 0)
                n += u.data.size();
        return n;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Unit> units_;
    int result_ = 0;
};

inline Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

} // namespace linktest
