// The byte-level pieces of the talk link, kept apart from the session so that
// tests and the fuzz target can drive them alone: the uplink send ring, the
// downlink packet head and the frame assembler of received audio.
#pragma once

#include <cstddef>
#include <cstdint>

// Talk commands and the audio-type query.
inline constexpr uint32_t kCmdTalkLegacy = 0x30500;
inline constexpr uint32_t kCmdTalk = 0x111030;
inline constexpr uint32_t kCmdAudioTypeQuery = 0x110044;
inline constexpr uint32_t kTalkNewCommandVersion = 0x0300209C;
inline constexpr uint32_t kAudioTypeQueryBody = 36;
inline constexpr uint32_t kAudioTypeAnswer = 8;

// Audio stream types a device announces.
enum AudioStreamType : uint8_t {
    AUDIO_STREAM_G7221 = 0,
    AUDIO_STREAM_MULAW = 1,
    AUDIO_STREAM_ALAW = 2,
    AUDIO_STREAM_G726 = 6,
};
// 1, 2 and 6 stand; anything else is the wide-band codec.
uint8_t NormalizeAudioStreamType(uint32_t value);
bool IsKnownAudioStreamType(uint32_t value);
// Coded bytes of one frame of the type: 160 for G.711, 80 otherwise.
uint32_t TalkFrameBytes(uint8_t streamType);

// Uplink items: a big-endian u32 head and one coded frame.
inline constexpr uint32_t kTalkItemHead = 4;

// The 1600-byte send ring. Equal positions mean empty, so it never holds
// more than 1599 bytes. An item that does not fit replaces the bytes just
// written (the newest item), and the write position stays.
class TalkSendRing {
public:
    static constexpr uint32_t kSize = 1600;
    void Reset() { m_write = m_read = 0; }
    // Copies `n` bytes in (n must be 1..kSize-1; larger gives false).
    bool Write(const uint8_t* data, uint32_t n);
    // Takes `n` bytes out; false when fewer are held.
    bool Read(uint8_t* out, uint32_t n);
    uint32_t Held() const { return (m_write + kSize - m_read) % kSize; }

private:
    uint8_t m_buffer[kSize] = {};
    uint32_t m_write = 0;
    uint32_t m_read = 0;
};

// The audio of one downlink packet (whole, with its u32 length word). For
// the legacy command the head is 4 bytes; otherwise 8, and a packet whose
// kind word is stored as 02 00 00 00 carries no audio. Returns false (with
// no audio) for a packet shorter than its head or an ignored kind.
bool TalkDownlinkAudio(uint32_t command, const uint8_t* packet, uint32_t length, const uint8_t** audio,
                       uint32_t* audioLength);

// Received audio gathered into whole frames. Data that would pass the
// buffer's size is dropped whole.
class TalkFrameAssembler {
public:
    static constexpr uint32_t kSize = 10240;
    // Appends and calls `frame(data)` for each whole frame of `frameBytes`.
    // False when the data was dropped.
    template <class Fn>
    bool Add(const uint8_t* data, uint32_t length, uint32_t frameBytes, Fn&& frame)
    {
        if (frameBytes == 0 || length > kSize - m_fill)
            return false;
        for (uint32_t i = 0; i < length; ++i)
            m_buffer[m_fill + i] = data[i];
        m_fill += length;
        uint32_t at = 0;
        while (m_fill - at >= frameBytes) {
            frame(m_buffer + at);
            at += frameBytes;
        }
        for (uint32_t i = at; i < m_fill; ++i)
            m_buffer[i - at] = m_buffer[i];
        m_fill -= at;
        return true;
    }
    uint32_t Fill() const { return m_fill; }
    void Reset() { m_fill = 0; }

private:
    uint8_t m_buffer[kSize] = {};
    uint32_t m_fill = 0;
};
