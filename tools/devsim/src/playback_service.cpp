// Remote playback on the simulated device (see playback_service.h).
#include "devsim/playback_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "service_loop.h"
#include "wire.h"

namespace devsim {

namespace {

// Packet types written by Stream: media header, data chunk, end of data, and new position.
constexpr uint32_t kPacketHeader = 19;
constexpr uint32_t kPacketData = 20;
constexpr uint32_t kPacketEnd = 21;
constexpr uint32_t kPacketPosition = 92;
// Control commands read from the client on a streaming link.
constexpr uint32_t kCmdStart = 0x30103;
constexpr uint32_t kCmdStop = 0x30104;
constexpr uint32_t kCmdPercent = 0x30105;
constexpr uint32_t kCmdPause = 0x30107;
constexpr uint32_t kCmdResume = 0x30108;
// Size of a play reply's body before any scripted truncation.
constexpr size_t kReplyBody = 512;
// The first kMediaHeader bytes of a recording form the media header; everything after is streamed
// as data.
constexpr size_t kMediaHeader = 40;

bool ByFileCommand(uint32_t command)
{
    return command == kCmdPlayFileLong || command == kCmdPlayFile || command == kCmdPlayFileReverse;
}

// Whether a request body has the shape its command calls for.
bool BodyFits(uint32_t command, const std::vector<uint8_t>& body)
{
    // For example, a kCmdPlayFileLong body of 9 bytes must begin with the word 4 and end with a
    // byte of 0 or 1.
    switch (command) {
    case kCmdPlayFileLong:
        return body.size() >= 5 && wire::Be32(body.data()) == body.size() - 5 && body.back() <= 1;
    case kCmdPlayFile:
    case kCmdPlayFileReverse:
        return !body.empty() && body.size() <= 100;
    case kCmdPlayTimeLong: return body.size() == 192;
    case kCmdPlayTime:
    case kCmdPlayTimeReverse: return body.size() == 54 && body[53] <= 1;
    case kCmdPlayValues: return body.size() == 60;
    case kCmdPlayParams: return body.size() == 156 && wire::Be32(body.data()) == 156;
    default: return false;
    }
}

// Frames the data as a total-length word, a type word, then the data. For example, 100 data bytes
// give a first word of 108.
std::vector<uint8_t> Packet(uint32_t type, const uint8_t* data, size_t length)
{
    std::vector<uint8_t> out;
    out.reserve(8 + length);
    wire::AppendBe32(out, uint32_t(8 + length));
    wire::AppendBe32(out, type);
    if (length != 0)
        out.insert(out.end(), data, data + length);
    return out;
}

using svc::SendAll;

// The media header of the generated recording: program stream, H.264,
// 704 x 288 at 25 frames per second (all fields little-endian).
std::vector<uint8_t> MediaHeader()
{
    std::vector<uint8_t> h(kMediaHeader, 0);
    std::memcpy(h.data(), "MVXS", 4);
    // Both helpers write the low byte first.
    auto put16 = [&](size_t at, uint16_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = uint8_t(v >> (8 * i));
    };
    put16(4, 1);        // layout version
    put16(8, 1);        // program stream
    put16(12, 1);       // H.264
    put16(22, 704);
    put16(24, 288);
    put16(26, 2500);
    put32(28, 90000);
    return h;
}

} // namespace

// Shared by the device handlers, every Stream call and the Initiate threads. header and data are
// fixed after construction and are read without the lock.
struct PlaybackService::Impl {
    PlaybackConfig config;
    // Atomic because stream loops read it on every pass without taking mu.
    std::atomic<bool> readingPaused{false};
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::optional<PlaybackScript> script;
    std::vector<PlaybackRequest> requests;
    std::vector<PlaybackControl> controls;
    std::vector<std::vector<uint8_t>> fetches;
    // Sockets currently streaming, kept so DropStreams can shut them down.
    std::set<int> running;
    size_t started = 0;
    size_t ended = 0;
    size_t dataSent = 0;
    // Incremented by Release. A stream compares it against the mark it started from.
    uint64_t releases = 0;

