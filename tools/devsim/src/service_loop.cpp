/*
 * Implements the loop shared by services whose request is followed by a connection of their own.
 * Links keeps the open links and their counters under one mutex. Tests queue bytes, drop links or
 * pause them through Links, while Serve drains each link's queue to its socket, hands client data
 * to a callback and removes the link when it ends. `cv` is notified whenever a link is added or
 * removed, so the Wait helpers wake.
 */
#include "service_loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace devsim::svc {

bool SendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t k = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        sent += size_t(k);
    }
    return true;
}

std::shared_ptr<Link> Links::Add()
{
    auto link = std::make_shared<Link>();
    {
        std::lock_guard<std::mutex> lock(mu);
        open.push_back(link);
        ++opened;
    }
    // Notifying after the lock is released wakes WaitForOpened.
    cv.notify_all();
    return link;
}

bool Links::QueueOnNewest(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mu);
    if (open.empty())
        return false;
    // "Newest" means the last added link that is still open. Once it has closed, an older link
    // receives the bytes.
    open.back()->out.push_back(bytes);
    return true;
}

void Links::DropAll()
{
    std::lock_guard<std::mutex> lock(mu);
    // `drop` is only checked at the top of the next round in Serve, so ending can take up to
    // `pollMs`.
    for (auto& l : open)
        l->drop = true;
}

void Links::PauseAll(bool paused)
{
    std::lock_guard<std::mutex> lock(mu);
    for (auto& l : open)
        l->paused = paused;
}

int Links::OpenCount() const
{
    std::lock_guard<std::mutex> lock(mu);
    return int(open.size());
}

int Links::OpenedCount() const
{
    std::lock_guard<std::mutex> lock(mu);
    return opened;
}

bool Links::WaitForOpened(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return opened >= count; });
}

bool Links::WaitForNoneOpen(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return open.empty(); });
}

void Serve(Links& links, const std::shared_ptr<Link>& link, int fd, int stopFd, int pollMs,
           const std::function<void(const uint8_t*, size_t)>& take, const std::function<bool()>& tick)
{
    for (;;) {
        std::deque<std::vector<uint8_t>> out;
        bool paused = false;
        {
            std::lock_guard<std::mutex> lock(links.mu);
            if (link->drop)
                break;
            // Swapping takes the whole queue under the lock so it can be sent without holding it.
            // Bytes queued meanwhile go out in the next round.
            out.swap(link->out);
            paused = link->paused;
        }
        bool ok = true;
        for (const auto& bytes : out)
            ok = ok && SendAll(fd, bytes);
        if (ok && tick)
            ok = tick();
        if (!ok)
            break;
        // A paused link is not polled at all, so a client that hangs up
        // meanwhile does not turn the wait into a spin.
        pollfd fds[2] = {{paused ? -1 : fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, pollMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            break;
        // Because POLLHUP or POLLERR can wake the poll with no data, the read below uses
        // MSG_DONTWAIT. EAGAIN then just starts another round.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[65536];
            const ssize_t k = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (k > 0)
                take(buf, size_t(k));
        }
    }
    std::lock_guard<std::mutex> lock(links.mu);
    // Removing the link and notifying lets WaitForNoneOpen see the link close.
    links.open.remove(link);
    links.cv.notify_all();
}

} // namespace devsim::svc
