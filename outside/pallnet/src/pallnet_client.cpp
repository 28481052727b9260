// The Pallnet client: one TCP link per login with one receive thread that
// also keeps the link alive, request/reply matching by request number, and
// the stream, download and talk sessions the pushes are delivered to.
#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "pallnet.h"
#include "pallnet_wire.h"
#include "halvex/export_guard.h"
#include "halvex/send_gate.h"

namespace pallnet {
namespace {

using Clock = std::chrono::steady_clock;

// Writes a formatted line to stderr only when the PALLNET_LOG environment variable is exactly "1".
// The variable is read once, on the first call, so setting it later changes nothing.
void Log(const char* fmt, ...)
{
    static const bool on = [] {
        const char* v = std::getenv("PALLNET_LOG");
        return v && std::strcmp(v, "1") == 0;
    }();
    if (!on)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// The kind of a session. StopStream and the API calls check it, so a handle of one kind is refused
// by the calls for another kind.
enum class StreamKind { Live, Playback, Download, Talk };

// One session's record: its API handle, callbacks with their user pointers, and, for downloads,
// the target file and byte counts. The receive thread reads and updates it through Dispatch.
// Pallnet_SetLiveDataCallback swaps in a changed copy instead of editing it in place.
struct Stream {
    int handle = 0;
    StreamKind kind = StreamKind::Live;
    PALLNET_DATA_CALLBACK data = nullptr;
    void* dataUser = nullptr;
    PALLNET_POS_CALLBACK pos = nullptr;
    void* posUser = nullptr;
    PALLNET_TALK_CALLBACK talk = nullptr;
    void* talkUser = nullptr;
    // Byte placed in the header of each talk frame handed to the talk callback. It is copied from
    // the link's talk code when the talk starts.
    uint8_t audioCode = 14;
    int fd = -1;            // download file
    // total comes from the start reply or from position pushes. written counts the download bytes
    // written so far, and progress reports clamp it to total.
    uint32_t total = 0;
    uint32_t written = 0;
    bool writeFailed = false;
    bool ended = false;
    // Closes a download file that the end push never closed, as when the start failed or the stop
    // came early. The end push sets fd to -1, so the file is not closed twice.
    ~Stream()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Timing of a link in milliseconds: the connect and login wait, the idle time before a keep-alive
// goes out, and the silence after which the link counts as lost. Each Link copies it at login, so
// Pallnet_SetNetworkParams only affects later logins.
struct Settings {
    int connectMs = 5000;
    int keepAliveMs = 1000;
    int deadMs = 3000;
};

class Link;

// Process-wide state under one mutex: the init count, user callbacks, settings, the handle
// counter, logins by login id, and API stream handles mapped to their link and to the device's
// stream id.
struct Global {
    std::mutex mu;
    bool initialised = false;
    int initCount = 0; // Pallnet_Init calls not yet given back
    PALLNET_DISCONNECT_CALLBACK disconnect = nullptr;
    void* disconnectUser = nullptr;
    PALLNET_MESSAGE_CALLBACK message = nullptr;
    void* messageUser = nullptr;
    Settings settings;
    int nextHandle = 1;
    std::map<int, std::shared_ptr<Link>> logins;
    // Holds the link by shared_ptr, so a stream call still reaches the link after its login entry
    // is gone.
    struct HandleEntry {
        std::shared_ptr<Link> link;
        uint32_t stream;
        StreamKind kind;
    };
    std::map<int, HandleEntry> handles;

    // Login ids and stream handles come from this one counter, so they never collide. 0 is never
    // returned, and the API uses 0 for failure. Once the counter is no longer positive it restarts
    // at 1. Callers hold mu.
    int NewHandle()
    {
        const int h = nextHandle++;
        if (nextHandle <= 0)
            nextHandle = 1;
        return h;
    }
};

// Allocated on first use and never destroyed, so its mutex stays valid for receive threads even
// while static objects are torn down at exit.
Global& G()
{
    static Global* g = new Global(); // lives as long as the process
    return *g;
}

// Default wait for a reply. Request also uses it when given a negative timeout.
constexpr int kCommandTimeoutMs = 3000;
// A send waits at most this long for room in the socket, and at most this
// long for another message of the same link to go out first.
constexpr int kSendTimeoutMs = 5000;
// A logout waits this long for the link and as long for its reply; the
// closing that follows cuts a message still going out.
constexpr int kLogoutTimeoutMs = 1000;
// The release's logouts, of every login together, take at most this long
// before their links are closed.
constexpr int kReleaseMs = 2 * kLogoutTimeoutMs;
// Width of the login's user name and password fields, terminator included.
constexpr size_t kCredentialField = 32;

// One TCP connection to a device. Callers send through Ask or Send under the send gate and wait on
// cv_ for replies. The receive thread reads messages, completes pending requests and delivers
// pushes to registered streams. mu_ guards the maps and flags; fd_ and the time stamps are atomics
// read without it.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(int login, int fd, Settings s) : login_(login), fd_(fd), settings_(s) {}
    ~Link() { Close(); }

    // Must be called once, right after construction through make_shared, because shared_from_this
    // needs an owning shared_ptr. The thread holds its own reference, so the Link lives at least
    // until the loop returns.
    void Start()
    {
        // Both stamps start now, so neither a keep-alive nor the dead-link check fires at once.
        lastRx_ = lastTx_ = Clock::now();
        rx_ = std::thread([self = shared_from_this()] { self->ReceiveLoop(); });
        // rxId_ lets RemoveStream recognise a call made from inside a callback on this thread.
        rxId_ = rx_.get_id();
    }

    // Shut the socket, join the receive thread, then close: the descriptor
    // number is reused at once. The shutdown cuts a send under way instead
    // of waiting for it.
    void Close()
    {
        {
            // stopping_ makes the loop exit on its next pass. It also keeps the end of the loop
            // from reporting a disconnect.
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        const int fd = fd_;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (rx_.joinable()) {
            // Close can run on the receive thread itself, from a callback or from the destructor
            // when that thread dropped the last reference. A thread cannot join itself, so it
            // detaches instead.
            if (std::this_thread::get_id() == rx_.get_id())
                rx_.detach();
            else
                rx_.join();
        }
        // With the sending taken, which the shutdown set free at once: a late
        // sender never writes to a number the closing gave away.
        halvex::SendGate::Held held(sendGate_, kSendTimeoutMs);
        // A second Close, as the destructor makes after an explicit one, does nothing more: fd_ is
        // -1 and the thread is no longer joinable.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Sends a request and waits for its reply. False on a dead link or time-out.
    // A stream given as `attach` is registered under the id of a successful
    // reply by the receive thread itself, before any data of it is read.
    // The message waits at most lockWaitMs for another one to go out first.
    bool Request(uint8_t kind, const std::vector<uint8_t>& body, int timeoutMs, int32_t* status,
                 std::vector<uint8_t>* reply, std::shared_ptr<Stream> attach = nullptr,
                 int lockWaitMs = kSendTimeoutMs)
    {
        uint32_t number = 0;
        if (!Ask(kind, body, std::move(attach), lockWaitMs, -1, &number))
            return false;
        // A negative timeout means the default. A timeout of 0 gives a deadline of now, so Await
        // returns at once unless the reply has already come.
        const auto limit = std::chrono::milliseconds(timeoutMs < 0 ? kCommandTimeoutMs : timeoutMs);
        return Await(number, Clock::now() + limit, status, reply);
    }

    // The first half of Request: sends the request (see Send for the waits)
    // and returns its number for Await. False, with nothing left waiting,
    // when it did not go out.
    bool Ask(uint8_t kind, const std::vector<uint8_t>& body, std::shared_ptr<Stream> attach, int lockWaitMs,
             int roomWaitMs, uint32_t* number)
    {
        {
            // The pending entry is registered before the send, so a reply that arrives before Send
            // returns still finds it.
            std::lock_guard<std::mutex> lock(mu_);
            if (dead_ || stopping_)
                return false;
            *number = nextRequest_++;
            auto pending = std::make_shared<Pending>();
            pending->kind = kind;
            pending->attach = std::move(attach);
            pending_[*number] = std::move(pending);
        }
        // On failure the entry is removed below, and a later reply with this number matches
        // nothing.
        if (Send(Encode(kind, *number, 0, body), lockWaitMs, roomWaitMs))
            return true;
        std::lock_guard<std::mutex> lock(mu_);
        pending_.erase(*number);
        return false;
    }

    // The second half of Request: waits until `deadline` for the reply of a
    // request Ask sent. False on a dead link or time-out.
    bool Await(uint32_t number, Clock::time_point deadline, int32_t* status, std::vector<uint8_t>* reply)
    {
        std::unique_lock<std::mutex> lock(mu_);
        // Not found means the number was never asked or was already awaited. Each number can be
        // awaited once, since the entry is erased below.
        const auto it = pending_.find(number);
        if (it == pending_.end())
            return false;
        const std::shared_ptr<Pending> pending = it->second;
        // Wakes on the reply, on the link dying, or at the deadline. A reply that came before the
        // wait is seen at once by the predicate.
        cv_.wait_until(lock, deadline, [&] { return pending->done || dead_; });
        pending_.erase(number);
        // On a time-out or dead link, a stream the receive thread already attached is removed
        // again. Data for a session the caller gave up on then goes nowhere.
        if (!pending->done) {
            if (pending->attached)
                streams_.erase(pending->attachedId);
            return false;
        }
        if (status)
            *status = pending->status;
        if (reply)
            *reply = std::move(pending->body);
        return true;
    }

    // True only when the reply came and its status is 0. Any other status counts as failure.
    bool Command(uint8_t kind, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply = nullptr,
                 int timeoutMs = kCommandTimeoutMs, int lockWaitMs = kSendTimeoutMs)
    {
        int32_t status = -1;
        return Request(kind, body, timeoutMs, &status, reply, nullptr, lockWaitMs) && status == 0;
    }

    // Sends one message whole, or nothing more ever goes out on the link.
    // False when it did not go out whole (no room for roomWaitMs; -1: for
    // kSendTimeoutMs, none with lockWaitMs 0), or when another message held
    // the link longer than lockWaitMs (then nothing was sent and the link
    // stays). A message cut part way ends the link's sending, and so does
    // one that got no byte out within a wait for room: the device takes
    // nothing any more, though it may still send, and every later request
    // would wait its limit and fail. With no wait at all the message goes
    // only if the link is free and the socket has room at once, and only a
    // part sent ends the link: the receive thread's keep-alive never waits.
    bool Send(const std::vector<uint8_t>& bytes, int lockWaitMs = kSendTimeoutMs, int roomWaitMs = -1)
    {
        // Checked before taking the gate, so a dead link fails at once instead of waiting up to
        // lockWaitMs.
        if (SendingEnded())
            return false;
        halvex::SendGate::Held held(sendGate_, lockWaitMs);
        // Checked again after the wait, since the link may have died or been closed meanwhile.
        if (!held || fd_ < 0 || SendingEnded())
            return false;
        // Examples: lockWaitMs 0 with roomWaitMs -1 gives 0, the keep-alive case. lockWaitMs 5000
        // with roomWaitMs -1 gives kSendTimeoutMs. Pallnet_Release passes its remaining time as
        // both waits.
        const int roomWait = roomWaitMs >= 0 ? roomWaitMs : lockWaitMs == 0 ? 0 : kSendTimeoutMs;
        int error = 0;
        const size_t sent = halvex::SendWithin(fd_, bytes.data(), bytes.size(), roomWait, &error);
        if (sent < bytes.size()) {
            // With roomWait 0 and nothing sent, the link is left as it is. The keep-alive just
            // skips this turn, and lastTx_ stays old so the next pass tries again.
            if (sent > 0 || roomWait > 0)
                CutSending(error);
            return false;
        }
        // Only a whole message counts as traffic for the keep-alive timer.
        lastTx_ = Clock::now();
        return true;
    }

    // Replaces any record already under id. Pallnet_SetLiveDataCallback uses this to swap in an
    // updated copy.
    void AddStream(uint32_t id, std::shared_ptr<Stream> s)
    {
        std::lock_guard<std::mutex> lock(mu_);
        streams_[id] = std::move(s);
    }

    std::shared_ptr<Stream> FindStream(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }

    // Removes the stream; returns once no callback of it runs (unless called
    // from such a callback).
    void RemoveStream(uint32_t id)
    {
        std::unique_lock<std::mutex> lock(mu_);
        streams_.erase(id);
        // On the receive thread the wait could never end, because that thread is the one
        // dispatching.
        if (std::this_thread::get_id() != rxId_)
            cv_.wait(lock, [&] { return dispatching_ != id; });
    }

    // Read by the receive thread for each alarm push. Alarm pushes that arrive while this is false
    // are dropped.
    void SetAlarms(bool on)
    {
        std::lock_guard<std::mutex> lock(mu_);
        alarms_ = on;
    }

    // Only sessions started afterwards pick up the code. A running talk keeps the one copied at
    // its start.
    void SetTalkCode(uint8_t code)
    {
        std::lock_guard<std::mutex> lock(mu_);
        talkCode_ = code;
    }
    uint8_t TalkCode()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return talkCode_;
    }

    int Login() const { return login_; }
    bool Dead()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return dead_;
    }

private:
    // One request awaiting its reply: the kind the reply must echo, an optional stream to attach
    // on success, and the reply once done. It is shared, so Await keeps it after the map entry is
    // erased.
    struct Pending {
        uint8_t kind = 0;
        std::shared_ptr<Stream> attach;
        // Set by the receive thread when it registered attach, so Await can undo that on a
        // time-out.
        bool attached = false;
        uint32_t attachedId = 0;
        bool done = false;
        int32_t status = 0;
        std::vector<uint8_t> body;
    };

    // Any of these ends all sending. Only Close sets stopping_.
    bool SendingEnded()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return dead_ || stopping_ || sendCut_;
    }

    // A message cut part way leaves the device inside it: whatever went next
    // would be read as its rest. Nothing more goes out: the device reads what
    // was queued and meets the end. The link is dead for callers at once;
    // the receive thread goes on delivering until the device ends the link
    // or the dead-link time after the cut, then reports the login lost even
    // while the device still sends.
    void CutSending(int error)
    {
        ::shutdown(fd_, SHUT_WR);
        {
            // The flags are set after the shutdown. sendCutAt_ starts the dead-link count that the
            // receive loop checks, and dead_ makes every later Ask and Await fail.
            std::lock_guard<std::mutex> lock(mu_);
            sendCut_ = true;
            sendCutAt_ = Clock::now();
            sendCutError_ = error;
            dead_ = true;
        }
        // Wakes every Await, so waiting callers fail now instead of at their deadlines.
        cv_.notify_all();
    }

    // Runs until Close sets stopping_, the device closes or errs, a malformed message arrives, or
    // nothing arrives for deadMs; it also sends the keep-alives. On exit it marks the link dead
    // and, unless Close stopped it, reports through the disconnect callback.
    void ReceiveLoop()
    {
        MessageReader reader;
        // Each recv reads up to 64 KiB. MessageReader keeps a partial message across reads.
        std::vector<uint8_t> chunk(64 << 10);
        int reason = 0;
        int detail = 0;
        for (;;) {
            const auto now = Clock::now();
            bool cut;
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_)
                    break;
                cut = sendCut_;
                // After a cut the loop keeps reading for deadMs, then ends with the send error as
                // detail. With deadMs 3000, a cut at t=10 s ends the link at t=13 s even if data
                // keeps arriving.
                if (cut && now - sendCutAt_ >= std::chrono::milliseconds(settings_.deadMs)) {
                    reason = PALLNET_LINK_TIMEOUT;
                    detail = sendCutError_;
                    break;
                }
            }
            // A keep-alive goes out after keepAliveMs without a whole message sent. It is skipped
            // after a cut, when nothing may go out.
            if (!cut && now - lastTx_.load() >= std::chrono::milliseconds(settings_.keepAliveMs)) {
                uint32_t number;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    // The keep-alive takes a request number but no pending entry, so Handle drops
                    // its reply as unwaited.
                    number = nextRequest_++;
                }
                // Never waits: a message going out shows the device the link
                // lives, and this thread has replies and pushes to read.
                Send(Encode(kKeepAlive, number, 0, {}), 0);
            }
            // lastRx_ moves on every read that returns bytes, so any traffic keeps the link alive,
            // not only keep-alive replies.
            if (now - lastRx_.load() >= std::chrono::milliseconds(settings_.deadMs)) {
                reason = PALLNET_LINK_TIMEOUT;
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms poll bounds how late stopping_, keep-alives and the dead-link check are
            // noticed.
            const int r = ::poll(&p, 1, 100);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                reason = PALLNET_LINK_CLOSED;
                detail = errno;
                break;
            }
            if (r == 0)
                continue;
            const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // n == 0 is an orderly close by the device and is reported with detail 0.
            if (n <= 0) {
                reason = PALLNET_LINK_CLOSED;
                detail = n < 0 ? errno : 0;
                break;
            }
            lastRx_ = Clock::now();
            reader.Append(chunk.data(), size_t(n));
            Message m;
            MessageReader::Result res;
            // Every whole message in the buffer is handled before the next recv. A partial one
            // stays in the reader.
            while ((res = reader.Next(&m)) == MessageReader::Result::Message)
                Handle(m);
            // A framing error ends the link, since the byte stream can no longer be split into
            // messages.
            if (res == MessageReader::Result::Bad) {
                reason = PALLNET_LINK_PROTOCOL;
                break;
            }
        }
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            dead_ = true;
            // reason is 0 only on the stopping_ exit. A link Close ended on purpose is not
            // reported.
            report = !stopping_ && reason != 0;
        }
        // Wakes every Await, which now fails because dead_ is set.
        cv_.notify_all();
        if (report) {
            // Nothing more goes out on a dead link: a message still going out
            // is cut where it stands (its sender returns at once), and the
            // device reads what was queued and then the end.
            ::shutdown(fd_, SHUT_WR);
            Log("pallnet: link of login %d lost (%d, %d)", login_, reason, detail);
            // The callback and its user pointer are copied under the global lock and called
            // without it, so the callback may call back into the API.
            PALLNET_DISCONNECT_CALLBACK cb;
            void* user;
            {
                std::lock_guard<std::mutex> lock(G().mu);
                cb = G().disconnect;
                user = G().disconnectUser;
            }
            if (cb)
                cb(login_, reason, detail, user);
        }
    }

    // Calls f on the stream registered under id, outside mu_, so callbacks can call the API.
    // dispatching_ marks the stream as in use, so RemoveStream on another thread waits until f
    // returns. A push for an unknown id is dropped.
    template <class F>
    void Dispatch(uint32_t id, F f)
    {
        std::shared_ptr<Stream> s;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = streams_.find(id);
            if (it == streams_.end())
                return;
            s = it->second;
            dispatching_ = id;
        }
        // s keeps the record alive even if the stream is removed or replaced while f runs.
        f(*s);
        {
            std::lock_guard<std::mutex> lock(mu_);
            dispatching_ = 0;
        }
        cv_.notify_all();
    }

    void Handle(Message& m)
    {
        // A reply carries kReplyBit over its request's kind. It completes a pending request only
        // when both the number and the kind agree.
        if (m.kind & kReplyBit) {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = pending_.find(m.request);
            // Late replies after a time-out end here, and so do keep-alive replies.
            if (it == pending_.end() || it->second->kind != (m.kind & 0x7F))
                return; // a reply nobody waits for
            // A successful stop reply removes the stream before its caller wakes. Pushes read
            // after that reply are not delivered for it.
            if ((m.kind & 0x7F) == kStreamStop && m.status == 0 && m.body.size() >= 4) {
                Reader r(m.body.data(), m.body.size());
                streams_.erase(r.U32());
            }
            Pending& p = *it->second;
            // Registering here, before the next message is read, means the first data push of the
            // new stream already finds it. The body starts with the stream id; when only the id is
            // present, the failed second read leaves the stream's total unchanged.
            if (p.attach && m.status == 0 && m.body.size() >= 4) {
                Reader r(m.body.data(), m.body.size());
                const uint32_t id = r.U32();
                const uint32_t total = r.U32();
                // Id 0, or an id already in use, is not attached. StartStream then sees FindStream
                // return something other than its record and fails.
                if (id != 0 && streams_.find(id) == streams_.end()) {
                    if (!r.failed)
                        p.attach->total = total;
                    streams_[id] = p.attach;
                    p.attached = true;
                    p.attachedId = id;
                }
            }
            it->second->done = true;
            it->second->status = m.status;
            it->second->body = std::move(m.body);
            cv_.notify_all();
            return;
        }
        switch (m.kind) {
        // A push carries its stream id in the request field. Download data goes to the file; other
        // kinds go to the data callback, and empty bodies are skipped.
        case kPushData:
            Dispatch(m.request, [&](Stream& s) {
                if (s.kind == StreamKind::Download) {
                    WriteDownload(s, m.body);
                } else if (s.data && !m.body.empty()) {
                    s.data(s.handle, PALLNET_DATA_STREAM, reinterpret_cast<char*>(m.body.data()),
                           int(m.body.size()), s.dataUser);
                }
            });
            break;
        // Only playback streams report positions. total is kept so the end report can carry it.
        case kPushPosition:
            Dispatch(m.request, [&](Stream& s) {
                Reader r(m.body.data(), m.body.size());
                const uint32_t total = r.U32();
                const uint32_t current = r.U32();
                if (r.failed || s.kind != StreamKind::Playback || !s.pos)
                    return;
                s.total = total;
                s.pos(s.handle, total, current, s.posUser);
            });
            break;
        // Handled once per stream. A download's file is flushed and closed before the report. A
        // download whose writes failed gets no end report, having already had its failure report.
        // The end is reported as current 0xFFFFFFFF.
        case kPushEnd:
            Dispatch(m.request, [&](Stream& s) {
                if (s.ended)
                    return;
                s.ended = true;
                if (s.kind == StreamKind::Download) {
                    if (s.writeFailed)
                        return;
                    if (s.fd >= 0) {
                        ::fdatasync(s.fd);
                        ::close(s.fd);
                        s.fd = -1;
                    }
                }
                if (s.pos)
                    s.pos(s.handle, s.total, 0xFFFFFFFFu, s.posUser);
            });
            break;
        // Alarm pushes belong to the login, not to a stream. The body is a 4-byte kind followed by
        // text, and it is forwarded only while alarms are on for this link.
        case kPushAlarm: {
            bool on;
            {
                std::lock_guard<std::mutex> lock(mu_);
                on = alarms_;
            }
            Reader r(m.body.data(), m.body.size());
            const int32_t kind = r.I32();
            if (!on || r.failed)
                return;
            PALLNET_MESSAGE_CALLBACK cb;
            void* user;
            {
                std::lock_guard<std::mutex> lock(G().mu);
                cb = G().message;
                user = G().messageUser;
            }
            // The text is capped at 1024 bytes and handed over zero-terminated. A 10-byte body
            // gives the kind plus 6 bytes of text, with length 6.
            const size_t n = std::min<size_t>(r.Left(), 1024);
            std::vector<char> msg(n + 1, 0);
            std::memcpy(msg.data(), m.body.data() + 4, n);
            if (cb)
                cb(login_, kind, msg.data(), int(n), user);
            break;
        }
        // Wraps each talk push in an 8-byte header whose bytes 6 and 7 hold the payload length,
        // low byte first. This is the layout Pallnet_SendTalk unwraps. Bodies over 0xFFFF bytes
        // cannot fit that field and are dropped.
        case kPushTalk:
            Dispatch(m.request, [&](Stream& s) {
                if (s.kind != StreamKind::Talk || !s.talk || m.body.empty() || m.body.size() > 0xFFFF)
                    return;
                std::vector<uint8_t> frame = {0, 0, 1, 0xF0, s.audioCode, 2, uint8_t(m.body.size()),
                                              uint8_t(m.body.size() >> 8)};
                frame.insert(frame.end(), m.body.begin(), m.body.end());
                s.talk(s.handle, reinterpret_cast<char*>(frame.data()), int(frame.size()), 1, s.talkUser);
            });
            break;
        default:
            break; // kinds this client does not know are ignored
        }
    }

    // Writes the whole chunk, looping over short writes. After a failed write the stream writes
    // nothing more, and the position callback gets current 0xFFFFFFFE once.
    void WriteDownload(Stream& s, const std::vector<uint8_t>& bytes)
    {
        if (s.writeFailed || s.fd < 0 || s.ended)
            return;
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(s.fd, bytes.data() + off, bytes.size() - off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                s.writeFailed = true;
                if (s.pos)
                    s.pos(s.handle, s.total, 0xFFFFFFFEu, s.posUser);
                return;
            }
            off += size_t(n);
        }
        // Progress is clamped to total: with total 1000 and written 1200, the report says 1000.
        s.written += uint32_t(bytes.size());
        if (s.pos)
            s.pos(s.handle, s.total, std::min(s.written, s.total), s.posUser);
    }

    const int login_;
    // Atomic because Close sets it to -1 while the receive thread and senders read it.
    std::atomic<int> fd_;
    const Settings settings_;
    std::thread rx_;
    std::thread::id rxId_;
    halvex::SendGate sendGate_; // one message at a time
    std::mutex mu_;
    std::condition_variable cv_;
    // Keyed by request number. Ask adds entries; Await or a failed Ask erases them.
    std::map<uint32_t, std::shared_ptr<Pending>> pending_;
    // Keyed by the device's stream id. Handle fills it on a start reply, and AddStream replaces
    // records.
    std::map<uint32_t, std::shared_ptr<Stream>> streams_;
    // Shared by requests and keep-alives, and taken under mu_.
    uint32_t nextRequest_ = 1;
    // 0 means no stream is being dispatched. Stream ids are never 0, since Handle refuses to
    // attach id 0.
    uint32_t dispatching_ = 0;
    // Once set it is never cleared, by the cut or by the end of the receive loop.
    bool dead_ = false;
    bool stopping_ = false;
    bool sendCut_ = false;
    Clock::time_point sendCutAt_{};
    int sendCutError_ = 0;
    bool alarms_ = false;
    uint8_t talkCode_ = 14;
    // Atomic time points, since the receive thread and senders update them without mu_.
    std::atomic<Clock::time_point> lastRx_{};
    std::atomic<Clock::time_point> lastTx_{};
};

