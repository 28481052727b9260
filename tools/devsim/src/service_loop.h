// What the services whose request is followed by a connection of its own
// (alarm channel, request links, passive uploads, long configuration) share:
// the set of open links under the one lock that also guards the service's
// own state, the loop that sends what a test queued and reads what the
// client sends, and the routing of a command to the service while it lives.
#pragma once

#include "devsim/devsim.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace devsim::svc {

// Writes all of `bytes`, retrying after signals; false once the peer is gone.
bool SendAll(int fd, const std::vector<uint8_t>& bytes);

// One follow-on connection: what is queued for the client and whether the
// test asked to drop it.
struct Link {
    std::deque<std::vector<uint8_t>> out;
    bool drop = false;
    bool paused = false;   // nothing is read from the client while set
};

// A service's open links. `mu` and `cv` also guard and signal the state of
// the service built on it; every member function takes `mu` itself.
struct Links {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::list<std::shared_ptr<Link>> open;
    int opened = 0;  // links opened in all

    std::shared_ptr<Link> Add();
    // Queues `bytes` on the newest open link; false when none is open.
    bool QueueOnNewest(const std::vector<uint8_t>& bytes);
    void DropAll();
    // Stops or resumes reading on every open link (a device that stops
    // taking data but keeps its links open and keeps sending).
    void PauseAll(bool paused);
    int OpenCount() const;
    int OpenedCount() const;
    bool WaitForOpened(int count, std::chrono::milliseconds timeout) const;
    bool WaitForNoneOpen(std::chrono::milliseconds timeout) const;
};

// Serves `link` on `fd` until the client leaves, the test drops the link,
// the device stops (`stopFd` readable) or a send fails; then removes it.
// Each round sends what is queued, then runs `tick` (when given; false
// ends), waits up to `pollMs` and hands what the client sent to `take`.
// `take` and `tick` run without `mu` held.
void Serve(Links& links, const std::shared_ptr<Link>& link, int fd, int stopFd, int pollMs,
           const std::function<void(const uint8_t*, size_t)>& take, const std::function<bool()>& tick = {});

// Routes `command` to `start` of `service` for as long as the service lives;
// afterwards the device answers it as unsupported.
template <class Service>
void Route(Device& device, uint32_t command, const std::shared_ptr<Service>& service,
           Reply (Service::*start)(const Request&, const std::shared_ptr<Service>&))
{
    std::weak_ptr<Service> weak = service;
    device.SetHandler(command, [weak, start](const Request& req) {
        if (auto self = weak.lock())
            return ((*self).*start)(req, self);
        return Reply{kStatusUnsupported, {}, {}};
    });
}

} // namespace devsim::svc