    // One byte written to the write end wakes every poll that watches the read end.
    int stopPipe[2] = {-1, -1};
    std::vector<std::thread> initiated;

    // Announces the configured total if one is set, otherwise the real data size.
    uint32_t Total() const { return config.announcedTotal.value_or(uint32_t(data.size())); }

    // The script of the next stream and the release count it starts from
    // (taken before the reply goes out, so a release right after the reply
    // is never missed).
    std::pair<PlaybackScript, uint64_t> TakeScript()
    {
        std::lock_guard<std::mutex> lock(mu);
        PlaybackScript s = script.value_or(PlaybackScript{});
        script.reset();
        return {s, releases};
    }
    // True once `count` releases have happened since `mark`. For example, with mark 3 and count 1,
    // it becomes true when releases reaches 4.
    bool Released(uint64_t mark, uint64_t count)
    {
        std::lock_guard<std::mutex> lock(mu);
        return releases >= mark + count;
    }

    // By file, bytes 0 to 15 hold the total, info1, info2 and the header length, and the media
    // header starts at 16. By time, the total is at 0, the header length at 24, and the media
    // header starts at 28. replyBodySize can only shorten the body, never grow it past 512 bytes.
    std::vector<uint8_t> ReplyBody(bool byFile, const PlaybackScript& s) const
    {
        std::vector<uint8_t> body(kReplyBody, 0);
        const uint32_t length = s.replyHeaderLength.value_or(uint32_t(kMediaHeader));
        const size_t at = byFile ? 16 : 28;
        if (byFile) {
            wire::PutBe32(body.data(), Total());
            wire::PutBe32(body.data() + 4, config.info1);
            wire::PutBe32(body.data() + 8, config.info2);
            wire::PutBe32(body.data() + 12, length);
        } else {
            wire::PutBe32(body.data(), Total());
            wire::PutBe32(body.data() + 24, length);
        }
        std::copy(header.begin(), header.end(), body.begin() + long(at));
        if (s.replyBodySize)
            body.resize(std::min(*s.replyBodySize, body.size()));
        return body;
    }

    // Every request is recorded, even a rejected one, but only an accepted request consumes the
    // script. The follow-up lambda copies the script and the mark, so a later Script call does not
    // affect this stream.
    Reply OnRequest(const Request& r, const std::shared_ptr<Impl>& self)
    {
        const uint32_t command = r.header.command;
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.push_back({command, r.payload});
            cv.notify_all();
        }
        Reply reply;
        if (!BodyFits(command, r.payload)) {
            reply.status = kStatusUnsupported;
            return reply;
        }
        const bool byFile = ByFileCommand(command);
        auto [s, mark] = TakeScript();
        reply.body = ReplyBody(byFile, s);
        reply.follow = [self, byFile, s = s, mark = mark](int fd, int stopFd) {
            self->Stream(fd, stopFd, byFile, s, mark);
        };
        return reply;
    }

