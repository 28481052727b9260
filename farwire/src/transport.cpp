/*
 * TPTCPClient carries one nonblocking IPv4 TCP connection for a single worker. Connect builds a
 * fresh socket, Send queues rows that point at caller text, and Poll waits on the socket and an
 * eventfd, then hands received bytes or a close to the listener and writes queued rows once the
 * socket is writable. Connect and Poll wait with the lock released, and both capture generation_
 * beforehand. Every close and every successful connect bumps generation_, so after the wait either
 * call can tell that the connection was closed or replaced. ThreadBase repeats RunOnce on its own
 * thread until Stop is called or a step answers below zero.
 */
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

namespace farwire {

TPTCPClient::TPTCPClient(ITPListener* listener)
    : listener_(listener), receiveBuffer_(new char[kReceiveSize])
{
    // If eventfd fails, wakeFd_ stays negative: Wake then does nothing and Poll waits on the
    // socket alone.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TPTCPClient::~TPTCPClient()
{
    std::lock_guard<CThreadMutex> guard(lock_);
    CloseLocked();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TPTCPClient::SetWait(int seconds, int microseconds)
{
    std::lock_guard<CThreadMutex> guard(lock_);
    waitSeconds_ = seconds;
    waitMicroseconds_ = microseconds;
}

int TPTCPClient::WaitMs() const
{
    // Microseconds are rounded up: 3 s and 0 µs give 3000 ms, and 0 s and 1 µs give 1 ms. A
    // negative total becomes 0, so poll returns at once.
    int ms = waitSeconds_ * 1000 + (waitMicroseconds_ + 999) / 1000;
    return ms < 0 ? 0 : ms;
}

void TPTCPClient::Wake()
{
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

int TPTCPClient::SetMaxQueueLength(int length)
{
    std::lock_guard<CThreadMutex> guard(lock_);
    // Any length below 1 restores the default.
    maxQueueLength_ = length >= 1 ? length : kDefaultMaxQueueLength;
    return 0;
}

size_t TPTCPClient::QueueLength()
{
    std::lock_guard<CThreadMutex> guard(lock_);
    return sendQueue_.size();
}

int TPTCPClient::ConnectFrom(const char* localHost, int localPort, const char* host, int port)
{
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        in_addr a{};
        // The local address stays 0 (any) when localHost is null or not dotted IPv4. The port is
        // kept in network order, and Connect binds only when it is nonzero.
        localAddress_ = localHost && inet_pton(AF_INET, localHost, &a) == 1 ? a.s_addr : 0;
        localPort_ = htons(static_cast<uint16_t>(localPort));
    }
    return Connect(host, port);
}

int TPTCPClient::Connect(const char* host, int port)
{
    // Dotted IPv4 only: the server address is never looked up as a name.
    in_addr address{};
    if (!host || inet_pton(AF_INET, host, &address) != 1)
        return -1;
    sockaddr_in local{};
    sockaddr_in remote{};
    uint64_t generation;
    int waitMs;
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        remoteAddress_ = address.s_addr;
        remotePort_ = htons(static_cast<uint16_t>(port));
        // Every connect starts on a new socket. The old one may already be
        // reported closed (the worker drops it only after the report), and a
        // connect on it would "succeed" on a dead connection. What was queued
        // for it goes with it.
        CloseLocked();
        // This is read after CloseLocked has bumped the counter. A Close or another Connect before
        // the final lock bumps it again, and this connect then discards its socket.
        generation = generation_;
        waitMs = WaitMs();
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = localAddress_;
        local.sin_port = localPort_;
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = remoteAddress_;
        remote.sin_port = remotePort_;
    }
    // The connect may wait for the server up to the wait time: no lock is
    // held meanwhile, so the connection can be closed, polled or queued for.
    // The new socket becomes the connection only if nobody closed or
    // replaced it in the meantime.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -103;
    if (local.sin_port != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        DebugLine("bind local address error");
        ::close(fd);
        return -10;
    }
    int size = kBufferOption;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    // The nonblocking connect usually answers EINPROGRESS. Success needs writability within waitMs
    // and a zero SO_ERROR, so a poll time-out (r == 0) counts as failure.
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, waitMs);
        } while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        connected = r > 0 && (p.revents & POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0
            && error == 0;
    }
    std::lock_guard<CThreadMutex> guard(lock_);
    // A changed generation means someone overtook this connect during the unlocked wait. The new
    // socket is closed instead of replacing theirs.
    if (!connected || generation_ != generation) {
        ::close(fd);
        return -1;
    }
    socketHandle_ = fd;
    ++generation_;
    return fd;
}

