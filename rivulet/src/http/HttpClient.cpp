/*
 * Implements an HTTP client over one TCP socket, optionally wrapped in OpenSSL TLS. OpenConnection
 * parses the URL into m_url, writes the request line, Host and optional Authorization header into
 * m_message, then connects with a bounded wait and, for https, runs the handshake. SendRequest and
 * SendBody push bytes through Send, which polls and then writes without waiting; RecvHead_Ex reads
 * until the empty line that ends the head, and RecvBody first hands back body bytes that arrived
 * with the head. Send and Recv use m_ssl when it is set and the plain socket otherwise, and
 * CloseConnection, also run by the destructor, frees both.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "LastError.h"
#include "lux_addr.h"
#include "lux_init.h"
#include "lux_socket.h"

namespace rivulet {

namespace {

// 256 KiB, asked for as both the send and the receive buffer of every socket Connect makes.
constexpr int kSocketBuffer = 262144;

// OpenSSL writes to the socket itself; a peer that has gone would raise
// SIGPIPE. It is blocked on this thread only while OpenSSL runs, and a
// SIGPIPE raised meanwhile is taken back before the mask is restored.
class SigpipeBlock {
public:
    // Notes whether SIGPIPE was already pending before blocking it, so the destructor takes back
    // only a SIGPIPE raised while the guard was alive; the old mask is saved for restoring.
    SigpipeBlock()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    // One pending SIGPIPE is consumed with a zero-time sigtimedwait before the old mask returns;
    // otherwise unblocking would deliver it at once.
    ~SigpipeBlock()
    {
        if (!m_wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                sigtimedwait(&m_set, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_set;
    sigset_t m_old;
    // Set only when SIGPIPE was already pending at construction; in that case the destructor
    // leaves the pending signal alone.
    bool m_wasPending = false;
};

// 1 ready, 0 time-out, -1 error.
int WaitFd(int fd, short events, int timeoutMs)
{
    // EINTR restarts poll with the full timeout again; a negative timeout waits without limit.
    // Hang-up or error counts as ready, so the caller's next read or write sees the failure
    // itself; any other event, such as POLLNVAL, gives -1.
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : -1;
    }
}

// Decides in SslConnect whether the certificate is checked against an IP address or a host name.
bool IsIpLiteral(const std::string& host)
{
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Only O_NONBLOCK is changed; the other file status flags are kept as read.
void SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Where the head ends: behind the earliest empty line (CR LF CR LF, LF LF or
// LF CR LF), or 0 when there is none yet.
uint32_t FindHeadEnd(const char* data, uint32_t length)
{
    // The mark that ends earliest wins. Example: "HTTP/1.1 200 OK\r\n\r\nab" has "\r\n\r\n" at 15
    // and "\n\r\n" at 16, both ending at 19, so 19 is returned and two body bytes remain behind
    // it.
    const std::string_view v(data, length);
    size_t best = std::string_view::npos;
    for (std::string_view mark : {std::string_view("\r\n\r\n"), std::string_view("\n\n"), std::string_view("\n\r\n")}) {
        const size_t at = v.find(mark);
        if (at != std::string_view::npos && (best == std::string_view::npos || at + mark.size() < best))
            best = at + mark.size();
    }
    return best == std::string_view::npos ? 0 : uint32_t(best);
}

}  // namespace

CHttpclient::~CHttpclient()
{
    // Every user closes first; an object left open still gives its
    // resources back.
    CloseConnection();
}

int CHttpclient::ParseUrl(const char* url, UrlParts* out)
{
    if (url == nullptr || out == nullptr)
        return -1;
    UrlParts parts;
    const char* authority = url;
    // The scheme counts only at the start: found anywhere else it could send
    // the credentials in the clear to a host named in the path.
    if (strncasecmp(url, "http://", 7) == 0) {
        authority = url + 7;
    } else if (strncasecmp(url, "https://", 8) == 0) {
        authority = url + 8;
        parts.https = true;
    } else if (std::strstr(url, "://") != nullptr) {
        return -1;
    }
    parts.port = parts.https ? 443 : 80;
    const std::string a(authority);
    size_t afterHost = 0;
    bool hasPort = false;
    // A bracketed host needs no path; requestUri then becomes "/".
    if (!a.empty() && a[0] == '[') {
        const size_t close = a.find(']');
        if (close == std::string::npos)
            return -1;
        parts.host = a.substr(0, close + 1);
        parts.lookupHost = a.substr(1, close - 1);
        parts.family = 23;
        afterHost = close + 1;
        hasPort = afterHost < a.size() && a[afterHost] == ':';
    } else {
        const size_t colon = a.find(':');
        const size_t slash = a.find('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
            parts.host = a.substr(0, colon);
            afterHost = colon;
            hasPort = true;
        } else {
            // A colon only in the path or query is no port.
            if (slash == std::string::npos)
                return -1;
            parts.host = a.substr(0, slash);
            afterHost = slash;
        }
        parts.lookupHost = parts.host;
        parts.family = 2;
    }
    if (parts.lookupHost.empty() || parts.host.size() > kMaxHost)
        return -1;
    size_t pathStart = afterHost;
    // The port lies between the colon and the next slash, so "host:8080" with no path is refused.
    // Checking 65535 after each digit keeps the value from overflowing however long the digits
    // run.
    if (hasPort) {
        const size_t slash = a.find('/', afterHost);
        if (slash == std::string::npos)
            return -1;
        const std::string portText = a.substr(afterHost + 1, slash - afterHost - 1);
        if (portText.empty() || portText.size() > 15)
            return -1;
        unsigned long port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9')
                return -1;
            port = port * 10 + unsigned(c - '0');
            if (port > 65535)
                return -1;
        }
        if (port == 0)
            return -1;
        parts.port = uint16_t(port);
        pathStart = slash;
    }
    const size_t slash = a.find('/', pathStart);
    parts.requestUri = slash == std::string::npos ? "/" : a.substr(slash);
    if (parts.requestUri.size() > kMaxRequestUri)
        return -1;
    *out = std::move(parts);
    return 0;
}

// Steps run in order: parse, head fields, TCP connect, then TLS. A failed handshake closes the
// socket here, since SslClose frees only the TLS state.
int CHttpclient::OpenConnection(int method, const char* url, const char* authorization, int timeoutMs)
{
    if (ParseUrl(url, &m_url) != 0) {
        SetLastError(25);
        return -1;
    }
    m_message.SetHost(m_url.host);
    m_message.SetRequestLine(method, m_url.requestUri);
    if (authorization != nullptr) {
        const std::string value = std::string("Basic ") + authorization;
        // A cut credential would only be refused by the device: refuse it here.
        if (value.size() > kMaxAuthorization) {
            SetLastError(5);
            return -1;
        }
        m_message.AddHeader("Authorization", value.c_str());
    }
    if (Connect(timeoutMs) != 0)
        return -1;
    if (m_url.https) {
        if (SslConnect(timeoutMs) != 0) {
            ::close(m_socket);
            m_socket = -1;
            SetLastError(16);
            return -1;
        }
        // TLS connections stay non-blocking after the handshake, while Connect leaves plain ones
        // blocking; Send and Recv poll before every transfer in both cases.
        SetBlocking(m_socket, false);
    }
    return 0;
}

// Only the first resolved address is tried, limited to the family ParseUrl chose. The address is
// copied out before the list is freed, and the port is set afterwards because no service is passed
// to the lookup.
int CHttpclient::Connect(int timeoutMs)
{
    LUX_ADDR_INFO hints{};
    hints.family = uint32_t(m_url.family);
    hints.socktype = SOCK_STREAM;
    LUX_ADDR_INFO* list = nullptr;
    if (LUX_GetAddressInfo(m_url.lookupHost.c_str(), nullptr, &hints, &list) != 0) {
        LUX_OutputDebugString("LUX_GetAddressInfo failed!\n");
        SetLastError(21);
        return -1;
    }
    if (list == nullptr) {
        LUX_OutputDebugString("NULL == pAddressInfo!\n");
        SetLastError(21);
        return -1;
    }
    LUX_ADDR_T address = list->addr;
    LUX_FreeAddressInfo(list);
    LUX_SetAddrPort(&address, m_url.port);
    sockaddr_storage sa{};
    unsigned saLength = 0;
    if (LuxAddrToSys(&address, &sa, &saLength) != 0) {
        SetLastError(21);
        return -1;
    }
    // SOCK_CLOEXEC keeps the socket out of programs started through exec.
    m_socket = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_socket < 0) {
        LUX_OutputDebugString("Create socket failed! Error:%d\n", errno);
        SetLastError(15);
        return -1;
    }
    const int size = kSocketBuffer, on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetBlocking(m_socket, false);
    // A non-blocking connect lets poll bound the wait by timeoutMs. POLLOUT also fires when the
    // connect fails, so SO_ERROR decides the result; an immediate success skips the wait.
    int r = ::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), socklen_t(saLength));
    if (r != 0 && errno == EINPROGRESS) {
        r = WaitFd(m_socket, POLLOUT, timeoutMs) == 1 ? 0 : -1;
        int soError = 0;
        socklen_t len = sizeof soError;
        if (r == 0 && (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0))
            r = -1;
    }
    if (r != 0) {
        LUX_OutputDebugString("LUX_ConnectWithTimeOut failed!\n");
        ::close(m_socket);
        m_socket = -1;
        SetLastError(16);
        return -1;
    }
    // Plain connections stay blocking as before; every wait goes through
    // poll and every transfer is non-waiting, so nothing blocks unbounded.
    SetBlocking(m_socket, true);
    return 0;
}

// Each connection gets its own context: TLS 1.2 or newer, the system's default CA paths, and peer
// verification that fails the handshake on a bad chain. Names are sent as SNI and matched against
// the certificate; IP literals are matched as addresses and get no SNI.
int CHttpclient::SslConnect(int timeoutMs)
{
    // A second call while a session exists fails without touching it.
    if (m_ssl != nullptr)
        return -1;
    m_sslCtx = SSL_CTX_new(TLS_client_method());
    if (m_sslCtx == nullptr)
        return -1;
    SSL_CTX_set_min_proto_version(m_sslCtx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_sslCtx);
    SSL_CTX_set_verify(m_sslCtx, SSL_VERIFY_PEER, nullptr);
    // A close without close_notify ends a close-delimited body like a plain
    // close does.
    SSL_CTX_set_options(m_sslCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(m_sslCtx, SSL_MODE_AUTO_RETRY);
    m_ssl = SSL_new(m_sslCtx);
    bool ok = m_ssl != nullptr && SSL_set_fd(m_ssl, m_socket) == 1;
    if (ok) {
        if (IsIpLiteral(m_url.lookupHost)) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_url.lookupHost.c_str()) == 1;
        } else {
            ok = SSL_set_tlsext_host_name(m_ssl, m_url.lookupHost.c_str()) == 1 &&
                 SSL_set1_host(m_ssl, m_url.lookupHost.c_str()) == 1;
        }
    }
    if (ok) {
        SetBlocking(m_socket, false);
        // The deadline spans the whole handshake; each WANT_READ or WANT_WRITE waits only for the
        // time left. With timeoutMs 0 or less, the first wait fails the handshake.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        SigpipeBlock guard;
        for (;;) {
            const int r = SSL_connect(m_ssl);
            if (r == 1)
                break;
            const int e = SSL_get_error(m_ssl, r);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left <= 0 ||
                WaitFd(m_socket, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, int(left)) != 1) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        // Clearing the OpenSSL error queue keeps this failure from showing up in later OpenSSL
        // calls on the same thread.
        const long verify = m_ssl ? SSL_get_verify_result(m_ssl) : 0;
        LUX_OutputDebugString("SSL_connect failed! Error:%s (verify %ld: %s)",
                              m_ssl ? SSL_state_string(m_ssl) : "none", verify,
                              X509_verify_cert_error_string(verify));
        ERR_clear_error();
        SslClose();
        return -1;
    }
    return 0;
}

// SSL_shutdown sends close_notify at most once and its result is ignored; on a non-blocking socket
// it may not finish. Pointers are nulled, so repeated calls do nothing.
void CHttpclient::SslClose()
{
    if (m_ssl != nullptr) {
        SigpipeBlock guard;
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_sslCtx != nullptr) {
        SSL_CTX_free(m_sslCtx);
        m_sslCtx = nullptr;
    }
    ERR_clear_error();
}

// TLS goes first because SSL_shutdown still writes to the socket; closing twice is harmless and
// the result is always 0.
int CHttpclient::CloseConnection()
{
    SslClose();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    return 0;
}

// Gives the bytes written, which can be fewer than length; 0 on time-out or would-block; -1 on
// error. The plain path uses MSG_NOSIGNAL instead of the guard. On TLS each WANT retry waits the
// full timeoutMs again, so the total can exceed it.
int CHttpclient::Send(const char* data, uint32_t length, int timeoutMs)
{
    if (m_socket < 0)
        return -1;
    if (m_ssl == nullptr) {
        const int w = WaitFd(m_socket, POLLOUT, timeoutMs);
        if (w <= 0)
            return w;
        const ssize_t n = ::send(m_socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        return int(n);
    }
    SigpipeBlock guard;
    for (;;) {
        const int w = WaitFd(m_socket, POLLOUT, timeoutMs);
        if (w <= 0)
            return w;
        const int n = SSL_write(m_ssl, data, int(length));
        if (n > 0)
            return n;
        const int e = SSL_get_error(m_ssl, n);
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            return -1;
        }
    }
}

// Loops over partial writes, the timeout applying per chunk: for 10000 bytes, a first Send of 4096
// leaves 5904 for the next. A time-out and an error set different codes.
int CHttpclient::SendAll(const char* data, uint32_t length, int timeoutMs)
{
    uint32_t sent = 0;
    while (sent < length) {
        const int n = Send(data + sent, length - sent, timeoutMs);
        if (n <= 0) {
            SetLastError(n == 0 ? 19 : 17);
            return -1;
        }
        sent += uint32_t(n);
    }
    return 0;
}

// The extra headers go into m_message before BuildRequest, then the whole request is written with
// SendAll.
int CHttpclient::SendRequest(const char* contentType, const char* body, int bodyLength, int timeoutMs)
{
    if (contentType != nullptr)
        m_message.AddHeader("Content-Type", contentType);
    if (bodyLength != 0)
        m_message.AddHeader("Content-Length", std::to_string(bodyLength).c_str());
    std::string request;
    if (m_message.BuildRequest(body, bodyLength > 0 ? uint32_t(bodyLength) : 0, &request) != 0)
        return -1;
    return SendAll(request.data(), uint32_t(request.size()), timeoutMs);
}

// A single Send that may write only part of the data; the caller continues from the returned
// count.
int CHttpclient::SendBody(const char* data, uint32_t length, int timeoutMs)
{
    if (data == nullptr)
        return -1;
    return Send(data, length, timeoutMs);
}

// Gives bytes read, 0 on time-out or nothing ready, -1 on error and -2 when the peer closed in
// order. Bytes OpenSSL has already decrypted are invisible to poll, so with SSL_pending set the
// wait is skipped, or it could stall with data at hand.
int CHttpclient::Recv(char* buffer, uint32_t size, int timeoutMs)
{
    if (m_socket < 0)
        return -1;
    if (m_ssl == nullptr) {
        const int w = WaitFd(m_socket, POLLIN, timeoutMs);
        if (w <= 0)
            return w;
        const ssize_t n = ::recv(m_socket, buffer, size, MSG_DONTWAIT);
        if (n == 0)
            return -2;
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        return int(n);
    }
    for (;;) {
        if (SSL_pending(m_ssl) <= 0) {
            const int w = WaitFd(m_socket, POLLIN, timeoutMs);
            if (w <= 0)
                return w;
        }
        int n;
        {
            // SSL_read can write to the socket too, so SIGPIPE is blocked around it.
            SigpipeBlock guard;
            n = SSL_read(m_ssl, buffer, int(size));
        }
        if (n > 0)
            return n;
        const int e = SSL_get_error(m_ssl, n);
        LUX_OutputDebugString("CHttpclient::Recv---SSL error:%d", e);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            continue;
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN ? -2 : -1;
    }
}

// Returns 0 with the head parsed, -1 with an error code, or 1 when stopFlag is set, with no code.
// Reading in 100 ms slices checks stopFlag at least that often. idle is never reset, so empty
// slices add up over the whole head: 3000 ms allows 30, and under 100 ms the first empty slice
// fails.
int CHttpclient::RecvHead_Ex(uint32_t timeoutMs, const std::atomic<bool>* stopFlag)
{
    m_headFilled = 0;
    m_headLength = 0;
    m_leftover = nullptr;
    m_leftoverCount = 0;
    m_statusCode = 0;
    std::memset(m_headBuffer, 0, sizeof m_headBuffer);
    uint32_t idle = 0;
    const uint32_t idleLimit = timeoutMs / 100;
    while (stopFlag == nullptr || !stopFlag->load()) {
        // One byte stays free, so the head zeroed by memset always ends in a zero byte.
        if (m_headFilled >= kHeadCapacity - 1) {
            // A full buffer without the empty line: no use waiting longer.
            LUX_OutputDebugString("CHttpclient::RecvHead_Ex---head too long!");
            SetLastError(18);
            return -1;
        }
        const int n = Recv(m_headBuffer + m_headFilled, kHeadCapacity - 1 - m_headFilled, 100);
        // A peer close (-2) before the head is complete counts as an error too.
        if (n < 0) {
            SetLastError(18);
            return -1;
        }
        if (n == 0) {
            if (++idle >= idleLimit) {
                LUX_OutputDebugString("CHttpclient::RecvHead_Ex---select timeout!");
                SetLastError(18);
                return -1;
            }
            continue;
        }
        m_headFilled += uint32_t(n);
        const uint32_t end = FindHeadEnd(m_headBuffer, m_headFilled);
        if (end == 0)
            continue;
        m_headLength = end;
        if (m_headFilled > end) {
            // The leftover points into m_headBuffer and stays valid only until the next
            // RecvHead_Ex.
            m_leftover = m_headBuffer + end;
            m_leftoverCount = m_headFilled - end;
        }
        if (m_message.SetResponseHead(m_headBuffer, end) != 0) {
            // No status code: never taken for an answer.
            SetLastError(18);
            return -1;
        }
        m_statusCode = m_message.StatusCode();
        return 0;
    }
    LUX_OutputDebugString("CHttpclient::RecvHead_Ex---force quit!");
    return 1;
}

// Returns 1 with *length set, 0 when no Content-Length exists, and -1 with Transfer-Encoding
// present or any value empty, non-digit, beyond INT64_MAX or differing from another; repeated
// equal values such as "5" and "5" give 5.
int CHttpclient::ContentLength(int64_t* length) const
{
    if (!m_message.FindHeaders("Transfer-Encoding").empty())
        return -1;
    const auto values = m_message.FindHeaders("Content-Length");
    if (values.empty())
        return 0;
    int64_t result = -1;
    for (const auto& v : values) {
        if (v.empty())
            return -1;
        uint64_t n = 0;
        for (char c : v) {
            if (c < '0' || c > '9')
                return -1;
            // Checking n against (INT64_MAX - digit) / 10 before multiplying keeps n * 10 + digit
            // at or below INT64_MAX.
            if (n > (uint64_t(INT64_MAX) - uint64_t(c - '0')) / 10)
                return -1;
            n = n * 10 + uint64_t(c - '0');
        }
        if (result >= 0 && int64_t(n) != result)
            return -1;
        result = int64_t(n);
    }
    *length = result;
    return 1;
}

// Body bytes read along with the head are served first, without touching the socket: with two
// left, RecvBody of size 1 gives one byte twice, then reads from the socket.
int CHttpclient::RecvBody(char* buffer, uint32_t size, int timeoutMs)
{
    if (buffer == nullptr)
        return -1;
    if (m_leftoverCount > 0) {
        const uint32_t n = size < m_leftoverCount ? size : m_leftoverCount;
        std::memcpy(buffer, m_leftover, n);
        m_leftover += n;
        m_leftoverCount -= n;
        if (m_leftoverCount == 0)
            m_leftover = nullptr;
        return int(n);
    }
    return Recv(buffer, size, timeoutMs);
}

}  // namespace rivulet
