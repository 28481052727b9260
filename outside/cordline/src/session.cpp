/*
 * Runs one RTSP client session on its own worker thread. Start checks the URL and credentials,
 * launches Run and blocks until the handshake (connect, OPTIONS, DESCRIBE, one SETUP per RTP
 * medium, then PLAY when asked) reports a result. Run then enters Loop, which polls the RTSP
 * socket, any UDP sockets and a wake pipe, sends keep-alives, watches for silence and passes RTP
 * packets to the data callback. Other threads reach the worker only through state guarded by
 * mutex_ and a byte written to the pipe: Control hands over one request at a time for the worker
 * to send, and Stop raises the stop flag, writes the pipe and joins. Every request goes out
 * through SendRequest, and DrainBuffer splits the incoming byte stream into replies and
 * interleaved frames.
 */
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace cordline {

namespace {

// Send buffer size for sockets made by Connect; 0 or less leaves the system default. Set through
// SetSendBufferForTest and read at every connection attempt.
std::atomic<int> g_sendBufferForTest{0};

// Counted in packets, not bytes: at most this many RTP packets are queued in early_ before
// playing_ is set, and the rest are dropped.
constexpr size_t kEarlyLimit = 8192;          // packets held while PLAY is answered
// Bytes added to rbuf_ for each recv; the buffer is shrunk back to what actually arrived.
constexpr size_t kReadChunk = 65536;
// Receive buffer asked for on each RTP socket, so bursts survive while callbacks hold the worker;
// the system may grant less.
constexpr int kUdpSocketBuffer = 4 * 1024 * 1024;

// Compares only the addresses and ignores ports. Sockets of different families never match, so an
// IPv4 sender is not the same host as an IPv6 peer even when the IPv6 address maps that IPv4
// address.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// Port in host byte order, or -1 for a family other than IPv4 or IPv6.
int PortOf(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// Refuses bytes below 0x20 and DEL, which could split or forge header lines in a request. Bytes of
// 0x80 and above pass.
bool HasControlCharacters(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// Two lower-case hex digits per byte, so 8 bytes give a 16-character text. Each thread seeds its
// own generator once, so no lock is needed.
std::string RandomHex(size_t bytes)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", unsigned(rng() & 0xFF));
        out += b;
    }
    return out;
}

// Closing twice is harmless, because the descriptor is set to -1 after the first close and
// negative values are skipped.
void CloseFd(int* fd)
{
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

// An empty ipv4 text or haveIpv6 == false leaves the zeroed wildcard address. Port 0 lets the
// system pick. Any family other than AF_INET is bound as IPv6. A malformed ipv4 text fails before
// bind is called.
bool BindLocal(int fd, int family, const LocalBinding& binding, uint16_t port)
{
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (!binding.ipv4.empty() && inet_pton(AF_INET, binding.ipv4.c_str(), &a.sin_addr) != 1)
            return false;
        return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (binding.haveIpv6)
        a.sin6_addr = binding.ipv6;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

} // namespace

// Uses the steady clock, so deadlines and silence checks are not moved by changes to the wall
// clock. The values only make sense as differences.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Without the pipe, wake_ stays at -1 and Start refuses with CORVAK_ERR_RESOURCE.
Session::Session(int number, CorvakMessageCallBack message, CorvakDataCallBack data, LogFunction log)
    : number_(number), messageCb_(message), dataCb_(data), log_(std::move(log))
{
    // Lives as long as the session, so Stop may write to it at any time.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

// The worker's lambda holds a shared reference, so the last reference can be dropped on the worker
// itself. Joining there would wait for the calling thread, so that case detaches instead.
Session::~Session()
{
    stopRequested_ = true;
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    CloseAll();
    CloseFd(&wake_[0]);
    CloseFd(&wake_[1]);
}

void Session::Log(int level, const std::string& text) const
{
    if (log_)
        log_(level, "[" + std::to_string(number_) + "] " + text);
}

// Events are dropped once a stop has been asked for, so callers get no callbacks after Stop.
void Session::Event(unsigned event, void* data, int v1, int v2, int v3)
{
    if (messageCb_ && !StopRequested())
        messageCb_(number_, event, data, v1, v2, v3);
}

// Returns 0 or -1 and sets *error. All checks that need no lock run first. started_ is set under
// mutex_ before the worker exists, so a second Start fails even if the first is still in its
// handshake or has failed. The call then blocks until Run records the handshake result.
int Session::Start(const std::string& url, const std::string& userAgent, int transport,
                   const std::string& credentials, const LocalBinding& binding, bool play, int* error)
{
    std::string why;
    if (transport < CORVAK_TRANSPORT_TCP || transport > CORVAK_TRANSPORT_MULTICAST) {
        Log(1, "transport " + std::to_string(transport) + " not available");
        *error = CORVAK_ERR_PARAMETER;
        return -1;
    }
    Url parsed;
    if (!ParseRtspUrl(url, &parsed, &why) || HasControlCharacters(userAgent)) {
        Log(1, "bad URL " + RedactUrl(url) + ": " + why);
        *error = CORVAK_ERR_PARAMETER;
        return -1;
    }
    std::string user, password;
    bool haveCredentials = false;
    if (!credentials.empty()) {
        // The caller may have cut the encoding short; restore the padding.
        std::string text = credentials;
        // A base64 text cut short can lack at most two padding characters. A length of 1 modulo 4
        // cannot come from any encoding, so no padding can repair it.
        if (text.size() % 4 == 1) {
            *error = CORVAK_ERR_PARAMETER;
            return -1;
        }
        // For example, a 10-character text gets "==" and becomes 12 characters before decoding.
        while (text.size() % 4)
            text += '=';
        std::string plain;
        if (!Base64Decode(text, &plain)) {
            Log(1, "credentials are not base64");
            *error = CORVAK_ERR_PARAMETER;
            return -1;
        }
        // Splits at the first colon only, so the password may contain colons. Text without a colon
        // is all user name with an empty password. Credentials passed here take precedence over
        // any user info in the URL.
        const size_t colon = plain.find(':');
        user = plain.substr(0, colon);
        password = colon == std::string::npos ? std::string() : plain.substr(colon + 1);
        haveCredentials = true;
    } else if (parsed.hasUserInfo) {
        user = parsed.user;
        password = parsed.password;
        haveCredentials = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) {
            *error = CORVAK_ERR_PARAMETER;
            return -1;
        }
        started_ = true;
        url_ = parsed;
        // Requests carry Plain(), so a password in the URL never reaches the server or the request
        // line.
        urlText_ = parsed.Plain();
        userAgent_ = userAgent.empty() ? "Cordline" : userAgent;
        transport_ = transport;
        user_ = user;
        password_ = password;
        haveCredentials_ = haveCredentials;
        binding_ = binding;
        playOnStart_ = play;
        if (wake_[0] < 0) {
            *error = CORVAK_ERR_RESOURCE;
            return -1;
        }
        Log(3, "start " + RedactUrl(url) + " transport " + std::to_string(transport));
        try {
            // The thread is started while mutex_ is held. Run takes the same lock to publish
            // startDone_, so the worker cannot report a result before workerId_ is recorded.
            worker_ = std::thread([self = shared_from_this()] { self->Run(); });
        } catch (...) {
            *error = CORVAK_ERR_RESOURCE;
            return -1;
        }
        workerId_ = worker_.get_id();
    }
    // startDone_ is set on every path through Run, so this wait ends even when the handshake
    // fails.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return startDone_; });
    *error = startError_;
    return startError_ == 0 ? 0 : -1;
}

// Sets the flag before writing the pipe, so a worker woken by the byte always sees the flag. A
// full non-blocking pipe drops the byte, but unread bytes already wake the worker.
void Session::RequestStop()
{
    stopRequested_ = true;
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
}

// Safe to call when never started, which returns success. The join runs under stopMutex_, so
// concurrent Stop calls do not join the same thread twice.
int Session::Stop(int* error)
{
    RequestStop();
    std::thread::id workerId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            *error = 0;
            return 0;
        }
        workerId = workerId_;
    }
    // Joining from the worker would wait for itself. The stop flag alone makes Loop tear down and
    // return once the callback returns.
    if (workerId == std::this_thread::get_id()) {
        // Called from one of our own callbacks: the worker ends after it returns.
        *error = 0;
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (worker_.joinable())
            worker_.join();
    }
    // The result is read after the join, so the worker has finished writing it. A 2xx TEARDOWN
    // answer is success, whatever happened before. A failed start or a lost server gives BASE+445,
    // no answer at all gives BASE+443, and any other status maps through StatusError with phase
    // 440, so 503 gives BASE+446 and 404 gives BASE+404.
    if (teardownStatus_ >= 200 && teardownStatus_ < 300) {
        *error = 0;
        return 0;
    }
    if (startError_ != 0 || lost_)
        *error = CORVAK_ERR_RTSP_BASE + 445;
    else if (teardownStatus_ == 0)
        *error = CORVAK_ERR_RTSP_BASE + 443;
    else
        *error = StatusError(440, teardownStatus_);
    return -1;
}

// Order matters: the teardown after a failed handshake runs before startDone_ is published, so
// Start returns only after the device was told to end its session.
void Session::Run()
{
    int error = Handshake();
    if (error != 0) {
        Log(1, "start failed, error " + std::to_string(error));
        // A start that failed or was stopped after SETUP leaves the device a
        // session it keeps until told otherwise; end it before Start returns.
        SendTeardown();
        Event(CORVAK_EVENT_ERROR, nullptr, error);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        startDone_ = true;
        startError_ = error;
        // Set with the start result, so control requests are taken as soon as Start returns.
        looping_ = error == 0;
    }
    cv_.notify_all();
    if (error == 0)
        Loop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        looping_ = false;
    }
    // Ends any Control call still waiting, with a Closed outcome, before the sockets go away.
    FinishControl(0, Outcome::Closed);
    CloseAll();
}

