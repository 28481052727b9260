/*
 * Plays the device end of an alarm channel. A setup command is recorded and answered with the
 * configured status. On success a link is registered, and the reply's follow-up runs Run on the
 * same connection. Run sends keep-alives and any bytes that SendRaw or SendFrame queue on the
 * newest link, and cuts what the client sends into 20-byte answers. All this state shares the
 * Links mutex, whose condition variable wakes WaitForAnswers.
 */
#include "devsim/alarm_service.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "service_loop.h"
#include "wire.h"

namespace devsim {

// The length word counts the 8 header bytes as well, so a 24-byte record gives a length of 32.
std::vector<uint8_t> AlarmFrame(uint32_t type, const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> f;
    wire::AppendBe32(f, uint32_t(8 + record.size()));
    wire::AppendBe32(f, type);
    f.insert(f.end(), record.begin(), record.end());
    return f;
}

// The chunk record holds the number, the data length, 12 zero bytes and the data. 100 data bytes
// give a 120-byte record and a 128-byte frame of type 0x20001.
std::vector<uint8_t> SnapshotChunk(uint32_t number, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> r;
    wire::AppendBe32(r, number);
    wire::AppendBe32(r, uint32_t(data.size()));
    r.resize(r.size() + 12, 0);
    r.insert(r.end(), data.begin(), data.end());
    return AlarmFrame(0x20001, r);
}

struct AlarmService::Impl : svc::Links {
    std::chrono::milliseconds keepAlive{0};
    uint32_t setupStatus = kStatusOk;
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
        // A link is added only after a successful setup. The follow-up captures self, so Impl
        // stays alive while the channel's loop runs.
        auto channel = Add();
        reply.follow = [self, channel](int fd, int stopFd) { self->Run(channel, fd, stopFd); };
        return reply;
    }

    // The channel's life: send what is queued and the keep-alives, read the
    // client's answers, until the client leaves, the test drops the
    // channel or the device stops.
    void Run(const std::shared_ptr<svc::Link>& channel, int fd, int stopFd)
    {
        auto lastKeepAlive = std::chrono::steady_clock::now();
        // Returns true when nothing is due, and otherwise returns the result of sending an 8-byte
        // keep-alive frame with no record. A period of zero or less turns keep-alives off.
        const auto keepAliveDue = [&] {
            std::chrono::milliseconds period{0};
            {
                std::lock_guard<std::mutex> lock(mu);
                period = keepAlive;
            }
            const auto now = std::chrono::steady_clock::now();
            if (period.count() <= 0 || now - lastKeepAlive < period)
                return true;
            lastKeepAlive = now;
            return svc::SendAll(fd, {0, 0, 0, 8, 0, 0, 0, kAlarmKeepAliveType});
        };
        svc::Serve(
            *this, channel, fd, stopFd, 10,
            [this](const uint8_t* data, size_t size) {
                std::lock_guard<std::mutex> lock(mu);
                pending.insert(pending.end(), data, data + size);
                // A partial answer waits in pending for the rest: 45 bytes in give two answers and
                // keep 5 bytes.
                while (pending.size() >= 20) {
                    answers.emplace_back(pending.begin(), pending.begin() + 20);
                    pending.erase(pending.begin(), pending.begin() + 20);
                }
                cv.notify_all();
            },
            keepAliveDue);
    }
};

AlarmService::AlarmService(Device& device) : impl_(std::make_shared<Impl>())
{
    for (uint32_t command : {kCmdAlarmSetup, kCmdAlarmSetupOld})
        svc::Route(device, command, impl_, &Impl::Setup);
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
    return impl_->QueueOnNewest(bytes);
}

bool AlarmService::SendFrame(uint32_t type, const std::vector<uint8_t>& record)
{
    return SendRaw(AlarmFrame(type, record));
}

void AlarmService::DropChannels()
{
    impl_->DropAll();
}

int AlarmService::OpenChannels() const
{
    return impl_->OpenCount();
}

int AlarmService::ChannelsOpened() const
{
    return impl_->OpenedCount();
}

bool AlarmService::WaitForChannels(int opened, std::chrono::milliseconds timeout) const
{
    return impl_->WaitForOpened(opened, timeout);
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
