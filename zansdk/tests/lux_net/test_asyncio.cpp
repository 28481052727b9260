// Asynchronous I/O: every started operation completes exactly once (data,
// peer close, local close, queue destroy), failed starts never complete, and
// operations of one direction complete in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lux_asyncio.h"
#include "lux_socket.h"
#include "testsupport.h"

using halvex::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// `g_m` guards every `Done` field and `g_sequence`. `OnDone` writes them on a worker thread and
// `Calls` reads them on the test thread, both under this lock, so the test sees the worker's
// writes.
std::mutex g_m;

// One expected completion.
struct Done {
    // Each run of the callback for this record adds one. Tests expect exactly 1 once the queue is
    // destroyed, or 0 for a start that failed.
    int calls = 0;
    uint32_t err = 0;
    uint32_t bytes = 0;
    int order = -1;  // position among all completions

    // Takes the lock because callbacks run on worker threads while the test thread polls.
    int Calls()
    {
        std::lock_guard<std::mutex> l(g_m);
        return calls;
    }
    // Polls through `WaitUntil` until at least n callbacks have run. It returns false if
    // `WaitUntil`'s default limit passes first.
    bool Wait(int n = 1) { return WaitUntil([&] { return Calls() >= n; }); }
    // For checks that nothing arrives (yet).
    // An absence is claimed only over a window that, in the same test, sees
    // the completion once it is caused.
    bool ArrivesSoon() { return WaitUntil([&] { return Calls() >= 1; }, 300ms); }
};

// A rank shared by all completions in the process. It is incremented under `g_m`, so comparing two
// records' `order` values shows which completion ran first.
int g_sequence = 0;

// Matches the queue's callback shape. `user` carries the address of a `Done` made by `U`. A second
// call overwrites `err` and `bytes` but is still counted in `calls`.
void OnDone(uint32_t err, uint32_t bytes, uintptr_t user)
{
    auto* d = reinterpret_cast<Done*>(user);
    std::lock_guard<std::mutex> l(g_m);
    ++d->calls;
    d->err = err;
    d->bytes = bytes;
    d->order = g_sequence++;
}

// Packs a `Done`'s address into the user value. The `Done` must outlive the operation, so every
// test keeps its records alive until the queue is destroyed.
uintptr_t U(Done& d) { return reinterpret_cast<uintptr_t>(&d); }

// A connected `AF_UNIX` stream pair. The destructor closes only ends that are still non-negative,
// so a test that closes an end itself sets it to -1 to avoid a second close.
struct SockPair {
    int a = -1, b = -1;
    SockPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &a), 0); }
    ~SockPair()
    {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

// A queue destroyed at the end of the scope; destroy joins the workers, so
// counts read afterwards are final.
struct QueueGuard {
    // Null after `Destroy`, or when queue creation failed.
    LUX_ASYNCIO_QUEUE q;
    explicit QueueGuard(int workers = 4) : q(LUX_AsyncIO_CreateQueueEx(workers)) {}
    ~QueueGuard() { Destroy(); }
    // Destroying twice is harmless: the second call sees null and does nothing. A failed destroy
    // shows up as a test failure.
    void Destroy()
    {
        if (q != nullptr) {
            EXPECT_EQ(LUX_AsyncIO_DestroyQueue(q), 0);
        }
        q = nullptr;
    }
};

}  // namespace

