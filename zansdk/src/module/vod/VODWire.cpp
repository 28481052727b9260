// Byte layout of remote playback on the device link (see VODWire.h).
#include "vod/VODWire.h"

#include <cstring>

namespace vodwire {

// Writes the six fields as consecutive big-endian words at +0..+20, so `out` needs 24 bytes; each
// field goes out as its full 32-bit value.
void PutTime(uint8_t* out, const ZXR_TIME& time)
{
    PutBe32(out, time.dwYear);
    PutBe32(out + 4, time.dwMonth);
    PutBe32(out + 8, time.dwDay);
    PutBe32(out + 12, time.dwHour);
    PutBe32(out + 16, time.dwMinute);
    PutBe32(out + 20, time.dwSecond);
}

bool ParseReply(const uint8_t* body, uint32_t received, bool byFile, ReplyInfo* out)
{
    if (body == nullptr || out == nullptr)
        return false;
    *out = ReplyInfo{};
    // By file the body has four words (total length, info1, info2, header length) before the
    // header; by time the header length is at +24 and the header starts at +28.
    const uint32_t headerAt = byFile ? 16 : 28;
    // A body above kReplySize (512) is refused along with one too short for its fixed words.
    if (received < headerAt || received > kReplySize)
        return false;
    uint32_t length;
    if (byFile) {
        out->totalLength = GetBe32(body);
        out->totalTime = out->totalLength;
        out->info1 = GetBe32(body + 4);
        out->info2 = GetBe32(body + 8);
        length = GetBe32(body + 12);
    } else {
        const uint32_t low = GetBe32(body);
        // The high word's top bit is masked off, so high 0x80000001 with low 5 gives totalTime
        // 0x1_00000005.
        const uint32_t high = GetBe32(body + 4) & 0x7FFFFFFFu;
        out->totalTime = uint64_t(high) << 32 | low;
        // By time totalLength keeps only the low word of the time length.
        out->totalLength = low;
        length = GetBe32(body + 24);
    }
    // The header is copied into a 100-byte buffer: a longer one, or one that
    // reaches past what arrived, is bad data rather than something to trust.
    if (length > kHeaderBufferSize || length > received - headerAt)
        return false;
    out->headerLength = length;
    // Bounded by the check above: received 40 by file leaves 24 header bytes, so a length of 30 is
    // refused before this copy.
    std::memcpy(out->header, body + headerAt, length);
    return true;
}

Packet ParsePacket(const uint8_t* packet, uint32_t length, bool byFile)
{
    // A default Packet is Malformed, so each early return below reports a short packet without
    // setting kind.
    Packet p;
    if (packet == nullptr || length < 8)
        return p;
    p.type = GetBe32(packet + 4);
    switch (p.type) {
    case kPacketHeader:
        // A header packet needs 24 + 40 = 64 bytes; `header` points into the caller's packet, and
        // only 40 bytes are sure to be there whatever headerLength says.
        if (length < 24 + kStreamHeaderLength)
            return p;
        p.info1 = GetBe32(packet + 12);
        p.info2 = GetBe32(packet + 16);
        p.headerLength = GetBe32(packet + 20);
        p.header = packet + 24;
        p.kind = Packet::Kind::Header;
        return p;
    case kPacketData:
    case kPacketData2:
    case kPacketData3:
        p.data = packet + 8;
        // Safe from wrap because length is at least 8 here; `data` also points into the caller's
        // buffer.
        p.dataLength = length - 8;
        p.kind = Packet::Kind::Data;
        return p;
    case kPacketAllFilesEnd:
        p.kind = Packet::Kind::AllFilesEnd;
        return p;
    case kPacketPosition:
        if (length < (byFile ? 12u : 16u))
            return p;
        if (byFile) {
            p.offset = GetBe32(packet + 8);
        } else {
            // Low word at +8, high at +12, with no mask: +8 = 5 and +12 = 1 give 0x1_00000005.
            p.playedTime = uint64_t(GetBe32(packet + 12)) << 32 | GetBe32(packet + 8);
        }
        p.kind = Packet::Kind::Position;
        return p;
    // An unrecognised type is reported as Unknown, not Malformed, so the caller can skip it.
    default:
        p.kind = Packet::Kind::Unknown;
        return p;
    }
}

void ConditionToWire(const uint8_t* condition, uint8_t* out)
{
    // Zeroed first so bytes 29..31 and 72..111 go out as zeros.
    std::memset(out, 0, kQueryConditionSize);
    PutBe32(out, kQueryConditionSize);
    for (int i = 0; i < 6; ++i) {
        uint32_t value;
        // memcpy reads the host-order value without an unaligned access; it is then written
        // big-endian.
        std::memcpy(&value, condition + 4 + 4 * i, 4);
        PutBe32(out + 4 + 4 * i, value);
    }
    // The byte at +28 and the 40 bytes at +32 are copied as raw bytes with no swapping.
    out[28] = condition[28];
    std::memcpy(out + 32, condition + 32, 40);
}

bool ConditionFromWire(const uint8_t* wire, uint8_t* condition)
{
    // Only the length word is checked; the rest is taken as it comes.
    if (GetBe32(wire) != kQueryConditionSize)
        return false;
    std::memset(condition, 0, kQueryConditionSize);
    const uint32_t size = kQueryConditionSize;
    // The rebuilt condition carries its length word in host order, not big-endian.
    std::memcpy(condition, &size, 4);
    for (int i = 0; i < 6; ++i) {
        const uint32_t value = GetBe32(wire + 4 + 4 * i);
        std::memcpy(condition + 4 + 4 * i, &value, 4);
    }
    condition[28] = wire[28];
    std::memcpy(condition + 32, wire + 32, 40);
    return true;
}

void UnpackTime(uint32_t v, ZXR_TIME* out)
{
    out->dwYear = (v >> 26) + 2000;
    out->dwMonth = (v >> 22) & 0xF;
    out->dwDay = (v >> 17) & 0x1F;
    out->dwHour = (v >> 12) & 0x1F;
    out->dwMinute = (v >> 6) & 0x3F;
    out->dwSecond = v & 0x3F;
}

} // namespace vodwire
