/*
 * Runs a line-based text control channel on a loopback TCP port. Start binds and listens, then one
 * background thread polls a wake pipe, the listener and every client together. Bytes from a client
 * collect in its pending buffer, each complete line (with a trailing CR removed) goes to the
 * handler, and the handler's string goes back followed by a newline. A client is dropped when it
 * closes, when a read or send fails, or when a line runs past kMaxLine; a connection beyond
 * kMaxClients is closed as soon as it is accepted. Stop writes to the wake pipe, joins the thread
 * and closes the descriptors, and the destructor calls it.
 */
#include "devsim/control_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace devsim {

namespace {

// One connected client: its socket and the received bytes that no newline has ended yet.
struct Client {
    int fd = -1;
    std::string pending;
};

// The newline is appended here, and the loop resends after partial sends. MSG_NOSIGNAL keeps a
// peer that has gone from raising SIGPIPE, so the failure shows up as a false return instead.
// EINTR is retried; a zero or negative result otherwise ends the send with false.
bool SendLine(int fd, std::string line)
{
    line += '\n';
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t k = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        sent += size_t(k);
    }
    return true;
}

} // namespace

struct ControlPort::Impl {
    Handler handler;
    int listenFd = -1;
    // A pipe whose read end the loop polls at index 0; a byte written by Stop ends the loop.
    int wake[2] = {-1, -1};
    uint16_t port = 0;
    std::thread thread;
    std::vector<Client> clients;

    // Answers every whole line in the client's buffer; false when the client
    // must go (overlong line or a failed send).
    bool Serve(Client& c)
    {
        // The loop keeps answering while complete lines remain. A partial line of at most kMaxLine
        // bytes waits for more data. A client gets an error line and is dropped in two cases: more
        // than kMaxLine bytes with no newline, or a newline found past position kMaxLine.
        for (;;) {
            const size_t end = c.pending.find('\n');
            if (end == std::string::npos && c.pending.size() <= kMaxLine)
                return true;
            if (end == std::string::npos || end > kMaxLine) {
                SendLine(c.fd, "error: line too long");
                return false;
            }
            std::string line = c.pending.substr(0, end);
            // end + 1 also removes the newline, so the next find starts at the following line.
            c.pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!SendLine(c.fd, handler(line)))
                return false;
        }
    }

    void Loop()
    {
        for (;;) {
            // The poll set is rebuilt on each pass because clients join and leave. Index 0 is the
            // wake pipe, 1 is the listener, and each index i of 2 or more maps to clients[i - 2].
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            for (const Client& c : clients)
                fds.push_back({c.fd, POLLIN, 0});
            const int r = ::poll(fds.data(), fds.size(), -1);
            if (r < 0 && errno == EINTR)
                continue;
            // A poll error other than EINTR, or a wake byte, ends the loop; the clients are then
            // closed after it.
            if (r < 0 || (fds[0].revents & POLLIN))
                break;
            // Clients that leave are collected by descriptor and erased only after the scan,
            // because erasing during it would shift clients against the indices in fds.
            std::vector<int> gone;
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                Client& c = clients[i - 2];
                char buf[1024];
                const ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
                if (k < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (k <= 0) {
                    gone.push_back(c.fd);
                    continue;
                }
                c.pending.append(buf, size_t(k));
                if (!Serve(c))
                    gone.push_back(c.fd);
            }
            for (int fd : gone) {
                for (auto it = clients.begin(); it != clients.end(); ++it) {
                    if (it->fd == fd) {
                        ::close(fd);
                        clients.erase(it);
                        break;
                    }
                }
            }
            // Accepting comes after the removals, so the client vector never grows while the scan
            // above indexes into it.
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (clients.size() < kMaxClients)
                        clients.push_back({fd, {}});
                    else
                        ::close(fd);
                }
            }
        }
        // On exit, each remaining client socket is closed and the list is emptied.
        for (Client& c : clients)
            ::close(c.fd);
        clients.clear();
    }
};

ControlPort::ControlPort(Handler handler) : impl_(std::make_unique<Impl>())
{
    impl_->handler = std::move(handler);
}

ControlPort::~ControlPort() { Stop(); }

bool ControlPort::Start(const std::string& host, uint16_t port, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error != nullptr)
            *error = what;
        Stop();
        return false;
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return fail("control port: bad address " + host);
    // Anyone who can reach the port can cut the device's links: loopback only.
    if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        return fail("control port: " + host + " is not a loopback address");
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0)
        return fail(std::string("control port: pipe: ") + std::strerror(errno));
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0)
        return fail(std::string("control port: socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("control port: bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    if (::listen(impl_->listenFd, 8) != 0)
        return fail(std::string("control port: listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    // The thread holds a raw Impl pointer. impl_ outlives the thread because Stop, which the
    // destructor calls, joins it first.
    impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
    return true;
}

// Can run on a port that was never started or is already stopped, since each step checks its
// descriptor or whether the thread is joinable. The wake byte must be written before the join, or
// the loop's blocking poll would never return.
void ControlPort::Stop()
{
    Impl& d = *impl_;
    if (d.wake[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] ssize_t k = ::write(d.wake[1], &byte, 1);
    }
    if (d.thread.joinable())
        d.thread.join();
    for (int* fd : {&d.listenFd, &d.wake[0], &d.wake[1]}) {
        if (*fd != -1) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Stays 0 until a Start succeeds.
uint16_t ControlPort::Port() const { return impl_->port; }

// Only integers are inserted after fixed keys, so the text needs no escaping.
std::string StatusJson(const ControlStatus& s)
{
    return "{\"logins\":" + std::to_string(s.logins) + ",\"connections\":" + std::to_string(s.connections)
           + ",\"rtsp_connections\":" + std::to_string(s.rtspConnections) + ",\"rtsp_playing\":"
           + std::to_string(s.rtspPlaying) + ",\"rtsp_plays\":" + std::to_string(s.rtspPlays) + ",\"stream_links\":" + std::to_string(s.streamLinks) + "}";
}

} // namespace devsim
