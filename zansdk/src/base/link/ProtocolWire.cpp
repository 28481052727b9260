/*
 * Lays out the link's wire format: BuildRequestHeader picks one of three header layouts and fills
 * a zeroed buffer. The push layout is used when the link rides a device-opened connection, the
 * login layout for the two login commands, and the normal layout for everything else. Login and
 * normal headers open with a big-endian total length, header plus payload. ParseReplyHeader reads
 * the fixed 16-byte reply header, and the remaining functions map a command number to its receive
 * mode, its body limit and whether it counts as a stream command.
 */
#include "link/ProtocolWire.h"

#include <cstring>

#include "zan_wire_constants.h"

namespace linkwire {

namespace {

// The push header has no total-length word: the payload length goes at offset 16, the last four of
// its 20 bytes. That is where the push receive path reads the content length back, as the four
// bytes just before the header's end.
size_t BuildPush(const RequestFields& f, uint8_t* out)
{
    std::memset(out, 0, kPushHeader);
    std::memcpy(out, kPushMagic, 4);
    out[4] = 1;                   // kind
    out[5] = uint8_t(kPushHeader);
    out[6] = 1;
    out[7] = 0x80;
    PutBe32(out + 8, f.command);
    PutBe32(out + 16, f.payloadLength);
    return kPushHeader;
}

size_t BuildLogin(const RequestFields& f, uint8_t* out)
{
    // Example: an IPv4 login with a 100-byte payload gives size 36 and a first word of 136; over
    // IPv6 the size is 52 and the first word 152.
    const size_t size = f.ipv6 ? kLoginHeader6 : kLoginHeader;
    std::memset(out, 0, size);
    PutBe32(out, uint32_t(size) + f.payloadLength);
    out[4] = VersionByte(f.deviceVersion);
    PutBe32(out + 12, f.command);
    PutBe32(out + 16, f.clientVersion);
    std::memcpy(out + 28, f.client.mac, 6);
    if (f.ipv6) {
        out[5] = 1;
        std::memcpy(out + 36, f.client.ipv6, 16);
    } else {
        PutBe32(out + 20, zanwire::kLoginMarker);
        PutLe32(out + 24, f.client.ipv4);
        out[34] = 1;
    }
    return size;
}

size_t BuildNormal(const RequestFields& f, uint8_t* out)
{
    const size_t size = f.ipv6 ? kNormalHeader6 : kNormalHeader;
    std::memset(out, 0, size);
    PutBe32(out, uint32_t(size) + f.payloadLength);
    out[4] = VersionByte(f.deviceVersion);
    PutBe32(out + 12, f.command);
    PutBe32(out + 20, f.deviceUserId);
    std::memcpy(out + 24, f.client.mac, 6);
    if (f.ipv6) {
        out[5] = 1;
        std::memcpy(out + 32, f.client.ipv6, 16);
    } else {
        // The IPv4 normal header keeps the address at offset 16, the spot where the login header
        // puts the client version.
        PutLe32(out + 16, f.client.ipv4);
    }
    return size;
}

} // namespace

size_t BuildRequestHeader(const RequestFields& fields, uint8_t* out)
{
    if (fields.push)
        return BuildPush(fields, out);
    if (IsLoginCommand(fields.command))
        return BuildLogin(fields, out);
    return BuildNormal(fields, out);
}

ReplyHeader ParseReplyHeader(const uint8_t* p, bool hostOrder)
{
    ReplyHeader h;
    h.length = hostOrder ? GetLe32(p) : GetBe32(p);
    h.status = GetBe32(p + 8);
    h.extra = GetBe32(p + 12);
    return h;
}

RecvMode RecvModeForCommand(uint32_t c)
{
    if ((c >= 0x30000 && c <= 0x30005) || c == 0x40538 || (c >= 0x130000 && c <= 0x130003))
        return RecvMode::RawStream;
    if (c == kCmdPushLink)
        return RecvMode::PushFrames;
    switch (c) {
    case 0x30101: case 0x30102: case 0x30110: case 0x30111: case 0x30123: case 0x30124:
    case 0x11127D: case 0x11127E: case 0x11610A:
        return RecvMode::FramedBig;
    default:
        return RecvMode::FramedArea;
    }
}

uint32_t BodyLimitForCommand(uint32_t command)
{
    return command == 0x20A00 || command == 0x111908 ? kLargeBodyLimit : kBodyLimit;
}

bool IsStreamCommand(uint32_t c)
{
    // These lists overlap RecvModeForCommand's lists only in part. 0x30004, 0x30005 and 0x40538
    // receive as raw streams but are not counted here, while 0x111273 counts here yet receives in
    // the framed-area mode.
    if ((c >= 0x30000 && c <= 0x30003) || (c >= 0x130000 && c <= 0x130003))
        return true;
    switch (c) {
    case 0x30101: case 0x30102: case 0x30123: case 0x30124: case 0x111273: case 0x11610A:
        return true;
    default:
        return false;
    }
}

} // namespace linkwire
