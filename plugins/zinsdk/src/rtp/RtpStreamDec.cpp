/*
 * Reorders the RTP packets of one stream by an extended sequence number and rebuilds H.264 frames
 * from them. inputData checks a packet, starts over on a new source or an out-of-window jump,
 * extends sequence and time stamp past their wrap, and stores the packet by sequence with a count
 * per time stamp, evicting whole oldest frames past the frame or byte bound. GetVideoVdFrame takes
 * the oldest run of one time stamp only when it follows the last delivered packet and is closed,
 * then has FillVdFrame unpack single, STAP-A and FU-A units behind start codes, with the kept
 * parameter sets and SEI in front of IDR pictures. Each lost or unbuildable frame raises the
 * shared wait-for-key-frame flag.
 */
#include "RtpStreamDec.h"

#include "RtpLog.h"
#include "SpsReader.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalSei = 6;
constexpr int kNalIdr = 5;
constexpr int kNalStapA = 24;
constexpr int kNalFuA = 28;
// A reassembled SEI longer than this is dropped.
constexpr size_t kMaxSei = 64 * 1024;

// True when the payload carries an IDR slice: as a single unit, as the first fragment (start bit
// 0x80) of an FU-A whose type is IDR, or as any unit of a STAP-A. payload[0] is read
// unconditionally, so callers pass length > 0.
bool IsKeyNal(const uint8_t* payload, int length)
{
    const int type = payload[0] & 0x1F;
    if (type == kNalIdr)
        return true;
    if (type == kNalFuA)
        return length >= 2 && (payload[1] & 0x80) && (payload[1] & 0x1F) == kNalIdr;
    if (type == kNalStapA) {
        // STAP-A units each follow a 2-byte big-endian size; a zero size or one running past the
        // payload ends the scan with false.
        for (int pos = 1; pos + 2 < length;) {
            const int size = (payload[pos] << 8) | payload[pos + 1];
            pos += 2;
            if (size <= 0 || size > length - pos)
                break;
            if ((payload[pos] & 0x1F) == kNalIdr)
                return true;
            pos += size;
        }
    }
    return false;
}

} // namespace

// The flag pointed to must outlive the decoder; it is written on Restart, on each discarded frame
// and on each frame that fails to build.
CRtpStreamDec::CRtpStreamDec(int* waitKeyFrame) : m_waitKeyFrame(waitKeyFrame)
{
    m_run.reserve(64);
}

CRtpStreamDec::~CRtpStreamDec()
{
    // The store owns each packet it holds; Remove and Restart release the others.
    for (auto& entry : m_packets)
        entry.second.packet->Release();
}

// Extends the 16-bit number so that order survives the wrap. Example from base 0: 60000 sets the
// pending flag and gives 60000; 5 then gives 5 + 65536 = 65541; 10001 moves the base to 65536 and
// clears the flag, giving 75537.
int64_t CRtpStreamDec::checkSeqOverTurn(uint16_t seq)
{
    if (seq > 55535 && !m_seqWrapPending) {
        RtpLog("CRtpStreamDec::checkSeqOverTurn(): seq overturn, seq=%u\n", unsigned{seq});
        m_seqWrapPending = 1;
    } else if (seq >= 10001 && seq <= 19999 && m_seqWrapPending) {
        RtpLog("CRtpStreamDec::checkSeqOverTurn(): seq not overturn, seq=%u\n", unsigned{seq});
        m_seqBase += 65536;
        m_seqWrapPending = 0;
    }
    int64_t value = m_seqBase + seq;
    if (m_seqWrapPending && seq < 10001)
        value += 65536;
    return value;
}

// Same scheme for the 32-bit time stamp. Example: 4294000000 sets the flag; 500 then gives 500 +
// 2^32; 1500000 moves the base by 2^32 and clears the flag.
int64_t CRtpStreamDec::checkTmOverTurn(uint32_t ts)
{
    if (ts > 4293967295u && !m_tsWrapPending) {
        RtpLog("CRtpStreamDec::checkTmOverTurn(): tm overTurn, curTm=%u\n", ts);
        m_tsWrapPending = 1;
    } else if (ts >= 1000001u && ts <= 1999999u && m_tsWrapPending) {
        RtpLog("CRtpStreamDec::checkTmOverTurn(): tm not overTurn, curTm=%u\n", ts);
        m_tsBase += int64_t{1} << 32;
        m_tsWrapPending = 0;
    }
    int64_t value = m_tsBase + ts;
    if (m_tsWrapPending && ts < 1000001u)
        value += int64_t{1} << 32;
    return value;
}

