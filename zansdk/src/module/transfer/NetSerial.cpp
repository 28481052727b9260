/*
 * Runs a serial-port pass-through to a device. Start follows the format session's pattern: a push
 * request, or a direct SerialStart that opens the link, arms its time-out and starts the send
 * thread. Send is called on the caller's thread. It hands data to the send thread through
 * m_pending and m_sendSem, then waits on m_sendFiniSem. The send thread splits the data into
 * port-tagged packets. When it is idle and the time-out count has reached the limit, it relinks
 * the session. Received frames go to the user's callbacks from HandlePacket. m_stop, set first by
 * Stop, ends every one of these paths.
 */
#include "transfer/NetSerial.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "transfer/NetFormat.h"
#include "transfer/TransferCommon.h"

using transfer::GetBe32;
using transfer::LastError;
using transfer::PutBe16;
using transfer::PutBe32;
using transfer::SetError;

namespace {

// Together these bound one Send's wait to 36 × 100 ms = 3.6 s. The step is also the send thread's
// idle poll.
constexpr int kSendWaitStepMs = 100;
constexpr int kSendWaitSteps = 36;

} // namespace

CNetSerialSession::~CNetSerialSession()
{
    Fini();
}

int CNetSerialSession::Prepare(int index, const SerialStartParam& param)
{
    m_index = index;
    m_param = param;
    // The mutexes are created unchecked. m_lockCreated tells Fini that there is something to
    // destroy.
    LUX_MutexCreate(&m_sendLock);
    LUX_MutexCreate(&m_pendingLock);
    m_lockCreated = true;
    if (LUX_SemCreate(&m_stopSem, 0) != 0 || LUX_SemCreate(&m_sendSem, 0) != 0 ||
        LUX_SemCreate(&m_sendFiniSem, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CNetSerialSession::Begin()
{
    UserDeviceInfo info = {};
    if (GetUserCtrl()->GetDeviceInfo(m_param.userId, &info) != 0)
        return -1;
    // The push body is laid out as [BE u32 port][BE u16 slot index][2 zero bytes].
    if (info.pushFlag == 1) {
        uint8_t body[8] = {};
        PutBe32(body, m_param.port);
        PutBe16(body + 4, uint16_t(m_index));
        return SendTransferPushRequest(m_param.userId, m_param.command, body, sizeof body);
    }
    return SerialStart();
}

int CNetSerialSession::Attach(int user, int socket)
{
    // A socket for another user, or for a session already linked, is refused with -2 and leaves
    // the session untouched.
    if (user != m_param.userId || m_linkId.load() != -1) {
        SetError(ZAN_ERR_PARAMETER);
        return -2;
    }
    m_attached = 1;
    m_socket = socket;
    return SerialStart();
}

int CNetSerialSession::SerialStart()
{
    if (OpenLink() != 0)
        return -1;
    // Takes the time-out count that triggers a relink. A limit of 0 turns relinking by time-out
    // off.
    m_timeoutLimit = transfer::ArmLinkTimeout(m_linkId.load());
    return transfer::StartSendThread(&SendThread, this, "serial", m_index, m_thread, m_linkId, MODULE_SERIAL,
                                     m_param.userId, m_linkCounted);
}

int CNetSerialSession::OpenLink()
{
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint32_t connectTime = 0, tries = 0;
    // The global connect time becomes this link's connect time-out, on the first open and on each
    // relink.
    GetGlobalCtrl()->GetConnectTime(&connectTime, &tries);
    uint8_t body[4];
    PutBe32(body, m_param.port);
    transfer::LinkOpen open(m_param.userId, m_param.command, &OnData, this, m_linkId);
    open.body = body;
    open.bodyLength = sizeof body;
    open.connectTimeout = connectTime;
    open.socket = m_socket;
    open.attach = m_attached != 0;
    // Gives the open the session's stop flag.
    open.stop = &m_stop;
    return OpenDeviceLink(open);
}

int CNetSerialSession::Send(uint32_t port, const void* data, uint32_t length)
{
    if (data == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d] SerialSend in,nLen[%d]", m_index, int(length));
    LUX_MutexLock(&m_sendLock);
    // Sends are refused while a relink is running or after it failed, and once the session is
    // stopping.
    if (m_relinking.load() != 0 || m_stop.load() != 0) {
        LUX_MutexUnlock(&m_sendLock);
        SetError(ZAN_ERR_NETWORK_SEND);
        return -1;
    }
    // Cleared before the handover. Only a DoSendData that sent every chunk sets it back to 1.
    m_sent.store(0);
    LUX_MutexLock(&m_pendingLock);
    m_sendPort = port;
    // The data is copied, so the caller's buffer is free once Send returns.
    m_pending.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    LUX_MutexUnlock(&m_pendingLock);
    LUX_SemPost(&m_sendSem);
    int step = 0;
    // Each step waits 100 ms for the send thread. A relink or a stop ends the wait early.
    for (; step < kSendWaitSteps; ++step) {
        if (LUX_SemTimedWait(&m_sendFiniSem, kSendWaitStepMs) == 0)
            break;
        if (m_relinking.load() != 0 || m_stop.load() != 0)
            break;
    }
    if (step == kSendWaitSteps || m_relinking.load() != 0)
        SDK_LOG(LOG_LEVEL_ERR, "[%d] SerialSend wait m_semSendFini failed,times:%d", m_index, step);
    // Read while m_sendLock is still held, so the flag belongs to this send.
    const int sent = m_sent.load();
    LUX_MutexUnlock(&m_sendLock);
    // A time-out, a stop, a relink or a chunk that failed to send all leave the flag at 0 and fail
    // the call.
    if (sent == 0) {
        SetError(ZAN_ERR_NETWORK_SEND);
        return -1;
    }
    return 0;
}

bool CNetSerialSession::DoSendData()
{
    std::vector<uint8_t> pending;
    uint32_t port = 0;
    LUX_MutexLock(&m_pendingLock);
    // The swap empties m_pending under its lock, so each handed-over buffer is sent only once.
    pending.swap(m_pending);
    port = m_sendPort;
    LUX_MutexUnlock(&m_pendingLock);
    SDK_LOG(LOG_LEVEL_DBG, "[%d] DoSendData in,m_TmpSendBuf.len[%d]", m_index, int(pending.size()));
    const uint8_t* data = pending.data();
    uint32_t left = uint32_t(pending.size());
    while (left > 0) {
        // For example, 2 × kSerialDataMax + 10 bytes go out as three packets, and the last one's
        // header length is 18.
        const uint32_t take = left < kSerialDataMax ? left : kSerialDataMax;
        // The packet is laid out as [BE u32 take + 8][BE u32 port][data]. m_packet is used only by
        // this thread.
        PutBe32(m_packet, take + 8);
        PutBe32(m_packet + 4, port);
        std::memcpy(m_packet + 8, data, take);
        SendBuffer content = {reinterpret_cast<char*>(m_packet), take + 8};
        // Returns without setting m_sent, so the waiting Send reports a failure.
        if (SendCommandContentWithoutRecv(m_linkId.load(), &content, 0) != 0)
            return false;
        data += take;
        left -= take;
    }
    m_sent.store(1);
    SDK_LOG(LOG_LEVEL_DBG, "[%d] DoSendData out,m_bSendFalg[%d]", m_index, 1);
    return true;
}

uint32_t CNetSerialSession::SendThread(void* self)
{
    static_cast<CNetSerialSession*>(self)->RunSend();
    return 0;
}

void CNetSerialSession::RunSend()
{
    PauseCommandRecv(m_linkId.load(), 1);
    // Runs until m_stop is set or m_stopSem is posted; the semaphore is polled with zero wait.
    while (m_stop.load() == 0 && LUX_SemTimedWait(&m_stopSem, 0) != 0) {
        // After a send, the loop posts the finish and goes straight back to waiting, with no
        // time-out check.
        if (LUX_SemTimedWait(&m_sendSem, kSendWaitStepMs) == 0) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d] SerialSendThread before DoSendData", m_index);
            DoSendData();
            SDK_LOG(LOG_LEVEL_DBG, "[%d] SerialSendThread DoSendData", m_index);
            LUX_SemPost(&m_sendFiniSem);
            continue;
        }
        // HandlePacket counts each receive time-out, and a receive error sets the count straight
        // to the limit.
        if (m_timeoutLimit == 0 || m_timeouts.load() < m_timeoutLimit)
            continue;
        SDK_LOG(LOG_LEVEL_INF, "[%d] SerialSendThread start relink", m_index);
        // Set before the relink starts so that a concurrent Send gives up and new sends are
        // refused.
        m_relinking.store(1);
        const int rc = Relink();
        if (rc == 0) {
            SDK_LOG(LOG_LEVEL_INF, "[%d] SerialSendThread relink success", m_index);
            // Applied again to the new link's id.
            PauseCommandRecv(m_linkId.load(), 1);
            m_timeouts.store(0);
            m_relinking.store(0);
            // Reported once sends are accepted again.
            if (m_stop.load() == 0)
                SendExceptionMessage(ZAN_EXCEPTION_SERIALRECONNECTFAIL, m_param.userId, m_index);
            continue;
        }
        // -2 means an attached session or reconnecting switched off; -1 means the session was
        // stopped during the retries.
        if (rc == -2) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] SerialSendThread notsupport relink", m_index);
            if (m_stop.load() == 0)
                SendExceptionMessage(ZAN_EXCEPTION_SERIAL, m_param.userId, m_index);
        } else {
            SDK_LOG(LOG_LEVEL_ERR, "[%d] SerialSendThread relink exception", m_index);
        }
        // The relinking flag stays: later sends fail with error 8.
        break;
    }
}