// Each completion here must run exactly once. `Destroy` joins the workers, so the unlocked reads
// of `calls` at the end are final.
TEST(LuxAsyncIO, ReceiveAndSendCompleteOnce)
{
    QueueGuard g;
    ASSERT_NE(g.q, nullptr);
    SockPair p;
    // Binding is expected to switch the descriptor to non-blocking, which the next line checks.
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(p.a, g.q), 0);
    EXPECT_NE(fcntl(p.a, F_GETFL) & O_NONBLOCK, 0);

    char buf[32] = {};
    Done recvDone;
    // `buf` must stay valid until this receive completes, because the worker writes into it later.
    ASSERT_EQ(LUX_AsyncIO_Recv(p.a, buf, sizeof(buf), U(recvDone), OnDone), 0);
    // Uses the same 300 ms window that later sees the completion, so "nothing yet" is not just a
    // slow worker.
    EXPECT_FALSE(recvDone.ArrivesSoon());  // nothing sent yet
    ASSERT_EQ(write(p.b, "hello", 5), 5);
    ASSERT_TRUE(recvDone.ArrivesSoon());
    EXPECT_EQ(recvDone.err, 0u);
    EXPECT_EQ(recvDone.bytes, 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // Data already waiting completes at once (still through a worker).
    ASSERT_EQ(write(p.b, "again", 5), 5);
    Done immediate;
    ASSERT_EQ(LUX_AsyncIO_Recv(p.a, buf, sizeof(buf), U(immediate), OnDone), 0);
    ASSERT_TRUE(immediate.Wait());
    EXPECT_EQ(immediate.bytes, 5u);

    // A send larger than the socket buffer completes once, with every byte.
    std::vector<char> big(4 << 20);
    // The 4 MiB is larger than a socket buffer. The repeating i % 251 pattern means a dropped or
    // reordered chunk changes the content that is compared.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i % 251);
    std::vector<char> got;
    // Drains the other end while the send runs; without a reader, a send larger than the buffer
    // could never finish. The loop stops at EOF, at an error, or once every byte is in.
    std::thread reader([&] {
        char chunk[65536];
        while (got.size() < big.size()) {
            const ssize_t n = read(p.b, chunk, sizeof(chunk));
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    Done sendDone;
    // The completion should report the whole length as its byte count, not one partial write.
    ASSERT_EQ(LUX_AsyncIO_Send(p.a, big.data(), int(big.size()), U(sendDone), OnDone), 0);
    ASSERT_TRUE(sendDone.Wait());
    // Joined before comparing, so `got` is no longer being written.
    reader.join();
    EXPECT_EQ(sendDone.err, 0u);
    EXPECT_EQ(sendDone.bytes, big.size());
    EXPECT_TRUE(got == big);

    // After destroy no worker can call back again, so the counts below are final.
    g.Destroy();
    EXPECT_EQ(recvDone.calls, 1);
    EXPECT_EQ(immediate.calls, 1);
    EXPECT_EQ(sendDone.calls, 1);
}

TEST(LuxAsyncIO, PeerCloseLocalCloseAndDestroyEachCompleteOnce)
{
    QueueGuard g;
    char buf[8];

    SockPair peer;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(peer.a, g.q), 0);
    Done closedByPeer;
    ASSERT_EQ(LUX_AsyncIO_Recv(peer.a, buf, sizeof(buf), U(closedByPeer), OnDone), 0);
    // Closing the peer end ends the pending receive as end of stream: error 0 and 0 bytes.
    close(peer.b);
    // Marked closed so the `SockPair` destructor does not close it again.
    peer.b = -1;
    ASSERT_TRUE(closedByPeer.Wait());
    EXPECT_EQ(closedByPeer.err, 0u);
    EXPECT_EQ(closedByPeer.bytes, 0u);

    SockPair local;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(local.a, g.q), 0);
    Done r1, r2, s1;
    ASSERT_EQ(LUX_AsyncIO_Recv(local.a, buf, sizeof(buf), U(r1), OnDone), 0);
    ASSERT_EQ(LUX_AsyncIO_Recv(local.a, buf, sizeof(buf), U(r2), OnDone), 0);
    // Closing a bound socket through the runtime is expected to cancel both pending receives with
    // `ECANCELED`.
    ASSERT_EQ(LUX_CloseSocket(local.a, 0), 0);
    // The number is kept for the send check below. `local.a` is cleared so the destructor does not
    // close a descriptor the runtime already closed.
    const int closedFd = local.a;
    local.a = -1;
    ASSERT_TRUE(r1.Wait());
    ASSERT_TRUE(r2.Wait());
    EXPECT_EQ(r1.err, uint32_t(ECANCELED));
    EXPECT_EQ(r2.err, uint32_t(ECANCELED));
    // The binding ended with the close.
    EXPECT_EQ(LUX_AsyncIO_Send(closedFd, "x", 1, U(s1), OnDone), -1);

    SockPair pending;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(pending.a, g.q), 0);
    // Nothing is ever written to these three receives, so only the queue's destroy can complete
    // them.
    Done d[3];
    for (Done& x : d) ASSERT_EQ(LUX_AsyncIO_Recv(pending.a, buf, sizeof(buf), U(x), OnDone), 0);
    g.Destroy();  // delivers the cancellations before its workers stop
    for (Done& x : d) {
        EXPECT_EQ(x.calls, 1);
        EXPECT_EQ(x.err, uint32_t(ECANCELED));
    }
    EXPECT_EQ(closedByPeer.calls, 1);
    EXPECT_EQ(r1.calls, 1);
    EXPECT_EQ(r2.calls, 1);
    // `s1`'s start returned -1, so its callback must never run.
    EXPECT_EQ(s1.calls, 0);
}

