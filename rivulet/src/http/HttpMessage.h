// One HTTP/1.1 request as the device client sends it and the head of the
// answer it reads back: the request head built from the method, request-URI,
// host, the fixed header block and the added headers in their order; the
// answer's status line and header lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rivulet {

enum HTTP_METHOD {
    HTTP_METHOD_UNKNOWN = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_HEAD = 3,
    HTTP_METHOD_OPTIONS = 4,
    HTTP_METHOD_PUT = 5,
    HTTP_METHOD_DELETE = 6,
    HTTP_METHOD_TRACE = 7,
    HTTP_METHOD_CONNECT = 8
};

const char* HttpMethodName(int method);

class HttpMessage {
public:
    // The request head may not grow beyond its work area.
    static constexpr size_t kMaxRequestHead = 16384;

    void SetRequestLine(int method, const std::string& requestUri);
    void SetHost(const std::string& host) { m_host = host; }
    // A header of the same name (case ignored) keeps its place and takes the
    // new value; else the header goes to the end. Null does nothing.
    void AddHeader(const char* name, const char* value);
    // Head and body in one buffer; -1 when the head outgrows its work area.
    int BuildRequest(const char* body, uint32_t bodyLength, std::string* out) const;

    // Keeps a copy of the head and parses it. -1 when the status line has no
    // three-digit code after the version.
    int SetResponseHead(const char* head, uint32_t length);
    int StatusCode() const { return m_statusCode; }
    const std::string& Version() const { return m_version; }
    const std::string& Reason() const { return m_reason; }
    const std::string& ReceivedHead() const { return m_receivedHead; }
    // The first response header of that name (case ignored), or null.
    const char* FindHeader(const char* name) const;
    // Every value of the response headers of that name.
    std::vector<std::string> FindHeaders(const char* name) const;
    const std::vector<std::pair<std::string, std::string>>& RequestHeaders() const { return m_requestHeaders; }

private:
    int ParseStatusLine(size_t* headersStart);
    void ParseHeaders(size_t from);

    std::string m_receivedHead;
    int m_statusCode = 0;
    std::string m_version;
    std::string m_reason;
    int m_method = HTTP_METHOD_UNKNOWN;
    std::string m_requestUri;
    std::string m_host;
    std::vector<std::pair<std::string, std::string>> m_requestHeaders;
    std::vector<std::pair<std::string, std::string>> m_responseHeaders;
};

}  // namespace rivulet
