/*
 * Builds the configuration requests that the GUI posts to the bus, keeps what ties their replies
 * back to the callers, and turns replies into signals. A caller's buffer becomes a registry copy
 * whose token travels in payload 4. Decoder tour reads are remembered by that token in m_tourReads
 * and device reads by sequence number in m_configReads, both under m_lock. OnReply writes a tour
 * read back through a call queued to the controller's thread, while a device read waits in the
 * registry for TakeDevConfig. Tour requests also carry a counter token in payload 5, which their
 * signals bring back.
 */
#include "logic/configurehandle.h"

#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "logic/mainwindowops.h"
#include "logic/realplayhandle.h"
#include "logic/configuremdl.h"
#include "logic/runtimeregistry.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The single instance: the mutex serialises creation and release, so two first calls never make
// two instances.
std::atomic<CConfigureHandle*> g_instance{nullptr};
std::mutex g_instanceLock;

constexpr int kPayloadBuffer = 4;
// The token of a decoder tour read or write, which its answer brings back.
constexpr int kPayloadToken = 5;

// Without a window-operations instance the record is dropped and nothing is posted.
void Post(CMD_MSG* m)
{
    if (CMainWindowOps* ops = CMainWindowOps::Instance())
        ops->PostCommand(m);
}

// A registry copy of the caller's bytes; 0 when there is none.
int CopyToRegistry(const void* buffer, size_t size)
{
    // Null or empty input makes no copy and yields token 0, which the module treats as having no
    // buffer.
    if (!buffer || size == 0)
        return 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    return CRuntimeRegistry::GetInstance()->AddBuffer(std::vector<unsigned char>(p, p + size));
}

} // namespace

CConfigureHandle* CConfigureHandle::GetInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance.load())
        g_instance.store(new CConfigureHandle);
    return g_instance.load();
}

void CConfigureHandle::ReleaseInstance()
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance.exchange(nullptr);
}

void CConfigureHandle::RefreshChannelName(int32_t devId)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_READ_CHANNEL_NAMES, MSG_REQUEST);
    m.nPayload[6] = devId;
    Post(&m);
}

void CConfigureHandle::GetScreenDivision(int32_t decoderId)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_GET_SCREEN_DIVISION, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    Post(&m);
}

void CConfigureHandle::LinkWall(int32_t sourceDevId, int sourceChannel, int32_t decoderId, int decoderChannel)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_DECODER_OUTPUT, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    m.nPayload[7] = decoderChannel;
    m.nPayload[8] = sourceDevId;
    m.nPayload[9] = sourceChannel;
    Post(&m);
}

void CConfigureHandle::SetScreenDivision(int32_t decoderId, int kind, int window)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_SET_SCREEN_DIVISION, MSG_REQUEST);
    m.nPayload[0] = kind;
    m.nPayload[1] = window;
    m.nPayload[6] = decoderId;
    Post(&m);
}

int CConfigureHandle::NextTourToken()
{
    std::lock_guard lock(m_lock);
    // Counts 1, 2, 3 and wraps from INT32_MAX back to 1, so a token is never 0 or negative.
    m_tourToken = m_tourToken >= INT32_MAX ? 1 : m_tourToken + 1;
    return m_tourToken;
}

int CConfigureHandle::GetDigiChTour(int32_t decoderId, int decoderChannel, void* buffer)
{
    const size_t size = CConfigureMdl::kDecoderConfigSize;
    CMD_MSG m = MakeCmdMsg(REQ_CFG_GET_DECODER_TOUR, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    m.nPayload[7] = decoderChannel;
    m.nPayload[kPayloadToken] = NextTourToken();
    // The copy starts as the caller's bytes: a one-channel read changes only
    // that channel's record.
    m.nPayload[kPayloadBuffer] = CopyToRegistry(buffer, size);
    if (m.nPayload[kPayloadBuffer] > 0) {
        std::lock_guard lock(m_lock);
        // Keyed by the registry token, which the reply's request record brings back in payload 4.
        m_tourReads[m.nPayload[kPayloadBuffer]] = {buffer, size, decoderChannel};
    }
    // Without a copy the module answers -1, which the pages see as usual.
    Post(&m);
    return m.nPayload[kPayloadToken];
}

int CConfigureHandle::SetDigiChTour(int32_t decoderId, int decoderChannel, const void* buffer)
{
    CMD_MSG m = MakeCmdMsg(REQ_CFG_SET_DECODER_TOUR, MSG_REQUEST);
    m.nPayload[6] = decoderId;
    m.nPayload[7] = decoderChannel;
    m.nPayload[kPayloadToken] = NextTourToken();
    m.nPayload[kPayloadBuffer] = CopyToRegistry(buffer, CConfigureMdl::kDecoderConfigSize);
    Post(&m);
    return m.nPayload[kPayloadToken];
}

int CConfigureHandle::GetDevConfig(int32_t devId, int channel, int type, void* buffer, int size, int extra)
{
    // A size of zero or less, or a failed copy, posts nothing.
    const int token = size > 0 ? CopyToRegistry(buffer, size_t(size)) : 0;
    if (token <= 0)
        return -1;
    CMD_MSG m = MakeCmdMsg(REQ_CFG_READ_CONFIG, MSG_REQUEST);
    m.nPayload[0] = extra;
    m.nPayload[1] = channel;
    m.nPayload[kPayloadBuffer] = token;
    m.nPayload[6] = devId;
    m.nPayload[7] = type;
    {
        // Held across the post so that the reply cannot look before the entry.
        std::lock_guard lock(m_lock);
        Post(&m);
        // The sequence number is read from the record after the post. The reply's request carries
        // the same number, and the host later passes it to TakeDevConfig.
        m_configReads[m.nSeqNo] = token;
    }
    return m.nSeqNo;
}

int CConfigureHandle::SetDevConfig(int32_t devId, int channel, int type, const void* buffer, int size, int extra)
{
    const int token = size > 0 ? CopyToRegistry(buffer, size_t(size)) : 0;
    if (token <= 0)
        return -1;
    CMD_MSG m = MakeCmdMsg(REQ_CFG_WRITE_CONFIG, MSG_REQUEST);
    m.nPayload[0] = extra;
    m.nPayload[1] = channel;
    m.nPayload[kPayloadBuffer] = token;
    m.nPayload[6] = devId;
    m.nPayload[7] = type;
    // No entry is kept: the module takes the write's copy itself, and the host gets no bytes back.
    Post(&m);
    return m.nSeqNo;
}

int CConfigureHandle::TakeDevConfig(int seqNo, void* buffer, int size)
{
    std::lock_guard lock(m_lock);
    auto it = m_configReads.find(seqNo);
    if (it == m_configReads.end())
        return -1;
    std::vector<unsigned char> data;
    // This fails while the module still has the copy lent for its run; the entry stays, so a later
    // call can try again.
    if (!CRuntimeRegistry::GetInstance()->TakeBuffer(it->second, &data))
        return -1;  // still with the module
    m_configReads.erase(it);
    if (buffer && size > 0)
        std::memcpy(buffer, data.data(), std::min(data.size(), size_t(size)));
    return 0;
}

void CConfigureHandle::ForgetBuffer(const void* buffer)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_tourReads.begin(); it != m_tourReads.end();) {
        if (it->second.buffer == buffer) {
            // The copy is freed now. The answer that comes later finds no entry, writes nothing
            // and still emits its signal.
            CRuntimeRegistry::GetInstance()->ReleaseBuffer(it->first);
            it = m_tourReads.erase(it);
        } else {
            ++it;
        }
    }
}