TEST(LuxAsyncIO, FailedStartsNeverComplete)
{
    QueueGuard g;
    SockPair p;
    char buf[8];
    Done never;
    const uintptr_t u = U(never);
    // Every call in this test targets `never`, so any completion at all shows up in `never.calls`
    // at the end.
    EXPECT_EQ(LUX_AsyncIO_Recv(p.a, buf, 8, u, OnDone), -1);  // not bound
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(p.a, g.q), 0);
    EXPECT_EQ(LUX_AsyncIO_BindIOHandleToQueue(p.a, g.q), -1);  // bound once
    // After unbinding, the descriptor is again not bound, so the list below exercises start calls
    // that must each return -1.
    EXPECT_EQ(LUX_AsyncIO_UnBindIOHandle(p.a, g.q), 0);
    // Pairs a label with the return code. Every call runs while the array is built, in initializer
    // order, before any check.
    struct Call {
        const char* what;
        int rc;
    };
    LUX_ADDR_T unknown{};
    unknown.family = 3;
    const Call calls[] = {
        {"negative fd", LUX_AsyncIO_Recv(-1, buf, 8, u, OnDone)},
        {"null callback", LUX_AsyncIO_Recv(p.a, buf, 8, u, nullptr)},
        {"null buffer", LUX_AsyncIO_Send(p.a, nullptr, 8, u, OnDone)},
        {"negative length", LUX_AsyncIO_Send(p.a, buf, -1, u, OnDone)},
        {"no destination", LUX_AsyncIO_SendTo(p.a, buf, 8, u, nullptr, OnDone)},
        {"unknown family", LUX_AsyncIO_SendTo(p.a, buf, 8, u, &unknown, OnDone)},
        {"no accepted socket", LUX_AsyncIO_Accept(p.a, buf, -1, u, OnDone)},
        {"not listening", LUX_AsyncIO_Accept(p.a, nullptr, p.b, u, OnDone)},
        {"post null callback", LUX_AsyncIO_PostQueuedCompleteStatus(g.q, 1, 0, 0, u, nullptr)},
        {"post bad handle", LUX_AsyncIO_PostQueuedCompleteStatus(g.q, -1, 0, 0, u, OnDone)},
        {"bind bad fd", LUX_AsyncIO_BindIOHandleToQueue(-1, g.q)},
        {"bind closed fd", LUX_AsyncIO_BindIOHandleToQueue(1999, g.q)},
        {"bind null queue", LUX_AsyncIO_BindIOHandleToQueue(p.b, nullptr)},
    };
    // The label is printed on failure, so a failing row can be identified.
    for (const Call& c : calls) EXPECT_EQ(c.rc, -1) << c.what;

    // The address of a plain int is posed as a queue handle; both destroy and bind must reject it.
    int notAQueue = 0;
    EXPECT_EQ(LUX_AsyncIO_DestroyQueue(reinterpret_cast<LUX_ASYNCIO_QUEUE>(&notAQueue)), -1);
    EXPECT_EQ(LUX_AsyncIO_BindIOHandleToQueue(p.b, reinterpret_cast<LUX_ASYNCIO_QUEUE>(&notAQueue)), -1);
    EXPECT_EQ(LUX_AsyncIO_DestroyQueue(nullptr), -1);
    // A queue with zero workers is refused.
    EXPECT_EQ(LUX_AsyncIO_CreateQueueEx(0), nullptr);

    // A send to a peer that is gone fails at once: no completion either.
    close(p.b);
    p.b = -1;
    EXPECT_EQ(LUX_AsyncIO_Send(p.a, "x", 1, u, OnDone), -1);
    EXPECT_EQ(errno, EPIPE);

    // The handle value is kept so that posting to it after destroy can be checked to fail.
    LUX_ASYNCIO_QUEUE q = g.q;
    g.Destroy();
    EXPECT_EQ(never.calls, 0);
    EXPECT_EQ(LUX_AsyncIO_PostQueuedCompleteStatus(q, 1, 0, 0, u, OnDone), -1);  // queue gone
}