// Returns 0 or -1 and sets *error. controlMutex_ serializes callers, and only one request may be
// pending in control_. It is taken only while Loop runs and no stop has been asked for. The worker
// sends the request and finishes it; this thread only waits. The wait limit is a backstop: with
// requestMs 5000 it is 11000 ms, well past the worker's own reply time-out.
int Session::Control(const std::string& method, const std::string& headers, int phase, int* error)
{
    std::lock_guard<std::mutex> serial(controlMutex_);
    auto control = std::make_shared<PendingControl>();
    control->method = method;
    control->headers = headers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!looping_ || StopRequested() || control_) {
            *error = CORVAK_ERR_STATE;
            return -1;
        }
        control_ = control;
    }
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The worker gives up on the answer after the request time-out; this bound only guards against a lost wake.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(2 * timing_.requestMs + 1000), [&] { return control->done; })) {
        // Clears the slot only if it still holds this request, so a later request that has already
        // taken the slot is left alone.
        if (control_ == control)
            control_.reset();
        *error = PhaseError(phase, Outcome::ReplyTimeout);
        return -1;
    }
    if (control->outcome != Outcome::Ok) {
        *error = PhaseError(phase, control->outcome);
        return -1;
    }
    if (control->status < 200 || control->status >= 300) {
        *error = StatusError(phase, control->status);
        return -1;
    }
    *error = 0;
    return 0;
}

// Runs on the worker each pass of Loop. A cseq of -1 marks a request not yet sent, so each one
// goes out once. The request is sent outside mutex_, so Control callers are not held up by a slow
// send.
void Session::SendPendingControl()
{
    std::shared_ptr<PendingControl> control;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!control_ || control_->cseq >= 0)
            return;
        control = control_;
    }
    int cseq = 0;
    const Outcome out = SendRequest(control->method, aggregateUrl_, control->headers, &cseq);
    if (out != Outcome::Ok) {
        FinishControl(0, out);
        return;
    }
    // Lets HandleRtp queue packets that arrive before the PLAY answer rather than dropping them.
    if (control->method == "PLAY")
        playRequested_ = true;   // packets may come ahead of the answer
    std::lock_guard<std::mutex> lock(mutex_);
    control->cseq = cseq;
    control->sentMs = NowMs();
}