// Connects within a time limit: it starts a non-blocking connect, polls for writability, and reads
// SO_ERROR for the outcome. The socket is made blocking again afterwards. Only numeric IPv4
// addresses are accepted.
int Connect(const char* address, uint16_t port, int timeoutMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!address || inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // poll returns 0 on a time-out. That case and any socket error close the descriptor.
        if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Returns a shared reference, so the link stays usable even if a logout removes it from the map
// meanwhile.
std::shared_ptr<Link> FindLogin(int login)
{
    std::lock_guard<std::mutex> lock(G().mu);
    auto it = G().logins.find(login);
    return it == G().logins.end() ? nullptr : it->second;
}

bool FindHandle(int handle, Global::HandleEntry* out)
{
    std::lock_guard<std::mutex> lock(G().mu);
    auto it = G().handles.find(handle);
    if (it == G().handles.end())
        return false;
    *out = it->second;
    return true;
}

// Six 32-bit fields in this order. ReadTime reads back the same layout.
void WriteTime(Writer& w, const PALLNET_TIME& t)
{
    w.I32(t.year).I32(t.month).I32(t.day).I32(t.hour).I32(t.minute).I32(t.second);
}

PALLNET_TIME ReadTime(Reader& r)
{
    PALLNET_TIME t{};
    t.year = r.I32();
    t.month = r.I32();
    t.day = r.I32();
    t.hour = r.I32();
    t.minute = r.I32();
    t.second = r.I32();
    return t;
}

// File record layout: channel, a 128-byte name, size, start, end, type and three zero bytes.
// Pallnet_QueryFiles reads back the same layout.
void WriteFile(Writer& w, const PALLNET_FILE& f)
{
    w.I32(f.channel).Text(f.name, 128).U32(f.sizeKb);
    WriteTime(w, f.start);
    WriteTime(w, f.end);
    w.U8(f.fileType).U8(0).U8(0).U8(0);
}

// Starts a stream-like session on the device; returns the handle or 0.
int StartStream(const std::shared_ptr<Link>& link, uint8_t kind, const std::vector<uint8_t>& body,
                std::shared_ptr<Stream> s)
{
    {
        // The handle is taken before the request, so the record carries it from the first callback
        // on.
        std::lock_guard<std::mutex> lock(G().mu);
        s->handle = G().NewHandle();
    }
    std::vector<uint8_t> reply;
    int32_t status = -1;
    // The stream goes along as attach, so the receive thread registers it under the reply's id
    // before reading further.
    if (!link->Request(kind, body, kCommandTimeoutMs, &status, &reply, s))
        return 0;
    Reader r(reply.data(), reply.size());
    const uint32_t id = r.U32();
    // FindStream must return this very record. If the id was already in use, or the record was
    // removed after a time-out, the start counts as failed and the handle stays unused.
    if (status != 0 || r.failed || id == 0 || link->FindStream(id) != s)
        return 0;
    std::lock_guard<std::mutex> lock(G().mu);
    G().handles[s->handle] = {link, id, s->kind};
    return s->handle;
}

// Stops a session of the given kind; 0 for another kind or an unknown handle.
int StopStream(int handle, StreamKind a, StreamKind b)
{
    Global::HandleEntry e;
    // a and b are the kinds this stop call accepts. Pallnet_StopPlayback passes both playback and
    // download.
    if (!FindHandle(handle, &e) || (e.kind != a && e.kind != b))
        return 0;
    Writer w;
    w.U32(e.stream);
    // The stream is removed and the handle dropped whatever the reply, so a failed stop still
    // frees both locally.
    const bool ok = e.link->Command(kStreamStop, w.bytes);
    // Waits for a callback of this stream running on the receive thread. After this no callback of
    // it starts.
    e.link->RemoveStream(e.stream);
    std::lock_guard<std::mutex> lock(G().mu);
    G().handles.erase(handle);
    // A dead link counts as stopped, since the device can no longer send for it.
    return ok || e.link->Dead() ? 1 : 0;
}

uint8_t AudioCodeOfType(int type)
{
    // Maps the encoding type given to Pallnet_SetTalkEncoding to the byte placed in talk frames.
    // Types other than 2 and 3 give 14, the default of both the link and the stream.
    switch (type) {
    case 2: return 10;
    case 3: return 7;
    default: return 14;
    }
}

// The stream record of a playback, by file or by time.
std::shared_ptr<Stream> PlaybackStream(PALLNET_POS_CALLBACK pos, void* posUser, PALLNET_DATA_CALLBACK data,
                                       void* dataUser)
{
    auto s = std::make_shared<Stream>();
    s->kind = StreamKind::Playback;
    s->pos = pos;
    s->posUser = posUser;
    s->data = data;
    s->dataUser = dataUser;
    return s;
}

} // namespace
} // namespace pallnet

