/*
 * Runs one protocol link to a device. It opens a TCP, UDP or multicast socket, or adopts a socket
 * the device opened, and frames requests with linkwire headers. Replies are read on the caller's
 * thread, or a receive thread hands each received unit to a callback. Sends are serialized through
 * a send turn, and a message cut part way stays in m_owed so that the next send on the same
 * connection finishes it first. Teardown keeps a fixed order: DestroySocket marks the link
 * destroyed, shuts the socket down, wakes and joins the receive thread, and only ReleaseDescriptor
 * closes the descriptor number.
 */
#include "link/VarnProtocolInstance.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ZANSDK.h"
#include "link/LinkEnv.h"
#include "log/Log.h"
#include "lux_socket.h"
#include "globalctrl/GlobalCtrl.h"

ZAN_IMPLEMENT_POOL_ALLOC(IVarnProtocolInstance, 16, 10240)

using namespace linkwire;

namespace {

// Uses the steady clock, so the time-outs below are not moved by wall-clock changes.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns the part of timeoutMs not yet spent since startMs, floored at 0. Example: with 3000 ms
// and 1200 ms spent it returns 1800; with 3200 ms spent it returns 0.
uint32_t TimeLeft(uint32_t timeoutMs, int64_t startMs)
{
    const int64_t spent = NowMs() - startMs;
    return spent >= int64_t(timeoutMs) ? 0 : uint32_t(int64_t(timeoutMs) - spent);
}

// poll takes an int and treats a negative value as waiting forever, so negatives are raised to 0
// and large values are capped at INT_MAX.
int ClampPoll(int64_t ms) { return ms > INT_MAX ? INT_MAX : int(std::max<int64_t>(ms, 0)); }

// Adds 1 to the eventfd counter, which makes it readable, so a poll on it in WaitReadable or
// AfterUnit returns at once. A failed write is ignored.
void Signal(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Reads the eventfd counter back to 0 after the thread is joined, so the next receive thread does
// not start already woken. The fd is nonblocking, so an empty counter just fails the read.
void Drain(int fd)
{
    if (fd < 0)
        return;
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

// Waits for the socket to become readable. 1 ready, 0 time-out, -1 failure,
// -2 woken through wakeFd.
int WaitReadable(int s, int wakeFd, uint32_t timeoutMs)
{
    const int64_t start = NowMs();
    for (;;) {
        pollfd fds[2] = {{s, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The time left is recomputed on each pass, so a retry after EINTR waits only for the rest
        // of the original bound.
        const int r = poll(fds, wakeFd >= 0 ? 2 : 1, ClampPoll(int64_t(TimeLeft(timeoutMs, start))));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        // A wake-up wins over data: when both are ready, the caller gets -2 and stops.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            return -2;
        // POLLNVAL means s is not an open descriptor. Hang-up or error events still return 1, so
        // the recv that follows reports the close or the error.
        if (fds[0].revents & POLLNVAL)
            return -1;
        return 1;
    }
}

// An id of 0 means no receive thread is recorded, so it never matches.
bool IsThisThread(unsigned long id) { return id != 0 && id == (unsigned long)pthread_self(); }

// At 0, the system send buffer size is left alone. A positive value is forced on each new TCP
// socket and on every ScaleSocketBuffer call.
std::atomic<int> g_sendBufferForTest{0};

} // namespace

void SetLinkSendBufferForTest(int bytes)
{
    g_sendBufferForTest.store(bytes);
}

// Clears the pointer and size after freeing, so a second call on the same param frees nothing
// twice.
void ReleaseRecvBuffer(CommandRecvParam* param)
{
    if (param == nullptr)
        return;
    std::free(param->buffer);
    param->buffer = nullptr;
    param->bufferSize = 0;
}

// Reads exactly `wanted` bytes within timeoutMs and returns 0 or an error code; *received tracks
// the bytes got so far, even on failure. While abort is set, failures come back without setting
// the last error or logging, because the link is being torn down.
int DoRealRecvEx(int socket, char* buffer, uint32_t wanted, uint32_t* received, uint32_t timeoutMs,
                 const std::atomic<uint32_t>* abort, const void* link, int wakeFd)
{
    auto aborted = [&] { return abort != nullptr && abort->load() != 0; };
    if (received != nullptr)
        *received = 0;
    // A missing buffer is only an error when bytes are wanted.
    if (socket < 0 || (buffer == nullptr && wanted > 0)) {
        if (!aborted())
            LinkSetLastError(ZAN_ERR_NETWORK_RECV);
        return ZAN_ERR_NETWORK_RECV;
    }
    if (wanted == 0)
        return 0;
    // The socket is switched to nonblocking, so no recv can block past the time-out; readiness
    // comes from WaitReadable instead.
    LUX_SetNonBlock(socket, 1);
    const int64_t start = NowMs();
    uint32_t got = 0;
    // The loop bound and every wait share one start, so partial reads share one time-out. Example:
    // 3000 ms with 2500 ms spent on the first half leaves 500 ms for the rest.
    while (NowMs() - start < int64_t(timeoutMs)) {
        const int r = WaitReadable(socket, wakeFd, TimeLeft(timeoutMs, start));
        if (r == -2)
            return ZAN_ERR_NETWORK_RECV;   // stopping: silently
        if (r < 0) {
            if (aborted())
                return ZAN_ERR_NETWORK_RECV;
            LinkSetLastError(ZAN_ERR_NETWORK_RECV);
            SDK_LOG(LOG_LEVEL_ERR, "[DoRealRecvEx] select return %d, this=%p, socket=%d, bCloseSocket=%u, sys_err=%d",
                    r, link, socket, abort ? abort->load() : 0u, errno);
            return ZAN_ERR_NETWORK_RECV;
        }
        if (r == 0) {
            if (!aborted()) {
                LinkSetLastError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
                SDK_LOG(LOG_LEVEL_ERR, "[DoRealRecvEx] select time out, timeout=%d, this=%p, socket=%d, bCloseSocket=%u, sys_err=%d",
                        int(NowMs() - start), link, socket, 0u, errno);
            }
            return ZAN_ERR_NETWORK_RECV_TIMEOUT;
        }
        // Asks for whatever is still missing; a short read goes back to wait again.
        const ssize_t n = recv(socket, buffer + got, wanted - got, MSG_DONTWAIT);
        if (n == 0) {
            // A socket shut down by DestroySocket reads as closed here; that
            // is an abort, not the device closing.
            if (aborted())
                return ZAN_ERR_NETWORK_RECV;
            LinkSetLastError(ZAN_ERR_SOCKETCLOSE);
            return ZAN_ERR_SOCKETCLOSE;
        }
        if (n > 0) {
            got += uint32_t(n);
            if (received != nullptr)
                *received = got;
            if (got == wanted)
                return 0;
            continue;
        }
        // A spurious wake-up or an interrupted call waits again, still inside the same time-out.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        if (aborted())
            return ZAN_ERR_NETWORK_RECV;
        SDK_LOG(LOG_LEVEL_ERR, "[DoRealRecvEx] recv return %d, Socket=%d,  this=%p, sys_err=%d, nBytesWanted=%u",
                int(n), socket, link, errno, wanted);
        LinkSetLastError(ZAN_ERR_NETWORK_RECV);
        return ZAN_ERR_NETWORK_RECV;
    }
    if (!aborted()) {
        LinkSetLastError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
        SDK_LOG(LOG_LEVEL_ERR, "[DoRealRecvEx] recv timeout, time[%d]>=%u, this=%p, socket=%d, bCloseSocket=%u, sys_err=%d",
                int(NowMs() - start), timeoutMs, link, socket, 0u, errno);
    }
    return ZAN_ERR_NETWORK_RECV_TIMEOUT;
}

// ---- life ------------------------------------------------------------------

IVarnProtocolInstance::IVarnProtocolInstance() = default;

// The thread is stopped before the socket goes, and the socket is shut down before its descriptor
// is closed, so the thread never reads a closed or reused descriptor.
IVarnProtocolInstance::~IVarnProtocolInstance()
{
    // A link released on its own receive thread is deleted by that thread
    // after its loop, with the thread already detached: m_thread is null.
    StopRecvThread();
    DestroySocket();
    ReleaseDescriptor();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

// A blocking read on the caller's thread that is aborted through m_destroyed, so DestroySocket's
// shutdown ends it early.
int IVarnProtocolInstance::RecvExact(char* buffer, uint32_t wanted, uint32_t* received, uint32_t timeoutMs)
{
    return DoRealRecvEx(m_socket.load(), buffer, wanted, received, timeoutMs, &m_destroyed, this);
}

// ---- opening ---------------------------------------------------------------

int IVarnProtocolInstance::CreateSocket(int type)
{
    const int family = m_param.deviceAddr.family;
    const int s = LUX_CreateSocket(family, type, 0);
    if (s < 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::CreateSocket]this=%p, [%s:%d] CreateSocket FAILED, sock_family=%d, protocol=%d, sys_err=%d",
                this, LUX_GetAddrString(&m_param.deviceAddr), LUX_GetAddrPort(&m_param.deviceAddr), family, type, errno);
        LinkSetLastError(ZAN_ERR_CREATESOCKET);
        return -1;
    }
    LUX_SetReuseAddr(s, 1);
    return s;
}

// Binds only when LinkBindAddress reports a bind address for the device's family and localAddr is
// set. If either is missing, there is no bind and the call succeeds.
int IVarnProtocolInstance::CheckEnableBind(int s)
{
    LUX_ADDR_T unused{};
    if (!LinkBindAddress(m_param.deviceAddr.family, &unused) || m_param.localAddr.family == 0)
        return 0;
    if (LUX_Bind(s, &m_param.localAddr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::CheckEnableBind] this=%p, socket=%d, bind socket FAILED, sys_err=%d",
                this, s, errno);
        LinkSetLastError(ZAN_ERR_BINDSOCKET);
        return -1;
    }
    return 0;
}

// Used on open failures: the descriptor is closed at once and m_socket is reset to -1, so a later
// OpenConnection passes its order check.
void IVarnProtocolInstance::AbortSocket(int s)
{
    shutdown(s, SHUT_RDWR);
    close(s);
    m_socket = -1;
}

int IVarnProtocolInstance::DoRealConnect()
{
    const int s = CreateSocket(SOCK_STREAM);
    if (s < 0)
        return -1;
    // Stored at once, so the socket is visible to DestroySocket and CloseConnection while the
    // connect is still under way.
    m_socket = s;
    LUX_SetNoDelay(s, LinkIsLan() ? 1 : 0);
    LUX_LingerOn(s, 0);
    if (const int bytes = g_sendBufferForTest.load(); bytes > 0)
        LUX_SetBuffSize(s, bytes, 0);
    if (CheckEnableBind(s) != 0) {
        AbortSocket(s);
        return -1;
    }
    // A link marked attach stops here without connecting; SendHeaderWithoutRecv builds push
    // headers for such links.
    if (m_param.attach != 0)
        return 0;
    if (ConnectToDevice(s) != 0)
        return -1;
    // Keep-alive connects are left out of the info log.
    if (m_param.command != kCmdKeepAlive)
        SDK_LOG(LOG_LEVEL_INF, "[IVarnProtocolInstance::DoRealConnect] connect %s:%d OK, socket=%d, this=%p, cmd=%#x",
                LUX_GetAddrString(&m_param.deviceAddr), LUX_GetAddrPort(&m_param.deviceAddr), s, this, m_param.command);
    return 0;
}

// Link types 1 and 3 both come here. Connecting a datagram socket fixes its peer for later sends.
int IVarnProtocolInstance::CreateUdpConnection()
{
    const int s = CreateSocket(SOCK_DGRAM);
    if (s < 0)
        return -1;
    m_socket = s;
    if (CheckEnableBind(s) != 0) {
        AbortSocket(s);
        return -1;
    }
    if (m_param.attach != 0)
        return 0;
    return ConnectToDevice(s);
}

int IVarnProtocolInstance::ConnectToDevice(int s)
{
    // connectTimeout is unsigned, so it is capped at INT_MAX to fit the int parameter.
    if (LUX_ConnectWithTimeOut(s, &m_param.deviceAddr, int(std::min<uint32_t>(m_param.connectTimeout, INT_MAX))) == 0)
        return 0;
    SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealConnect] connect %s:%d FAILED, socket=%d, this=%p, cmd=%#x, sys_err=%d",
            LUX_GetAddrString(&m_param.deviceAddr), LUX_GetAddrPort(&m_param.deviceAddr), s, this, m_param.command,
            errno);
    LinkSetLastError(ZAN_ERR_NETWORK_FAIL_CONNECT);
    AbortSocket(s);
    return -1;
}

