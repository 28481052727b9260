// Byte layout of remote playback on the device link: the request bodies of
// a client-started playback, the request reply, the stream packets, the
// control command bodies and the query condition. Pure functions over
// checked lengths, no sockets; every multi-byte field is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZANSDK.h"
#include "ByteOrder.h"

namespace vodwire {

// Request commands with a form of their own.
inline constexpr uint32_t kCmdFileRequest = 0x11610A;
inline constexpr uint32_t kCmdTimeRequest = 0x116004;
inline constexpr uint32_t kCmdReverseFile = 0x30123;
inline constexpr uint32_t kCmdReverseTime = 0x30124;
inline constexpr uint32_t kCmdParamRequest = 0x11601A;
// Device-initiated requests (by file, by time).
inline constexpr uint32_t kCmdListenFile = 0x30101;
inline constexpr uint32_t kCmdListenTime = 0x30102;

// Control commands on the playback link.
inline constexpr uint32_t kCmdStart = 0x30103;
inline constexpr uint32_t kCmdStop = 0x30104;
inline constexpr uint32_t kCmdSetPercent = 0x30105;
inline constexpr uint32_t kCmdPause = 0x30107;
inline constexpr uint32_t kCmdResume = 0x30108;
inline constexpr uint32_t kCmdKeepAlive = 0x30109;
inline constexpr uint32_t kCmdSetTime = 0x30120;
inline constexpr uint32_t kCmdPassThrough = 0x30122;
inline constexpr uint32_t kCmdForward = 0x30125;
inline constexpr uint32_t kCmdBackward = 0x30126;
inline constexpr uint32_t kCmdQueryAnnounce = 0x111156;
inline constexpr uint32_t kCmdQueryFetch = 0x111154;

// Stream packet types.
inline constexpr uint32_t kPacketHeader = 19;
inline constexpr uint32_t kPacketData = 20;
inline constexpr uint32_t kPacketData2 = 90;
inline constexpr uint32_t kPacketData3 = 91;
inline constexpr uint32_t kPacketAllFilesEnd = 21;
inline constexpr uint32_t kPacketPosition = 92;

inline constexpr uint32_t kStreamHeaderLength = 40;
inline constexpr uint32_t kHeaderBufferSize = 100;
inline constexpr uint32_t kReplySize = 512;
inline constexpr uint32_t kNameAreaSize = 100;
inline constexpr uint32_t kQueryConditionSize = 112;
inline constexpr uint32_t kQueryResultSize = 64;
inline constexpr uint32_t kQueryReplySize = 72;
inline constexpr uint32_t kQueryFetchSize = 36;   // the GUID and zeros

// Largest request body (kind 2/4 with 0x116004).
inline constexpr uint32_t kMaxRequestBody = 192;

using byteorder::GetBe32;
using byteorder::PutBe32;

// Six words year..second, big-endian, 24 bytes.
void PutTime(uint8_t* out, const ZXR_TIME& time);

// What a request reply says.
struct ReplyInfo {
    uint32_t totalLength = 0;       // bytes (by file) or the low word of the time length
    uint64_t totalTime = 0;         // by time and other kinds
    uint32_t info1 = 0;
    uint32_t info2 = 0;
    uint32_t headerLength = 0;
    uint8_t header[kHeaderBufferSize] = {};
};
// Parses the reply body of `received` bytes; `byFile` for kinds 1 and 3.
// False (nothing usable) when the header length is above 100 or reaches
// past the received bytes, or the body is too short for its fixed fields.
bool ParseReply(const uint8_t* body, uint32_t received, bool byFile, ReplyInfo* out);

// One stream packet as the link hands it over (+0 length, +4 type).
struct Packet {
    enum class Kind { Header, Data, AllFilesEnd, Position, Unknown, Malformed };
    Kind kind = Kind::Malformed;
    uint32_t type = 0;
    // Header: the two info values, the header length and its bytes (the
    // bytes only when the length is 40).
    uint32_t info1 = 0;
    uint32_t info2 = 0;
    uint32_t headerLength = 0;
    const uint8_t* header = nullptr;
    // Data: the bytes after the 8-byte packet head.
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    // Position: the byte offset (by file) or the 64-bit played time length.
    uint32_t offset = 0;
    uint64_t playedTime = 0;
};
// Reads one packet of `length` bytes. A packet shorter than its type's
// layout (any packet under 8 bytes, a header under 64, a position under 12
// by file or 16 by time) is Malformed.
Packet ParsePacket(const uint8_t* packet, uint32_t length, bool byFile);

// The 112-byte query condition in wire form (`out` 112 bytes): +0 u32 112,
// +4 the condition's six 32-bit values, +28 one byte, +32 40 bytes.
void ConditionToWire(const uint8_t* condition, uint8_t* out);
// The reverse; false (error 6 for the caller) when the length word is not 112.
bool ConditionFromWire(const uint8_t* wire, uint8_t* condition);

// Year..second of a packed frame time.
void UnpackTime(uint32_t packed, ZXR_TIME* out);

} // namespace vodwire
