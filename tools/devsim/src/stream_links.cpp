// The device end of stream links: one accept thread, one thread per
// connection, each following the plan that was current when it was accepted.
#include "devsim/stream_links.h"

#include "service_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "wire.h"

namespace devsim {

// `mu` and `cv` guard and signal plan, requests, accepted and gone. `connMu` separately guards the
// `conns` list shared by the accept thread, the connection threads and Stop.
struct StreamServer::Impl {
    struct Conn {
        int fd = -1;
        std::thread thread;
    };

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    StreamPlan plan;
    std::vector<Request> requests;
    int accepted = 0;
    // Counts connections that ended because the client left or a send failed; an end caused by
    // stop is not counted.
    int gone = 0;

    int listenFd = -1;
    // Stop writes one byte to `wake[1]`. Nothing ever reads `wake[0]`, so it stays readable and
    // every waiter sees the stop.
    int wake[2] = {-1, -1};
    uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread acceptThread;
    std::mutex connMu;
    std::list<Conn> conns;

    // 1 readable, 0 the server stops.
    int WaitReadable(int fd)
    {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            // When both descriptors are ready, stop wins. A hang-up on `fd` counts as readable, so
            // the following recv reports that the client left.
            return r > 0 && !(fds[1].revents & POLLIN) ? 1 : 0;
        }
    }

    // 1 done, 0 stopped, -1 the client left.
    int ReadExact(int fd, uint8_t* p, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            if (WaitReadable(fd) == 0)
                return 0;
            const ssize_t k = recv(fd, p + got, n - got, 0);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return -1;
            got += size_t(k);
        }
        return 1;
    }

    static bool SendAll(int fd, const std::vector<uint8_t>& bytes) { return svc::SendAll(fd, bytes); }

    void NoteGone()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            ++gone;
        }
        cv.notify_all();
    }

    // Reads one request in the normal or login form (a length word first).
    // -1 when the client left or sent something else.
    int ReadRequest(int fd)
    {
        Request req;
        req.raw.resize(4);
        int r = ReadExact(fd, req.raw.data(), 4);
        if (r <= 0)
            return r;
        // The length word counts itself, so a total of 40 reads 36 more bytes. A total outside
        // kNormalHeader..kMaxRequest is treated as the client sending something else.
        const uint32_t total = wire::Be32(req.raw.data());
        if (total < wire::kNormalHeader || total > wire::kMaxRequest)
            return -1;
        req.raw.resize(total);
        r = ReadExact(fd, req.raw.data() + 4, total - 4);
        if (r <= 0)
            return r;
        ParseRequest(req.raw.data(), req.raw.size(), &req.header, &req.payload, &req.error);
        {
            std::lock_guard<std::mutex> lock(mu);
            // Tags the request with the accept count at the moment it was read.
            req.connection = accepted;
            requests.push_back(std::move(req));
        }
        cv.notify_all();
        return 1;
    }

    // Raw sends the unit as it is. Framed prefixes a length that counts itself, so a 10-byte unit
    // gives 14. Push prefixes a fixed header followed by the push command, a zero word and the
    // unit size.
    static std::vector<uint8_t> Encode(const StreamPlan& plan, const std::vector<uint8_t>& unit)
    {
        std::vector<uint8_t> out;
        switch (plan.form) {
        case StreamPlan::Form::Raw:
            return unit;
        case StreamPlan::Form::Framed:
            wire::AppendBe32(out, uint32_t(unit.size() + 4));
            break;
        case StreamPlan::Form::Push: {
            out = {kPushMagic[0], kPushMagic[1], kPushMagic[2], kPushMagic[3], 1, uint8_t(wire::kPushHeader), 1, 0x80};
            wire::AppendBe32(out, plan.pushCommand);
            wire::AppendBe32(out, 0);
            wire::AppendBe32(out, uint32_t(unit.size()));
            break;
        }
        }
        out.insert(out.end(), unit.begin(), unit.end());
        return out;
    }

    void Serve(int fd, const StreamPlan& plan)
    {
        if (plan.waitForRequest) {
            const int r = ReadRequest(fd);
            // Only a departed client counts as gone; a stop returns without counting.
            if (r < 0)
                NoteGone();
            if (r <= 0)
                return;
        }
        if (plan.reply) {
            std::vector<uint8_t> head;
            // The reply header is a length word covering kReplyHeader plus the body, then a zero
            // word, the status and a fixed word, followed by the body.
            wire::AppendBe32(head, uint32_t(wire::kReplyHeader + plan.replyBody.size()));
            wire::AppendBe32(head, 0);
            wire::AppendBe32(head, plan.replyStatus);
            wire::AppendBe32(head, 0x040130CF);
            head.insert(head.end(), plan.replyBody.begin(), plan.replyBody.end());
            if (!SendAll(fd, head)) {
                NoteGone();
                return;
            }
        }
        for (const auto& unit : plan.units) {
            if (!SendAll(fd, Encode(plan, unit))) {
                NoteGone();
                return;
            }
        }
        if (plan.end == StreamPlan::End::Reset) {
            // The zero linger takes effect at the close in the connection thread.
            linger lg{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        if (plan.end != StreamPlan::End::Hold)
            return;
        uint8_t scratch[4096];
        // Hold discards client data until the client leaves, which is counted, or the server
        // stops, which is not.
        while (WaitReadable(fd) == 1) {
            const ssize_t k = recv(fd, scratch, sizeof scratch, 0);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                NoteGone();
                return;
            }
        }
    }

    void AcceptLoop()
    {
        while (running && WaitReadable(listenFd) == 1) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // After a failed accept, waits up to 20 ms on the wake pipe before trying again,
                // ending early on stop.
                pollfd w{wake[0], POLLIN, 0};
                poll(&w, 1, 20);
                continue;
            }
            StreamPlan current;
            {
                std::lock_guard<std::mutex> lock(mu);
                ++accepted;
                // The plan is copied per connection, so SetPlan only affects connections accepted
                // later.
                current = plan;
            }
            // `connMu` is held while the thread starts, and the thread takes it before clearing
            // `fd`, so `fd` cannot be cleared before the Conn is set up. `std::list` elements do
            // not move, so `self` stays valid until Stop clears the list after joining.
            std::lock_guard<std::mutex> lock(connMu);
            conns.emplace_back();
            Conn& conn = conns.back();
            conn.fd = fd;
            Conn* self = &conn;
            conn.thread = std::thread([this, self, fd, current] {
                Serve(fd, current);
                std::lock_guard<std::mutex> guard(connMu);
                close(fd);   // with a zero linger after End::Reset: the client sees a reset
                // Clearing `fd` under `connMu` lets Stop skip sockets already closed.
                self->fd = -1;
            });
        }
    }
};