int IVarnProtocolInstance::CreateMCastConnection()
{
    const int s = CreateSocket(SOCK_DGRAM);
    if (s < 0)
        return -1;
    m_socket = s;
    char group[64] = {};
    char local[64] = {};
    LUX_GetAddrStringEx(&m_param.groupAddr, group, sizeof group);
    LUX_GetAddrStringEx(&m_param.localAddr, local, sizeof local);
    SDK_LOG(LOG_LEVEL_INF, "[IVarnProtocolInstance::CreateMCastConnection]this=%p, socket=%d, join multi-cast group[%s, %d] [%s %d]",
            this, s, group, LUX_GetAddrPort(&m_param.groupAddr), local, LUX_GetAddrPort(&m_param.localAddr));
    LUX_ADDR_T any{};
    // Binds to the wildcard address on the local port before joining. The family comes from the
    // local address, or from the group address when no local address is set.
    const int family = m_param.localAddr.family != 0 ? m_param.localAddr.family : m_param.groupAddr.family;
    LUX_MakeAddrByString(family, nullptr, LUX_GetAddrPort(&m_param.localAddr), &any);
    if (LUX_Bind(s, &any) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::CreateMCastConnection]this=%p, socket=%d, bind[%s, %d] before join multi-cast group failed, sys_err=%d",
                this, s, local, LUX_GetAddrPort(&m_param.localAddr), errno);
        LinkSetLastError(ZAN_ERR_BINDSOCKET);
        AbortSocket(s);
        return -1;
    }
    if (LUX_JoinMultiCastGroup(s, &m_param.localAddr, &m_param.groupAddr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::CreateMCastConnection]this=%p, socket=%d, join multi-cast group[%s, %d] failed, sys_err=%d",
                this, s, group, LUX_GetAddrPort(&m_param.groupAddr), errno);
        LinkSetLastError(70);
        AbortSocket(s);
        return -1;
    }
    // Recorded so that DestroySocket leaves the group before shutting the socket down.
    m_joinedGroup = true;
    return 0;
}

