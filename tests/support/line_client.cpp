/*
 * Exchanges one text line at a time with a TCP port on 127.0.0.1. The constructor connects or
 * leaves fd_ at -1, in which case Ask returns "(not connected)" without touching the network. Ask
 * sends the whole line plus a newline, then reads one byte per recv until a newline, polling
 * against a single deadline.
 */
#include "line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvex::test {

LineClient::LineClient(uint16_t port)
{
    // SOCK_CLOEXEC keeps the socket out of programs the test process execs.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

LineClient::~LineClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string LineClient::Ask(const std::string& line, std::chrono::milliseconds timeout)
{
    if (fd_ < 0)
        return "(not connected)";
    const std::string out = line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop
        // resends whatever a partial send left over.
        const ssize_t k = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return "(send failed)";
        sent += size_t(k);
    }
    // One byte at a time, so that nothing of a later answer is taken.
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return reply + "(no answer)";
        pollfd p{fd_, POLLIN, 0};
        // Each poll waits at most one second and never past the deadline: with 2500 ms left it
        // waits 1000.
        const int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR)
            return reply + "(closed)";
        // A timeout or EINTR goes round again, so only the deadline check ends the wait.
        if (r <= 0)
            continue;
        char c = 0;
        const ssize_t k = ::recv(fd_, &c, 1, 0);
        if (k < 0 && errno == EINTR)
            continue;
        // A return of 0 means the peer closed the connection before the newline arrived.
        if (k != 1)
            return reply + "(closed)";
        if (c == '\n')
            return reply;
        reply += c;
    }
}

} // namespace halvex::test
