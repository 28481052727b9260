/*
 * Encodes and decodes the device protocol: big-endian field helpers, a 24-byte message header
 * built by Encode and checked by MessageReader, and frame bodies that ParseFrame splits and
 * CommonHeader turns into the common frame format with little-endian fields. MessageReader keeps
 * one buffer and a read offset. Feed appends bytes, and Next validates the header at the offset
 * and hands out a message only once its whole body has arrived. A bad header clears the buffer and
 * makes every later Feed and Next do nothing.
 */
#include "wire.h"

#include <cstring>

namespace quorlib {

bool KnownKind(uint8_t kind)
{
    // Masking off kReplyBit accepts a reply whenever its request kind is listed: 0x81 passes as
    // kLogin, while 0xFF masks to 0x7F and is rejected.
    switch (kind & ~kReplyBit) {
    case kLogin: case kLogout: case kKeepAlive: case kSubscribe: case kUnsubscribe:
    case kAlarm: case kConfigGet: case kConfigSet: case kPtz: case kQuery:
    case kOpen: case kControl: case kFrame: case kEnd: case kSearch:
        return true;
    default:
        return false;
    }
}

void PutU16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void PutU32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

uint16_t GetU16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutTime(Bytes& b, const WireTime& t)
{
    PutU16(b, uint16_t(t.year));
    // The trailing 0 is the pad byte, so with the two-byte year the time takes kWireTimeSize,
    // eight bytes.
    for (int v : {t.month, t.day, t.hour, t.minute, t.second, 0})
        b.push_back(uint8_t(v));
}

WireTime GetTime(const uint8_t* p)
{
    // Only the first seven bytes are read; the pad byte is ignored.
    return WireTime{GetU16(p), p[2], p[3], p[4], p[5], p[6]};
}

Bytes Encode(uint8_t kind, uint32_t request, int32_t status, const Bytes& body)
{
    Bytes out;
    out.reserve(kHeaderSize + body.size());
    // Layout: magic 4, version 1, kind 1, two zero bytes, request 4, status 4, body length 4, four
    // zero bytes. Next reads kind at offset 5, request at 8, status at 12 and length at 16.
    PutU32(out, kMagic);
    out.push_back(kVersion);
    out.push_back(kind);
    PutU16(out, 0);
    PutU32(out, request);
    // A negative status goes out in two's complement and is restored by the int32_t cast in Next.
    PutU32(out, uint32_t(status));
    PutU32(out, uint32_t(body.size()));
    PutU32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void MessageReader::Feed(const uint8_t* data, size_t size)
{
    if (m_state != State::Ok)
        return;
    // Once every buffered byte has been consumed, the buffer is emptied before appending, so a
    // reader that keeps up holds no old bytes.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

bool MessageReader::Next(Message* out)
{
    // Fewer than 24 unread bytes is not an error: the caller feeds more and calls again.
    if (m_state != State::Ok || m_buffer.size() - m_offset < kHeaderSize)
        return false;
    const uint8_t* h = m_buffer.data() + m_offset;
    // Clearing the buffer makes Buffered() report 0 after any failure.
    auto fail = [this](const char* why) {
        m_state = State::Failed;
        m_error = why;
        m_buffer.clear();
        m_offset = 0;
        return false;
    };
    if (GetU32(h) != kMagic)
        return fail("wrong magic");
    if (h[4] != kVersion)
        return fail("unknown version");
    if (!KnownKind(h[5]))
        return fail("unknown kind");
    const uint32_t length = GetU32(h + 16);
    // The length is checked before waiting for the body, so a header claiming 0xFFFFFFFF bytes
    // fails at once instead of stalling. Because length is at most kMaxBody, kHeaderSize + length
    // cannot overflow.
    if (length > kMaxBody)
        return fail("body too long");
    // The body is incomplete, so the offset stays put and the same header is parsed again on the
    // next call.
    if (m_buffer.size() - m_offset < kHeaderSize + length)
        return false;
    out->kind = h[5];
    out->request = GetU32(h + 8);
    out->status = int32_t(GetU32(h + 12));
    out->body.assign(h + kHeaderSize, h + kHeaderSize + length);
    m_offset += kHeaderSize + length;
    // Keep the buffer from growing with consumed bytes.
    if (m_offset > 65536 && m_offset * 2 > m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_offset));
        m_offset = 0;
    }
    return true;
}

bool ParseFrame(const Bytes& body, FrameInfo* out)
{
    if (body.size() < kFrameHeaderSize)
        return false;
    const uint8_t* p = body.data();
    out->type = p[0];
    out->rate = p[1];
    out->width = GetU16(p + 2);
    out->height = GetU16(p + 4);
    out->time = WireTime{GetU16(p + 6), p[8], p[9], p[10], p[11], p[12]};
    out->codec = p[13];
    // Bytes 14 and 15 of the frame header are not read.
    out->position = GetU32(p + 16);
    // The payload points into body, so it is valid only while body lives unchanged.
    out->payload = p + kFrameHeaderSize;
    out->payloadSize = body.size() - kFrameHeaderSize;
    // Every field is filled before the type check, so out is written even when the result is
    // false.
    return out->type >= kFrameKey && out->type <= kFrameAudio;
}

namespace {
void PutLE32(Bytes& b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        b.push_back(uint8_t(v >> s));
}
} // namespace

Bytes CommonHeader(const FrameInfo& f)
{
    Bytes h = {0x00, 0x00, 0x01};
    const uint32_t length = uint32_t(f.payloadSize);
    switch (f.type) {
    case kFrameKey: {
        h.push_back(0xFD);
        h.push_back(2);
        h.push_back(f.rate);
        // Dimensions are stored in units of 8 pixels: 1920 becomes 240 and 1080 becomes 135.
        h.push_back(uint8_t(f.width / 8));
        h.push_back(uint8_t(f.height / 8));
        uint32_t packed = 0;
        // Bit fields from the top: year-2000 in 6 bits, month 4, day 5, hour 5, minute 6, second
        // 6. Any year before 2000 leaves the stamp 0.
        if (f.time.year >= 2000)
            packed = uint32_t(f.time.year - 2000) << 26 | uint32_t(f.time.month) << 22 |
                     uint32_t(f.time.day) << 17 | uint32_t(f.time.hour) << 12 |
                     uint32_t(f.time.minute) << 6 | uint32_t(f.time.second);
        PutLE32(h, packed);
        PutLE32(h, length);
        return h;
    }
    case kFrameVideo:
        h.push_back(0xFC);
        PutLE32(h, length);
        return h;
    case kFrameAudio:
        h.push_back(0xF0);
        h.push_back(f.codec);
        h.push_back(2);
        // The audio length is written as two little-endian bytes.
        h.push_back(uint8_t(length));
        h.push_back(uint8_t(length >> 8));
        return h;
    default:
        // An empty result lets callers tell an unknown type apart from a real header.
        return {};
    }
}

} // namespace quorlib