int CRtpStreamDec::inputData(int length, CRTPPacket* packet)
{
    if (packet == nullptr) {
        RtpLog("CRtpStreamDec::inputData(): failed rtpPacket is NULL\n");
        return -1;
    }
    if (length < CRTPPacket::kHeaderSize || packet->TotalLength() < CRTPPacket::kHeaderSize) {
        RtpLog("CRtpStreamDec::inputData(): too small buf_len=%d\n", length);
        return -2;
    }
    if (!packet->IsValid()) {
        RtpLog("CRtpStreamDec::inputData(): invalid rtp header, buf_len=%d\n", length);
        return -3;
    }
    const uint8_t* payload = packet->Payload();
    const int payloadLength = packet->PayloadLength();
    // Payload types 96 and up are treated as H.264; lower types are stored and later copied into
    // the frame as they are.
    const bool h264 = packet->PayloadType() >= 96;
    if (h264 && CheckH264Payload(payload, payloadLength, nullptr) != H264PayloadCheck::Ok) {
        RtpLog("CRtpStreamDec::inputData(): malformed h264 payload, len=%d\n", payloadLength);
        return -4;
    }

    // A new source, or a sequence number no reordering could explain, is a
    // new stream: what is stored, and the last delivered number, belong to
    // the old one and would otherwise make every new packet look late.
    const uint16_t seq = packet->Sequence();
    if (m_haveSource) {
        // Signed 16-bit difference, so reordering across the wrap stays small: seq 2 after newest
        // 65534 gives 4, not -65532.
        const int distance = static_cast<int16_t>(static_cast<uint16_t>(seq - m_newestSeq));
        if (packet->Ssrc() != m_ssrc || distance > kReorderWindow || distance < -kReorderWindow) {
            RtpLog("CRtpStreamDec::inputData(): new stream, ssrc %08x -> %08x, seq %u -> %u\n",
                   m_ssrc, packet->Ssrc(), unsigned{m_newestSeq}, unsigned{seq});
            // Restart clears m_haveSource, so the block below takes this packet as the first of
            // the new stream.
            Restart();
        } else if (distance > 0) {
            m_newestSeq = seq;
        }
    }
    if (!m_haveSource) {
        m_haveSource = true;
        m_ssrc = packet->Ssrc();
        m_newestSeq = seq;
    }

    // Computed after any Restart, so a new stream's numbers start again from base 0.
    m_curSeq = checkSeqOverTurn(seq);
    m_curTs = checkTmOverTurn(packet->Timestamp());

    // Streams that never set the marker bit: a packet that ends a NAL unit
    // of a picture is taken as the end of its frame. Once the sender has
    // shown that it marks frame ends, its markers are trusted as they are:
    // a guessed end inside a frame of several slices would, with reordered
    // packets, let the frame go out without its later slices.
    if (packet->Marker())
        m_senderMarks = true;
    bool repairMarker = false;
    // Only while no marker has been seen: an FU-A fragment with the end bit 0x40, or a single unit
    // of type 1 to 5 or 9 to 22 with header bit 0x40 set or of type 1, gets the marker on its
    // stored copy.
    if (!m_senderMarks && payloadLength > 0) {
        const int type = payload[0] & 0x1F;
        if (type == kNalFuA)
            repairMarker = payloadLength >= 2 && (payload[1] & 0x40);
        else if ((type >= 1 && type <= 5) || (type >= 9 && type <= 22))
            repairMarker = (payload[0] & 0x40) || type == 1;
    }

    // Late: at or before the last packet already delivered or discarded.
    if (m_haveLast && m_curSeq <= m_lastSeq)
        return -1;
    // A duplicate is not stored again and reports success.
    if (m_packets.count(m_curSeq) != 0)
        return 0; // duplicate

    CRTPPacket* copy = CRTPPacket::Copy(*packet);
    if (repairMarker)
        copy->SetMarker();
    m_packets.emplace(m_curSeq, Stored{copy, m_curTs});
    // m_tsCount has one entry per stored time stamp, so its size is the number of frames held.
    ++m_tsCount[m_curTs];
    m_storedBytes += static_cast<size_t>(copy->TotalLength());

    // Evicts whole frames, lowest sequence first, until at most maxFrames time stamps and
    // kMaxStoredBytes remain; the packet just stored can itself be evicted.
    while (!m_packets.empty() &&
           (m_tsCount.size() > static_cast<size_t>(maxFrames) || m_storedBytes > kMaxStoredBytes))
        DiscardOldestFrame();
    return 0;
}