// Status 0 goes with every outcome other than Ok. The swap empties control_ under the lock, so a
// reply that arrives after a time-out cannot finish the same request twice.
void Session::FinishControl(int status, Outcome outcome)
{
    std::shared_ptr<PendingControl> control;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        control.swap(control_);
        if (!control)
            return;
        control->status = status;
        control->outcome = outcome;
        control->done = true;
    }
    cv_.notify_all();
    // A successful PLAY sent through Control starts playback just as the handshake PLAY does:
    // report it, then deliver the queued packets in order of arrival.
    if (outcome == Outcome::Ok && control->method == "PLAY" && status >= 200 && status < 300 && !playing_) {
        playing_ = true;
        everPlayed_ = true;
        Event(CORVAK_EVENT_PLAY, nullptr, int(media_.size()));
        while (!early_.empty() && !StopRequested()) {
            auto item = std::move(early_.front());
            early_.pop_front();
            HandleRtp(item.first, item.second.data(), item.second.size());
        }
    }
}

void Session::CloseAll()
{
    CloseFd(&fd_);
    for (Media& m : media_) {
        CloseFd(&m.rtpFd);
        CloseFd(&m.rtcpFd);
    }
}

// Codes are BASE plus phase plus a step for each outcome. For example, phase 410 with ReplyTimeout
// gives BASE+413, and phase 420 with Closed gives BASE+425. Stopped always gives BASE+406,
// whatever the phase.
int Session::PhaseError(int phase, Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Ok:
        return 0;
    case Outcome::SendTimeout:
        return CORVAK_ERR_RTSP_BASE + phase + 1;
    case Outcome::SendError:
        return CORVAK_ERR_RTSP_BASE + phase + 2;
    case Outcome::ReplyTimeout:
        return CORVAK_ERR_RTSP_BASE + phase + 3;
    case Outcome::Malformed:
        return CORVAK_ERR_RTSP_BASE + phase + 4;
    case Outcome::Closed:
        return CORVAK_ERR_RTSP_BASE + phase + 5;
    case Outcome::Stopped:
        return CORVAK_ERR_RTSP_BASE + 406;
    }
    return CORVAK_ERR_RTSP_BASE + phase;
}

// 401 and 404 keep their own codes in every phase. Any other status gives BASE plus phase plus 6,
// for example 500 during SETUP gives BASE+426.
int Session::StatusError(int phase, int status) const
{
    if (status == 401)
        return CORVAK_ERR_RTSP_BASE + 401;
    if (status == 404)
        return CORVAK_ERR_RTSP_BASE + 404;
    return CORVAK_ERR_RTSP_BASE + phase + 6;
}

void SetSendBufferForTest(int bytes)
{
    g_sendBufferForTest.store(bytes);
}

// Tries each resolved address in turn until one connects, all within one deadline of connectMs. A
// wake byte ends the wait early. AI_NUMERICSERV keeps getaddrinfo from looking up a service name,
// because the port is always digits.
bool Session::Connect(int* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(url_.port);
    if (::getaddrinfo(url_.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
        Log(1, "cannot resolve " + url_.host);
        *error = CORVAK_ERR_CONNECT;
        return false;
    }
    const int64_t deadline = NowMs() + timing_.connectMs;
    for (addrinfo* ai = list; ai && !StopRequested(); ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (const int bytes = g_sendBufferForTest.load(); bytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        // Binding is needed when a local address is set for this family or a TCP port range is
        // given. Otherwise the socket connects unbound.
        const bool bindWanted = ai->ai_family == AF_INET ? !binding_.ipv4.empty() : binding_.haveIpv6;
        bool bound = !bindWanted && binding_.tcpPortMin <= 0;
        if (binding_.tcpPortMin > 0) {
            // A port of the range that is free now; the walk starts at a random place so
            // sessions started together do not all race for the first one.
            const int span = binding_.tcpPortMax - binding_.tcpPortMin + 1;
            // With tcpPortMin 40000 and tcpPortMax 40009, span is 10, and a random first value of
            // 7 tries 40007, 40008, 40009, 40000 and so on. At most 4096 ports are tried per
            // address.
            const int first = int(std::random_device{}() % unsigned(span));
            for (int k = 0; k < span && k < 4096 && !bound; ++k)
                bound = BindLocal(fd, ai->ai_family, binding_, uint16_t(binding_.tcpPortMin + (first + k) % span));
        } else if (bindWanted) {
            bound = BindLocal(fd, ai->ai_family, binding_, 0);
        }
        if (!bound) {
            Log(1, "cannot bind the local address");
            ::close(fd);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            const int wait = int(std::max<int64_t>(0, deadline - NowMs()));
            // The poll must return exactly 1 ready descriptor, and it must be the socket. A wake
            // byte, a time-out or both being ready leaves rc non-zero, and the socket is closed.
            // SO_ERROR then tells whether the connection actually succeeded.
            if (::poll(p, 2, wait) == 1 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
            }
        }
        if (rc == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::memcpy(&peer_, ai->ai_addr, ai->ai_addrlen);
            peerLength_ = ai->ai_addrlen;
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    if (fd_ < 0) {
        *error = StopRequested() ? CORVAK_ERR_RTSP_BASE + 406 : CORVAK_ERR_CONNECT;
        Log(1, "cannot connect to " + url_.host + ":" + std::to_string(url_.port));
        return false;
    }
    return true;
}

// Returns an empty text until a challenge has been taken, so the first request of a session goes
// without credentials. The nonce count rises once per Digest request and is reset when a new
// challenge is taken. Each request gets a fresh 16-digit cnonce.
std::string Session::AuthorizationFor(const std::string& method, const std::string& uri)
{
    if (!haveCredentials_ || challenge_.scheme == Challenge::Scheme::None)
        return {};
    if (challenge_.scheme == Challenge::Scheme::Basic)
        return "Authorization: " + BasicAuthorization(user_, password_) + "\r\n";
    ++nonceCount_;
    return "Authorization: " +
           DigestAuthorization(user_, password_, challenge_, method, uri, RandomHex(8), nonceCount_) + "\r\n";
}

Session::Outcome Session::CutShort(size_t sent, Outcome outcome)
{
    // A request that went out part way leaves the server inside it: whatever
    // went next would be read as its rest. One that found no room for its
    // whole limit shows a server that takes nothing any more, though it may
    // still stream: every later request would wait its limit and fail, and
    // the media would keep the silence check from ever firing. Either way
    // nothing more goes out on this connection; the session ends as a lost
    // server, and the caller's reconnect takes over.
    if (!cut_) {
        // Only the writing side is shut, so replies and interleaved media can still be read. cut_
        // then makes SendRequest refuse every later request with SendError and makes Loop end.
        cut_ = true;
        ::shutdown(fd_, SHUT_WR);
        Log(1, sent > 0 ? "a request went out part way; the connection is closed"
                        : "a request got no byte out within its limit; the connection is closed");
    }
    return outcome;
}

// Waits for room with poll until the deadline, and retries on EAGAIN and EINTR. MSG_NOSIGNAL turns
// a closed peer into EPIPE instead of SIGPIPE. The poll result is not needed, because the loop
// checks the deadline again.
Session::Outcome Session::SendAll(const std::string& data, int64_t deadlineMs)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return CutShort(sent, Outcome::SendError);
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0)
            return CutShort(sent, Outcome::SendTimeout);
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, int(left));
    }
    return Outcome::Ok;
}