// 0 relinked; -2 relinking not possible; -1 stopped.
int CNetSerialSession::Relink()
{
    uint32_t enabled = 0, interval = 0;
    GetGlobalCtrl()->GetReconnect(&enabled, &interval);
    // An attached link came from a socket the device opened, so it cannot be reopened from here.
    if (m_attached != 0)
        return -2;
    if (enabled == 0) {
        CloseCommandConnection(m_linkId.exchange(-1));
        return -2;
    }
    // Each try reports the reconnect, resolves the device address again, closes the old link and
    // opens a new one.
    while (m_stop.load() == 0) {
        SendExceptionMessage(ZAN_EXCEPTION_SERIALRECONNECT, m_param.userId, m_index);
        LUX_ADDR_T addr = {};
        GetUserCtrl()->GetDeviceAddr(m_param.userId, &addr);
        char text[64] = {};
        LUX_GetAddrStringEx(&addr, text, sizeof text);
        SDK_LOG(LOG_LEVEL_INF, "Serial port [%d] reconnect to dvr[%s:%u]!", m_index, text,
                unsigned(LUX_GetAddrPort(&addr)));
        GetUserCtrl()->ResolveDeviceAddr(m_param.userId);
        const int old = m_linkId.exchange(-1);
        if (old != -1)
            CloseCommandConnection(old);
        if (OpenLink() == 0)
            return 0;
        // Waits interval + 1 ms between tries; for example, an interval of 3000 gives 3001 ms. A
        // post means stop, so it is put back for the next wait on m_stopSem.
        if (LUX_SemTimedWait(&m_stopSem, int32_t(interval + 1)) == 0) {
            LUX_SemPost(&m_stopSem);
            return -1;
        }
    }
    return -1;
}

