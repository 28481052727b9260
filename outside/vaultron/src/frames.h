// Frame boundaries in a plug-in's stream: a sequence of frames, each a
// header (00 00 01 FD key frame, 16 bytes; 00 00 01 FC other video and
// 00 00 01 F0 audio, 8 bytes) and exactly `length` payload bytes, headers and
// payloads split across calls in any way. The tracker hands the bytes on
// unchanged, in pieces that never straddle a frame start, and marks the
// piece that starts a key frame, so that a file can be cut there. Bytes that
// do not follow the format (wrong start code, a length beyond the bound)
// end the tracking for good: the rest passes as unmarked pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vaultron {

class FrameTracker {
public:
    // A frame larger than this is taken as corrupt input.
    static constexpr uint32_t kMaxFrameBytes = 8u << 20;

    using Sink = std::function<void(const uint8_t* data, size_t length, bool keyFrameStart)>;

    void Feed(const uint8_t* data, size_t length, const Sink& sink);
    bool Synced() const { return m_synced; }

private:
    bool m_synced = true;
    uint8_t m_header[16] = {};
    size_t m_headerHave = 0;
    uint64_t m_payloadLeft = 0;
};

} // namespace vaultron
