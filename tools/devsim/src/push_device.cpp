/*
 * Plays a device that connects out to a server over TCP, logs on, and then serves the commands the
 * server sends back on that same connection. Each frame is a 20-byte header and a body; its
 * command, sequence and body length are big-endian words at offsets 8, 12 and 16. After a
 * successful Logon, a thread runs Serve. Serve stores keep-alive and logout frames as answers,
 * stores every other frame as a command, answers it through the Device handlers as shaped by
 * queued PushReplyScripts, and starts any hook registered for it. Tests wait on the stored lists
 * through cv_, and Stop wakes Serve through the pipe before joining it.
 */
#include "push_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "credentials.h"

namespace devsim {

namespace {

constexpr uint8_t kMagic[4] = {0xD7, 0xC9, 0xCE, 0xC4};
// A body length above 4u << 20 (4,194,304 bytes) is refused before the body buffer is allocated.
constexpr uint32_t kFrameBodyLimit = 4u << 20;

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ReadExact(int fd, uint8_t* out, size_t n, int timeoutMs, int wake = -1)
{
    // One deadline covers the whole read rather than each recv, so 20 bytes arriving as 8 and then
    // 12 share a single timeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // With wake at -1, only the first pollfd is passed to poll.
        const int r = poll(fds, wake >= 0 ? 2 : 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        // r == 0 means the deadline passed. The wake byte is not consumed, so it stays readable
        // and any later poll on the pipe returns at once.
        if (r <= 0 || (wake >= 0 && (fds[1].revents & POLLIN)))
            return false;
        const ssize_t k = recv(fd, out + got, n - got, 0);
        if (k <= 0)
            return false;
        got += size_t(k);
    }
    return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A return of 0
        // or less ends the write, and part of the bytes may already have been sent.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

int ConnectTo(const std::string& host, uint16_t port, const std::string& from)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // An optional local source address is bound before connect. host and from must be IPv4
    // literals, because inet_pton does no name lookup.
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadFrameWake(int fd, PushFrame* frame, int timeoutMs, int wake)
{
    if (!ReadExact(fd, frame->header.data(), 20, timeoutMs, wake))
        return false;
    if (std::memcmp(frame->header.data(), kMagic, 4) != 0)
        return false;
    const uint32_t length = frame->Length();
    if (length > kFrameBodyLimit)
        return false;
    frame->body.assign(length, 0);
    // A zero-length body needs no read. The body read starts its own deadline, so a whole frame
    // can take up to twice timeoutMs.
    return length == 0 || ReadExact(fd, frame->body.data(), length, timeoutMs, wake);
}

} // namespace

uint32_t PushFrame::Command() const
{
    return GetBe32(header.data() + 8);
}
uint32_t PushFrame::Sequence() const
{
    return GetBe32(header.data() + 12);
}
uint32_t PushFrame::Length() const
{
    return GetBe32(header.data() + 16);
}

std::vector<uint8_t> BuildPushLogonContent(const PushLogon& logon)
{
    // Fields sit at fixed offsets in 152 zeroed bytes. Device id (32 bytes), password (16) and
    // serial (48) are cut to their width or left zero-padded.
    std::vector<uint8_t> c(152, 0);
    PutBe32(c.data() + 4, logon.deviceUserId);
    std::memcpy(c.data() + 8, logon.deviceId.data(), std::min<size_t>(logon.deviceId.size(), 32));
    // The password is padded or cut to exactly 16 bytes before it is enciphered.
    std::vector<uint8_t> password(16, 0);
    std::memcpy(password.data(), logon.password.data(), std::min<size_t>(logon.password.size(), 16));
    const std::vector<uint8_t> ciphered = cred::BlockEncrypt(password);
    std::memcpy(c.data() + 40, ciphered.data(), 16);
    std::memcpy(c.data() + 56, logon.serial.data(), std::min<size_t>(logon.serial.size(), 48));
    // The address goes least significant byte first.
    c[112] = logon.ip[3];
    c[113] = logon.ip[2];
    c[114] = logon.ip[1];
    c[115] = logon.ip[0];
    PutBe32(c.data() + 136, logon.value136);
    PutBe32(c.data() + 140, logon.version);
    c[144] = logon.timeoutClass;
    c[145] = logon.value145;
    return c;
}

std::vector<uint8_t> BuildPushFrame(uint32_t command, uint32_t sequence, const std::vector<uint8_t>& body,
                                    uint8_t status, uint8_t flags, uint8_t type, int64_t lengthField)
{
    std::vector<uint8_t> f(20 + body.size(), 0);
    std::memcpy(f.data(), kMagic, 4);
    f[4] = type;
    f[5] = 20;
    f[6] = status;
    f[7] = flags;
    PutBe32(f.data() + 8, command);
    PutBe32(f.data() + 12, sequence);
    // A negative lengthField writes the real body size. Any other value is written as given even
    // if it disagrees with the body, which OversizeLength relies on.
    PutBe32(f.data() + 16, lengthField >= 0 ? uint32_t(lengthField) : uint32_t(body.size()));
    if (!body.empty())
        std::memcpy(f.data() + 20, body.data(), body.size());
    return f;
}

bool ReadPushFrame(int fd, PushFrame* frame, int timeoutMs)
{
    return ReadFrameWake(fd, frame, timeoutMs, -1);
}

PushDevice::PushDevice(Device& handlers) : handlers_(handlers)
{
    // If the pipe cannot be made, both ends become -1 and Serve polls only the connection.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

PushDevice::~PushDevice()
{
    Stop();
    for (int fd : wake_) {
        if (fd >= 0)
            close(fd);
    }
}

bool PushDevice::Logon(const std::string& host, uint16_t port, const PushLogon& logon, PushFrame* answer,
                       std::string* error)
{
    // Every failure path closes the connection, so fd_ is -1 again and Logon can be retried.
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        return false;
    };
    if (fd_ >= 0)
        return fail("already logged on");
    fd_ = ConnectTo(host, port, "");
    if (fd_ < 0)
        return fail("connect failed");
    if (!WriteAll(fd_, BuildPushFrame(kPushCmdLogon, 0, BuildPushLogonContent(logon))))
        return fail("send failed");
    if (!ReadFrameWake(fd_, answer, 5000, -1))
        return fail("no logon answer");
    // A status other than 1 is a rejected logon. The socket is closed and no thread starts, yet
    // Logon returns true because an answer did arrive; the caller checks answer->Status().
    if (answer->Status() != 1) {
        close(fd_);
        fd_ = -1;
        return true;
    }
    // closed_ is reset before the thread starts, so WaitForClose waits for this session and not an
    // earlier one.
    closed_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void PushDevice::Script(PushReplyScript script)
{
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(script);
}

bool PushDevice::Send(const std::vector<uint8_t>& bytes)
{
    // sendMu_ keeps frames from the serving thread and from test calls from interleaving on the
    // socket.
    std::lock_guard<std::mutex> lock(sendMu_);
    return fd_ >= 0 && WriteAll(fd_, bytes);
}

bool PushDevice::SendKeepAlive(uint32_t sequence)
{
    return Send(BuildPushFrame(kPushCmdKeepAlive, sequence, {}));
}

bool PushDevice::SendLogout(uint32_t sequence)
{
    return Send(BuildPushFrame(kPushCmdLogout, sequence, {}));
}

bool PushDevice::SendPushMessage(const std::vector<uint8_t>& body, uint32_t sequence)
{
    return Send(BuildPushFrame(kPushCmdMessage, sequence, body));
}

bool PushDevice::SendRaw(const std::vector<uint8_t>& bytes)
{
    return Send(bytes);
}

void PushDevice::Serve()
{
    for (;;) {
        PushFrame frame;
        // The read fails on timeout, peer close, bad magic, oversize length or the wake byte, and
        // any of these ends the session.
        if (!ReadFrameWake(fd_, &frame, 3600 * 1000, wake_[0]))
            break;
        const uint32_t command = frame.Command();
        // These two commands are stored as answers to the device's own sends and get no reply.
        if (command == kPushCmdKeepAlive || command == kPushCmdLogout) {
            std::lock_guard<std::mutex> lock(mu_);
            answers_.push_back(frame);
            cv_.notify_all();
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The command is recorded before it is answered, so a waiter sees it even when the
            // script stalls the reply.
            commands_.push_back(frame);
            cv_.notify_all();
        }
        AnswerCommand(frame);
        std::function<void(const PushFrame&)> hook;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = hooks_.find(command);
            if (it != hooks_.end())
                hook = it->second;
        }
        if (hook) {
            std::lock_guard<std::mutex> lock(mu_);
            // Each hook runs on its own thread so a blocking hook does not stop Serve reading. The
            // threads are kept for Stop to join.
            hookThreads_.emplace_back([hook, frame] { hook(frame); });
        }
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

void PushDevice::AnswerCommand(const PushFrame& frame)
{
    // Each command takes the oldest queued script; with none queued, a default-constructed script
    // is used.
    PushReplyScript script;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!scripts_.empty()) {
            script = scripts_.front();
            scripts_.pop_front();
        }
    }
    Request request;
    request.raw.assign(frame.header.begin(), frame.header.end());
    request.raw.insert(request.raw.end(), frame.body.begin(), frame.body.end());
    std::string error;
    // A frame that fails to parse still reaches the handlers, with the parse error set on the
    // request.
    if (!ParseRequest(request.raw.data(), request.raw.size(), &request.header, &request.payload, &error))
        request.error = error;
    const Reply reply = handlers_.Answer(request);
    // kStatusOk becomes 1 on the wire, and other statuses above 255 are clamped, so 300 is sent as
    // 255.
    const uint8_t status = reply.status == kStatusOk ? 1 : uint8_t(reply.status > 255 ? 255 : reply.status);
    using Mode = PushReplyScript::Mode;
    // The handler has already run, so its effects happen whichever mode is chosen.
    switch (script.mode) {
    case Mode::Stall:
        return;
    case Mode::Garbage:
        Send({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C});
        return;
    case Mode::Failure:
        Send(BuildPushFrame(frame.Command(), frame.Sequence(), {}, script.status, 0x01));
        return;
    case Mode::WrongSequence:
        // The sequence is unsigned, so sequence 0 is answered as 0xFFFFFFFF.
        Send(BuildPushFrame(frame.Command(), frame.Sequence() - 1, reply.body, status, 0x01));
        return;
    case Mode::OversizeLength:
        Send(BuildPushFrame(frame.Command(), frame.Sequence(), reply.body, status, 0x01, 1, 0x7FFFFFFF));
        return;
    case Mode::Late: {
        // The delay is waited on the wake pipe, so Stop cuts it short; the normal reply then
        // follows.
        pollfd fd{wake_[0], POLLIN, 0};
        poll(&fd, 1, script.delayMs);
        break;
    }
    case Mode::Normal:
        break;
    }
    Send(BuildPushFrame(frame.Command(), frame.Sequence(), reply.body, status, 0x01));
}

std::vector<PushFrame> PushDevice::Answers() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
}

bool PushDevice::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
}

