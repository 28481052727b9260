#include "link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorlib {

using Clock = std::chrono::steady_clock;

Link::~Link()
{
    Close();
}

bool Link::Connect(const std::string& address, uint16_t port, int timeoutMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = poll(&p, 1, timeoutMs > 0 ? timeoutMs : 2000) == 1 ? 0 : -1;
        int err = 0;
        socklen_t len = sizeof err;
        if (rc == 0 && (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0))
            rc = -1;
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_fd = fd;
    return true;
}

void Link::Start(PushHandler onPush, DeadHandler onDead, int keepAliveMs, int deadMs)
{
    m_onPush = std::move(onPush);
    m_onDead = std::move(onDead);
    m_thread = std::thread([this, keepAliveMs, deadMs] { Run(keepAliveMs, deadMs); });
}

bool Link::Send(uint8_t kind, uint32_t request, const Bytes& body, int lockWaitMs)
{
    if (m_dead || m_sendShut)
        return false;
    const Bytes bytes = Encode(kind, request, 0, body);
    halvex::SendGate::Held held(m_sendGate, lockWaitMs);
    if (!held || m_fd < 0 || m_sendShut)
        return false;
    // A sender that may not wait for the link (the keep-alive) does not
    // wait for room either.
    int error = 0;
    const size_t sent = halvex::SendWithin(m_fd, bytes.data(), bytes.size(), lockWaitMs > 0 ? kSendTimeoutMs : 0, &error);
    if (sent < bytes.size()) {
        // A message cut part way leaves the device inside it: whatever
        // went next would be read as its rest. A message that found no
        // room for its whole limit shows a device that takes nothing any
        // more, though it may still send: every later request would wait
        // its limit and fail. Either way nothing more goes out; the device
        // reads what was queued and meets the end, and the receive side
        // sees the link end (a login reports it lost). The keep-alive,
        // which does not wait, only ends the link when it got part out.
        if (sent > 0 || lockWaitMs > 0) {
            m_sendShutAt = Clock::now().time_since_epoch().count();
            m_sendShut = true;
            ::shutdown(m_fd, SHUT_WR);
        }
        return false;
    }
    return true;
}

int Link::Call(uint8_t kind, const Bytes& body, Bytes* reply, int timeoutMs)
{
    Waiter waiter;
    uint32_t request = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dead)
            return -1;
        request = m_nextRequest++;
        if (m_nextRequest == 0)
            m_nextRequest = 1;
        m_waiters[request] = &waiter;
    }
    bool ok = Send(kind, request, body);
    std::unique_lock<std::mutex> lock(m_lock);
    if (ok) {
        const auto limit = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 5000);
        ok = m_cond.wait_for(lock, limit, [&] { return waiter.done || m_dead.load(); }) &&
             waiter.done;
    }
    m_waiters.erase(request);
    if (!ok)
        return -1;
    if (reply)
        *reply = std::move(waiter.body);
    return waiter.status;
}

void Link::Fail()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dead = true;
    }
    m_cond.notify_all();
}

void Link::Run(int keepAliveMs, int deadMs)
{
    MessageReader reader;
    uint8_t buffer[65536];
    auto lastReceived = Clock::now();
    auto lastSent = Clock::now();
    bool lost = false;
    while (true) {
        pollfd p{m_fd, POLLIN, 0};
        const int wait = keepAliveMs > 0 ? 100 : 500;
        const int rc = poll(&p, 1, wait);
        if (m_closing)
            break;
        const auto now = Clock::now();
        // A link that can send no more is lost, even while the device still
        // sends: it gets the dead time to read what was queued.
        if (deadMs > 0 && m_sendShut &&
            now - Clock::time_point(Clock::duration(m_sendShutAt.load())) > std::chrono::milliseconds(deadMs)) {
            lost = true;
            break;
        }
        if (rc == 0) {
            if (keepAliveMs > 0) {
                if (now - lastReceived > std::chrono::milliseconds(deadMs)) {
                    lost = true;
                    break;
                }
                if (now - lastSent >= std::chrono::milliseconds(keepAliveMs)) {
                    // Never waits behind another sender: a message going out
                    // shows the device the link lives, and this thread has
                    // replies to read meanwhile.
                    Send(kKeepAlive, 0, {}, 0);
                    lastSent = now;
                }
            }
            continue;
        }
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            lost = true;
            break;
        }
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lost = true;
            break;
        }
        lastReceived = now;
        reader.Feed(buffer, size_t(n));
        Message message;
        while (reader.Next(&message)) {
            if (message.kind & kReplyBit) {
                std::lock_guard<std::mutex> guard(m_lock);
                const auto it = m_waiters.find(message.request);
                // A reply nobody waits for is dropped.
                if (it != m_waiters.end() && !it->second->done) {
                    it->second->done = true;
                    it->second->status = message.status;
                    it->second->body = std::move(message.body);
                    m_cond.notify_all();
                }
            } else if (m_onPush) {
                m_onPush(message);
            }
        }
        if (reader.state() != MessageReader::State::Ok) {
            lost = true;
            break;
        }
    }
    Fail();
    if (lost && !m_closing && m_onDead)
        m_onDead();
}

void Link::Close()
{
    m_closing = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    Fail();
    if (!m_thread.joinable()) {
        // With the sending taken, which the shutdown above set free at once:
        // a sender never writes to a number the descriptor's closing gave
        // away.
        halvex::SendGate::Held held(m_sendGate, kSendTimeoutMs);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
}

} // namespace quorlib
