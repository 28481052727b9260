// Live preview commands of the simulated device (see preview_service.h).
#include "devsim/preview_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "devsim/rtsp_server.h"
#include "wire.h"

namespace devsim {

struct PreviewService::Impl {
    PreviewConfig config;
    std::vector<uint8_t> header;
    std::vector<uint8_t> mainBytes;
    std::vector<uint8_t> subBytes;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::set<int> running;
    size_t started = 0;
    size_t completed = 0;
    size_t keepAlives = 0;
    std::vector<std::pair<uint32_t, uint32_t>> requests;

    static std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    Reply PortQuery(const Request&) const
    {
        Reply r;
        r.body.assign(60, 0);
        r.body[4] = uint8_t(config.rtspPort >> 8);
        r.body[5] = uint8_t(config.rtspPort);
        r.body[6] = uint8_t(config.rtspPort >> 8);
        r.body[7] = uint8_t(config.rtspPort);
        // 127.0.0.1 as a little-endian 32-bit number.
        r.body[8] = 1;
        r.body[11] = 127;
        return r;
    }

    // Counts whole request headers among the bytes read from the client.
    void Consume(std::vector<uint8_t>& pending)
    {
        while (pending.size() >= 4) {
            const uint32_t length = wire::Be32(pending.data());
            if (length < wire::kNormalHeader || length > 4096) {
                pending.clear();   // not a request: drop what we have
                return;
            }
            if (pending.size() < length)
                return;
            RequestHeader h;
            std::vector<uint8_t> payload;
            std::string error;
            if (ParseRequest(pending.data(), length, &h, &payload, &error) && h.command == kCmdStreamKeepAlive) {
                std::lock_guard<std::mutex> lock(mu);
                ++keepAlives;
                cv.notify_all();
            }
            pending.erase(pending.begin(), pending.begin() + length);
        }
    }

    void Stream(int fd, int stopFd, const std::vector<uint8_t>& bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            running.insert(fd);
            ++started;
        }
        std::vector<uint8_t> pending;
        size_t sent = 0;
        bool ok = true;
        while (ok) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int timeout = sent < bytes.size() ? int(config.chunkInterval.count()) : -1;
            const int r = poll(fds, 2, timeout);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t scratch[2048];
                const ssize_t k = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN))
                    break;
                if (k > 0) {
                    pending.insert(pending.end(), scratch, scratch + k);
                    Consume(pending);
                }
                continue;
            }
            if (sent < bytes.size()) {
                const size_t n = std::min(config.chunk, bytes.size() - sent);
                const ssize_t k = send(fd, bytes.data() + sent, n, MSG_NOSIGNAL);
                if (k <= 0) {
                    ok = false;
                    break;
                }
                sent += size_t(k);
                if (sent == bytes.size()) {
                    std::lock_guard<std::mutex> lock(mu);
                    ++completed;
                    cv.notify_all();
                }
            }
        }
        std::lock_guard<std::mutex> lock(mu);
        running.erase(fd);
        cv.notify_all();
    }

    Reply StreamRequest(const std::shared_ptr<Impl>& self, const Request& req)
    {
        if (req.payload.size() < 8)
            return Reply{kStatusUnsupported, {}, {}};
        const uint32_t channel = wire::Be32(req.payload.data());
        const uint32_t streamType = wire::Be32(req.payload.data() + 4);
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.emplace_back(channel, streamType);
        }
        Reply r;
        wire::AppendBe32(r.body, uint32_t(header.size()));
        r.body.insert(r.body.end(), header.begin(), header.end());
        wire::AppendBe32(r.body, config.portOffset);
        // Only the TCP form streams on the command connection.
        if (req.header.command == kCmdStreamTcp) {
            const std::vector<uint8_t>* bytes = streamType == 0 ? &mainBytes : &subBytes;
            r.follow = [self, bytes](int fd, int stopFd) { self->Stream(fd, stopFd, *bytes); };
        }
        return r;
    }
};

PreviewService::PreviewService(Device& device, PreviewConfig config) : impl_(std::make_shared<Impl>())
{
    impl_->config = std::move(config);
    impl_->header = impl_->config.streamHeader;
    if (impl_->header.empty()) {
        // The media header devices put in front of a stream link: magic,
        // layout version 1, stream kind 3 (H.264 Annex-B bytes follow),
        // video codec 1 (H.264); picture size and rate left unknown (0)
        // because main and sub stream differ. Little-endian fields.
        impl_->header.assign(40, 0);
        const uint8_t fixed[14] = {'M', 'V', 'X', 'S', 1, 0, 0, 0, 3, 0, 0, 0, 1, 0};
        std::copy(fixed, fixed + sizeof fixed, impl_->header.begin());
    }
    if (impl_->config.chunk == 0)
        impl_->config.chunk = 4096;
    impl_->mainBytes = Impl::ReadFile(impl_->config.mainSample.empty() ? RtspServer::DefaultSample(false)
                                                                        : impl_->config.mainSample);
    impl_->subBytes = Impl::ReadFile(impl_->config.subSample.empty() ? RtspServer::DefaultSample(true)
                                                                      : impl_->config.subSample);
    std::shared_ptr<Impl> self = impl_;
    device.SetHandler(kCmdRtspPortQuery, [self](const Request& req) { return self->PortQuery(req); });
    for (uint32_t command = kCmdStreamTcp; command <= kCmdStreamRtp; ++command)
        device.SetHandler(command, [self](const Request& req) { return self->StreamRequest(self, req); });
}

PreviewService::~PreviewService() { DropStreams(); }

std::vector<uint8_t> PreviewService::StreamHeader() const { return impl_->header; }

void PreviewService::DropStreams()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int fd : impl_->running)
        shutdown(fd, SHUT_RDWR);
}

size_t PreviewService::StreamsStarted() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->started;
}

size_t PreviewService::StreamsRunning() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->running.size();
}

size_t PreviewService::StreamsCompleted() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->completed;
}

size_t PreviewService::KeepAlives() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->keepAlives;
}

bool PreviewService::WaitForKeepAlives(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->keepAlives >= count; });
}

std::vector<std::pair<uint32_t, uint32_t>> PreviewService::StreamRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

} // namespace devsim
