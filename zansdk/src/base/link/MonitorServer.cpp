/*
 * Runs listen servers for device-opened connections. StartMonitorServer binds a socket and starts
 * a thread: for UDP, one that answers push-header address queries; for TCP, a listen thread that
 * hands each accepted socket to a thread pool, where TCPServerMessProc reads one message and
 * passes it to the owner's callback. Servers live in a process-wide table whose slot index is the
 * handle, and each slot has its own mutex. Stopping sets the stop flag, signals an eventfd, shuts
 * the socket down, joins and only then closes. ShellExecuteCommand runs one command on a fresh
 * link from the command table.
 */
#include "link/MonitorServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "link/LinkEnv.h"
#include "link/ProtocolWire.h"
#include "link/VarnProtocolInstance.h"
#include "log/Log.h"
#include "lux_socket.h"
#include "lux_thread.h"
#include "lux_threadpool.h"
#include "mempool/MemoryPool.h"

using namespace linkwire;

namespace {

struct MonitorConn;

struct MonitorServer {
    ZAN_DECLARE_POOL_ALLOC();

public:
    int udp = 0;
    LUX_ADDR_T local{};
    MonitorServerCallBack callback = nullptr;
    void* user = nullptr;
    int networkOrder = 0;
    // This is -1 once StopServerThread has closed the socket. StopMonitorServer reads -1 as
    // already stopped.
    std::atomic<int> socket{-1};
    // Non-zero once stopping. Every thread loop checks it, and each connection read gets its
    // address along with wakeFd so a blocked read can end.
    std::atomic<uint32_t> stop{0};
    LUX_THREAD_T thread = nullptr;
    int wakeFd = -1;                       // readable once the server stops
    // Counted by ListenProc and read by GetMonitorServerAcceptFailures.
    std::atomic<int> acceptFailures{0};
    // Connections handed to the pool and not yet picked up; the pool drops
    // such items when it is destroyed, so they are closed here then.
    std::mutex queuedLock;
    std::set<MonitorConn*> queued;
};
ZAN_IMPLEMENT_POOL_ALLOC(MonitorServer, 10, 20)

struct MonitorConn {
    ZAN_DECLARE_POOL_ALLOC();

public:
    // A hand-off record from the listen thread to a pool worker. The worker copies these fields
    // and deletes the record before reading.
    MonitorServer* server = nullptr;
    int socket = -1;
    LUX_ADDR_T peer{};
};
ZAN_IMPLEMENT_POOL_ALLOC(MonitorConn, 100, 3000)

// ---- server table ------------------------------------------------------------

struct ServerTable {
    // Guards slot claims and count. The entries are atomic, so lookups can read them without this
    // lock.
    std::mutex lock;
    int count = 0;
    std::atomic<MonitorServer*> entries[kMonitorServerMax] = {};
    // A slot's mutex is created with its first server and kept for every later server in that
    // slot. A mutex pointer taken by a stopper therefore stays valid.
    std::atomic<std::mutex*> entryLocks[kMonitorServerMax] = {};
    ~ServerTable()
    {
        for (auto& l : entryLocks)
            delete l.load();
    }
};

ServerTable& Servers()
{
    // Allocated and never freed, so the destructor never runs and the table stays usable during
    // static destruction.
    static ServerTable& table = *new ServerTable();
    return table;
}

// Claims the lowest empty slot under the table lock and returns its index as the handle. Returns
// -1 when all kMonitorServerMax slots hold a server.
int EnterServer(MonitorServer* server)
{
    ServerTable& t = Servers();
    std::lock_guard<std::mutex> lock(t.lock);
    for (int i = 0; i < kMonitorServerMax; ++i) {
        if (t.entries[i].load() == nullptr) {
            if (t.entryLocks[i].load() == nullptr)
                t.entryLocks[i].store(new std::mutex);
            t.entries[i].store(server);
            ++t.count;
            return i;
        }
    }
    SDK_LOG(LOG_LEVEL_ERR, "over the max command array!");
    return -1;
}

// Sleeps up to ms and returns early once the wake eventfd is readable. This wait does not read the
// counter, so the signal stays set for other waiters.
void WaitOnWake(int wakeFd, int ms)
{
    pollfd fd{wakeFd, POLLIN, 0};
    poll(&fd, 1, ms);
}

// ---- connection threads ----------------------------------------------------------

void TCPServerMessProc(void* param)
{
    // Pool worker for one accepted connection. It drops the record from queued before freeing it,
    // so ListenProc's cleanup after the pool is destroyed only closes connections that no worker
    // picked up.
    auto* conn = static_cast<MonitorConn*>(param);
    MonitorServer* server = conn->server;
    const int sock = conn->socket;
    LUX_ADDR_T peer = conn->peer;
    {
        std::lock_guard<std::mutex> lock(server->queuedLock);
        server->queued.erase(conn);
    }
    delete conn;
    LUX_LingerOn(sock, 0);

    char area[kMonitorRecvBuffer];   // the pool threads have 512 KB stacks
    char* heap = nullptr;
    uint32_t heapSize = 0;
    char* buffer = area;
    uint32_t error = 0;         // recorded for the thread's last error
    uint32_t reported = 0;      // reason handed to the owner on failure
    bool failed = false;
    // Set once a pushed request's socket went to the callback, which then owns it. Otherwise the
    // socket is closed here at the end.
    bool handedOver = false;
    const uint32_t timeout = LinkRecvTimeOut();

    // Each read waits up to the receive time-out and returns early on the stop flag or the wake
    // eventfd. A non-zero result is the error.
    auto read = [&](char* into, uint32_t wanted) {
        return uint32_t(DoRealRecvEx(sock, into, wanted, nullptr, timeout, &server->stop, nullptr, server->wakeFd));
    };

    // One pass reads one message. The loop repeats only after a skipped keep-alive; every other
    // path breaks after one callback or a failure.
    while (server->stop.load() == 0) {
        uint8_t head[kPushHeaderMax];
        char* const headChars = reinterpret_cast<char*>(head);
        // The first four bytes are either the push magic or the length of a plain message.
        error = read(headChars, 4);
        if (error != 0) {
            // Only this first read and the format checks set reported. Later read failures report
            // 0, as the callback contract says.
            reported = error;
            failed = true;
            break;
        }
        if (std::memcmp(head, kPushMagic, 4) == 0) {
            error = read(headChars + 4, 4);
            if (error != 0) {
                failed = true;
                break;
            }
            // Bytes 4 and 5 of a pushed request are its kind and its header length. Kind 1
            // requires exactly kPushHeader bytes.
            const uint32_t kind = head[4];
            const uint32_t headLength = head[5];
            // The header length must hold the fixed 20 bytes and fit the area.
            if (kind == 0 || (kind == 1 && headLength != kPushHeader) || headLength < kPushHeader ||
                headLength > kPushHeaderMax) {
                error = reported = ZAN_ERR_VERSIONNOMATCH;
                failed = true;
                break;
            }
            // The rest of the header follows the eight bytes already read; a header length of 20
            // reads 12 more.
            error = read(headChars + 8, headLength - 8);
            if (error != 0) {
                failed = true;
                break;
            }
            // The last four header bytes hold the content length, big-endian, whatever the header
            // length.
            const uint32_t content = GetBe32(head + headLength - 4);
            if (content <= 3 || content > kMonitorPushLimit) {
                SDK_LOG(LOG_LEVEL_ERR, "518-TCPServerMessProc fatal head data error[%u]", content);
                error = reported = ZAN_ERR_NETWORK_RECV;
                failed = true;
                break;
            }
            // The callback gets a kPushHeader-byte header plus the content. A longer header is cut
            // to its first kPushHeader bytes, and bytes 16 to 19 are rewritten with the content
            // length so it sits at a fixed place. Example: header length 24 and content 100 give
            // need 120, read into the stack area.
            const uint32_t need = content + uint32_t(kPushHeader);
            if (need > kMonitorRecvBuffer) {
                heap = static_cast<char*>(std::malloc(need));
                if (heap == nullptr) {
                    SDK_LOG(LOG_LEVEL_ERR, "518-TCPServerMessProc alloc memory[%u] failed[syserr: %d]", need, errno);
                    error = reported = ZAN_ERR_ALLOC_RESOURCE;
                    failed = true;
                    break;
                }
                heapSize = need;
                buffer = heap;
            }
            std::memcpy(buffer, head, kPushHeader);
            PutBe32(reinterpret_cast<uint8_t*>(buffer) + 16, content);
            error = read(buffer + kPushHeader, content);
            if (error != 0) {
                failed = true;
                break;
            }
            // pushed 1 hands the socket over, so it is not closed below.
            server->callback(&peer, server->user, buffer, need, 0, sock, 1);
            handedOver = true;
            break;
        }

        // The length counts its own four bytes. For example, 100 means 96 more bytes follow into
        // buffer + 4.
        const uint32_t length = server->networkOrder != 0 ? GetBe32(head) : GetLe32(head);
        if (length < 4 || length > kMonitorPlainLimit) {
            SDK_LOG(LOG_LEVEL_ERR, "TCPServerMessProc fatal head data error[%u]", length);
            error = reported = ZAN_ERR_NETWORK_RECV;
            failed = true;
            break;
        }
        // Reset each pass, since the previous pass may have pointed buffer at the heap.
        buffer = area;
        if (length > kMonitorRecvBuffer) {
            // The heap block grows only when too small; a shorter later message reuses it, and the
            // whole heapSize is cleared.
            if (heapSize < length) {
                std::free(heap);
                heap = static_cast<char*>(std::malloc(length));
                heapSize = heap != nullptr ? length : 0;
                if (heap == nullptr) {
                    SDK_LOG(LOG_LEVEL_ERR, "TCPServerMessProc alloc memory[%u] failed[syserr: %d]", length, errno);
                    error = reported = ZAN_ERR_ALLOC_RESOURCE;
                    failed = true;
                    break;
                }
            }
            std::memset(heap, 0, heapSize);
            buffer = heap;
        }
        std::memcpy(buffer, head, 4);
        error = read(buffer + 4, length - 4);
        if (error != 0) {
            failed = true;
            break;
        }
        // A device's own keep-alive on this connection: skip it and read on.
        if (length >= 7 && uint8_t(buffer[4]) == 0xFF && buffer[6] == 2)
            continue;
        // pushed 0: the server keeps the socket and closes it below after the callback returns.
        server->callback(&peer, server->user, buffer, length, 0, sock, 0);
        break;
    }

    // The owner hears of the failure while the socket is still this
    // thread's, so the number it sees cannot belong to another connection.
    if (failed && server->stop.load() == 0)
        server->callback(&peer, server->user, buffer, 0, reported, sock, 0);
    std::free(heap);
    if (!handedOver)
        close(sock);
    // This connection's error becomes the pool thread's last error; 0 after a delivered message.
    LinkSetLastError(error);
}

uint32_t ListenProc(void* param)
{
    // Accept loop of a TCP server. The pool runs TCPServerMessProc on each queued MonitorConn; its
    // last argument is the 512 KB stack the worker's buffer relies on.
    auto* server = static_cast<MonitorServer*>(param);
    if (server == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Invalid thread parameter was passed into ListenProc");
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return 0;
    }
    SDK_LOG(LOG_LEVEL_INF, "Listen Proc get Addr[%p]", param);
    LUX_THREADPOOL_FLEX* pool = LUX_ThreadPoolFlex_Create(512, 60000, &TCPServerMessProc, 0x80000);
    if (pool == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Listen failed, error when creating thread pool in lux");
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return 0;
    }
    while (server->stop.load() == 0) {
        LUX_ADDR_T peer{};
        // Blocks without a time-out. The shutdown in StopServerThread makes it fail, and the stop
        // check then ends the loop.
        const int c = LUX_Accept(server->socket.load(), &peer, -1);
        if (c < 0) {
            if (server->stop.load() != 0)
                break;
            // Out of descriptors and the like: the listener stays readable,
            // so retrying at once would spin.
            ++server->acceptFailures;
            WaitOnWake(server->wakeFd, int(kAcceptBackoffMs));
            continue;
        }
        auto* conn = new MonitorConn;
        if (conn == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "private listen alloc messinfo failed");
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            close(c);
            break;
        }
        conn->server = server;
        conn->socket = c;
        conn->peer = peer;
        {
            std::lock_guard<std::mutex> lock(server->queuedLock);
            server->queued.insert(conn);
        }
        // If the pool refuses the item, this thread takes the record back: it removes it from
        // queued, closes the socket and frees the record.
        if (LUX_ThreadPoolFlex_Work(pool, conn) != 0) {
            SDK_LOG(LOG_LEVEL_ERR, "Listen Proc LUX_ThreadPoolFlex_Work failed,system error is[%d]", errno);
            {
                std::lock_guard<std::mutex> lock(server->queuedLock);
                server->queued.erase(conn);
            }
            close(c);
            delete conn;
        }
    }
    // Once the pool is destroyed no worker can take a queued connection. Any still in queued were
    // dropped by the pool and are closed and freed here.
    LUX_ThreadPoolFlex_Destroy(pool);
    std::lock_guard<std::mutex> lock(server->queuedLock);
    for (MonitorConn* conn : server->queued) {
        close(conn->socket);
        delete conn;
    }
    server->queued.clear();
    return 0;
}

