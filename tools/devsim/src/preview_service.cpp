// Live preview commands of the simulated device (see preview_service.h).
#include "devsim/preview_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>

#include "devsim/rtsp_server.h"
#include "wire.h"

namespace devsim {

namespace {

// The data socket of one UDP stream. Owned by the stream's follow-up, so it
// is closed (and its port given back) even when that never runs because the
// reply could not be sent.
struct UdpSocket {
    int fd = -1;
    std::function<void()> released;
    UdpSocket(int f, std::function<void()> done) : fd(f), released(std::move(done)) {}
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() { Close(); }
    void Close()
    {
        if (fd == -1)
            return;
        close(fd);
        fd = -1;
        if (released)
            released();
    }
};

} // namespace

struct PreviewService::Impl {
    Device* device = nullptr;
    PreviewConfig config;
    std::atomic<bool> readingPaused{false};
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
    std::vector<DataLink> dataLinks;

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

    // Reads what the client sent on the command connection and counts its
    // keep-alives; false once the connection closed or failed.
    bool ReadCommands(int fd, std::vector<uint8_t>& pending)
    {
        uint8_t scratch[2048];
        const ssize_t k = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (k > 0) {
            pending.insert(pending.end(), scratch, scratch + k);
            Consume(pending);
        }
        return true;
    }

