/*
 * Incremental Matroska reader: fed bytes are appended to buf_, and ParseOne consumes one element
 * at a time from pos_, so input may be split anywhere. Master elements are stepped into without
 * tracking their extent, read leaves update stream state or the newest track (current_), listed
 * unneeded elements are passed over through skip_, and anything unrecognised or oversized triggers
 * Resync, which scans for a cluster or EBML header id. Each SimpleBlock or Block becomes the
 * reused frame_, whose bytes live in frameData_, so a frame stays valid until the next block is
 * converted. Next drives ParseOne until a frame appears or more bytes are needed, and Feed and
 * Next both compact consumed bytes so the buffer stays within kMaxBuffered.
 */
#include "tovrin_reader.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "halvex/export_guard.h"

namespace tovrin {
namespace {

// Element ids (with their length-marker bits, as they appear on the wire).
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kDateUtc = 0x4461;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kTimecode = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlock = 0xA1;

// Seconds from 1970-01-01 to 2001-01-01, the origin of DateUTC.
constexpr int64_t kMatroskaEpoch = 978307200;

// Masters are recognised only so their header can be stepped over; their declared size, known or
// unknown, is never used, which lets unknown-size segments and clusters stream through.
bool IsMaster(uint32_t id)
{
    switch (id) {
    case kSegment: case kCluster: case kInfo: case kTracks: case kTrackEntry:
    case kVideo: case kAudio: case kBlockGroup:
        return true;
    default:
        return false;
    }
}

// Leaves whose bodies are read and acted on; every other id is either in IsSkipped or forces a
// resync.
bool IsLeafRead(uint32_t id)
{
    switch (id) {
    case kTimecodeScale: case kDateUtc: case kTrackNumber: case kTrackType: case kCodecId:
    case kCodecPrivate: case kDefaultDuration: case kPixelWidth: case kPixelHeight:
    case kSamplingFrequency: case kTimecode: case kSimpleBlock: case kBlock:
        return true;
    default:
        return false;
    }
}

// Largest size a leaf the reader reads may have; a larger claim is garbage.
uint64_t MaxLeafSize(uint32_t id, uint64_t maxBlock)
{
    // ParseOne treats a leaf claiming more than this as garbage; for example, a TrackNumber that
    // claims 9 bytes exceeds 8 and is dropped.
    switch (id) {
    case kSimpleBlock: case kBlock:
        return maxBlock;
    case kCodecPrivate:
        return 1u << 16;
    case kCodecId:
        return 64;
    default:
        return 8; // integers, floats, dates
    }
}

// Elements a muxer writes that carry nothing the reader needs; skipped whole.
bool IsSkipped(uint32_t id)
{
    // Membership only; ParseOne steps over each listed element through skip_, subject to its own
    // size cap.
    switch (id) {
    case 0xEC: case 0xBF:                             // void, CRC-32
    case 0x114D9B74: case 0x1C53BB6B: case 0x1254C367: // seek head, cues, tags
    case 0x1043A770: case 0x1941A469:                 // chapters, attachments
    case 0x4D80: case 0x5741: case 0x73A4: case 0x4489: case 0x7BA9: // info children
    case 0x73C5: case 0x9C: case 0x22B59C: case 0x56AA: case 0x56BB: case 0x88: case 0xB9:
    case 0x55AA: case 0x536E: case 0x258688: case 0x55EE: case 0x23314F: case 0x9F:
    case 0x6264: case 0x78B5: case 0x9A: case 0x53C0: case 0x54B0: case 0x54BA: case 0x55B0:
    case 0x53B8: case 0x54B2: case 0x22B59D:
    case 0x9B: case 0xFB: case 0x75A2: case 0xA7: case 0xAB: case 0xA5: case 0x75A1: // cluster
        return true;
    default:
        return false;
    }
}

// Reads an EBML variable-length integer. Returns its width (1-8), 0 when more
// bytes are needed, -1 when the first byte is not a valid marker.
int ReadVint(const uint8_t* p, size_t n, bool keepMarker, uint64_t* value, bool* unknown)
{
    if (n == 0)
        return 0;
    // The number of leading zero bits before the first set bit gives the width: first byte 0x1A
    // has its first one at mask 0x10, so width 4; 0x00 has none and returns -1.
    int width = 1;
    uint8_t mask = 0x80;
    while (width <= 8 && !(p[0] & mask)) {
        mask >>= 1;
        ++width;
    }
    if (width > 8)
        return -1;
    if (n < size_t(width))
        return 0;
    // Ids keep their length bits because the constants above include them; sizes drop them, so the
    // single byte 0x81 reads as size 1.
    uint64_t v = keepMarker ? p[0] : (p[0] & (mask - 1));
    // All data bits set, such as the single byte 0xFF, is the unknown-size value.
    bool allOnes = (p[0] & (mask - 1)) == (mask - 1);
    for (int i = 1; i < width; ++i) {
        v = (v << 8) | p[i];
        allOnes = allOnes && p[i] == 0xFF;
    }
    *value = v;
    if (unknown)
        *unknown = allOnes;
    return width;
}

// Big-endian; only the first 8 bytes count, and zero length gives 0.
uint64_t ReadUnsigned(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

double ReadFloat(const uint8_t* p, size_t n)
{
    // Big-endian IEEE floats of 4 or 8 bytes; any other width reads as 0, so a sampling frequency
    // of another width becomes 0.
    if (n == 4) {
        uint32_t bits = uint32_t(ReadUnsigned(p, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (n == 8) {
        uint64_t bits = ReadUnsigned(p, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    return 0;
}

} // namespace

bool Reader::Feed(const uint8_t* data, size_t length)
{
    // Compacting first means consumed bytes do not count against the bound; a feed that would
    // exceed it is refused whole with nothing appended, and the caller takes frames out and
    // retries.
    Compact();
    if (Buffered() + length > kMaxBuffered)
        return false;
    // frame_.data points into frameData_, not buf_, so growing buf_ here leaves the last frame
    // returned intact.
    buf_.insert(buf_.end(), data, data + length);
    return true;
}

void Reader::Compact()
{
    if (pos_ == 0)
        return;
    if (pos_ >= buf_.size()) {
        buf_.clear();
    } else {
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos_));
    }
    pos_ = 0;
}

const TOVRIN_FRAME* Reader::Next()
{
    // Continue steps loop at once; Compact runs only when parsing stalls, so buf_ is never shifted
    // between a step and the frame it produced.
    for (;;) {
        const Step step = ParseOne();
        if (step == Step::Frame)
            return &frame_;
        if (step == Step::NeedMore) {
            Compact();
            return nullptr;
        }
    }
}

// Runs for each EBML header: tracks, timing and date of the previous stream go, and current_ is
// cleared since it would point into the emptied list. The scale returns to 1,000,000 ns per tick;
// sequence_ and the counters are kept.
void Reader::ResetStream()
{
    tracks_.clear();
    current_ = nullptr;
    timecodeScale_ = 1000000;
    dateUtcNs_ = 0;
    haveDate_ = false;
    clusterTime_ = 0;
}

Reader::Track* Reader::FindTrack(uint64_t number)
{
    // Linear scan returning the first match, so a duplicated number resolves to the earliest entry
    // still held.
    for (Track& t : tracks_)
        if (t.number == number)
            return &t;
    return nullptr;
}

// Garbage or an element the reader cannot place: look for the next cluster
// or stream header and go on from there.
void Reader::Resync(size_t start)
{
    // resyncs_ counts episodes: a scan that continues over several feeds is counted once.
    if (!resyncing_)
        ++resyncs_;
    resyncing_ = true;
    skip_ = 0;
    // A match at i sets pos_ there, so the next ParseOne reads that element's header normally.
    for (size_t i = start; i + 4 <= buf_.size(); ++i) {
        const uint32_t id = uint32_t(buf_[i]) << 24 | uint32_t(buf_[i + 1]) << 16 |
                            uint32_t(buf_[i + 2]) << 8 | buf_[i + 3];
        if (id == kCluster || id == kEbml) {
            pos_ = i;
            resyncing_ = false;
            return;
        }
    }
    // Keep the last three bytes: a marker may straddle the next feed.
    pos_ = std::min(buf_.size(), std::max(start, buf_.size() > 3 ? buf_.size() - 3 : 0));
}

Reader::Step Reader::ParseOne()
{
    // A pending skip consumes whatever is buffered and carries the rest to later feeds, so a
    // skipped element never has to fit in the buffer.
    if (skip_ > 0) {
        const uint64_t avail = buf_.size() - pos_;
        const uint64_t n = skip_ < avail ? skip_ : avail;
        pos_ += size_t(n);
        skip_ -= n;
        return skip_ > 0 ? Step::NeedMore : Step::Continue;
    }
    // The scan resumes from pos_, where the previous fruitless scan left the last three bytes.
    if (resyncing_) {
        Resync(pos_);
        if (resyncing_)
            return Step::NeedMore;
    }
    const uint8_t* p = buf_.data() + pos_;
    const size_t avail = buf_.size() - pos_;
    uint64_t id = 0;
    const int idWidth = ReadVint(p, avail, true, &id, nullptr);
    if (idWidth == 0)
        return Step::NeedMore;
    // Ids are at most 4 bytes wide; a wider one or an invalid first byte makes the reader slide
    // one byte and scan.
    if (idWidth < 0 || idWidth > 4) {
        Resync(pos_ + 1);
        return Step::Continue;
    }
    uint64_t size = 0;
    bool unknown = false;
    const int sizeWidth = ReadVint(p + idWidth, avail - size_t(idWidth), false, &size, &unknown);
    if (sizeWidth == 0)
        return Step::NeedMore;
    if (sizeWidth < 0) {
        Resync(pos_ + 1);
        return Step::Continue;
    }
    // Example: 4-byte id 0x1A45DFA3 followed by size byte 0x81 gives a 5-byte header and size 1.
    const size_t headerSize = size_t(idWidth + sizeWidth);
    const uint32_t eid = uint32_t(id);

    if (eid == kEbml) {
        // A stream header, at the start or mid-stream: what came before is over.
        if (unknown || size > 4096) {
            Resync(pos_ + 1);
            return Step::Continue;
        }
        // Reset comes before the skip so the new stream's tracks start empty.
        ResetStream();
        pos_ += headerSize;
        skip_ = size;
        return Step::Continue;
    }
    if (IsMaster(eid)) {
        // Masters are entered in place; their children follow as elements.
        pos_ += headerSize;
        if (eid == kTrackEntry) {
            // One Track per entry, at most 64 with the oldest dropped; current_ is taken afresh
            // afterwards since push_back and erase can move the elements.
            tracks_.push_back(Track{});
            if (tracks_.size() > 64)
                tracks_.erase(tracks_.begin());
            current_ = &tracks_.back();
        }
        return Step::Continue;
    }
    if (IsLeafRead(eid)) {
        // An unknown-size or oversized leaf counts as dropped and scanning restarts one byte on.
        if (unknown || size > MaxLeafSize(eid, kMaxElement)) {
            ++dropped_;
            Resync(pos_ + 1);
            return Step::Continue;
        }
        // Checked as soon as one body byte is buffered, before the body is awaited.
        if ((eid == kSimpleBlock || eid == kBlock) && avail >= headerSize + 1) {
            // A block of a track the stream does not have is garbage: do not
            // wait for the bytes it claims.
            uint64_t track = 0;
            const int w = ReadVint(p + headerSize, avail - headerSize, false, &track, nullptr);
            // w == 0 means the track number is still incomplete, so the block waits; a size under
            // 4 cannot hold a 1-byte track number, the 2-byte timecode and the flags.
            if (w < 0 || (w > 0 && !FindTrack(track)) || size < 4) {
                ++dropped_;
                Resync(pos_ + 1);
                return Step::Continue;
            }
        }
        // The whole element must be buffered; pos_ is untouched, so the header is read again on
        // the next call.
        if (avail < headerSize + size)
            return Step::NeedMore;
        const uint8_t* body = p + headerSize;
        // buf_ is not modified until Compact, so body stays valid although pos_ has moved past it.
        pos_ += headerSize + size_t(size);
        if (eid == kSimpleBlock || eid == kBlock)
            return Block(body, size_t(size), eid == kSimpleBlock) ? Step::Frame : Step::Continue;
        // A false result, such as a track field before any TrackEntry or an out-of-range scale, is
        // counted as dropped.
        if (!Leaf(eid, body, size_t(size)))
            ++dropped_;
        return Step::Continue;
    }
    // Top-level elements (4-byte ids: seek head, cues, tags ...) may be
    // large; the children skipped elsewhere are small, and a larger claim is
    // garbage that would otherwise swallow the stream.
    const uint64_t skipLimit = idWidth == 4 ? kMaxSkip : kMaxChildSkip;
    // Unlisted ids, unknown-size skipped elements and sizes above the cap all fall through to a
    // resync.
    if (IsSkipped(eid) && !unknown && size <= skipLimit) {
        pos_ += headerSize;
        skip_ = size;
        return Step::Continue;
    }
    Resync(pos_ + 1);
    return Step::Continue;
}

bool Reader::Leaf(uint32_t id, const uint8_t* p, size_t n)
{
    switch (id) {
    case kTimecodeScale: {
        const uint64_t v = ReadUnsigned(p, n);
        // Accepted range is 1 to 1,000,000,000 ns per tick; anything else keeps the previous
        // scale.
        if (v == 0 || v > 1000000000)
            return false;
        timecodeScale_ = v;
        return true;
    }
    case kDateUtc:
        // Exactly 8 bytes: a signed nanosecond count from the 2001 origin, read unsigned and then
        // cast.
        if (n != 8)
            return false;
        dateUtcNs_ = int64_t(ReadUnsigned(p, 8));
        haveDate_ = true;
        return true;
    case kTimecode:
        clusterTime_ = ReadUnsigned(p, n);
        return true;
    default:
        break;
    }
    // The remaining ids belong to a TrackEntry; with no entry yet none of them applies.
    if (!current_)
        return false;
    Track& t = *current_;
    switch (id) {
    case kTrackNumber:
        t.number = ReadUnsigned(p, n);
        return true;
    case kTrackType:
        t.type = int(ReadUnsigned(p, n));
        return true;
    case kCodecId: {
        // strnlen stops at the first zero byte, so trailing zero padding is trimmed before the
        // exact comparisons.
        const std::string codec(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
        t.h264 = codec == "V_MPEG4/ISO/AVC";
        if (codec == "A_PCM/INT/LIT")
            t.audioCode = TOVRIN_AUDIO_PCM;
        return true;
    }
    case kCodecPrivate:
        SetCodecPrivate(t, p, n);
        return true;
    case kDefaultDuration: {
        const uint64_t ns = ReadUnsigned(p, n);
        // Nanoseconds per frame become rounded frames per second: 40,000,000 gives 25, and
        // 33,366,667 gives 1,016,683,333 / 33,366,667 = 30.
        t.rate = ns > 0 ? int((1000000000ull + ns / 2) / ns) : 0;
        return true;
    }
    case kPixelWidth:
        // Width and height keep only their low 16 bits.
        t.width = int(ReadUnsigned(p, n) & 0xFFFF);
        return true;
    case kPixelHeight:
        t.height = int(ReadUnsigned(p, n) & 0xFFFF);
        return true;
    case kSamplingFrequency:
        t.sampleRate = int(ReadFloat(p, n));
        return true;
    default:
        return false;
    }
}

void Reader::SetCodecPrivate(Track& t, const uint8_t* p, size_t n)
{
    // Child order matters: for a video track whose TrackType and CodecID have not yet been read,
    // type is not 1 and h264 is false, so a CodecPrivate of 2 or more bytes is taken as
    // WAVEFORMATEX and no avcC is kept.
    if (t.type == 2 || (!t.h264 && n >= 2 && t.type != 1)) {
        // WAVEFORMATEX: the format tag tells the G.711 law.
        if (n >= 2) {
            // The tag is the first two bytes, little-endian.
            const int tag = p[0] | p[1] << 8;
            if (tag == 6)
                t.audioCode = TOVRIN_AUDIO_ALAW;
            else if (tag == 7)
                t.audioCode = TOVRIN_AUDIO_MULAW;
            else if (tag == 1)
                t.audioCode = TOVRIN_AUDIO_PCM;
        }
        return;
    }
    // avcC: the NAL length size and the parameter sets, kept with start codes
    // to go in front of every key frame.
    t.parameterSets.clear();
    if (n < 7 || p[0] != 1)
        return;
    // The low two bits hold the length size minus one: p[4] = 0xFF gives 4-byte NAL lengths.
    t.nalLengthSize = (p[4] & 3) + 1;
    size_t off = 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (off >= n)
            return;
        // The first count sits in the low five bits of its byte; the second uses the whole byte.
        int count = kind == 0 ? (p[off] & 0x1F) : p[off];
        ++off;
        while (count-- > 0) {
            // Truncation stops parsing; sets already copied whole are kept.
            if (off + 2 > n)
                return;
            const size_t len = size_t(p[off] << 8 | p[off + 1]);
            off += 2;
            if (off + len > n)
                return;
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            t.parameterSets.insert(t.parameterSets.end(), kStart, kStart + 4);
            t.parameterSets.insert(t.parameterSets.end(), p + off, p + off + len);
            off += len;
        }
    }
}

bool Reader::Block(const uint8_t* p, size_t n, bool simple)
{
    uint64_t number = 0;
    const int w = ReadVint(p, n, false, &number, nullptr);
    // The body needs the track number plus two timecode bytes and the flags byte.
    if (w <= 0 || n < size_t(w) + 3) {
        ++dropped_;
        return false;
    }
    Track* t = FindTrack(number);
    // Only track types 1 and 2 produce frames; a block for any other track is dropped.
    if (!t || (t->type != 1 && t->type != 2)) {
        ++dropped_;
        return false;
    }
    // Signed big-endian offset from the cluster time: bytes 0xFF 0xEC give -20.
    const int16_t rel = int16_t(uint16_t(p[w] << 8 | p[w + 1]));
    const uint8_t flags = p[w + 2];
    if (flags & 0x06) {
        ++dropped_; // laced blocks are not written by the devices served
        return false;
    }
    const uint8_t* data = p + w + 3;
    const size_t len = n - size_t(w) - 3;

    frameData_.clear();
    // SimpleBlock takes key from flag 0x80; a Block in a BlockGroup starts as key, is decided by
    // IDR presence for H.264, and stays key otherwise.
    bool key = simple ? (flags & 0x80) != 0 : true;
    if (t->type == 1 && t->h264) {
        // Length-prefixed NAL units become start-code ones; a key frame gets
        // the parameter sets in front so a decoder can start there.
        std::vector<uint8_t> nals;
        bool idr = false;
        size_t off = 0;
        // Each NAL is prefixed by an ls-byte big-endian length, with ls taken from the avcC.
        const size_t ls = size_t(t->nalLengthSize);
        while (off < len) {
            if (off + ls > len) {
                ++dropped_;
                return false;
            }
            const size_t nl = size_t(ReadUnsigned(data + off, ls));
            off += ls;
            // A zero or overrunning length drops the whole frame; nothing partial is returned.
            if (nl == 0 || nl > len - off) {
                ++dropped_;
                return false;
            }
            // NAL type 5, in the low five bits of the first byte, marks the unit as IDR.
            if ((data[off] & 0x1F) == 5)
                idr = true;
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            // With ls 4, the prefix 00 00 00 05 and five bytes become 00 00 00 01 and the same
            // five bytes.
            nals.insert(nals.end(), kStart, kStart + 4);
            nals.insert(nals.end(), data + off, data + off + nl);
            off += nl;
        }
        if (!simple)
            key = idr;
        if (key)
            frameData_ = t->parameterSets;
        frameData_.insert(frameData_.end(), nals.begin(), nals.end());
    } else {
        frameData_.assign(data, data + len);
    }

    // Example: cluster time 1000, rel -20 and scale 1,000,000 give 980 ticks, 980,000,000 ns and
    // timeMs 980.
    const int64_t ticks = int64_t(clusterTime_) + rel;
    const int64_t ns = ticks * int64_t(timecodeScale_);
    const int64_t wallNs = (haveDate_ ? dateUtcNs_ : 0) + ns;
    int64_t secs = wallNs / 1000000000;
    int64_t rem = wallNs % 1000000000;
    // Floor division for times before the origin: wallNs -1,500,000,000 gives secs -2 and rem
    // 500,000,000, so millisecond is 500.
    if (rem < 0) {
        rem += 1000000000;
        --secs;
    }
    // Moves from the 2001 origin to Unix seconds; without a DateUTC the wall time counts from the
    // start of 2001.
    const time_t when = time_t(secs + kMatroskaEpoch);
    struct tm tmv {};
    // localtime_r applies the process's local time zone to the calendar fields.
    localtime_r(&when, &tmv);

    frame_ = TOVRIN_FRAME{};
    frame_.track = int32_t(t->number);
    frame_.data = frameData_.data();
    // Counts frames over the reader's whole life, since ResetStream leaves sequence_ alone.
    frame_.sequence = sequence_++;
    frame_.length = uint32_t(frameData_.size());
    frame_.kind = t->type == 1 ? TOVRIN_KIND_VIDEO : TOVRIN_KIND_AUDIO;
    // Set for audio frames too, from the same key flag.
    frame_.subtype = key ? TOVRIN_VIDEO_KEY : TOVRIN_VIDEO_OTHER;
    frame_.audioCodeA = t->audioCode;
    frame_.year = tmv.tm_year + 1900;
    frame_.month = tmv.tm_mon + 1;
    frame_.day = tmv.tm_mday;
    frame_.hour = tmv.tm_hour;
    frame_.minute = tmv.tm_min;
    frame_.second = tmv.tm_sec;
    frame_.millisecond = int32_t(rem / 1000000);
    frame_.frameRate = t->rate;
    frame_.width = t->width;
    frame_.height = t->height;
    frame_.sampleRate = t->sampleRate;
    // Stream time only, without the date, truncated to whole milliseconds in 32 bits.
    frame_.timeMs = int32_t(ns / 1000000);
    frame_.audioCodeB = TOVRIN_AUDIO_CODE_B;
    return true;
}

} // namespace tovrin

extern "C" {

TOVRIN_API void* Tovrin_Create(int reserved1, int reserved2)
{
    return halvex::GuardExport<void*>(nullptr, [&]() -> void* {
        if (reserved1 != 0 || reserved2 != 0)
            return nullptr;
        // nothrow new returns null on allocation failure, the same result as bad reserved
        // arguments.
        return new (std::nothrow) tovrin::Reader();
    });
}

TOVRIN_API void Tovrin_Destroy(void* reader)
{
    halvex::GuardExportVoid([&] {
        // Deleting a null pointer does nothing, so a null reader is ignored.
        delete static_cast<tovrin::Reader*>(reader);
    });
}

TOVRIN_API int Tovrin_Feed(void* reader, const uint8_t* data, int length)
{
    return halvex::GuardExport<int>(-1, [&]() -> int {
        // Zero length with null data passes and appends nothing.
        if (!reader || length < 0 || (!data && length > 0))
            return -1;
        return static_cast<tovrin::Reader*>(reader)->Feed(data, size_t(length)) ? 0 : -1;
    });
}

TOVRIN_API const TOVRIN_FRAME* Tovrin_NextFrame(void* reader)
{
    return halvex::GuardExport<const TOVRIN_FRAME*>(nullptr, [&]() -> const TOVRIN_FRAME* {
        if (!reader)
            return nullptr;
        return static_cast<tovrin::Reader*>(reader)->Next();
    });
}

} // extern "C"