TEST(LuxAsyncIO, PostedCompletionCarriesItsValues)
{
    QueueGuard g;
    std::vector<Done> d(50);
    for (size_t i = 0; i < d.size(); ++i)
        ASSERT_EQ(LUX_AsyncIO_PostQueuedCompleteStatus(g.q, 7, uint32_t(1000 + i), uint32_t(i), U(d[i]), OnDone), 0);
    for (size_t i = 0; i < d.size(); ++i) {
        ASSERT_TRUE(d[i].Wait());
        // Reads the fields under the lock that `OnDone` wrote them under.
        std::lock_guard<std::mutex> l(g_m);
        EXPECT_EQ(d[i].err, 1000 + i);  // the posted value comes first
        EXPECT_EQ(d[i].bytes, i);
    }
    g.Destroy();
    for (Done& x : d) EXPECT_EQ(x.calls, 1);
}

TEST(LuxAsyncIO, AcceptHandsTheConnectionToTheCallersSocket)
{
    QueueGuard g;
    // Bound to port 0 below, so the system picks the listening port, read back by
    // `LUX_GetSocketAddr`.
    const int l = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    LUX_ADDR_T at;
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 0, &at);
    ASSERT_EQ(LUX_Bind(l, &at), 0);
    ASSERT_EQ(LUX_Listen(l, 8), 0);
    LUX_ADDR_T listenAddr;
    ASSERT_EQ(LUX_GetSocketAddr(l, &listenAddr, nullptr), 0);
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(l, g.q), 0);

    const int acceptSock = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    // After completion the buffer holds the local address at offset 0 and the remote address at
    // `LUX_ASYNCIO_ACCEPT_ADDR_SPACE`, copied out with memcpy below.
    alignas(8) char out[LUX_ASYNCIO_ACCEPT_BUFSIZE] = {};
    Done acc;
    // The socket that receives the connection, `acceptSock`, is created before the accept starts;
    // the data check below reads from it.
    ASSERT_EQ(LUX_AsyncIO_Accept(l, out, acceptSock, U(acc), OnDone), 0);
    // No client has connected yet, so the accept must stay pending.
    EXPECT_FALSE(acc.ArrivesSoon());

    const int c = LUX_CreateSocket(LUX_AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(LUX_ConnectWithTimeOut(c, &listenAddr, 1000), 0);
    ASSERT_TRUE(acc.ArrivesSoon());
    EXPECT_EQ(acc.err, 0u);

    LUX_ADDR_T clientLocal, local, remote;
    ASSERT_EQ(LUX_GetSocketAddr(c, &clientLocal, nullptr), 0);
    std::memcpy(&local, out, sizeof(local));
    std::memcpy(&remote, out + LUX_ASYNCIO_ACCEPT_ADDR_SPACE, sizeof(remote));
    // The local side of the accepted connection is the listener's port; the remote side is the
    // client's own local port.
    EXPECT_EQ(LUX_GetAddrPort(&local), LUX_GetAddrPort(&listenAddr));
    EXPECT_EQ(LUX_GetAddrPort(&remote), LUX_GetAddrPort(&clientLocal));

    ASSERT_EQ(LUX_Send(c, "ping", 4), 4);
    char buf[8];
    // Bytes sent by the client arrive on `acceptSock`, showing the accepted connection was
    // attached to that socket.
    EXPECT_EQ(LUX_RecvAllWithTimeOut(acceptSock, buf, 4, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    g.Destroy();
    EXPECT_EQ(acc.calls, 1);
    close(acceptSock);
    close(c);
    close(l);
}

TEST(LuxAsyncIO, DatagramsWithSenderAddress)
{
    QueueGuard g;
    const int rx = LUX_CreateSocket(LUX_AF_INET, SOCK_DGRAM, 0);
    const int tx = LUX_CreateSocket(LUX_AF_INET, SOCK_DGRAM, 0);
    LUX_ADDR_T at;
    LUX_MakeAddrByString(LUX_AF_INET, "127.0.0.1", 0, &at);
    ASSERT_EQ(LUX_Bind(rx, &at), 0);
    // Each socket is bound to port 0 so each gets its own port; `tx`'s port is what `rx` must
    // report as the sender.
    ASSERT_EQ(LUX_Bind(tx, &at), 0);
    LUX_ADDR_T rxAddr, txAddr;
    LUX_GetSocketAddr(rx, &rxAddr, nullptr);
    LUX_GetSocketAddr(tx, &txAddr, nullptr);
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(rx, g.q), 0);
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(tx, g.q), 0);

    char buf[64];
    LUX_ADDR_T from{};
    Done got, sent;
    // The receive is started before the send, so the datagram lands in a pending operation. `from`
    // is filled in when it completes.
    ASSERT_EQ(LUX_AsyncIO_RecvFrom(rx, buf, sizeof(buf), U(got), &from, OnDone), 0);
    ASSERT_EQ(LUX_AsyncIO_SendTo(tx, "datagram!", 9, U(sent), &rxAddr, OnDone), 0);
    ASSERT_TRUE(got.Wait());
    ASSERT_TRUE(sent.Wait());
    EXPECT_EQ(sent.bytes, 9u);
    EXPECT_EQ(got.bytes, 9u);
    EXPECT_EQ(std::string(buf, 9), "datagram!");
    EXPECT_EQ(LUX_GetAddrPort(&from), LUX_GetAddrPort(&txAddr));
    EXPECT_STREQ(LUX_GetAddrString(&from), "127.0.0.1");
    g.Destroy();
    close(rx);
    close(tx);
}

