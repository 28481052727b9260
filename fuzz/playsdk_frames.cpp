// The player library's reader of the common frame format, fed the input
// whole and cut into pieces. Every frame must be a copy of input bytes at
// its offset, frames come in input order without overlap, each within the
// payload bound, and the reader never holds more than one bounded frame.
#include "frame_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxPayload = 4096;

struct Seen {
    uint64_t offset;
    size_t size;
    playsdk::FrameKind kind;
};

std::vector<Seen> Read(const uint8_t* data, size_t size, size_t cut)
{
    std::vector<Seen> seen;
    playsdk::FrameReader reader(kMaxPayload);
    auto sink = [&](playsdk::Frame&& f) {
        if (f.headerSize > f.bytes.size() || f.payloadSize() > kMaxPayload)
            std::abort();
        if (f.offset > size || f.bytes.size() > size - f.offset)
            std::abort();
        if (std::memcmp(f.bytes.data(), data + f.offset, f.bytes.size()) != 0)
            std::abort();
        if (!seen.empty() && f.offset < seen.back().offset + seen.back().size)
            std::abort();
        seen.push_back({f.offset, f.bytes.size(), f.kind});
    };
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(cut, size - at);
        reader.Feed(data + at, n, sink);
        at += n;
        if (reader.pending() > kMaxPayload + 64)
            std::abort();
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size of the cut reading.
    const size_t cut = 1 + data[0] % 29;
    ++data;
    --size;
    // Whole, and in pieces: a frame complete at the end of one piece may be
    // judged before the bytes behind it arrive, so the two readings may
    // differ; each must hold the invariants on its own.
    Read(data, size, size == 0 ? 1 : size);
    Read(data, size, cut);
    return 0;
}
