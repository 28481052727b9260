// Serial channels of the simulated device (see serial_service.h).
#include "devsim/serial_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "wire.h"

namespace devsim {

namespace {

// Fills exactly `want` bytes. It returns false on stop, a poll error, the peer closing or a recv
// error. A timeout or EINTR (`r <= 0`) just polls again.
bool ReadExact(int fd, uint8_t* out, size_t want, int stopFd)
{
    size_t done = 0;
    while (done < want) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = poll(fds, stopFd >= 0 ? 2 : 1, 200);
        if (r < 0 && errno != EINTR)
            return false;
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return false;
        if (r <= 0)
            continue;
        const ssize_t n = recv(fd, out + done, want - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void SendFrame(int fd, uint32_t type, const std::vector<uint8_t>& head, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f;
    // The length word counts its own 8-byte header plus `head` and `data`. For example, a 4-byte
    // head and 10 data bytes give 22.
    wire::AppendBe32(f, uint32_t(8 + head.size() + data.size()));
    wire::AppendBe32(f, type);
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), data.begin(), data.end());
    send(fd, f.data(), f.size(), MSG_NOSIGNAL);
}

} // namespace

// `packets` holds the frames from every channel in arrival order. `ports` holds one entry per
// request. `open` holds the fds being served now, and `opened` counts every channel ever served.
struct SerialService::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<SerialPacket> packets;
    std::vector<uint32_t> ports;
    std::set<int> open;
    size_t opened = 0;
};

SerialService::SerialService(Device& device, std::vector<uint32_t> commands) : impl_(std::make_unique<Impl>())
{
    for (uint32_t command : commands) {
        device.SetHandler(command, [this, command](const Request& req) {
            {
                std::lock_guard<std::mutex> lock(impl_->mu);
                // The first payload word, read big-endian, or 0xFFFFFFFF when the payload is
                // shorter than 4 bytes.
                impl_->ports.push_back(req.payload.size() >= 4 ? wire::Be32(req.payload.data()) : 0xFFFFFFFFu);
            }
            Reply reply;
            reply.follow = [this, command](int fd, int stopFd) { Serve(fd, command, stopFd); };
            return reply;
        });
    }
}

SerialService::~SerialService() = default;

void SerialService::Serve(int fd, uint32_t command, int stopFd)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->open.insert(fd);
        ++impl_->opened;
    }
    for (;;) {
        uint8_t head[8];
        if (!ReadExact(fd, head, sizeof head, stopFd))
            break;
        SerialPacket packet;
        packet.length = wire::Be32(head);
        packet.port = wire::Be32(head + 4);
        // A length below 8 cannot cover its own header, and one above 0x10000 is refused; either
        // ends the channel.
        if (packet.length < 8 || packet.length > 0x10000)
            break;
        packet.data.resize(packet.length - 8);
        if (!ReadExact(fd, packet.data.data(), packet.data.size(), stopFd))
            break;
        // Command 0x30603 gets two echoes, types 20 and 57, each carrying the port word before the
        // data. Every other command gets one type-20 echo of the data alone.
        if (command == 0x30603) {
            std::vector<uint8_t> channel;
            wire::AppendBe32(channel, packet.port);
            SendFrame(fd, 20, channel, packet.data);
            SendFrame(fd, 57, channel, packet.data);
        } else {
            SendFrame(fd, 20, {}, packet.data);
        }
        // The packet is recorded only after it is echoed; notifying wakes WaitForPackets.
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->packets.push_back(std::move(packet));
        impl_->cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Only `open` shrinks here; `opened` keeps its total.
    impl_->open.erase(fd);
}

std::vector<SerialPacket> SerialService::Packets() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->packets;
}

std::vector<uint32_t> SerialService::Ports() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->ports;
}

size_t SerialService::Channels() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->open.size();
}

size_t SerialService::Opened() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->opened;
}

bool SerialService::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    // The count is over all channels together, not per channel.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->packets.size() >= count; });
}

void SerialService::DropAll()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // After shutdown, the recv in each Serve returns 0, so its loop ends and removes the fd from
    // `open`.
    for (int fd : impl_->open)
        shutdown(fd, SHUT_RDWR);
}

} // namespace devsim
