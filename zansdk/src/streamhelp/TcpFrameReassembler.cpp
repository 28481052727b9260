/*
 * Buffers TCP reads and cuts them into device frames. Each Push appends the read, hands each whole
 * frame behind a valid head to the callback and skips bytes that cannot start a head. It then
 * moves the unfinished rest to the buffer's start for the next read.
 */
#include "TcpFrameReassembler.h"

#include <cstring>
#include <new>

#include "../base/ByteOrder.h"

namespace {

constexpr uint8_t kFrameMark[4] = {0x55, 0x66, 0x77, 0x88};

bool IsFrameHead(const uint8_t* p)
{
    // A head is byte 3, then byte 0, and the mark at offset 12, which is bytes 8-11 of the RTP
    // packet behind the 4-byte head.
    return p[0] == 3 && p[1] == 0 && std::memcmp(p + 12, kFrameMark, sizeof kFrameMark) == 0;
}

} // namespace

bool CTcpFrameReassembler::Open()
{
    m_fill = 0;
    if (m_buffer == nullptr)
        m_buffer.reset(new (std::nothrow) uint8_t[m_capacity]);
    return m_buffer != nullptr;
}

void CTcpFrameReassembler::Close()
{
    m_buffer.reset();
    m_fill = 0;
}

CTcpFrameReassembler::Result CTcpFrameReassembler::Push(const uint8_t* data, uint32_t length,
                                                       const std::function<bool(uint8_t*, uint32_t)>& deliver)
{
    Result result;
    // The >= test means a read exactly as long as the free space is dropped too.
    if (m_buffer == nullptr || length >= m_capacity - m_fill) {
        result.dropped = true;
        return result;
    }
    if (length != 0)
        std::memcpy(m_buffer.get() + m_fill, data, length);
    m_fill += length;

    uint32_t pos = 0;
    // Each pass consumes at least one byte or leaves the loop.
    while (m_fill - pos >= kHeadSize) {
        uint8_t* p = m_buffer.get() + pos;
        const uint32_t available = m_fill - pos;
        if (IsFrameHead(p)) {
            const uint32_t frameLength = byteorder::GetLe16(p + 2);
            // The length counts the 4-byte head, so deliver gets frameLength - 4 bytes; 100 gives
            // 96.
            if (frameLength >= kHeadSize && frameLength < m_capacity) {
                if (frameLength > available)
                    break; // the rest comes with a later read
                ++result.frames;
                if (!deliver(p + 4, frameLength - 4)) {
                    // A stop from deliver also discards the rest of this read.
                    m_fill = 0;
                    return result;
                }
                pos += frameLength;
                continue;
            }
            // A false head: look on from the next byte.
        }
        uint32_t next = 1;
        while (next + kHeadSize <= available && !IsFrameHead(p + next))
            ++next;
        if (next + kHeadSize > available)
            next = available - (kHeadSize - 1); // the last bytes may still begin a head
        result.skipped += next;
        pos += next;
    }
    if (pos != 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + pos, m_fill - pos);
        m_fill -= pos;
    }
    return result;
}