using namespace pallnet;

extern "C" {

PALLNET_API int Pallnet_Init(PALLNET_DISCONNECT_CALLBACK cb, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        // Every call overwrites the disconnect callback and counts one more init. It returns 1 for
        // the first call since the last full release and 2 for later ones.
        std::lock_guard<std::mutex> lock(G().mu);
        G().disconnect = cb;
        G().disconnectUser = user;
        ++G().initCount;
        if (G().initialised)
            return 2;
        G().initialised = true;
        return 1;
    });
}

PALLNET_API int Pallnet_Release(void)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        std::map<int, std::shared_ptr<Link>> logins;
        {
            // Every Pallnet_Init is given back by one release; only the last
            // one logs out, so a caller still using the library keeps its
            // logins.
            std::lock_guard<std::mutex> lock(G().mu);
            // A release without a matching init returns 1 and changes nothing.
            if (G().initCount == 0 || --G().initCount > 0)
                return 1;
            // Taking the logins out under the lock means new calls no longer find them, while the
            // logouts below run without the lock.
            logins.swap(G().logins);
            G().handles.clear();
            G().initialised = false;
            G().disconnect = nullptr;
            G().message = nullptr;
        }
        // Every logout goes out first and their answers are awaited
        // together, all within one limit: devices that froze cost that
        // limit once, not a logout's whole wait each. A logout finds the
        // link and room within what is left of it (the first ones at most
        // their own wait each); the closing cuts what still goes out.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReleaseMs);
        std::vector<std::pair<std::shared_ptr<Link>, uint32_t>> asked;
        for (auto& [id, link] : logins) {
            // ceil keeps 0.4 ms left from rounding down to 0. With kReleaseMs 2000, a first logout
            // that uses its full 1000 ms leaves the second at most 1000 ms, and later ones
            // whatever remains, down to 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int wait = int(std::clamp<int64_t>(left, 0, kLogoutTimeoutMs));
            uint32_t number = 0;
            // A logout that did not go out is not awaited, but its link is still closed below.
            if (link->Ask(kLogout, {}, nullptr, wait, wait, &number))
                asked.emplace_back(link, number);
        }
        for (auto& [link, number] : asked)
            link->Await(number, deadline, nullptr, nullptr);
        // Each Close joins a receive thread. stopping_ keeps those threads from reporting a
        // disconnect, and the callback has already been cleared.
        for (auto& [id, link] : logins)
            link->Close();
        return 1;
    });
}