int IVarnProtocolInstance::OpenConnection(LinkParam* param)
{
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A link stopped before is opened again: its old descriptor goes now.
    if (m_destroyed.load() != 0)
        ReleaseDescriptor();
    // A link still holding a socket must be closed first. Opening again over a live socket is an
    // order error, not a reconnect.
    if (m_socket.load() != -1) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::OpenConnection] this=%p, socket=%d, LastError=%u",
                this, m_socket.load(), LinkGetLastError());
        LinkSetLastError(ZAN_ERR_ORDER);
        return -1;
    }
    if (param != &m_param)
        m_param = *param;
    // Each open starts a new connection number, which makes SendMessage drop any bytes still owed
    // to the previous connection.
    ++m_connection;
    if (m_param.connectTimeout == 0)
        m_param.connectTimeout = LinkConnectTime();
    m_ipv6 = m_param.deviceAddr.family == LUX_AF_INET6;
    // Cleared after the old descriptor is released and before the new socket exists, so
    // DestroySocket on the new connection is not skipped.
    m_destroyed = 0;
    m_joinedGroup = false;
    if (m_param.localAddr.family == 0) {
        LUX_ADDR_T local{};
        if (LinkBindAddress(m_param.deviceAddr.family, &local))
            m_param.localAddr = local;
    }
    switch (m_param.linkType) {
    case 0: return DoRealConnect();
    case 1:
    case 3: return CreateUdpConnection();
    case 2: return CreateMCastConnection();
    default:
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
}

int IVarnProtocolInstance::SetConnectParam(LinkParam* param)
{
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (param != &m_param)
        m_param = *param;
    return 0;
}

// Adopts a socket that is already connected, without the order check OpenConnection makes;
// ReleaseDescriptor will later close it. The receive thread is then started through
// SetRecvDataCallBack.
int IVarnProtocolInstance::AttachSocket(LinkParam* param, int socket, RecvDataCallBack callback, void* user)
{
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (param != &m_param)
        m_param = *param;
    m_ipv6 = m_param.deviceAddr.family == LUX_AF_INET6;
    if (m_destroyed.load() != 0)
        ReleaseDescriptor();
    m_destroyed = 0;
    ++m_connection;
    m_socket = socket;
    return SetRecvDataCallBack(callback, user);
}

// ---- sending ---------------------------------------------------------------

int IVarnProtocolInstance::SendHeaderWithoutRecv(uint32_t command, SendBuffer* payload)
{
    // A payload with null data or zero length is sent as no payload at all.
    const bool hasPayload = payload != nullptr && payload->data != nullptr && payload->length > 0;
    const uint32_t payloadLength = hasPayload ? payload->length : 0;
    // Keeps header plus payload within int, the length type the lower send takes.
    if (payloadLength > INT_MAX - kMaxRequestHeader) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    RequestFields f;
    f.command = command;
    f.payloadLength = payloadLength;
    f.deviceUserId = m_param.deviceUserId;
    f.deviceVersion = m_param.deviceVersion;
    f.clientVersion = m_param.clientVersion;
    f.ipv6 = m_ipv6;
    f.push = m_param.attach != 0;
    // A login on an outgoing link refreshes the local address first, so the login header carries
    // the current address.
    if (!f.push && IsLoginCommand(command))
        LinkRefreshLocalAddress();
    LinkClientAddress(&f.client);

    // Header and payload go out as one send. The 1024 stack bytes fit the largest 52-byte header
    // plus up to 972 payload bytes; anything larger uses the heap.
    uint8_t area[1024];
    uint8_t* out = area;
    const size_t total = kMaxRequestHeader + payloadLength;
    if (total > sizeof area) {
        out = static_cast<uint8_t*>(std::malloc(total));
        if (out == nullptr) {
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
    }
    const size_t headerLength = BuildRequestHeader(f, out);
    if (hasPayload)
        std::memcpy(out + headerLength, payload->data, payloadLength);
    const uint32_t length = uint32_t(headerLength + payloadLength);
    const int s = m_socket.load();
    // The link's receive time-out also bounds the send; a negative value waits for the send turn
    // without limit.
    const int sent = s < 0 ? -1 : SendMessage(s, reinterpret_cast<const char*>(out), length, m_recvTimeout.load(), false);
    if (out != area)
        std::free(out);
    if (sent != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::SendHeaderWithoutRecv]LUX_Send failed, sys_err=%d, this=%p, socket=%d",
                errno, this, s);
        LinkSetLastError(ZAN_ERR_NETWORK_SEND);
        return -1;
    }
    return 0;
}

int IVarnProtocolInstance::SendHeaderWithRecv(uint32_t command, SendBuffer* payload, CommandRecvParam* recv)
{
    if (SendHeaderWithoutRecv(command, payload) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::SendHeaderWithRecv] SendHeaderWithoutRecv FAILED, cmd=%#x, this=%p, socket=%d",
                command, this, m_socket.load());
        return -1;
    }
    return DoReplyRecv(command, recv);
}

// With a negative time-out this waits indefinitely for m_sending to clear. Otherwise it returns
// false after timeoutMs and leaves the turn untaken.
bool IVarnProtocolInstance::TakeSendTurn(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_sendLock);
    const auto free = [&] { return !m_sending; };
    if (timeoutMs < 0)
        m_sendCv.wait(lock, free);
    else if (!m_sendCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
        return false;
    m_sending = true;
    return true;
}

void IVarnProtocolInstance::GiveSendTurn()
{
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_sending = false;
    }
    // Notifies after the lock is released, so the woken waiter can take the mutex at once.
    m_sendCv.notify_one();
}