void CRtpStreamDec::Restart()
{
    // Without this a first stream would count as a restart and raise the key-frame flag.
    if (!m_haveSource && !m_haveLast && m_packets.empty())
        return; // nothing of a stream seen yet
    for (auto& entry : m_packets)
        entry.second.packet->Release();
    m_packets.clear();
    m_tsCount.clear();
    m_storedBytes = 0;

    m_haveSource = false;
    m_seqBase = 0;
    m_seqWrapPending = 0;
    m_tsBase = 0;
    m_tsWrapPending = 0;
    m_haveLast = false;
    m_lastSeq = 0;
    m_lastTs = 0;
    m_haveFirstTs = false;
    m_firstTs = 0;
    m_senderMarks = false;
    m_rateCount = 0;
    m_fragmentedSei.clear();
    m_fuOpen = false;
    m_fuCollect = false;
    m_fuOverflow = false;
    m_fuBuffer.clear();
    // The new stream's first pictures refer to nothing the host has seen.
    *m_waitKeyFrame = 1;
    ++m_restarts;
}

void CRtpStreamDec::Remove(Store::iterator it)
{
    // Keeps m_tsCount and m_storedBytes in step with the store; a time stamp's entry goes when its
    // count reaches zero, so the map's size stays the frame count.
    auto count = m_tsCount.find(it->second.ts);
    if (count != m_tsCount.end() && --count->second <= 0)
        m_tsCount.erase(count);
    m_storedBytes -= static_cast<size_t>(it->second.packet->TotalLength());
    it->second.packet->Release();
    m_packets.erase(it);
}

// Precondition: the store is not empty. The removed packets count as consumed: m_lastSeq ends on
// the last one, so stragglers of that frame arriving later are refused as late, and
// GetVideoVdFrame accepts only a frame that follows it.
void CRtpStreamDec::DiscardOldestFrame()
{
    const int64_t ts = m_packets.begin()->second.ts;
    // Every stored packet of the oldest time stamp up to the next frame,
    // also those behind a gap.
    for (auto it = m_packets.begin(); it != m_packets.end() && it->second.ts == ts;) {
        m_lastSeq = it->first;
        auto next = std::next(it);
        Remove(it);
        it = next;
    }
    m_haveLast = true;
    m_lastTs = ts;
    *m_waitKeyFrame = 1;
    m_rateCount = 0;
}

// Measures the rate over ten delivered frames on the 90 kHz clock. Example: the eleventh frame
// 36000 ticks after the first gives 10 * 90000 / 36000 = 25; results outside 1 to 31 keep the old
// rate.
void CRtpStreamDec::EstimateRate(int64_t ts)
{
    if (m_rateCount == 0) {
        m_rateBase = ts;
        m_rateCount = 1;
        return;
    }
    if (++m_rateCount <= 10)
        return;
    const int64_t span = ts - m_rateBase;
    int rate = 0;
    if (span > 0)
        rate = static_cast<int>(std::llround(double(m_rateCount - 1) * 90000.0 / double(span)));
    if (rate >= 1 && rate <= 31)
        m_frameRate = rate;
    else
        RtpLog("CRtpStreamDec::GetVideoVdFrame(): line(%d) error iRate=%d\r\n", __LINE__, rate);
    m_rateBase = ts;
    m_rateCount = 1;
}

