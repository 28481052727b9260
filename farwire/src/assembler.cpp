#include "assembler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace farwire {

CmdAssembler::CmdAssembler(int tag, int connection, ICmdListener* listener)
    : tag_(tag), connection_(connection), listener_(listener), buffer_(new char[kBufferSize + 1])
{
    buffer_[0] = '\0';
}

CmdAssembler::~CmdAssembler()
{
    if (pendingMessage_)
        pendingMessage_->Release();
    WipeMemory(buffer_.get(), static_cast<size_t>(fill_));
}

void CmdAssembler::Feed(const char* data, int length)
{
    while (length > 0) {
        int piece = std::min(length, kBufferSize);
        FeedBlock(data, piece);
        data += piece;
        length -= piece;
    }
}

namespace {

// The assembler's reference to a decoded message, let go however the
// listener's call on it ends: a listener may throw.
class HeldMessage {
public:
    explicit HeldMessage(CQXMessage* message) : message_(message) {}
    ~HeldMessage() { message_->Release(); }
    HeldMessage(const HeldMessage&) = delete;
    HeldMessage& operator=(const HeldMessage&) = delete;

private:
    CQXMessage* message_;
};

} // namespace

int CmdAssembler::TakeLargeBody(const char* data, int length)
{
    int wanted = pendingMessage_->Framing().contentLength - largeFill_;
    int take = std::min(length, wanted);
    std::memcpy(largeBody_.get() + largeFill_, data, static_cast<size_t>(take));
    largeFill_ += take;
    if (largeFill_ == pendingMessage_->Framing().contentLength) {
        HeldMessage held(pendingMessage_);
        CQXMessage* message = pendingMessage_;
        int filled = largeFill_;
        pendingMessage_ = nullptr;
        largeFill_ = 0;
        listener_->OnLargeCommand(tag_, connection_, message, largeBody_.get(), filled);
    }
    return take;
}

namespace {

constexpr std::string_view kStartTokens[] = {"HTTP/", "POST ", "GET "};

// Where the first start token at or after `from` begins in `text`, or npos.
size_t FindStartToken(std::string_view text, size_t from)
{
    size_t next = std::string_view::npos;
    for (std::string_view start : kStartTokens)
        next = std::min(next, text.find(start, from));
    return next;
}

// The length of the longest end of `text` that could be the beginning of a
// start token cut by the end of a received block.
size_t StartTokenPrefixAtEnd(std::string_view text)
{
    size_t longest = 0;
    for (std::string_view start : kStartTokens)
        for (size_t n = std::min(text.size(), start.size() - 1); n > longest; --n)
            if (text.substr(text.size() - n) == start.substr(0, n)) {
                longest = n;
                break;
            }
    return longest;
}

} // namespace

int CmdAssembler::TakeSkipped(int length)
{
    int take = std::min(length, skipRemaining_);
    skipRemaining_ -= take;
    return take;
}

int CmdAssembler::SkipUndecodable(int pos)
{
    std::string_view rest(buffer_.get() + pos, static_cast<size_t>(fill_ - pos));
    size_t headEnd = rest.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return -1;
    // The framing alone tells how long the message is, whatever its class
    // made of it.
    int parsed, bodyReceived, contentLength;
    {
        HTTPResponse frame;
        parsed = frame.Parse(rest.data(), static_cast<int>(rest.size()));
        bodyReceived = frame.receivedBodyLength;
        contentLength = frame.contentLength;
        WipeMemory(frame.body, sizeof frame.body); // answers may hold credentials
    }
    std::string_view first = Trim(rest.substr(0, headEnd));
    bool startsLikeMessage = headEnd > 0
        && (first.substr(0, 4) == "HTTP" || first.substr(0, 3) == "GET" || first.substr(0, 4) == "POST");
    if (!startsLikeMessage || parsed == kParseBadLength || parsed < 0) {
        // No message starts here: skip to the next start line. Without one,
        // keep only an end that may begin the next message.
        listener_->OnParseError(tag_, connection_, ICmdListener::kMalformed);
        size_t next = FindStartToken(rest, 1);
        if (next != std::string_view::npos)
            return pos + static_cast<int>(next);
        return fill_ - static_cast<int>(StartTokenPrefixAtEnd(rest.substr(1)));
    }
    int headLength = parsed - bodyReceived;
    int whole = headLength + contentLength;
    if (whole <= static_cast<int>(rest.size())) {
        listener_->OnParseError(tag_, connection_, ICmdListener::kMalformed);
        return pos + whole;
    }
    if (contentLength < kBodySize)
        return -1; // a small body still on the way
    // A body this large is never decoded by a class that refused its head;
    // its bytes are dropped as they arrive.
    listener_->OnParseError(tag_, connection_, ICmdListener::kMalformed);
    skipRemaining_ = whole - static_cast<int>(rest.size());
    return fill_;
}

