/*
 * Runs one RTSP link on a separate transport library: OpenConnection creates a library session and
 * records this object under its session number, so the static callbacks can find it.
 * SendHeaderWithRecv starts the session with a URL and a base64 credential, then waits for
 * ProcDescribe to post the stream header. Each data packet passes through ProcData, which honours
 * the pause handshake with PauseRecv, filters sources on transport 3, re-frames on transport 1 and
 * delivers under m_dataLock. Delivery starts paused, so PauseRecv(1) must follow opening.
 * DestroySocket stops the session, and CloseConnection also removes the table entry and destroys
 * it.
 */
#include "rtsp/RtspProtocolInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "link/LinkEnv.h"
#include "log/Log.h"
#include "rtsp/TransUnitMgr.h"
#include "StreamHeaderText.h"
#include "TcpFrameReassembler.h"
#include "ByteOrder.h"

ZAN_IMPLEMENT_POOL_ALLOC(IRtspProtocolInstance, 16, 512)

namespace {

// At most 256 characters of credential text are read, and the encoded form is cut to 256
// characters.
constexpr uint32_t kMaxCredentialText = 256;
constexpr uint32_t kMaxEncodedCredential = 256;
// The longest a pause holds one packet, and the bound on each wait in PauseRecv.
constexpr int64_t kMaxPacketHoldMs = 5000;

// Session number -> link, for the library's callbacks.
std::atomic<IRtspProtocolInstance*> g_sessions[kRtspMaxSessions];

IRtspProtocolInstance* FindLink(int session)
{
    // Out-of-range numbers and empty slots give null, and the callback then returns -1.
    if (session < 0 || session >= kRtspMaxSessions)
        return nullptr;
    return g_sessions[session].load(std::memory_order_acquire);
}

int64_t NowMs()
{
    // A steady clock, so the pause time-outs are not moved by changes of wall-clock time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ICommandInterface* CreateRtsp()
{
    IRtspProtocolInstance* object = new IRtspProtocolInstance;   // null when the pool is full
    if (object == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "Create rtsp instance failed");
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
    }
    return object;
}

// Casts back to the type the object was created as before deleting it.
void ReleaseRtsp(ICommandInterface* object) { delete static_cast<IRtspProtocolInstance*>(object); }

// 0 means the object is an RTSP instance, -1 means it is not.
int IsRtsp(ICommandInterface* object) { return dynamic_cast<IRtspProtocolInstance*>(object) != nullptr ? 0 : -1; }

// Registers the creator while static objects are initialized, so the command table knows RTSP
// before any link is made.
const bool g_registered = [] {
    RegisterRtspCommandInstance();
    return true;
}();

} // namespace

void RegisterRtspCommandInstance()
{
    RegisterCommandInstanceCreator(COMMAND_INSTANCE_RTSP, {&CreateRtsp, &ReleaseRtsp, &IsRtsp});
}

IRtspProtocolInstance::IRtspProtocolInstance()
{
    // The semaphore starts at 0, so the first header wait blocks until ProcDescribe posts.
    LUX_SemCreate(&m_headerReady, 0);
    LUX_MutexCreate(&m_pauseLock);
}

IRtspProtocolInstance::~IRtspProtocolInstance()
{
    // An open session is closed before the semaphore and mutex its callbacks use are destroyed.
    if (m_session.load() != -1)
        CloseConnection();
    LUX_SemDestroy(&m_headerReady);
    LUX_MutexDestroy(&m_pauseLock);
}

int IRtspProtocolInstance::TransportOfLinkType(uint32_t linkType)
{
    // Link type 4 gives transport 1, the only one that re-frames, 6 gives 3, which filters by
    // source, 7 gives 0, 8 gives 4, and any other value gives 2.
    switch (linkType) {
    case 4: return 1;
    case 6: return 3;
    case 7: return 0;
    case 8: return 4;
    default: return 2;
    }
}

