/*
 * Simulates a device's passive service. A start command records its payload and, when the
 * configured answer status is kStatusOk, opens a tracked link; that link's follow-up handler reads
 * the client's announced and unannounced TCP data. A stop command only records its payload and
 * answers with a default reply. An optional loopback UDP socket, served by its own thread,
 * collects datagrams. All recorded state lives in a shared Impl guarded by the mu it uses from
 * svc::Links, and every change notifies cv so the Wait methods can block until a count or byte
 * total is reached.
 */
#include "devsim/passive_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service_loop.h"
#include "wire.h"

namespace devsim {

// A 16-byte message: the status as a big-endian word in bytes 0 to 3, with the rest zero.
std::vector<uint8_t> PassiveStatus(uint32_t status)
{
    std::vector<uint8_t> r(16, 0);
    wire::PutBe32(r.data(), status);
    return r;
}

struct PassiveService::Impl : svc::Links {
    // Answered to every later start request; only kStatusOk opens a link.
    uint32_t answerStatus = kStatusOk;
    // Copied into each start reply's extra field.
    uint8_t sendMode = 0;
    // When set, each announcement is answered at once with PassiveStatus(1).
    bool autoAck = true;
    std::vector<std::vector<uint8_t>> starts;
    std::vector<std::vector<uint8_t>> stops;
    std::vector<uint32_t> announced;
    std::vector<uint8_t> tcpData;
    std::vector<uint8_t> udpData;
    // The largest single datagram received so far, in bytes.
    size_t largestDatagram = 0;
    int udpFd = -1;
    std::atomic<bool> udpStop{false};
    std::thread udpThread;

    // The payload, link list and counter are updated under one lock, so waiters never see a start
    // without its link. The follow-up lambda holds self, which keeps Impl alive while Run serves
    // the connection.
    Reply Start(const Request& req, const std::shared_ptr<Impl>& self)
    {
        Reply reply;
        std::shared_ptr<svc::Link> link;
        {
            std::lock_guard<std::mutex> lock(mu);
            starts.push_back(req.payload);
            reply.status = answerStatus;
            reply.extra = sendMode;
            if (reply.status == kStatusOk) {
                link = std::make_shared<svc::Link>();
                open.push_back(link);
                ++opened;
            }
        }
        // Notified after the lock is released, so woken waiters can take the mutex immediately.
        cv.notify_all();
        if (link)
            reply.follow = [self, link](int fd, int stopFd) { self->Run(link, fd, stopFd); };
        return reply;
    }

    // Reads announcements and data; an announcement is a 20-byte header
    // whose first word is 20, read only when no announced data is pending.
    void Consume(std::vector<uint8_t>& in, uint32_t& dataLeft, int fd)
    {
        for (;;) {
            // Pending announced data is drained first, so bytes that happen to start with the word
            // 20 inside announced data still count as data. For example, with 10 bytes announced
            // and 25 arriving, 10 bytes go to tcpData and the remaining 15 are examined on the
            // next pass.
            if (dataLeft > 0 && !in.empty()) {
                const size_t n = std::min<size_t>(dataLeft, in.size());
                std::lock_guard<std::mutex> lock(mu);
                tcpData.insert(tcpData.end(), in.begin(), in.begin() + long(n));
                in.erase(in.begin(), in.begin() + long(n));
                dataLeft -= uint32_t(n);
                cv.notify_all();
                continue;
            }
            // In an announcement, the word at offset 4 is the number of data bytes that follow.
            if (in.size() >= 20 && wire::Be32(in.data()) == 20) {
                const uint32_t length = wire::Be32(in.data() + 4);
                in.erase(in.begin(), in.begin() + 20);
                dataLeft = length;
                bool ack = false;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    announced.push_back(length);
                    ack = autoAck;
                }
                cv.notify_all();
                // The acknowledgement is sent outside the lock, so a slow socket never blocks the
                // Wait methods.
                if (ack)
                    svc::SendAll(fd, PassiveStatus(1));
                continue;
            }
            // A buffer that starts with 20 but holds fewer than 20 bytes is kept, so a partial
            // announcement waits for the rest of its header.
            if (dataLeft == 0 && in.size() >= 4 && wire::Be32(in.data()) != 20) {
                // Unannounced data (send mode 1).
                std::lock_guard<std::mutex> lock(mu);
                tcpData.insert(tcpData.end(), in.begin(), in.end());
                in.clear();
                cv.notify_all();
            }
            return;
        }
    }

