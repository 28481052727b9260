// Byte layout of the private protocol as the client writes and reads it:
// request headers (normal, login family, push), the reply header, the
// receive mode and body limit of each command. Pure functions, no sockets.
//
// Every word is big-endian on the wire except the client IPv4 field of the
// request headers, which carries the address as a number whose most
// significant byte is the first octet, written little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteOrder.h"

namespace linkwire {

inline constexpr uint32_t kCmdLogin = 0x10000;
inline constexpr uint32_t kCmdLoginBlock = 0x10010;
inline constexpr uint32_t kCmdKeepAlive = 0x10200;
inline constexpr uint32_t kCmdPushLink = 0x111FFF;
inline constexpr uint32_t kCmdAddressQuery = 0x111420;

// Device versions from this one on get version byte 99, older ones 90.
inline constexpr uint32_t kVersionByteThreshold = 0x0300209C;
inline constexpr uint8_t kVersionByteOld = 90;
inline constexpr uint8_t kVersionByteNew = 99;

inline constexpr size_t kNormalHeader = 32;
inline constexpr size_t kNormalHeader6 = 48;
inline constexpr size_t kLoginHeader = 36;
inline constexpr size_t kLoginHeader6 = 52;
inline constexpr size_t kPushHeader = 20;
// Largest push header the client reads (the area that holds it).
inline constexpr size_t kPushHeaderMax = 128;
inline constexpr size_t kReplyHeader = 16;
inline constexpr size_t kMaxRequestHeader = kLoginHeader6;

inline constexpr uint8_t kPushMagic[4] = {0xD7, 0xC9, 0xCE, 0xC4};

// Body limits when the link allocates the body.
inline constexpr uint32_t kBodyLimit = 0x300000;
inline constexpr uint32_t kLargeBodyLimit = 0x1E00000;
// Largest framed or pushed unit the receive thread accepts.
inline constexpr uint32_t kFrameLimit = 0x300000;

using byteorder::GetBe32;
using byteorder::GetLe32;
using byteorder::PutBe32;
using byteorder::PutLe32;

inline uint8_t VersionByte(uint32_t deviceVersion)
{
    return deviceVersion < kVersionByteThreshold ? kVersionByteOld : kVersionByteNew;
}

inline bool IsLoginCommand(uint32_t command) { return command == kCmdLogin || command == kCmdLoginBlock; }

// The client's own address as the headers carry it.
struct ClientAddress {
    uint32_t ipv4 = 0;       // first octet in the most significant byte
    uint8_t ipv6[16] = {};
    uint8_t mac[6] = {};
};

struct RequestFields {
    uint32_t command = 0;
    uint32_t payloadLength = 0;
    uint32_t deviceUserId = 0;
    uint32_t deviceVersion = 0;
    uint32_t clientVersion = 0;
    bool ipv6 = false;        // device address is IPv6
    bool push = false;        // link over a device-opened connection
    ClientAddress client;
};

// Writes the header the fields call for (push, login family or normal) into
// `out` (room for kMaxRequestHeader bytes) and returns its length.
size_t BuildRequestHeader(const RequestFields& fields, uint8_t* out);

struct ReplyHeader {
    uint32_t length = 0;   // counts the 16 header bytes
    uint32_t status = 0;
    uint32_t extra = 0;
};
// The length is little-endian when hostOrder is set; status and extra are
// always big-endian.
ReplyHeader ParseReplyHeader(const uint8_t* p, bool hostOrder);

enum class RecvMode {
    RawStream,   // whatever arrives
    PushFrames,  // push frames over a device-opened connection
    FramedBig,   // length-prefixed frames into a big buffer
    FramedArea,  // length-prefixed frames into the small area
};
RecvMode RecvModeForCommand(uint32_t command);

// The body a link may allocate for a reply to `command`.
uint32_t BodyLimitForCommand(uint32_t command);

// Stream commands that may travel over RTSP.
bool IsStreamCommand(uint32_t command);

} // namespace linkwire
