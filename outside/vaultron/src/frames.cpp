/*
 * Splits a byte stream into frame pieces with a small state machine kept across Feed calls. Once
 * unsynced, everything passes through. While payload bytes are owed, they are forwarded. Otherwise
 * header bytes are buffered in m_header until the whole header is there, then emitted as one
 * piece, flagged when it opens a key frame.
 */
#include "frames.h"

#include <algorithm>

namespace vaultron {

namespace {

constexpr uint8_t kKey = 0xFD;
constexpr uint8_t kVideo = 0xFC;
constexpr uint8_t kAudio = 0xF0;

uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void FrameTracker::Feed(const uint8_t* data, size_t length, const Sink& sink)
{
    while (length > 0) {
        if (!m_synced) {
            sink(data, length, false);
            return;
        }
        if (m_payloadLeft > 0) {
            // Clipped to the payload still owed, so a piece never runs into the next header.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_payloadLeft, length));
            sink(data, n, false);
            m_payloadLeft -= n;
            data += n;
            length -= n;
            continue;
        }
        // Collecting a header: the start code first, then the rest of the
        // header its kind asks for.
        size_t need = 4;
        // Only 4 bytes are asked for until the start code is in, so m_headerHave always stops at
        // exactly 4 and the check below sees every header.
        if (m_headerHave >= 4)
            need = m_header[3] == kKey ? 16 : 8;
        const size_t n = std::min(need - m_headerHave, length);
        std::copy(data, data + n, m_header + m_headerHave);
        m_headerHave += n;
        data += n;
        length -= n;
        if (m_headerHave == 4) {
            const uint8_t kind = m_header[3];
            if (m_header[0] != 0 || m_header[1] != 0 || m_header[2] != 1 ||
                (kind != kKey && kind != kVideo && kind != kAudio)) {
                m_synced = false;
                sink(m_header, m_headerHave, false);
                m_headerHave = 0;
            }
            continue;
        }
        if (m_headerHave < 8 || (m_header[3] == kKey && m_headerHave < 16))
            continue;
        // Key frames keep the length in bytes 12 to 15, other video in bytes 4 to 7, and audio in
        // a 16-bit field at bytes 6 to 7. For example, video bytes 4 to 7 of 10 00 00 00 give 16
        // payload bytes.
        uint32_t payload = 0;
        if (m_header[3] == kKey)
            payload = LE32(m_header + 12);
        else if (m_header[3] == kVideo)
            payload = LE32(m_header + 4);
        else
            payload = uint32_t(m_header[6]) | uint32_t(m_header[7]) << 8;
        if (payload > kMaxFrameBytes) {
            m_synced = false;
            sink(m_header, m_headerHave, false);
            m_headerHave = 0;
            continue;
        }
        sink(m_header, m_headerHave, m_header[3] == kKey);
        m_headerHave = 0;
        // A payload of 0 sends the next pass straight back to collecting a header.
        m_payloadLeft = payload;
    }
}

} // namespace vaultron