PALLNET_API int Pallnet_SetNetworkParams(const uint8_t* record)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        if (!record)
            return 0;
        // The record must hold twelve 32-bit words; only words 0, 1 and 4 are used. A value of 0
        // or less keeps the current setting, and only later logins take the new values.
        int32_t words[12];
        std::memcpy(words, record, sizeof words);
        std::lock_guard<std::mutex> lock(G().mu);
        if (words[0] > 0)
            G().settings.connectMs = words[0];
        if (words[1] > 0)
            G().settings.keepAliveMs = words[1];
        if (words[4] > 0)
            G().settings.deadMs = words[4];
        return 1;
    });
}

PALLNET_API int Pallnet_Login(const char* address, uint16_t port, const char* user, const char* password,
                              uint8_t* deviceRecord, int* error)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        int dummy = 0;
        // err points at the caller's slot or at a local one, so the code below stores through it
        // either way.
        int* err = error ? error : &dummy;
        // The login's fields hold 31 bytes of each; a longer text is refused
        // rather than sent cut, which a device holding the cut text would
        // accept.
        if (!user || !password || strnlen(user, kCredentialField) >= kCredentialField ||
            strnlen(password, kCredentialField) >= kCredentialField) {
            *err = PALLNET_ERR_ACCOUNT;
            return 0;
        }
        Settings settings;
        int login;
        {
            std::lock_guard<std::mutex> lock(G().mu);
            settings = G().settings;
            // The login id is taken before connecting. A failed login leaves it unused.
            login = G().NewHandle();
        }
        const int fd = Connect(address, port, settings.connectMs);
        if (fd < 0) {
            *err = PALLNET_ERR_CONNECT;
            return 0;
        }
        auto link = std::make_shared<Link>(login, fd, settings);
        // The receive thread starts before the login request, because that thread is the one that
        // reads the reply.
        link->Start();
        Writer w;
        w.Text(user, kCredentialField).Text(password, kCredentialField);
        int32_t status = 0;
        std::vector<uint8_t> reply;
        // The wait uses connectMs, not the command time-out. A dead link maps to a protocol error;
        // anything else that failed to answer maps to a time-out.
        if (!link->Request(kLogin, w.bytes, settings.connectMs, &status, &reply)) {
            *err = link->Dead() ? PALLNET_ERR_PROTOCOL : PALLNET_ERR_TIMEOUT;
            link->Close();
            return 0;
        }
        // Status -1 is reported as an account error. Any other nonzero status, or a reply shorter
        // than the device record, is a protocol error.
        if (status != 0 || reply.size() < PALLNET_DEVICE_RECORD_SIZE) {
            *err = status == -1 ? PALLNET_ERR_ACCOUNT : PALLNET_ERR_PROTOCOL;
            link->Close();
            return 0;
        }
        if (deviceRecord)
            std::memcpy(deviceRecord, reply.data(), PALLNET_DEVICE_RECORD_SIZE);
        {
            std::lock_guard<std::mutex> lock(G().mu);
            // Only now does the login become visible to other calls. Until here no other thread
            // could reach the link.
            G().logins[login] = link;
        }
        *err = 0;
        return login;
    });
}