uint32_t UDPServerMessProc(void* param)
{
    auto* server = static_cast<MonitorServer*>(param);
    // The 5-second poll limit rechecks stop even without a wake. Once the wake eventfd is
    // readable, the pass goes straight back to the stop check.
    while (server->stop.load() == 0) {
        const int s = server->socket.load();
        pollfd fds[2] = {{s, POLLIN, 0}, {server->wakeFd, POLLIN, 0}};
        const int r = poll(fds, 2, 5000);
        if (r <= 0 || (fds[1].revents & POLLIN))
            continue;
        uint8_t datagram[1024];
        LUX_ADDR_T from{};
        const int n = LUX_RecvFrom(s, datagram, sizeof datagram, &from);
        // Only a whole push header with the address query is answered; the
        // answer echoes its first 20 bytes.
        if (n < int(kPushHeader) || std::memcmp(datagram, kPushMagic, 4) != 0 ||
            GetBe32(datagram + 8) != kCmdAddressQuery)
            continue;
        // A 48-byte answer: the query's first 20 bytes, then the sender's IPv4 at offset 20 or
        // IPv6 at 24, and its port at 44.
        uint8_t answer[48] = {};
        std::memcpy(answer, datagram, kPushHeader);
        if (from.family == LUX_AF_INET6)
            std::memcpy(answer + 24, from.ipv6, 16);
        else
            std::memcpy(answer + 20, &from.ipv4, 4);
        std::memcpy(answer + 44, &from.port, 2);   // already network order
        LUX_SendTo(s, answer, sizeof answer, &from);
    }
    return 0;
}

