/*
 * Feeds one stream's buffers to the depacketizer and forwards each finished frame's pool buffers
 * to the listener. While m_waitKeyFrame is nonzero, only key frames pass, and the first one clears
 * it. The depacketizer is given the flag's address.
 */
#include "RtpPipeline.h"

#include "RTPPacket.h"

CRtpPipeline::CRtpPipeline(RTPTransListener* sink) : m_sink(sink), m_dec(&m_waitKeyFrame) {}

int CRtpPipeline::Input(int dataType, const char* buffer, int length)
{
    if (dataType == kDataTypeHeader) {
        m_dec.Restart();
        return 0;
    }
    if (dataType != kDataTypeRtp)
        return 0;
    // A null buffer gives a zero-length view, and null is passed to the depacketizer.
    CRTPPacket view(reinterpret_cast<const uint8_t*>(buffer), buffer != nullptr ? length : 0);
    const int result = m_dec.inputData(length, buffer != nullptr ? &view : nullptr);
    if (result < 0)
        return result;

    // Drains every complete frame from this input. Each frame is reset before the next one is
    // taken, including frames that are dropped.
    while (m_dec.GetVideoVdFrame(&m_frame) == 0) {
        const FRAME_KIND kind = m_frame.Kind();
        if (m_waitKeyFrame && kind != FRAME_KIND_KEY) {
            m_frame.Reset();
            continue;
        }
        // Frame kinds other than key and other are dropped.
        if (kind != FRAME_KIND_KEY && kind != FRAME_KIND_OTHER) {
            m_frame.Reset();
            continue;
        }
        if (kind == FRAME_KIND_KEY)
            m_waitKeyFrame = 0;
        if (m_sink != nullptr) {
            for (CPacket* frameBuffer : m_frame.Buffers())
                m_sink->OnFrame(kDataTypeRtp, reinterpret_cast<char*>(frameBuffer->GetData()),
                                frameBuffer->GetLength());
        }
        m_frame.Reset();
    }
    return 0;
}
