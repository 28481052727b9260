/*
 * Provides completion-style asynchronous I/O on top of epoll. A descriptor is first bound to a
 * queue. Each operation is tried at once, and if it would block it waits in the descriptor's read
 * or write list until the queue's poller thread sees readiness. Finished operations become tasks
 * that the queue's worker threads take in order and deliver to callbacks. Descriptors that epoll
 * refuses, such as regular files, are served by workers one operation at a time. The plain variant
 * passes a callback with each operation; the Ex variant looks up a callback registered per
 * descriptor in ExRegistry when it delivers. Closing, reusing a descriptor number, or destroying
 * the queue ends a binding and completes its pending operations with ECANCELED.
 */
#include "lux_asyncio.h"

#include "lux_init.h"
#include "lux_sysinfo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>


namespace {

// Posted is a completion queued by the caller through Post; no I/O belongs to it.
enum class Code { Accept, Send, Recv, SendTo, RecvFrom, Write, Read, Posted };

// One started operation; owned by whichever list or task holds it, freed
// after its completion was delivered.
struct Op {
    Code code = Code::Posted;
    int fd = -1;
    uintptr_t user = 0;
    LUX_ASYNCIO_CALLBACK cb = nullptr;  // null: the descriptor's registered callback
    // ex set: the callback is looked up in ExRegistry at delivery, not taken from cb.
    bool ex = false;
    char* buf = nullptr;
    size_t len = 0;
    // Bytes transferred so far. For Send and Write, retries resume at this offset; for Posted it
    // holds the caller's byte count.
    size_t done = 0;
    sockaddr_storage to{};
    socklen_t toLen = 0;
    LUX_ADDR_T* from = nullptr;
    int acceptSock = -1;
    void* acceptOut = nullptr;
    // First callback argument of a Posted completion; err (0 on success) takes that place for
    // every other code.
    uint32_t posted = 0;
    uint32_t err = 0;
};

struct Queue;

// A descriptor bound to a queue.
struct Entry {
    int fd = -1;
    uint64_t gen = 0;  // epoll key; 0 is the queue's wake-up descriptor
    // dev and ino identify the open file, so a reused descriptor number can be told apart from the
    // file that was bound.
    dev_t dev = 0;
    ino_t ino = 0;
    // false: epoll refused the descriptor (EPERM), so only Read and Write are allowed, and workers
    // run them through fileQ.
    bool pollable = true;
    bool isSocket = false;
    std::shared_ptr<Queue> queue;

    std::mutex m;
    // Set once by Detach. Start refuses the entry afterwards, and Process ignores it.
    bool closed = false;
    // Operations waiting in start order: readQ and writeQ for pollable descriptors, fileQ for the
    // others.
    std::deque<Op*> readQ, writeQ, fileQ;
    // True while a FileJob task for this entry is queued or running. Keeping it to one job keeps
    // file operations in start order.
    bool fileBusy = false;
};

struct Task {
    // Complete delivers op; FileJob runs the entry's fileQ; Quit ends the one worker that takes
    // it.
    enum Kind { Complete, FileJob, Quit } kind = Complete;
    Op* op = nullptr;
    std::shared_ptr<Entry> entry;
};

struct Worker {
    std::thread thread;
    std::thread::id id;
    bool exited = false;  // under Queue::m
};

struct Queue {
    bool ex = false;
    int epfd = -1;
    int wakefd = -1;
    std::thread poller;
    // Checked by the poller after each wake-up; StopPoller sets it and then writes to wakefd.
    std::atomic<bool> stopPoller{false};

    std::mutex m;
    std::condition_variable cv;         // tasks
    std::condition_variable exitedCv;   // a worker ended
    std::deque<Task> tasks;
    // Once set under m, Post refuses new completions, so none can land behind the Quit tasks.
    bool closing = false;
    // Keyed by gen, not by fd, so an event for a detached entry, or for a number that was reused,
    // finds nothing.
    std::unordered_map<uint64_t, std::shared_ptr<Entry>> entries;
    std::vector<Worker> workers;

    // Runs when the last shared_ptr goes. The poller, each worker and each entry hold one, so the
    // descriptors outlive every thread that uses them.
    ~Queue()
    {
        if (epfd >= 0) close(epfd);
        if (wakefd >= 0) close(wakefd);
    }
};

}  // namespace

struct LUX_ASYNCIO_QUEUE_T {
    // Only the address of this handle is used, as the key into Registry::queues.
    int unused = 0;
};

