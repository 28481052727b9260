/*
 * Simulates the device's talk commands: the constructor registers an audio-type query handler and
 * two talk-start handlers on the Device, and all of them share one Impl through a shared_ptr that
 * the follow callbacks also hold. Query records each payload and answers with the configured audio
 * type. TalkStart appends a link record and returns a follow callback that runs Serve on the
 * connection. Serve streams the configured downlink in timed chunks, parses uplink items into the
 * link's record, and ends on a drop or reset order, the stop signal, a send failure or the peer
 * closing. Test methods read the records under the mutex or wait on the condition variable.
 * DropLinks, ResetLinks and SendRaw bump a serial and write the wake pipe that each Serve loop
 * polls.
 */
#include "devsim/talk_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "wire.h"

namespace devsim {

namespace {

// How ordered links end: Drop shuts the socket down, and Reset first sets a zero linger time so
// that closing it sends a reset.
enum class LinkOrder { None, Drop, Reset };

// Retries after EINTR and after partial writes. Returns false on an error or a zero-byte send.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool SendAllBytes(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

struct TalkService::Impl {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    TalkConfig config;
    // Every query payload as received, the malformed ones included.
    std::vector<std::vector<uint8_t>> queries;
    size_t malformedQueries = 0;
    std::vector<TalkLinkRecord> links;
    bool silent = false;
    LinkOrder order = LinkOrder::None;
    // Counts the orders given. A link acts only on orders whose serial is newer than the one it
    // captured at start.
    uint64_t orderSerial = 0;
    std::vector<std::vector<uint8_t>> raw;   // pending raw sends, per serial below
    // Counts the entries ever pushed to raw. A link that last saw serial s sends the newest
    // rawSerial - s entries.
    uint64_t rawSerial = 0;
    // Read end polled by each Serve loop; both ends are -1 if pipe2 failed.
    int wake[2] = {-1, -1};

    Reply Query(const Request& req)
    {
        std::lock_guard<std::mutex> lock(mu);
        queries.push_back(req.payload);
        // Well formed means exactly 36 bytes with every byte after the first four zero; the first
        // four are not checked.
        const bool wellFormed = req.payload.size() == 36 &&
                                std::all_of(req.payload.begin() + 4, req.payload.end(), [](uint8_t b) { return b == 0; });
        if (!wellFormed)
            ++malformedQueries;
        cv.notify_all();
        // An unset type answers unsupported, but the query has already been counted above.
        if (!config.audioType)
            return {kStatusUnsupported, {}, {}};
        std::vector<uint8_t> body(8, 0);
        body[0] = *config.audioType;
        return {kStatusOk, {}, body};
    }

    Reply TalkStart(const std::shared_ptr<Impl>& self, const Request& req)
    {
        // The payload must be exactly the 4-byte big-endian channel; anything else is refused and
        // no link is recorded.
        if (req.payload.size() != 4)
            return {kStatusUnsupported, {}, {}};
        const uint32_t command = req.header.command;
        const uint32_t channel = wire::Be32(req.payload.data());
        size_t index = 0;
        uint8_t type = 0;
        uint64_t orderAt = 0, rawAt = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            TalkLinkRecord record;
            record.command = command;
            record.channel = channel;
            links.push_back(record);
            // links only grows, so this index stays valid for Serve and the accessors.
            index = links.size() - 1;
            // With no type configured this is 0, which Consume frames as non-G.711 (80-byte
            // frames).
            type = config.audioType.value_or(0);
            // Orders and raw bytes given once the client has its reply reach
            // this link, however late its serving thread starts.
            orderAt = orderSerial;
            rawAt = rawSerial;
            cv.notify_all();
        }
        Reply reply;
        // Holding self keeps Impl alive for as long as the callback. The type is a snapshot, so a
        // later SetAudioType does not change this link's framing.
        reply.follow = [self, index, type, orderAt, rawAt](int fd, int stopFd) {
            self->Serve(index, type, fd, stopFd, orderAt, rawAt);
        };
        return reply;
    }

    // Uplink items by their head: 1 and a frame of the coding (160 bytes for
    // G.711, 80 otherwise), or 2 and 320 bytes (broadcast G.711).
    void Consume(size_t index, uint8_t type, std::vector<uint8_t>& pending)
    {
        size_t at = 0;
        // At least a 4-byte head is needed before any decision; an incomplete item stays in
        // pending until the next recv.
        while (pending.size() - at >= 4) {
            const uint32_t head = wire::Be32(&pending[at]);
            size_t item = 0;
            // Example: with type 1 a head of 1 gives a 164-byte item, with type 0 or 3 it gives 84
            // bytes, and a head of 2 always gives 324 bytes.
            if (head == 1)
                item = 4 + ((type == 1 || type == 2) ? 160 : 80);
            else if (head == 2)
                item = 4 + 320;
            std::lock_guard<std::mutex> lock(mu);
            // An unknown head marks the link malformed and discards everything pending, including
            // any bytes after it.
            if (item == 0) {
                links[index].malformed = true;
                pending.clear();
                cv.notify_all();
                return;
            }
            if (pending.size() - at < item)
                break;
            links[index].items.push_back(
                {std::vector<uint8_t>(pending.begin() + long(at), pending.begin() + long(at + item)),
                 std::chrono::steady_clock::now()});
            at += item;
            cv.notify_all();
        }
        // Removes only the complete items, keeping the partial tail.
        pending.erase(pending.begin(), pending.begin() + long(at));
    }