int IVarnProtocolInstance::SendMessage(int s, const char* data, uint32_t length, int timeoutMs, bool retry)
{
    const int64_t start = NowMs();
    const auto timeLeft = [&] { return timeoutMs < 0 ? -1 : int(TimeLeft(uint32_t(timeoutMs), start)); };
    if (!TakeSendTurn(timeoutMs)) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::SendMessage] socket=%d, another send still holds the link, this=%p",
                s, this);
        LinkSetLastError(ZAN_ERR_NETWORK_SEND);
        return -1;
    }
    // Bytes of a message cut part way go first: the device must never read
    // the next message as the rest of that one. A new connection starts its
    // framing over.
    const uint32_t connection = m_connection.load();
    if (m_owedConnection != connection)
        m_owed.clear();
    m_owedConnection = connection;
    // Example: a 1000-byte message of which 600 bytes went out leaves 400 bytes owed. The next
    // call sends those 400 first and, if they all go, sends its own data after them in the same
    // turn.
    bool done = false;
    if (!m_owed.empty()) {
        const int n = LUX_SendWithTimeOut(s, m_owed.data(), int(m_owed.size()), timeLeft());
        if (n > 0)
            m_owed.erase(m_owed.begin(), m_owed.begin() + n);
        // With retry set, a fully flushed tail ends the call as a success without sending data.
        // Without retry, data follows in the same turn.
        done = m_owed.empty() && retry;
    }
    int sent = 0;
    if (m_owed.empty() && !done) {
        // A failed send counts as 0 bytes; only a partial send leaves bytes owed.
        sent = std::max(LUX_SendWithTimeOut(s, data, int(length), timeLeft()), 0);
        if (sent > 0 && uint32_t(sent) < length)
            m_owed.assign(data + sent, data + length);
        done = uint32_t(sent) == length;
    }
    // errno is kept before GiveSendTurn, so the log line shows the send's own error.
    const int sysErr = errno;
    const size_t owed = m_owed.size();
    GiveSendTurn();
    if (done)
        return 0;
    SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::SendMessage] socket=%d, send to[%d, %s, %d] failed, %d of %u sent, %zu owed, sys_err=%d, this=%p",
            s, m_param.deviceAddr.family, LUX_GetAddrString(&m_param.deviceAddr), LUX_GetAddrPort(&m_param.deviceAddr),
            sent, length, owed, sysErr, this);
    LinkSetLastError(ZAN_ERR_NETWORK_SEND);
    return -1;
}

int IVarnProtocolInstance::SendContent(SendBuffer* content, int timeoutMs, bool retry)
{
    if (content == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Empty content is a success with nothing sent.
    if (content->data == nullptr || content->length == 0)
        return 0;
    const int s = m_socket.load();
    // A destroyed link, a missing socket or an oversized length fails without setting the last
    // error.
    if (m_destroyed.load() != 0 || s < 0 || content->length > INT_MAX)
        return -1;
    return SendMessage(s, content->data, content->length, timeoutMs, retry);
}

int IVarnProtocolInstance::SendContentWithoutRecv(SendBuffer* content, int timeoutMs)
{
    return SendContent(content, timeoutMs, false);
}

int IVarnProtocolInstance::RetryContentWithoutRecv(SendBuffer* content, int timeoutMs)
{
    return SendContent(content, timeoutMs, true);
}

int IVarnProtocolInstance::SendContentWithRecv(SendBuffer* content, CommandRecvParam* recv)
{
    if (recv == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The send has the same bound as the answer it waits for.
    const uint32_t timeout =
        recv->timeout != 0 ? recv->timeout : (recv->extra == 5 ? 3000 : LinkRecvTimeOut());
    if (SendContentWithoutRecv(content, int(std::min<uint32_t>(timeout, INT_MAX))) != 0)
        return -1;
    if (recv->extra == 5)
        return RecvHttpReply(recv, timeout);
    const int64_t start = NowMs();
    uint8_t head[4];
    if (RecvExact(reinterpret_cast<char*>(head), 4, nullptr, timeout) != 0)
        return -1;
    recv->received = 4;
    // This reply has only a 4-byte length that counts itself. A length of 4 means an empty body,
    // and 104 means 100 more bytes.
    const uint32_t length = recv->hostOrder != 0 ? GetLe32(head) : GetBe32(head);
    if (length < 4) {
        // The length counts itself: anything smaller is a broken frame.
        LinkSetLastError(ZAN_ERR_NETWORK_RECV);
        return -1;
    }
    if (length == 4)
        return 0;
    // The body limit is chosen from m_param.command, not from a per-call command.
    return DoRealContentRecv(m_param.command, recv, length - 4, TimeLeft(timeout, start)) == 0 ? 0 : -1;
}

// ---- replies ---------------------------------------------------------------

int IVarnProtocolInstance::DoReplyRecv(uint32_t command, CommandRecvParam* recv)
{
    if (recv == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Reset, so a failure before the header arrives leaves status 0.
    recv->status = 0;
    const uint32_t timeout = recv->timeout != 0 ? recv->timeout : LinkRecvTimeOut();
    const int64_t start = NowMs();
    uint8_t head[kReplyHeader];
    if (RecvExact(reinterpret_cast<char*>(head), kReplyHeader, nullptr, timeout) != 0)
        return -1;
    recv->received = kReplyHeader;
    const ReplyHeader h = ParseReplyHeader(head, recv->hostOrder != 0);
    recv->status = h.status;
    recv->extra = h.extra;
    // The last error follows the device's status before the body is read, so it holds even when
    // the body read succeeds.
    SetLastErrorFromStatus(h.status);
    // The length counts the 16 header bytes, so 16 or less means no body; 116 reads 100 more
    // bytes.
    if (h.length > kReplyHeader &&
        DoRealContentRecv(command, recv, h.length - uint32_t(kReplyHeader), TimeLeft(timeout, start)) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoReplyRecv] DoRealContentRecv FAILED, this=%p, socket=%d, length=%u",
                this, m_socket.load(), h.length);
        return -1;
    }
    // Only status 1 is a success. Statuses 39 and 100 fail without the log line.
    if (h.status == 1)
        return 0;
    if (h.status == 39 || h.status == 100)
        return -1;
    SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoReplyRecv] status[%u] is wrong, this=%p, socket=%d",
            h.status, this, m_socket.load());
    return -1;
}

int IVarnProtocolInstance::DoRealContentRecv(uint32_t command, CommandRecvParam* recv, uint32_t length,
                                             uint32_t timeoutMs)
{
    // Set to the body length before the read, so it shows what was expected even when the read
    // fails.
    recv->received = length;
    char* target = recv->buffer;
    bool allocated = false;
    // A caller's buffer must hold the whole body. Otherwise the link allocates one within the
    // command's body limit, and after success the caller owns it and frees it with
    // ReleaseRecvBuffer.
    if (target != nullptr) {
        if (recv->bufferSize < length) {
            LinkSetLastError(ZAN_ERR_NOENOUGH_BUF);
            return -1;
        }
    } else {
        if (length > BodyLimitForCommand(command)) {
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealContentRecv] alloc memory failed, len[%u] is too large, this=%p, socket=%d",
                    length, this, m_socket.load());
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        target = static_cast<char*>(std::malloc(length));
        if (target == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealContentRecv] alloc memory failed, len=%u, this=%p, socket=%d, sys_err=%d",
                    length, this, m_socket.load(), errno);
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        recv->buffer = target;
        recv->bufferSize = length;
        allocated = true;
    }
    // Only a buffer allocated here is freed on failure; a caller's buffer stays as it was.
    if (RecvExact(target, length, nullptr, timeoutMs) != 0) {
        if (allocated)
            ReleaseRecvBuffer(recv);
        return -1;
    }
    return 0;
}