namespace {

// Lock order: ExRegistry::m, Registry::m, Entry::m, Queue::m.
struct Registry {
    std::mutex m;
    std::map<int, std::shared_ptr<Entry>> fds;
    std::map<LUX_ASYNCIO_QUEUE_T*, std::shared_ptr<Queue>> queues;
    uint64_t nextGen = 1;
};

Registry& Reg()
{
    // Allocated once and never destroyed, so it stays valid for any thread still running while the
    // process exits.
    static Registry& r = *new Registry();
    return r;
}

struct ExRegistry {
    // Recursive because Deliver holds this lock while it runs a callback, and that callback may
    // call Ex functions that lock it again on the same thread.
    std::recursive_mutex m;
    // Bound descriptor mapped to its callback; the callback is null until
    // LUX_AsyncIOEx_SetCallBack sets it.
    std::map<int, LUX_ASYNCIO_CALLBACK> handles;
};

ExRegistry& ExReg()
{
    static ExRegistry& r = *new ExRegistry();
    return r;
}

void PushTask(Queue& q, Task t)
{
    std::lock_guard<std::mutex> l(q.m);
    q.tasks.push_back(std::move(t));
    q.cv.notify_one();
}

void PushComplete(Queue& q, Op* op) { PushTask(q, Task{Task::Complete, op, nullptr}); }

void Deliver(Op* op)
{
    // Posted operations report their posted value; all others report err, which is 0 on success.
    // The byte count is done truncated to 32 bits.
    const uint32_t first = op->code == Code::Posted ? op->posted : op->err;
    const uint32_t bytes = uint32_t(op->done);
    if (op->ex) {
        // The descriptor's callback runs under the variant's lock, so that
        // an unbind that returned means no further call.
        std::lock_guard<std::recursive_mutex> l(ExReg().m);
        auto it = ExReg().handles.find(op->fd);
        // A descriptor that was unbound, or whose callback was never set, gets no call. The op is
        // freed either way.
        if (it != ExReg().handles.end() && it->second != nullptr) it->second(first, bytes, op->user);
    } else {
        op->cb(first, bytes, op->user);
    }
    delete op;
}

bool Again(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Tries an operation once without blocking: 1 finished (successfully or
// not: op->err), 0 would block, -1 failed (op->err).
int TryOp(Entry& e, Op* op)
{
    // Recv on a descriptor that is not a socket falls back to read. A result of 0 (end of stream)
    // counts as finished with 0 bytes. Send and Write keep going while bytes move; if they would
    // block part way, 0 is returned with done kept, so the next try resumes from there.
    for (;;) {
        ssize_t n = 0;
        switch (op->code) {
        case Code::Recv:
        case Code::Read:
            n = e.isSocket && op->code == Code::Recv ? recv(e.fd, op->buf, op->len, MSG_DONTWAIT)
                                                     : read(e.fd, op->buf, op->len);
            if (n >= 0) {
                op->done = size_t(n);
                return 1;
            }
            break;
        case Code::Send:
        case Code::Write:
            while (op->done < op->len) {
                n = e.isSocket ? send(e.fd, op->buf + op->done, op->len - op->done, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(e.fd, op->buf + op->done, op->len - op->done);
                if (n < 0) break;
                op->done += size_t(n);
            }
            if (op->done == op->len) return 1;
            break;
        case Code::SendTo:
            n = sendto(e.fd, op->buf, op->len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&op->to),
                       op->toLen);
            if (n >= 0) {
                op->done = size_t(n);
                return 1;
            }
            break;
        case Code::RecvFrom: {
            sockaddr_storage sa;
            socklen_t salen = sizeof(sa);
            n = recvfrom(e.fd, op->buf, op->len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &salen);
            if (n >= 0) {
                op->done = size_t(n);
                if (op->from != nullptr && LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), salen, op->from) != LUX_OK)
                    std::memset(op->from, 0, sizeof(*op->from));
                return 1;
            }
            break;
        }
        case Code::Accept: {
            sockaddr_storage sa;
            socklen_t salen = sizeof(sa);
            // The connection's descriptor gets SOCK_CLOEXEC but is not made non-blocking.
            const int c = accept4(e.fd, reinterpret_cast<sockaddr*>(&sa), &salen, SOCK_CLOEXEC);
            if (c < 0) {
                // A connection that went away before it was taken is skipped.
                if (errno == ECONNABORTED || errno == EPROTO) continue;
                n = -1;
                break;
            }
            // The caller's socket number becomes the connection.
            if (dup2(c, op->acceptSock) < 0) {
                op->err = uint32_t(errno);
                close(c);
                LUX_OutputDebugString("LUX_AsyncIO_Accept: accepted socket not handed over, error %u", op->err);
                return -1;
            }
            close(c);
            // The output buffer holds the local address at offset 0 and the remote address at
            // LUX_ASYNCIO_ACCEPT_ADDR_SPACE, both as LUX_ADDR_T records.
            if (op->acceptOut != nullptr) {
                LUX_ADDR_T local{}, remote{};
                sockaddr_storage la;
                socklen_t lalen = sizeof(la);
                if (getsockname(op->acceptSock, reinterpret_cast<sockaddr*>(&la), &lalen) == 0)
                    LuxAddrFromSys(reinterpret_cast<sockaddr*>(&la), lalen, &local);
                LuxAddrFromSys(reinterpret_cast<sockaddr*>(&sa), salen, &remote);
                auto* out = static_cast<char*>(op->acceptOut);
                std::memcpy(out, &local, sizeof(local));
                std::memcpy(out + LUX_ASYNCIO_ACCEPT_ADDR_SPACE, &remote, sizeof(remote));
            }
            op->done = 0;
            return 1;
        }
        case Code::Posted:
            return 1;
        }
        // errno here comes from the call that failed in the switch. An interrupted call is
        // retried, a call that would block reports 0, and anything else is a failure.
        if (errno == EINTR) continue;
        if (Again(errno)) return 0;
        op->err = uint32_t(errno);
        if (op->code == Code::Accept) LUX_OutputDebugString("LUX_AsyncIO_Accept: accept failed, error %u", op->err);
        return -1;
    }
}

// Runs queued operations of one direction while they make progress.
void Drain(Entry& e, std::deque<Op*>& dq)
{
    // Stops at the first operation that would block and leaves it at the front. With
    // edge-triggered events, the next event resumes from there. Failed operations are completed
    // too, with err set.
    while (!dq.empty()) {
        Op* op = dq.front();
        if (TryOp(e, op) == 0) return;
        dq.pop_front();
        PushComplete(*e.queue, op);
    }
}

void Process(const std::shared_ptr<Entry>& e, uint32_t events)
{
    std::lock_guard<std::mutex> l(e->m);
    if (e->closed) return;
    // Error and hang-up events wake both directions, so pending operations finish or fail instead
    // of waiting for readiness that never comes. EPOLLRDHUP wakes only readers.
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) Drain(*e, e->readQ);
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) Drain(*e, e->writeQ);
}