int CNetSerialSession::OnData(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CNetSerialSession*>(user)->HandlePacket(reinterpret_cast<const uint8_t*>(data), length,
                                                                error);
}

int CNetSerialSession::HandlePacket(const uint8_t* data, uint32_t length, uint32_t error)
{
    // Once stopping, every frame is refused.
    if (m_stop.load() != 0)
        return -1;
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // Atomic because the send thread reads the count to decide on a relink.
        const uint32_t count = m_timeouts.fetch_add(1) + 1;
        SDK_LOG(LOG_LEVEL_DBG, "Serial port [%d] recv timeout [%d]!", m_index, int(count));
        return 0;
    }
    if (error != 0) {
        m_timeouts.store(m_timeoutLimit);
        SDK_LOG(LOG_LEVEL_ERR, "Serial port [%d] recv error[%d]!", m_index, int(error));
        return -1;
    }
    // Frames shorter than their header carry no data to hand out.
    const bool channel = m_param.command == kCmdSerialChannel;
    // A channel frame needs 12 bytes (type and channel words); a port frame needs 8.
    if (length < (channel ? 12u : 8u))
        return 0;
    const uint32_t type = GetBe32(data + 4);
    // Only types 2 and 20 count as signs of life and reset the time-out count.
    if (type == 2 || type == 20)
        m_timeouts.store(0);
    if (channel) {
        // Type 57 is reported with flag 1. The channel sits at offset 8 and data starts at 12, so
        // a 40-byte frame hands out 28 bytes.
        if ((type == 20 || type == 57) && m_param.channelCallback != nullptr)
            m_param.channelCallback(m_index, GetBe32(data + 8), type == 57 ? 1 : 0, data + 12, length - 12,
                                    m_param.portUser);
    } else if (type == 20) {
        // A port data frame goes to both callbacks, with the payload from offset 8.
        if (m_param.dataCallback != nullptr)
            m_param.dataCallback(m_index, data + 8, length - 8, m_param.dataUser);
        if (m_param.portCallback != nullptr)
            m_param.portCallback(m_index, m_param.port, data + 8, length - 8, m_param.portUser);
    }
    return 0;
}