int IVarnProtocolInstance::RecvHttpReply(CommandRecvParam* recv, uint32_t timeoutMs)
{
    // The head is read byte by byte so that nothing past it is consumed.
    constexpr size_t kMaxHead = 8192;
    const int64_t start = NowMs();
    std::string head;
    // Stops once the last four bytes are the blank line that ends the head; 8192 bytes without one
    // fails.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (head.size() >= kMaxHead) {
            LinkSetLastError(ZAN_ERR_NETWORK_RECV);
            return -1;
        }
        char c = 0;
        if (RecvExact(&c, 1, nullptr, TimeLeft(timeoutMs, start)) != 0)
            return -1;
        head.push_back(c);
    }
    uint64_t contentLength = 0;
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    // The header name is matched case-insensitively on a lowered copy. The value is then read from
    // the original at the same offset, 17 being the length of the searched text.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        const char* p = head.c_str() + at + 17;
        while (*p == ' ' || *p == '\t')
            ++p;
        // Parsing stops once the value passes kBodyLimit, so the running value cannot overflow;
        // such a length then fails just below. A missing header means no body.
        while (*p >= '0' && *p <= '9' && contentLength <= kBodyLimit)
            contentLength = contentLength * 10 + uint64_t(*p++ - '0');
    }
    if (contentLength > kBodyLimit) {
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Head plus body; a 120-byte head with Content-Length 500 needs 620 bytes.
    const uint32_t total = uint32_t(head.size() + contentLength);
    bool allocated = false;
    if (recv->buffer != nullptr) {
        if (recv->bufferSize < total) {
            LinkSetLastError(ZAN_ERR_NOENOUGH_BUF);
            return -1;
        }
    } else {
        recv->buffer = static_cast<char*>(std::malloc(total));
        if (recv->buffer == nullptr) {
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        recv->bufferSize = total;
        allocated = true;
    }
    std::memcpy(recv->buffer, head.data(), head.size());
    // received already covers the head, so it shows that much even if the body read fails.
    recv->received = uint32_t(head.size());
    if (contentLength > 0 &&
        RecvExact(recv->buffer + head.size(), uint32_t(contentLength), nullptr, TimeLeft(timeoutMs, start)) != 0) {
        if (allocated)
            ReleaseRecvBuffer(recv);
        return -1;
    }
    recv->received = total;
    return 0;
}

// ---- socket control ----------------------------------------------------------

int IVarnProtocolInstance::DestroySocket()
{
    const int s = m_socket.load();
    // Runs once per connection: later calls, and calls with no socket, return 0 at once.
    if (m_destroyed.load() != 0 || s == -1)
        return 0;
    // Leaves the group while the socket is still usable.
    if (m_joinedGroup) {
        LUX_LeaveMultiCastGroup(s, &m_param.localAddr, &m_param.groupAddr);
        m_joinedGroup = false;
    }
    // Set before the shutdown, so every reader treats the resulting close as an abort, not as the
    // device closing.
    m_destroyed = 1;
    {
        // Notifies under the pause lock, so any thread waiting on the pause condition rechecks its
        // condition.
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pauseCv.notify_all();
    }
    // Shut down first: that ends every receive in progress. The receive
    // thread is joined before the close, because the descriptor number is
    // handed out again at once and the thread must never read a stranger's.
    shutdown(s, SHUT_RDWR);
    // A thread cannot join itself. When this runs on the receive thread, the thread is left to end
    // its own loop.
    if (m_thread != nullptr && !IsThisThread(m_threadId.load())) {
        Signal(m_wakeFd);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
        m_threadId = 0;
        Drain(m_wakeFd);
    }
    // The descriptor itself stays open until the link is closed: a module
    // thread may still be sending on it, and a number closed under it could
    // be handed to another connection at once.
    SDK_LOG(LOG_LEVEL_INF, "[DestroySocket] shut socket[%d], this=%p, command=%#x", s, this, m_param.command);
    return 0;
}

void IVarnProtocolInstance::ReleaseDescriptor()
{
    // The exchange lets only one caller get the descriptor, so it is closed once even when two
    // threads race here.
    const int s = m_socket.exchange(-1);
    if (s != -1)
        close(s);
}

int IVarnProtocolInstance::CloseConnection()
{
    // Shutdown and join come before the close, in the order DestroySocket explains.
    DestroySocket();
    ReleaseDescriptor();
    return 0;
}

// Example: send 65536 and recv 131072 with scales 2 and 0, growing, make send 131072 and leave
// recv as it is. Shrinking 65536 by 4 gives 16384.
void ScaleSocketBufferSizes(int& sendSize, int& recvSize, int sendScale, int recvScale, bool shrink)
{
    // Each side on its own; a scale of 0 leaves that side as it is.
    auto scale = [shrink](int& size, int by) {
        if (by != 0)
            size = shrink ? size / by : size * by;
    };
    scale(sendSize, sendScale);
    scale(recvSize, recvScale);
}

int IVarnProtocolInstance::ScaleSocketBuffer(int sendScale, int recvScale, bool shrink)
{
    const int s = m_socket.load();
    if (s < 0) {
        LinkSetLastError(ZAN_ERR_ORDER);
        return -1;
    }
    int sendSize = 0;
    int recvSize = 0;
    LUX_GetBuffSize(s, &sendSize, &recvSize);
    ScaleSocketBufferSizes(sendSize, recvSize, sendScale, recvScale, shrink);
    // The forced test size overrides any scaling of the send side.
    if (const int bytes = g_sendBufferForTest.load(); bytes > 0)
        sendSize = bytes;
    return LUX_SetBuffSize(s, sendSize, recvSize) == 0 ? 0 : -1;
}

int IVarnProtocolInstance::IncreaseSocketBuffer(int sendFactor, int recvFactor)
{
    return ScaleSocketBuffer(sendFactor, recvFactor, false);
}

int IVarnProtocolInstance::DecreaseSocketBuffer(int sendDivisor, int recvDivisor)
{
    return ScaleSocketBuffer(sendDivisor, recvDivisor, true);
}

// Negative values give SendMessage an unbounded wait for the send turn, and are raised to 0 for
// the receive thread's waits.
int IVarnProtocolInstance::SetRecvTimeOut(int ms)
{
    m_recvTimeout = ms;
    return 0;
}

int IVarnProtocolInstance::EnableCallBack(int flag)
{
    // Checked on each delivery in Deliver: when off, units are dropped while the thread keeps
    // reading.
    m_callbackEnabled = uint32_t(flag);
    return 0;
}

int IVarnProtocolInstance::AbandonDataInSocketBuffer()
{
    // Drops whole length-prefixed frames already waiting on the socket, reading on the caller's
    // thread until FIONREAD reports nothing left.
    const int s = m_socket.load();
    if (s < 0)
        return -1;
    const uint32_t timeout = uint32_t(std::max(m_recvTimeout.load(), 0));
    uint32_t pending = 0;
    // When nothing is pending yet, waits 20 ms once for data to arrive.
    if (LUX_IoctlSocket(s, LUX_FIONREAD, &pending) != 0 || pending == 0)
        LUX_Sleep(20);
    constexpr uint32_t kScratch = 0x8000;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratch]);
    if (!scratch) {
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    int result = 0;
    uint32_t all = 0;
    for (;;) {
        if (LUX_IoctlSocket(s, LUX_FIONREAD, &pending) != 0 || pending == 0)
            break;
        while (pending > 0) {
            uint8_t head[4];
            if (RecvExact(reinterpret_cast<char*>(head), 4, nullptr, timeout) != 0) {
                result = -1;
                goto done;
            }
            // The length is always read big-endian here, whatever hostOrder a reply used.
            const uint32_t length = GetBe32(head);
            all += length;
            SDK_LOG(LOG_LEVEL_DBG, "[IVarnProtocolInstance::AbandonDataInSocketBuffer] this=%p, socket=%d, abandon data_len[%u] with all_len[%u]",
                    this, s, length, all);
            // The length counts its own 4 bytes. A frame of 4 bytes or less, or one with a body
            // over the 32768-byte scratch, stops the drain as failed.
            if (length <= 4 || length - 4 > kScratch) {
                SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::AbandonDataInSocketBuffer] get invalid data length[%u], this=%p, socket=%d",
                        length, this, s);
                result = -1;
                goto done;
            }
            const uint32_t body = length - 4;
            if (body < pending)
                LUX_Sleep(2);
            if (RecvExact(scratch.get(), body, nullptr, timeout) != 0) {
                result = -1;
                goto done;
            }
            // pending counts down by each frame's length; at 0 the outer loop asks FIONREAD again.
            pending -= std::min(pending, length);
        }
        SDK_LOG(LOG_LEVEL_DBG, "[IVarnProtocolInstance::AbandonDataInSocketBuffer] wait for another loop_len[%u], this=%p, socket=%d",
                all, this, s);
        LUX_Sleep(2);
    }
