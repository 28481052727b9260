/*
 * Simulates a device endpoint that answers routed commands with a settable status and body, and
 * after a successful answer opens a channel that collects the bytes it receives. Answer records
 * each request and registers the channel. The reply's follow callback then runs Run on the
 * connection's descriptor, and Run feeds each received block through TakeChunks under the shared
 * lock. TakeChunks splits the bytes into length-prefixed chunks and queues acknowledgement frames
 * back on the channel. The setters change behaviour for later requests and for bytes not yet
 * split; the accessors copy the captured data under the same lock, and WaitForChunks sleeps on the
 * condition variable that every receipt signals.
 */
#include "devsim/request_service.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "service_loop.h"
#include "wire.h"

namespace devsim {

// The first word counts the whole frame: its two 4-byte words plus the payload. The status word
// and the payload follow it, so a 3-byte payload gives a length word of 11 and 11 bytes in all.
std::vector<uint8_t> StatusFrame(uint32_t status, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> f;
    wire::AppendBe32(f, uint32_t(8 + payload.size()));
    wire::AppendBe32(f, status);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Holds the settings and everything captured, read and written under the base's mu; because it is
// owned through shared_ptr, follow callbacks can keep it alive after the RequestService object is
// gone.
struct RequestService::Impl : svc::Links {
    uint32_t replyStatus = kStatusOk;
    std::vector<uint8_t> replyBody;
    ChunkForm form = ChunkForm::None;
    std::optional<std::vector<uint8_t>> firstFrame;
    std::optional<std::vector<uint8_t>> ack;
    std::optional<std::vector<uint8_t>> lastAck;
    // Byte total after which lastAck takes the place of ack; 0 turns the switch off.
    uint64_t expected = 0;
    int receiveBuffer = 0;
    // Payload bytes split since the last successful Answer; this is the count compared against
    // expected.
    uint64_t taken = 0;
    std::vector<Request> requests;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint32_t> lengthWords;
    // Received bytes that do not yet form a whole chunk.
    std::vector<uint8_t> pending;

    // Every request is recorded, including those answered with an error status; an error returns
    // before a channel or follow callback exists, so nothing is served for it.
    Reply Answer(const Request& req, const std::shared_ptr<Impl>& self)
    {
        Reply reply;
        auto channel = std::make_shared<svc::Link>();
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.push_back(req);
            reply.status = replyStatus;
            reply.body = replyBody;
            if (reply.status != kStatusOk)
                return reply;
            // A new channel restarts splitting: leftover bytes from an earlier channel would
            // otherwise prefix its first chunk, and the acknowledgement count starts again from
            // zero.
            pending.clear();
            taken = 0;
            // The first frame is queued before the channel is published, so it goes out ahead of
            // any acknowledgement.
            if (firstFrame)
                channel->out.push_back(*firstFrame);
            open.push_back(channel);
            ++opened;
        }
        // Waiters are woken after the lock is released, so those counting opened channels see the
        // new one.
        cv.notify_all();
        // Capturing self keeps Impl alive for as long as the connection is served.
        reply.follow = [self, channel](int fd, int stopFd) { self->Run(channel, fd, stopFd); };
        return reply;
    }

    // Splits what arrived into chunks by the chosen form (under mu).
    void TakeChunks(const std::shared_ptr<svc::Link>& channel)
    {
        if (form == ChunkForm::None)
            return;
        // Each pass removes one whole chunk, and a partial one stays in pending until more bytes
        // arrive. With LengthWithItself, a word of 10 needs 10 bytes buffered and yields a 6-byte
        // chunk; in the other form, a word of 10 needs 14 bytes and yields 10.
        while (pending.size() >= 4) {
            const uint32_t word = wire::Be32(pending.data());
            uint32_t n = word;
            if (form == ChunkForm::LengthWithItself) {
                // A word below 4 cannot count itself, so the stream can no longer be framed and
                // everything buffered is dropped.
                if (word < 4) {
                    pending.clear();
                    return;
                }
                n = word - 4;
            }
            if (pending.size() < 4 + size_t(n))
                return;
            chunks.emplace_back(pending.begin() + 4, pending.begin() + 4 + n);
            lengthWords.push_back(word);
            pending.erase(pending.begin(), pending.begin() + 4 + n);
            taken += n;
            // Once taken reaches expected, this chunk and every later one get lastAck; before
            // that, or without lastAck, each chunk gets ack if one is set. With expected 100 and
            // two 60-byte chunks, the first gets ack and the second gets lastAck.
            if (lastAck && expected != 0 && taken >= expected)
                channel->out.push_back(*lastAck);
            else if (ack)
                channel->out.push_back(*ack);
        }
    }

    void Run(const std::shared_ptr<svc::Link>& channel, int fd, int stopFd)
    {
        int bytes = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            // This is read once per channel, so SetReceiveBuffer only affects channels served
            // afterwards.
            bytes = receiveBuffer;
        }
        // A fixed size also stops the kernel from growing the buffer.
        if (bytes > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        // Each received block is appended, split and signalled under mu, so WaitForChunks and the
        // accessors never see a half-split buffer.
        svc::Serve(*this, channel, fd, stopFd, 5, [&](const uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> lock(mu);
            pending.insert(pending.end(), data, data + size);
            TakeChunks(channel);
            cv.notify_all();
        });
    }
};

// Every listed command is routed to the same Impl, so all of them share one status, body and chunk
// record.
RequestService::RequestService(Device& device, const std::vector<uint32_t>& commands)
    : impl_(std::make_shared<Impl>())
{
    for (uint32_t command : commands)
        svc::Route(device, command, impl_, &Impl::Answer);
}

RequestService::~RequestService()
{
    DropChannels();
}

void RequestService::SetReplyStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->replyStatus = status;
}

