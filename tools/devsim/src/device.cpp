// The device server: one accept thread, one thread per connection. Each
// connection reads whole requests, records them, and answers through the
// command table, unless a scripted action says otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "credentials.h"
#include "devsim/control_commands.h"
#include "devsim/devsim.h"
#include "wire.h"
#include "zan_wire_constants.h"

namespace devsim {

// ---- scripted actions ------------------------------------------------------

Action Action::Status(uint32_t status, std::optional<uint32_t> extra)
{
    // Answers with a fixed status, and optionally an extra word, instead of running the handler.
    Action a;
    a.status = status;
    a.extra = extra;
    return a;
}

// Answers with the challenge status and the Base64 of the text. Dispatch also stores the raw text
// on the link, so the next login there is checked in the Hmac form.
Action Action::Challenge(std::string text)
{
    Action a;
    a.challenge = std::move(text);
    return a;
}

// Closes the link without answering.
Action Action::Drop()
{
    Action a;
    a.kind = Kind::Drop;
    return a;
}

// Closes the link with a reset and no answer.
Action Action::Reset()
{
    Action a;
    a.kind = Kind::Reset;
    return a;
}

// Sends no answer, then reads and discards input until the client leaves or the device stops.
Action Action::Stall()
{
    Action a;
    a.kind = Kind::Stall;
    return a;
}

// Overrides the length field and sends no body bytes; for example, ShortLength(4) sends a header
// that claims 4 bytes.
Action Action::ShortLength(uint32_t lengthField)
{
    Action a;
    a.lengthField = lengthField;
    a.bodyBytes = 0;
    return a;
}

Action Action::LengthPastLimit()
{
    Action a;
    // One past the reply header plus kBodyLimit.
    a.lengthField = uint32_t(wire::kReplyHeader) + kBodyLimit + 1;
    a.bodyBytes = 0;
    // Keep the link open: a client that waits for the body times out
    // instead of failing at once.
    a.then = Then::Stall;
    return a;
}

// The length field counts all bodySize bytes of 0x5A, but only half of them go out before the
// close; for example, 100 gives 50 bytes sent.
Action Action::TruncatedBody(size_t bodySize)
{
    Action a;
    a.body = std::vector<uint8_t>(bodySize, 0x5A);
    a.bodyBytes = bodySize / 2;
    a.then = Then::Close;
    return a;
}

Action Action::LongChallenge(size_t decodedLength)
{
    return Challenge(std::string(decodedLength, 'c'));
}

// ---- login body ------------------------------------------------------------

std::vector<uint8_t> BuildLoginBody(const DeviceInfo& info, uint32_t userId)
{
    // A raw body is returned as it is, and every field below is ignored.
    if (info.rawBody)
        return *info.rawBody;
    const size_t length = info.bodyLength;
    // At least 92 bytes are allocated so that every fixed offset can be written even for short
    // layouts; the final resize then cuts to length. For example, length 60 keeps bytes 0 to 59,
    // so the capability bytes from 63 on are dropped.
    std::vector<uint8_t> b(std::max<size_t>(length, 92), 0);
    wire::PutBe32(b.data(), userId);
    std::memcpy(b.data() + 4, info.serial.data(), std::min<size_t>(info.serial.size(), 48));
    b[53] = info.channels;
    b[55] = info.alarmInputs;
    b[56] = info.alarmOutputs;
    b[58] = uint8_t(info.protocol >> 8);
    const uint8_t low = uint8_t(info.protocol);
    // The 80-byte layout and the short ones keep the low protocol byte and
    // the flag bytes in other places.
    if (length == 59 || length == 60 || length == 80)
        b[59] = low;
    else
        b[61] = low;
    b[63] = info.capabilities[0];
    if (length == 80) {
        b[62] = info.capabilities[1];
    } else {
        b[64] = info.capabilities[1];
        b[68] = info.capabilities[2];
        b[69] = info.capabilities[3];
    }
    // Single-byte overrides win over the fields above and grow the buffer when needed. Positions
    // at or past length are cut again by the final resize.
    for (const auto& [index, value] : info.bytes) {
        if (index >= b.size())
            b.resize(index + 1, 0);
        b[index] = value;
    }
    b.resize(length);
    return b;
}

// ---- server ----------------------------------------------------------------

namespace {

// What one connection remembers between its requests.
struct LinkState {
    // The connection's serial, copied from Conn.
    int serial = 0;
    std::string challenge;   // a challenge sent on this link and not yet answered
};

// What Dispatch decided: whether to answer, the reply, optional overrides of the length field and
// of how many body bytes to send, and what to do after sending.
struct Outcome {
    Action::Kind kind = Action::Kind::Answer;
    Reply reply;
    std::optional<uint32_t> lengthField;
    std::optional<size_t> bodyBytes;
    Action::Then then = Action::Then::Continue;
};

// SO_LINGER with a zero timeout makes close send a reset instead of a normal shutdown.
void ResetAndClose(int fd)
{
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that has gone into a false return instead of
// SIGPIPE.
bool SendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

} // namespace

struct Device::Impl {
    // One accepted link. done is set last by its thread, so ReapFinished only joins threads that
    // are already finishing.
    struct Conn {
        int fd = -1;
        int serial = 0;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    explicit Impl(Config c) : config(std::move(c)) {}