done:
    SDK_LOG(LOG_LEVEL_DBG, "[IVarnProtocolInstance::AbandonDataInSocketBuffer] abandon data_len[%u], loop break with nRet[%d], this=%p, socket=%d",
            all, result, this, s);
    // Success needs both a clean loop and nothing left counted as pending.
    return result != 0 || pending > 0 ? -1 : 0;
}

// ---- receive thread ------------------------------------------------------------

int IVarnProtocolInstance::StopRecvThread()
{
    if (m_thread == nullptr)
        return 0;
    // The receive thread cannot join itself, so calling this from it is an order error.
    if (IsThisThread(m_threadId.load())) {
        LinkSetLastError(ZAN_ERR_ORDER);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        // Done under the pause lock, so a paused thread and any PauseRecv caller wake and see the
        // stop.
        m_pausable = false;
        m_pauseRequested = false;
        m_stop = 1;
        m_pauseCv.notify_all();
    }
    // Signal ends a poll in progress at once. The join follows, then the eventfd is drained for
    // the next thread.
    Signal(m_wakeFd);
    LUX_Thread_Wait(m_thread);
    m_thread = nullptr;
    m_threadId = 0;
    Drain(m_wakeFd);
    return 0;
}

int IVarnProtocolInstance::SetRecvDataCallBack(RecvDataCallBack callback, void* user)
{
    // Any running thread is stopped first, so the link never has two receive threads.
    if (StopRecvThread() != 0)
        return -1;
    // A null callback just clears the callback and leaves no thread running.
    if (callback == nullptr) {
        m_callback = nullptr;
        m_user = nullptr;
        return 0;
    }
    // The eventfd is created once and reused by every later thread until the destructor closes it.
    if (m_wakeFd < 0)
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_callback = callback;
    m_user = user;
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pausable = true;
        // The new thread holds at its first pass until PauseRecv(1) resumes it, rechecking every 5
        // s whether it is still asked to pause.
        m_pauseRequested = true;
        m_paused = false;
        m_stop = 0;
    }
    // Failing to get an eventfd counts as a thread failure too.
    if (m_wakeFd < 0 || (m_thread = LUX_Thread_Create(&RecvThreadEntry, this, kRecvThreadStack, 0)) == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::SetRecvDataCallBack] create RecvThreadFunc thread failed, socket=%d, this=%p, sys_err=%d",
                m_socket.load(), this, errno);
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pausable = false;
        m_pauseRequested = false;
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int IVarnProtocolInstance::PauseRecv(int resume)
{
    std::unique_lock<std::mutex> lock(m_pauseLock);
    // Has no effect unless a pausable thread is running.
    if (!m_pausable || m_thread == nullptr)
        return 0;
    // resume 0 asks for a pause and blocks until the thread reports m_paused. A nonzero resume
    // clears the request and blocks until the thread runs again. Both waits end early when the
    // thread stops being pausable.
    if (resume == 0) {
        if (!m_pauseRequested && !m_paused) {
            m_pauseRequested = true;
            m_pauseCv.notify_all();
            m_pauseCv.wait(lock, [&] { return m_paused || !m_pausable; });
        }
    } else if (m_pauseRequested) {
        m_pauseRequested = false;
        m_pauseCv.notify_all();
        m_pauseCv.wait(lock, [&] { return !m_paused || !m_pausable; });
    }
    return 0;
}

void IVarnProtocolInstance::Release()
{
    if (m_thread != nullptr && IsThisThread(m_threadId.load())) {
        // Nothing may join this thread and the object must outlive it: the
        // socket is already shut, the loop ends at its next check, and the
        // thread deletes the object on its way out.
        m_stop = 1;
        m_releaseAtExit = true;
        return;
    }
    delete this;
}

uint32_t IVarnProtocolInstance::RecvThreadEntry(void* self)
{
    auto* link = static_cast<IVarnProtocolInstance*>(self);
    link->RecvThreadFunc();
    // The flag is read only after the loop ends, so a Release made from a callback on this thread
    // takes effect here. Detaching leaves nothing for anyone to join.
    if (link->m_releaseAtExit) {
        LUX_Thread_Detach(link->m_thread);
        link->m_thread = nullptr;
        link->m_threadId = 0;
        delete link;
    }
    return 0;
}

int IVarnProtocolInstance::Deliver(char* data, uint32_t length, uint32_t error)
{
    // Returns the callback's result; a nonzero result ends the loop for stream units and for
    // failed units. While stopping, it returns -1 without calling. With the link destroyed or
    // callbacks off, the unit is dropped and 0 keeps the loop going.
    if (m_stop.load() != 0)
        return -1;
    if (m_destroyed.load() == 0 && m_callbackEnabled.load() != 0 && m_callback != nullptr)
        return m_callback(m_user, data, length, error);
    return 0;
}