// Precondition for a result of 0: frame was not yet begun for another use, as FillVdFrame begins
// it anew.
int CRtpStreamDec::GetVideoVdFrame(CVdFrame* frame)
{
    if (m_packets.empty()) {
        RtpLog("CRtpStreamDec::GetVideoVdFrame(): line(%d) _frames is empty\n", __LINE__);
        return 1;
    }
    auto first = m_packets.begin();
    // The oldest stored packet must directly follow the last delivered or discarded one; before
    // any delivery any first packet will do.
    if (m_haveLast && first->first != m_lastSeq + 1)
        return 3;

    // The frame: consecutive packets with the oldest packet's time stamp.
    const int64_t ts = first->second.ts;
    int64_t lastSeq = first->first;
    size_t runLength = 1;
    auto it = std::next(first);
    for (; it != m_packets.end() && it->first == lastSeq + 1 && it->second.ts == ts; ++it) {
        ++lastSeq;
        ++runLength;
    }
    const bool marked = std::prev(it)->second.packet->Marker();
    // Nothing after the run has arrived, so even a marked frame waits until a later packet shows
    // it complete.
    if (it == m_packets.end())
        return marked ? 8 : 9;
    // More stored packets with this time stamp than in the run means a gap inside the frame.
    if (static_cast<size_t>(m_tsCount[ts]) > runLength)
        return 5;
    // A gap after the run is accepted only behind a marker; a directly following packet with
    // another time stamp ends the frame even without one.
    if (it->first != lastSeq + 1) {
        if (!marked)
            return 4;
    } else if (!marked) {
        RtpLog("CRtpStreamDec::GetVideoVdFrame(): line(%d) seq is right, but no marker \r\n",
               __LINE__);
    }

    // The delivery position advances before the build, so a frame that cannot be built is consumed
    // rather than retried.
    m_haveLast = true;
    m_lastSeq = lastSeq;
    m_lastTs = ts;
    EstimateRate(ts);

    m_run.clear();
    for (auto p = first; p != it; ++p)
        m_run.push_back(p->second.packet);
    // Built before the packets are removed, since m_run points at stored packets that Remove
    // releases.
    const bool built = FillVdFrame(m_run, frame);
    for (auto p = first; p != it;) {
        auto next = std::next(p);
        Remove(p);
        p = next;
    }
    if (!m_haveFirstTs) {
        m_haveFirstTs = true;
        m_firstTs = ts;
    }
    if (!built) {
        // A frame with part of its data missing would corrupt every frame
        // that refers to it.
        frame->Reset();
        *m_waitKeyFrame = 1;
    }
    return 0;
}

// Estimate example: one single 1000-byte unit with u aggregated units gives 128 + 4 + 1000 + 4u +
// 4; a key frame adds 2 * (kMaxParameterSet + 4), the pending SEI size and 4.
bool CRtpStreamDec::FillVdFrame(const std::vector<CRTPPacket*>& packets, CVdFrame* frame)
{
    // Size the buffers for the worst case: every unit behind a 4-byte start
    // code, plus the parameter sets and SEI put in front of a key picture.
    bool key = false;
    int64_t estimate = 128;
    for (CRTPPacket* p : packets) {
        const int length = p->PayloadLength();
        if (length < 0) {
            RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, invalid payLoadLen "
                   "found, payLoadLen=%d\n",
                   __LINE__, length);
            return false;
        }
        estimate += 4 + length + 4 * int64_t{p->AggregatedUnits()} + 4;
        if (p->PayloadType() >= 96 && length > 0 && IsKeyNal(p->Payload(), length))
            key = true;
    }
    if (key)
        estimate += 2 * (kMaxParameterSet + 4) + int64_t(m_fragmentedSei.size()) + 4;
    // Keeps the int passed to Begin, and the pushes bounded by it, from overflowing.
    if (estimate > 0x7FFFFFFF - 64)
        return false;

    frame->Begin(key ? FRAME_KIND_KEY : FRAME_KIND_OTHER, m_frameRate, m_width, m_height,
                 static_cast<int>(estimate));
    // Per-frame state; m_fragmentedSei and the parameter sets carry over between frames.
    m_frameSei.clear();
    m_parameterSetsPushed = false;
    m_fuOpen = false;
    m_fuCollect = false;

    for (CRTPPacket* p : packets) {
        const uint8_t* payload = p->Payload();
        const int length = p->PayloadLength();
        if (payload == nullptr || length <= 0) {
            RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, read rtp packet "
                   "payload is NULL, len=%d\n",
                   __LINE__, length);
            return false;
        }
        // Non-H.264 payloads are copied without start codes.
        if (p->PayloadType() < 96) {
            if (!frame->pushData(payload, length)) {
                RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, push data "
                       "failed, len=%d, paytype=%d\n",
                       __LINE__, length, p->PayloadType());
                return false;
            }
            continue;
        }
        const int type = payload[0] & 0x1F;
        if (type == kNalStapA) {
            // Fewer than two trailing bytes after the last unit are ignored.
            for (int pos = 1; pos + 2 <= length;) {
                const int size = (payload[pos] << 8) | payload[pos + 1];
                pos += 2;
                if (size <= 0 || size > length - pos)
                    return false; // refused on input; kept as a guard
                if (!HandleNal(payload + pos, size, frame, false))
                    return false;
                pos += size;
            }
        } else if (type == kNalFuA) {
            if (!HandleFragment(payload, length, frame))
                return false;
        } else if (type <= 23) {
            if (!HandleNal(payload, length, frame, false))
                return false;
        } else {
            // Aggregation types other than STAP-A and fragmentation types other than FU-A are
            // skipped without failing the frame.
            RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) ignore unsupport type %d\n", __LINE__,
                   type);
        }
    }
    frame->Finalise();
    return true;
}