PALLNET_API int Pallnet_Logout(int login)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        std::shared_ptr<Link> link;
        {
            std::lock_guard<std::mutex> lock(G().mu);
            auto it = G().logins.find(login);
            if (it == G().logins.end())
                return 0;
            link = it->second;
            // The login and its stream handles are removed before the logout goes out, so
            // concurrent calls with them fail at once instead of using a closing link.
            G().logins.erase(it);
            for (auto h = G().handles.begin(); h != G().handles.end();)
                h = h->second.link == link ? G().handles.erase(h) : std::next(h);
        }
        // The outcome is ignored: the link is closed and 1 returned even when the device never
        // answered.
        link->Command(kLogout, {}, nullptr, kLogoutTimeoutMs, kLogoutTimeoutMs);
        link->Close();
        return 1;
    });
}

PALLNET_API int Pallnet_SetMessageCallback(PALLNET_MESSAGE_CALLBACK cb, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        std::lock_guard<std::mutex> lock(G().mu);
        // One callback for all logins. The receive threads read it under the global lock for each
        // alarm push.
        G().message = cb;
        G().messageUser = user;
        return 1;
    });
}

PALLNET_API int Pallnet_StartAlarm(int login)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link)
            return 0;
        // Alarms are switched on before the request, so an alarm pushed right after the device's
        // reply is not dropped. They are switched off again if the request fails.
        link->SetAlarms(true);
        if (link->Command(kAlarmOn, {}))
            return 1;
        link->SetAlarms(false);
        return 0;
    });
}