int IVarnProtocolInstance::AfterUnit(int result, uint32_t error)
{
    // After a failed unit, this waits up to 5 ms on the eventfd before passing the callback's
    // result on.
    if (error == 0)
        return 0;
    // A short breath after a failed unit, cut short when the link stops.
    if (m_wakeFd >= 0) {
        pollfd fd{m_wakeFd, POLLIN, 0};
        poll(&fd, 1, 5);
    }
    return result;
}

void IVarnProtocolInstance::RecvThreadFunc()
{
    // Recorded first, so IsThisThread can recognise calls made from callbacks on this thread.
    m_threadId = (unsigned long)pthread_self();
    const RecvMode mode = RecvModeForCommand(m_param.command);
    // FramedArea units use the fixed in-object area. The other modes get a heap buffer whose size
    // depends on whether a user pointer was given.
    if (mode == RecvMode::FramedArea) {
        m_recvBuffer = m_area;
        m_recvBufferSize = sizeof m_area;
        m_bigBuffer = false;
    } else {
        m_recvBufferSize = m_user != nullptr ? kRecvBufferWithUser : kRecvBufferWithoutUser;
        m_recvBuffer = static_cast<char*>(std::malloc(m_recvBufferSize));
        m_bigBuffer = true;
        if (m_recvBuffer == nullptr) {
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            // An allocation failure is reported once through the callback with length 0, and the
            // loop is then skipped.
            if (m_callbackEnabled.load() != 0 && !Stopping() && m_callback != nullptr)
                m_callback(m_user, m_area, 0, ZAN_ERR_ALLOC_RESOURCE);
        }
    }

    while (!Stopping() && m_recvBuffer != nullptr) {
        // With no socket, the thread waits up to 100 ms or until woken, then ends.
        if (m_socket.load() == -1) {
            pollfd fd{m_wakeFd, POLLIN, 0};
            poll(&fd, 1, 100);
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_lock<std::mutex> lock(m_pauseLock);
            // Sets m_paused so PauseRecv can return, then waits until resumed, unpausable or
            // stopping. The wait is capped at 5 s so the loop rechecks the socket and stop state;
            // a pause still requested is entered again on the next pass.
            if (m_pausable && m_pauseRequested && !m_paused) {
                m_paused = true;
                m_pauseCv.notify_all();
                m_pauseCv.wait_until(lock, start + std::chrono::seconds(5), [&] {
                    return !m_pauseRequested || !m_pausable || Stopping();
                });
                m_paused = false;
                m_pauseCv.notify_all();
            }
        }
        if (Stopping())
            break;
        int end = 0;
        switch (mode) {
        case RecvMode::RawStream: end = DoRealStreamRecvInFollow(); break;
        case RecvMode::PushFrames: end = DoRealPushRecvInFollow(); break;
        case RecvMode::FramedBig:
        case RecvMode::FramedArea: end = DoRealCommonRecvInFollow(); break;
        }
        // Any nonzero result from a unit ends the thread.
        if (end != 0)
            break;
    }

    {
        // Marks the link unpausable, so PauseRecv waiters return and later PauseRecv calls do
        // nothing.
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pausable = false;
        m_pauseRequested = false;
        m_pauseCv.notify_all();
    }
    // Only the heap buffer is freed; m_area belongs to the object.
    if (m_bigBuffer)
        std::free(m_recvBuffer);
    m_recvBuffer = nullptr;
    m_recvBufferSize = 0;
    SDK_LOG(LOG_LEVEL_INF, "[IVarnProtocolInstance::RecvThreadFunc] RecvThreadFunc EXIT, this=%p, socket=%d",
            this, m_socket.load());
}

// Delivers whatever one recv returns, up to the buffer size, with no framing.
int IVarnProtocolInstance::DoRealStreamRecvInFollow()
{
    const int s = m_socket.load();
    const uint32_t timeout = uint32_t(std::max(m_recvTimeout.load(), 0));
    uint32_t error = 0;
    ssize_t n = 0;
    const int r = WaitReadable(s, m_wakeFd, timeout);
    // -2 means the thread was woken by Signal: the link is stopping, so the loop ends without a
    // delivery.
    if (r == -2)
        return 1;
    if (r < 0) {
        error = ZAN_ERR_NETWORK_RECV;
        if (m_destroyed.load() == 0)
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealStreamRecvInFollow] select return %d, this=%p, socket=%d, timeout=%u, sys_err=%d",
                    r, this, s, timeout, errno);
    } else if (r == 0) {
        error = ZAN_ERR_NETWORK_RECV_TIMEOUT;
        if (m_destroyed.load() == 0)
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealStreamRecvInFollow] select timeout, this=%p, socket=%d, timeout=%u, sys_err=%d",
                    this, s, timeout, errno);
    } else {
        n = recv(s, m_recvBuffer, m_recvBufferSize, MSG_DONTWAIT);
        // A spurious wake-up delivers nothing and keeps the loop going.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        if (Stopping())
            return 1;
        if (n == 0) {
            error = ZAN_ERR_SOCKETCLOSE;
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealStreamRecvInFollow] recv length is 0, socket=%d, this=%p, timeout=%u, sys_err=%d",
                    s, this, timeout, errno);
        } else if (n < 0) {
            error = ZAN_ERR_NETWORK_RECV;
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealStreamRecvInFollow] recv return %d, socket=%d, this=%p, timeout=%u, sys_err=%d",
                    int(n), s, this, timeout, errno);
        }
    }
    if (Stopping())
        return 1;
    if (error != 0) {
        LinkSetLastError(error);
        // Failures are delivered with length 0 and the error code.
        n = 0;
    }
    const int result = Deliver(m_recvBuffer, uint32_t(n), error);
    if (error != 0)
        return AfterUnit(result, error);
    return result;
}

