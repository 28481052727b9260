// Packet store and NAL handling of one live stream: restores packet order by
// sequence number, finds complete frames (runs of consecutive packets with
// one time stamp), keeps the parameter sets and builds each frame into a
// CVdFrame. One thread drives it; it keeps no locks.
#pragma once

#include "RTPPacket.h"
#include "VdFrame.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CRtpStreamDec {
public:
    static constexpr int maxFrames = 64;
    // Bound on stored bytes, so a stream whose frames never complete cannot
    // grow the store without limit.
    static constexpr size_t kMaxStoredBytes = 16u << 20;
    static constexpr int kMaxParameterSet = 1024;
    static constexpr int kDefaultFrameRate = 25;
    // Reorder window in packets. A packet whose sequence number lies further
    // than this from the newest one seen, either way, belongs to a new stream
    // (a sender that restarted with a new random first number) and not to
    // this one: the store starts over with it. 3000 packets are well over a
    // second of 1080p video, far beyond any reordering on a real path, and far
    // below the half of the 16-bit sequence space where direction is lost.
    static constexpr int kReorderWindow = 3000;

    // `waitKeyFrame` is set whenever a frame is lost (discarded or broken),
    // so that delivery resumes at the next key frame.
    explicit CRtpStreamDec(int* waitKeyFrame);
    ~CRtpStreamDec();
    CRtpStreamDec(const CRtpStreamDec&) = delete;
    CRtpStreamDec& operator=(const CRtpStreamDec&) = delete;

    // Stores one packet: 0, or a negative code (-1 null or late, -2 shorter
    // than a header, -3 invalid RTP header, -4 malformed H.264 payload).
    int inputData(int length, CRTPPacket* packet);
    // 0 when the oldest frame was taken from the store (built into `frame`,
    // or dropped with `frame` reset when it could not be built); otherwise
    // why nothing can be taken yet: 1 empty, 3 a packet before it is
    // missing, 4 a packet after its unmarked end is missing, 5 packets inside
    // it are missing, 8 it is the newest frame (marked), 9 it is the newest
    // frame (unmarked).
    int GetVideoVdFrame(CVdFrame* frame);
    // Forgets the stream: stored packets, sequence and time-stamp history,
    // the sender's source and fragment state, and asks for a key frame.
    // Parameter sets and picture size stay until the new stream sends its
    // own. Called by the owner when the stream was opened anew; the decoder
    // also calls it itself on a new source or a jump beyond the window.
    void Restart();
    // Times the decoder started over on a new stream; for diagnostics.
    int Restarts() const { return m_restarts; }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int FrameRate() const { return m_frameRate; }
    size_t StoredPackets() const { return m_packets.size(); }
    size_t StoredFrames() const { return m_tsCount.size(); }

private:
    struct Stored {
        CRTPPacket* packet;
        int64_t ts;
    };
    using Store = std::map<int64_t, Stored>;

    int64_t checkSeqOverTurn(uint16_t seq);
    int64_t checkTmOverTurn(uint32_t ts);
    void DiscardOldestFrame();
    void Remove(Store::iterator it);
    void EstimateRate(int64_t ts);

    bool FillVdFrame(const std::vector<CRTPPacket*>& packets, CVdFrame* frame);
    bool HandleNal(const uint8_t* nal, int length, CVdFrame* frame, bool fromFragments);
    bool HandleFragment(const uint8_t* payload, int length, CVdFrame* frame);
    bool PushNal(const uint8_t* nal, int length, CVdFrame* frame);
    bool PushParameterSets(CVdFrame* frame);
    bool UpdateSps(const uint8_t* nal, int length, CVdFrame* frame);

    int* m_waitKeyFrame;

    bool m_haveSource = false;
    uint32_t m_ssrc = 0;
    uint16_t m_newestSeq = 0; // newest sequence number seen, for the reorder window
    int m_restarts = 0;

    int64_t m_seqBase = 0;
    uint8_t m_seqWrapPending = 0;
    int64_t m_tsBase = 0;
    uint8_t m_tsWrapPending = 0;

    bool m_haveLast = false;
    int64_t m_lastSeq = 0;
    int64_t m_lastTs = 0;
    bool m_haveFirstTs = false;
    int64_t m_firstTs = 0;

    Store m_packets;
    std::map<int64_t, int> m_tsCount; // stored packets per time stamp
    size_t m_storedBytes = 0;

    bool m_senderMarks = false; // a packet with the marker bit was seen
    int64_t m_curSeq = 0;
    int64_t m_curTs = 0;

    uint8_t m_sps[kMaxParameterSet];
    int m_spsLen = 0;
    uint8_t m_pps[kMaxParameterSet];
    int m_ppsLen = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_fragmentedSei; // NAL header included
    int m_frameRate = kDefaultFrameRate;
    int64_t m_rateBase = 0;
    int m_rateCount = 0;

    // Per frame being filled.
    std::vector<CRTPPacket*> m_run;
    std::vector<uint8_t> m_frameSei;      // SEI units of this frame, each after a start code
    bool m_parameterSetsPushed = false;
    bool m_fuOpen = false;
    int m_fuType = 0;
    bool m_fuCollect = false;             // a parameter set or SEI being reassembled
    bool m_fuOverflow = false;
    std::vector<uint8_t> m_fuBuffer;
};
