#include "frame_stream.h"

#include <algorithm>

namespace playsdk {

namespace {

bool IsStartType(uint8_t b)
{
    return b == 0xFD || b == 0xFC || b == 0xF0;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offset of the first frame start code in [from, to), or `to`.
size_t FindStart(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    for (size_t i = from; i + 3 < to; ++i) {
        if (b[i + 2] > 1) {
            i += 2; // no start code can begin at i, i+1 or i+2
            continue;
        }
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && IsStartType(b[i + 3]))
            return i;
    }
    return to;
}

} // namespace

FrameTime UnpackFrameTime(uint32_t v)
{
    FrameTime t;
    if (v == 0)
        return t;
    t.year = int(v >> 26) + 2000;
    t.month = int(v >> 22 & 0xF);
    t.day = int(v >> 17 & 0x1F);
    t.hour = int(v >> 12 & 0x1F);
    t.minute = int(v >> 6 & 0x3F);
    t.second = int(v & 0x3F);
    return t;
}

void FrameReader::Reset()
{
    buf_.clear();
    pos_ = 0;
    base_ = 0;
    scanned_ = 0;
}

void FrameReader::Resync()
{
    size_t n = buf_.size();
    size_t i = pos_;
    for (; i + 3 < n; ++i) {
        if (buf_[i] == 0 && buf_[i + 1] == 0 && buf_[i + 2] == 1 && IsStartType(buf_[i + 3]))
            break;
    }
    if (i + 3 >= n) {
        // No whole start code: keep the last three bytes, which may begin one.
        i = n > pos_ + 3 ? n - 3 : pos_;
    }
    skipped_ += i - pos_;
    pos_ = i;
}

void FrameReader::Feed(const uint8_t* data, size_t len, const Sink& sink)
{
    if (data && len)
        buf_.insert(buf_.end(), data, data + len);
    for (;;) {
        Resync();
        size_t avail = buf_.size() - pos_;
        if (avail < 8)
            break;
        const uint8_t* h = buf_.data() + pos_;
        if (!(h[0] == 0 && h[1] == 0 && h[2] == 1))
            break; // only a partial start code is left
        Frame f;
        size_t payload = 0;
        switch (h[3]) {
        case 0xFD:
            if (avail < 16)
                goto wait;
            f.kind = FrameKind::Key;
            f.headerSize = 16;
            f.rate = h[5] & 0x1F;
            f.width = h[6] * 8;
            f.height = h[7] * 8;
            f.dateTime = Le32(h + 8);
            payload = Le32(h + 12);
            break;
        case 0xFC:
            f.kind = FrameKind::Video;
            f.headerSize = 8;
            payload = Le32(h + 4);
            break;
        default:
            f.kind = FrameKind::Audio;
            f.headerSize = 8;
            f.audioCodec = h[4];
            payload = size_t(h[6]) | size_t(h[7]) << 8;
            break;
        }
        if (payload == 0 || payload > maxPayload_) {
            // A header no writer produces: step over its start code and look again.
            ++bad_;
            skipped_ += 4;
            pos_ += 4;
            scanned_ = 0;
            continue;
        }
        if (f.kind != FrameKind::Audio) {
            // Video payloads are Annex-B: they begin with a start code and
            // cannot hold a frame start code (FD, FC and F0 are no NAL
            // header). Either means the declared length is wrong, and
            // waiting for it would swallow the frames that follow.
            size_t from = pos_ + f.headerSize;
            size_t end = std::min(buf_.size(), from + payload);
            bool bad = false;
            if (end - from >= 4)
                bad = !(buf_[from] == 0 && buf_[from + 1] == 0 &&
                        (buf_[from + 2] == 1 || (buf_[from + 2] == 0 && buf_[from + 3] == 1)));
            size_t scanFrom = std::max(from, pos_ + scanned_);
            if (!bad && FindStart(buf_, scanFrom, end) != end)
                bad = true;
            scanned_ = end > pos_ + 3 ? end - 3 - pos_ : 0;
            // The frame after a complete one must start right behind it.
            if (!bad && avail >= f.headerSize + payload + 4) {
                const uint8_t* n = h + f.headerSize + payload;
                bad = !(n[0] == 0 && n[1] == 0 && n[2] == 1 && IsStartType(n[3]));
            }
            if (bad) {
                ++bad_;
                skipped_ += 4;
                pos_ += 4;
                scanned_ = 0;
                continue;
            }
        }
        if (avail < f.headerSize + payload)
            break;
        scanned_ = 0;
        f.offset = base_ + pos_;
        f.bytes.assign(h, h + f.headerSize + payload);
        pos_ += f.headerSize + payload;
        sink(std::move(f));
    }
wait:
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos_));
        base_ += pos_;
        pos_ = 0;
    }
}

} // namespace playsdk