void PollerMain(std::shared_ptr<Queue> q)
{
    epoll_event evs[64];
    // Holds a shared_ptr so the Queue outlives this thread. The entry is looked up under q->m and
    // processed after that lock is released, which keeps the lock order of Entry before Queue.
    while (!q->stopPoller.load()) {
        const int n = epoll_wait(q->epfd, evs, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            LUX_OutputDebugString("LUX_AsyncIO: wait for events failed, error %d", errno);
            return;
        }
        for (int i = 0; i < n; ++i) {
            // Key 0 is wakefd. Reading it resets the eventfd counter, and the loop then checks
            // stopPoller again.
            if (evs[i].data.u64 == 0) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(q->wakefd, &v, sizeof(v));
                continue;
            }
            std::shared_ptr<Entry> e;
            {
                std::lock_guard<std::mutex> l(q->m);
                auto it = q->entries.find(evs[i].data.u64);
                if (it != q->entries.end()) e = it->second;
            }
            if (e) Process(e, evs[i].events);
        }
    }
}

// Serves the operations of a descriptor that cannot be polled, one at a
// time in the order they were started.
void RunFileJob(const std::shared_ptr<Entry>& e)
{
    // Takes operations off the list under the entry lock but does blocking I/O outside it, so
    // Start can queue more work meanwhile. Reads complete after one call; writes repeat until
    // every byte is written or write returns 0.
    for (;;) {
        Op* op;
        {
            std::lock_guard<std::mutex> l(e->m);
            if (e->fileQ.empty()) {
                e->fileBusy = false;
                return;
            }
            op = e->fileQ.front();
            e->fileQ.pop_front();
        }
        for (;;) {
            const ssize_t n = op->code == Code::Write ? write(e->fd, op->buf + op->done, op->len - op->done)
                                                      : read(e->fd, op->buf, op->len);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                op->err = uint32_t(errno);
                break;
            }
            if (op->code == Code::Read) {
                op->done = size_t(n);
                break;
            }
            op->done += size_t(n);
            // Stops when write returns 0, because the loop would otherwise repeat without
            // progress.
            if (op->done == op->len || n == 0) break;
        }
        Deliver(op);
    }
}

