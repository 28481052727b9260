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

int CmdAssembler::TakeLargeBody(const char* data, int length)
{
    int wanted = pendingMessage_->Framing().contentLength - largeFill_;
    int take = std::min(length, wanted);
    std::memcpy(largeBody_.get() + largeFill_, data, static_cast<size_t>(take));
    largeFill_ += take;
    if (largeFill_ == pendingMessage_->Framing().contentLength) {
        CQXMessage* message = pendingMessage_;
        pendingMessage_ = nullptr;
        listener_->OnLargeCommand(tag_, connection_, message, largeBody_.get(), largeFill_);
        message->Release();
        largeFill_ = 0;
    }
    return take;
}

int CmdAssembler::NextStartLine(int pos) const
{
    std::string_view rest(buffer_.get() + pos, static_cast<size_t>(fill_ - pos));
    size_t head = rest.find("\r\n\r\n");
    if (head == std::string_view::npos)
        return fill_;
    size_t next = std::string_view::npos;
    for (const char* start : {"HTTP/", "POST ", "GET "})
        next = std::min(next, rest.find(start, head + 4));
    return next == std::string_view::npos ? fill_ : pos + static_cast<int>(next);
}

void CmdAssembler::FeedBlock(const char* data, int length)
{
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
            } else {
                listener_->OnParseError(tag_, connection_, ICmdListener::kNotYet);
            }
            break;
        }
        message->AddRef();
        pos += consumed;
        HTTPCommon& framing = message->Framing();
        if (framing.contentLength < kBodySize) {
            listener_->OnCommand(tag_, connection_, message);
            message->Release();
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
            message->Release(); // no room: the message is dropped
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
    int left = fill_ - pos;
    if (pos > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos, static_cast<size_t>(left));
        WipeMemory(buffer_.get() + left, static_cast<size_t>(pos));
    }
    fill_ = left;
    buffer_[fill_] = '\0';
}

} // namespace farwire