std::vector<PushFrame> PushDevice::Commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

bool PushDevice::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool PushDevice::WaitForClose(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closed_.load(); });
}

int PushDevice::OpenSession(const std::string& host, uint16_t port, uint32_t command,
                            const std::vector<uint8_t>& content, PushFrame* answer, uint8_t type,
                            const std::string& from)
{
    // This connection is separate from fd_ and the serving thread. The caller owns the returned
    // descriptor and closes it, and -1 means no answer was read.
    const int fd = ConnectTo(host, port, from);
    if (fd < 0)
        return -1;
    if (!WriteAll(fd, BuildPushFrame(command, 1, content, 1, 0, type)) || !ReadFrameWake(fd, answer, 5000, -1)) {
        close(fd);
        return -1;
    }
    return fd;
}

void PushDevice::OnCommand(uint32_t command, std::function<void(const PushFrame&)> hook)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A later call replaces the hook for that command, and it applies to frames Serve reads
    // afterwards.
    hooks_[command] = std::move(hook);
}

void PushDevice::Stop()
{
    if (thread_.joinable()) {
        // The wake byte makes Serve's pending read return before the join.
        if (wake_[1] >= 0) {
            const char byte = 1;
            (void)!write(wake_[1], &byte, 1);
        }
        thread_.join();
    }
    std::vector<std::thread> hooks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Serve has been joined by now, so no more hook threads can be added. They are swapped out
        // so they are joined without holding mu_.
        hooks.swap(hookThreads_);
    }
    for (std::thread& t : hooks)
        t.join();
    // fd_ is closed only after Serve has finished, so the thread never reads a closed descriptor.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace devsim