    void Stream(int fd, int stopFd, const std::vector<uint8_t>& bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            running.insert(fd);
            ++started;
        }
        // A fixed size also stops the kernel from growing the buffer.
        if (config.receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &config.receiveBuffer, sizeof config.receiveBuffer);
        std::vector<uint8_t> pending;
        size_t sent = 0;
        bool ok = true;
        while (ok) {
            const bool reading = !readingPaused.load();
            pollfd fds[2] = {{fd, short(reading ? POLLIN : 0), 0}, {stopFd, POLLIN, 0}};
            const int timeout = sent < bytes.size() ? int(config.chunkInterval.count()) : (reading ? -1 : 50);
            const int r = poll(fds, 2, timeout);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (!ReadCommands(fd, pending))
                    break;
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
                    if (config.loop)
                        sent = 0;
                }
            }
        }
        std::lock_guard<std::mutex> lock(mu);
        running.erase(fd);
        cv.notify_all();
    }

    // Binds 127.0.0.1:port for a data link. A stream of an earlier request
    // (the client reconnecting) may still hold the port for a moment after
    // the client left it: wait, bounded, for it to let go.
    int BindUdp(uint16_t port)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                return fd;
            const int why = errno;
            close(fd);
            if (why != EADDRINUSE)
                return -1;
            std::unique_lock<std::mutex> lock(mu);
            cv.wait_for(lock, std::chrono::milliseconds(100));
        }
        return -1;
    }

    // The datagrams of a 0x30003 stream are RTP packets. The stream request
    // fixes only the port, so the packet form is the plain one of RFC 3550:
    // a 12-byte header (version 2, no padding, extension or CSRC, dynamic
    // payload type 96, one SSRC for the whole stream, sequence numbers one
    // apart, a 90 kHz timestamp of the send time, the marker on the packet
    // that ends the sample) in front of the next chunk of the raw stream.
    // The chunks are not NAL-unit aware: the receiver gets the device's
    // bytes back by joining the payloads in sequence order.
    static std::vector<uint8_t> RtpPacket(uint16_t sequence, uint32_t timestamp, bool marker, const uint8_t* data,
                                          size_t size)
    {
        std::vector<uint8_t> packet(12);
        packet[0] = 0x80;
        packet[1] = uint8_t((marker ? 0x80 : 0) | kRtpPayloadType);
        packet[2] = uint8_t(sequence >> 8);
        packet[3] = uint8_t(sequence);
        wire::PutBe32(&packet[4], timestamp);
        wire::PutBe32(&packet[8], kRtpSsrc);
        packet.insert(packet.end(), data, data + size);
        return packet;
    }

    void StreamUdp(int fd, int stopFd, UdpSocket& udp, bool rtp, size_t link, const std::vector<uint8_t>& bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            running.insert(fd);
            ++started;
        }
        const size_t perDatagram = config.datagram == 0 ? 1400 : config.datagram;
        const auto begin = std::chrono::steady_clock::now();
        std::vector<uint8_t> pending;
        sockaddr_in peer{};
        bool havePeer = false;
        size_t sent = 0;
        // Starts just below the wrap so that every stream crosses it.
        uint16_t sequence = uint16_t(0xFFF0 + link % 8);
        for (;;) {
            pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {udp.fd, POLLIN, 0}};
            const int timeout = havePeer && sent < bytes.size() ? int(config.chunkInterval.count()) : -1;
            const int r = poll(fds, 3, timeout);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (!ReadCommands(fd, pending))
                    break;
                continue;
            }
            if ((fds[2].revents & (POLLIN | POLLERR)) != 0) {
                uint8_t hello[2048];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t k = recvfrom(udp.fd, hello, sizeof hello, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                // (Reading also clears a pending socket error.) A UDP client
                // announces itself with the single byte 0x55;
                // an RTP client with any first datagram. Later datagrams
                // (and anything else before the announcement) are dropped.
                const bool announces = k > 0 && (rtp || (k == 1 && hello[0] == 0x55));
                if (!havePeer && announces) {
                    havePeer = true;
                    peer = from;
                    std::lock_guard<std::mutex> lock(mu);
                    dataLinks[link].peerPort = ntohs(from.sin_port);
                    dataLinks[link].hello.assign(hello, hello + k);
                }
                continue;
            }
            if (r != 0 || !havePeer || sent >= bytes.size())
                continue;
            const size_t n = std::min(perDatagram, bytes.size() - sent);
            std::vector<uint8_t> datagram;
            if (rtp) {
                const auto elapsed = std::chrono::steady_clock::now() - begin;
                const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                                   int64_t(kRtpClockRate) / 1000000;
                datagram = RtpPacket(sequence++, uint32_t(ticks), sent + n == bytes.size(), bytes.data() + sent, n);
            } else {
                datagram.assign(bytes.begin() + std::ptrdiff_t(sent), bytes.begin() + std::ptrdiff_t(sent + n));
            }
            const ssize_t k = sendto(udp.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                                     sizeof peer);
            if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOBUFS))
                continue;   // sent again at the next tick
            if (k < 0)
                break;
            sent += n;
            std::lock_guard<std::mutex> lock(mu);
            ++dataLinks[link].datagramsSent;
            if (sent == bytes.size()) {
                ++completed;
                cv.notify_all();
                if (config.loop)
                    sent = 0;
            }
        }
        udp.Close();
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
        const std::vector<uint8_t>* bytes = streamType == 0 ? &mainBytes : &subBytes;
        const uint32_t command = req.header.command;
        if (command == kCmdStreamTcp) {
            r.follow = [self, bytes](int fd, int stopFd) { self->Stream(fd, stopFd, *bytes); };
        } else if (command == kCmdStreamUdp || command == kCmdStreamRtp) {
            // The data socket is bound before the reply leaves, so the
            // client's first datagram always finds it.
            const uint16_t port = DataPort(command, device->Port(), config.portOffset, channel);
            const int fd = BindUdp(port);
            if (fd < 0)
                return Reply{kStatusUnsupported, {}, {}};
            size_t link = 0;
            {
                std::lock_guard<std::mutex> lock(mu);
                link = dataLinks.size();
                DataLink d;
                d.command = command;
                d.channel = channel;
                d.streamType = streamType;
                d.port = port;
                dataLinks.push_back(d);
            }
            std::weak_ptr<Impl> weak = self;
            auto udp = std::make_shared<UdpSocket>(fd, [weak] {
                if (auto impl = weak.lock())
                    impl->cv.notify_all();
            });
            const bool rtp = command == kCmdStreamRtp;
            r.follow = [self, bytes, udp, rtp, link](int tcp, int stopFd) {
                self->StreamUdp(tcp, stopFd, *udp, rtp, link, *bytes);
            };
        }
        // Multicast (0x30002) gets the reply alone: the device sends no
        // traffic outside the loopback network.
        return r;
    }
};

PreviewService::PreviewService(Device& device, PreviewConfig config) : impl_(std::make_shared<Impl>())
{
    impl_->device = &device;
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

void PreviewService::PauseReading(bool paused)
{
    impl_->readingPaused = paused;
}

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

std::vector<DataLink> PreviewService::DataLinks() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->dataLinks;
}

uint16_t PreviewService::DataPort(uint32_t command, uint16_t devicePort, uint32_t portOffset, uint32_t channel)
{
    if (command == kCmdStreamRtp)
        return uint16_t(devicePort + 2 * portOffset + 12 * channel + 400);
    return uint16_t(devicePort + portOffset + 6 * channel + 200);
}

} // namespace devsim