TEST(LuxAsyncIO, FileWritesAndReadsInOrder)
{
    halvex::test::TempDir dir;
    const std::string path = dir.file("async.bin");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    QueueGuard g;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(fd, g.q), 0);
    char buf[4];
    Done notSocket;
    // A regular file can be bound to the queue, but a socket receive on it is refused.
    EXPECT_EQ(LUX_AsyncIO_Recv(fd, buf, 4, U(notSocket), OnDone), -1);

    const char* parts[] = {"first-", "second-", "third"};
    Done w[3];
    // All three writes are queued without waiting. The file content and the `order` ranks then
    // show they ran in submission order. `w[1].bytes` is 7, the length of "second-".
    for (int i = 0; i < 3; ++i) ASSERT_EQ(LUX_AsyncIO_WriteFile(fd, parts[i], int(std::strlen(parts[i])), U(w[i]), OnDone), 0);
    for (Done& x : w) ASSERT_TRUE(x.Wait());
    EXPECT_LT(w[0].order, w[1].order);
    EXPECT_LT(w[1].order, w[2].order);
    EXPECT_EQ(w[1].bytes, 7u);
    EXPECT_EQ(halvex::test::ReadFile(path), "first-second-third");

    // Offset 6 is the length of "first-", so the read starts at "second-" and returns the 12
    // remaining bytes (7 + 5), not the 64 asked for.
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
    char rbuf[64] = {};
    Done r;
    ASSERT_EQ(LUX_AsyncIO_ReadFile(fd, rbuf, sizeof(rbuf), U(r), OnDone), 0);
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.bytes, 12u);
    EXPECT_EQ(std::string(rbuf, 12), "second-third");
    g.Destroy();
    close(fd);

    // A pipe can be polled: its read waits for a writer.
    int pfd[2];
    // The read end of a pipe is bound to a second queue, created after the first is destroyed.
    ASSERT_EQ(pipe(pfd), 0);
    QueueGuard g2;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(pfd[0], g2.q), 0);
    Done pr;
    ASSERT_EQ(LUX_AsyncIO_ReadFile(pfd[0], rbuf, sizeof(rbuf), U(pr), OnDone), 0);
    // Nothing has been written to the pipe yet, so the read must stay pending until the write
    // below.
    EXPECT_FALSE(pr.ArrivesSoon());
    ASSERT_EQ(write(pfd[1], "pipe", 4), 4);
    ASSERT_TRUE(pr.ArrivesSoon());
    EXPECT_EQ(pr.bytes, 4u);
    g2.Destroy();
    close(pfd[0]);
    close(pfd[1]);
}