void RequestService::SetReplyBody(std::vector<uint8_t> body)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->replyBody = std::move(body);
}

void RequestService::SetChunkForm(ChunkForm form)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->form = form;
}

void RequestService::SetFirstFrame(std::optional<std::vector<uint8_t>> frame)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->firstFrame = std::move(frame);
}

void RequestService::SetChunkAck(std::optional<std::vector<uint8_t>> ack, uint64_t expectedBytes,
                                 std::optional<std::vector<uint8_t>> lastAck)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->ack = std::move(ack);
    impl_->expected = expectedBytes;
    impl_->lastAck = std::move(lastAck);
}

void RequestService::PauseReading(bool paused)
{
    impl_->PauseAll(paused);
}

void RequestService::SetReceiveBuffer(int bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->receiveBuffer = bytes;
}

bool RequestService::SendRaw(const std::vector<uint8_t>& bytes)
{
    return impl_->QueueOnNewest(bytes);
}

bool RequestService::SendStatus(uint32_t status, const std::vector<uint8_t>& payload)
{
    return SendRaw(StatusFrame(status, payload));
}

void RequestService::DropChannels()
{
    impl_->DropAll();
}

int RequestService::OpenChannels() const
{
    return impl_->OpenCount();
}

int RequestService::ChannelsOpened() const
{
    return impl_->OpenedCount();
}

bool RequestService::WaitForChannels(int opened, std::chrono::milliseconds timeout) const
{
    return impl_->WaitForOpened(opened, timeout);
}

bool RequestService::WaitForClosed(std::chrono::milliseconds timeout) const
{
    return impl_->WaitForNoneOpen(timeout);
}

std::vector<Request> RequestService::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

std::vector<std::vector<uint8_t>> RequestService::Chunks() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->chunks;
}

std::vector<uint32_t> RequestService::ChunkLengthWords() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->lengthWords;
}

bool RequestService::WaitForChunks(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    // Chunks pile up across channels and nothing here clears them, so count is a running total;
    // the result is false if the timeout passes first.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->chunks.size() >= count; });
}

} // namespace devsim
