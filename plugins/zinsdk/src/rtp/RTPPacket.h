// One RTP packet (RFC 3550) carrying H.264 (RFC 6184). A view wraps the
// caller's buffer for the length of one call; a copy owns its bytes and is
// what the depacketizer stores. Every offset is checked against the packet
// length before use: an invalid packet has IsValid() false and no payload.
#pragma once

#include "AddRefAble.h"

#include <cstdint>

class CRTPPacket : public AddRefAble {
public:
    static constexpr int kHeaderSize = 12;

    // View over `data` (not copied; the caller keeps it alive). A view may
    // live on the stack; stored copies are released through Release().
    CRTPPacket(const uint8_t* data, int length);
    ~CRTPPacket() override;
    // Stored copy of a view's whole buffer, reference count 1.
    static CRTPPacket* Copy(const CRTPPacket& view);

    bool IsValid() const { return m_valid; }
    int TotalLength() const { return m_totalLength; }
    const uint8_t* Data() const { return m_data; }
    // Payload without header, CSRC list, extension and padding.
    const uint8_t* Payload() const { return m_valid ? m_data + m_headerLength : nullptr; }
    int PayloadLength() const { return m_payloadLength; }

    uint16_t Sequence() const;
    uint32_t Timestamp() const;
    uint32_t Ssrc() const;
    bool Marker() const;
    int PayloadType() const;
    // Marks a stored copy as the last packet of its frame.
    void SetMarker();

    // Units of a valid STAP-A payload (counted when the copy is made).
    int AggregatedUnits() const { return m_units; }

private:
    CRTPPacket() = default;
    void Parse();

    const uint8_t* m_data = nullptr;
    uint8_t* m_owned = nullptr;
    int m_totalLength = 0;
    int m_headerLength = 0;
    int m_payloadLength = 0;
    int m_units = 0;
    bool m_valid = false;
};

// Result of checking an RTP payload as H.264 before it is stored.
enum class H264PayloadCheck {
    Ok,
    Empty,           // no payload byte
    ShortFragment,   // FU-A shorter than its two header bytes
    BadAggregate,    // STAP-A unit size 0 or past the payload end
};

// Checks the structure the frame builder relies on; counts STAP-A units.
H264PayloadCheck CheckH264Payload(const uint8_t* payload, int length, int* units);
