/*
 * Reads and writes HTTP-, SIP- and RTSP-style text messages. kHeaders gives each of the 46 known
 * header names an index into texts_ or numbers_, so storing and looking up a header is a name
 * search followed by an array access. Parse finds the blank line, lets the subclass's ParseHead
 * read the start line and then calls ParseHeaders, and finally copies the body. Build runs the
 * same path in reverse: FormatHead writes the start line and calls FormatHeaders, Build adds the
 * blank line and then appends the body.
 */
#include "framing.h"

#include "base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace farwire {

namespace {

// size is the stored width including a terminator, so SetHeader keeps size-1 characters; a size of
// 0 stores the value as an int in numbers_.
struct HeaderDef {
    const char* name;
    int size; // 0: a number
};

// In the order in which received names are compared.
constexpr HeaderDef kHeaders[HTTPCommon::kHeaderCount] = {
    {"Accept", 128}, {"Content-Type", 64}, {"Via", 128}, {"Content-Length", 0}, {"From", 64},
    {"To", 64}, {"Call-ID", 64}, {"CSeq", 64}, {"Max-Forwards", 0}, {"User-Agent", 64},
    {"Host", 64}, {"X-Client-Address", 64}, {"X-Transaction-ID", 64}, {"Set-Cookie", 64},
    {"Cookie", 64}, {"Date", 64}, {"Server", 64}, {"Accept-Encoding", 64},
    {"Accept-Language", 64}, {"Allow", 64}, {"Conference", 64}, {"Connection", 64},
    {"Cache-Control", 32}, {"x-Accept-Retransmit", 32}, {"x-Accept-Dynamic-Rate", 4},
    {"x-Dynamic-Rate", 16}, {"Content-Base", 64}, {"Content-Encoding", 64},
    {"Content-Language", 64}, {"Range", 64}, {"RTP-Info", 64}, {"Session", 64},
    {"Timestamp", 64}, {"Transport", 128}, {"Authorization", 64}, {"Scale", 64},
    {"Speed", 64}, {"Unsupported", 64}, {"Vary", 64}, {"Last-Modified", 64}, {"Expires", 64},
    {"Contact", 64}, {"Bandwidth", 0}, {"Blocksize", 0}, {"Public", 64}, {"Token", 0},
};

// Order in which Build writes the optional headers.
constexpr const char* kFormatOrder[] = {
    "From", "To", "Call-ID", "Contact", "CSeq", "Max-Forwards", "Date", "X-Client-Address",
    "X-Transaction-ID", "Via", "Server", "Set-Cookie", "Cookie", "Host", "Accept", "User-Agent",
    "Accept-Encoding", "Accept-Language", "Allow", "Conference", "Connection", "Content-Base",
    "Content-Encoding", "Content-Language", "Range", "RTP-Info", "Session", "Timestamp",
    "Transport", "Authorization", "Scale", "Speed", "Unsupported", "Last-Modified", "Vary",
    "Expires", "Bandwidth", "Blocksize", "Cache-Control", "x-Accept-Retransmit",
    "x-Accept-Dynamic-Rate", "x-Dynamic-Rate", "Public", "Token",
};

// Exact, case-sensitive linear search that answers -1 for an unknown name; FormatHeaders uses its
// answer unchecked, so every name in kFormatOrder must also appear in kHeaders.
int HeaderIndex(std::string_view name)
{
    for (int i = 0; i < HTTPCommon::kHeaderCount; ++i)
        if (name == kHeaders[i].name)
            return i;
    return -1;
}

// Content-type codes 1 to 5 map to entries code-1; ParseHeaders and FormatHeaders both rely on
// this order.
constexpr const char* kContentTypes[] = {"text/xml", "application/sdp", "application/http",
                                         "text/html", "application/octet-stream"};

// Bounded search for "\r\n\r\n" in the first `length` bytes.
int FindHeadEnd(const char* text, int length)
{
    // The i + 3 < length bound keeps all four compared bytes inside the text, so text shorter than
    // 4 bytes answers -1; the answer is the offset of the first CR.
    for (int i = 0; i + 3 < length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return i;
    return -1;
}

std::string_view Cut(std::string_view text, size_t max)
{
    return text.substr(0, std::min(text.size(), max));
}

// The first line of a head: up to the first CR, at most 255 characters,
// trimmed.
std::string_view FirstLine(const char* head)
{
    // head must be NUL-terminated; with no CR, substr(0, npos) takes the whole text.
    std::string_view all(head);
    size_t cr = all.find('\r');
    return Trim(Cut(all.substr(0, cr), 255));
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's size, so text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const char* ContentTypeText(int code)
{
    // For example, 2 gives "application/sdp"; 0 or 6 give an empty string.
    return code >= 1 && code <= 5 ? kContentTypes[code - 1] : "";
}

// These are the codes HTTPRequest::ParseHead assigns; 9 (DELETE, CONNECT, TRACE) and 7
// (unrecognised) answer nullptr, so FormatHead writes no start line for them.
const char* MethodName(int code)
{
    switch (code) {
    case 0: return "GET";
    case 1: return "PUT";
    case 2: return "POST";
    case 5: return "OPTIONS";
    case 11: return "INVITE";
    case 12: return "ACK";
    case 13: return "BYE";
    case 14: return "INFO";
    case 15: return "REGISTER";
    case 22: return "DESCRIBE";
    case 23: return "ANNOUNCE";
    case 24: return "SETUP";
    case 25: return "PLAY";
    case 26: return "PAUSE";
    case 27: return "TEARDOWN";
    case 28: return "GET_PARAMETER";
    case 29: return "SET_PARAMETER";
    case 30: return "REDIRECT";
    case 31: return "RECORD";
    default: return nullptr;
    }
}

// Covers exactly the codes MethodName names, so FormatHead finds either both the name and the
// protocol or neither.
static const char* MethodProtocol(int code)
{
    if (code >= 0 && code <= 2)
        return "HTTP/1.1";
    if (code >= 11 && code <= 15)
        return "SIP/2.0";
    if (code == 5 || (code >= 22 && code <= 31))
        return "RTSP/1.0";
    return nullptr;
}

HTTPCommon::HTTPCommon()
{
    numbers_.fill(0);
    // FormatHeaders writes a numeric header only when it is above 0; these three start at -1 and
    // the other numeric headers at 0, so none of them is written until it is set.
    numbers_[static_cast<size_t>(HeaderIndex("Max-Forwards"))] = -1;
    numbers_[static_cast<size_t>(HeaderIndex("Bandwidth"))] = -1;
    numbers_[static_cast<size_t>(HeaderIndex("Blocksize"))] = -1;
}

bool HTTPCommon::SetHeader(std::string_view name, std::string_view value)
{
    int i = HeaderIndex(name);
    if (i < 0)
        return false;
    // A numeric header stores LaxDecimal's value; a text header is cut, e.g. "Accept" (size 128)
    // keeps 127 characters. Content-Length and Content-Type are not in kFormatOrder, so values set
    // here for them never reach Build's output.
    if (kHeaders[i].size == 0)
        numbers_[static_cast<size_t>(i)] = LaxDecimal(value);
    else
        texts_[static_cast<size_t>(i)] = std::string(Cut(value, static_cast<size_t>(kHeaders[i].size - 1)));
    return true;
}

std::string HTTPCommon::Header(std::string_view name) const
{
    int i = HeaderIndex(name);
    // Answers an empty string for an unknown name and for a numeric header.
    return i < 0 ? std::string() : texts_[static_cast<size_t>(i)];
}

int HTTPCommon::NumberHeader(std::string_view name) const
{
    int i = HeaderIndex(name);
    // Answers 0 for an unknown name and for a text header, whose numbers_ slot stays at 0.
    return i < 0 ? 0 : numbers_[static_cast<size_t>(i)];
}

void HTTPCommon::SetBody(const void* data, int length)
{
    // Clamps to 0..8192, and the spare byte of body holds the terminator. Build refuses a body of
    // exactly 8192 bytes even though it is stored here.
    int n = std::clamp(length, 0, kBodySize);
    std::memcpy(body, data, static_cast<size_t>(n));
    body[n] = '\0';
    contentLength = n;
}

void HTTPCommon::Append(const char* text)
{
    AppendText9216(output, text);
}

int HTTPCommon::Build()
{
    // Reset on every call, so building twice does not add to the earlier output.
    output[0] = '\0';
    outputLength = 0;
    // A zero length means the body is taken as C text; a body set by SetBody already has its
    // length.
    if (contentLength == 0)
        contentLength = static_cast<int>(strnlen(body, kBodySize));
    FormatHead();
    Append("\r\n");
    // The head is measured as text; reaching kOutputSize - 1 means Append may have cut it.
    int head = static_cast<int>(strnlen(output, kOutputSize));
    // A head cut at the end of the buffer, a body the buffer cannot hold or
    // one that does not fit behind the head: refuse rather than send a
    // message whose Content-Length does not match its text.
    if (head >= kOutputSize - 1 || contentLength >= kBodySize || contentLength < 0
        || head + contentLength > kOutputSize)
        return -1;
    // For example, a 300-byte head and a 500-byte body give outputLength 800. The body may contain
    // NULs, so readers must use OutputLength rather than strlen.
    outputLength = head;
    if (contentLength > 0) {
        std::memcpy(output + head, body, static_cast<size_t>(contentLength));
        outputLength += contentLength;
    }
    return 0;
}

int HTTPCommon::FormatHeaders()
{
    char line[512];
    // Content-Length is always written first, even when it is 0.
    std::snprintf(line, sizeof line, "%s: %d\r\n", "Content-Length", contentLength);
    Append(line);
    const char* typeText = nullptr;
    // Codes 1 to 5 use the table. With the default -1, the Content-Type line is written only when
    // contentTypeText is set, as it is after parsing an unlisted type such as "text/plain".
    if (contentType >= 1 && contentType <= 5)
        typeText = kContentTypes[contentType - 1];
    else if (contentType == 0 || contentType > 5 || contentTypeText[0])
        typeText = contentTypeText;
    if (typeText) {
        std::snprintf(line, sizeof line, "%s: %s\r\n", "Content-Type", typeText);
        Append(line);
    }
    // Headers are written in kFormatOrder, not in table order; a numeric header appears only when
    // above 0 and a text header only when it is non-empty.
    for (const char* name : kFormatOrder) {
        int i = HeaderIndex(name);
        if (kHeaders[i].size == 0) {
            int v = numbers_[static_cast<size_t>(i)];
            if (v > 0) {
                std::snprintf(line, sizeof line, "%s: %d\r\n", name, v);
                Append(line);
            }
        } else if (!texts_[static_cast<size_t>(i)].empty()) {
            std::snprintf(line, sizeof line, "%s: %s\r\n", name, texts_[static_cast<size_t>(i)].c_str());
            Append(line);
        }
    }
    // Extra lines from the subclass come after the known headers and before the blank line that
    // Build adds.
    AppendHeaders();
    return 0;
}

int HTTPCommon::Parse(const char* text, int length)
{
    if (!text || length <= 0)
        return kParseNoHead;
    int end = FindHeadEnd(text, length);
    // Covers a head that is not yet complete within length; an offset of 0 (text starting with a
    // blank line) counts as no head too.
    if (end <= 0)
        return kParseNoHead;
    int headLength = end + 4;
    char work[2048];
    // Headers past 2047 bytes are lost, but headLength keeps the full size, so the body is still
    // read from the right offset.
    int copy = std::min(headLength, 2047);
    std::memcpy(work, text, static_cast<size_t>(copy));
    work[copy] = '\0';
    // An embedded NUL would end the work copy early; the head is read as the
    // text it holds up to there, as a C string would be.
    if (ParseHead(work) != 0)
        return kParseBadStart;
    // ParseHeaders clears this flag when the Content-Length fails its strict check.
    if (!contentLengthValid_)
        return kParseBadLength;
    // With no body, only the head is consumed; body and receivedBodyLength keep their earlier
    // values.
    if (contentLength < 1)
        return headLength;
    // For example, Content-Length 500 with only 200 bytes after the head gives count 200 and
    // answers headLength + 200; callers detect the short body by comparing receivedBodyLength with
    // contentLength. Bodies longer than 8192 bytes are cut to 8192.
    int count = std::min({contentLength, length - headLength, kBodySize});
    std::memcpy(body, text + headLength, static_cast<size_t>(count));
    body[count] = '\0';
    receivedBodyLength = count;
    return headLength + count;
}

int HTTPCommon::ParseHeaders(const char* head)
{
    std::string_view all(head);
    size_t end = all.find("\r\n\r\n");
    if (end == std::string_view::npos)
        end = all.size();
    // Starting at the first CRLF skips the start line; the loop stops at the blank line's CRLF.
    size_t pos = all.find("\r\n");
    while (pos != std::string_view::npos && pos < end) {
        std::string_view rest = all.substr(pos + 2);
        std::string_view line = Trim(Cut(rest.substr(0, rest.find('\r')), 255));
        size_t colon = line.find(':');
        std::string_view name, value;
        if (colon != std::string_view::npos) {
            name = Trim(Cut(line.substr(0, colon), 127));
            value = Trim(Cut(line.substr(colon + 1), 127));
        }
        // A line without a colon, or with an unknown name, is passed whole to OnUnknownHeader.
        int i = colon == std::string_view::npos ? -1 : HeaderIndex(name);
        if (i < 0) {
            std::string copy(line);
            OnUnknownHeader(copy.c_str());
        } else if (i == HeaderIndex("Content-Length")) {
            // Strict: a peer's malformed, negative or oversized length is
            // refused instead of being read digit by digit.
            int64_t v = 0;
            // A malformed value, or one above kMaxContentLength, leaves contentLength at 0 and
            // makes Parse answer kParseBadLength.
            if (StrictDecimal(value, kMaxContentLength, v)) {
                contentLength = static_cast<int>(v);
                contentLengthValid_ = true;
            } else {
                contentLength = 0;
                contentLengthValid_ = false;
            }
        } else {
            SetHeader(name, value);
            // Content-Type is kept both as header text and in contentTypeText; the code is set
            // only on an exact match, e.g. "application/sdp" gives 2, while "text/xml;
            // charset=utf-8" gives -1.
            if (i == HeaderIndex("Content-Type")) {
                CopyBounded(value.size(), std::string(value).c_str(), sizeof contentTypeText, contentTypeText);
                contentType = -1;
                for (int t = 0; t < 5; ++t)
                    if (value == kContentTypes[t])
                        contentType = t + 1;
            }
        }
        pos = all.find("\r\n", pos + 2);
    }
    return 0;
}

int HTTPRequest::ParseHead(const char* head)
{
    std::string_view line = FirstLine(head);
    struct Rule {
        const char* text;
        int code;
        int proto; // 0: leave
    };
    // The order of checks matters: kPrefix1 first, then REGISTER anywhere in the line, then
    // kPrefix2 with "GET" last so that "GET_PARAMETER" becomes 28 rather than 0. A proto of 2 or 3
    // sets SIP or RTSP; 0 keeps the current protocol.
    static constexpr Rule kPrefix1[] = {{"POST", 2, 0}, {"PUT", 1, 0}, {"DELETE", 9, 0},
                                        {"CONNECT", 9, 0}, {"TRACE", 9, 0}, {"INVITE", 11, 2},
                                        {"ACK", 12, 2}, {"BYE", 13, 2}, {"INFO", 14, 2}};
    static constexpr Rule kPrefix2[] = {{"OPTIONS", 5, 3}, {"DESCRIBE", 22, 3}, {"ANNOUNCE", 23, 3},
                                        {"SETUP", 24, 3}, {"PLAY", 25, 3}, {"PAUSE", 26, 3},
                                        {"TEARDOWN", 27, 3}, {"GET_PARAMETER", 28, 3},
                                        {"SET_PARAMETER", 29, 3}, {"REDIRECT", 30, 3},
                                        {"RECORD", 31, 3}, {"GET", 0, 0}};
    const Rule* found = nullptr;
    static constexpr Rule kRegister{"REGISTER", 15, 2};
    for (const Rule& r : kPrefix1)
        if (!found && StartsWith(line, r.text))
            found = &r;
    if (!found && line.find("REGISTER") != std::string_view::npos)
        found = &kRegister;
    for (const Rule& r : kPrefix2)
        if (!found && StartsWith(line, r.text))
            found = &r;
    // An unrecognised start line skips header parsing, and Parse reports it as kParseBadStart.
    if (!found) {
        method = 7;
        return -101;
    }
    method = found->code;
    if (found->proto)
        protocol = found->proto;
    // The target is the word between the first and second spaces; with no space, uri is left
    // empty.
    size_t space = line.find(' ');
    std::string_view target;
    if (space != std::string_view::npos) {
        target = line.substr(space + 1);
        target = target.substr(0, target.find(' '));
    }
    CopyBounded(target.size(), std::string(target).c_str(), sizeof uri, uri);
    return ParseHeaders(head);
}

int HTTPRequest::FormatHead()
{
    const char* name = MethodName(method);
    const char* proto = MethodProtocol(method);
    if (name && proto) {
        char line[1024];
        std::snprintf(line, sizeof line, "%s %s %s\r\n", name, uri, proto);
        Append(line);
    }
    return FormatHeaders();
}

int HTTPResponse::ParseHead(const char* head)
{
    std::string_view line = FirstLine(head);
    // An unmatched start line keeps the earlier protocol value.
    if (StartsWith(line, "HTTP"))
        protocol = 1;
    else if (StartsWith(line, "SIP"))
        protocol = 2;
    else if (StartsWith(line, "RTSP"))
        protocol = 3;
    size_t space = line.find(' ');
    std::string_view word;
    if (space != std::string_view::npos) {
        word = line.substr(space + 1);
        word = Cut(word.substr(0, word.find(' ')), 63);
    }
    statusCode = LaxDecimal(Trim(word));
    // The reason phrase may hold spaces, so it runs from the second space to the CR rather than
    // being taken as a word: "SIP/2.0 404 Not Found" gives status 404 and reason "Not Found".
    std::string_view all(head);
    size_t first = all.find(' ');
    size_t second = first == std::string_view::npos ? first : all.find(' ', first + 1);
    size_t cr = all.find('\r');
    std::string_view reason;
    if (second != std::string_view::npos && (cr == std::string_view::npos || second < cr))
        reason = Cut(all.substr(second + 1, cr == std::string_view::npos ? std::string_view::npos : cr - second - 1), 63);
    CopyBounded(reason.size(), std::string(reason).c_str(), sizeof reasonPhrase, reasonPhrase);
    return ParseHeaders(head);
}

int HTTPResponse::FormatHead()
{
    static constexpr const char* kFormats[] = {"HTTP/1.1 %d %s\r\n", "SIP/2.0 %d %s\r\n", "RTSP/1.0 %d %s\r\n"};
    // Any other protocol value writes no status line, only the headers.
    if (protocol >= 1 && protocol <= 3) {
        char line[256];
        std::snprintf(line, sizeof line, kFormats[protocol - 1], statusCode, reasonPhrase);
        Append(line);
    }
    return FormatHeaders();
}

} // namespace farwire