TEST(LuxAsyncIO, ReusedDescriptorNumberDoesNotInheritOldOperations)
{
    QueueGuard g;
    // Kept on the heap so it can be destroyed in the middle of the test.
    auto* first = new SockPair;
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(first->a, g.q), 0);
    char oldBuf[8] = {};
    Done old;
    ASSERT_EQ(LUX_AsyncIO_Recv(first->a, oldBuf, sizeof(oldBuf), U(old), OnDone), 0);
    const int number = first->a;
    // Both ends are closed with plain `close`, so the runtime still holds a pending receive for
    // that number.
    delete first;  // plain close of both ends, behind the runtime's back

    SockPair second;
    // The new pair reuses the old number only if the system hands out the same free descriptor;
    // otherwise there is nothing to test.
    if (second.a != number) GTEST_SKIP() << "descriptor number not reused";
    // Binding the reused number must succeed, and must end the stale receive with `ECANCELED`
    // instead of handing it the new socket.
    ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(second.a, g.q), 0);
    ASSERT_TRUE(old.Wait());
    EXPECT_EQ(old.err, uint32_t(ECANCELED));

    char newBuf[8] = {};
    Done fresh;
    ASSERT_EQ(LUX_AsyncIO_Recv(second.a, newBuf, sizeof(newBuf), U(fresh), OnDone), 0);
    ASSERT_EQ(write(second.b, "new", 3), 3);
    ASSERT_TRUE(fresh.Wait());
    EXPECT_EQ(std::string(newBuf, 3), "new");
    // The new socket's data went only to the fresh receive's buffer.
    EXPECT_EQ(oldBuf[0], 0);  // the old buffer never saw the new socket's data
    g.Destroy();
    EXPECT_EQ(old.calls, 1);
}