void WorkerMain(std::shared_ptr<Queue> q, size_t index)
{
    // Tasks run outside q->m. A Quit marks this worker exited and wakes StopWorkers.
    for (;;) {
        Task t;
        {
            std::unique_lock<std::mutex> l(q->m);
            q->cv.wait(l, [&] { return !q->tasks.empty(); });
            t = std::move(q->tasks.front());
            q->tasks.pop_front();
            if (t.kind == Task::Quit) {
                q->workers[index].exited = true;
                q->exitedCv.notify_all();
                return;
            }
        }
        if (t.kind == Task::FileJob)
            RunFileJob(t.entry);
        else if (t.op != nullptr)
            Deliver(t.op);
    }
}

// Ends a binding that was already taken out of the registry: pending
// operations complete with ECANCELED. `stillOpen` false: the descriptor
// number already belongs to another file, whose registration must stay.
void Detach(const std::shared_ptr<Entry>& e, bool stillOpen = true)
{
    // Operations are gathered under the entry lock, and their completions are pushed only after
    // the lock is released. Removal from epoll happens only while the number still refers to this
    // file.
    std::vector<Op*> ops;
    {
        std::lock_guard<std::mutex> l(e->m);
        if (e->closed) return;
        e->closed = true;
        for (auto* dq : {&e->readQ, &e->writeQ, &e->fileQ}) {
            ops.insert(ops.end(), dq->begin(), dq->end());
            dq->clear();
        }
        if (e->pollable && stillOpen) epoll_ctl(e->queue->epfd, EPOLL_CTL_DEL, e->fd, nullptr);
    }
    {
        std::lock_guard<std::mutex> l(e->queue->m);
        // After this, the poller can no longer find the entry by its key.
        e->queue->entries.erase(e->gen);
    }
    for (Op* op : ops) {
        op->err = ECANCELED;
        PushComplete(*e->queue, op);
    }
}

std::shared_ptr<Entry> TakeEntry(int fd)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.fds.find(fd);
    if (it == r.fds.end()) return nullptr;
    std::shared_ptr<Entry> e = it->second;
    r.fds.erase(it);
    return e;
}

std::shared_ptr<Entry> FindEntry(int fd)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.fds.find(fd);
    return it == r.fds.end() ? nullptr : it->second;
}

// Waits for each worker to end, for up to 3000 ms each; stops waiting at
// the first that does not answer and leaves the rest to end on their own.
void StopWorkers(Queue& q)
{
    // For example, with three workers, if the second does not end within 3000 ms it is detached,
    // and the third is detached without waiting.
    bool waiting = true;
    for (Worker& w : q.workers) {
        if (!w.thread.joinable()) continue;
        // Joining from the worker's own thread would wait on itself forever.
        if (w.id == std::this_thread::get_id()) {
            // Destroyed from its own callback: this worker ends after it.
            w.thread.detach();
            continue;
        }
        bool ended = false;
        if (waiting) {
            std::unique_lock<std::mutex> l(q.m);
            ended = q.exitedCv.wait_for(l, std::chrono::milliseconds(3000), [&] { return w.exited; });
        }
        if (ended) {
            w.thread.join();
        } else {
            if (waiting) LUX_OutputDebugString("LUX_AsyncIO_DestroyQueue: a worker did not stop within 3000 ms");
            waiting = false;
            w.thread.detach();
        }
    }
}

void StopPoller(Queue& q)
{
    // The eventfd write wakes epoll_wait, so the poller sees the flag and returns before the join.
    q.stopPoller = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(q.wakefd, &one, sizeof(one));
    if (q.poller.joinable()) q.poller.join();
}