int IVarnProtocolInstance::DoRealCommonRecvInFollow()
{
    const int s = m_socket.load();
    const uint32_t timeout = uint32_t(std::max(m_recvTimeout.load(), 0));
    uint32_t got = 0;
    // Reads the 4-byte big-endian length first, into the start of the buffer.
    uint32_t error = DoRealRecvEx(s, m_recvBuffer, 4, &got, timeout, &m_destroyed, this, m_wakeFd);
    if (Stopping())
        return 1;
    if (error != 0)
        return AfterUnit(Deliver(m_recvBuffer, got, error), error);
    // The rest of the unit gets the whole time-out from its length on: a
    // frame that begins just before an idle wait runs out must not be cut
    // and throw the reader out of step with the frames that follow.
    const int64_t start = NowMs();

    const uint32_t length = GetBe32(reinterpret_cast<uint8_t*>(m_recvBuffer));
    // The length counts its own 4 bytes, so it must lie from 5 to kFrameLimit; a length of 1000
    // means 996 more bytes.
    if (length <= 4 || length > kFrameLimit) {
        if (length <= 4)
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealCommonRecvInFollow] fatal head-packed data error, captured len=%u, this=%p, socket=%d",
                    length, this, s);
        else
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealCommonRecvInFollow] head-packed data ERROR, this=%p, socket=%d, data_len=%u",
                    this, s, length);
        LinkSetLastError(ZAN_ERR_NETWORK_RECV);
        return AfterUnit(Deliver(m_recvBuffer, 0, ZAN_ERR_NETWORK_RECV), ZAN_ERR_NETWORK_RECV);
    }
    char* frame = m_recvBuffer;
    // A frame longer than the thread's buffer gets a heap buffer for this unit only, freed after
    // delivery.
    if (length > m_recvBufferSize) {
        frame = static_cast<char*>(std::malloc(length));
        if (frame == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealCommonRecvInFollow] alloc memory FAILED, this=%p, socket=%d, len=%u, sys_err=%d",
                    this, s, length, errno);
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return AfterUnit(Deliver(m_recvBuffer, 0, ZAN_ERR_ALLOC_RESOURCE), ZAN_ERR_ALLOC_RESOURCE);
        }
    }
    // The body lands after 4 bytes kept free for the length, so the delivered frame is contiguous.
    error = DoRealRecvEx(s, frame + 4, length - 4, &got, TimeLeft(timeout, start), &m_destroyed, this, m_wakeFd);
    int result = 0;
    if (Stopping()) {
        result = 1;
    } else if (error != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealCommonRecvInFollow] DoRealRecvEx FAILED, need recv data_len(=%u) again, this=%p, socket=%d, LastError=%u",
                length, this, s, error);
        // A partial body is delivered from just past the length, with the count of bytes got so
        // far.
        result = AfterUnit(Deliver(frame + 4, got, error), error);
    } else {
        // The length is written back at the front, because a heap frame never held the first 4
        // bytes read.
        PutBe32(reinterpret_cast<uint8_t*>(frame), length);
        Deliver(frame, length, 0);
    }
    if (frame != m_recvBuffer)
        std::free(frame);
    return result;
}

int IVarnProtocolInstance::DoRealPushRecvInFollow()
{
    const int s = m_socket.load();
    const uint32_t timeout = uint32_t(std::max(m_recvTimeout.load(), 0));
    uint8_t head[kPushHeaderMax];
    char* const headChars = reinterpret_cast<char*>(head);
    uint32_t got = 0;
    uint32_t error = DoRealRecvEx(s, headChars, 4, &got, timeout, &m_destroyed, this, m_wakeFd);
    if (Stopping())
        return 1;
    if (error != 0)
        return AfterUnit(Deliver(headChars, got, error), error);
    // The rest of the unit gets the whole time-out from its first bytes on:
    // a frame that begins just before an idle wait runs out must not be cut
    // and throw the reader out of step with the frames that follow.
    const int64_t start = NowMs();
    if (std::memcmp(head, kPushMagic, 4) != 0) {
        // Not a frame start: hand the bytes on as they are.
        Deliver(headChars, 4, 0);
        return 0;
    }
    error = DoRealRecvEx(s, headChars + 4, 4, &got, TimeLeft(timeout, start), &m_destroyed, this, m_wakeFd);
    if (Stopping())
        return 1;
    if (error != 0)
        return AfterUnit(Deliver(headChars, 4 + got, error), error);
    // head[4] is the kind and head[5] the header length, at the offsets where BuildPush writes
    // them.
    const uint8_t kind = head[4];
    const uint32_t headLength = head[5];
    // The header length must cover the fixed 20 bytes (the content length
    // sits in its last four) and fit the area that holds it.
    if (kind == 0 || (kind == 1 && headLength != kPushHeader) || headLength < kPushHeader ||
        headLength > kPushHeaderMax) {
        LinkSetLastError(ZAN_ERR_VERSIONNOMATCH);
        return AfterUnit(Deliver(headChars, 0, ZAN_ERR_VERSIONNOMATCH), ZAN_ERR_VERSIONNOMATCH);
    }
    // headLength is at least 20 here, so at least 12 more header bytes are read.
    error = DoRealRecvEx(s, headChars + 8, headLength - 8, &got, TimeLeft(timeout, start), &m_destroyed, this, m_wakeFd);
    if (Stopping())
        return 1;
    if (error != 0)
        return AfterUnit(Deliver(headChars, 8 + got, error), error);
    // The content length is the last four bytes of the header, wherever that header ends.
    const uint32_t content = GetBe32(head + headLength - 4);
    SDK_LOG(LOG_LEVEL_DBG, "[IVarnProtocolInstance::DoRealPushRecvInFollow] nContentLen[%u]struPushHead.byHeadLength[%u], this=%p, socket=%d",
            content, headLength, this, s);
    if (content > kFrameLimit) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealPushRecvInFollow] fatal head-packed data error captured[%u], this=%p, socket=%d",
                content, this, s);
        LinkSetLastError(ZAN_ERR_NETWORK_RECV);
        return AfterUnit(Deliver(headChars, 0, ZAN_ERR_NETWORK_RECV), ZAN_ERR_NETWORK_RECV);
    }
    // The unit is rebuilt around the fixed 20-byte header. Header bytes past 20 are dropped and
    // the content length is rewritten at offset 16. Example: headLength 32 and content 500 give a
    // 520-byte unit.
    const uint32_t unitLength = content + uint32_t(kPushHeader);
    char* unit = m_recvBuffer;
    if (unitLength > m_recvBufferSize) {
        unit = static_cast<char*>(std::malloc(unitLength));
        if (unit == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealPushRecvInFollow] alloc memory[%u] failed, this=%p, socket=%d, sys_err=%d",
                    unitLength, this, s, errno);
            LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
            return AfterUnit(Deliver(headChars, 0, ZAN_ERR_ALLOC_RESOURCE), ZAN_ERR_ALLOC_RESOURCE);
        }
    }
    std::memcpy(unit, head, kPushHeader);
    PutBe32(reinterpret_cast<uint8_t*>(unit) + 16, content);
    error = DoRealRecvEx(s, unit + kPushHeader, content, &got, TimeLeft(timeout, start), &m_destroyed, this, m_wakeFd);
    int result = 0;
    if (Stopping()) {
        result = 1;
    } else if (error != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[IVarnProtocolInstance::DoRealPushRecvInFollow] DoRealRecvEx FAILED, need recv[%u] again, this=%p, socket=%d, LastError=%u",
                content, this, s, error);
        // Partial content is delivered from just past the header, with the count of bytes got so
        // far.
        result = AfterUnit(Deliver(unit + kPushHeader, got, error), error);
    } else {
        Deliver(unit, unitLength, 0);
    }
    if (unit != m_recvBuffer)
        std::free(unit);
    return result;
}