TEST(LuxAsyncIO, ManyOperationsFromManyThreadsCompleteOnceInOrder)
{
    // Six workers, so completions of one direction could race unless the runtime keeps their
    // order.
    QueueGuard g(6);
    constexpr int kPairs = 6, kOps = 200;
    std::vector<std::unique_ptr<SockPair>> pairs;
    // The outer and inner vectors are never resized after creation, so the addresses passed
    // through `U` and into `bytes` stay valid.
    std::vector<std::vector<Done>> recvs(kPairs, std::vector<Done>(kOps));
    std::vector<std::vector<Done>> sends(kPairs, std::vector<Done>(kOps));
    std::vector<std::vector<char>> bytes(kPairs, std::vector<char>(kOps, 0));
    for (int i = 0; i < kPairs; ++i) {
        pairs.push_back(std::make_unique<SockPair>());
        ASSERT_EQ(LUX_AsyncIO_BindIOHandleToQueue(pairs.back()->a, g.q), 0);
    }
    std::vector<std::thread> threads;
    std::vector<std::string> echoed(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        // Each thread drives one pair; `i` is captured by value so each thread keeps its own
        // index.
        threads.emplace_back([&, i] {
            const int a = pairs[size_t(i)]->a;
            const int b = pairs[size_t(i)]->b;
            // One-byte receives queued first, then all bytes at once: byte k
            // must land in receive k.
            for (int k = 0; k < kOps; ++k)
                ASSERT_EQ(LUX_AsyncIO_Recv(a, &bytes[size_t(i)][size_t(k)], 1, U(recvs[size_t(i)][size_t(k)]), OnDone), 0);
            std::string all;
            // The values repeat 0..127. For example, receive 130 must get char 2.
            for (int k = 0; k < kOps; ++k) all += char(k % 128);
            // A single write of all 200 bytes after all 200 one-byte receives are queued.
            ASSERT_EQ(write(b, all.data(), all.size()), ssize_t(all.size()));
            // Static, so the send buffer stays valid after the thread returns, while workers may
            // still be sending from it.
            static const char msg[4] = {'m', 's', 'g', '.'};
            for (int k = 0; k < kOps; ++k)
                ASSERT_EQ(LUX_AsyncIO_Send(a, msg, 4, U(sends[size_t(i)][size_t(k)]), OnDone), 0);
            char chunk[4096];
            // Reads until 800 bytes (4 × 200 sends) have arrived, showing every queued send was
            // delivered.
            while (echoed[size_t(i)].size() < size_t(4 * kOps)) {
                const ssize_t n = read(b, chunk, sizeof(chunk));
                if (n <= 0) break;
                echoed[size_t(i)].append(chunk, size_t(n));
            }
        });
    }
    for (auto& t : threads) t.join();
    // Only the receives are awaited here. Each send just needs exactly one call, checked after
    // `Destroy`.
    EXPECT_TRUE(WaitUntil([&] {
        for (auto& v : recvs)
            for (auto& d : v)
                if (d.Calls() == 0) return false;
        return true;
    }));
    g.Destroy();
    for (int i = 0; i < kPairs; ++i) {
        for (int k = 0; k < kOps; ++k) {
            ASSERT_EQ(recvs[size_t(i)][size_t(k)].calls, 1);
            ASSERT_EQ(sends[size_t(i)][size_t(k)].calls, 1);
            // The printed pair/receive index pinpoints the first byte that went to the wrong
            // receive.
            ASSERT_EQ(bytes[size_t(i)][size_t(k)], char(k % 128)) << i << "/" << k;
        }
        EXPECT_EQ(echoed[size_t(i)].size(), size_t(4 * kOps));
    }
}

namespace {
// The callback reaches its queue through this global, because the post passes user value 0.
LUX_ASYNCIO_QUEUE g_selfDestroyQueue = nullptr;
// -2 means the callback has not run yet.
std::atomic<int> g_selfDestroyRc{-2};
void DestroyFromCallback(uint32_t, uint32_t, uintptr_t) { g_selfDestroyRc = LUX_AsyncIO_DestroyQueue(g_selfDestroyQueue); }
}  // namespace

TEST(LuxAsyncIO, QueueMayBeDestroyedFromItsOwnCallback)
{
    g_selfDestroyQueue = LUX_AsyncIO_CreateQueueEx(2);
    ASSERT_NE(g_selfDestroyQueue, nullptr);
    // Destroying from inside a worker's own callback is expected to return 0, not block on joining
    // that worker.
    ASSERT_EQ(LUX_AsyncIO_PostQueuedCompleteStatus(g_selfDestroyQueue, 1, 0, 0, 0, DestroyFromCallback), 0);
    EXPECT_TRUE(WaitUntil([] { return g_selfDestroyRc != -2; }));
    EXPECT_EQ(g_selfDestroyRc, 0);
}

// ---- handle-registered variant -----------------------------------------------

