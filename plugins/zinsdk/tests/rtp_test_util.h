// Helpers of the depacketizer tests: RTP packets built by hand, a listener
// that re-reads the common stream format from the callback buffers, and
// Annex-B splitting.
#pragma once

#include "RTPTransListener.h"

#include <Orvo_Plugin.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtptest {

using Bytes = std::vector<uint8_t>;

// Builds a 12-byte RTP header in network byte order and appends the payload. The first byte is
// version 2 with no padding, extension or CSRC list; the second puts the marker in bit 7 and the
// payload type in the low seven bits, so the type must be 0..127. Bytes 8..11 hold one constant
// source identifier, the same for every packet built here.
inline Bytes RtpPacket(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload,
                       int payloadType = 96)
{
    Bytes p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType),
               static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
               0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Reads the big-endian sequence number from bytes 2..3. Like the other accessors here it does no
// bounds check, so the packet must hold a full header.
inline uint16_t SeqOf(const Bytes& p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }
inline uint32_t TsOf(const Bytes& p)
{
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}
// Rewrites the sequence number in place, so a captured packet can be renumbered (for example
// across the 65535 to 0 wrap) without rebuilding its payload.
inline void SetSeq(Bytes& p, uint16_t seq)
{
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
}
inline void SetTs(Bytes& p, uint32_t ts)
{
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
}

// The frame header stores its length and date little-endian, unlike the big-endian RTP fields.
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One frame as read back from the listener. Only key frames carry version, rate, size and date in
// their 16-byte header; for other frames these fields stay zero.
struct Frame {
    bool key = false;
    uint8_t version = 0;
    uint8_t rate = 0;
    uint8_t width8 = 0;
    uint8_t height8 = 0;
    uint32_t dateTime = 0;
    Bytes payload;
};

// Re-reads frames from the buffers handed to the listener, the way a reader
// of the stream format would: a header, then exactly `length` bytes.
class FrameCollector : public RTPTransListener {
public:
    // A bad data type or non-positive length is only counted. The bytes are still appended,
    // because a frame may span several callbacks and only Parse finds its boundaries.
    void OnFrame(int dataType, char* buffer, int length) override
    {
        if (dataType != ORVO_DATA_TYPE_FRAME || length <= 0)
            ++errors;
        const auto* p = reinterpret_cast<const uint8_t*>(buffer);
        pending.insert(pending.end(), p, p + length);
        ++calls;
        Parse();
    }

    // Consumes every complete frame now buffered and keeps any partial rest for the next callback.
    // A key frame of 100 payload bytes needs 116 pending bytes (16 header + 100); with 115 it
    // returns and waits.
    void Parse()
    {
        while (true) {
            if (pending.size() < 8)
                return;
            // Without the 00 00 01 prefix and a known type byte no later boundary can be trusted,
            // so the whole buffer is dropped and counted as one error.
            if (pending[0] != 0 || pending[1] != 0 || pending[2] != 1 ||
                (pending[3] != ORVO_FRAME_KEY && pending[3] != ORVO_FRAME_VIDEO)) {
                ++errors;
                pending.clear();
                return;
            }
            const bool key = pending[3] == ORVO_FRAME_KEY;
            const size_t header = key ? 16 : 8;
            if (pending.size() < header)
                return;
            // The length sits after the key frame's extra fields (offset 12) or straight after the
            // type byte (offset 4).
            const uint32_t length = Le32(&pending[key ? 12 : 4]);
            if (pending.size() < header + length)
                return;
            Frame f;
            f.key = key;
            if (key) {
                f.version = pending[4];
                f.rate = pending[5];
                f.width8 = pending[6];
                f.height8 = pending[7];
                f.dateTime = Le32(&pending[8]);
            }
            f.payload.assign(pending.begin() + static_cast<long>(header),
                             pending.begin() + static_cast<long>(header + length));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(header + length));
            frames.push_back(std::move(f));
        }
    }

    // Joins the payloads of all frames in order. The tests expect each payload to already carry
    // start codes, so the result is a plain H.264 elementary stream.
    std::string AnnexB() const
    {
        std::string out;
        for (const Frame& f : frames)
            out.append(reinterpret_cast<const char*>(f.payload.data()), f.payload.size());
        return out;
    }

    std::vector<Frame> frames;
    Bytes pending;
    int calls = 0;
    int errors = 0;
};

// NAL units of an Annex-B buffer (without start codes).
inline std::vector<Bytes> SplitAnnexB(const uint8_t* data, size_t size)
{
    // Skips to the first start code, then cuts each unit at the next one. For 00 00 00 01 67 AA 00
    // 00 00 01 68 the first start is found at index 1, the unit spans 4..7 and the zero at 6 is
    // trimmed, giving 67 AA, then 68. The last unit keeps trailing zeros because j equals size.
    // Empty input gives no units.
    std::vector<Bytes> nals;
    size_t i = 0;
    auto isStart = [&](size_t k) {
        return k + 3 <= size && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1;
    };
    while (i < size && !isStart(i))
        ++i;
    while (i < size) {
        i += 3;
        size_t j = i;
        while (j < size && !isStart(j))
            ++j;
        size_t end = j;
        while (end > i && j < size && data[end - 1] == 0)
            --end; // trailing zero of a 4-byte start code
        nals.emplace_back(data + i, data + end);
        i = j;
    }
    return nals;
}

inline std::vector<Bytes> SplitAnnexB(const Bytes& b) { return SplitAnnexB(b.data(), b.size()); }

// The NAL unit type is the low five bits of the header byte; -1 marks an empty unit.
inline int NalType(const Bytes& nal) { return nal.empty() ? -1 : nal[0] & 0x1F; }

} // namespace rtptest