    std::vector<uint8_t> DownlinkPacket(uint32_t command, const uint8_t* audio, size_t size, bool ignored)
    {
        std::vector<uint8_t> packet;
        // The legacy command uses a 4-byte length-only header; other commands add a kind word (1
        // audio, 2 skip). The length counts the header, so 160 audio bytes on a non-legacy link
        // give 168.
        const size_t head = command == kCmdTalkLegacy ? 4 : 8;
        wire::AppendBe32(packet, uint32_t(head + size));
        if (head == 8) {
            const uint8_t kind[4] = {uint8_t(ignored ? 2 : 1), 0, 0, 0};
            packet.insert(packet.end(), kind, kind + 4);
        }
        packet.insert(packet.end(), audio, audio + size);
        return packet;
    }

    void Serve(size_t index, uint8_t type, int fd, int stopFd, uint64_t seenOrder, uint64_t seenRaw)
    {
        uint32_t command = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            command = links[index].command;
        }
        std::vector<uint8_t> pending;
        size_t sent = 0;
        size_t packets = 0;
        // Earliest time for the next downlink chunk; starting at now sends the first chunk at
        // once.
        auto next = std::chrono::steady_clock::now();
        LinkOrder end = LinkOrder::None;
        for (;;) {
            std::vector<std::vector<uint8_t>> rawToSend;
            std::vector<uint8_t> downlink;
            size_t chunk = 0;
            std::chrono::milliseconds interval{20};
            bool quiet = false;
            size_t ignoredEvery = 0;
            bool loop = false;
            {
                std::lock_guard<std::mutex> lock(mu);
                // The order stays set, so it reaches every link that started before it was given.
                // None never ends a link.
                if (orderSerial != seenOrder && order != LinkOrder::None) {
                    end = order;
                    break;
                }
                if (rawSerial != seenRaw) {
                    // Example: seenRaw 2 and rawSerial 5 send the last three entries, oldest
                    // first.
                    rawToSend.assign(raw.end() - long(rawSerial - seenRaw), raw.end());
                    seenRaw = rawSerial;
                }
                // Config is re-read on every pass, so SetDownlink and SetSilent affect running
                // links. The lock is released before any send.
                downlink = config.downlink;
                // A chunk of 0 is treated as 1.
                chunk = std::max<size_t>(config.chunk, 1);
                interval = config.interval;
                quiet = silent;
                ignoredEvery = config.ignoredEvery;
                loop = config.loop;
            }
            bool ok = true;
            for (const auto& bytes : rawToSend)
                ok = ok && SendAllBytes(fd, bytes.data(), bytes.size());
            if (!ok)
                break;
            const auto now = std::chrono::steady_clock::now();
            if (!quiet && !downlink.empty() && now >= next) {
                // Looping restarts from the beginning once everything is sent. Without looping the
                // stream stops after one pass.
                if (sent >= downlink.size() && loop)
                    sent = 0;
                if (sent < downlink.size()) {
                    const size_t n = std::min(chunk, downlink.size() - sent);
                    std::vector<uint8_t> packet = DownlinkPacket(command, downlink.data() + sent, n, false);
                    sent += n;
                    ++packets;
                    // Example: with ignoredEvery 3, packets 3, 6 and 9 are each followed by an
                    // equal-length kind-2 packet. Legacy links never get one because they have no
                    // kind word.
                    if (command != kCmdTalkLegacy && ignoredEvery != 0 && packets % ignoredEvery == 0) {
                        // Filler the client must skip: it carries bytes that are no audio.
                        const std::vector<uint8_t> filler(n, 0x5A);
                        const std::vector<uint8_t> skip = DownlinkPacket(command, filler.data(), filler.size(), true);
                        packet.insert(packet.end(), skip.begin(), skip.end());
                    }
                    // A failed send ends the link the same way a peer close does.
                    if (!SendAllBytes(fd, packet.data(), packet.size()))
                        break;
                    std::lock_guard<std::mutex> lock(mu);
                    links[index].downlinkPackets = packets;
                }
                next = now + interval;
            }
            // While streaming or looping, waits until the next chunk is due; otherwise 50 ms. The
            // 50 ms cap lets config changes take effect without a wake.
            const int timeout = (!quiet && sent < downlink.size()) || loop
                                    ? int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   next - std::chrono::steady_clock::now())
                                                                   .count()))
                                    : 50;
            pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = poll(fds, 3, std::min(timeout, 50));
            if (r < 0 && errno != EINTR)
                break;
            // A stop signal ends the loop with no order, so the socket is left for the caller.
            if ((fds[1].revents & POLLIN) != 0)
                break;
            // HUP and ERR also go to recv, so its 0 or error result detects the closed connection.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t scratch[4096];
                const ssize_t k = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
                // EAGAIN just means nothing was readable yet.
                if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN))
                    break;
                if (k > 0) {
                    pending.insert(pending.end(), scratch, scratch + k);
                    Consume(index, type, pending);
                }
            }
        }
        if (end == LinkOrder::Reset) {
            // A zero linger time makes the later close send a reset instead of a normal close.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        if (end != LinkOrder::None)
            shutdown(fd, SHUT_RDWR);
        std::lock_guard<std::mutex> lock(mu);
        // Clearing open wakes WaitForOpenLinks, which the destructor relies on.
        links[index].open = false;
        cv.notify_all();
    }

    void Wake()
    {
        const char byte = 1;
        (void)!write(wake[1], &byte, 1);
        // The pipe only has to become readable; drain it later so it never fills.
        char drain[64];
        while (read(wake[0], drain, sizeof drain) > 0) {
        }
    }
};