    // Settings and state, under `mu`.
    mutable std::mutex mu;
    // Notified after each recorded request; WaitForRequests waits on it.
    mutable std::condition_variable requestCv;
    Config config;
    std::map<uint32_t, Handler> handlers;
    std::function<bool()> loginGate;
    // A queue of actions per command. One action is used per matching request, with the
    // kAnyCommand queue as the fallback.
    std::map<uint32_t, std::deque<Action>> scripts;
    // User ids issued by successful logins and not yet logged out or forgotten.
    std::set<uint32_t> sessions;
    uint32_t nextUserId = 0;
    std::deque<Request> requests;
    // Count of accepted links; each new link's serial is this count after incrementing, so serials
    // start at 1.
    int connections = 0;

    // Sockets and threads.
    int listenFd = -1;
    int wake[2] = {-1, -1};   // readable once the device stops
    uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread acceptThread;
    // Guards conns and each Conn's fd; a descriptor is closed and set to -1 under it.
    std::mutex connMu;
    std::list<std::unique_ptr<Conn>> conns;

    // Waits until `fd` is readable. False when the device stops.
    bool WaitReadable(int fd)
    {
        for (;;) {
            // The wake pipe is polled beside the socket, so a blocked read ends as soon as Stop
            // writes.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || (fds[1].revents & POLLIN))
                return false;
            return true;
        }
    }

    // Sleeps up to `ms`, or less when the device stops.
    void WaitForStop(int ms)
    {
        // Used as an interruptible sleep: the wake pipe becoming readable cuts it short.
        pollfd fd{wake[0], POLLIN, 0};
        poll(&fd, 1, ms);
    }

