/*
 * Runs the single-threaded command server: a nonblocking loopback listener polled together with
 * its client sockets, with the tick hook driven from the same loop. Each connection may send one
 * line; when its line feed arrives, CommandState produces a command and an answer, onCommand runs,
 * the answer is written and the connection is closed. Read deadlines and the client cap stop
 * stalled peers from holding slots. The loop ends when quit is answered, when the stop flag is
 * set, or when poll fails. ParseArguments and ValidUserName check the start-up arguments.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vaultron {

namespace {

constexpr const char* kStart = "qprocess::start\n";
constexpr const char* kPause = "qprocess::pause\n";
constexpr const char* kResume = "qprocess::resum\n";
constexpr const char* kQuit = "qprocess::quite\n";
constexpr const char* kRestart = "qprocess::restart\n";

using Clock = std::chrono::steady_clock;

struct Client {
    int fd = -1;
    std::string line;
    Clock::time_point deadline;
};

void WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // Sends are nonblocking and retried only on EINTR; a full buffer, a closed peer or any
        // error ends the write silently, and MSG_NOSIGNAL keeps a closed peer from raising
        // SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void Drop(Client& c)
{
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
    // An fd of -1 marks the client for removal after the read pass.
    c.fd = -1;
}

} // namespace

bool ParseArguments(int argc, const char* const* argv, Options* out)
{
    // Exactly two arguments, a non-empty user and one of the two mode words; out changes only on
    // success.
    if (argc != 3 || !argv[1] || !*argv[1])
        return false;
    const std::string mode = argv[2];
    if (mode != "TimeRecord" && mode != "NoTimeRecord")
        return false;
    out->user = argv[1];
    out->timeRecord = mode == "TimeRecord";
    return true;
}

bool ValidUserName(const std::string& user)
{
    if (user.empty())
        return false;
    // isalnum may accept non-ASCII letters in some locales; the 0x80 test keeps the name to ASCII
    // letters and digits.
    for (char c : user)
        if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string CommandState::Answer(const std::string& line, Command* command)
{
    Command cmd = Command::None;
    std::string answer;
    // Lines match only exactly, line feed included; restart and quit leave the recording state as
    // it was, and any other line changes nothing and reports the current state.
    if (line == kStart || line == kResume) {
        m_recording = true;
        cmd = line == kStart ? Command::Start : Command::Resume;
        answer = line;
    } else if (line == kPause) {
        m_recording = false;
        cmd = Command::Pause;
        answer = line;
    } else if (line == kQuit) {
        m_quit = true;
        cmd = Command::Quit;
        answer = line;
    } else if (line == kRestart) {
        cmd = Command::Restart;
        answer = line;
    } else {
        answer = m_recording ? kStart : kPause;
    }
    if (command)
        *command = cmd;
    return answer;
}

int Serve(const Options& options, const ServeHooks& hooks)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) {
        std::fprintf(stderr, "Vaultron: socket: %s\n", std::strerror(errno));
        return 1;
    }
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(hooks.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 16) != 0) {
        std::fprintf(stderr, "Vaultron: cannot listen on 127.0.0.1:%u: %s\n", unsigned(hooks.port),
                     std::strerror(errno));
        ::close(server);
        return 1;
    }

    CommandState state(options.timeRecord);
    std::vector<Client> clients;  // oldest first, at most kMaxClients
    auto nextTick = Clock::now();
    while (!state.QuitRequested() && !(hooks.stopFlag && *hooks.stopFlag)) {
        if (hooks.tick && Clock::now() >= nextTick) {
            hooks.tick();
            nextTick = Clock::now() + std::chrono::milliseconds(hooks.tickMs);
        }
        std::vector<pollfd> fds;
        fds.push_back({server, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        const auto now = Clock::now();
        // With a tick, the next tick bounds the wait, otherwise the read timeout does; any earlier
        // client deadline shortens it.
        auto wake = hooks.tick ? nextTick : now + std::chrono::milliseconds(kReadTimeoutMs);
        for (const Client& c : clients)
            wake = std::min(wake, c.deadline);
        // The extra millisecond keeps poll from waking just before the deadline and spinning:
        // 249.6 ms left truncates to 249, so the wait is 250.
        const int waitMs = static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1);
        const int r = ::poll(fds.data(), fds.size(), waitMs);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "Vaultron: poll: %s\n", std::strerror(errno));
            break;
        }
        // Lines of the connections that have one.
        for (size_t i = 0; r > 0 && i < clients.size(); ++i) {
            Client& c = clients[i];
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[128];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            // EAGAIN covers readiness reported with no data; the client stays until its deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means the peer closed; hang-ups and errors also end here and drop the client
            // unanswered.
            if (n <= 0) {
                Drop(c);
                continue;
            }
            // One line per connection: whatever follows its line feed is not read.
            const char* lf = static_cast<const char*>(std::memchr(buf, '\n', size_t(n)));
            // With 10 bytes received and the line feed at index 5, take is 6.
            const size_t take = lf ? size_t(lf - buf) + 1 : size_t(n);
            // The length includes the line feed: a 64-byte line including its feed passes, and a
            // 65th byte drops the peer.
            if (c.line.size() + take > kMaxLine) {
                Drop(c);
                continue;
            }
            c.line.append(buf, take);
            if (!lf)
                continue;
            // The command takes effect before its answer leaves: an answered
            // pause has stopped the recordings.
            Command command = Command::None;
            const std::string answer = state.Answer(c.line, &command);
            if (hooks.onCommand)
                hooks.onCommand(command, state);
            WriteAll(c.fd, answer);
            Drop(c);
            // After quit, the remaining readable clients are left unread and are closed when the
            // loop ends.
            if (state.QuitRequested())
                break;
        }
        // Connections that stalled.
        const auto after = Clock::now();
        for (Client& c : clients)
            if (c.fd >= 0 && after >= c.deadline)
                Drop(c);
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        // Up to kMaxClients connections are accepted per pass; none are accepted once quit has
        // been answered.
        if (r > 0 && (fds[0].revents & POLLIN) && !state.QuitRequested()) {
            for (int k = 0; k < kMaxClients; ++k) {
                const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                // Full: the oldest connection makes room, so idle peers
                // cannot lock the client out.
                if (clients.size() >= size_t(kMaxClients)) {
                    Drop(clients.front());
                    clients.erase(clients.begin());
                }
                clients.push_back({fd, {}, Clock::now() + std::chrono::milliseconds(kReadTimeoutMs)});
            }
        }
    }
    // Closes every connection that is still open, answered or not, before the listener.
    for (Client& c : clients)
        if (c.fd >= 0)
            Drop(c);
    ::close(server);
    return 0;
}

} // namespace vaultron