TalkService::TalkService(Device& device, TalkConfig config) : impl_(std::make_shared<Impl>())
{
    impl_->config = std::move(config);
    // On failure both ends are -1. poll ignores negative descriptors, so links then notice orders
    // only at the 50 ms poll limit.
    if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        impl_->wake[0] = impl_->wake[1] = -1;
    std::shared_ptr<Impl> self = impl_;
    // The handlers capture the shared_ptr, not this, so running links keep Impl alive.
    device.SetHandler(kCmdAudioTypeQuery, [self](const Request& req) { return self->Query(req); });
    for (uint32_t command : {kCmdTalkLegacy, kCmdTalk})
        device.SetHandler(command, [self](const Request& req) { return self->TalkStart(self, req); });
}

TalkService::~TalkService()
{
    // Ends every running link, then waits up to 5 s for none to be open before closing the pipe.
    DropLinks();
    WaitForOpenLinks(0, std::chrono::seconds(5));
    if (impl_->wake[0] >= 0) {
        close(impl_->wake[0]);
        close(impl_->wake[1]);
    }
}

void TalkService::SetAudioType(std::optional<uint8_t> type)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.audioType = type;
}

void TalkService::SetDownlink(std::vector<uint8_t> audio, size_t chunk, std::chrono::milliseconds interval, bool loop)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.downlink = std::move(audio);
    impl_->config.chunk = chunk;
    impl_->config.interval = interval;
    impl_->config.loop = loop;
}

std::vector<std::vector<uint8_t>> TalkService::Queries() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->queries;
}

size_t TalkService::MalformedQueries() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->malformedQueries;
}

std::vector<TalkLinkRecord> TalkService::Links() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->links;
}

size_t TalkService::OpenLinks() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return size_t(std::count_if(impl_->links.begin(), impl_->links.end(), [](const TalkLinkRecord& l) { return l.open; }));
}

bool TalkService::WaitForItems(size_t link, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    // Also false if the link does not exist when the time runs out.
    return impl_->cv.wait_for(lock, timeout, [&] {
        return link < impl_->links.size() && impl_->links[link].items.size() >= count;
    });
}

bool TalkService::WaitForLinks(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->links.size() >= count; });
}

bool TalkService::WaitForOpenLinks(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    // Waits for exactly count open links, not for at least count.
    return impl_->cv.wait_for(lock, timeout, [&] {
        return size_t(std::count_if(impl_->links.begin(), impl_->links.end(),
                                    [](const TalkLinkRecord& l) { return l.open; })) == count;
    });
}

void TalkService::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->silent = silent;
}

void TalkService::DropLinks()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Only links started before this call see the order; later links capture the new serial
        // and ignore it.
        impl_->order = LinkOrder::Drop;
        ++impl_->orderSerial;
    }
    impl_->Wake();
}

void TalkService::ResetLinks()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->order = LinkOrder::Reset;
        ++impl_->orderSerial;
    }
    impl_->Wake();
}

void TalkService::SendRaw(std::vector<uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Reaches only links already serving; a link started later captures the new serial and
        // skips this entry.
        impl_->raw.push_back(std::move(bytes));
        ++impl_->rawSerial;
    }
    impl_->Wake();
}

} // namespace devsim
