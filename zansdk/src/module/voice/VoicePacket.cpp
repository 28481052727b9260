/*
 * Byte-level helpers of the talk link: stream-type checks and frame sizes, a wrapping send ring,
 * and the split of a downlink packet into its head and its audio.
 */
#include "voice/VoicePacket.h"

#include <cstring>

uint8_t NormalizeAudioStreamType(uint32_t value)
{
    return IsKnownAudioStreamType(value) ? uint8_t(value) : uint8_t(AUDIO_STREAM_G7221);
}

bool IsKnownAudioStreamType(uint32_t value)
{
    return value == AUDIO_STREAM_G7221 || value == AUDIO_STREAM_MULAW || value == AUDIO_STREAM_ALAW ||
           value == AUDIO_STREAM_G726;
}

uint32_t TalkFrameBytes(uint8_t streamType)
{
    return streamType == AUDIO_STREAM_MULAW || streamType == AUDIO_STREAM_ALAW ? 160u : 80u;
}

bool TalkSendRing::Write(const uint8_t* data, uint32_t n)
{
    if (n == 0 || n >= kSize)
        return false;
    // Strict comparisons keep one byte free, so equal positions always mean empty. Example: write
    // 1500, read 100 and n 164 gives 1664 < 1700, which fits: 100 bytes go at 1500, 64 go at 0,
    // and write becomes 64.
    const bool fits = m_write < m_read ? m_write + n < m_read : m_write + n < kSize + m_read;
    if (fits) {
        const uint32_t first = n < kSize - m_write ? n : kSize - m_write;
        std::memcpy(m_buffer + m_write, data, first);
        std::memcpy(m_buffer, data + first, n - first);
        m_write = (m_write + n) % kSize;
        return true;
    }
    // Full: the newest item gives way to this one.
    const uint32_t start = (m_write + kSize - n) % kSize;
    const uint32_t first = n < kSize - start ? n : kSize - start;
    std::memcpy(m_buffer + start, data, first);
    std::memcpy(m_buffer, data + first, n - first);
    return true;
}

bool TalkSendRing::Read(uint8_t* out, uint32_t n)
{
    if (n == 0 || Held() < n)
        return false;
    // Copies up to the end of the buffer first, then the wrapped rest from index 0.
    const uint32_t first = n < kSize - m_read ? n : kSize - m_read;
    std::memcpy(out, m_buffer + m_read, first);
    std::memcpy(out + first, m_buffer, n - first);
    m_read = (m_read + n) % kSize;
    return true;
}

bool TalkDownlinkAudio(uint32_t command, const uint8_t* packet, uint32_t length, const uint8_t** audio,
                       uint32_t* audioLength)
{
    *audio = nullptr;
    *audioLength = 0;
    // The legacy command has a 4-byte head, and every other command an 8-byte head whose second
    // word is the kind.
    const uint32_t head = command == kCmdTalkLegacy ? 4u : 8u;
    if (packet == nullptr || length < head)
        return false;
    // The kind word is compared as stored, without byte-order conversion.
    static const uint8_t kIgnored[4] = {2, 0, 0, 0};
    if (head == 8 && std::memcmp(packet + 4, kIgnored, 4) == 0)
        return false;
    *audio = packet + head;
    *audioLength = length - head;
    return true;
}