StreamServer::StreamServer() : impl_(std::make_unique<Impl>()) {}

StreamServer::~StreamServer() { Stop(); }

bool StreamServer::Start(std::string* error)
{
    Impl& d = *impl_;
    // Records the failing step with the errno text, then calls Stop to close whatever was opened
    // so far.
    auto fail = [&](const char* what) {
        if (error != nullptr)
            *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    if (pipe2(d.wake, O_CLOEXEC) != 0)
        return fail("pipe");
    d.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d.listenFd < 0)
        return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The zeroed address leaves port 0, so the kernel picks a free loopback port; getsockname
    // reads it back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (listen(d.listenFd, 64) != 0)
        return fail("listen");
    socklen_t len = sizeof addr;
    getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    d.port = ntohs(addr.sin_port);
    d.running = true;
    d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
    return true;
}

void StreamServer::Stop()
{
    Impl& d = *impl_;
    // The order matters. Stop ends accepting first and joins the accept thread so no new
    // connection appears. It then shuts down open sockets so blocked reads return, joins each
    // connection thread, and only then closes the listening socket and the pipe. A second call
    // finds nothing left to do.
    d.running = false;
    if (d.wake[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] ssize_t k = write(d.wake[1], &byte, 1);
    }
    if (d.acceptThread.joinable())
        d.acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(d.connMu);
        for (auto& c : d.conns)
            if (c.fd != -1)
                shutdown(c.fd, SHUT_RDWR);
    }
    // The joins run outside `connMu` because each exiting thread takes it.
    for (auto& c : d.conns)
        if (c.thread.joinable())
            c.thread.join();
    d.conns.clear();
    for (int* fd : {&d.listenFd, &d.wake[0], &d.wake[1]}) {
        if (*fd != -1) {
            close(*fd);
            *fd = -1;
        }
    }
}

uint16_t StreamServer::Port() const { return impl_->port; }

void StreamServer::SetPlan(StreamPlan plan)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Applies only to connections accepted after this call.
    impl_->plan = std::move(plan);
}

std::vector<Request> StreamServer::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

bool StreamServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

int StreamServer::Accepted() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->accepted;
}

int StreamServer::ClientsGone() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->gone;
}

bool StreamServer::WaitForClientsGone(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mu);
    // Counts only clients that left or failed a send, not connections ended by Stop.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->gone >= count; });
}

} // namespace devsim