// Each call takes the next CSeq, even if the send later fails. `extra` must be whole header lines,
// each ending in CRLF; the blank line is added here. A negative deadlineMs means requestMs from
// now.
Session::Outcome Session::SendRequest(const std::string& method, const std::string& uri,
                                      const std::string& extra, int* cseq, int64_t deadlineMs)
{
    if (fd_ < 0 || cut_)
        return Outcome::SendError;
    *cseq = ++cseq_;
    std::string request = method + " " + uri + " RTSP/1.0\r\n";
    request += "CSeq: " + std::to_string(*cseq) + "\r\n";
    request += "User-Agent: " + userAgent_ + "\r\n";
    request += AuthorizationFor(method, uri);
    if (!sessionId_.empty() && method != "DESCRIBE")
        request += "Session: " + sessionId_ + "\r\n";
    request += extra;
    request += "\r\n";
    return SendAll(request, deadlineMs >= 0 ? deadlineMs : NowMs() + timing_.requestMs);
}

// Returns true on EAGAIN or EINTR with nothing read, so a false poll wake-up is not taken as a
// closed connection. A recv of 0 or a hard error sets peerClosed_, which keeps SendTeardown from
// writing.
bool Session::FillBuffer()
{
    const size_t old = rbuf_.size();
    rbuf_.resize(old + kReadChunk);
    const ssize_t n = ::recv(fd_, rbuf_.data() + old, kReadChunk, 0);
    if (n > 0) {
        rbuf_.resize(old + size_t(n));
        lastActivityMs_ = NowMs();
        return true;
    }
    rbuf_.resize(old);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    peerClosed_ = true;
    return false;
}

// Consumes every complete item at the front of rbuf_ and keeps a partial one for the next read.
// waitCseq -1 means no caller waits, so every reply is dispatched by CSeq. Interleaved frames are
// delivered in place before the buffer is compacted. Returns false on an unreadable reply, or on
// stray bytes before playback, when no media is expected.
bool Session::DrainBuffer(int waitCseq, Response* response, bool* gotReply)
{
    *gotReply = false;
    size_t offset = 0;
    bool ok = true;
    while (offset < rbuf_.size()) {
        Message message;
        size_t used = 0;
        std::string why;
        const Parsed parsed = ParseNext(rbuf_.data() + offset, rbuf_.size() - offset, &message, &used, &why);
        if (parsed == Parsed::NeedMore)
            break;
        if (parsed == Parsed::Error) {
            Log(1, "unreadable reply: " + why);
            ok = false;
            break;
        }
        if (parsed == Parsed::Garbage) {
            if (!playing_) {
                Log(1, "unexpected bytes instead of a reply");
                ok = false;
                break;
            }
            offset += used;
            continue;
        }
        if (parsed == Parsed::Interleaved) {
            HandleInterleaved(message.channel, rbuf_.data() + offset + message.payloadOffset, message.payloadLength);
            offset += used;
            continue;
        }
        offset += used;
        int cseq = -1;
        if (const std::string* c = message.response.Header("CSeq"))
            cseq = std::atoi(c->c_str());
        // A reply with no CSeq counts as the awaited one when a caller waits. The loop stops
        // there, and any bytes after it stay in rbuf_ for the next call.
        if (waitCseq >= 0 && (cseq == waitCseq || cseq < 0)) {
            *response = std::move(message.response);
            *gotReply = true;
            break;
        }
        int controlCseq = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (control_)
                controlCseq = control_->cseq;
        }
        // A reply that belongs to no known request counts as a keep-alive answer, but only while
        // playing. Outside playback it is dropped without a word.
        if (cseq >= 0 && cseq == teardownCseq_) {
            teardownStatus_ = message.response.status;
        } else if (cseq >= 0 && cseq == controlCseq) {
            FinishControl(message.response.status, Outcome::Ok);
        } else if (playing_ && message.response.status >= 200 && message.response.status < 300) {
            Event(CORVAK_EVENT_KEEPALIVE, nullptr, message.response.status);
        } else if (playing_) {
            Log(2, "keep-alive answered " + std::to_string(message.response.status));
        }
    }
    rbuf_.erase(rbuf_.begin(), rbuf_.begin() + std::ptrdiff_t(offset));
    return ok;
}

// closing is for the teardown path: the stop flag is ignored and the wake pipe is left out of the
// poll. The pipe may still hold the stop byte and would otherwise end the wait at once, so the
// wait runs on the socket alone until the deadline.
Session::Outcome Session::ReadReply(int cseq, int64_t deadlineMs, Response* response, bool closing)
{
    while (true) {
        bool got = false;
        if (!DrainBuffer(cseq, response, &got))
            return Outcome::Malformed;
        if (got)
            return Outcome::Ok;
        if (StopRequested() && !closing)
            return Outcome::Stopped;
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0)
            return Outcome::ReplyTimeout;
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(p, closing ? 1 : 2, int(left));
        if (n < 0 && errno != EINTR)
            return Outcome::Closed;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Runs also on POLLHUP or POLLERR, so a closed or failed socket is noticed through the
            // recv result.
            if (!FillBuffer())
                return Outcome::Closed;
        }
    }
}