bool CRtpStreamDec::PushNal(const uint8_t* nal, int length, CVdFrame* frame)
{
    if (!frame->pushData(kStartCode, 4) || !frame->pushData(nal, length)) {
        RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, push data failed, "
               "len=%d\n",
               __LINE__, length);
        return false;
    }
    return true;
}

// Writes at most once per frame: SPS and PPS, each behind a start code, then this frame's
// unfragmented SEI units (already start-coded), then the last reassembled SEI, which is consumed.
// m_frameSei reaches a frame only here, that is, only in front of an IDR.
bool CRtpStreamDec::PushParameterSets(CVdFrame* frame)
{
    if (m_parameterSetsPushed)
        return true;
    m_parameterSetsPushed = true;
    if (m_spsLen > 0 && !PushNal(m_sps, m_spsLen, frame))
        return false;
    if (m_ppsLen > 0 && !PushNal(m_pps, m_ppsLen, frame))
        return false;
    if (!m_frameSei.empty() &&
        !frame->pushData(m_frameSei.data(), static_cast<int>(m_frameSei.size())))
        return false;
    if (!m_fragmentedSei.empty()) {
        const bool ok =
            PushNal(m_fragmentedSei.data(), static_cast<int>(m_fragmentedSei.size()), frame);
        m_fragmentedSei.clear();
        // Releases the capacity, up to kMaxSei, of a reassembled SEI.
        m_fragmentedSei.shrink_to_fit();
        return ok;
    }
    return true;
}

// An unchanged SPS is skipped; one whose picture size cannot be read fails the frame. Callers keep
// length within kMaxParameterSet, which the copy into m_sps relies on.
bool CRtpStreamDec::UpdateSps(const uint8_t* nal, int length, CVdFrame* frame)
{
    if (length == m_spsLen && std::memcmp(nal, m_sps, static_cast<size_t>(length)) == 0)
        return true;
    int width = 0;
    int height = 0;
    if (!ReadSpsNalPictureSize(nal, static_cast<size_t>(length), &width, &height)) {
        RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) desps widht, height failed! len=%d\n",
               __LINE__, length);
        return false;
    }
    RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) uiWidth=%d, uiHeight=%d\n", __LINE__, width,
           height);
    // The frame's size changes only while its header is still unwritten, so an SPS placed after
    // picture data affects the next frame.
    if (width > 0 && height > 0 && (width != m_width || height != m_height)) {
        m_width = width;
        m_height = height;
        frame->SetSize(width, height);
    }
    std::memcpy(m_sps, nal, static_cast<size_t>(length));
    m_spsLen = length;
    return true;
}

