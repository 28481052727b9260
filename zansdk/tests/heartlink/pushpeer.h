// The device end of a push-mode connection for tests: frames built and read
// by hand from the wire layout (20-byte header, magic D7 C9 CE C4, big-endian
// command, sequence and body length), over a loopback TCP pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pushpeer {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
inline uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t Be32(const Bytes& b, size_t at) { return Be32(b.data() + at); }

// A push frame: header (type byte, status, flags, command, sequence, body
// length = body size unless `lengthField` is given) and body.
inline Bytes Frame(uint32_t command, uint32_t sequence, const Bytes& body = {}, uint8_t status = 1,
                   uint8_t flags = 0, uint8_t type = 1, int64_t lengthField = -1)
{
    Bytes f(20 + body.size());
    const uint8_t magic[4] = {0xD7, 0xC9, 0xCE, 0xC4};
    std::memcpy(f.data(), magic, 4);
    f[4] = type;
    f[5] = 20;
    f[6] = status;
    f[7] = flags;
    PutBe32(f, 8, command);
    PutBe32(f, 12, sequence);
    PutBe32(f, 16, lengthField >= 0 ? uint32_t(lengthField) : uint32_t(body.size()));
    if (!body.empty())
        std::memcpy(f.data() + 20, body.data(), body.size());
    return f;
}

struct Received {
    Bytes header;  // 20 bytes
    Bytes body;
    uint32_t Command() const { return Be32(header, 8); }
    uint32_t Sequence() const { return Be32(header, 12); }
    uint32_t Length() const { return Be32(header, 16); }
};

// Reads exactly n bytes within the deadline. False on time-out, error or EOF.
inline bool ReadExact(int fd, uint8_t* out, size_t n, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            return false;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

inline bool ReadFrame(int fd, Received* out, int timeoutMs = 5000)
{
    out->header.assign(20, 0);
    if (!ReadExact(fd, out->header.data(), 20, timeoutMs))
        return false;
    const uint32_t length = out->Length();
    if (length > (1u << 22))
        return false;
    out->body.assign(length, 0);
    return length == 0 || ReadExact(fd, out->body.data(), length, timeoutMs);
}

inline bool SendAll(int fd, const Bytes& b)
{
    size_t sent = 0;
    while (sent < b.size()) {
        const ssize_t r = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

// A connected loopback TCP pair: `client` is what the device holds, `server`
// the accepted end the SDK gets. Both -1 on failure. The client may bind to
// `clientAddr` (for example 127.0.0.2) first. With `bufferBytes`, the
// device's receive buffer and the SDK's send buffer are that small, so a
// device that stops reading stalls the SDK's sends after a few kilobytes.
struct TcpPair {
    int client = -1;
    int server = -1;
    explicit TcpPair(const char* clientAddr = nullptr, int bufferBytes = 0)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (listener >= 0)
                close(listener);
            return;
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bufferBytes > 0)
            setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        if (clientAddr != nullptr) {
            sockaddr_in c{};
            c.sin_family = AF_INET;
            inet_pton(AF_INET, clientAddr, &c.sin_addr);
            bind(client, reinterpret_cast<sockaddr*>(&c), sizeof c);
        }
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (bufferBytes > 0 && server >= 0)
            setsockopt(server, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        close(listener);
    }
    ~TcpPair()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
    // The SDK takes the accepted end over.
    int Release()
    {
        const int s = server;
        server = -1;
        return s;
    }
};

} // namespace pushpeer
