/*
 * Builds and parses Pallnet messages: a 20-byte big-endian header (magic, version, kind, two zero
 * bytes, request, status, body length) followed by the body. Encode fills the header through
 * Writer's chained appenders. Reader pulls fields out of a fixed span with bounds checks.
 * MessageReader buffers bytes given to Append, and Next cuts whole messages out of that buffer
 * once both header and body have arrived.
 */
#include "pallnet_wire.h"

#include <cstring>

namespace pallnet {

std::vector<uint8_t> Encode(uint8_t kind, uint32_t request, int32_t status, const std::vector<uint8_t>& body)
{
    Writer w;
    // The field widths 4+1+1+1+1+4+4+4 add up to exactly kHeaderSize, which is the layout Next
    // reads back.
    w.U32(kMagic).U8(kVersion).U8(kind).U8(0).U8(0).U32(request).I32(status).U32(uint32_t(body.size()));
    w.bytes.insert(w.bytes.end(), body.begin(), body.end());
    return w.bytes;
}

Writer& Writer::U8(uint8_t v)
{
    bytes.push_back(v);
    return *this;
}

Writer& Writer::U32(uint32_t v)
{
    // The most significant byte goes first, so 5 is written as 00 00 00 05.
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
}

Writer& Writer::Text(const char* text, size_t width)
{
    // At most width - 1 characters are copied, so the rest of the field is zero padding; a null
    // text gives a field of zeros only.
    const size_t n = text ? strnlen(text, width - 1) : 0;
    bytes.insert(bytes.end(), text, text + n);
    bytes.insert(bytes.end(), width - n, 0);
    return *this;
}

Writer& Writer::Bytes(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return *this;
}

const uint8_t* Reader::Take(size_t width)
{
    // Once failed is set, every later read fails as well, so a caller can read all fields and
    // check failed once. A failed read consumes nothing.
    if (failed || Left() < width) {
        failed = true;
        return nullptr;
    }
    const uint8_t* p = p_ + off_;
    off_ += width;
    return p;
}

uint8_t Reader::U8()
{
    const uint8_t* p = Take(1);
    return p ? p[0] : 0;
}

uint32_t Reader::U32()
{
    const uint8_t* p = Take(4);
    return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
}

std::string Reader::Text(size_t width)
{
    const uint8_t* p = Take(width);
    if (!p)
        return {};
    // All width bytes are consumed, but the string stops at the first zero byte, which drops the
    // padding.
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

void MessageReader::Append(const uint8_t* data, size_t n)
{
    // Consumed bytes are dropped only when the buffer is drained or when more than 64 KiB of them
    // have piled up, so most messages cost no erase.
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ > (64u << 10)) {
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), data, data + n);
}

MessageReader::Result MessageReader::Next(Message* out)
{
    if (Buffered() < kHeaderSize)
        return Result::NeedMore;
    Reader r(buf_.data() + pos_, kHeaderSize);
    const uint32_t magic = r.U32();
    const uint8_t version = r.U8();
    const uint8_t kind = r.U8();
    r.U8();
    r.U8();
    const uint32_t request = r.U32();
    const int32_t status = r.I32();
    const uint32_t length = r.U32();
    // The header is judged before its body arrives, so a bad length ends the stream at once
    // instead of waiting for its bytes.
    if (magic != kMagic || version != kVersion || length > kMaxBody)
        return Result::Bad;
    // pos_ only moves on a whole message, so a later call parses this header again once more bytes
    // are appended.
    if (Buffered() < kHeaderSize + length)
        return Result::NeedMore;
    out->kind = kind;
    out->request = request;
    out->status = status;
    const uint8_t* body = buf_.data() + pos_ + kHeaderSize;
    out->body.assign(body, body + length);
    pos_ += kHeaderSize + length;
    return Result::Message;
}

} // namespace pallnet