    // Reads exactly n bytes, appending to `out`. False on close, error or stop.
    bool ReadExact(int fd, std::vector<uint8_t>& out, size_t n)
    {
        // On failure, out is shrunk to the bytes actually read, so ReadRequest can tell a clean
        // close (nothing read) from one inside a request.
        const size_t start = out.size();
        out.resize(start + n);
        size_t got = 0;
        while (got < n) {
            if (!WaitReadable(fd)) {
                out.resize(start + got);
                return false;
            }
            const ssize_t k = recv(fd, out.data() + start + got, n - got, 0);
            if (k < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (k <= 0) {
                out.resize(start + got);
                return false;
            }
            got += size_t(k);
        }
        return true;
    }

    enum class ReadResult { Ok, Closed, Malformed };

    // Reads one request by the framing its first bytes announce; lengths are
    // bounded before anything is allocated for them.
    ReadResult ReadRequest(int fd, std::vector<uint8_t>& raw, std::string& error)
    {
        // Two framings. A push request opens with kPushMagic and carries its content length in the
        // last 4 bytes of its header. Any other request opens with its total length, which counts
        // those first 4 bytes.
        raw.clear();
        if (!ReadExact(fd, raw, 4))
            return raw.empty() ? ReadResult::Closed : Fail(error, "connection closed inside a request");
        if (std::memcmp(raw.data(), kPushMagic, 4) == 0) {
            if (!ReadExact(fd, raw, wire::kPushHeader - 4))
                return Fail(error, "connection closed inside a push header");
            // Byte 4 is the kind and byte 5 the header length. Kind 0 is refused, and kind 1 must
            // use exactly the basic header length.
            const uint8_t kind = raw[4];
            const size_t headerLength = raw[5];
            if (kind == 0 || headerLength < wire::kPushHeader || headerLength > wire::kPushHeaderMax ||
                (kind == 1 && headerLength != wire::kPushHeader))
                return Fail(error, "bad push header");
            if (!ReadExact(fd, raw, headerLength - wire::kPushHeader))
                return Fail(error, "connection closed inside a push header");
            // Bounded by kBodyLimit before ReadExact grows the buffer, so a huge field allocates
            // nothing.
            const uint32_t content = wire::Be32(raw.data() + headerLength - 4);
            if (content > kBodyLimit)
                return Fail(error, "push content too long");
            if (!ReadExact(fd, raw, content))
                return Fail(error, "connection closed inside a push request");
            return ReadResult::Ok;
        }
        // Must lie between kNormalHeader and kMaxRequest. The 4 bytes already read are subtracted,
        // so total = 100 reads 96 more.
        const uint32_t total = wire::Be32(raw.data());
        if (total < wire::kNormalHeader || total > wire::kMaxRequest)
            return Fail(error, "request length out of range");
        if (!ReadExact(fd, raw, total - 4))
            return Fail(error, "connection closed inside a request");
        return ReadResult::Ok;
    }

    static ReadResult Fail(std::string& error, const char* text)
    {
        error = text;
        return ReadResult::Malformed;
    }

    // Keeps the newest recordLimit requests, and at least 1 even when the limit is 0. The notify
    // comes after the lock is released.
    void Record(Request req)
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            requests.push_back(std::move(req));
            while (requests.size() > std::max<size_t>(config.recordLimit, 1))
                requests.pop_front();
        }
        requestCv.notify_all();
    }

    // The exact command's queue is tried first, then kAnyCommand. Each call consumes at most one
    // action. Emptied queues stay in the map and are skipped.
    std::optional<Action> PopScript(uint32_t command)
    {
        std::lock_guard<std::mutex> lock(mu);
        for (uint32_t key : {command, kAnyCommand}) {
            auto it = scripts.find(key);
            if (it != scripts.end() && !it->second.empty()) {
                Action a = std::move(it->second.front());
                it->second.pop_front();
                return a;
            }
        }
        return std::nullopt;
    }