namespace {
// Counts the receives still to run in the chain started by the test.
std::atomic<int> g_chainLeft{0};
// One-byte buffer reused by every chained receive.
char g_chainBuf[1];

Done g_exDone;
int g_exFd = -1;
// Records the user value in `order`, so the test can tell which request completed.
void ExCallback(uint32_t err, uint32_t bytes, uintptr_t user)
{
    std::lock_guard<std::mutex> l(g_m);
    ++g_exDone.calls;
    g_exDone.err = err;
    g_exDone.bytes = bytes;
    g_exDone.order = int(user);
}
void ExChainCallback(uint32_t err, uint32_t bytes, uintptr_t user)
{
    ExCallback(err, bytes, user);
    // Starting the next receive from inside the callback re-enters the
    // variant's lock on the same thread.
    if (--g_chainLeft > 0) {
        // Each link starts the next receive with user + 1. From user 100 with 3 links, the
        // callbacks see 100, 101 and 102, and the third stops the chain.
        EXPECT_EQ(LUX_AsyncIOEx_Recv(g_exFd, g_chainBuf, 1, user + 1), 0);
    }
}
}  // namespace

TEST(LuxAsyncIOEx, CallbackPerRegisteredDescriptor)
{
    // 131 workers is refused.
    EXPECT_EQ(LUX_AsyncIOEx_CreateQueueEx(131), nullptr);
    CLuxAsyncIOQueue queue;
    ASSERT_EQ(queue.Create(0), 0);  // 2 x processors + 2 workers
    SockPair p;
    g_exFd = p.a;
    // Resets the shared record so the call counts start at zero.
    g_exDone = Done{};
    char buf[8];
    EXPECT_EQ(LUX_AsyncIOEx_Recv(p.a, buf, sizeof(buf), 1), -1);  // not registered
    // A callback cannot be set before the descriptor is registered.
    EXPECT_EQ(LUX_AsyncIOEx_SetCallBack(p.a, ExCallback), -1);
    {
        // Leaving this scope unbinds the descriptor.
        CLuxAsyncIOHandle h(p.a);
        ASSERT_EQ(h.Bind(queue), 0);
        EXPECT_EQ(LUX_AsyncIOEx_BindIOHandleToQueue(p.a, queue.Get()), -1);  // registered already
        EXPECT_EQ(h.SetCallBack(nullptr), -1);
        ASSERT_EQ(h.SetCallBack(ExCallback), 0);

        ASSERT_EQ(h.Recv(buf, sizeof(buf), 41), 0);
        ASSERT_EQ(write(p.b, "abc", 3), 3);
        ASSERT_TRUE(g_exDone.Wait());
        EXPECT_EQ(g_exDone.order, 41);
        EXPECT_EQ(g_exDone.bytes, 3u);

        // Posted with err 9, bytes 8 and user 42. It must reach the callback registered for `p.a`,
        // which records 9 and 42.
        ASSERT_EQ(LUX_AsyncIOEx_PostQueuedCompleteStatus(queue.Get(), p.a, 9, 8, 42), 0);
        ASSERT_TRUE(g_exDone.Wait(2));
        EXPECT_EQ(g_exDone.err, 9u);
        EXPECT_EQ(g_exDone.order, 42);

        // Receives started from inside the callback.
        g_chainLeft = 3;
        ASSERT_EQ(LUX_AsyncIOEx_SetCallBack(p.a, ExChainCallback), 0);
        ASSERT_EQ(h.Recv(g_chainBuf, 1, 100), 0);
        // Each of the three bytes satisfies one one-byte receive of the chain. The two earlier
        // completions plus three make the count 5.
        ASSERT_EQ(write(p.b, "xyz", 3), 3);
        ASSERT_TRUE(g_exDone.Wait(5));
        EXPECT_EQ(g_exDone.order, 102);

        // Pending at unbind: dropped without a call.
        ASSERT_EQ(h.Recv(buf, sizeof(buf), 43), 0);
    }  // unbinds
    // Already unbound by the handle's scope end, so unbinding again fails.
    EXPECT_EQ(LUX_AsyncIOEx_UnBindIOHandle(p.a), -1);
    EXPECT_EQ(LUX_AsyncIOEx_PostQueuedCompleteStatus(queue.Get(), p.a, 0, 0, 0), -1);
    ASSERT_EQ(queue.Close(), 0);
    // Still 5, so the receive pending at unbind (user 43) was dropped without a call.
    EXPECT_EQ(g_exDone.calls, 5);
    // Closing the queue a second time fails.
    EXPECT_EQ(queue.Close(), -1);
}