LUX_ASYNCIO_QUEUE CreateQueue(int workers, bool ex)
{
    // On an early failure, the Queue destructor closes whichever of epfd and wakefd was opened.
    auto q = std::make_shared<Queue>();
    q->ex = ex;
    q->epfd = epoll_create1(EPOLL_CLOEXEC);
    q->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q->epfd < 0 || q->wakefd < 0) return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (epoll_ctl(q->epfd, EPOLL_CTL_ADD, q->wakefd, &ev) != 0) return nullptr;

    q->workers.resize(size_t(workers));
    size_t started = 0;
    bool ok = true;
    try {
        q->poller = std::thread(PollerMain, q);
        for (; started < q->workers.size(); ++started) {
            q->workers[started].thread = std::thread(WorkerMain, q, started);
            q->workers[started].id = q->workers[started].thread.get_id();
        }
    } catch (const std::system_error& err) {
        LUX_OutputDebugString("LUX_AsyncIO_CreateQueue: thread not started: %s", err.what());
        ok = false;
    }
    if (!ok) {
        {
            std::lock_guard<std::mutex> l(q->m);
            q->closing = true;
            // Only workers that actually started get a Quit task.
            for (size_t i = 0; i < started; ++i) q->tasks.push_back(Task{Task::Quit, nullptr, nullptr});
            q->cv.notify_all();
        }
        StopWorkers(*q);
        StopPoller(*q);
        return nullptr;
    }

    // The handle is registered last, so Bind and Post find the queue only after all its threads
    // run.
    auto* handle = new LUX_ASYNCIO_QUEUE_T;
    std::lock_guard<std::mutex> l(Reg().m);
    Reg().queues[handle] = q;
    return handle;
}

int DestroyQueue(LUX_ASYNCIO_QUEUE handle)
{
    // The queue is removed from the registry first, so new Bind and Post calls fail. The poller is
    // stopped before bindings end. ECANCELED completions are queued before the Quit tasks, so FIFO
    // workers take every completion before any Quit. The handle is freed only after the workers
    // have stopped.
    if (handle == nullptr) return LUX_FAIL;
    std::shared_ptr<Queue> q;
    std::vector<std::shared_ptr<Entry>> bound;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> l(r.m);
        auto it = r.queues.find(handle);
        if (it == r.queues.end()) return LUX_FAIL;
        q = it->second;
        r.queues.erase(it);
        for (auto fit = r.fds.begin(); fit != r.fds.end();) {
            if (fit->second->queue == q) {
                bound.push_back(fit->second);
                fit = r.fds.erase(fit);
            } else {
                ++fit;
            }
        }
    }
    StopPoller(*q);
    for (const auto& e : bound) Detach(e);
    {
        std::lock_guard<std::mutex> l(q->m);
        q->closing = true;
        for (size_t i = 0; i < q->workers.size(); ++i) q->tasks.push_back(Task{Task::Quit, nullptr, nullptr});
        q->cv.notify_all();
    }
    StopWorkers(*q);
    delete handle;
    return LUX_OK;
}

int Bind(int fd, LUX_ASYNCIO_QUEUE handle)
{
    // fstat gives the file's identity, which the rebinding check below depends on.
    if (fd < 0 || handle == nullptr) return LUX_FAIL;
    struct stat st;
    if (fstat(fd, &st) != 0) return LUX_FAIL;

    std::shared_ptr<Entry> stale;
    int rc = LUX_FAIL;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> l(r.m);
        auto qit = r.queues.find(handle);
        if (qit == r.queues.end()) return LUX_FAIL;
        const std::shared_ptr<Queue>& q = qit->second;

        auto it = r.fds.find(fd);
        if (it != r.fds.end()) {
            // Still the same open file: a descriptor binds once. Otherwise
            // the number was closed without LUX_CloseSocket and reused.
            if (it->second->dev == st.st_dev && it->second->ino == st.st_ino) return LUX_FAIL;
            stale = it->second;
            r.fds.erase(it);
            // Its operations end before the new file can be registered.
            Detach(stale, false);
        }

        auto e = std::make_shared<Entry>();
        e->fd = fd;
        e->gen = r.nextGen++;
        e->dev = st.st_dev;
        e->ino = st.st_ino;
        e->isSocket = S_ISSOCK(st.st_mode);
        e->queue = q;

        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = e->gen;
        const int flags = fcntl(fd, F_GETFL);
        bool ok = flags >= 0;
        // Regular files stay blocking, because workers call read and write on them directly.
        if (ok && !(flags & O_NONBLOCK) && !S_ISREG(st.st_mode)) ok = fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
        if (ok) {
            if (epoll_ctl(q->epfd, EPOLL_CTL_ADD, fd, &ev) == 0) {
                e->pollable = true;
            } else if (errno == EEXIST) {
                ok = epoll_ctl(q->epfd, EPOLL_CTL_MOD, fd, &ev) == 0;
            } else if (errno == EPERM) {
                e->pollable = false;  // regular file: served by the workers
            } else {
                ok = false;
            }
        }
        // The entry is entered in both maps only on success; on failure it is simply dropped.
        if (ok) {
            {
                std::lock_guard<std::mutex> ql(q->m);
                q->entries[e->gen] = e;
            }
            r.fds[fd] = e;
            rc = LUX_OK;
        }
    }
    return rc;
}