    // Settings are copied under mu and the gate runs without it, so a slow gate holds up only this
    // link. The checks run in order: gate, header marker, form choice, then the account match.
    Reply HandleLogin(LinkState& link, Request& req)
    {
        const RequestHeader& h = req.header;
        std::vector<Account> accounts;
        LoginPolicy policy;
        std::string challenge;
        std::function<bool()> gate;
        {
            std::lock_guard<std::mutex> lock(mu);
            accounts = config.accounts;
            policy = config.loginPolicy;
            challenge = config.challenge;
            gate = loginGate;
        }
        // Outside the lock: the device goes on answering its other links.
        if (gate && !gate())
            return {kStatusBadPassword, {}, {}};

        // IPv6 headers skip the marker check. The payload needs 48 bytes: 32 for the user field
        // and 16 for the password field.
        const bool badMarker = !h.ipv6 && (h.loginMarker != zanwire::kLoginMarker || h.loginFlag != 1);
        if (badMarker || req.payload.size() < 48) {
            req.login = LoginCheck::BadHeader;
            return {kStatusVersion, {}, {}};
        }

        cred::Form form;
        std::string key;
        // Form choice: a block-login command always uses Block. Otherwise a challenge pending on
        // this link is answered in Hmac. Then the policy may ask for the block form or send a
        // challenge. Last, the client version picks Scramble or Plain.
        if (h.command == kCmdLoginBlock) {
            form = cred::Form::Block;
            req.login = LoginCheck::Block;
        } else if (!link.challenge.empty()) {
            form = cred::Form::Hmac;
            req.login = LoginCheck::Hmac;
            // exchange empties the link's challenge, so each challenge is checked against only one
            // login.
            key = std::exchange(link.challenge, {});
        } else if (policy == LoginPolicy::BlockForm) {
            req.login = LoginCheck::AskedBlock;
            return {kStatusBlockForm, {}, {}};
        } else if (policy == LoginPolicy::Challenge) {
            req.login = LoginCheck::AskedChallenge;
            link.challenge = challenge;
            const std::string text = cred::Base64(challenge);
            return {kStatusChallenge, {}, std::vector<uint8_t>(text.begin(), text.end())};
        } else if (h.clientVersion > 0x010214CEu) {
            form = cred::Form::Scramble;
            req.login = LoginCheck::Scramble;
        } else if (h.clientVersion == 0x01001284u) {
            form = cred::Form::Plain;
            req.login = LoginCheck::Plain;
        } else {
            req.login = LoginCheck::BadVersion;
            return {kStatusVersion, {}, {}};
        }

        // Any account that matches both fields accepts the login. An account that Expected cannot
        // express in this form is skipped.
        for (const Account& account : accounts) {
            const auto expected = cred::Expected(form, account.user, account.password, key);
            if (expected && std::equal(expected->user.begin(), expected->user.end(), req.payload.begin()) &&
                std::equal(expected->password.begin(), expected->password.end(), req.payload.begin() + 32)) {
                req.credentialsAccepted = true;
                break;
            }
        }
        if (!req.credentialsAccepted)
            return {kStatusBadPassword, {}, {}};

        // Ids rise from firstUserId. Each success opens a new session, even for an account that is
        // already logged in.
        std::lock_guard<std::mutex> lock(mu);
        const uint32_t id = nextUserId++;
        sessions.insert(id);
        return {kStatusOk, {}, BuildLoginBody(config.info, id)};
    }

    Reply RunHandler(LinkState& link, Request& req)
    {
        const RequestHeader& h = req.header;
        if (h.form == HeaderForm::Login)
            return HandleLogin(link, req);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Every command but the login needs a session the device knows.
            if (h.form == HeaderForm::Normal && sessions.count(h.deviceUserId) == 0)
                return {kStatusNoSuchUser, {}, {}};
            auto it = handlers.find(h.command);
            if (it == handlers.end())
                return {kStatusUnsupported, {}, {}};
            handler = it->second;
        }
        // The handler runs outside mu, so it can call Device setters, which lock mu themselves.
        return handler(req);
    }

