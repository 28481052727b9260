// Media over the RTSP TCP link of the devices, cut into reads anywhere. Each
// frame is a 4-byte head (3, 0, the frame's whole length little-endian)
// before an RTP packet whose bytes 8-11 carry the mark 55 66 77 88. This
// keeps what a read leaves unfinished and hands on the packet of every whole
// frame in order. Shared by the device library's RTSP link, its push-mode
// preview and the stream client's RTSP session; each owner reports what it
// is told and keeps its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CTcpFrameReassembler {
public:
    // A frame head and the RTP header behind it: the least a frame holds.
    static constexpr uint32_t kHeadSize = 16;

    explicit CTcpFrameReassembler(uint32_t capacity) : m_capacity(capacity) {}
    CTcpFrameReassembler(const CTcpFrameReassembler&) = delete;
    CTcpFrameReassembler& operator=(const CTcpFrameReassembler&) = delete;

    // Takes the buffer of `capacity` bytes unless it has it; false when
    // memory is short. Either way nothing stays buffered: a stream that
    // (re)starts starts over.
    bool Open();
    // Gives the buffer back; reads are dropped until the next Open.
    void Close();
    bool IsOpen() const { return m_buffer != nullptr; }
    uint32_t Buffered() const { return m_fill; }

    struct Result {
        // The read was dropped whole: the reassembler is not open, or the
        // read does not fit beside what is buffered (the buffer then stays
        // as it was). The bound is the capacity: a read of `capacity -
        // Buffered()` bytes or more never fits.
        bool dropped = false;
        uint32_t frames = 0;   // packets handed on
        uint32_t skipped = 0;  // bytes passed over while looking for a head
    };
    // Appends one read and hands on each whole frame's packet (the bytes
    // after the 4-byte head) to `deliver`; `deliver` returns false to stop,
    // which discards everything still buffered. Bytes before a frame head
    // (stream text, other framings) are passed over; so is a head whose
    // length is shorter than kHeadSize or does not fit in the buffer, from
    // its next byte on. Fewer than kHeadSize bytes that may still become a
    // head stay buffered for the next read.
    Result Push(const uint8_t* data, uint32_t length, const std::function<bool(uint8_t*, uint32_t)>& deliver);

private:
    const uint32_t m_capacity;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_fill = 0;
};