int IRtspProtocolInstance::OpenConnection(LinkParam* param)
{
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (m_session.load() != -1) {   // one session per link
        LinkSetLastError(ZAN_ERR_ORDER);
        return -1;
    }
    m_param = *param;
    m_transport = TransportOfLinkType(m_param.linkType);
    // Only the TCP transport re-frames; its stream starts over on each open.
    if (m_transport != 1) {
        m_reassembly.Close();
    } else if (!m_reassembly.Open()) {
        SDK_LOG(LOG_LEVEL_ERR, "Alloc tcp buffer memory[%u] failed", kRtspReassemblySize);
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    if (!mgr.LoadTransUnitLib())
        return -1;

    // The address text and port are used only in log lines.
    char addr[64] = {};
    LUX_GetAddrStringEx(&m_param.deviceAddr, addr, sizeof(addr));
    const unsigned port = LUX_GetAddrPort(&m_param.deviceAddr);
    int session = mgr.CreateSession(&MessageCallBack, &DataCallBack, nullptr);
    // The slot is claimed only when it is empty; a failed compare-and-swap means another link
    // still owns this number.
    IRtspProtocolInstance* expected = nullptr;
    if (session >= kRtspMaxSessions ||
        (session >= 0 && !g_sessions[session].compare_exchange_strong(expected, this))) {
        // A number the table cannot hold, or one still in use: the callbacks
        // could not find this link, so the session is of no use.
        SDK_LOG(LOG_LEVEL_ERR, "rtsp session number %d refused", session);
        mgr.DestroySession(session);
        session = -1;
    }
    if (session < 0) {
        // The library stays loaded: other links may hold sessions, and the
        // final clean-up unloads it.
        SDK_LOG(LOG_LEVEL_ERR, "Create Rtsp Session to[%s:%u] failed", addr, port);
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // The flags are reset before the session number is published, so a reused object starts with
    // no stop and no stale header or source.
    m_stopped.store(0);
    m_headerLength.store(0);
    m_sourceKnown.store(0);
    m_session.store(session, std::memory_order_release);
    m_running.store(1);
    m_pauseRequested.store(1);   // delivers nothing until PauseRecv(1)
    SDK_LOG(LOG_LEVEL_INF, "[%d]rtsp this[%p] CreateSession to[%s:%u] success", session, static_cast<void*>(this), addr,
            port);
    return 0;
}

int IRtspProtocolInstance::SendHeaderWithRecv(uint32_t command, SendBuffer* payload, CommandRecvParam* recv)
{
    const int session = m_session.load();
    if (session == -1 || m_stopped.load() != 0)
        return -1;
    if (recv == nullptr || recv->buffer == nullptr || payload == nullptr || payload->data == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (recv->bufferSize < kRtspHeaderLength) {   // the header would not fit
        LinkSetLastError(ZAN_ERR_NOENOUGH_BUF);
        return -1;
    }
    // The credential is read from the start of the caller's receive buffer, at most
    // min(bufferSize, 256) bytes, and is wiped from the stack right after encoding.
    char text[kMaxCredentialText + 1] = {};
    const uint32_t limit = recv->bufferSize < kMaxCredentialText ? recv->bufferSize : kMaxCredentialText;
    LUX_CopyTextField(text, sizeof text, recv->buffer, limit);
    char* encoded = Base64Encode(0, text);
    std::memset(text, 0, sizeof(text));
    if (encoded == nullptr) {
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // 256 input bytes encode to 344 characters, which this cuts to 256.
    if (std::strlen(encoded) > kMaxEncodedCredential)
        encoded[kMaxEncodedCredential] = '\0';

    // The URL must be text of the given length; the caller's bytes need not end in a zero.
    const uint32_t urlLength = payload->length != 0 ? payload->length : uint32_t(std::strlen(payload->data));
    char* url = static_cast<char*>(std::malloc(urlLength + 1));
    if (url == nullptr) {
        std::free(encoded);
        LinkSetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    std::memcpy(url, payload->data, urlLength);
    url[urlLength] = '\0';

    SDK_LOG(LOG_LEVEL_INF, "[%d]rtsp this[%p] start in", session, static_cast<void*>(this));
    CTransUnitMgr& mgr = CTransUnitMgr::Instance();
    // The encoded credential is wiped and freed whether or not Start succeeds.
    const int rc = mgr.Start(session, url, kRtspUserAgent, m_transport, encoded);
    std::memset(encoded, 0, std::strlen(encoded));
    std::free(encoded);
    std::free(url);
    if (rc != 0) {
        // The library's own error code goes to both the caller's status and the last error.
        const int error = mgr.Corvak_GetLastError();
        recv->status = uint32_t(error);
        LinkSetLastError(uint32_t(error));
        SDK_LOG(LOG_LEVEL_ERR, "[%d]rtsp this[%p] start out err[%d]", session, static_cast<void*>(this), error);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_INF, "[%d]rtsp this[%p] start out", session, static_cast<void*>(this));
    const uint32_t timeout = recv->timeout != 0 ? recv->timeout : LinkRecvTimeOut();
    // A timeout leaves the session started, and the call returns -1; an empty description text
    // never posts, so it ends here too.
    if (LUX_SemTimedWait(&m_headerReady, int32_t(timeout)) != 0) {
        recv->status = ZAN_ERR_NETWORK_RECV_TIMEOUT;
        LinkSetLastError(ZAN_ERR_NETWORK_RECV_TIMEOUT);
        return -1;
    }
    // The length was checked at entry to fit the buffer; the acquire load pairs with the release
    // store in ProcDescribe, so the copied header bytes are complete.
    std::memset(recv->buffer, 0, recv->bufferSize);
    const uint32_t length = m_headerLength.load(std::memory_order_acquire);
    std::memcpy(recv->buffer, m_header, length);
    recv->received = length;
    return 0;
}

int IRtspProtocolInstance::SetConnectParam(LinkParam* param)
{
    if (param == nullptr) {
        LinkSetLastError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Skipped when the caller passes this object's own parameters, which would otherwise be copied
    // onto themselves.
    if (param != &m_param)
        m_param = *param;
    return 0;
}

int IRtspProtocolInstance::SetRecvDataCallBack(RecvDataCallBack callback, void* user)
{
    // The callback and its user pointer change together under the lock that Deliver's callers
    // hold, so a delivery never sees one new and one old.
    CLuxAutoLock lock(m_dataLock);
    m_callback = callback;
    m_user = user;
    return 0;
}

int IRtspProtocolInstance::DestroySocket()
{
    const int session = m_session.load();
    if (session == -1)
        return -1;
    // Clearing both flags lets any waiting pause loop in WaitWhilePaused or PauseRecv exit at its
    // next poll.
    m_running.store(0);
    m_pauseRequested.store(0);
    // Only the first call stops the session; any later call returns 0 without calling the library.
    if (m_stopped.exchange(1) != 0)
        return 0;
    {
        // A delivery already under way finishes before this returns.
        CLuxAutoLock lock(m_dataLock);
    }
    const int rc = CTransUnitMgr::Instance().Stop(session);
    SDK_LOG(LOG_LEVEL_INF, "[%d] Rtsp stop session return %d", session, rc);
    return rc;
}

int IRtspProtocolInstance::CloseConnection()
{
    const int session = m_session.load();
    if (session == -1)
        return -1;
    DestroySocket();
    if (session >= 0 && session < kRtspMaxSessions) {
        IRtspProtocolInstance* self = this;
        // The slot is cleared only while it still points at this object, so a number already taken
        // by another link is left alone.
        g_sessions[session].compare_exchange_strong(self, nullptr);
    }
    CTransUnitMgr::Instance().DestroySession(session);
    // With -1 stored, the destructor and later calls treat the link as closed.
    m_session.store(-1);
    return 0;
}

void IRtspProtocolInstance::WaitWhilePaused()
{
    if (m_running.load() == 0)
        return;
    LUX_MutexLock(&m_pauseLock);
    // The data thread pauses only when a pause is requested and not yet acknowledged; the
    // acknowledgement is what PauseRecv(0) waits for.
    if (m_pauseRequested.load() == 0 || m_pauseAcknowledged.load() != 0) {
        LUX_MutexUnlock(&m_pauseLock);
        return;
    }
    m_pauseAcknowledged.store(1);
    LUX_MutexUnlock(&m_pauseLock);
    const int64_t start = NowMs();
    // The packet is held until resume, stop or 5000 ms; it is then delivered even if the pause
    // still stands, and the next packet pauses again.
    while (m_pauseRequested.load() != 0 && m_running.load() != 0 && NowMs() - start < kMaxPacketHoldMs)
        LUX_Sleep(uint32_t(m_pausePoll));
    LUX_MutexLock(&m_pauseLock);
    m_pauseAcknowledged.store(0);
    LUX_MutexUnlock(&m_pauseLock);
}

int IRtspProtocolInstance::PauseRecv(int resume)
{
    if (m_running.load() == 0)
        return 0;
    // Both waits are bounded: with no packet arriving the data thread never
    // acknowledges, and the caller must not hang on that.
    const int64_t start = NowMs();
    LUX_MutexLock(&m_pauseLock);
    if (resume == 0) {
        // A pause already requested or still acknowledged needs no new request.
        if (m_pauseRequested.load() != 0 || m_pauseAcknowledged.load() != 0) {
            LUX_MutexUnlock(&m_pauseLock);
            return 0;
        }
        m_pauseRequested.store(1);
        LUX_MutexUnlock(&m_pauseLock);
        // Waits for the data thread to acknowledge; with no packets arriving this ends after 5000
        // ms.
        while (m_pauseAcknowledged.load() == 0 && m_running.load() != 0 && NowMs() - start < kMaxPacketHoldMs)
            LUX_Sleep(uint32_t(m_pausePoll));
        return 0;
    }
    if (m_pauseRequested.load() == 0) {
        LUX_MutexUnlock(&m_pauseLock);
        return 0;
    }
    m_pauseRequested.store(0);
    LUX_MutexUnlock(&m_pauseLock);
    // Waits for the data thread to drop its acknowledgement, which it does when it leaves its own
    // wait.
    while (m_pauseAcknowledged.load() != 0 && m_running.load() != 0 && NowMs() - start < kMaxPacketHoldMs)
        LUX_Sleep(uint32_t(m_pausePoll));
    return 0;
}

int IRtspProtocolInstance::EnableCallBack(int flag)
{
    // Only delivery to the callback is switched; packets are still received and consumed.
    m_callbackEnabled.store(flag);
    return 0;
}

int IRtspProtocolInstance::AttachSocket(LinkParam* param, int socket, RecvDataCallBack callback, void* user)
{
    if (param != nullptr && param != &m_param)
        m_param = *param;
    m_session.store(socket);
    SetRecvDataCallBack(callback, user);
    return 0;
}

int IRtspProtocolInstance::MessageCallBack(int session, unsigned int event, void* data, int v1, int v2, int v3)
{
    IRtspProtocolInstance* link = FindLink(session);
    if (link == nullptr)
        return -1;
    // Event 1 carries the description, 11 a source and 62 a heartbeat time-out; the other listed
    // codes are accepted with 0, and any unlisted one gives -1.
    switch (event) {
    case 1:
        return link->ProcDescribe(data);
    case 11:
        link->ProcSource(data);
        return 0;
    case 62:
        link->ProcHeartbeatTimeout();
        return 0;
    case 21: case 22: case 23: case 31: case 41: case 51: case 61: case 71: case 91:
        return 0;
    default:
        return -1;
    }
}

int IRtspProtocolInstance::DataCallBack(int session, int v1, int v2, void* data, int length)
{
    IRtspProtocolInstance* link = FindLink(session);
    if (link == nullptr)
        return -1;
    // An empty or null packet is accepted without delivery.
    if (data == nullptr || length <= 0)
        return 0;
    return link->ProcData(static_cast<const uint8_t*>(data), uint32_t(length));
}

int IRtspProtocolInstance::ProcDescribe(void* data)
{
    const int session = m_session.load();
    if (data == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] rtsp proc_describe pSDPInfo = NULL, failed", session);
        return -1;
    }
    // The description text starts 8 bytes into the event data.
    const char* text = static_cast<const char*>(data) + 8;
    if (text[0] == '\0') {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] proc_describe ConvertStrToStreamHeader fail", session);
        return -1;
    }
    uint8_t header[kRtspHeaderLength] = {};
    // Stops at the end of the text: a short text leaves the rest zero.
    ConvertStrToStreamHeader(text, header);
    SDK_LOG(LOG_LEVEL_INF, "[%d]rtsp this[%p] proc_describe write header", session, static_cast<void*>(this));
    // The header is copied before its length is stored with release and the semaphore posted, so
    // the waiter reads a complete header.
    std::memcpy(m_header, header, sizeof(header));
    m_headerLength.store(kRtspHeaderLength, std::memory_order_release);
    LUX_SemPost(&m_headerReady);
    return 0;
}

void IRtspProtocolInstance::ProcSource(const void* data)
{
    if (data == nullptr)
        return;
    char text[9] = {};
    LUX_CopyTextField(text, sizeof text, data, 8);
    // Up to 8 characters are parsed as hex, e.g. "1A2B3C4D" gives 0x1A2B3C4D; the first report
    // sets the first source, and each later one overwrites the second.
    const uint32_t source = uint32_t(std::strtoul(text, nullptr, 16));
    if (m_sourceKnown.load() == 0) {
        m_firstSource.store(source);
        m_sourceKnown.store(1);
    } else {
        m_secondSource.store(source);
    }
}

void IRtspProtocolInstance::ProcHeartbeatTimeout()
{
    // Anything thrown by the lock or the callback is logged here instead of leaving the library's
    // thread.
    try {
        CLuxAutoLock lock(m_dataLock);
        // The loss is reported as a zero-length delivery with kRtspConnectionLost as its status,
        // over the header buffer.
        if (m_callbackEnabled.load() != 0 && m_callback != nullptr && m_stopped.load() == 0)
            m_callback(m_user, reinterpret_cast<char*>(m_header), 0, kRtspConnectionLost);
    } catch (...) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] rtsp proc_heartbeat_timeout pRtsp->SetReConnect Exception[syserr: %d]",
                m_session.load(), errno);
    }
}

void IRtspProtocolInstance::Deliver(uint8_t* data, uint32_t length, uint32_t status)
{
    // Callers hold m_dataLock, which keeps the callback pair steady and lets DestroySocket wait
    // for this call.
    if (m_callbackEnabled.load() != 0 && m_callback != nullptr && m_stopped.load() == 0)
        m_callback(m_user, reinterpret_cast<char*>(data), length, status);
}

int IRtspProtocolInstance::ProcData(const uint8_t* data, uint32_t length)
{
    // Checked again after the pause and the lock, as a stop can happen while this thread waits on
    // either.
    if (m_stopped.load() != 0)
        return 0;
    WaitWhilePaused();
    CLuxAutoLock lock(m_dataLock);
    if (m_stopped.load() != 0)
        return 0;
    // Once a source is known, transport 3 packets shorter than 12 bytes, or whose big-endian word
    // at bytes 8..11 matches neither known source, are dropped.
    if (m_transport == 3 && m_sourceKnown.load() != 0) {
        if (length < 12)
            return 0;
        const uint32_t source = byteorder::GetBe32(reinterpret_cast<const uint8_t*>(data) + 8);
        if (source != m_firstSource.load() && source != m_secondSource.load())
            return 0;
    }
    if (m_transport == 1) {
        ProcTcpData(data, length);
        return 0;
    }
    // The library's packet is handed on as it is; the receiver must not change it.
    Deliver(const_cast<uint8_t*>(data), length, 0);
    return 0;
}

void IRtspProtocolInstance::ProcTcpData(const uint8_t* data, uint32_t length)
{
    // Each complete frame is delivered as it is found; the lambda returns false to Push once the
    // link has stopped.
    const CTcpFrameReassembler::Result r = m_reassembly.Push(data, length, [this](uint8_t* packet, uint32_t size) {
        Deliver(packet, size, 0);
        return m_stopped.load() == 0;
    });
    // An overflow is logged only while the reassembly buffer is still open.
    if (r.dropped && m_reassembly.IsOpen())
        SDK_LOG(LOG_LEVEL_ERR, "[%d] ProcTcpData buffer[size: %u B] overflow, it should not happen!!!", m_session.load(),
                kRtspReassemblySize);
    if (r.skipped != 0)
        SDK_LOG(LOG_LEVEL_DBG, "[%d] ProcTcpData passed over %u bytes without a frame head, %u buffered",
                m_session.load(), r.skipped, m_reassembly.Buffered());
}
