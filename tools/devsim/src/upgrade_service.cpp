// Upgrade commands of the simulated device (see upgrade_service.h).
#include "devsim/upgrade_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <mutex>

#include "wire.h"

namespace devsim {

namespace {

// A read pause this long ends a burst, so bursts record how the client grouped its writes.
constexpr int kBurstGapMs = 20;
// Total idle time after which a read gives up.
constexpr int kReadLimitMs = 10000;

// Retries after EINTR and after partial writes; false on an error or a zero-byte send.
bool SendBytes(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The length counts the 8-byte header, so Packet(24) with 8 bytes of rest has length 16.
std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& rest = {})
{
    std::vector<uint8_t> p;
    wire::AppendBe32(p, uint32_t(8 + rest.size()));
    wire::AppendBe32(p, type);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// A type-24 packet carrying step, subStep, two zero bytes and the big-endian percent: 16 bytes in
// all.
std::vector<uint8_t> Progress(uint8_t step, uint8_t subStep, uint32_t percent)
{
    std::vector<uint8_t> rest = {step, subStep, 0, 0};
    wire::AppendBe32(rest, percent);
    return Packet(24, rest);
}

// Reads up to `want` bytes; waits at most `waitMs` for the first. The count
// read, 0 on a pause, -1 when the peer left or the device stops.
ssize_t ReadSome(int fd, uint8_t* out, size_t want, int waitMs, int stopFd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // With no stop descriptor, only the socket is polled.
    const int r = poll(fds, stopFd >= 0 ? 2 : 1, waitMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0)
        return -1;
    if (r == 0)
        return 0;
    const ssize_t n = recv(fd, out, want, 0);
    // recv returning 0 (the peer closed) maps to -1 just like an error.
    return n <= 0 ? -1 : n;
}

bool ReadExact(int fd, uint8_t* out, size_t want, int stopFd)
{
    size_t done = 0;
    int idle = 0;
    while (done < want) {
        const ssize_t n = ReadSome(fd, out + done, want - done, 100, stopFd);
        if (n < 0)
            return false;
        // idle is never reset on data, so empty polls add up over the whole call and fail once
        // they total 10 s.
        if (n == 0 && (idle += 100) >= kReadLimitMs)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads and discards data, keeping the connection open until the peer leaves or the device stops.
void Hold(int fd, int stopFd)
{
    uint8_t sink[1024];
    while (ReadSome(fd, sink, sizeof sink, 200, stopFd) >= 0) {
    }
}

} // namespace

struct UpgradeService::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    UpgradeConfig config;
    std::vector<ReceivedImage> images;

    // A copy taken under the lock, so one receive works from a single consistent config.
    UpgradeConfig Config() const
    {
        std::lock_guard<std::mutex> lock(mu);
        return config;
    }
    void Store(ReceivedImage image)
    {
        std::lock_guard<std::mutex> lock(mu);
        images.push_back(std::move(image));
        // Wakes WaitForImages.
        cv.notify_all();
    }

    // The image after its optional prefix, acknowledged as configured, then
    // the end packet (or silence, or a drop).
    void Receive(int fd, int stopFd, ReceivedImage image, std::optional<uint64_t> expected)
    {
        const UpgradeConfig c = Config();
        // A fixed size also stops the kernel from growing the buffer.
        if (c.receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &c.receiveBuffer, sizeof c.receiveBuffer);
        bool paused = false;
        uint64_t total = expected.value_or(0);
        // The prefix counts itself: a prefix of 1004 means 1000 data bytes, and a prefix below 4
        // means none.
        if (!expected) {
            uint8_t word[4];
            if (!ReadExact(fd, word, 4, stopFd)) {
                // Even a missing prefix stores an image, so waiters still see the attempt.
                Store(std::move(image));
                return;
            }
            image.prefix = wire::Be32(word);
            total = *image.prefix >= 4 ? *image.prefix - 4 : 0;
        }
        std::vector<uint8_t> buffer(64 * 1024);
        size_t burst = 0;
        // The four prefix bytes count toward the first acknowledgement window.
        size_t sinceAck = image.prefix ? 4 : 0;
        int idle = 0;
        while (image.data.size() < total) {
            // Pauses only once, after pauseAfter bytes, for pauseMs or until stop. Stop ends the
            // receive. With no stop descriptor, poll on zero descriptors only sleeps.
            if (!paused && c.pauseAfter != 0 && image.data.size() >= c.pauseAfter) {
                paused = true;
                pollfd stop = {stopFd, POLLIN, 0};
                if (poll(&stop, stopFd >= 0 ? 1 : 0, c.pauseMs) > 0)
                    break;
            }
            // Never reads past total, so any bytes that follow stay in the socket.
            const size_t want = size_t(std::min<uint64_t>(buffer.size(), total - image.data.size()));
            const ssize_t n = ReadSome(fd, buffer.data(), want, kBurstGapMs, stopFd);
            if (n < 0)
                break;
            if (n == 0) {
                if (burst != 0)
                    image.bursts.push_back(burst);
                burst = 0;
                if ((idle += kBurstGapMs) >= kReadLimitMs)
                    break;
                continue;
            }
            // Unlike ReadExact, the idle count resets whenever data arrives.
            idle = 0;
            image.data.insert(image.data.end(), buffer.begin(), buffer.begin() + n);
            burst += size_t(n);
            sinceAck += size_t(n);
            // Acknowledges every ackEvery bytes and at the last byte. Example: total 1000 with 500
            // bytes received sends 50 percent.
            if (c.ackType != 0 && (sinceAck >= c.ackEvery || image.data.size() == total)) {
                sinceAck = 0;
                const uint32_t percent = uint32_t(total == 0 ? 100 : image.data.size() * 100 / total);
                // Type 24 gets a progress body; any other type gets a bare 8-byte packet.
                SendBytes(fd, c.ackType == 24 ? Progress(c.step, c.subStep, percent) : Packet(c.ackType));
            }
        }
        if (burst != 0)
            image.bursts.push_back(burst);
        const bool complete = image.data.size() == total;
        Store(std::move(image));
        // An incomplete image or dropAfterImage returns without an end packet and without Hold,
        // leaving the connection to the caller.
        if (!complete || c.dropAfterImage)
            return;
        // endFrame takes precedence over endType; with neither set, the device stays silent and
        // holds.
        if (!c.endFrame.empty())
            SendBytes(fd, c.endFrame);
        else if (c.endType != 0)
            SendBytes(fd, Packet(c.endType));
        Hold(fd, stopFd);
    }

    // Alarm-device upgrade: a progress packet asks for each data packet.
    void ReceiveAlarm(int fd, int stopFd, ReceivedImage image)
    {
        const UpgradeConfig c = Config();
        // The request's first four bytes are the big-endian file length; the data excludes 40
        // bytes of it, so 1040 gives 1000.
        const uint32_t fileLength = image.request.size() >= 4 ? wire::Be32(image.request.data()) : 0;
        const uint64_t total = fileLength >= 40 ? fileLength - 40 : 0;
        bool first = true;
        // Sends at least one progress packet, even when total is 0.
        while (first || image.data.size() < total) {
            first = false;
            if (!SendBytes(fd, Progress(0, 0, uint32_t(total == 0 ? 0 : image.data.size() * 100 / total))))
                break;
            uint8_t word[4];
            if (!ReadExact(fd, word, 4, stopFd))
                break;
            const uint32_t length = wire::Be32(word);
            // Recorded before the check, so rejected lengths also show in the image.
            image.packetLengths.push_back(length);
            // Each packet's length counts its own 4 bytes, allowing 1 to 1024 bytes of data.
            if (length < 4 || length > 1028)
                break;
            std::vector<uint8_t> data(length - 4);
            if (!ReadExact(fd, data.data(), data.size(), stopFd))
                break;
            image.data.insert(image.data.end(), data.begin(), data.end());
        }
        const bool complete = image.data.size() == total;
        Store(std::move(image));
        if (complete && c.endType != 0)
            SendBytes(fd, Packet(c.endType));
        Hold(fd, stopFd);
    }
};

UpgradeService::UpgradeService(Device& device, UpgradeConfig config) : impl_(std::make_unique<Impl>())
{
    impl_->config = config;
    // Refused when configured; otherwise a 64-byte zero body with matchValue big-endian at offset
    // 20.
    device.SetHandler(0x111163, [this](const Request&) {
        const UpgradeConfig c = impl_->Config();
        Reply reply;
        if (c.imageQueryFails) {
            reply.status = kStatusUnsupported;
            return reply;
        }
        reply.body.assign(64, 0);
        wire::PutBe32(reply.body.data() + 20, c.matchValue);
        return reply;
    });
    device.SetHandler(0x11124C, [this](const Request&) {
        Reply reply;
        // Alarm support is reported by status alone, with no body.
        reply.status = impl_->Config().alarmDevice ? kStatusOk : kStatusUnsupported;
        return reply;
    });
    // These four commands all take the length-prefixed form of Receive.
    for (uint32_t command : {0x30B00u, 0x30B01u, 0x30B02u, 0x210022u}) {
        device.SetHandler(command, [this, command](const Request& req) {
            Reply reply;
            ReceivedImage image;
            image.command = command;
            image.request = req.payload;
            // The image holding the command and request is copied into the callback, and Receive
            // fills it in on the connection.
            reply.follow = [this, image](int fd, int stopFd) { impl_->Receive(fd, stopFd, image, std::nullopt); };
            return reply;
        });
    }
    device.SetHandler(0x11124D, [this](const Request& req) {
        Reply reply;
        ReceivedImage image;
        image.command = 0x11124D;
        image.request = req.payload;
        reply.follow = [this, image](int fd, int stopFd) { impl_->ReceiveAlarm(fd, stopFd, image); };
        return reply;
    });
}

UpgradeService::~UpgradeService() = default;

// Receives already running keep the copy they took at start.
void UpgradeService::SetConfig(const UpgradeConfig& config)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config = config;
}

std::vector<ReceivedImage> UpgradeService::Images() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->images;
}

bool UpgradeService::WaitForImages(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->images.size() >= count; });
}

void UpgradeService::ReceiveImage(int fd, uint64_t expected, bool prefixed, int stopFd)
{
    ReceivedImage image;
    image.command = 0x30B00;
    // Runs on the caller's thread. When prefixed is set, expected is ignored and the prefix gives
    // the length.
    impl_->Receive(fd, stopFd, image, prefixed ? std::nullopt : std::optional<uint64_t>(expected));
}

} // namespace devsim
