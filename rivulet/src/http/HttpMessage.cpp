/*
 * Builds the request head the device client sends and parses the head of the answer it reads back.
 * The request side puts together the request line, the HOST line, a fixed block of four header
 * lines and the added headers in the order they were added, and refuses any head longer than
 * kMaxRequestHead. SetResponseHead keeps a copy of the received head and clears every earlier
 * result before it parses. Header values handed out by FindHeader point into that copy's parsed
 * list, so they stay valid only until the next SetResponseHead.
 */
#include "HttpMessage.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace rivulet {

namespace {

// Sent unchanged after the HOST line of every request, before any added header.
const char kFixedHeaders[] =
    "User-Agent: BRELVANE-HTTP/1.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*.*;q=0.8\r\n"
    "Accept-Language: ZH-cn;zh;q=0.5\r\n"
    "Accept-Charset: gb2312,utf8;q=0.7,*;q=0.7\r\n";

}  // namespace

const char* HttpMethodName(int method)
{
    // Indexed by the HTTP_METHOD values, so the order here must follow the enum: 5 gives "PUT",
    // while 9 or -1 gives "UNKNOWN".
    static const char* const kNames[] = {"UNKNOWN", "GET",   "POST",  "HEAD",   "OPTIONS",
                                         "PUT",     "DELETE", "TRACE", "CONNECT"};
    return (method >= 0 && method <= 8) ? kNames[method] : kNames[0];
}

void HttpMessage::SetRequestLine(int method, const std::string& requestUri)
{
    m_method = method;
    m_requestUri = requestUri;
}

void HttpMessage::AddHeader(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr)
        return;
    for (auto& h : m_requestHeaders) {
        // Names match without regard to case, so adding "content-type" after "Content-Type"
        // replaces the value but keeps the first spelling and its place.
        if (strcasecmp(h.first.c_str(), name) == 0) {
            h.second = value;
            return;
        }
    }
    m_requestHeaders.emplace_back(name, value);
}

int HttpMessage::BuildRequest(const char* body, uint32_t bodyLength, std::string* out) const
{
    // The head is built in a local string, so on a -1 result *out is left as it was.
    std::string head;
    head.reserve(1024);
    head += HttpMethodName(m_method);
    head += ' ';
    head += m_requestUri;
    head += " HTTP/1.1\r\nHOST: ";
    head += m_host;
    head += "\r\n";
    head += kFixedHeaders;
    for (const auto& h : m_requestHeaders) {
        head += h.first;
        head += ": ";
        head += h.second;
        head += "\r\n";
    }
    head += "\r\n";
    // The limit applies to the head alone and is checked before the body is appended, so a large
    // body never causes a refusal.
    if (head.size() > kMaxRequestHead)
        return -1;
    out->assign(head);
    if (body != nullptr && bodyLength > 0)
        out->append(body, bodyLength);
    return 0;
}

int HttpMessage::SetResponseHead(const char* head, uint32_t length)
{
    // The fields are cleared before parsing, so a failed parse leaves status 0, an empty version
    // and reason, and no headers, while the raw head is still kept.
    m_receivedHead.assign(head, length);
    m_statusCode = 0;
    m_version.clear();
    m_reason.clear();
    m_responseHeaders.clear();
    size_t headersStart = 0;
    if (ParseStatusLine(&headersStart) != 0)
        return -1;
    ParseHeaders(headersStart);
    return 0;
}

// "HTTP/x.y NNN reason", the reason optional. Lines end with CR LF or a bare
// LF, since heads ending in LF LF are accepted.
int HttpMessage::ParseStatusLine(size_t* headersStart)
{
    const std::string& h = m_receivedHead;
    size_t p = 0;
    // Blank lines and leading blanks before the status line are skipped.
    while (p < h.size() && (h[p] == ' ' || h[p] == '\t' || h[p] == '\r' || h[p] == '\n'))
        ++p;
    const size_t lineEnd = h.find('\n', p);
    if (lineEnd == std::string::npos)
        return -1;
    size_t end = lineEnd;
    if (end > p && h[end - 1] == '\r')
        --end;
    // For "HTTP/1.1 200 OK\r\n": the space is at 8, the digits are at 9–11, index 12 is a space,
    // the version is "HTTP/1.1", the reason starts at 13 and runs to the CR ("OK"), and the
    // headers start at 17.
    const size_t space = h.find(' ', p);
    if (space == std::string::npos || space >= end)
        return -1;
    size_t c = space + 1;
    if (c + 3 > end || !std::isdigit(static_cast<unsigned char>(h[c])) ||
        !std::isdigit(static_cast<unsigned char>(h[c + 1])) || !std::isdigit(static_cast<unsigned char>(h[c + 2])))
        return -1;
    // Exactly three digits, then the end of the line or a space.
    if (c + 3 < end && h[c + 3] != ' ')
        return -1;
    m_version.assign(h, p, space - p);
    m_statusCode = (h[c] - '0') * 100 + (h[c + 1] - '0') * 10 + (h[c + 2] - '0');
    if (c + 4 <= end)
        m_reason.assign(h, c + 4, end - (c + 4));
    *headersStart = lineEnd + 1;
    return 0;
}

void HttpMessage::ParseHeaders(size_t from)
{
    const std::string& h = m_receivedHead;
    size_t p = from;
    while (p < h.size()) {
        size_t lineEnd = h.find('\n', p);
        if (lineEnd == std::string::npos)
            lineEnd = h.size();
        size_t end = lineEnd;
        if (end > p && h[end - 1] == '\r')
            --end;
        if (end == p)
            break;  // the empty line ends the head
        // A colon found on a later line fails the colon < end test, so that line is dropped
        // instead of being split.
        const size_t colon = h.find(':', p);
        // A line without a name and ':' carries nothing usable: skipped.
        if (colon != std::string::npos && colon < end && colon > p) {
            size_t v = colon + 1;
            while (v < end && (h[v] == ' ' || h[v] == '\t'))
                ++v;
            // Only leading blanks are trimmed from the value, and the name is kept as written.
            // Repeated names are all stored in the order they arrived.
            m_responseHeaders.emplace_back(h.substr(p, colon - p), h.substr(v, end - v));
        }
        p = lineEnd + 1;
    }
}

const char* HttpMessage::FindHeader(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const auto& h : m_responseHeaders)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second.c_str();
    return nullptr;
}

// Unlike FindHeader, this returns copies, so the values outlive the next SetResponseHead.
std::vector<std::string> HttpMessage::FindHeaders(const char* name) const
{
    std::vector<std::string> values;
    for (const auto& h : m_responseHeaders)
        if (name != nullptr && strcasecmp(h.first.c_str(), name) == 0)
            values.push_back(h.second);
    return values;
}

}  // namespace rivulet