int Post(LUX_ASYNCIO_QUEUE handle, int fd, uint32_t posted, uint32_t bytes, uintptr_t user,
         LUX_ASYNCIO_CALLBACK cb, bool ex)
{
    // Queues a completion without any I/O. For the plain variant, fd is not checked against the
    // bindings. bytes is carried in done.
    if (handle == nullptr || fd < 0 || (!ex && cb == nullptr)) return LUX_FAIL;
    Registry& r = Reg();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.queues.find(handle);
    if (it == r.queues.end()) return LUX_FAIL;
    Queue& q = *it->second;
    std::lock_guard<std::mutex> ql(q.m);
    if (q.closing) return LUX_FAIL;
    auto* op = new Op;
    op->code = Code::Posted;
    op->fd = fd;
    op->posted = posted;
    op->done = bytes;
    op->user = user;
    op->cb = cb;
    op->ex = ex;
    q.tasks.push_back(Task{Task::Complete, op, nullptr});
    q.cv.notify_one();
    return LUX_OK;
}

// Starts a filled operation on its descriptor; takes ownership.
int Start(Op* op)
{
    // The unique_ptr frees the op on every failure return, so a failed start never produces a
    // callback. Ownership is released only once the op is queued or completed.
    std::unique_ptr<Op> owned(op);
    std::shared_ptr<Entry> e = FindEntry(op->fd);
    if (!e) {
        errno = EBADF;
        return LUX_FAIL;
    }
    std::lock_guard<std::mutex> l(e->m);
    if (e->closed) {
        errno = EBADF;
        return LUX_FAIL;
    }
    const bool fileOp = op->code == Code::Read || op->code == Code::Write;
    if (!e->pollable) {
        if (!fileOp) {
            errno = ENOTSOCK;
            return LUX_FAIL;
        }
        e->fileQ.push_back(owned.release());
        if (!e->fileBusy) {
            e->fileBusy = true;
            PushTask(*e->queue, Task{Task::FileJob, nullptr, e});
        }
        return LUX_OK;
    }
    if (!e->isSocket && !fileOp) {
        errno = ENOTSOCK;
        return LUX_FAIL;
    }
    const bool reading = op->code == Code::Recv || op->code == Code::RecvFrom || op->code == Code::Read ||
                         op->code == Code::Accept;
    std::deque<Op*>& dq = reading ? e->readQ : e->writeQ;
    // The immediate try is made only when nothing is waiting in that direction, so operations
    // finish in start order.
    if (dq.empty()) {
        const int r = TryOp(*e, op);
        if (r < 0) {
            errno = int(op->err);
            return LUX_FAIL;  // failed at once: no completion follows
        }
        if (r > 0) {
            PushComplete(*e->queue, owned.release());
            return LUX_OK;
        }
    }
    dq.push_back(owned.release());
    return LUX_OK;
}

Op* NewOp(Code code, int fd, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb, bool ex)
{
    // A null buffer is accepted only with length 0. The plain variant needs a callback; the Ex
    // variant passes null.
    if (fd < 0 || len < 0 || (buf == nullptr && len > 0) || (!ex && cb == nullptr)) return nullptr;
    auto* op = new Op;
    op->code = code;
    op->fd = fd;
    // One field serves both directions, so the const of a send buffer is cast away.
    op->buf = static_cast<char*>(const_cast<void*>(buf));
    op->len = size_t(len);
    op->user = user;
    op->cb = cb;
    op->ex = ex;
    return op;
}

int StartSimple(Code code, int fd, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb, bool ex)
{
    Op* op = NewOp(code, fd, buf, len, user, cb, ex);
    return op ? Start(op) : LUX_FAIL;
}

int StartSendTo(int fd, const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to, LUX_ASYNCIO_CALLBACK cb,
                bool ex)
{
    // The destination is converted once here, so every later retry uses the same system address.
    sockaddr_storage sa;
    unsigned salen = 0;
    if (LuxAddrToSys(to, &sa, &salen) != LUX_OK) return LUX_FAIL;
    Op* op = NewOp(Code::SendTo, fd, buf, len, user, cb, ex);
    if (op == nullptr) return LUX_FAIL;
    op->to = sa;
    op->toLen = salen;
    return Start(op);
}

