// Disk format of the simulated device (see format_service.h).
#include "devsim/format_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "wire.h"

namespace devsim {

// Builds the frame as total byte length, type, then the words, all big-endian; e.g. two words give
// a length of 8 + 8 = 16.
std::vector<uint8_t> StatusFrame(uint32_t type, std::vector<uint32_t> words)
{
    std::vector<uint8_t> f;
    wire::AppendBe32(f, uint32_t(8 + 4 * words.size()));
    wire::AppendBe32(f, type);
    for (uint32_t w : words)
        wire::AppendBe32(f, w);
    return f;
}

struct FormatService::Impl {
    mutable std::mutex mu;
    FormatPlan plan;
    std::vector<uint32_t> disks;
};

FormatService::FormatService(Device& device) : impl_(std::make_unique<Impl>())
{
    device.SetHandler(0x30C00, [this](const Request& req) {
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            // Records the first payload word as the disk number, or 0xFFFFFFFF when the payload is
            // under 4 bytes.
            impl_->disks.push_back(req.payload.size() >= 4 ? wire::Be32(req.payload.data()) : 0xFFFFFFFFu);
        }
        Reply reply;
        reply.follow = [this](int fd, int stopFd) { Play(fd, stopFd); };
        return reply;
    });
}

FormatService::~FormatService() = default;

void FormatService::SetPlan(FormatPlan plan)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->plan = std::move(plan);
}

std::vector<uint32_t> FormatService::Disks() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->disks;
}

void FormatService::Play(int fd, int stopFd)
{
    FormatPlan plan;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Takes a copy under the lock, so a SetPlan during playback does not change the run in
        // progress.
        plan = impl_->plan;
    }
    for (const auto& frame : plan.frames) {
        pollfd p{stopFd, POLLIN, 0};
        // Waits plan.gap before each frame, the first included; with a negative stopFd, poll
        // watches no descriptors and acts as a plain sleep.
        poll(&p, stopFd >= 0 ? 1 : 0, int(plan.gap.count()));
        // A failed or partial send ends playback; MSG_NOSIGNAL stops a closed peer from raising
        // SIGPIPE.
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
            return;
    }
    uint8_t sink[256];
    // After the last frame, holds the connection and discards what the peer sends. It returns when
    // the peer closes, recv fails, stopFd is readable, or poll fails other than by EINTR; a 200 ms
    // timeout only repeats the loop.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, stopFd >= 0 ? 2 : 1, 200) < 0 && errno != EINTR)
            return;
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

} // namespace devsim