void StopServerThread(MonitorServer* server)
{
    // Also runs on StartMonitorServer's failure path. There a null thread skips the join and a
    // socket of -1 skips shutdown and close.
    const int s = server->socket.load();
    // Set before the wake write, so a thread woken by it sees the flag.
    server->stop = 1;
    if (server->wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(server->wakeFd, &one, sizeof one);
    }
    // Shut down, join, then close: the thread must not touch a descriptor
    // number that is already someone else's.
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
    if (server->thread != nullptr) {
        LUX_Thread_Wait(server->thread);
        server->thread = nullptr;
    }
    if (s >= 0)
        close(s);
    // Marks the server stopped for a later StopMonitorServer.
    server->socket = -1;
}

// Call only after StopServerThread has joined the thread, which reads wakeFd and the server.
void FreeServer(MonitorServer* server)
{
    if (server->wakeFd >= 0)
        close(server->wakeFd);
    delete server;
}

} // namespace

int StartMonitorServer(const LUX_ADDR_T* localAddr, MonitorServerCallBack callback, void* user, int udp,
                       int* handle, int networkOrder)
{
    if (localAddr == nullptr || handle == nullptr || callback == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "StartMonitorServer failed, pMonitorAddr is null");
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    auto* server = new MonitorServer;
    if (server == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "StartMonitorServer alloc MonitorServer failed");
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    server->udp = udp;
    server->local = *localAddr;
    server->callback = callback;
    server->user = user;
    server->networkOrder = networkOrder;

    // The udp flag picks a datagram or a stream socket of the given address family.
    const int s = LUX_CreateSocket(localAddr->family, udp != 0 ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (s < 0) {
        SDK_LOG(LOG_LEVEL_ERR, "LUX_CreateSocket failed, [syserr: %d]", errno);
        LinkSetLastError(ZAN_ERR_CREATESOCKET);
        FreeServer(server);
        return -1;
    }
    server->socket = s;
    uint32_t error = 0;
    LUX_SetReuseAddr(s, 1);
    // Non-blocking eventfd. Failing to create it is reported as ZAN_ERR_ALLOC_RESOURCE.
    server->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->wakeFd < 0) {
        error = ZAN_ERR_ALLOC_RESOURCE;
    } else if (LUX_Bind(s, localAddr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "LUX_Bind[%d] failed[syserr: %d]", s, errno);
        error = ZAN_ERR_BINDSOCKET;
    } else if (udp != 0) {
        server->thread = LUX_Thread_Create(&UDPServerMessProc, server, 0x40000, 0);
        if (server->thread == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Create UDPServerMessProc Thread failed[syserr: %d]", errno);
            error = ZAN_ERR_ALLOC_RESOURCE;
        }
    } else if (LUX_Listen(s, 0x7FFFFFF) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "Listen[%d] failed[syserr: %d]", s, errno);
        error = ZAN_ERR_SOCKETLISTEN;
    } else {
        server->thread = LUX_Thread_Create(&ListenProc, server, 0x40000, 0);
        if (server->thread == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Create Listen[%d]Proc Thread failed[syserr: %d]", s, errno);
            error = ZAN_ERR_ALLOC_RESOURCE;
        }
    }
    // The server enters the table only after its thread started. When the table is full, that
    // thread is stopped and joined before the server is freed.
    int entry = -1;
    if (error == 0) {
        entry = EnterServer(server);
        if (entry < 0)
            error = ZAN_ERR_MAX_NUM;
    }
    if (error != 0) {
        StopServerThread(server);
        FreeServer(server);
        LinkSetLastError(error);
        SDK_LOG(LOG_LEVEL_ERR, "StartMonitorServer failed");
        return -1;
    }
    *handle = entry;
    return 0;
}

