// Remote playback readers: the reply of a playback request and the stream
// packets of a playback link (both as the device sends them), and the wire
// form of the query condition.
//
// The first byte picks the reader and the request kind (by file or by
// time). Stream input is cut into packets by their length words, as the
// link's receive thread delivers them, each copied into a block of exactly
// its size. Every field a reader reports must lie within its input, and a
// header or data block must be the input bytes at its place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vod/VODWire.h"

using namespace vodwire;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Reply(const uint8_t* data, size_t size, bool byFile)
{
    if (size > kReplySize)
        size = kReplySize;
    std::vector<uint8_t> body(data, data + size);
    ReplyInfo info;
    if (!ParseReply(body.data(), uint32_t(body.size()), byFile, &info))
        return;
    const size_t at = byFile ? 16 : 28;
    Check(info.headerLength <= kHeaderBufferSize);
    Check(at + info.headerLength <= size);
    Check(std::memcmp(info.header, data + at, info.headerLength) == 0);
    if (!byFile)
        Check((info.totalTime >> 63) == 0 && uint32_t(info.totalTime) == info.totalLength);
}

void Stream(const uint8_t* data, size_t size, bool byFile)
{
    for (int packets = 0; size >= 4 && packets < 4096; ++packets) {
        uint32_t length = GetBe32(data);
        // The link refuses lengths of 4 or less and never hands over more
        // than arrived.
        if (length <= 4)
            return;
        if (length > size)
            length = uint32_t(size);
        std::vector<uint8_t> packet(data, data + length);
        const Packet p = ParsePacket(packet.data(), length, byFile);
        const uint8_t* begin = packet.data();
        const uint8_t* end = begin + length;
        switch (p.kind) {
        case Packet::Kind::Malformed:
            break;
        case Packet::Kind::Header:
            Check(length >= 64 && p.header == begin + 24 && p.header + kStreamHeaderLength <= end);
            Check(p.headerLength == GetBe32(begin + 20));
            break;
        case Packet::Kind::Data:
            Check(p.data == begin + 8 && p.dataLength == length - 8 && p.data + p.dataLength == end);
            Check(std::memcmp(p.data, data + 8, p.dataLength) == 0);
            break;
        case Packet::Kind::Position:
            Check(length >= (byFile ? 12u : 16u));
            break;
        case Packet::Kind::AllFilesEnd:
        case Packet::Kind::Unknown:
            Check(length >= 8);
            break;
        }
        data += length;
        size -= length;
    }
}

void Condition(const uint8_t* data, size_t size)
{
    if (size < kQueryConditionSize)
        return;
    uint8_t condition[kQueryConditionSize];
    if (!ConditionFromWire(data, condition))
        return;
    uint8_t wire[kQueryConditionSize];
    ConditionToWire(condition, wire);
    // What the wire form carries comes back unchanged.
    Check(std::memcmp(wire, data, 29) == 0 && std::memcmp(wire + 32, data + 32, 40) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    switch (mode) {
    case 0: Reply(data, size, true); break;
    case 1: Reply(data, size, false); break;
    case 2: Stream(data, size, true); break;
    case 3: Stream(data, size, false); break;
    default: Condition(data, size); break;
    }
    return 0;
}