void CConfigureHandle::FinishDigiChTour(int bufferToken, int token, bool ok)
{
    PendingRead read;
    {
        std::lock_guard lock(m_lock);
        auto it = m_tourReads.find(bufferToken);
        if (it != m_tourReads.end()) {
            read = it->second;
            m_tourReads.erase(it);
        }
    }
    std::vector<unsigned char> data;
    // Taking the copy also removes it from the registry, whether or not its bytes are used below.
    const bool taken = bufferToken > 0 && CRuntimeRegistry::GetInstance()->TakeBuffer(bufferToken, &data);
    // Bytes are written only on success, into a buffer that is still registered, and only when the
    // copy is at least the size the read was made for.
    if (ok && taken && read.buffer && data.size() >= read.size) {
        // Reads of several outputs may be under way into one list: each
        // answer brings its own output's record only, the rest of its copy
        // is as old as the request.
        const size_t record = CConfigureMdl::kDecoderRecordSize;
        if (read.channel >= 0 && read.channel < CConfigureMdl::kDecoderChannels) {
            // For example, channel 2 starts at byte 4 + 2 × kDecoderRecordSize: the records follow
            // the first 4 bytes in channel order.
            const size_t at = 4 + size_t(read.channel) * record;
            std::memcpy(static_cast<unsigned char*>(read.buffer) + at, data.data() + at, record);
        } else {
            std::memcpy(read.buffer, data.data(), read.size);
        }
    }
    // Emitted in every case, also when nothing was copied, so a waiting page always hears back.
    emit updateDigiChTourCfg(ok, token);
}

void CConfigureHandle::LoginDevice(int32_t devId)
{
    // Device login goes through the live-view controller.
    CRealPlayHandle::GetInstance()->LoginDevice(devId);
}

void CConfigureHandle::OnDeviceLogined(int32_t devId)
{
    // Every logged-in device gets a screen-division read; the reply path stores the result under
    // the device's id.
    GetScreenDivision(devId);
    emit sig_deviceLogined(long(devId));
}

int CConfigureHandle::OnReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    switch (request.nCmdCode) {
    case REQ_CFG_READ_CHANNEL_NAMES:
        if (reply.nResult == 0)
            emit sig_RefreshChannelName(long(request.nPayload[6]));
        break;
    case REQ_CFG_GET_DECODER_TOUR: {
        // The caller's buffer is written on the thread it lives on.
        const int bufferToken = request.nPayload[kPayloadBuffer];
        const int token = request.nPayload[kPayloadToken];
        // The module answers a successful tour read with 1, not 0.
        const bool ok = reply.nResult == 1;
        // The lambda carries only integers. When the reply runs on another thread, the call is
        // queued to this object's thread, where the caller's buffer lives.
        QMetaObject::invokeMethod(this, [this, bufferToken, token, ok] { FinishDigiChTour(bufferToken, token, ok); });
        break;
    }
    case REQ_CFG_SET_DECODER_TOUR:
        // Normally the module took the copy; one it refused early is freed.
        CRuntimeRegistry::GetInstance()->ReleaseBuffer(request.nPayload[kPayloadBuffer]);
        // A tour write likewise counts as done only on result 1.
        emit digiChTourSeted(reply.nResult == 1, request.nPayload[kPayloadToken]);
        break;
    case REQ_CFG_DECODER_OUTPUT:
    case REQ_CFG_GET_SCREEN_DIVISION: {
        // Stored whatever the result: 4 for a split screen, 1 otherwise.
        const int32_t decoder = reply.nPayload[6];
        // Payload 1 of a screen-division answer is the division word read from the device: 0
        // stores 1, and any non-zero value stores 4.
        CDataManage::GetInstance()->SetDecoderScreenDiv(decoder, reply.nPayload[1] != 0 ? 4 : 1);
        emit refreshDecodeScreenDiv(ulong(uint32_t(decoder)));
        break;
    }
    default:
        break;
    }
    return 0;
}