int StartRecvFrom(int fd, void* buf, int size, uintptr_t user, LUX_ADDR_T* from, LUX_ASYNCIO_CALLBACK cb, bool ex)
{
    Op* op = NewOp(Code::RecvFrom, fd, buf, size, user, cb, ex);
    if (op == nullptr) return LUX_FAIL;
    // from is written only when the data arrives, so the caller's record must stay valid until the
    // completion.
    op->from = from;
    return Start(op);
}

bool ExRegistered(int fd)
{
    // Callers hold ExReg().m.
    return ExReg().handles.count(fd) != 0;
}

}  // namespace

void LuxAsyncIO_OnClose(int fd)
{
    // Ends the binding of fd, if there is one; its pending operations complete with ECANCELED.
    if (std::shared_ptr<Entry> e = TakeEntry(fd)) Detach(e);
}

// ---- queue-registered variant ------------------------------------------------

LUX_ASYNCIO_QUEUE LUX_AsyncIO_CreateQueue() { return CreateQueue(2 * LUX_GetCPUNumber() + 2, false); }

LUX_ASYNCIO_QUEUE LUX_AsyncIO_CreateQueueEx(int workers)
{
    // A count below 1 fails; otherwise it is used as given.
    return workers < 1 ? nullptr : CreateQueue(workers, false);
}

int LUX_AsyncIO_DestroyQueue(LUX_ASYNCIO_QUEUE q) { return DestroyQueue(q); }

int LUX_AsyncIO_BindIOHandleToQueue(int handle, LUX_ASYNCIO_QUEUE q) { return Bind(handle, q); }

int LUX_AsyncIO_UnBindIOHandle(int, LUX_ASYNCIO_QUEUE) { return LUX_OK; }

int LUX_AsyncIO_PostQueuedCompleteStatus(LUX_ASYNCIO_QUEUE q, int handle, uint32_t posted, uint32_t bytes,
                                         uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    return Post(q, handle, posted, bytes, user, cb, false);
}

int LUX_AsyncIO_Accept(int listenSock, void* outBuf, int acceptSock, uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    // The listening socket must be bound, and acceptSock must be a different number.
    if (acceptSock < 0 || acceptSock == listenSock || !FindEntry(listenSock)) return LUX_FAIL;
    Op* op = NewOp(Code::Accept, listenSock, nullptr, 0, user, cb, false);
    if (op == nullptr) return LUX_FAIL;
    op->acceptSock = acceptSock;
    op->acceptOut = outBuf;
    // The number is about to become another connection: a binding of the
    // old socket must not follow it.
    LuxAsyncIO_OnClose(acceptSock);
    return Start(op);
}

int LUX_AsyncIO_Send(int s, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    return StartSimple(Code::Send, s, buf, len, user, cb, false);
}

int LUX_AsyncIO_Recv(int s, void* buf, int size, uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    return StartSimple(Code::Recv, s, buf, size, user, cb, false);
}

int LUX_AsyncIO_SendTo(int s, const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to, LUX_ASYNCIO_CALLBACK cb)
{
    return StartSendTo(s, buf, len, user, to, cb, false);
}

int LUX_AsyncIO_RecvFrom(int s, void* buf, int size, uintptr_t user, LUX_ADDR_T* from, LUX_ASYNCIO_CALLBACK cb)
{
    return StartRecvFrom(s, buf, size, user, from, cb, false);
}

int LUX_AsyncIO_WriteFile(int h, const void* buf, int len, uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    return StartSimple(Code::Write, h, buf, len, user, cb, false);
}

int LUX_AsyncIO_ReadFile(int h, void* buf, int size, uintptr_t user, LUX_ASYNCIO_CALLBACK cb)
{
    return StartSimple(Code::Read, h, buf, size, user, cb, false);
}

// ---- handle-registered variant ------------------------------------------------

LUX_ASYNCIO_QUEUE LUX_AsyncIOEx_CreateQueue()
{
    const int n = LUX_GetCPUNumber();
    // The CPU count only decides whether creation proceeds; the worker count is fixed at 30.
    if (n < 1 || n > 64) return nullptr;
    return CreateQueue(30, true);
}

LUX_ASYNCIO_QUEUE LUX_AsyncIOEx_CreateQueueEx(int workers)
{
    // 0 or a negative count means 2 × CPUs + 2, so 4 CPUs give 10 workers. More than 130 fails.
    if (workers <= 0) workers = 2 * LUX_GetCPUNumber() + 2;
    if (workers > 130) return nullptr;
    return CreateQueue(workers, true);
}