    // A scripted Drop, Reset or Stall returns at once without running a handler. Otherwise a
    // scripted challenge or status replaces the handler's answer. Any scripted body, extra word,
    // length field, send count and after-send step then apply on top of whichever reply was built.
    Outcome Dispatch(LinkState& link, Request& req)
    {
        Outcome out;
        std::optional<Action> action = PopScript(req.header.command);
        if (action && action->kind != Action::Kind::Answer) {
            out.kind = action->kind;
            return out;
        }
        if (action && action->challenge) {
            req.login = LoginCheck::Scripted;
            link.challenge = *action->challenge;
            const std::string text = cred::Base64(*action->challenge);
            out.reply = {kStatusChallenge, {}, std::vector<uint8_t>(text.begin(), text.end())};
        } else if (action && action->status) {
            if (req.header.form == HeaderForm::Login)
                req.login = LoginCheck::Scripted;
            out.reply = {*action->status, {}, {}};
        } else {
            out.reply = RunHandler(link, req);
        }
        if (action) {
            if (action->extra)
                out.reply.extra = action->extra;
            if (action->body)
                out.reply.body = *action->body;
            out.lengthField = action->lengthField;
            out.bodyBytes = action->bodyBytes;
            out.then = action->then;
        }
        // When neither the handler nor the script set an extra word, the device's version is used.
        if (!out.reply.extra) {
            std::lock_guard<std::mutex> lock(mu);
            out.reply.extra = config.info.version;
        }
        req.replyStatus = out.reply.status;
        return out;
    }

    // The answer as bytes: the 16-byte reply header (or, to a push request,
    // a push header whose byte 6 carries the status) and the body.
    static std::vector<uint8_t> Encode(const Request& req, const Outcome& out)
    {
        const Reply& r = out.reply;
        // The send count is clamped to the body size, so an override can only shorten what goes
        // out.
        const size_t bodyBytes = std::min(out.bodyBytes.value_or(r.body.size()), r.body.size());
        std::vector<uint8_t> bytes;
        if (req.header.form == HeaderForm::Push) {
            uint8_t head[wire::kPushHeader] = {kPushMagic[0], kPushMagic[1], kPushMagic[2], kPushMagic[3],
                                               1, uint8_t(wire::kPushHeader), uint8_t(r.status), 0x80};
            wire::PutBe32(head + 8, req.header.command);
            wire::PutBe32(head + 12, req.header.sequence);
            wire::PutBe32(head + 16, out.lengthField.value_or(uint32_t(r.body.size())));
            bytes.assign(head, head + sizeof head);
        } else {
            // The normal reply header is four big-endian words: the length (header plus body
            // unless overridden), zero, the status and the extra word.
            wire::AppendBe32(bytes, out.lengthField.value_or(uint32_t(wire::kReplyHeader + r.body.size())));
            wire::AppendBe32(bytes, 0);
            wire::AppendBe32(bytes, r.status);
            wire::AppendBe32(bytes, r.extra.value_or(0));
        }
        bytes.insert(bytes.end(), r.body.begin(), r.body.begin() + std::ptrdiff_t(bodyBytes));
        return bytes;
    }

