// One message at a time on a connection, with bounded waits.
//
// A lock held across a blocking send makes every other sender, and a
// closing that should cut the send, wait for as long as the peer does not
// read. The gate is a flag under a condition instead: a waiter gives up
// after its own limit, and a closing that shut the socket takes the gate as
// soon as the cut send returns.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace halvex {

class SendGate {
public:
    // Takes the gate, waiting at most waitMs (0: not at all) for the sender
    // that holds it; false when it did not come free in time.
    bool Take(int waitMs)
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!free_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), [this] { return !taken_; }))
            return false;
        taken_ = true;
        return true;
    }

    void Give()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            taken_ = false;
        }
        free_.notify_one();
    }

    // The gate taken for a scope (when it came free in time).
    class Held {
    public:
        Held(SendGate& gate, int waitMs) : gate_(gate), taken_(gate.Take(waitMs)) {}
        ~Held()
        {
            if (taken_)
                gate_.Give();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return taken_; }

    private:
        SendGate& gate_;
        const bool taken_;
    };

private:
    std::mutex mu_;
    std::condition_variable free_;
    bool taken_ = false;
};

// Writes `size` bytes to a stream socket and never blocks in it: it waits at
// most limitMs (0: not at all) for the socket to take a further byte. It
// tries again in steps of at most 100 ms, as the socket reports room only
// once half its buffer is free but takes bytes before that. Returns the
// bytes written; when fewer than `size`, *error is the errno of the failure
// (EAGAIN: no room within the limit).
inline size_t SendWithin(int fd, const uint8_t* data, size_t size, int limitMs, int* error)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(std::max(limitMs, 0));
    auto until = Clock::now() + limit; // from the last byte taken
    size_t off = 0;
    while (off < size) {
        const ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += size_t(n);
            until = Clock::now() + limit;
            continue;
        }
        const int e = n < 0 ? errno : EPIPE;
        if (e == EINTR)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if ((e == EAGAIN || e == EWOULDBLOCK) && left > 0) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int(std::min<int64_t>(left, 100)));
            continue;
        }
        *error = e;
        return off;
    }
    return off;
}

} // namespace halvex
