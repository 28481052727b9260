// Turns the RTP packets of one live stream into frames of the common stream
// format and hands them to the stream's listener. Driven by one thread.
#pragma once

#include "RTPTransListener.h"
#include "RtpStreamDec.h"
#include "VdFrame.h"

class CRtpPipeline {
public:
    // The data type of an RTP packet, and of the frames given to the sink.
    static constexpr int kDataTypeRtp = 4;
    // The stream header, delivered when a stream is opened and again each
    // time the device library opens it anew after a lost connection.
    static constexpr int kDataTypeHeader = 1;

    explicit CRtpPipeline(RTPTransListener* sink);
    CRtpPipeline(const CRtpPipeline&) = delete;
    CRtpPipeline& operator=(const CRtpPipeline&) = delete;

    // One RTP packet. Every frame it completes goes to the sink, as the
    // pooled buffers it was built in, before Input returns. Returns 0, or the
    // negative code of CRtpStreamDec::inputData for a packet that was not
    // stored. A stream header starts the decoder over (a new session whose
    // numbering has nothing to do with the old one's); data of any other
    // type is ignored.
    int Input(int dataType, const char* buffer, int length);

    const CRtpStreamDec& Decoder() const { return m_dec; }
    bool WaitingForKeyFrame() const { return m_waitKeyFrame != 0; }

private:
    RTPTransListener* m_sink;
    CRtpStreamDec m_dec;
    int m_waitKeyFrame = 0;
    CVdFrame m_frame;
};