// Returns Ok with the last response whenever a reply was read, including a final 401; callers
// judge the status. challenge_ outlives this call, so later requests send credentials from their
// first attempt.
Session::Outcome Session::Exchange(const std::string& method, const std::string& uri,
                                   const std::string& extra, Response* response)
{
    // One retry after a challenge, one more when the server calls the nonce stale.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int cseq = 0;
        Outcome out = SendRequest(method, uri, extra, &cseq);
        if (out != Outcome::Ok)
            return out;
        // Recorded so SendTeardown can still learn the session from a SETUP answer that never
        // arrived here.
        unansweredMethod_ = method;
        unansweredCseq_ = cseq;
        out = ReadReply(cseq, NowMs() + timing_.requestMs, response);
        if (out != Outcome::Ok)
            return out;
        unansweredCseq_ = -1;
        if (response->status != 401 || !haveCredentials_)
            return Outcome::Ok;
        Challenge next;
        if (!ParseChallenges(response->Headers("WWW-Authenticate"), &next))
            return Outcome::Ok;
        const bool firstChallenge = challenge_.scheme == Challenge::Scheme::None;
        const bool stale = next.scheme == Challenge::Scheme::Digest && next.stale;
        // A second 401 that does not call the nonce stale means the credentials themselves were
        // refused, so retrying would not help.
        if (!firstChallenge && !stale)
            return Outcome::Ok;  // the credentials were refused
        if (!firstChallenge && attempt >= 2)
            return Outcome::Ok;
        challenge_ = next;
        nonceCount_ = 0;
    }
    return Outcome::Ok;
}

// Needs an even RTP port with the next odd port free for RTCP. For udpPortMin 5001 and udpPortMax
// 5010, firstEven is 5002 and pairs is 4, so 5002, 5004, 5006 and 5008 are tried from a random
// start. Without a range, up to 64 system-chosen ports are tried, and odd ones are thrown away.
bool Session::OpenUdpPair(Media* media, int* error)
{
    const int family = peer_.ss_family;
    // With a range, walk its even ports from a random place; without one, let the system pick.
    const bool ranged = binding_.udpPortMin > 0;
    const int firstEven = (binding_.udpPortMin + 1) & ~1;
    const int pairs = ranged ? std::max(0, (binding_.udpPortMax - firstEven + 1) / 2) : 64;
    const int offset = ranged && pairs > 0 ? int(std::random_device{}() % unsigned(pairs)) : 0;
    for (int attempt = 0; attempt < pairs && attempt < 4096; ++attempt) {
        int rtp = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (rtp < 0)
            break;
        const int wanted = ranged ? firstEven + 2 * ((offset + attempt) % pairs) : 0;
        // In a range, a busy port moves on to the next pair. Without a range, a failed bind to
        // port 0 will fail again, so the search stops.
        if (!BindLocal(rtp, family, binding_, uint16_t(wanted))) {
            ::close(rtp);
            if (ranged)
                continue;
            break;
        }
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        ::getsockname(rtp, reinterpret_cast<sockaddr*>(&local), &len);
        const int port = PortOf(local);
        int rtcp = -1;
        // Port 65535 is excluded because it has no port above it for RTCP.
        if (port > 0 && port % 2 == 0 && port < 65535) {
            rtcp = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (rtcp >= 0 && !BindLocal(rtcp, family, binding_, uint16_t(port + 1)))
                CloseFd(&rtcp);
        }
        if (rtcp < 0) {
            ::close(rtp);
            continue;
        }
        ::setsockopt(rtp, SOL_SOCKET, SO_RCVBUF, &kUdpSocketBuffer, sizeof kUdpSocketBuffer);
        media->rtpFd = rtp;
        media->rtcpFd = rtcp;
        media->localPort = port;
        return true;
    }
    Log(1, "no local UDP port pair");
    *error = CORVAK_ERR_RTSP_BASE + 407;
    return false;
}

// Drops the unicast pair opened for SETUP and binds fresh sockets to the group's own ports on the
// wildcard address. SO_REUSEADDR lets other receivers share those ports. Both ports must be
// positive. On failure of the second socket the first is closed, so nothing leaks.
bool Session::JoinMulticast(Media* media, const TransportReply& reply, int* error)
{
    const int family = peer_.ss_family;
    CloseFd(&media->rtpFd);
    CloseFd(&media->rtcpFd);
    int fds[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const int port = i == 0 ? reply.port0 : reply.port1;
        int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bool ok = fd >= 0 && port > 0 && BindLocal(fd, family, LocalBinding{}, uint16_t(port));
        if (ok && family == AF_INET) {
            ip_mreq m{};
            ok = inet_pton(AF_INET, reply.destination.c_str(), &m.imr_multiaddr) == 1;
            // Sets the local interface for the IPv4 group when an IPv4 address is configured. An
            // IPv6 group uses interface 0, which leaves the choice to the system.
            if (!binding_.ipv4.empty())
                inet_pton(AF_INET, binding_.ipv4.c_str(), &m.imr_interface);
            ok = ok && ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        } else if (ok) {
            ipv6_mreq m{};
            ok = inet_pton(AF_INET6, reply.destination.c_str(), &m.ipv6mr_multiaddr) == 1 &&
                 ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
        }
        if (!ok) {
            if (fd >= 0)
                ::close(fd);
            CloseFd(&fds[0]);
            Log(1, "cannot join the multicast group");
            *error = CORVAK_ERR_RTSP_BASE + 407;
            return false;
        }
        fds[i] = fd;
    }
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &kUdpSocketBuffer, sizeof kUdpSocketBuffer);
    media->rtpFd = fds[0];
    media->rtcpFd = fds[1];
    media->localPort = reply.port0;
    media->serverPort0 = media->serverPort1 = -1;  // senders are checked by host only
    return true;
}