PALLNET_API int Pallnet_StopAlarm(int login)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link)
            return 0;
        const bool ok = link->Command(kAlarmOff, {});
        // Alarms are turned off locally whatever the device answers, so no further alarm reaches
        // the callback.
        link->SetAlarms(false);
        return ok ? 1 : 0;
    });
}

PALLNET_API int Pallnet_StartLive(int login, int channel, intptr_t, int streamCode)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link)
            return 0;
        Writer w;
        w.I32(channel).I32(streamCode);
        // The live stream starts without a data callback. Data arriving before
        // Pallnet_SetLiveDataCallback is dropped.
        auto s = std::make_shared<Stream>();
        s->kind = StreamKind::Live;
        return StartStream(link, kLiveStart, w.bytes, s);
    });
}

PALLNET_API int Pallnet_SetLiveDataCallback(int live, PALLNET_DATA_CALLBACK cb, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        Global::HandleEntry e;
        if (!FindHandle(live, &e) || e.kind != StreamKind::Live)
            return 0;
        auto s = e.link->FindStream(e.stream);
        if (!s)
            return 0;
        // Swapped in as a new session record so a running delivery keeps the old one.
        auto copy = std::make_shared<Stream>(*s);
        copy->data = cb;
        copy->dataUser = user;
        // The copy keeps the stream's handle and its other fields. AddStream replaces the record
        // under the same device id.
        e.link->AddStream(e.stream, copy);
        return 1;
    });
}

PALLNET_API int Pallnet_StopLive(int live)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(live, StreamKind::Live, StreamKind::Live);
    });
}

PALLNET_API int Pallnet_PlaybackByFile(int login, const PALLNET_FILE* file, int, PALLNET_POS_CALLBACK pos,
                                       void* posUser, PALLNET_DATA_CALLBACK data, void* dataUser)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link || !file)
            return 0;
        Writer w;
        WriteFile(w, *file);
        // The handle returned here is accepted by Pallnet_Pause, Pallnet_Seek and
        // Pallnet_StopPlayback.
        auto s = PlaybackStream(pos, posUser, data, dataUser);
        return StartStream(link, kPlayFile, w.bytes, s);
    });
}

PALLNET_API int Pallnet_PlaybackByTime(int login, int channel, const PALLNET_TIME* start, const PALLNET_TIME* end,
                                       int, PALLNET_POS_CALLBACK pos, void* posUser, PALLNET_DATA_CALLBACK data,
                                       void* dataUser)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link || !start || !end)
            return 0;
        Writer w;
        w.I32(channel);
        WriteTime(w, *start);
        WriteTime(w, *end);
        auto s = PlaybackStream(pos, posUser, data, dataUser);
        return StartStream(link, kPlayTime, w.bytes, s);
    });
}