    // Reads and drops whatever arrives until the client leaves or the
    // device stops.
    void Drain(int fd)
    {
        // Returns on end of file or a real error; EINTR and EAGAIN keep it reading.
        uint8_t scratch[4096];
        while (WaitReadable(fd)) {
            const ssize_t k = recv(fd, scratch, sizeof scratch, 0);
            if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }

    enum class End { Close, Reset };

    // Handles one request at a time. A request that cannot be read or parsed is recorded with its
    // error, and then the link closes. A clean close between requests records nothing.
    End Serve(Conn& conn)
    {
        LinkState link;
        link.serial = conn.serial;
        while (running) {
            Request req;
            req.connection = conn.serial;
            const ReadResult rr = ReadRequest(conn.fd, req.raw, req.error);
            if (rr == ReadResult::Closed)
                return End::Close;
            // A parse failure that leaves no message gets a generic one, so the error check below
            // still catches it.
            if (rr == ReadResult::Ok && !ParseRequest(req.raw.data(), req.raw.size(), &req.header,
                                                      &req.payload, &req.error) && req.error.empty())
                req.error = "unparsable request";
            if (!req.error.empty()) {
                Record(std::move(req));
                return End::Close;
            }

            const Outcome out = Dispatch(link, req);
            const std::vector<uint8_t> bytes =
                out.kind == Action::Kind::Answer ? Encode(req, out) : std::vector<uint8_t>{};
            // Recorded before the answer leaves, so a client that has its
            // reply finds its request in the list.
            Record(req);

            switch (out.kind) {
            case Action::Kind::Drop: return End::Close;
            case Action::Kind::Reset: return End::Reset;
            case Action::Kind::Stall: Drain(conn.fd); return End::Close;
            case Action::Kind::Answer: break;
            }
            if (!SendAll(conn.fd, bytes.data(), bytes.size()))
                return End::Close;
            // follow takes over the socket together with the wake descriptor; the link ends once
            // it returns.
            if (out.reply.follow) {
                out.reply.follow(conn.fd, wake[0]);
                return End::Close;
            }
            switch (out.then) {
            case Action::Then::Continue: break;
            case Action::Then::Close: return End::Close;
            case Action::Then::Reset: return End::Reset;
            case Action::Then::Stall: Drain(conn.fd); return End::Close;
            }
        }
        return End::Close;
    }

    // Closes under connMu, so Stop and DropConnections never shut down a descriptor number the
    // system has already reused. done is set only after the close.
    void RunConnection(Conn* conn)
    {
        const End end = Serve(*conn);
        {
            std::lock_guard<std::mutex> lock(connMu);
            if (end == End::Reset)
                ResetAndClose(conn->fd);
            else
                close(conn->fd);
            conn->fd = -1;
        }
        conn->done = true;
    }

    // Collects finished links under connMu but joins them outside it, so RunConnection's own
    // locking cannot wait on the join.
    void ReapFinished()
    {
        std::list<std::unique_ptr<Conn>> finished;
        {
            std::lock_guard<std::mutex> lock(connMu);
            for (auto it = conns.begin(); it != conns.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished)
            c->thread.join();
    }

    void AcceptLoop()
    {
        while (running) {
            // Returns once the device stops.
            if (!WaitReadable(listenFd))
                return;
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or a transient failure: back off instead
                // of spinning on a listener that stays readable.
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                    WaitForStop(50);
                continue;
            }
            // Reaps finished threads before each new link, so they do not pile up while the device
            // runs.
            ReapFinished();
            auto conn = std::make_unique<Conn>();
            conn->fd = fd;
            {
                std::lock_guard<std::mutex> lock(mu);
                // Under mu because ConnectionCount reads connections under mu.
                conn->serial = ++connections;
            }
            Conn* raw = conn.get();
            std::lock_guard<std::mutex> lock(connMu);
            conns.push_back(std::move(conn));
            // The thread starts only after its Conn is in the list and while connMu is held, so
            // Stop always finds it there to join.
            raw->thread = std::thread([this, raw] { RunConnection(raw); });
        }
    }
};

// Installs keep-alive and logout, the logout ending the caller's session, and then the control
// command replies. User ids start from config.firstUserId.
Device::Device(Config config) : impl_(std::make_unique<Impl>(std::move(config)))
{
    impl_->nextUserId = impl_->config.firstUserId;
    Impl* impl = impl_.get();
    impl_->handlers[kCmdKeepAlive] = [](const Request&) { return Reply{}; };
    impl_->handlers[kCmdLogout] = [impl](const Request& req) {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->sessions.erase(req.header.deviceUserId);
        return Reply{};
    };
    InstallControlCommands(*this);
}

Device::~Device() { Stop(); }

// Does nothing and returns true if the device is already running. Each failure records errno's
// text in *error when error is given and calls Stop to close what was opened. With port 0 the
// system picks the port, which getsockname reads back.
bool Device::Start(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error != nullptr)
            *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    if (impl_->running)
        return true;
    if (pipe2(impl_->wake, O_CLOEXEC) != 0)
        return fail("pipe");

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(impl_->config.port);
    if (inet_pton(AF_INET, impl_->config.host.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return fail("bad listen address");
    }
    impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0)
        return fail("socket");
    const int on = 1;
    setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (listen(impl_->listenFd, 64) != 0)
        return fail("listen");
    socklen_t len = sizeof addr;
    getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);