// Returns 0 or an error code. Sessions, sockets and media are kept as they are on failure so Run
// can send the TEARDOWN. Phases 410 (OPTIONS and DESCRIBE), 420 (SETUP) and 430 (PLAY) select the
// error codes.
int Session::Handshake()
{
    int error = 0;
    if (!Connect(&error))
        return error;
    baseUrl_ = urlText_;
    Response reply;

    // OPTIONS tells which keep-alive the server takes; a server without it still plays.
    Outcome out = Exchange("OPTIONS", urlText_, {}, &reply);
    if (out != Outcome::Ok)
        return PhaseError(410, out);
    // Exchange has already answered any challenge, so a 401 here means the credentials failed.
    // Other failures of OPTIONS are tolerated.
    if (reply.status == 401)
        return StatusError(410, 401);
    if (reply.status >= 200 && reply.status < 300)
        if (const std::string* pub = reply.Header("Public"))
            keepAliveWithGetParameter_ = pub->find("GET_PARAMETER") != std::string::npos;

    out = Exchange("DESCRIBE", urlText_, "Accept: application/sdp\r\n", &reply);
    if (out != Outcome::Ok)
        return PhaseError(410, out);
    if (reply.status < 200 || reply.status >= 300)
        return StatusError(410, reply.status);
    Sdp sdp;
    std::string why;
    if (!ParseSdp(reply.body, &sdp, &why)) {
        Log(1, "unreadable description: " + why);
        return PhaseError(410, Outcome::Malformed);
    }
    // The first non-empty header wins, Content-Base before Content-Location. Each must be a valid
    // RTSP URL because it becomes part of every later request line.
    for (const char* name : {"Content-Base", "Content-Location"}) {
        const std::string* base = reply.Header(name);
        if (base && !base->empty()) {
            Url check;
            if (!ParseRtspUrl(*base, &check, &why) || HasControlCharacters(*base))
                return PhaseError(410, Outcome::Malformed);
            baseUrl_ = *base;
            break;
        }
    }
    for (const SdpMedia& m : sdp.media) {
        // A prefix match, so profiles such as RTP/AVP/TCP are also taken. Media without a payload
        // type are skipped, and at most 8 are kept.
        if (m.proto.rfind("RTP/AVP", 0) != 0 || m.payloadType < 0 || media_.size() >= 8)
            continue;
        Media media;
        media.sdp = m;
        media.controlUrl = ResolveControl(baseUrl_, m.control);
        // Control URLs go into request lines, so a space or control character could split or forge
        // a request. Such a description is refused as malformed.
        if (HasControlCharacters(media.controlUrl) || media.controlUrl.find(' ') != std::string::npos)
            return PhaseError(410, Outcome::Malformed);
        media_.push_back(std::move(media));
    }
    if (media_.empty()) {
        Log(1, "no RTP media in the description");
        return PhaseError(410, Outcome::Malformed);
    }
    aggregateUrl_ = sdp.control.empty() ? baseUrl_ : ResolveControl(baseUrl_, sdp.control);
    if (HasControlCharacters(aggregateUrl_) || aggregateUrl_.find(' ') != std::string::npos)
        return PhaseError(410, Outcome::Malformed);

    const MediaHeader header = BuildMediaHeader(sdp);
    CorvakSdpInfo info{};
    info.size = int32_t(sizeof info);
    info.mediaCount = int32_t(media_.size());
    const std::string hex = HexUpper(header.data(), header.size());
    // Copies the 80 hex digits of the 40-byte header together with their terminating NUL.
    std::memcpy(info.mediaHeader, hex.c_str(), hex.size() + 1);
    // info.sdp points into reply.body, which is reused by the following SETUP calls, so the
    // pointer is only valid during this callback.
    info.sdp = reply.body.c_str();
    info.sdpLength = int32_t(reply.body.size());
    Event(CORVAK_EVENT_DESCRIBE, &info, info.mediaCount);

    bool multicast = transport_ == CORVAK_TRANSPORT_MULTICAST;
    for (size_t i = 0; i < media_.size(); ++i) {
        Media& m = media_[i];
        if (StopRequested())
            return PhaseError(420, Outcome::Stopped);
        std::string transport;
        const bool tcp = transport_ == CORVAK_TRANSPORT_TCP || transport_ == CORVAK_TRANSPORT_TCP_FRAMED;
        if (tcp) {
            // Channels are numbered per medium, so medium 1 asks for "interleaved=2-3".
            transport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * i) + "-" + std::to_string(2 * i + 1);
        } else {
            // Multicast also gets a unicast pair here. JoinMulticast replaces it, and a refused
            // multicast reuses it for the unicast retry.
            if (m.rtpFd < 0 && !OpenUdpPair(&m, &error))
                return error;
            transport = multicast ? "RTP/AVP;multicast"
                                  : "RTP/AVP;unicast;client_port=" + std::to_string(m.localPort) + "-" +
                                        std::to_string(m.localPort + 1);
        }
        out = Exchange("SETUP", m.controlUrl, "Transport: " + transport + "\r\n", &reply);
        if (out != Outcome::Ok)
            return PhaseError(420, out);
        if (multicast && reply.status == 461) {
            // The server does not multicast: take the stream over unicast UDP.
            Log(2, "multicast refused, using unicast UDP");
            multicast = false;
            // Repeats the same medium with multicast off; the loop's increment restores i.
            --i;
            continue;
        }
        if (reply.status < 200 || reply.status >= 300)
            return StatusError(420, reply.status);
        const std::string* sessionHeader = reply.Header("Session");
        // The session id is taken from the first SETUP only. Later SETUPs join it through the
        // Session header that SendRequest adds.
        if (sessionId_.empty()) {
            int timeout = 60;
            if (!sessionHeader || !ParseSession(*sessionHeader, &sessionId_, &timeout)) {
                Log(1, "SETUP answered without a usable session");
                return CORVAK_ERR_RTSP_BASE + 420;
            }
            sessionTimeout_ = timeout;
        }
        TransportReply tr;
        const std::string* transportHeader = reply.Header("Transport");
        // The reply must be interleaved exactly when TCP was asked for, because a mismatch would
        // leave the media with no socket to arrive on.
        if (!transportHeader || !ParseTransport(*transportHeader, &tr) || tr.interleaved != tcp) {
            Log(1, "SETUP answered with an unusable transport");
            return CORVAK_ERR_RTSP_BASE + 420;
        }
        if (tcp) {
            // Channels follow the server's answer when it names any, otherwise the ones that were
            // asked for.
            m.channel0 = tr.channel0 >= 0 ? tr.channel0 : int(2 * i);
            m.channel1 = tr.channel0 >= 0 ? tr.channel1 : int(2 * i + 1);
        } else if (tr.multicast) {
            if (tr.destination.empty() || tr.port0 <= 0 || !JoinMulticast(&m, tr, &error))
                return error ? error : CORVAK_ERR_RTSP_BASE + 420;
        } else {
            m.serverPort0 = tr.serverPort0;
            m.serverPort1 = tr.serverPort1;
        }
        Event(CORVAK_EVENT_SETUP, nullptr, int(i), tcp ? m.channel0 : m.localPort);
        // The SSRC announced in SETUP counts as reported, so HandleRtp does not announce it again
        // from the first packet.
        if (tr.ssrc) {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", *tr.ssrc);
            m.ssrcAnnounced = true;
            Event(CORVAK_EVENT_SSRC, text, int(i));
        }
    }

    if (!playOnStart_) {
        Log(3, "set up, " + std::to_string(media_.size()) + " media, waiting for PLAY");
        return 0;
    }
    // Plays from the start of the stream without an end. Packets that arrive before this answer
    // were queued in early_ by HandleRtp.
    out = Exchange("PLAY", aggregateUrl_, "Range: npt=0.000-\r\n", &reply);
    if (out != Outcome::Ok)
        return PhaseError(430, out);
    if (reply.status < 200 || reply.status >= 300)
        return StatusError(430, reply.status);
    // A stop during PLAY returns an error so Run tears the session down before Start returns.
    if (StopRequested())
        return PhaseError(430, Outcome::Stopped);
    playing_ = true;
    everPlayed_ = true;
    Log(3, "playing, " + std::to_string(media_.size()) + " media, session time-out " +
               std::to_string(sessionTimeout_) + " s");
    Event(CORVAK_EVENT_PLAY, nullptr, int(media_.size()));
    while (!early_.empty() && !StopRequested()) {
        auto item = std::move(early_.front());
        early_.pop_front();
        HandleRtp(item.first, item.second.data(), item.second.size());
    }
    return 0;
}