PALLNET_API int Pallnet_DownloadFile(int login, const PALLNET_FILE* file, const char* path,
                                     PALLNET_POS_CALLBACK cb, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link || !file || !path)
            return 0;
        auto s = std::make_shared<Stream>();
        s->kind = StreamKind::Download;
        s->pos = cb;
        s->posUser = user;
        // The file is created or truncated before the request. If the start fails, the record is
        // dropped, its destructor closes the file, and the file stays on disk, empty.
        s->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (s->fd < 0)
            return 0;
        Writer w;
        WriteFile(w, *file);
        return StartStream(link, kDownload, w.bytes, s);
    });
}

PALLNET_API int Pallnet_Pause(int playback, int pause)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        Global::HandleEntry e;
        if (!FindHandle(playback, &e) || e.kind != StreamKind::Playback)
            return 0;
        Writer w;
        // Any nonzero pause is sent as 1.
        w.U32(e.stream).I32(pause ? 1 : 0);
        return e.link->Command(kPause, w.bytes) ? 1 : 0;
    });
}

PALLNET_API int Pallnet_Seek(int playback, int posA, int posB)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        Global::HandleEntry e;
        if (!FindHandle(playback, &e) || e.kind != StreamKind::Playback)
            return 0;
        Writer w;
        w.U32(e.stream).I32(posA).I32(posB);
        return e.link->Command(kSeek, w.bytes) ? 1 : 0;
    });
}

PALLNET_API int Pallnet_StopPlayback(int handle)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        // Stops a playback or a download, since both are started as stream sessions of those
        // kinds.
        return StopStream(handle, StreamKind::Playback, StreamKind::Download);
    });
}

PALLNET_API int Pallnet_QueryFiles(int login, int channel, int kind, const PALLNET_TIME* start,
                                   const PALLNET_TIME* end, int, uint8_t* records, int bytes, int* count,
                                   int timeoutMs, int)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link || !start || !end || !records || bytes < 0 || !count)
            return 0;
        // capacity is how many whole records fit in the caller's buffer; a buffer of three and a
        // half records gives 3. It is sent to the device and also caps how many records are
        // copied.
        const uint32_t capacity = uint32_t(bytes) / sizeof(PALLNET_FILE);
        Writer w;
        w.I32(channel).I32(kind);
        WriteTime(w, *start);
        WriteTime(w, *end);
        w.U32(capacity);
        std::vector<uint8_t> reply;
        if (!link->Command(kQuery, w.bytes, &reply, timeoutMs > 0 ? timeoutMs : kCommandTimeoutMs))
            return 0;
        Reader r(reply.data(), reply.size());
        const uint32_t n = r.U32();
        if (r.failed)
            return 0;
        uint32_t got = 0;
        // Copies at most the smaller of the device's count and capacity. Records beyond that are
        // not read.
        for (; got < n && got < capacity; ++got) {
            PALLNET_FILE f{};
            f.channel = r.I32();
            const std::string name = r.Text(128);
            // The name is copied up to 127 bytes, so the zeroed record keeps a terminator.
            std::memcpy(f.name, name.data(), std::min<size_t>(name.size(), 127));
            f.sizeKb = r.U32();
            f.start = ReadTime(r);
            f.end = ReadTime(r);
            f.fileType = r.U8();
            r.Take(3);
            if (r.failed)
                return 0; // a count beyond the records sent
            std::memcpy(records + size_t(got) * sizeof f, &f, sizeof f);
        }
        *count = int(got);
        return 1;
    });
}

PALLNET_API int Pallnet_GetConfig(int login, int command, int, uint8_t* buffer, int size, int* returned, int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        // Only command 1 is served, and the buffer must hold PALLNET_CONFIG_NAMES_SIZE bytes.
        if (!link || command != 1 || !buffer || size < PALLNET_CONFIG_NAMES_SIZE)
            return 0;
        std::vector<uint8_t> reply;
        if (!link->Command(kChannelNames, {}, &reply, timeoutMs > 0 ? timeoutMs : kCommandTimeoutMs) ||
            reply.size() < 32 * 32)
            return 0;
        std::memset(buffer, 0, PALLNET_CONFIG_NAMES_SIZE);
        // The reply holds 32 names of 32 bytes each. Each output record gets the channel index as
        // 4 bytes, then up to 31 name bytes, with zeros after. For example, channel 3 reads reply
        // bytes 96 to 126.
        for (int i = 0; i < 32; ++i) {
            uint8_t* rec = buffer + i * PALLNET_CONFIG_NAME_RECORD;
            std::memcpy(rec, &i, 4);
            std::memcpy(rec + 4, reply.data() + i * 32, 31);
        }
        if (returned)
            *returned = PALLNET_CONFIG_NAMES_SIZE;
        return 1;
    });
}

PALLNET_API int Pallnet_GetDeviceState(int login, int command, uint8_t* buffer, int size, int* returned, int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        // Only command 2 is served, and the buffer must hold PALLNET_STATE_SIZE bytes.
        if (!link || command != 2 || !buffer || size < PALLNET_STATE_SIZE)
            return 0;
        std::vector<uint8_t> reply;
        if (!link->Command(kTalkFormats, {}, &reply, timeoutMs > 0 ? timeoutMs : kCommandTimeoutMs))
            return 0;
        Reader r(reply.data(), reply.size());
        const uint32_t n = r.U32();
        // room is how many records fit after the leading 4-byte count. Records beyond it are
        // neither read nor copied.
        const uint32_t room = (PALLNET_STATE_SIZE - 4) / PALLNET_STATE_RECORD;
        std::memset(buffer, 0, PALLNET_STATE_SIZE);
        int32_t count = 0;
        for (uint32_t i = 0; i < n && i < room; ++i) {
            int32_t rec[3] = {r.I32(), r.I32(), r.I32()};
            if (r.failed)
                return 0;
            std::memcpy(buffer + 4 + i * PALLNET_STATE_RECORD, rec, sizeof rec);
            ++count;
        }
        if (r.failed)
            return 0;
        // The count goes in the first 4 bytes. returned covers the count plus the filled records.
        std::memcpy(buffer, &count, 4);
        if (returned)
            *returned = 4 + count * PALLNET_STATE_RECORD;
        return 1;
    });
}

PALLNET_API int Pallnet_Ptz(int login, int channel, int command, int p1, int p2, int p3, int stop)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link)
            return 0;
        Writer w;
        // The six values are sent as given, in this order.
        w.I32(channel).I32(command).I32(p1).I32(p2).I32(p3).I32(stop);
        return link->Command(kPtz, w.bytes) ? 1 : 0;
    });
}