int CNetSerialSession::Stop()
{
    // Set first so that HandlePacket drops frames, Send refuses, and the send thread and relink
    // loop wind down.
    m_stop.store(1);
    // The wake of m_sendFiniSem ends a send's wait at once; its sent flag
    // stays clear, so it fails as a send. An attach runs to its end. Both
    // are out before the link and the send thread go.
    if (m_sendFiniSem != nullptr)
        LUX_SemPost(&m_sendFiniSem);
    // Waits up to 3.6 s + 1 s, enough for one full Send wait to finish.
    m_users.CloseAndWait(std::chrono::milliseconds(kSendWaitStepMs * kSendWaitSteps + 1000), "StopSerial", m_index);
    // Posts m_stopSem, joins the send thread and closes the link; only then may Fini destroy the
    // semaphores.
    transfer::StopSessionLink(m_linkId, {&m_stopSem}, &m_thread, MODULE_SERIAL, m_param.userId, m_linkCounted);
    return 0;
}

int CNetSerialSession::Fini()
{
    // The semaphores go first. The mutexes are destroyed only if Prepare created them.
    transfer::DestroySems({&m_stopSem, &m_sendSem, &m_sendFiniSem});
    if (m_lockCreated) {
        LUX_MutexDestroy(&m_sendLock);
        LUX_MutexDestroy(&m_pendingLock);
    }
    m_lockCreated = false;
    return 0;
}

int CNetSerialEngine::StartSerial(const SerialStartParam* param, int* handle)
{
    if (param == nullptr || handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *handle = -1;
    // The handle is cleared to -1 before the start, so it does not keep an earlier value when the
    // start fails.
    return transfer::StartSession<SerialModule>(
        param->userId, handle, [&](CNetSerialSession* s, int slot) { return s->Prepare(slot, *param); },
        [](CNetSerialSession* s) { return s->Begin(); });
}

int CNetSerialEngine::SerialSend(int handle, uint32_t port, const void* data, uint32_t length)
{
    // The session's own send lock serialises the sends. A send waits up to
    // seconds for the send thread, so it runs outside the slot's lock: a
    // close stops the session, which ends the wait, and waits for it.
    return UseSession(handle, [&](CNetSerialSession* session) { return session->Send(port, data, length); });
}

// Hands a push-mode device's connect-back socket to the session named by `handle`.
int CNetSerialEngine::Serial3GStart(int user, int handle, int socket)
{
    return transfer::AttachSession<SerialModule>(handle,
                                                 [&](CNetSerialSession* s) { return s->Attach(user, socket); });
}

// Returns the process-wide engine. It is created on first use and never freed.
CNetSerialEngine* GetNetSerialEngine()
{
    static CNetSerialEngine* engine = new CNetSerialEngine();
    return engine;
}
