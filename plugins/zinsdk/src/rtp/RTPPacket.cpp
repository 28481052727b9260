/*
 * Parses an RTP packet into header length and payload length, checking each field against the
 * buffer length, and makes owning copies of parsed views. Parse runs once, in the view
 * constructor. Copy duplicates the bytes and copies the parse results rather than parsing again.
 * The field getters read bytes 1 to 11 of the fixed header directly.
 */
#include "RTPPacket.h"

#include <cstring>

CRTPPacket::CRTPPacket(const uint8_t* data, int length) : m_data(data), m_totalLength(length)
{
    Parse();
}

CRTPPacket::~CRTPPacket()
{
    delete[] m_owned;
}

CRTPPacket* CRTPPacket::Copy(const CRTPPacket& view)
{
    auto* copy = new CRTPPacket;
    // A view with no data gives a copy with null data and the view's length and validity.
    if (view.m_totalLength > 0 && view.m_data != nullptr) {
        copy->m_owned = new uint8_t[static_cast<size_t>(view.m_totalLength)];
        std::memcpy(copy->m_owned, view.m_data, static_cast<size_t>(view.m_totalLength));
    }
    copy->m_data = copy->m_owned;
    copy->m_totalLength = view.m_totalLength;
    copy->m_headerLength = view.m_headerLength;
    copy->m_payloadLength = view.m_payloadLength;
    copy->m_units = view.m_units;
    copy->m_valid = view.m_valid;
    return copy;
}

void CRTPPacket::Parse()
{
    m_valid = false;
    m_payloadLength = 0;
    if (m_data == nullptr || m_totalLength < kHeaderSize)
        return;
    // The top two bits are the RTP version, which must be 2.
    if ((m_data[0] >> 6) != 2)
        return;
    const int csrcCount = m_data[0] & 0x0F;
    // Each CSRC entry is 4 bytes, so a CSRC count of 2 puts the payload or extension at offset 20.
    int offset = kHeaderSize + 4 * csrcCount;
    if (offset > m_totalLength)
        return;
    if (m_data[0] & 0x10) {
        if (offset + 4 > m_totalLength)
            return;
        // The extension length counts 32-bit words after its 4-byte header. For example, a length
        // of 1 advances the offset by 8.
        const int words = (m_data[offset + 2] << 8) | m_data[offset + 3];
        offset += 4 + 4 * words;
        if (offset > m_totalLength)
            return;
    }
    int end = m_totalLength;
    if (m_data[0] & 0x20) {
        // The last byte counts the padding, itself included.
        const int padding = m_data[m_totalLength - 1];
        // Padding of 0, or padding reaching into the header, makes the packet invalid.
        if (padding == 0 || padding > end - offset)
            return;
        end -= padding;
    }
    m_headerLength = offset;
    m_payloadLength = end - offset;
    m_valid = true;
    // Units are counted only for STAP-A (type 24) on dynamic payload types 96 and above; the
    // check's result is not used here.
    if (m_payloadLength > 0 && PayloadType() >= 96 && (m_data[offset] & 0x1F) == 24)
        CheckH264Payload(m_data + offset, m_payloadLength, &m_units);
}

uint16_t CRTPPacket::Sequence() const
{
    return static_cast<uint16_t>((m_data[2] << 8) | m_data[3]);
}

uint32_t CRTPPacket::Timestamp() const
{
    return (uint32_t{m_data[4]} << 24) | (uint32_t{m_data[5]} << 16) | (uint32_t{m_data[6]} << 8) |
           uint32_t{m_data[7]};
}

uint32_t CRTPPacket::Ssrc() const
{
    return (uint32_t{m_data[8]} << 24) | (uint32_t{m_data[9]} << 16) | (uint32_t{m_data[10]} << 8) |
           uint32_t{m_data[11]};
}

bool CRTPPacket::Marker() const
{
    return (m_data[1] & 0x80) != 0;
}

int CRTPPacket::PayloadType() const
{
    return m_data[1] & 0x7F;
}

void CRTPPacket::SetMarker()
{
    // Views are read-only; only an owning copy gets its marker bit set.
    if (m_owned != nullptr)
        m_owned[1] |= 0x80;
}

H264PayloadCheck CheckH264Payload(const uint8_t* payload, int length, int* units)
{
    if (units != nullptr)
        *units = 0;
    if (payload == nullptr || length < 1)
        return H264PayloadCheck::Empty;
    const int type = payload[0] & 0x1F;
    // An FU-A needs its indicator byte and its FU header byte.
    if (type == 28)
        return length < 2 ? H264PayloadCheck::ShortFragment : H264PayloadCheck::Ok;
    if (type == 24) {
        int pos = 1;
        int count = 0;
        if (pos >= length)
            return H264PayloadCheck::BadAggregate;
        while (pos < length) {
            if (pos + 2 > length)
                return H264PayloadCheck::BadAggregate;
            // Each unit is a 2-byte big-endian size followed by that many bytes. For example, the
            // 10-byte payload 24, 0 3, abc, 0 2, de walks pos 1, 6, 10 and counts 2 units.
            const int size = (payload[pos] << 8) | payload[pos + 1];
            pos += 2;
            if (size == 0 || size > length - pos)
                return H264PayloadCheck::BadAggregate;
            pos += size;
            ++count;
        }
        if (units != nullptr)
            *units = count;
    }
    return H264PayloadCheck::Ok;
}
