// HTTP-style text framing: start line, a fixed set of header fields, extra
// header lines handed to the owner, an empty line and a body of
// Content-Length bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace farwire {

constexpr int kBodySize = 8192;
constexpr int kOutputSize = 9216;
// Largest Content-Length accepted from a peer. Larger (or malformed) values
// make the framing refuse the text instead of sizing buffers after them.
constexpr int kMaxContentLength = 2 * 1024 * 1024;

// Answers of HTTPCommon::Parse besides a byte count.
constexpr int kParseNoHead = -100;
constexpr int kParseBadStart = -1;
constexpr int kParseBadLength = -3;

class HTTPCommon {
public:
    static constexpr int kHeaderCount = 46;

    HTTPCommon();
    virtual ~HTTPCommon() = default;

    virtual int ParseHead(const char* head) = 0;
    virtual int FormatHead() = 0;
    virtual int OnUnknownHeader(const char* line) { return 0; }
    virtual int AppendHeaders() { return 0; }

    // Writes the whole message into `output`. Answers 0, or -1 when the
    // message does not fit (body of 8192 bytes or more, or head and body
    // beyond the output buffer).
    int Build();
    // Reads a message from the front of `text` (`length` bytes, not
    // necessarily NUL-terminated, never written). Answers the bytes taken,
    // kParseNoHead, kParseBadStart or kParseBadLength.
    int Parse(const char* text, int length);

    int ParseHeaders(const char* head);
    int FormatHeaders();
    void Append(const char* text);

    // Header fields by name (one of the 46 known names).
    bool SetHeader(std::string_view name, std::string_view value);
    std::string Header(std::string_view name) const;
    int NumberHeader(std::string_view name) const;

    void SetBody(const void* data, int length);
    std::string_view BodyView() const { return {body, static_cast<size_t>(receivedBodyLength)}; }
    const char* Output() const { return output; }
    int OutputLength() const { return outputLength; }
    bool ContentLengthValid() const { return contentLengthValid_; }

    int method = -1;
    int contentType = -1;
    int contentLength = 0;
    char uri[256] = {};
    char contentTypeText[64] = {};
    char body[kBodySize + 1] = {}; // one spare byte keeps the body NUL-terminated
    char output[kOutputSize] = {};
    int receivedBodyLength = 0;
    int outputLength = 0;
    int messageKind = 0;
    int protocol = 1;

protected:
    std::array<std::string, kHeaderCount> texts_;
    std::array<int, kHeaderCount> numbers_;
    bool contentLengthValid_ = true;
};

class HTTPRequest : public HTTPCommon {
public:
    HTTPRequest() { messageKind = 1; }
    int ParseHead(const char* head) override;
    int FormatHead() override;
};

class HTTPResponse : public HTTPCommon {
public:
    HTTPResponse() { messageKind = 2; }
    int ParseHead(const char* head) override;
    int FormatHead() override;

    int statusCode = 200;
    char reasonPhrase[64] = "OK";
};

const char* ContentTypeText(int code);
const char* MethodName(int code);

} // namespace farwire
