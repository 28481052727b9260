/*
 * Builds one frame into pooled CPacket buffers. Begin records kind, rate, size and payload
 * estimate; the first pushData writes the header into a buffer sized for the whole frame, up to
 * kMaxBuffer, and more buffers are taken as each fills. Finalise writes the real payload length
 * into the header and each buffer's kind, position and length into its info area. Reset releases
 * every buffer and is called by Begin and the destructor.
 */
#include "VdFrame.h"

#include "PacketManager.h"
#include "RtpLog.h"

#include <Orvo_Plugin.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include "le_bytes.h"

namespace {

// Width or height / 8 in one byte; a size the byte cannot hold is written as
// 0, the value readers already take as "not known".
uint8_t SizeByte(int pixels)
{
    // Example: 1920 gives 240, 2040 gives 255, and 2048 or more gives 0.
    if (pixels <= 0 || (pixels >> 3) > 0xFF)
        return 0;
    return static_cast<uint8_t>(pixels >> 3);
}

// Local wall-clock time packed by OrvoPackFrameTime; 0 when the conversion fails.
uint32_t PackedNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    return OrvoPackFrameTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec);
}

} // namespace

CVdFrame::CVdFrame()
{
    m_list.reserve(8);
}

CVdFrame::~CVdFrame()
{
    Reset();
}

void CVdFrame::Begin(FRAME_KIND kind, int frameRate, int width, int height, int frameLen)
{
    Reset();
    m_type = kind;
    m_frameRate = frameRate;
    m_width = width;
    m_height = height;
    m_FrameLen = frameLen;
    m_use_len = 0;
    m_headerPending = 1;
}

void CVdFrame::SetSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

// Keeps the filled buffer in m_list and takes a new one of min(bytes, kMaxBuffer); fails on no
// buffer or one of zero capacity.
bool CVdFrame::NextBuffer(int bytes)
{
    if (m_current != nullptr)
        m_list.push_back(m_current);
    m_current = CPacketManager::Allocate(static_cast<size_t>(std::min(bytes, kMaxBuffer)));
    return m_current != nullptr && m_current->GetCapacity() > 0;
}

bool CVdFrame::pushData(const uint8_t* bytes, int length)
{
    if (length <= 0)
        return true;
    // The bound counts payload only; header bytes do not use up the estimate.
    if (m_use_len > m_FrameLen || length > m_FrameLen - m_use_len) {
        RtpLog("CVdFrame::pushData(): line(%d) m_FrameLen=%d m_use_len=%d\r\n", __LINE__,
               m_FrameLen, m_use_len);
        return false;
    }
    if (m_headerPending) {
        const bool key = m_type == FRAME_KIND_KEY;
        const int headerLength = key ? ORVO_KEY_FRAME_HEADER_SIZE : ORVO_FRAME_HEADER_SIZE;
        if (!NextBuffer(m_FrameLen + headerLength))
            return false;
        uint8_t header[ORVO_KEY_FRAME_HEADER_SIZE] = {0, 0, 1, 0};
        if (key) {
            header[3] = ORVO_FRAME_KEY;
            header[4] = ORVO_KEY_FRAME_VERSION;
            header[5] = static_cast<uint8_t>((m_frameRate & 0x1F) | 0x40);
            header[6] = SizeByte(m_width);
            header[7] = SizeByte(m_height);
            le_bytes::PutLe32(header + 8, PackedNow());
            // The estimate stands in the length field until Finalise writes the real length.
            le_bytes::PutLe32(header + 12, static_cast<uint32_t>(m_FrameLen));
        } else {
            header[3] = ORVO_FRAME_VIDEO;
            le_bytes::PutLe32(header + 4, static_cast<uint32_t>(m_FrameLen));
        }
        m_current->Write(header, headerLength);
        m_headerPending = 0;
    }
    while (length > 0) {
        // Each further buffer is sized for the estimate still unused.
        if (m_current->GetFree() == 0 && !NextBuffer(m_FrameLen - m_use_len))
            return false;
        const int n = m_current->Write(bytes, length);
        bytes += n;
        length -= n;
        m_use_len += n;
    }
    return true;
}

void CVdFrame::Finalise()
{
    // Nothing was pushed, so no buffer exists: a non-key frame becomes NONE, a key frame keeps its
    // kind with no buffers.
    if (m_headerPending) {
        if (m_type != FRAME_KIND_KEY)
            m_type = FRAME_KIND_NONE;
        return;
    }
    if (m_current != nullptr) {
        m_list.push_back(m_current);
        m_current = nullptr;
    }
    if (m_list.empty())
        return;
    uint8_t* first = m_list.front()->GetData();
    if (m_type == FRAME_KIND_KEY)
        le_bytes::PutLe32(first + 12, static_cast<uint32_t>(m_use_len));
    else
        le_bytes::PutLe32(first + 4, static_cast<uint32_t>(m_use_len));
    // Buffer position 1 first, 2 last, 3 only, 0 in between; then the byte count.
    for (size_t i = 0; i < m_list.size(); ++i) {
        uint8_t* info = m_list[i]->GetInfo();
        info[0] = m_type;
        // Example: three buffers get 1, 0, 2; a single buffer gets 3.
        info[1] = static_cast<uint8_t>((i == 0 ? 1 : 0) | (i + 1 == m_list.size() ? 2 : 0));
        le_bytes::PutLe32(info + 4, static_cast<uint32_t>(m_list[i]->GetLength()));
    }
}

void CVdFrame::Reset()
{
    for (CPacket* buffer : m_list)
        buffer->Release();
    m_list.clear();
    if (m_current != nullptr) {
        m_current->Release();
        m_current = nullptr;
    }
    m_type = FRAME_KIND_NONE;
    m_headerPending = 0;
    m_FrameLen = 0;
    m_use_len = 0;
}