// Frames on a channel that no medium uses are dropped. An even channel carries RTP and the odd one
// carries RTCP.
void Session::HandleInterleaved(uint8_t channel, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < media_.size(); ++i) {
        if (media_[i].channel0 == channel) {
            HandleRtp(i, data, size);
            return;
        }
        if (media_[i].channel1 == channel) {
            HandleRtcp(data, size);
            return;
        }
    }
}

// Invalid packets are dropped before anything reads their bytes. The first valid packet of each
// medium announces its SSRC (bytes 8 to 11, most significant first) as 8 upper-case hex digits.
void Session::HandleRtp(size_t mediaIndex, const uint8_t* data, size_t size)
{
    if (!ValidRtp(data, size))
        return;
    Media& m = media_[mediaIndex];
    if (!m.ssrcAnnounced) {
        char text[16];
        const uint32_t ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
        std::snprintf(text, sizeof text, "%08X", ssrc);
        m.ssrcAnnounced = true;
        Event(CORVAK_EVENT_SSRC, text, int(mediaIndex));
    }
    if (IsEndMark(data, size))
        endMarkSeen_ = true;
    if (!playing_) {
        // Packets are queued only while a PLAY is expected, either at start or through Control.
        // The queue is bounded by kEarlyLimit.
        if (early_.size() < kEarlyLimit && (playOnStart_ || playRequested_))
            early_.emplace_back(mediaIndex, std::vector<uint8_t>(data, data + size));
        return;
    }
    const CorvakDataCallBack dataCb = dataCb_.load();
    if (StopRequested() || !dataCb)
        return;
    // The framed form adds a 4-byte prefix with the length of the whole frame, low byte first. A
    // 1400-byte packet gives a total of 1404 = 0x057C, so bytes 2 and 3 are 0x7C and 0x05. Frames
    // beyond 65535 bytes cannot carry their length and are dropped.
    if (transport_ == CORVAK_TRANSPORT_TCP_FRAMED) {
        const size_t total = size + 4;
        if (total > 0xFFFF)
            return;
        frame_.assign(4, 0);
        frame_[0] = 3;
        frame_[1] = 0;
        frame_[2] = uint8_t(total & 0xFF);
        frame_[3] = uint8_t(total >> 8);
        frame_.insert(frame_.end(), data, data + size);
        // Bytes 12 to 15 of the frame are bytes 8 to 11 of the packet copied after the 4-byte
        // prefix, and they are replaced by fixed values.
        frame_[12] = 0x55;
        frame_[13] = 0x66;
        frame_[14] = 0x77;
        frame_[15] = 0x88;
    } else {
        frame_.assign(data, data + size);
    }
    // frame_ is reused between packets, so the pointer is only valid during the callback.
    dataCb(number_, int(mediaIndex), 0, frame_.data(), int(frame_.size()));
}

// Reads at most 256 datagrams per call so one busy socket cannot starve the RTSP socket or other
// media. The socket is non-blocking, so an empty queue returns at once.
void Session::ReadUdp(size_t mediaIndex, int fd, bool rtcp)
{
    std::vector<uint8_t> buffer(65536);
    for (int i = 0; i < 256 && !StopRequested(); ++i) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        // Only the server may feed the session.
        if (!SameHost(from, peer_))
            continue;
        const Media& m = media_[mediaIndex];
        // A positive server port must also match. Multicast media set these to -1 and are checked
        // by host only.
        const int expected = rtcp ? m.serverPort1 : m.serverPort0;
        if (expected > 0 && PortOf(from) != expected)
            continue;
        if (!rtcp)
            HandleRtp(mediaIndex, buffer.data(), size_t(n));
        else
            HandleRtcp(buffer.data(), size_t(n));
        lastActivityMs_ = NowMs();
    }
}

// GET_PARAMETER goes to the aggregate URL and is used only when OPTIONS listed it as supported;
// otherwise OPTIONS goes to the start URL. The answer is matched later in DrainBuffer.
void Session::SendKeepAlive()
{
    int cseq = 0;
    const Outcome out = SendRequest(keepAliveWithGetParameter_ ? "GET_PARAMETER" : "OPTIONS",
                                    keepAliveWithGetParameter_ ? aggregateUrl_ : urlText_, {}, &cseq);
    if (out != Outcome::Ok)
        Log(1, "keep-alive not sent");
}