int TPTCPClient::Send(int entryTag, const char* data, int length, YQ_IAddRefAble* owner)
{
    int sequence;
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        // A full queue refuses the text before any row is taken.
        if (static_cast<int>(sendQueue_.size()) >= maxQueueLength_)
            return -1;
        DataRow* row = rowPool_.Take();
        if (!row)
            return -1;
        row->AddRef();
        row->remaining = length;
        row->entryTag = entryTag;
        row->socketHandle = socketHandle_;
        // The counter is 16 bits wide and wraps: after 65535 the next row gets 0. The returned
        // value is therefore never negative, and callers treat only negative answers as refusals.
        row->sendSequence = static_cast<uint16_t>(sendSequence_ + 1);
        sendSequence_ = static_cast<uint16_t>(sendSequence_ + 1);
        row->done = 0;
        // The row keeps the pointer, not a copy, together with owner.
        row->data = data;
        row->SetOwner(owner);
        sendQueue_.push_back(row);
        sequence = row->sendSequence;
    }
    // A Poll already waiting did not ask for POLLOUT, so it must be woken to wait again with the
    // new row in view.
    Wake();
    return sequence;
}

void TPTCPClient::ClearLocked()
{
    while (!sendQueue_.empty()) {
        DataRow* row = sendQueue_.front();
        sendQueue_.pop_front();
        row->Release();
    }
}

int TPTCPClient::ClearSendQueue()
{
    std::lock_guard<CThreadMutex> guard(lock_);
    ClearLocked();
    return 0;
}

int TPTCPClient::CloseLocked()
{
    int rc = 0;
    if (socketHandle_ >= 0) {
        rc = ::close(socketHandle_);
        socketHandle_ = -1;
    }
    // Counted even without a socket: a connect still waiting is overtaken.
    ++generation_;
    // Queued rows belong to the closed socket and are dropped with it.
    ClearLocked();
    return rc;
}

int TPTCPClient::Close()
{
    int rc;
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        rc = CloseLocked();
    }
    Wake();
    return rc;
}