    // The payload is recorded before the size check, so rejected fetches also appear in fetches.
    Reply OnQueryFetch(const Request& r)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            fetches.push_back(r.payload);
            cv.notify_all();
        }
        Reply reply;
        if (r.payload.size() != 36) {
            reply.status = kStatusUnsupported;
            return reply;
        }
        reply.body = QueryResultBytes();
        return reply;
    }

    // Returns the configured result when one is set, otherwise 72 bytes counting up from 0xA0.
    std::vector<uint8_t> QueryResultBytes() const
    {
        if (!config.queryResult.empty())
            return config.queryResult;
        std::vector<uint8_t> out(72);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(0xA0 + i);
        return out;
    }

    // Splits whole commands off the bytes the client sent (normal or push
    // form) and hands each to `handle`.
    template <class Handle>
    void Consume(std::vector<uint8_t>& pending, Handle&& handle)
    {
        // Each pass needs the whole command before parsing. For example, if a normal command's
        // first word is 24 but only 10 bytes are pending, the loop waits for more. A push
        // command's total is its header-length byte plus the content word at headLength - 4. A
        // total below kPushHeader or above 65536 discards everything pending.
        while (pending.size() >= 4) {
            size_t total = 0;
            if (std::memcmp(pending.data(), kPushMagic, 4) == 0) {
                if (pending.size() < 6)
                    return;
                const size_t headLength = pending[5];
                if (headLength < wire::kPushHeader) {
                    pending.clear();
                    return;
                }
                if (pending.size() < headLength)
                    return;
                total = headLength + wire::Be32(pending.data() + headLength - 4);
            } else {
                total = wire::Be32(pending.data());
            }
            if (total < wire::kPushHeader || total > 65536) {
                pending.clear();   // not a command: drop what we have
                return;
            }
            if (pending.size() < total)
                return;
            RequestHeader h;
            std::vector<uint8_t> payload;
            std::string error;
            // A command that fails to parse is skipped silently, but its bytes are still removed.
            if (ParseRequest(pending.data(), total, &h, &payload, &error))
                handle(h, payload);
            pending.erase(pending.begin(), pending.begin() + long(total));
        }
    }

    // value is the first payload word, or 0 for a shorter payload. dataSent stores how many data
    // bytes this link had sent when the command arrived.
    void Record(const RequestHeader& h, const std::vector<uint8_t>& payload, size_t sentOnLink)
    {
        PlaybackControl c;
        c.command = h.command;
        c.body = payload;
        c.value = payload.size() >= 4 ? wire::Be32(payload.data()) : 0;
        c.at = std::chrono::steady_clock::now();
        c.dataSent = sentOnLink;
        c.pushForm = h.form == HeaderForm::Push;
        std::lock_guard<std::mutex> lock(mu);
        controls.push_back(std::move(c));
        cv.notify_all();
    }

    void Stream(int fd, int stopFd, bool byFile, const PlaybackScript& s, uint64_t releaseMark)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            running.insert(fd);
            ++started;
        }
        // A fixed size also stops the kernel from growing the buffer.
        if (config.receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &config.receiveBuffer, sizeof config.receiveBuffer);
        // Waits for one release after the mark. Any event or error on the stop pipe also ends the
        // wait, and the header is sent anyway.
        if (s.holdHeader) {
            while (!Released(releaseMark, 1)) {
                pollfd fds[1] = {{stopFd, POLLIN, 0}};
                if (poll(fds, 1, 20) != 0)
                    break;
            }
        }
        // When the header was held, its release used the first count, so holding the data needs a
        // second.
        const uint64_t dataRelease = s.holdHeader ? 2 : 1;
        // A 64-byte header packet: length 64, type, zero, info1, info2, the header length, then
        // the 40-byte media header at offset 24.
        std::vector<uint8_t> head(64, 0);
        wire::PutBe32(head.data(), 64);
        wire::PutBe32(head.data() + 4, kPacketHeader);
        wire::PutBe32(head.data() + 12, config.info1);
        wire::PutBe32(head.data() + 16, config.info2);
        wire::PutBe32(head.data() + 20, s.headerLength.value_or(uint32_t(kMediaHeader)));
        std::copy(header.begin(), header.end(), head.begin() + 24);
        bool ok = SendAll(fd, head);
        // Raw byte strings from the script are sent verbatim after the header packet.
        for (const auto& raw : s.afterHeader)
            ok = ok && SendAll(fd, raw);

        size_t pos = 0;
        size_t sentOnLink = 0;
        bool paused = false;
        bool stopped = false;
        bool done = false;
        std::optional<uint32_t> percent;
        std::vector<uint8_t> pending;
        bool reset = false;
        while (ok) {
            bool held = false;
            // Once sentOnLink reaches holdAt, data stops until the required release count is
            // reached.
            if (s.holdAt && sentOnLink >= *s.holdAt)
                held = !Released(releaseMark, dataRelease);
            const bool active = !paused && !stopped && !done && !held;
            // While reading is paused, the client's bytes are not read and back up in the socket
            // buffers.
            const short readEvents = readingPaused.load() ? short(0) : short(POLLIN);
            pollfd fds[2] = {{fd, readEvents, 0}, {stopFd, POLLIN, 0}};
            // An active stream sends one chunk each time the poll times out, so interval paces the
            // data. Otherwise the loop rechecks every 50 ms for releases, controls or stop.
            const int r = poll(fds, 2, active ? int(config.interval.count()) : 50);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                break;
            // Incoming commands are handled before any data is sent, and the loop restarts so that
            // a pause or stop takes effect first.
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t scratch[4096];
                const ssize_t k = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN))
                    break;
                if (k > 0) {
                    pending.insert(pending.end(), scratch, scratch + k);
                    Consume(pending, [&](const RequestHeader& h, const std::vector<uint8_t>& payload) {
                        Record(h, payload, sentOnLink);
                        const uint32_t value = payload.size() >= 4 ? wire::Be32(payload.data()) : 0;
                        switch (h.command) {
                        case kCmdPause: paused = true; break;
                        // The percentage takes effect only at the next resume. For example, with
                        // 1000 data bytes and 30, resume moves pos to 300 and sends a position
                        // packet of 4 bytes (by file) or 8 bytes (by time).
                        case kCmdPercent: percent = std::min<uint32_t>(value, 100); break;
                        case kCmdStop: stopped = true; break;
                        case kCmdStart:
                            // Restarts from the given byte offset, clamped to the data size, and
                            // clears pause, stop and done.
                            pos = std::min<size_t>(value, data.size());
                            paused = stopped = done = false;
                            break;
                        case kCmdResume:
                            paused = false;
                            if (percent) {
                                pos = size_t(uint64_t(data.size()) * *percent / 100);
                                percent.reset();
                                uint8_t body[8] = {};
                                wire::PutBe32(body, uint32_t(pos));   // by time: low word, high word 0
                                ok = ok && SendAll(fd, Packet(kPacketPosition, body, byFile ? 4 : 8));
                            }
                            break;
                        default: break;
                        }
                    });
                }
                continue;
            }
            if (!active)
                continue;
            // endAt ends the stream early, as the script's end mode chooses: drop, reset, or stall
            // with the link left open.
            if (s.endAt && sentOnLink >= *s.endAt) {
                if (s.end == PlaybackScript::End::Drop)
                    break;
                if (s.end == PlaybackScript::End::Reset) {
                    reset = true;
                    break;
                }
                done = true;   // a stall: nothing more, the link stays open
                continue;
            }
            if (pos < data.size()) {
                // The chunk is cut at holdAt and at endAt. For example, with chunk 8192, holdAt
                // 5000 and nothing sent yet, 5000 bytes go out and the next pass is held.
                size_t n = std::min(config.chunk, data.size() - pos);
                if (s.holdAt && sentOnLink < *s.holdAt)
                    n = std::min(n, *s.holdAt - sentOnLink);
                // This cannot underflow, because the check above already continued whenever
                // sentOnLink >= endAt.
                if (s.endAt)
                    n = std::min(n, *s.endAt - sentOnLink);
                ok = SendAll(fd, Packet(kPacketData, data.data() + pos, n));
                pos += n;
                sentOnLink += n;
                std::lock_guard<std::mutex> lock(mu);
                dataSent += n;
                continue;
            }
            // All data has been sent; the script's end mode decides what follows.
            done = true;
            switch (s.end) {
            case PlaybackScript::End::AllFilesEnd: ok = SendAll(fd, Packet(kPacketEnd, nullptr, 0)); break;
            case PlaybackScript::End::Drop: ok = false; break;
            case PlaybackScript::End::Reset: reset = true; ok = false; break;
            case PlaybackScript::End::Stall: break;
            }
        }
        // A zero linger timeout makes the later close of fd abort the connection with a reset
        // rather than a normal shutdown.
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        std::lock_guard<std::mutex> lock(mu);
        running.erase(fd);
        ++ended;
        cv.notify_all();
    }
};

