// The Matroska push reader behind the Tovrin_* entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovrin.h"

namespace tovrin {

class Reader {
public:
    // Bytes held but not yet parsed never exceed this; a single element
    // (a block) larger than kMaxElement is dropped and the reader resyncs.
    static constexpr size_t kMaxBuffered = 8u << 20;
    static constexpr uint64_t kMaxElement = 4u << 20;
    // Elements skipped unread (cues, tags, voids) may not claim more.
    static constexpr uint64_t kMaxSkip = 64u << 20;
    static constexpr uint64_t kMaxChildSkip = 1u << 20;

    bool Feed(const uint8_t* data, size_t length);
    const TOVRIN_FRAME* Next();

    // Counters for tests and diagnostics.
    uint64_t Resyncs() const { return resyncs_; }
    uint64_t Dropped() const { return dropped_; }
    size_t Buffered() const { return buf_.size() - pos_; }

private:
    struct Track {
        uint64_t number = 0;
        int type = 0; // 1 video, 2 audio
        bool h264 = false;
        int audioCode = 0;
        int nalLengthSize = 4;
        std::vector<uint8_t> parameterSets; // SPS/PPS with start codes
        int width = 0, height = 0, rate = 0, sampleRate = 0;
    };
    enum class Step { Frame, NeedMore, Continue };

    Step ParseOne();
    void Resync(size_t start);
    void ResetStream();
    Track* FindTrack(uint64_t number);
    bool Leaf(uint32_t id, const uint8_t* p, size_t n);
    bool Block(const uint8_t* p, size_t n, bool simple);
    void SetCodecPrivate(Track& t, const uint8_t* p, size_t n);
    void Compact();

    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    uint64_t skip_ = 0;
    bool resyncing_ = false;

    std::vector<Track> tracks_;
    Track* current_ = nullptr; // track entry being read
    uint64_t timecodeScale_ = 1000000;
    int64_t dateUtcNs_ = 0; // ns since 2001-01-01 UTC
    bool haveDate_ = false;
    uint64_t clusterTime_ = 0;

    std::vector<uint8_t> frameData_;
    TOVRIN_FRAME frame_{};
    bool ready_ = false;
    int32_t sequence_ = 0;
    uint64_t resyncs_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace tovrin
