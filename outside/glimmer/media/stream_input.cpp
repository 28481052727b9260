/*
 * Turns incoming bytes into units the player can decode: it tells the stream kind from the first
 * block, parses RTP headers, rebuilds H.264 access units from RTP payloads, splits Annex-B buffers
 * into NAL units and widens G.711 samples to 16-bit PCM. The converter header functions only copy
 * three fields to and from the mediahdr reader and writer. H264Depacketizer keeps state across
 * Push calls (the access unit being gathered, an open fragment, the last sequence number), so one
 * instance serves one stream, and Flush hands over what is left at its end.
 */
#include "stream_input.h"

#include <cstring>

namespace glimmer_media {

namespace {

// Placed before every NAL unit an access unit receives; AppendNal counts these four bytes against
// the size cap.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

} // namespace

// Each 32-bit field is narrowed to 16 bits, so a value above 65535 loses its upper bits.
std::vector<uint8_t> MakeConverterHeader(const ConverterHeader& h)
{
    mediahdr::MediaHeaderInfo info;
    info.kind = uint16_t(h.format);
    info.video = uint16_t(h.video);
    info.audio = uint16_t(h.audio);
    uint8_t bytes[mediahdr::kMediaHeaderSize];
    mediahdr::WriteMediaHeader(info, bytes);
    return std::vector<uint8_t>(bytes, bytes + sizeof bytes);
}

bool ParseConverterHeader(const uint8_t* data, size_t len, ConverterHeader& out)
{
    mediahdr::MediaHeaderInfo info;
    if (!mediahdr::ReadMediaHeader(data, len, &info))
        return false;
    out.format = info.kind;
    out.video = info.video;
    out.audio = info.audio;
    return true;
}

// The checks run in a fixed order and the first match wins: the pack start code 00 00 01 BA is
// tested before the general start-code test, which it would also pass, so 00 00 01 BA is
// ProgramStream while 00 00 01 67 is AnnexB.
StreamKind DetectStream(const uint8_t* d, size_t n)
{
    if (!d || n == 0)
        return StreamKind::Unknown;
    if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xBA)
        return StreamKind::ProgramStream;
    if (n >= 3 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (n >= 4 && d[2] == 0 && d[3] == 1)))
        return StreamKind::AnnexB;
    // A 0x47 sync byte counts as transport stream when the block is too short to hold a second
    // packet or the byte 188 further on is 0x47 again.
    if (d[0] == 0x47 && (n < 189 || d[188] == 0x47))
        return StreamKind::TransportStream;
    RtpPacket p;
    if ((d[0] & 0xC0) == 0x80 && ParseRtp(d, n, p))
        return StreamKind::Rtp;
    return StreamKind::Unknown;
}

// The payload pointer points into the caller's buffer and is only valid while that buffer is.
bool ParseRtp(const uint8_t* d, size_t n, RtpPacket& out)
{
    if (!d || n < 12 || (d[0] >> 6) != 2)
        return false;
    // The fixed header is 12 bytes and the low four bits of the first byte count 4-byte CSRC
    // entries: first byte 0x82 puts the payload at 12 + 2*4 = 20.
    size_t pos = 12 + size_t(d[0] & 0x0F) * 4; // CSRC list
    if (pos > n)
        return false;
    if (d[0] & 0x10) { // header extension: 16-bit profile, 16-bit length in words
        if (pos + 4 > n)
            return false;
        // The extension length counts 32-bit words after its own 4-byte header, so words = 3 moves
        // pos by 4 + 12.
        size_t words = size_t(d[pos + 2]) << 8 | d[pos + 3];
        pos += 4 + words * 4;
        if (pos > n)
            return false;
    }
    size_t end = n;
    if (d[0] & 0x20) { // padding: the last byte counts the padding bytes
        size_t pad = d[n - 1];
        // A zero count or one reaching into the header is refused; a count equal to the payload
        // leaves an empty payload.
        if (pad == 0 || pad > end - pos)
            return false;
        end -= pad;
    }
    out.marker = (d[1] & 0x80) != 0;
    out.payloadType = d[1] & 0x7F;
    out.sequence = uint16_t(d[2] << 8 | d[3]);
    out.timestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    out.ssrc = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
    out.payload = d + pos;
    out.payloadLen = end - pos;
    return true;
}