// Path of the sample recording, fixed at build time by DEVSIM_PLAYBACK_SAMPLE.
std::string PlaybackService::DefaultRecording() { return DEVSIM_PLAYBACK_SAMPLE; }

PlaybackService::PlaybackService(Device& device, PlaybackConfig config) : impl_(std::make_shared<Impl>())
{
    impl_->config = std::move(config);
    // A chunk size of 0 would make Stream send empty data packets forever, so 8192 replaces it.
    if (impl_->config.chunk == 0)
        impl_->config.chunk = 8192;
    std::vector<uint8_t> recording = impl_->config.recording;
    // Without a configured recording, a generated media header is followed by the sample file's
    // bytes. A file that cannot be opened adds nothing.
    if (recording.empty()) {
        std::ifstream in(DefaultRecording(), std::ios::binary);
        recording = MediaHeader();
        recording.insert(recording.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Padding to the media-header size makes the split below valid; data may then be empty.
    if (recording.size() < kMediaHeader)
        recording.resize(kMediaHeader, 0);
    impl_->header.assign(recording.begin(), recording.begin() + kMediaHeader);
    impl_->data.assign(recording.begin() + kMediaHeader, recording.end());
    // If the pipe fails, both ends become -1. poll ignores negative descriptors, so streams then
    // end only through their own socket.
    if (pipe(impl_->stopPipe) != 0)
        impl_->stopPipe[0] = impl_->stopPipe[1] = -1;

    std::shared_ptr<Impl> self = impl_;
    for (uint32_t command : {kCmdPlayFileLong, kCmdPlayFile, kCmdPlayTime, kCmdPlayFileReverse, kCmdPlayTimeReverse,
                             kCmdPlayTimeLong, kCmdPlayValues, kCmdPlayParams})
        device.SetHandler(command, [self](const Request& r) { return self->OnRequest(r, self); });
    device.SetHandler(kCmdQueryFetch, [self](const Request& r) { return self->OnQueryFetch(r); });
}

// The stop byte is written first so every stream and Initiate thread wakes up. The running sockets
// are then shut down, the Initiate threads joined, and only after that are the pipe ends closed.
PlaybackService::~PlaybackService()
{
    if (impl_->stopPipe[1] != -1) {
        const char one = 1;
        (void)!write(impl_->stopPipe[1], &one, 1);
    }
    DropStreams();
    for (auto& t : impl_->initiated)
        t.join();
    for (int fd : impl_->stopPipe) {
        if (fd != -1)
            close(fd);
    }
}

std::vector<uint8_t> PlaybackService::StreamHeader() const { return impl_->header; }
std::vector<uint8_t> PlaybackService::Data() const { return impl_->data; }

// The script applies only to the next stream that starts, because TakeScript clears it.
void PlaybackService::Script(PlaybackScript script)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->script = std::move(script);
}

// Wakes nothing directly. Held streams see the new count at their next poll timeout.
void PlaybackService::Release()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    ++impl_->releases;
}