int TPTCPClient::SendRaw(int, const char* data, int length)
{
    // A null or empty text counts as 0 bytes sent, without checking the socket.
    if (!data || length == 0)
        return 0;
    std::lock_guard<CThreadMutex> guard(lock_);
    if (socketHandle_ < 0) {
        DebugLine("socket invalid");
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a peer-closed socket into an error return instead of SIGPIPE.
    ssize_t n = ::send(socketHandle_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

int TPTCPClient::Poll()
{
    int fd;
    uint64_t generation;
    bool wantWrite;
    int waitMs;
    {
        std::lock_guard<CThreadMutex> guard(lock_);
        if (socketHandle_ < 0)
            return -1;
        fd = socketHandle_;
        generation = generation_;
        wantWrite = !sendQueue_.empty();
        waitMs = WaitMs();
    }
    // The lock is not held while waiting, so callers can queue text or close
    // meanwhile; both wake the wait.
    pollfd p[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
    int r = ::poll(p, wakeFd_ >= 0 ? 2 : 1, waitMs);
    if (r < 0) {
        if (errno == EINTR)
            return 0;
        DebugLine("client select error");
        return -1;
    }
    // The eventfd counter is drained so the next poll does not wake at once for an old Wake.
    if (p[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    // 1 means the wait ended with nothing ready and no wake.
    if (r == 0)
        return 1;

    std::unique_lock<CThreadMutex> guard(lock_);
    // A Close or Connect during the unlocked wait has made fd stale, so its events are ignored.
    if (socketHandle_ != fd || generation_ != generation)
        return 0; // closed or replaced while waiting
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        ssize_t n = ::recv(fd, receiveBuffer_.get(), kReceiveSize, 0);
        // Zero bytes means the peer closed the connection. EAGAIN, EWOULDBLOCK and EINTR are not
        // failures. The lock is released around OnClose because the listener may call Close or
        // Connect.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            guard.unlock();
            listener_->OnClose(tag_, fd);
            guard.lock();
            // The socket is closed here only if the listener left the same connection in place.
            if (socketHandle_ == fd && generation_ == generation)
                CloseLocked();
            return 0;
        }
        if (n > 0) {
            // OnRecv runs with the lock held and must copy what it needs before the buffer is
            // wiped.
            listener_->OnRecv(tag_, fd, receiveBuffer_.get(), static_cast<int>(n));
            // Received bytes may hold credentials.
            WipeMemory(receiveBuffer_.get(), static_cast<size_t>(n));
        }
    }
    if (p[0].revents & POLLOUT) {
        // The loop is bounded by the count taken at the start, so each pass writes at most the
        // rows that were queued then.
        size_t entries = sendQueue_.size();
        for (size_t i = 0; i < entries && !sendQueue_.empty(); ++i) {
            DataRow* row = sendQueue_.front();
            int sent = SendRaw(row->entryTag, row->data, row->remaining);
            if (sent < 0)
                break;
            // On a partial write the listener may answer 1 to drop the whole queue. Otherwise the
            // row advances: with 100 remaining and 40 sent, data moves 40 bytes, remaining becomes
            // 60 and done grows by 40. Either way writing resumes on a later Poll.
            if (sent < row->remaining) {
                int answer = listener_->OnSendResult(tag_, row->entryTag, row->sendSequence, sent);
                if (answer == 1) {
                    ClearLocked();
                } else {
                    row->data += sent;
                    row->remaining -= sent;
                    row->done += sent;
                }
                break;
            }
            // 0 reports the row fully sent before it is released.
            listener_->OnSendResult(tag_, row->entryTag, row->sendSequence, 0);
            sendQueue_.pop_front();
            row->Release();
        }
    }
    return 0;
}

// --- ThreadBase ------------------------------------------------------------------

ThreadBase::~ThreadBase()
{
    Stop();
}

bool ThreadBase::Start()
{
    std::lock_guard<std::mutex> guard(control_);
    // A thread is launched only when none is running. A thread that ended by itself is joined
    // first so its handle can be reused.
    if (stopped_ && !running_) {
        if (thread_.joinable())
            thread_.join();
        stopped_ = false;
        running_ = true;
        thread_ = std::thread([this] { Routine(); });
    }
    return true;
}

void ThreadBase::Routine()
{
    long tid = static_cast<long>(syscall(SYS_gettid));
    while (!stopped_) {
        // An exception leaving the thread would end the host process; a step
        // that throws (an allocation refused) failed, and the next one runs.
        int rc = 0;
        try {
            // rc stays 0 when the step throws, so the loop goes on.
            rc = RunOnce();
        } catch (const std::exception& e) {
            DebugLine("thread=%ld step failed: %s", tid, e.what());
        } catch (...) {
            DebugLine("thread=%ld step failed", tid);
        }
        if (rc < 0) {
            DebugLine("thread=%ld exit because of return value!", tid);
            break;
        }
    }
    stopped_ = true;
    running_ = false;
    DebugLine("thread exit: %ld", tid);
}

bool ThreadBase::Stop()
{
    std::lock_guard<std::mutex> guard(control_);
    stopped_ = true;
    // This wakes a step blocked in a wait, so the loop can see stopped_ soon.
    OnStopRequested();
    if (thread_.joinable()) {
        // A thread cannot join itself, so a stop requested from inside a step detaches it instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // a step asking its own thread to stop
        else
            thread_.join();
    }
    running_ = false;
    return true;
}

bool ThreadBase::Kill(int)
{
    return Stop();
}

} // namespace farwire