// The dropped counter survives a reset, and clearing haveSeq_ means the next packet is not checked
// for a gap.
void H264Depacketizer::Reset()
{
    au_.clear();
    fu_.clear();
    fuActive_ = false;
    haveAu_ = false;
    auKey_ = false;
    haveSeq_ = false;
}

void H264Depacketizer::AppendNal(const uint8_t* nal, size_t len)
{
    if (len == 0)
        return;
    // The 4 counts the start code; a NAL unit that would push the unit past maxAu_ is skipped and
    // counted, and the units already gathered stay.
    if (au_.size() + len + 4 > maxAu_) { // a runaway access unit is cut off, not grown
        ++dropped_;
        return;
    }
    // Type 5 is an IDR slice; one such NAL unit marks the whole access unit as a key frame.
    if ((nal[0] & 0x1F) == 5)
        auKey_ = true;
    au_.insert(au_.end(), kStartCode, kStartCode + 4);
    au_.insert(au_.end(), nal, nal + len);
}

// The sink gets a view into au_ valid only during the call; the state is cleared even when nothing
// was handed over, such as when no sink is set.
void H264Depacketizer::Emit(const AccessUnitSink& sink)
{
    if (haveAu_ && !au_.empty() && sink) {
        AccessUnit u;
        u.data = au_.data();
        u.size = au_.size();
        u.rtpTimestamp = auTs_;
        u.keyFrame = auKey_;
        sink(u);
    }
    au_.clear();
    auKey_ = false;
    haveAu_ = false;
}

// An unfinished fragment is thrown away, not appended, before the access unit goes out.
void H264Depacketizer::Flush(const AccessUnitSink& sink)
{
    fu_.clear();
    fuActive_ = false;
    Emit(sink);
}

void H264Depacketizer::Push(const RtpPacket& p, const AccessUnitSink& sink)
{
    // The uint16_t cast lets 65535 followed by 0 count as in order; a gap only costs anything
    // while an FU-A is open.
    if (haveSeq_ && uint16_t(lastSeq_ + 1) != p.sequence && fuActive_) {
        // A fragment lost in the middle: the NAL unit cannot be rebuilt.
        fu_.clear();
        fuActive_ = false;
        ++dropped_;
    }
    haveSeq_ = true;
    lastSeq_ = p.sequence;

    // A new timestamp closes the previous unit even when its marker packet never arrived.
    if (haveAu_ && p.timestamp != auTs_)
        Emit(sink);
    if (!haveAu_) {
        haveAu_ = true;
        auTs_ = p.timestamp;
    }

    const uint8_t* pl = p.payload;
    size_t n = p.payloadLen;
    if (n >= 1) {
        uint8_t type = pl[0] & 0x1F;
        if (type >= 1 && type <= 23) {
            AppendNal(pl, n);
        } else if (type == 24) { // STAP-A: 16-bit size before every NAL unit
            size_t pos = 1;
            while (pos + 2 <= n) {
                size_t sz = size_t(pl[pos]) << 8 | pl[pos + 1];
                pos += 2;
                // A zero size or one running past the payload stops this packet; NAL units taken
                // before it stay.
                if (sz == 0 || sz > n - pos) {
                    ++dropped_;
                    break;
                }
                AppendNal(pl + pos, sz);
                pos += sz;
            }
        } else if (type == 28 && n >= 2) { // FU-A
            bool start = (pl[1] & 0x80) != 0;
            bool end = (pl[1] & 0x40) != 0;
            if (start) {
                if (fuActive_)
                    ++dropped_;
                fu_.clear();
                // Rebuilds the NAL header from the F and NRI bits of the FU indicator and the type
                // of the FU header: indicator 0x7C with FU header 0x85 gives 0x65.
                fu_.push_back(uint8_t((pl[0] & 0xE0) | (pl[1] & 0x1F)));
                fuActive_ = true;
            }
            // Middle and end fragments arriving with no start open are ignored without being
            // counted.
            if (fuActive_) {
                if (fu_.size() + (n - 2) > maxAu_) {
                    fu_.clear();
                    fuActive_ = false;
                    ++dropped_;
                } else {
                    fu_.insert(fu_.end(), pl + 2, pl + n);
                    if (end) {
                        AppendNal(fu_.data(), fu_.size());
                        fu_.clear();
                        fuActive_ = false;
                    }
                }
            }
        } else {
            ++dropped_; // STAP-B, MTAP, FU-B and reserved types are not used by our peers
        }
    }
    // The marker ends the unit only after this packet's NAL units have been appended.
    if (p.marker)
        Emit(sink);
}

