/*
 * Simulates a device service that answers a set of request commands, then keeps the client's
 * connection open to push queued messages to it and collect its control messages. The constructor
 * routes each command to Impl::Start, which logs the request and, when the configured status is
 * OK, adds a link and returns a follow-up that runs Run on the connection. Run writes the messages
 * queued by Send one at a time and splits the client's input into 8-byte control messages, while
 * callers read the logs and counters through the accessors. All shared state sits in Impl under
 * its mutex, and each change signals its condition variable so WaitForSent and WaitForControls can
 * wake. The free builders produce fixed-size records and framed messages for callers to queue.
 */
#include "devsim/longcfg_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>

#include "service_loop.h"
#include "wire.h"

namespace devsim {

namespace {

// Stores v big-endian in p[0] and p[1]: 0x1234 gives 0x12 then 0x34. The caller must provide two
// writable bytes.
void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Writes all bytes unless the device stops or the client leaves; reading
// the client's control messages meanwhile is the caller's job between calls.
bool SendSome(int fd, const std::vector<uint8_t>& bytes, size_t* sent, int stopFd)
{
    // Each pass waits at most 10 ms for room in the socket or a byte on stopFd. *sent carries
    // progress across calls, so a caller resumes a half-sent message where it stopped. Returns
    // false only when stopFd is readable, poll fails, the socket reports an error or hangup, or
    // send fails for a reason other than EAGAIN or EINTR.
    while (*sent < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int r = poll(fds, 2, 10);
        if (r < 0 && errno != EINTR)
            return false;
        if (fds[1].revents & POLLIN)
            return false;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
            return false;
        if ((fds[0].revents & POLLOUT) == 0)
            return true;   // the client does not read: try again later
        // MSG_DONTWAIT keeps a full socket from blocking past the poll, and MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE.
        const ssize_t k = send(fd, bytes.data() + *sent, bytes.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (k <= 0)
            return false;
        *sent += size_t(k);
    }
    return true;
}

} // namespace

std::vector<uint8_t> LongCfgMessage(uint32_t status, uint32_t count, const std::vector<uint8_t>& records)
{
    std::vector<uint8_t> m;
    // The length word counts the 12-byte header itself: two 280-byte records give 12 + 560 = 572.
    wire::AppendBe32(m, uint32_t(12 + records.size()));
    wire::AppendBe32(m, status);
    wire::AppendBe32(m, count);
    m.insert(m.end(), records.begin(), records.end());
    return m;
}

// 280 bytes: +0 length, +4 32-byte name, +36 u16, +38 byte, +40 u32, +44 112
// bytes, +156 64-byte mask, +220 byte mask, +221..+223 bytes, +224 u16,
// +226 and +227 bytes, +228 u16, +230 byte.
std::vector<uint8_t> ListRecord280(uint8_t seed)
{
    std::vector<uint8_t> r(280, 0);
    wire::PutBe32(r.data(), 280);
    // Writes 31 letters, leaving byte 35 zero so the 32-byte name stays terminated. Seed 3 starts
    // the name with 'd'.
    for (int i = 0; i < 31; ++i)
        r[4 + i] = uint8_t('a' + (seed + i) % 26);
    // seed is one byte, so the value stays within 0x0100..0x01FF.
    PutBe16(&r[36], uint16_t(0x0100 + seed));
    r[38] = seed;
    wire::PutBe32(&r[40], 0x01020300u + seed);
    for (int i = 0; i < 112; ++i)
        r[44 + i] = uint8_t(seed + i);
    for (int i = 0; i < 64; ++i)
        r[156 + i] = uint8_t(seed ^ (i * 7));
    r[220] = 0xA5;
    r[221] = 21;
    r[222] = 22;
    r[223] = 23;
    PutBe16(&r[224], 0x1234);
    r[226] = 26;
    r[227] = 27;
    PutBe16(&r[228], 0x5678);
    r[230] = 30;
    return r;
}

// 164 bytes: +0 length, +4 32-byte name, +36 and +38 u16, +40 64-byte mask,
// +104 and +105 bytes, +106 u16, +108 byte.
std::vector<uint8_t> ListRecord164(uint8_t seed)
{
    std::vector<uint8_t> r(164, 0);
    wire::PutBe32(r.data(), 164);
    // Same name rule as ListRecord280, but in capitals.
    for (int i = 0; i < 31; ++i)
        r[4 + i] = uint8_t('A' + (seed + i) % 26);
    PutBe16(&r[36], uint16_t(0x0200 + seed));
    PutBe16(&r[38], uint16_t(0x0300 + seed));
    for (int i = 0; i < 64; ++i)
        r[40 + i] = uint8_t(seed + i);
    r[104] = 4;
    r[105] = 5;
    PutBe16(&r[106], 0x0607);
    r[108] = 8;
    return r;
}

// 68 bytes: +0 four bytes, +4 and +6 u16, +8..+20 u32, +24 eight bytes,
// +32..+52 u32, +56 twelve bytes.
std::vector<uint8_t> StatusItem68(uint32_t seed)
{
    std::vector<uint8_t> r(68, 0);
    r[0] = 1;
    PutBe16(&r[4], uint16_t(seed));
    // seed * 1000 wraps modulo 2^32 for large seeds.
    wire::PutBe32(&r[8], seed * 1000);
    // Seven bytes with no terminator; the eighth byte of the field stays zero from the initial
    // fill.
    std::memcpy(&r[24], "DISK-ID", 7);
    wire::PutBe32(&r[32], seed + 32);
    return r;
}

// 72 bytes: +0 size, +4 32-byte stream id, +36 u32 channel.
std::vector<uint8_t> StreamInfoItem72(uint32_t channel)
{
    std::vector<uint8_t> r(72, 0);
    wire::PutBe32(r.data(), 72);
    std::memcpy(&r[4], "stream-", 7);
    // Only the last decimal digit of the channel goes into the id: channel 12 yields "stream-2",
    // the same as channel 2. The full number is in the +36 word.
    r[11] = uint8_t('0' + channel % 10);
    wire::PutBe32(&r[36], channel);
    return r;
}

struct LongCfgService::Impl : svc::Links {
    // Status given to every request from now on. Any value other than kStatusOk refuses the
    // request without adding a link.
    uint32_t requestStatus = kStatusOk;
    int closedByClient = 0;
    // queued counts messages handed to Send, and written counts those fully sent; WaitForSent
    // waits until they match.
    size_t queued = 0;
    size_t written = 0;
    std::vector<Request> requests;
    std::vector<uint32_t> controls;
    // Received bytes that do not yet form a whole 8-byte control message.
    std::vector<uint8_t> pending;