PALLNET_API int Pallnet_SetTalkEncoding(int login, int command, const uint8_t* record)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link || command != 2 || !record)
            return 0;
        int32_t words[3];
        // The record holds three 32-bit words, which are sent unchanged. Word 0 sets the code for
        // later talk frames, and only after the device accepted the request.
        std::memcpy(words, record, sizeof words);
        Writer w;
        w.I32(words[0]).I32(words[1]).I32(words[2]);
        if (!link->Command(kTalkEncoding, w.bytes))
            return 0;
        link->SetTalkCode(AudioCodeOfType(words[0]));
        return 1;
    });
}

PALLNET_API int Pallnet_StartTalk(int login, PALLNET_TALK_CALLBACK cb, void* user)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        auto link = FindLogin(login);
        if (!link)
            return 0;
        auto s = std::make_shared<Stream>();
        s->kind = StreamKind::Talk;
        s->talk = cb;
        s->talkUser = user;
        // Copied at start, so a later Pallnet_SetTalkEncoding does not change this session.
        s->audioCode = link->TalkCode();
        return StartStream(link, kTalkStart, {}, s);
    });
}

PALLNET_API int Pallnet_StopTalk(int talk)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        return StopStream(talk, StreamKind::Talk, StreamKind::Talk);
    });
}

PALLNET_API int Pallnet_SendTalk(int talk, const char* data, int length)
{
    return halvex::GuardExport<int>(-1, [&]() -> int {
        Global::HandleEntry e;
        if (!FindHandle(talk, &e) || e.kind != StreamKind::Talk || !data || length <= 0)
            return -1;
        const auto* p = reinterpret_cast<const uint8_t*>(data);
        const size_t n = size_t(length);
        Writer w;
        w.U32(e.stream);
        size_t payload = 0;
        // Input that starts with the 8-byte frame header is read as a run of frames, and only
        // their payloads are sent; anything else is sent raw. Two frames of 160 bytes each, 336
        // bytes in all, send 320 bytes and return 320.
        if (n >= 8 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xF0) {
            // Frames of the common format: only their payloads travel.
            size_t off = 0;
            while (off + 8 <= n && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 && p[off + 3] == 0xF0) {
                const size_t len = size_t(p[off + 6]) | size_t(p[off + 7]) << 8;
                // A frame whose length runs past the input ends the scan, and neither it nor
                // anything after it is sent. If the first frame already overruns, only the stream
                // id goes out and 0 is returned.
                if (off + 8 + len > n)
                    break;
                w.Bytes(p + off + 8, len);
                payload += len;
                off += 8 + len;
            }
        } else {
            w.Bytes(p, n);
            payload = n;
        }
        // The payload must fit the body limit once the 4-byte stream id is added.
        if (payload > kMaxBody - 4)
            return -1;
        // Request number 0 with no pending entry means no reply is awaited. The default waits
        // apply, so a busy link can hold the caller up to kSendTimeoutMs for the gate and as long
        // again for room.
        if (!e.link->Send(Encode(kTalkData, 0, 0, w.bytes)))
            return -1;
        return int(payload);
    });
}

PALLNET_API int Pallnet_Search(uint8_t* buffer, int size, int* returned, int timeoutMs)
{
    return halvex::GuardExport<int>(0, [&]() -> int {
        // Sends one UDP query to each target and collects replies until every target has answered
        // or the time is up. Targets come from PALLNET_SEARCH_TARGETS, a list of address:port
        // entries separated by commas or spaces, or else a local default.
        if (!buffer || size < 0 || !returned)
            return 0;
        std::vector<sockaddr_in> targets;
        const char* env = std::getenv("PALLNET_SEARCH_TARGETS");
        std::string list = env && *env ? env : "127.0.0.1:37020";
        for (char& c : list)
            if (c == ',')
                c = ' ';
        size_t pos = 0;
        while (pos < list.size()) {
            const size_t end = list.find(' ', pos);
            const std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? list.size() : end + 1;
            // rfind takes the last colon. Entries without a colon, with a port outside 1 to 65535,
            // or with a bad IPv4 address are skipped.
            const size_t colon = item.rfind(':');
            if (item.empty() || colon == std::string::npos)
                continue;
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            const long port = std::strtol(item.c_str() + colon + 1, nullptr, 10);
            if (port <= 0 || port > 65535 || inet_pton(AF_INET, item.substr(0, colon).c_str(), &sa.sin_addr) != 1)
                continue;
            sa.sin_port = htons(uint16_t(port));
            targets.push_back(sa);
        }
        if (targets.empty())
            return 0;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        // A process-wide query number lets replies to an earlier search be ignored.
        static std::atomic<uint32_t> nextQuery{1};
        const uint32_t number = nextQuery++;
        const std::vector<uint8_t> query = Encode(kSearch, number, 0, {});
        // sendto errors are ignored. A target that cannot be reached simply never answers.
        for (const sockaddr_in& t : targets)
            ::sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&t), sizeof t);
        const size_t room = size_t(size) / PALLNET_SEARCH_RECORD;
        size_t found = 0;
        std::vector<bool> answered(targets.size(), false);
        size_t answers = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 3000);
        // Ends early once every target has answered. A reply from an address not in the list is
        // still stored but counts for no target.
        while (answers < targets.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A poll time-out or error loops back to the deadline check.
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                continue;
            MessageReader mr;
            mr.Append(buf, size_t(n));
            Message m;
            // Only the first message in a datagram is read. It must be a search reply carrying
            // this query's number.
            if (mr.Next(&m) != MessageReader::Result::Message || m.kind != (kSearch | kReplyBit) || m.request != number)
                continue;
            for (size_t i = 0; i < targets.size(); ++i) {
                if (!answered[i] && targets[i].sin_addr.s_addr == from.sin_addr.s_addr &&
                    targets[i].sin_port == from.sin_port) {
                    answered[i] = true;
                    ++answers;
                }
            }
            Reader r(m.body.data(), m.body.size());
            const std::string address = r.Text(16);
            const uint32_t port = r.U32();
            const std::string mac = r.Text(40);
            const std::string type = r.Text(64);
            // A short reply is skipped. Once the buffer is full, later replies still count as
            // answers but are not stored.
            if (r.failed || found >= room)
                continue;
            // Record layout: the address at 0 (up to 15 bytes), the port at 16, the mac text at 52
            // and the type text at 92, each zero-terminated by the memset.
            uint8_t* rec = buffer + found * PALLNET_SEARCH_RECORD;
            std::memset(rec, 0, PALLNET_SEARCH_RECORD);
            std::memcpy(rec, address.data(), std::min<size_t>(address.size(), 15));
            const int32_t p32 = int32_t(port);
            std::memcpy(rec + 16, &p32, 4);
            std::memcpy(rec + 52, mac.data(), std::min<size_t>(mac.size(), 39));
            std::memcpy(rec + 92, type.data(), std::min<size_t>(type.size(), 63));
            ++found;
        }
        ::close(fd);
        *returned = int(found * PALLNET_SEARCH_RECORD);
        // Returns 1 only if at least one device was stored; returned is set in both cases.
        return found > 0 ? 1 : 0;
    });
}

} // extern "C"