// Bytes before the first start code are skipped. For 00 00 00 01 67 AA 00 00 01 68 the first code
// sits at 0 with length 4 and the next at 6 with length 3, so fn receives 67 AA and then 68.
void ForEachNal(const uint8_t* d, size_t n, const std::function<void(const uint8_t*, size_t)>& fn)
{
    size_t i = 0;
    auto nextStart = [&](size_t from, size_t& scLen) -> size_t {
        for (size_t k = from; k + 3 <= n; ++k) {
            if (d[k] == 0 && d[k + 1] == 0) {
                if (d[k + 2] == 1) {
                    scLen = 3;
                    return k;
                }
                if (k + 4 <= n && d[k + 2] == 0 && d[k + 3] == 1) {
                    scLen = 4;
                    return k;
                }
            }
        }
        scLen = 0;
        return n;
    };
    size_t sc = 0;
    i = nextStart(0, sc);
    while (i < n) {
        size_t begin = i + sc;
        size_t sc2 = 0;
        size_t next = nextStart(begin, sc2);
        size_t end = next;
        // Trimming happens only before a later start code; at the buffer's end (next == n)
        // trailing zeros stay with the last NAL unit.
        while (end > begin && d[end - 1] == 0 && next < n) // trailing zero bytes belong to the next start code
            --end;
        if (end > begin)
            fn(d + begin, end - begin);
        i = next;
        sc = sc2;
    }
}

// Inverts the byte, rebuilds the magnitude from four mantissa and three exponent bits with bias
// 0x84, then removes the bias: 0xFF gives 0 and 0x00 gives -32124.
int16_t MulawToLinear(uint8_t v)
{
    v = uint8_t(~v);
    int t = ((v & 0x0F) << 3) + 0x84;
    t <<= (v & 0x70) >> 4;
    return int16_t((v & 0x80) ? (0x84 - t) : (t - 0x84));
}

// XOR 0x55 undoes the alternate-bit inversion; segment 0 is linear and higher segments add the
// leading bit and shift, so 0xD5 becomes 0x80, t = 8, and with the sign bit set the result is +8.
int16_t AlawToLinear(uint8_t v)
{
    v ^= 0x55;
    int t = (v & 0x0F) << 4;
    int seg = (v & 0x70) >> 4;
    switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1; break;
    }
    return int16_t((v & 0x80) ? t : -t);
}

// One sample per input byte; out is resized, so earlier contents are overwritten.
void ExpandG711(const uint8_t* in, size_t len, bool alaw, std::vector<int16_t>& out)
{
    out.resize(len);
    for (size_t i = 0; i < len; ++i)
        out[i] = alaw ? AlawToLinear(in[i]) : MulawToLinear(in[i]);
}

} // namespace glimmer_media