    Reply Start(const Request& req, const std::shared_ptr<Impl>& self)
    {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.push_back(req);
            reply.status = requestStatus;
        }
        // A refused request still wakes waiters on cv, because requests has changed.
        if (reply.status != kStatusOk) {
            cv.notify_all();
            return reply;
        }
        auto link = Add();
        // The follow-up holds self, a shared_ptr to this Impl, so Run can keep using it after the
        // owning service is gone.
        reply.follow = [self, link](int fd, int stopFd) { self->Run(link, fd, stopFd); };
        return reply;
    }

    void Run(const std::shared_ptr<svc::Link>& link, int fd, int stopFd)
    {
        std::vector<uint8_t> current;
        size_t sent = 0;
        bool hasCurrent = false;
        bool clientLeft = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (link->drop)
                    break;
                // The next message is taken only after the current one is fully written, so
                // messages go out whole and in queue order.
                if (!hasCurrent && !link->out.empty()) {
                    current = std::move(link->out.front());
                    link->out.pop_front();
                    sent = 0;
                    hasCurrent = true;
                }
            }
            if (hasCurrent) {
                if (!SendSome(fd, current, &sent, stopFd))
                    break;
                // Only completed messages count toward written, so WaitForSent ignores a message
                // that is half sent.
                if (sent == current.size()) {
                    hasCurrent = false;
                    std::lock_guard<std::mutex> lock(mu);
                    ++written;
                    cv.notify_all();
                }
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            // While a message is still in flight the poll does not wait, so sending resumes at
            // once. When idle it waits up to 10 ms.
            if (poll(fds, 2, hasCurrent ? 0 : 10) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buf[1024];
                const ssize_t k = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                // Zero bytes or a hard error ends the link and counts toward LinksClosedByClient.
                // A stop signal or a drop does not count.
                if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) {
                    clientLeft = true;
                    break;
                }
                if (k > 0) {
                    std::lock_guard<std::mutex> lock(mu);
                    pending.insert(pending.end(), buf, buf + k);
                    // Each control message is 8 bytes, with its code in the second big-endian
                    // word. Receiving 12 bytes yields one code and leaves 4 bytes waiting for the
                    // rest.
                    while (pending.size() >= 8) {
                        controls.push_back(wire::Be32(pending.data() + 4));
                        pending.erase(pending.begin(), pending.begin() + 8);
                    }
                    cv.notify_all();
                }
            }
        }
        // Runs on every exit path: the link leaves open, so Send no longer picks it.
        std::lock_guard<std::mutex> lock(mu);
        open.remove(link);
        if (clientLeft)
            ++closedByClient;
        cv.notify_all();
    }
};

LongCfgService::LongCfgService(Device& device)
    : LongCfgService(device, std::vector<uint32_t>(std::begin(kLongCfgCommands), std::end(kLongCfgCommands)))
{
}

// Every command in the list is routed to Impl::Start. The other constructor passes the full
// kLongCfgCommands table.
LongCfgService::LongCfgService(Device& device, const std::vector<uint32_t>& commands)
    : impl_(std::make_shared<Impl>())
{
    for (uint32_t command : commands)
        svc::Route(device, command, impl_, &Impl::Start);
}

LongCfgService::~LongCfgService()
{
    DropLinks();
}

void LongCfgService::SetRequestStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requestStatus = status;
}

// Queues a copy of bytes on the last link in open, or returns false when none is open. Nothing is
// written here; Run does the writing.
bool LongCfgService::Send(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->open.empty())
        return false;
    impl_->open.back()->out.push_back(bytes);
    ++impl_->queued;
    return true;
}

void LongCfgService::DropLinks()
{
    impl_->DropAll();
}

int LongCfgService::OpenLinks() const
{
    return impl_->OpenCount();
}

int LongCfgService::LinksOpened() const
{
    return impl_->OpenedCount();
}

bool LongCfgService::WaitForLinks(int opened, std::chrono::milliseconds timeout) const
{
    return impl_->WaitForOpened(opened, timeout);
}

// True once every message queued through Send has been fully written; false if the timeout passes
// first.
bool LongCfgService::WaitForSent(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->written >= impl_->queued; });
}

std::vector<Request> LongCfgService::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<uint32_t> LongCfgService::Controls() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->controls;
}

size_t LongCfgService::ControlCount(uint32_t code) const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    size_t n = 0;
    for (uint32_t c : impl_->controls)
        n += c == code;
    return n;
}

// Recounts matching codes on each wake-up, so repeats all count: three controls with the same code
// satisfy a count of 3.
bool LongCfgService::WaitForControls(uint32_t code, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (uint32_t c : impl_->controls)
            n += c == code;
        return n >= count;
    });
}

int LongCfgService::LinksClosedByClient() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->closedByClient;
}

} // namespace devsim
