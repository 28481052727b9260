// Stream input helpers shared by the player (Glimmer) and the stream
// converter (Morphex): recognising what kind of bytes arrive, RTP parsing,
// H.264 depacketisation into Annex-B access units, and G.711 expansion.
//
// Everything here reads outside input: every length is checked against the
// bytes actually present, and nothing grows without a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "media_header.h"

namespace glimmer_media {

// What a stream's data looks like.
enum class StreamKind {
    Unknown,
    AnnexB,          // raw H.264 byte stream with start codes
    Rtp,             // one RTP packet per input call
    ProgramStream,   // MPEG-2 program stream
    TransportStream, // MPEG-2 transport stream (188-byte packets)
};

// The 40-byte media header (media_header.h) as the stream converter writes
// it: the container it produces and the codecs inside.
inline constexpr size_t kStreamHeaderSize = mediahdr::kMediaHeaderSize;
inline constexpr uint32_t kFormatProgramStream = mediahdr::kMediaKindPS;
inline constexpr uint32_t kFormatTransportStream = mediahdr::kMediaKindTS;
inline constexpr uint32_t kFormatMp4 = mediahdr::kMediaKindMp4;

struct ConverterHeader {
    uint32_t format = 0;   // the stream kind
    uint32_t video = 0;
    uint32_t audio = 0;
};
std::vector<uint8_t> MakeConverterHeader(const ConverterHeader& h);
// True and fills `out` when `data` starts with a media header.
bool ParseConverterHeader(const uint8_t* data, size_t len, ConverterHeader& out);

// Guesses the kind of stream from its first data block.
StreamKind DetectStream(const uint8_t* data, size_t len);

struct RtpPacket {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t payloadLen = 0;
};

// Parses one RTP packet (RFC 3550): version 2, CSRC list, header extension
// and padding are honoured; anything that runs past `len` is refused.
bool ParseRtp(const uint8_t* data, size_t len, RtpPacket& out);

// One access unit in Annex-B form (every NAL unit behind 00 00 00 01).
struct AccessUnit {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t rtpTimestamp = 0;
    bool keyFrame = false; // holds an IDR slice
};
using AccessUnitSink = std::function<void(const AccessUnit&)>;

// Rebuilds H.264 access units from RTP payloads (RFC 6184: single NAL unit
// packets, STAP-A, FU-A). An access unit ends at the marker bit or when the
// timestamp changes. A fragment after a lost packet is dropped whole.
class H264Depacketizer {
public:
    explicit H264Depacketizer(size_t maxAccessUnit = 8u << 20) : maxAu_(maxAccessUnit) {}

    void Push(const RtpPacket& packet, const AccessUnitSink& sink);
    // Hands over an access unit still being collected.
    void Flush(const AccessUnitSink& sink);
    void Reset();

    uint64_t droppedNalUnits() const { return dropped_; }

private:
    void AppendNal(const uint8_t* nal, size_t len);
    void Emit(const AccessUnitSink& sink);

    size_t maxAu_;
    std::vector<uint8_t> au_;
    bool auKey_ = false;
    bool haveAu_ = false;
    uint32_t auTs_ = 0;
    std::vector<uint8_t> fu_;
    bool fuActive_ = false;
    bool haveSeq_ = false;
    uint16_t lastSeq_ = 0;
    uint64_t dropped_ = 0;
};

// Sends every NAL unit of an Annex-B buffer to `fn` (without start code).
void ForEachNal(const uint8_t* data, size_t len,
                const std::function<void(const uint8_t* nal, size_t len)>& fn);

// G.711 expansion to 16-bit linear PCM.
int16_t MulawToLinear(uint8_t v);
int16_t AlawToLinear(uint8_t v);
void ExpandG711(const uint8_t* in, size_t len, bool alaw, std::vector<int16_t>& out);

} // namespace glimmer_media