    impl_->running = true;
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
    return true;
}

// Order matters. running is cleared and the wake byte ends every poll. The accept thread is joined
// before conns is touched, so no link is added afterwards. Shutting down the sockets unblocks
// sends that the wake pipe cannot reach. The connection threads are joined, and only then are the
// descriptors closed.
void Device::Stop()
{
    Impl& d = *impl_;
    d.running = false;
    if (d.wake[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] ssize_t k = write(d.wake[1], &byte, 1);
    }
    if (d.acceptThread.joinable())
        d.acceptThread.join();
    {
        // Unblock connection threads that are sending.
        std::lock_guard<std::mutex> lock(d.connMu);
        for (auto& c : d.conns)
            if (c->fd != -1)
                shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& c : d.conns)
        if (c->thread.joinable())
            c->thread.join();
    d.conns.clear();
    for (int* fd : {&d.listenFd, &d.wake[0], &d.wake[1]}) {
        if (*fd != -1) {
            close(*fd);
            *fd = -1;
        }
    }
}

uint16_t Device::Port() const { return impl_->port; }
const std::string& Device::Host() const { return impl_->config.host; }

void Device::SetDeviceInfo(const DeviceInfo& info)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.info = info;
}

void Device::SetAccounts(std::vector<Account> accounts)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.accounts = std::move(accounts);
}

void Device::SetLoginPolicy(LoginPolicy policy)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.loginPolicy = policy;
}

void Device::SetChallenge(std::string challenge)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->config.challenge = std::move(challenge);
}

void Device::SetHandler(uint32_t command, Handler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (handler)
        impl_->handlers[command] = std::move(handler);
    else
        impl_->handlers.erase(command);
}

void Device::SetLoginGate(std::function<bool()> gate)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->loginGate = std::move(gate);
}

// Runs the handler directly, with no framing, session check or script, then records the request
// with the reply's status.
Reply Device::Answer(Request request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        auto it = impl_->handlers.find(request.header.command);
        if (it != impl_->handlers.end())
            handler = it->second;
    }
    Reply reply = handler ? handler(request) : Reply{kStatusUnsupported, {}, {}};
    request.replyStatus = reply.status;
    impl_->Record(std::move(request));
    return reply;
}

void Device::Script(uint32_t command, Action action)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->scripts[command].push_back(std::move(action));
}

void Device::ClearScripts()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->scripts.clear();
}

std::vector<uint32_t> Device::ActiveUsers() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return {impl_->sessions.begin(), impl_->sessions.end()};
}

void Device::ForgetUser(uint32_t deviceUserId)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sessions.erase(deviceUserId);
}

void Device::ForgetAllUsers()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sessions.clear();
}

std::vector<Request> Device::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return {impl_->requests.begin(), impl_->requests.end()};
}

size_t Device::RequestCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests.size();
}

void Device::ClearRequests()
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.clear();
}

// Counts the requests currently held, so a count above recordLimit can only end by timeout.
bool Device::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->requestCv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// Counts every link accepted since construction, including links that are already closed.
int Device::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->connections;
}

int Device::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->connMu);
    int open = 0;
    for (const auto& c : impl_->conns)
        open += c->fd != -1 ? 1 : 0;
    return open;
}

void Device::DropConnections()
{
    // The connection thread closes the socket and clears fd under connMu,
    // so a descriptor seen here is still this connection's.
    std::lock_guard<std::mutex> lock(impl_->connMu);
    // Shutting a socket down ends that link's wait, and its own thread then closes the socket.
    for (auto& c : impl_->conns)
        if (c->fd != -1)
            shutdown(c->fd, SHUT_RDWR);
}

} // namespace devsim