void Session::SendTeardown()
{
    // Nothing reaches the server over a connection it closed or one a cut request left.
    if (fd_ < 0 || cut_ || peerClosed_)
        return;
    // One limit for all of it: the answer to a SETUP still out, the send and the answer.
    const int64_t deadline = NowMs() + timing_.teardownMs;
    // A SETUP with no answer yet may still have made a session on the server, so its answer is
    // awaited to learn the id. It shares the same deadline as the TEARDOWN.
    if (sessionId_.empty() && unansweredCseq_ >= 0 && unansweredMethod_ == "SETUP") {
        // The server may have made the session already: its answer names it.
        Log(3, "waiting for the SETUP answer to end its session");
        Response reply;
        const Outcome out = ReadReply(unansweredCseq_, deadline, &reply, true);
        const std::string* header = reply.Header("Session");
        std::string id;
        int timeout = 0;
        if (out == Outcome::Ok && reply.status >= 200 && reply.status < 300 && header &&
            ParseSession(*header, &id, &timeout))
            sessionId_ = id;
    }
    if (sessionId_.empty())
        return;
    int cseq = 0;
    // Recorded before sending, matching the CSeq that SendRequest will take, so DrainBuffer can
    // credit an answer read by another path.
    teardownCseq_ = cseq_ + 1;
    if (SendRequest("TEARDOWN", aggregateUrl_, {}, &cseq, deadline) != Outcome::Ok) {
        Log(1, "TEARDOWN not sent");
        return;
    }
    Response reply;
    const Outcome out = ReadReply(cseq, deadline, &reply, true);
    if (out == Outcome::Ok)
        teardownStatus_ = reply.status;
    Log(3, "TEARDOWN answered " + std::to_string(teardownStatus_));
}

// Runs until a stop, a lost connection, an unreadable reply, silence or a cut request. A
// keep-alive is sent every half session time-out: 60 s gives every 30000 ms. Silence ends the loop
// after the full time-out, bounded between 1000 ms and maxSilenceMs. Poll waits at most 250 ms so
// control requests and deadlines are checked often.
void Session::Loop()
{
    const int64_t keepAliveMs = std::max<int64_t>(500, int64_t(sessionTimeout_) * 1000 / 2);
    const int64_t silenceMs = std::clamp<int64_t>(int64_t(sessionTimeout_) * 1000, 1000, timing_.maxSilenceMs);
    lastActivityMs_ = NowMs();
    nextKeepAliveMs_ = lastActivityMs_ + keepAliveMs;
    std::vector<pollfd> fds;
    // Bytes that came with the PLAY reply.
    Response ignoredReply;
    bool gotReply = false;
    // Bytes that arrived with the PLAY answer are handled before the first poll. A failure here
    // skips the loop and reports a lost server.
    bool healthy = DrainBuffer(-1, &ignoredReply, &gotReply);
    while (healthy) {
        if (StopRequested()) {
            // A stop ends the session politely. lost_ stays false, and no loss event is reported.
            SendTeardown();
            return;
        }
        const int64_t now = NowMs();
        if (now - lastActivityMs_ >= silenceMs) {
            Log(1, "server silent for " + std::to_string(now - lastActivityMs_) + " ms");
            break;
        }
        // A quiet stream is not yet a lost server: ask it once before giving up.
        const bool probeDue = now - lastActivityMs_ >= silenceMs / 2 && lastProbeMs_ < lastActivityMs_;
        SendPendingControl();
        {
            bool late = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A control request that had its answer time ends here, so its Control caller
                // returns before the larger backstop wait.
                late = control_ && control_->cseq >= 0 && now - control_->sentMs >= timing_.requestMs;
            }
            if (late)
                FinishControl(0, Outcome::ReplyTimeout);
        }
        if (now >= nextKeepAliveMs_ || probeDue) {
            SendKeepAlive();
            nextKeepAliveMs_ = now + keepAliveMs;
            lastProbeMs_ = now;
        }
        if (cut_)
            break;
        const int64_t wait = std::clamp<int64_t>(
            std::min(nextKeepAliveMs_, lastActivityMs_ + silenceMs) - now, 0, 250);
        // The order is wake pipe, RTSP socket, then RTP and RTCP of each medium that has them. The
        // read pass below walks the same order with k, so both loops must skip the same closed
        // descriptors.
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({fd_, POLLIN, 0});
        for (const Media& m : media_) {
            if (m.rtpFd >= 0)
                fds.push_back({m.rtpFd, POLLIN, 0});
            if (m.rtcpFd >= 0)
                fds.push_back({m.rtcpFd, POLLIN, 0});
        }
        const int n = ::poll(fds.data(), fds.size(), int(wait));
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            // Draining the pipe and polling again brings the loop back to the stop and control
            // checks at its top.
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!FillBuffer()) {
                Log(1, "the server closed the connection");
                break;
            }
            Response ignored;
            bool got = false;
            if (!DrainBuffer(-1, &ignored, &got))
                break;
            // Callbacks may hold the thread for a while; that is not the server's silence.
            lastActivityMs_ = NowMs();
        }
        size_t k = 2;
        for (size_t i = 0; i < media_.size(); ++i) {
            if (media_[i].rtpFd >= 0) {
                if (fds[k].revents & POLLIN)
                    ReadUdp(i, media_[i].rtpFd, false);
                ++k;
            }
            if (media_[i].rtcpFd >= 0) {
                if (fds[k].revents & POLLIN)
                    ReadUdp(i, media_[i].rtcpFd, true);
                ++k;
            }
        }
    }
    // Every way out of the loop below is a loss of the server; a stop returns from inside the
    // loop.
    lost_ = true;
    // A server gone quiet may still hold the session: end it before the
    // loss is reported, so a reconnect does not find the old one there.
    SendTeardown();
    CloseFd(&fd_);
    if (StopRequested())
        return;
    // A server that closes after the last packet of a recording has ended the stream, not lost it.
    if (endMarkSeen_ || endReported_)
        EndOfStream();
    else
        Event(CORVAK_EVENT_HEARTBEAT_TIMEOUT, nullptr, 0);
}

// A BYE ends the stream but not the loop. Playback continues until the server closes the
// connection or goes silent.
void Session::HandleRtcp(const uint8_t* data, size_t size)
{
    if (RtcpHasBye(data, size)) {
        Log(3, "the server said goodbye");
        EndOfStream();
    }
}

// Reports the end once per session, whether it came from a BYE, an end mark or both.
void Session::EndOfStream()
{
    if (endReported_)
        return;
    endReported_ = true;
    Event(CORVAK_EVENT_END, nullptr, 0);
}

} // namespace cordline