int StopMonitorServer(int handle)
{
    ServerTable& t = Servers();
    // A first check without the slot mutex, so an invalid handle never touches entryLocks. Handle
    // -1 fails without a log line.
    if (handle < 0 || handle >= kMonitorServerMax || t.entries[handle].load() == nullptr) {
        if (handle != -1)
            SDK_LOG(LOG_LEVEL_ERR, "cmd %x col %d row %d", unsigned(handle), handle, 0);
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The mutex exists here, because a slot gets it before its first server. The entry is read
    // again under it, since another stopper may have cleared the slot in between.
    std::lock_guard<std::mutex> entryLock(*t.entryLocks[handle].load());
    MonitorServer* server = t.entries[handle].load();
    if (server == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // An already-stopped server still leaves the table and is freed; ZAN_ERR_ORDER is recorded but
    // 0 is returned.
    if (server->socket.load() == -1) {
        LinkSetLastError(ZAN_ERR_ORDER);
    } else {
        StopServerThread(server);
        SDK_LOG(LOG_LEVEL_INF, "Listen stop notice thread to exit");
    }
    {
        // Cleared under the table lock, as EnterServer claims slots under it.
        std::lock_guard<std::mutex> lock(t.lock);
        t.entries[handle].store(nullptr);
        --t.count;
    }
    FreeServer(server);
    return 0;
}

// Returns -1 for an out-of-range handle or an empty slot.
int GetMonitorServerAcceptFailures(int handle)
{
    if (handle < 0 || handle >= kMonitorServerMax)
        return -1;
    MonitorServer* server = Servers().entries[handle].load();
    return server != nullptr ? server->acceptFailures.load() : -1;
}

// Creates a link, opens it, sends with the reply read into command->recv, closes it and destroys
// it. Close runs only after a successful open; destroy runs in every case after creation.
int ShellExecuteCommand(ShortCommand* command)
{
    if (command == nullptr || command->size != kShortCommandSize) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    ICommandInterface* link = CreateCommandInstance(&command->link);
    if (link == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "ShellExecuteCommand::CreateCommandInstance failed");
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    int rc = link->OpenConnection(&command->link);
    if (rc == 0) {
        rc = link->SendHeaderWithRecv(command->link.command, &command->send, &command->recv);
        link->CloseConnection();
    }
    // Saved before DestroyCommandInstance and restored after it, so destroying the link cannot
    // change the error the caller reads.
    const uint32_t error = LinkGetLastError();
    DestroyCommandInstance(link);
    LinkSetLastError(error);
    return rc;
}