    void Run(const std::shared_ptr<svc::Link>& link, int fd, int stopFd)
    {
        std::vector<uint8_t> in;
        uint32_t dataLeft = 0;
        // Bytes accumulate in `in` across reads, so an announcement split over two reads is parsed
        // once it is complete.
        svc::Serve(*this, link, fd, stopFd, 10, [&](const uint8_t* data, size_t size) {
            in.insert(in.end(), data, data + size);
            Consume(in, dataLeft, fd);
        });
    }

    // The 20 ms poll timeout bounds how long it takes to notice udpStop. Each datagram is appended
    // whole, and its size updates largestDatagram.
    void UdpLoop()
    {
        std::vector<uint8_t> buf(65536);
        while (!udpStop.load()) {
            pollfd p{udpFd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t k = recv(udpFd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (k <= 0)
                continue;
            std::lock_guard<std::mutex> lock(mu);
            udpData.insert(udpData.end(), buf.begin(), buf.begin() + k);
            largestDatagram = std::max(largestDatagram, size_t(k));
            cv.notify_all();
        }
    }
};

// The stop handler captures only a weak_ptr, so once Impl is gone it records nothing but still
// returns a default reply.
PassiveService::PassiveService(Device& device) : impl_(std::make_shared<Impl>())
{
    svc::Route(device, kPassiveStartCmd, impl_, &Impl::Start);
    std::weak_ptr<Impl> weak = impl_;
    device.SetHandler(kPassiveStopCmd, [weak](const Request& req) {
        if (auto impl = weak.lock()) {
            std::lock_guard<std::mutex> lock(impl->mu);
            impl->stops.push_back(req.payload);
            impl->cv.notify_all();
        }
        return Reply{};
    });
}

// The UDP thread is joined before its socket is closed, because UdpLoop keeps polling udpFd until
// it sees udpStop.
PassiveService::~PassiveService()
{
    DropLinks();
    impl_->udpStop = true;
    if (impl_->udpThread.joinable())
        impl_->udpThread.join();
    if (impl_->udpFd >= 0)
        close(impl_->udpFd);
}

void PassiveService::SetAnswerStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->answerStatus = status;
}

void PassiveService::SetSendMode(uint8_t mode)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sendMode = mode;
}

void PassiveService::SetAutoAck(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->autoAck = on;
}

// Returns 0 if the socket is already open or on any failure. Binding with port 0 lets the kernel
// choose a port, and getsockname reads that port back. The 4 MiB receive-buffer request is best
// effort; its result is ignored. The thread holds a raw pointer, which stays valid because the
// destructor joins the thread first.
uint16_t PassiveService::OpenUdp()
{
    if (impl_->udpFd >= 0)
        return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return 0;
    }
    impl_->udpFd = fd;
    impl_->udpThread = std::thread([impl = impl_.get()] { impl->UdpLoop(); });
    return ntohs(a.sin_port);
}

// Wraps the status in the 16-byte PassiveStatus layout before queueing it.
bool PassiveService::SendStatus(uint32_t status)
{
    return SendRaw(PassiveStatus(status));
}

bool PassiveService::SendRaw(const std::vector<uint8_t>& bytes)
{
    return impl_->QueueOnNewest(bytes);
}

void PassiveService::DropLinks()
{
    impl_->DropAll();
}

int PassiveService::LinksOpened() const
{
    return impl_->OpenedCount();
}

bool PassiveService::WaitForLinks(int opened, std::chrono::milliseconds timeout) const
{
    return impl_->WaitForOpened(opened, timeout);
}

std::vector<std::vector<uint8_t>> PassiveService::StartRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->starts;
}

std::vector<std::vector<uint8_t>> PassiveService::StopRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->stops;
}

std::vector<uint32_t> PassiveService::Announced() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->announced;
}

std::vector<uint8_t> PassiveService::TcpData() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->tcpData;
}

std::vector<uint8_t> PassiveService::UdpData() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->udpData;
}

size_t PassiveService::LargestDatagram() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->largestDatagram;
}

// The predicate is checked under the lock before waiting, so data already present returns true at
// once. A timeout returns false.
bool PassiveService::WaitForTcpData(size_t bytes, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->tcpData.size() >= bytes; });
}

bool PassiveService::WaitForUdpData(size_t bytes, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->udpData.size() >= bytes; });
}

bool PassiveService::WaitForAnnounced(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->announced.size() >= count; });
}

bool PassiveService::WaitForStarts(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->starts.size() >= count; });
}

} // namespace devsim