int LUX_AsyncIOEx_DestroyQueue(LUX_ASYNCIO_QUEUE q) { return DestroyQueue(q); }

int LUX_AsyncIOEx_BindIOHandleToQueue(int handle, LUX_ASYNCIO_QUEUE q)
{
    // Holds ExRegistry's lock across Bind, matching the lock order ExRegistry before Registry.
    std::lock_guard<std::recursive_mutex> l(ExReg().m);
    if (ExRegistered(handle)) {
        // A registration whose descriptor was closed (and the number
        // reused) no longer counts.
        std::shared_ptr<Entry> e = FindEntry(handle);
        struct stat st;
        if (e && fstat(handle, &st) == 0 && e->dev == st.st_dev && e->ino == st.st_ino) return LUX_FAIL;
    }
    if (Bind(handle, q) != LUX_OK) return LUX_FAIL;
    // The callback stays null until LUX_AsyncIOEx_SetCallBack, and completions delivered before
    // then are dropped.
    ExReg().handles[handle] = nullptr;
    return LUX_OK;
}

int LUX_AsyncIOEx_UnBindIOHandle(int handle)
{
    std::lock_guard<std::recursive_mutex> l(ExReg().m);
    // The callback is removed before the binding ends, so the ECANCELED completions from that end
    // find no callback. Because Deliver looks up under the same lock, no call follows once this
    // returns.
    if (ExReg().handles.erase(handle) == 0) return LUX_FAIL;
    LuxAsyncIO_OnClose(handle);
    return LUX_OK;
}

int LUX_AsyncIOEx_SetCallBack(int handle, LUX_ASYNCIO_CALLBACK cb)
{
    if (cb == nullptr) return LUX_FAIL;
    std::lock_guard<std::recursive_mutex> l(ExReg().m);
    auto it = ExReg().handles.find(handle);
    if (it == ExReg().handles.end()) return LUX_FAIL;
    // Replaces any earlier callback; later deliveries use the new one.
    it->second = cb;
    return LUX_OK;
}

int LUX_AsyncIOEx_PostQueuedCompleteStatus(LUX_ASYNCIO_QUEUE q, int handle, uint32_t posted, uint32_t bytes,
                                           uintptr_t user)
{
    std::lock_guard<std::recursive_mutex> l(ExReg().m);
    // Posting requires a registration, unlike the plain variant.
    if (!ExRegistered(handle)) return LUX_FAIL;
    return Post(q, handle, posted, bytes, user, nullptr, true);
}

namespace {

// Starts an operation of the handle-registered variant: only on a
// registered descriptor.
template <class F>
int ExStart(int fd, F start)
{
    // The lock is held from the registration check through the start, so an unbind cannot slip in
    // between.
    std::lock_guard<std::recursive_mutex> l(ExReg().m);
    if (!ExRegistered(fd)) return LUX_FAIL;
    return start();
}

}  // namespace

int LUX_AsyncIOEx_Send(int s, const void* buf, int len, uintptr_t user)
{
    return ExStart(s, [&] { return StartSimple(Code::Send, s, buf, len, user, nullptr, true); });
}

int LUX_AsyncIOEx_Recv(int s, void* buf, int size, uintptr_t user)
{
    return ExStart(s, [&] { return StartSimple(Code::Recv, s, buf, size, user, nullptr, true); });
}

int LUX_AsyncIOEx_SendTo(int s, const void* buf, int len, uintptr_t user, const LUX_ADDR_T* to)
{
    return ExStart(s, [&] { return StartSendTo(s, buf, len, user, to, nullptr, true); });
}

int LUX_AsyncIOEx_RecvFrom(int s, void* buf, int size, uintptr_t user, LUX_ADDR_T* from)
{
    return ExStart(s, [&] { return StartRecvFrom(s, buf, size, user, from, nullptr, true); });
}

int LUX_AsyncIOEx_WriteFile(int s, const void* buf, int len, uintptr_t user)
{
    return ExStart(s, [&] { return StartSimple(Code::Write, s, buf, len, user, nullptr, true); });
}

int LUX_AsyncIOEx_ReadFile(int s, void* buf, int size, uintptr_t user)
{
    return ExStart(s, [&] { return StartSimple(Code::Read, s, buf, size, user, nullptr, true); });
}