// Parameter sets are kept rather than written where they arrive; they reach the frame only in
// front of an IDR. A reassembled SEI replaces the one before it, while unfragmented ones
// accumulate for this frame.
bool CRtpStreamDec::HandleNal(const uint8_t* nal, int length, CVdFrame* frame, bool fromFragments)
{
    const int type = nal[0] & 0x1F;
    switch (type) {
    case kNalSps:
    case kNalPps:
        if (length > kMaxParameterSet) {
            RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) parameter set too long, type=%d "
                   "len=%d\n",
                   __LINE__, type, length);
            return false;
        }
        if (type == kNalSps)
            return UpdateSps(nal, length, frame);
        std::memcpy(m_pps, nal, static_cast<size_t>(length));
        m_ppsLen = length;
        return true;
    case kNalSei:
        if (fromFragments) {
            m_fragmentedSei.assign(nal, nal + length);
        } else {
            m_frameSei.insert(m_frameSei.end(), kStartCode, kStartCode + 4);
            m_frameSei.insert(m_frameSei.end(), nal, nal + length);
        }
        return true;
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case kNalIdr:
        // A key picture carries the parameter sets in front, however it was
        // packetized.
        if (type == kNalIdr && !PushParameterSets(frame))
            return false;
        return PushNal(nal, length, frame);
    default:
        return true; // 9-23: delimiters, end of sequence, filler, extensions
    }
}

// Rebuilds the unit header from the type in the FU header and bits 0x60 of the indicator. Slices
// are written straight into the frame; parameter sets and SEI are collected in m_fuBuffer and
// handed to HandleNal at the end fragment. FillVdFrame clears m_fuOpen per frame, so a unit cannot
// span two frames.
bool CRtpStreamDec::HandleFragment(const uint8_t* payload, int length, CVdFrame* frame)
{
    const uint8_t fuHeader = payload[1];
    const bool start = (fuHeader & 0x80) != 0;
    const bool end = (fuHeader & 0x40) != 0;
    const int type = fuHeader & 0x1F;
    const uint8_t nalHeader = static_cast<uint8_t>(type | (payload[0] & 0x60));
    const uint8_t* data = payload + 2;
    const int dataLength = length - 2;

    if (start) {
        m_fuOpen = true;
        m_fuType = type;
        m_fuCollect = type == kNalSps || type == kNalPps || type == kNalSei;
        m_fuOverflow = false;
        if (m_fuCollect) {
            // A new start discards any unfinished collection.
            m_fuBuffer.assign(1, nalHeader);
            m_fuBuffer.insert(m_fuBuffer.end(), data, data + dataLength);
        } else {
            if (type == kNalIdr && !PushParameterSets(frame))
                return false;
            if (!frame->pushData(kStartCode, 4) || !frame->pushData(&nalHeader, 1) ||
                !frame->pushData(data, dataLength)) {
                RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, push data "
                       "failed, len=%d\n",
                       __LINE__, dataLength);
                return false;
            }
        }
    } else if (!m_fuOpen) {
        // A continuation without its start fragment has nothing to attach to.
        RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) ignore fragment without start, len=%d\n",
               __LINE__, length);
        return true;
    } else if (m_fuCollect) {
        m_fuBuffer.insert(m_fuBuffer.end(), data, data + dataLength);
    } else if (!frame->pushData(data, dataLength)) {
        RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) fillFrame failed, push data failed, "
               "len=%d\n",
               __LINE__, dataLength);
        return false;
    }

    // An overlong parameter set fails the frame; an overlong SEI is cleared and marked, and at its
    // end fragment nothing is handed on.
    if (m_fuCollect) {
        const size_t limit = m_fuType == kNalSei ? kMaxSei : size_t{kMaxParameterSet};
        if (m_fuBuffer.size() > limit) {
            if (m_fuType != kNalSei) {
                RtpLog("CRtpStreamDec::FillVdFrame(): line(%d) parameter set too long, type=%d "
                       "len=%d\n",
                       __LINE__, m_fuType, static_cast<int>(m_fuBuffer.size()));
                return false;
            }
            m_fuOverflow = true; // an SEI is optional: dropped
            m_fuBuffer.clear();
        }
    }
    if (end && m_fuOpen) {
        m_fuOpen = false;
        if (m_fuCollect) {
            m_fuCollect = false;
            if (!m_fuOverflow && !m_fuBuffer.empty() &&
                !HandleNal(m_fuBuffer.data(), static_cast<int>(m_fuBuffer.size()), frame, true))
                return false;
            m_fuBuffer.clear();
        }
    }
    return true;
}