void PlaybackService::PauseReading(bool paused)
{
    impl_->readingPaused = paused;
}

// Shutting a socket down makes its stream's recv or send fail, which ends that loop.
void PlaybackService::DropStreams()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int fd : impl_->running)
        shutdown(fd, SHUT_RDWR);
}

// Connects to a loopback port and sends a push-form play request. A thread then waits up to 10
// seconds for a 20-byte answer whose byte 6 is 1 before streaming on the same socket. Returns
// false only if the connect or send fails.
bool PlaybackService::Initiate(uint16_t port, bool byFile, std::string* error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error)
            *error = std::strerror(errno);
        close(fd);
        return false;
    }
    // The request in the push form: what a device behind a NAT sends to the
    // client's listen server.
    std::vector<uint8_t> body;
    // By file, the body starts with a 100-byte name field; by time, it starts with the word 1 and
    // twelve fixed words. Both continue with the total, info1, info2, the header length and the
    // media header, as ReplyBody lays them out.
    if (byFile) {
        body.assign(100, 0);
        const char name[] = "ch01_20240517134530.mpg";
        std::memcpy(body.data(), name, sizeof name);
    } else {
        wire::AppendBe32(body, 1);
        for (uint32_t v : {2024u, 5u, 17u, 13u, 45u, 30u, 2024u, 5u, 17u, 13u, 46u, 30u})
            wire::AppendBe32(body, v);
    }
    wire::AppendBe32(body, impl_->Total());
    wire::AppendBe32(body, impl_->config.info1);
    wire::AppendBe32(body, impl_->config.info2);
    wire::AppendBe32(body, uint32_t(kMediaHeader));
    body.insert(body.end(), impl_->header.begin(), impl_->header.end());
    // Push header: magic, kind 1, header length kPushHeader, two zero bytes, the command, sequence
    // 1, and the content length as the header's last word. This matches where ParsePush reads the
    // content length and its rule that kind 1 uses kPushHeader.
    std::vector<uint8_t> request(kPushMagic, kPushMagic + 4);
    request.push_back(1);
    request.push_back(uint8_t(wire::kPushHeader));
    request.push_back(0);
    request.push_back(0);
    wire::AppendBe32(request, byFile ? kCmdPlayFile : kCmdPlayTime);
    wire::AppendBe32(request, 1);
    wire::AppendBe32(request, uint32_t(body.size()));
    request.insert(request.end(), body.begin(), body.end());
    if (!SendAll(fd, request)) {
        if (error)
            *error = "request not sent";
        close(fd);
        return false;
    }
    // The script and mark are taken now, so a Script call made after Initiate returns does not
    // affect this stream.
    auto [s, mark] = impl_->TakeScript();
    std::shared_ptr<Impl> self = impl_;
    const int stopFd = impl_->stopPipe[0];
    impl_->initiated.emplace_back([self, fd, stopFd, byFile, s = s, mark = mark] {
        // The client's answer: a 20-byte head whose status byte is 1.
        uint8_t answer[20];
        size_t got = 0;
        // Partial reads are accumulated. A timeout, an error or a stop byte abandons the answer,
        // and the socket is closed without streaming.
        while (got < sizeof answer) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, 10000) <= 0 || (fds[1].revents & POLLIN) != 0)
                break;
            const ssize_t k = recv(fd, answer + got, sizeof answer - got, 0);
            if (k <= 0)
                break;
            got += size_t(k);
        }
        if (got == sizeof answer && answer[6] == 1)
            self->Stream(fd, stopFd, byFile, s, mark);
        close(fd);
    });
    return true;
}

std::vector<PlaybackRequest> PlaybackService::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<PlaybackControl> PlaybackService::Controls() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->controls;
}

// Filters a copy of the controls, so the lock is not held while filtering.
std::vector<PlaybackControl> PlaybackService::ControlsOf(uint32_t command) const
{
    std::vector<PlaybackControl> out;
    for (auto& c : Controls()) {
        if (c.command == command)
            out.push_back(c);
    }
    return out;
}

// Recounts the matching controls each time it is woken, so count is a total for the whole run, not
// the number of new arrivals.
bool PlaybackService::WaitForControls(uint32_t command, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (auto& c : impl_->controls)
            n += c.command == command;
        return n >= count;
    });
}

std::vector<std::vector<uint8_t>> PlaybackService::QueryFetches() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->fetches;
}

std::vector<uint8_t> PlaybackService::QueryResult() const { return impl_->QueryResultBytes(); }

size_t PlaybackService::StreamsStarted() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->started;
}

size_t PlaybackService::StreamsEnded() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->ended;
}

bool PlaybackService::WaitForStreamsEnded(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ended >= count; });
}

size_t PlaybackService::DataSent() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->dataSent;
}

} // namespace devsim
