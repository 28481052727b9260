// Incremental reader of the common frame format: each frame is one header
// followed by exactly `length` payload bytes (little-endian fields).
//   00 00 01 FD  16-byte header: version, rate, width/8, height/8, packed time, length
//   00 00 01 FC   8-byte header: length
//   00 00 01 F0   8-byte header: codec, 2, length (16 bits)
// Bytes may arrive cut anywhere. Anything that is not a frame start is
// skipped up to the next start code; a frame longer than the bound, or a
// video frame whose declared length runs into the next frame, is treated as
// garbage, so the reader never holds more than one bounded frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace playsdk {

enum class FrameKind { Key, Video, Audio };

// Audio codec byte of an F0 header.
inline constexpr uint8_t kAudioPcm8 = 7;
inline constexpr uint8_t kAudioPcm16 = 12;
inline constexpr uint8_t kAudioMulaw = 10;
inline constexpr uint8_t kAudioAlaw = 14;

struct Frame {
    FrameKind kind = FrameKind::Video;
    uint64_t offset = 0;   // position of the header in the whole input
    size_t headerSize = 0;
    int width = 0;         // key frames only
    int height = 0;
    int rate = 0;          // frames per second from the key header, 0 unknown
    uint32_t dateTime = 0; // packed key-frame time
    uint8_t audioCodec = 0;
    std::vector<uint8_t> bytes; // header and payload as received

    const uint8_t* payload() const { return bytes.data() + headerSize; }
    size_t payloadSize() const { return bytes.size() - headerSize; }
};

struct FrameTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Unpacks a key frame's date and time; 0 gives all zeros (unknown).
FrameTime UnpackFrameTime(uint32_t packed);

class FrameReader {
public:
    explicit FrameReader(size_t maxPayload) : maxPayload_(maxPayload) {}

    using Sink = std::function<void(Frame&&)>;
    void Feed(const uint8_t* data, size_t len, const Sink& sink);
    void Reset();

    // Bytes held for a frame not yet complete.
    size_t pending() const { return buf_.size() - pos_; }
    uint64_t skippedBytes() const { return skipped_; }
    uint64_t badHeaders() const { return bad_; }

private:
    // Leaves pos_ at the next start code, or keeps only a possible partial one.
    void Resync();

    size_t maxPayload_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    uint64_t base_ = 0; // input offset of buf_[0]
    size_t scanned_ = 0; // payload bytes of the waiting frame already checked, from pos_
    uint64_t skipped_ = 0;
    uint64_t bad_ = 0;
};

} // namespace playsdk
