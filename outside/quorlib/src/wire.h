// The device protocol as the library speaks it: message headers, the
// incremental reader that checks them, and frame messages turned into the
// common frame format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorlib {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kMagic = 0x51524C42; // "QRLB"
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 24;
inline constexpr uint32_t kMaxBody = 1u << 20;
inline constexpr uint8_t kReplyBit = 0x80;

enum Kind : uint8_t {
    kLogin = 0x01,
    kLogout = 0x02,
    kKeepAlive = 0x03,
    kSubscribe = 0x04,
    kUnsubscribe = 0x05,
    kAlarm = 0x06,
    kConfigGet = 0x07,
    kConfigSet = 0x08,
    kPtz = 0x09,
    kQuery = 0x0A,
    kOpen = 0x10,
    kControl = 0x11,
    kFrame = 0x20,
    kEnd = 0x21,
    kSearch = 0x30,
};

enum OpenMode : uint32_t { kModeLive = 1, kModePlayback = 2, kModeDownload = 3, kModeTalk = 4 };
enum FrameType : uint8_t { kFrameKey = 1, kFrameVideo = 2, kFrameAudio = 3 };

struct Message {
    uint8_t kind = 0;
    uint32_t request = 0;
    int32_t status = 0;
    Bytes body;
};

bool KnownKind(uint8_t kind);

Bytes Encode(uint8_t kind, uint32_t request, int32_t status, const Bytes& body);

// Feeds bytes cut anywhere; hands out whole messages. Any header that is not
// ours (magic, version, unknown kind, body above kMaxBody) puts the reader
// into a failed state for good: the link is closed.
class MessageReader {
public:
    enum class State { Ok, Failed };
    void Feed(const uint8_t* data, size_t size);
    bool Next(Message* out);
    State state() const { return m_state; }
    const std::string& error() const { return m_error; }
    size_t Buffered() const { return m_buffer.size() - m_offset; }

private:
    Bytes m_buffer;
    size_t m_offset = 0;
    State m_state = State::Ok;
    std::string m_error;
};

// Big-endian field helpers for bodies.
void PutU16(Bytes& b, uint16_t v);
void PutU32(Bytes& b, uint32_t v);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// Broken-down local time on the wire: u16 year, month 1-12, day, hour,
// minute, second, one zero byte.
struct WireTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
inline constexpr size_t kWireTimeSize = 8;
void PutTime(Bytes& b, const WireTime& t);
WireTime GetTime(const uint8_t* p);

// A frame message body: 20-byte header then the payload.
inline constexpr size_t kFrameHeaderSize = 20;
struct FrameInfo {
    uint8_t type = 0;
    uint8_t rate = 0;
    uint16_t width = 0, height = 0;
    WireTime time;
    uint8_t codec = 0;
    uint32_t position = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};
bool ParseFrame(const Bytes& body, FrameInfo* out);

// The common frame format header for a frame (16 bytes for a key frame, 8
// otherwise); empty for an unknown frame type.
Bytes CommonHeader(const FrameInfo& frame);

} // namespace quorlib
