// The Pallnet device protocol from the client's side: message header,
// big-endian body fields and the incremental message reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallnet {

constexpr uint32_t kMagic = 0x504C4E54;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr uint32_t kMaxBody = 1u << 20;
constexpr uint8_t kReplyBit = 0x80;

enum Kind : uint8_t {
    kLogin = 1, kLogout = 2, kKeepAlive = 3, kAlarmOn = 4, kAlarmOff = 5,
    kLiveStart = 7, kStreamStop = 8, kPlayFile = 9, kPlayTime = 10, kPause = 11, kSeek = 12,
    kQuery = 14, kDownload = 15, kChannelNames = 16, kTalkFormats = 17, kPtz = 18,
    kTalkEncoding = 19, kTalkStart = 20, kTalkData = 21,
    kPushData = 0x20, kPushPosition = 0x21, kPushEnd = 0x22, kPushAlarm = 0x23, kPushTalk = 0x24,
    kSearch = 0x40,
};

struct Message {
    uint8_t kind = 0;
    uint32_t request = 0;
    int32_t status = 0;
    std::vector<uint8_t> body;
};

std::vector<uint8_t> Encode(uint8_t kind, uint32_t request, int32_t status, const std::vector<uint8_t>& body);

// Appends big-endian fields.
class Writer {
public:
    Writer& U8(uint8_t v);
    Writer& U32(uint32_t v);
    Writer& I32(int32_t v) { return U32(uint32_t(v)); }
    Writer& Text(const char* text, size_t width); // zero padded, cut to width - 1
    Writer& Bytes(const void* data, size_t n);
    std::vector<uint8_t> bytes;
};

// Reads big-endian fields with checked lengths; a read past the end sets
// failed and yields 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t U8();
    uint32_t U32();
    int32_t I32() { return int32_t(U32()); }
    std::string Text(size_t width);
    const uint8_t* Take(size_t width);
    size_t Left() const { return n_ - off_; }
    bool failed = false;

private:
    const uint8_t* p_;
    size_t n_;
    size_t off_ = 0;
};

// Cuts a byte stream into messages. Bad means the stream cannot be trusted
// any more (wrong magic, other version, body over kMaxBody): the link is
// closed.
class MessageReader {
public:
    enum class Result { Message, NeedMore, Bad };
    void Append(const uint8_t* data, size_t n);
    Result Next(Message* out);
    size_t Buffered() const { return buf_.size() - pos_; }

private:
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
};

} // namespace pallnet
