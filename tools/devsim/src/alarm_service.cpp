#include "devsim/alarm_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "wire.h"

namespace devsim {

std::vector<uint8_t> AlarmFrame(uint32_t type, const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> f;
    wire::AppendBe32(f, uint32_t(8 + record.size()));
    wire::AppendBe32(f, type);
    f.insert(f.end(), record.begin(), record.end());
    return f;
}

std::vector<uint8_t> SnapshotChunk(uint32_t number, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> r;
    wire::AppendBe32(r, number);
    wire::AppendBe32(r, uint32_t(data.size()));
    r.resize(r.size() + 12, 0);
    r.insert(r.end(), data.begin(), data.end());
    return AlarmFrame(0x20001, r);
}

namespace {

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

} // namespace

struct AlarmService::Impl {
    struct Channel {
        std::deque<std::vector<uint8_t>> out;
        bool drop = false;
    };

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::chrono::milliseconds keepAlive{0};
    uint32_t setupStatus = kStatusOk;
    std::list<std::shared_ptr<Channel>> open;
    int opened = 0;
    std::vector<Request> setups;
    std::vector<std::vector<uint8_t>> answers;
    std::vector<uint8_t> pending;

    Reply Setup(const Request& req, const std::shared_ptr<Impl>& self)
    {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mu);
            setups.push_back(req);
            reply.status = setupStatus;
        }
        if (reply.status != kStatusOk)
            return reply;
        auto channel = std::make_shared<Channel>();
        {
            std::lock_guard<std::mutex> lock(mu);
            open.push_back(channel);
            ++opened;
        }
        cv.notify_all();
        reply.follow = [self, channel](int fd, int stopFd) { self->Run(channel, fd, stopFd); };
        return reply;
    }

    // The channel's life: send what is queued and the keep-alives, read the
    // client's answers, until the client leaves, the test drops the
    // channel or the device stops.
    void Run(const std::shared_ptr<Channel>& channel, int fd, int stopFd)
    {
        auto lastKeepAlive = std::chrono::steady_clock::now();
        for (;;) {
            std::deque<std::vector<uint8_t>> out;
            bool drop = false;
            std::chrono::milliseconds period{0};
            {
                std::lock_guard<std::mutex> lock(mu);
                out.swap(channel->out);
                drop = channel->drop;
                period = keepAlive;
            }
            if (drop)
                break;
            bool ok = true;
            for (const auto& bytes : out)
                ok = ok && SendAll(fd, bytes);
            const auto now = std::chrono::steady_clock::now();
            if (ok && period.count() > 0 && now - lastKeepAlive >= period) {
                ok = SendAll(fd, {0, 0, 0, 8, 0, 0, 0, kAlarmKeepAliveType});
                lastKeepAlive = now;
            }
            if (!ok)
                break;
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, 10) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buf[1024];
                const ssize_t k = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                if (k > 0) {
                    std::lock_guard<std::mutex> lock(mu);
                    pending.insert(pending.end(), buf, buf + k);
                    while (pending.size() >= 20) {
                        answers.emplace_back(pending.begin(), pending.begin() + 20);
                        pending.erase(pending.begin(), pending.begin() + 20);
                    }
                    cv.notify_all();
                }
            }
        }
        std::lock_guard<std::mutex> lock(mu);
        open.remove(channel);
        cv.notify_all();
    }
};

AlarmService::AlarmService(Device& device) : impl_(std::make_shared<Impl>())
{
    std::weak_ptr<Impl> weak = impl_;
    for (uint32_t command : {kCmdAlarmSetup, kCmdAlarmSetupOld})
        device.SetHandler(command, [weak](const Request& req) {
            if (auto impl = weak.lock())
                return impl->Setup(req, impl);
            return Reply{kStatusUnsupported, {}, {}};
        });
}

AlarmService::~AlarmService()
{
    DropChannels();
}

void AlarmService::SetKeepAlive(std::chrono::milliseconds period)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->keepAlive = period;
}

void AlarmService::SetSetupStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->setupStatus = status;
}

bool AlarmService::SendRaw(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->open.empty())
        return false;
    impl_->open.back()->out.push_back(bytes);
    return true;
}

bool AlarmService::SendFrame(uint32_t type, const std::vector<uint8_t>& record)
{
    return SendRaw(AlarmFrame(type, record));
}

void AlarmService::DropChannels()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& c : impl_->open)
        c->drop = true;
}

int AlarmService::OpenChannels() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return int(impl_->open.size());
}

int AlarmService::ChannelsOpened() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->opened;
}

bool AlarmService::WaitForChannels(int opened, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->opened >= opened; });
}

std::vector<Request> AlarmService::Setups() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->setups;
}

std::vector<std::vector<uint8_t>> AlarmService::Answers() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->answers;
}

bool AlarmService::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->answers.size() >= count; });
}

} // namespace devsim
