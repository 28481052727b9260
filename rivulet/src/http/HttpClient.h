// The device client's own HTTP/1.1 client: one object, one connection, one
// request and its answer. "https://" URLs run the same exchange over TLS
// with the peer's certificate checked against the system's trust (or
// SSL_CERT_FILE / SSL_CERT_DIR) and the URL's host, at TLS 1.2 or later.
// No redirects, no chunked coding, no proxy: a body ends at its
// Content-Length or when the peer closes.
//
// One thread uses an object at a time; only the stop flag of RecvHead_Ex is
// set from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "HttpMessage.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace rivulet {

class CHttpclient {
public:
    static constexpr uint32_t kHeadCapacity = 16384;  // at most 16383 bytes are filled
    static constexpr size_t kMaxHost = 127;
    static constexpr size_t kMaxRequestUri = 511;
    static constexpr size_t kMaxAuthorization = 127;

    CHttpclient() = default;
    ~CHttpclient();
    CHttpclient(const CHttpclient&) = delete;
    CHttpclient& operator=(const CHttpclient&) = delete;

    // Parses the URL, connects within timeoutMs and, for https, runs the
    // checked TLS handshake. Last error: 25 URL, 5 authorization too long,
    // 15 socket, 21 lookup, 16 connect or TLS refused.
    int OpenConnection(int method, const char* url, const char* authorization, int timeoutMs);
    void AddHeader(const char* name, const char* value) { m_message.AddHeader(name, value); }
    // Adds Content-Type when given and Content-Length when bodyLength is not
    // 0, then sends head and body whole: 0, or -1 with 17 (send error) or
    // 19 (time-out).
    int SendRequest(const char* contentType, const char* body, int bodyLength, int timeoutMs);
    // One send: bytes sent, 0 on time-out, -1 on error or null data.
    int SendBody(const char* data, uint32_t length, int timeoutMs);
    // Sends every byte, each wait bounded by timeoutMs: 0, or -1 with 17/19.
    int SendAll(const char* data, uint32_t length, int timeoutMs);
    // 0 head received and parsed; 1 stopped by the flag; -1 with last error
    // 18: closed, time-out (the sum of empty 100 ms waits), a full buffer
    // without the empty line, or no status code.
    int RecvHead_Ex(uint32_t timeoutMs, const std::atomic<bool>* stopFlag);
    const int* GetStatusCode() const { return &m_statusCode; }
    const char* GetResponseHeader(const char* name) const { return m_message.FindHeader(name); }
    // Content-Length of the answer: 1 with *length set, 0 when there is none,
    // -1 when it is malformed (not plain digits, beyond 64 bits, several
    // differing values) or a Transfer-Encoding is present.
    int ContentLength(int64_t* length) const;
    // Bytes delivered, 0 on time-out, -1 on error or null buffer, -2 when
    // the peer closed.
    int RecvBody(char* buffer, uint32_t size, int timeoutMs);
    int CloseConnection();

    // URL parts; public for tests.
    struct UrlParts {
        bool https = false;
        int family = 2;         // 2, or 23 for a bracketed host
        std::string host;       // as written, brackets kept
        std::string lookupHost; // brackets removed
        uint16_t port = 80;
        std::string requestUri;
    };
    // 0, or -1 for a URL the client cannot use.
    static int ParseUrl(const char* url, UrlParts* out);
    const HttpMessage& Message() const { return m_message; }
    uint32_t HeadLength() const { return m_headLength; }

private:
    int Connect(int timeoutMs);
    int SslConnect(int timeoutMs);
    void SslClose();
    int Send(const char* data, uint32_t length, int timeoutMs);
    int Recv(char* buffer, uint32_t size, int timeoutMs);

    UrlParts m_url;
    HttpMessage m_message;
    int m_socket = -1;
    uint32_t m_headFilled = 0;
    uint32_t m_leftoverCount = 0;
    char* m_leftover = nullptr;
    uint32_t m_headLength = 0;
    int m_statusCode = 0;
    char m_headBuffer[kHeadCapacity] = {};
    SSL_CTX* m_sslCtx = nullptr;
    SSL* m_ssl = nullptr;
};

}  // namespace rivulet