int CmdAssembler::NextStartLine(int pos) const
{
    std::string_view rest(buffer_.get() + pos, static_cast<size_t>(fill_ - pos));
    size_t head = rest.find("\r\n\r\n");
    if (head == std::string_view::npos)
        return fill_;
    size_t next = FindStartToken(rest, head + 4);
    return next == std::string_view::npos ? fill_ : pos + static_cast<int>(next);
}

void CmdAssembler::FeedBlock(const char* data, int length)
{
    if (skipRemaining_ > 0) {
        int used = TakeSkipped(length);
        data += used;
        length -= used;
        if (length == 0)
            return;
    }
    if (pendingMessage_) {
        int used = TakeLargeBody(data, length);
        data += used;
        length -= used;
        if (length == 0)
            return;
    }

    if (fill_ + length > kBufferSize) {
        listener_->OnParseError(tag_, connection_, ICmdListener::kOverflow);
        WipeMemory(buffer_.get(), static_cast<size_t>(fill_));
        fill_ = 0;
    }
    std::memcpy(buffer_.get() + fill_, data, static_cast<size_t>(length));
    fill_ += length;
    buffer_[fill_] = '\0';

    int pos = 0;
    try {
        ParseBuffered(pos);
    } catch (...) {
        // A listener threw: what was read so far is not read again.
        Consume(pos);
        throw;
    }
    Consume(pos);
}

void CmdAssembler::ParseBuffered(int& pos)
{
    while (pos < fill_) {
        int consumed = 0;
        CQXMessage* message = CQXParsePacket(buffer_.get() + pos, fill_ - pos, &consumed);
        if (!message) {
            if (consumed == kParseBadLength) {
                // The peer announced a length we refuse, so where its body
                // ends is unknown: skip to the next start line, if one has
                // arrived, and drop the rest.
                listener_->OnParseError(tag_, connection_, ICmdListener::kMalformed);
                pos = NextStartLine(pos);
                continue;
            }
            // A text whose framing is whole but which did not decode would
            // otherwise stay at the front and hold back every later answer.
            int next = SkipUndecodable(pos);
            if (next >= 0) {
                pos = next;
                continue;
            }
            listener_->OnParseError(tag_, connection_, ICmdListener::kNotYet);
            break;
        }
        message->AddRef();
        pos += consumed;
        HTTPCommon& framing = message->Framing();
        if (framing.contentLength < kBodySize) {
            HeldMessage held(message);
            listener_->OnCommand(tag_, connection_, message);
            continue;
        }
        // A large body (at most kMaxContentLength, as the framing accepts).
        if (largeCapacity_ < framing.contentLength) {
            largeCapacity_ = framing.contentLength;
            largeBody_.reset();
        }
        if (!largeBody_)
            largeBody_.reset(new (std::nothrow) char[static_cast<size_t>(largeCapacity_)]);
        if (!largeBody_) {
            // No room: the message is dropped, and so is the rest of its body.
            int left = fill_ - pos;
            int bodyLeft = framing.contentLength - framing.receivedBodyLength;
            int here = std::min(left, bodyLeft);
            pos += here;
            skipRemaining_ = bodyLeft - here;
            message->Release();
            continue;
        }
        std::memcpy(largeBody_.get(), framing.body, static_cast<size_t>(framing.receivedBodyLength));
        largeFill_ = framing.receivedBodyLength;
        pendingMessage_ = message;
        if (largeFill_ == framing.contentLength)
            pos += TakeLargeBody(buffer_.get() + pos, 0);
        else
            pos += TakeLargeBody(buffer_.get() + pos, fill_ - pos);
    }
}

void CmdAssembler::Consume(int pos)
{
    int left = fill_ - pos;
    if (pos > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos, static_cast<size_t>(left));
        WipeMemory(buffer_.get() + left, static_cast<size_t>(pos));
    }
    fill_ = left;
    buffer_[fill_] = '\0';
}

} // namespace farwire
