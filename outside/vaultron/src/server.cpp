#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vaultron {

namespace {

constexpr const char* kStart = "qprocess::start\n";
constexpr const char* kPause = "qprocess::pause\n";
constexpr const char* kResume = "qprocess::resum\n";
constexpr const char* kQuit = "qprocess::quite\n";
constexpr const char* kRestart = "qprocess::restart\n";

// A command line is short; a peer that sends more without a line feed, or
// nothing for this long, is dropped unanswered.
constexpr size_t kMaxLine = 64;
constexpr int kReadTimeoutMs = 5000;

// One line from the connection, line feed included; empty when the peer
// closed, stalled or sent too much first.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (line.size() < kMaxLine) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kReadTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return {};
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        line.push_back(c);
        if (c == '\n')
            return line;
    }
    return {};
}

void WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

bool ParseArguments(int argc, const char* const* argv, Options* out)
{
    if (argc != 3 || !argv[1] || !*argv[1])
        return false;
    const std::string mode = argv[2];
    if (mode != "TimeRecord" && mode != "NoTimeRecord")
        return false;
    out->user = argv[1];
    out->timeRecord = mode == "TimeRecord";
    return true;
}

std::string CommandState::Answer(const std::string& line)
{
    if (line == kStart || line == kResume) {
        m_recording = true;
        return line;
    }
    if (line == kPause) {
        m_recording = false;
        return line;
    }
    if (line == kQuit) {
        m_quit = true;
        return line;
    }
    if (line == kRestart)
        return line;
    return m_recording ? kStart : kPause;
}

int Serve(const Options& options)
{
    // The program belongs to the client that started it: when that one ends,
    // so does this, and the port is free for the next start.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 0;

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) {
        std::fprintf(stderr, "Vaultron: socket: %s\n", std::strerror(errno));
        return 1;
    }
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 8) != 0) {
        std::fprintf(stderr, "Vaultron: cannot listen on 127.0.0.1:%u: %s\n", unsigned(kPort), std::strerror(errno));
        ::close(server);
        return 1;
    }

    CommandState state(options.timeRecord);
    while (!state.QuitRequested()) {
        const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "Vaultron: accept: %s\n", std::strerror(errno));
            ::close(server);
            return 1;
        }
        const std::string line = ReadLine(fd);
        if (!line.empty())
            WriteAll(fd, state.Answer(line));
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    ::close(server);
    return 0;
}

} // namespace vaultron
