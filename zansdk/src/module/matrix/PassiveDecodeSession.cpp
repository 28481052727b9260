/*
 * Runs one passive-decode session per pool slot. Init stores the caller's parameters and prebuilds
 * the start request. Start opens the command link, plus a UDP data link when transport is 1, and
 * starts a worker thread; Stop tears all of this down. InputData copies a block into the session
 * buffer, signals the worker, then polls until the worker reports the whole block sent or the wait
 * ends. RecvCallBack hands status records to ProcessStatus, which gives the go-ahead or pauses
 * input, and counts receive time-outs that make the worker re-link. CPassiveDecodeEngine maps the
 * public calls onto slots through its base module.
 */
#include "matrix/PassiveDecodeSession.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "ZANSDK.h"
#include "globalctrl/SdkError.h"
#include "link/CommandTable.h"
#include "link/ProtocolWire.h"
#include "log/Log.h"
#include "login/CommandWithUser.h"
#include "login/DeviceLink.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "protocol/LoginEncoding.h"
#include "ByteOrder.h"

namespace {

using linkwire::GetBe32;
using linkwire::PutBe32;
using sdkerror::SetError;

constexpr uint32_t kThreadStack = 0x40000;
constexpr uint32_t kSendWaitMs = 2000;
constexpr uint32_t kSendWaitStepMs = 2;
constexpr int kWorkerWaitMs = 100;
constexpr int kChunkSendTimeoutMs = 5000;
// Reply statuses of a refused start request that decide whether the worker may re-link later.
constexpr uint32_t kStatusNoPermit = 5;
constexpr uint32_t kStatusNeedWait = 25;

// Zero in either hook means the built-in value: InputData falls back to kSendWaitMs, and LinkToDvr
// leaves the link's receive time-out untouched.
std::atomic<uint32_t> g_sendWaitMs{0};
std::atomic<uint32_t> g_recvTimeoutMs{0};

} // namespace

void SetPassiveDecodeSendWait(uint32_t ms)
{
    g_sendWaitMs.store(ms);
}

void SetPassiveDecodeRecvTimeout(uint32_t ms)
{
    g_recvTimeoutMs.store(ms);
}

ZAN_IMPLEMENT_POOL_ALLOC(CPassiveDecodeSession, 32, kPassiveSessionMax)

CPassiveDecodeSession::~CPassiveDecodeSession()
{
    Fini();
}

// Only records the parameters, the prebuilt start request, the three semaphores and the block
// buffer; no link is opened until Start.
int CPassiveDecodeSession::Init(int index, int userId, int channel, const PassiveDecodeParam* param)
{
    m_index = index;
    m_userId = userId;
    m_channel = channel;
    m_transport = param->wTransport;
    m_port = param->wPort;
    m_streamType = param->byStreamType;
    // An address that is not IPv4 text would put an undefined address on
    // the wire: refused.
    char text[sizeof param->sAddress + 1] = {};
    // The copy goes into a buffer one byte longer, so text stays terminated even when sAddress is
    // filled to its last byte.
    std::memcpy(text, param->sAddress, sizeof param->sAddress);
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    uint8_t* t = m_requestTail;   // request offset k is t[k - 4]
    // Layout by request offset: 4 transport and 6 port (both big-endian), 8..11 the address, 32
    // stream type, 34 always 1; LinkToDvr sets offset 33 once re-linking is allowed.
    byteorder::PutBe16(t, param->wTransport);
    byteorder::PutBe16(t + 2, param->wPort);
    const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);   // network order
    for (int i = 0; i < 4; ++i)
        t[4 + i] = octets[3 - i];
    t[28] = param->byStreamType;
    t[30] = 1;
    if (LUX_SemCreate(&m_semExitThread, 0) != 0 || LUX_SemCreate(&m_semNeedSend, 0) != 0 ||
        LUX_SemCreate(&m_semData, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_semsCreated = true;
    try {
        // The buffer is sized once to the block limit, so InputData can copy any accepted block
        // (at most kPassiveBlockMax - 1 bytes) without reallocating.
        m_localSendBuf.assign(kPassiveBlockMax, 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(LOG_LEVEL_ERR, "CPassiveDecodeSession:: alloc m_localSendBuf memory[%u] failed[syserr: %d]",
                kPassiveBlockMax, errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // Nothing is pending until a block is handed over, so a normal status
    // before the first block sends nothing.
    m_pending = 0;
    return 0;
}

int CPassiveDecodeSession::Fini()
{
    if (m_semsCreated) {
        SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession Session Fini!");
        LUX_SemDestroy(&m_semExitThread);
        LUX_SemDestroy(&m_semNeedSend);
        LUX_SemDestroy(&m_semData);
        m_semsCreated = false;
    }
    // Swapping with an empty vector releases the storage itself, which clear would keep.
    std::vector<uint8_t>().swap(m_localSendBuf);
    return 0;
}

int CPassiveDecodeSession::Start()
{
    if (LinkToDvr() != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession LinkToDvr failed!");
        return -1;
    }
    // From here on every start request, including each re-link, carries 1 at offset 33.
    m_relinkAllowed = 1;
    // With UDP transport the data goes over a second connection to the device on m_port; if that
    // fails, CreateUdpLink closes the command link too.
    if (m_transport == 1 && CreateUdpLink() != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "Passive createudplink failed");
        return -1;
    }
    IncreaseCommandSocketBuffer(DataLink(), 1, 64);
    // The worker starts only after the links exist, so its first DataLink() already sees them; if
    // it cannot start, both links are closed again.
    m_thread = LUX_Thread_Create(&CPassiveDecodeSession::ThreadEntry, this, kThreadStack, 0);
    if (m_thread == nullptr) {
        CloseLinks();
        SDK_LOG(LOG_LEVEL_ERR, "Passive create pThreadProc failed[syserr: %d]", errno);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    PauseCommandRecv(m_tcpLink.load(), 1);
    // m_linkCounted records the increment, so Stop decrements the user's link count only after a
    // full start, and only once.
    GetUserCtrl()->IncLinkNum(MODULE_PASSIVE_DECODE, m_userId);
    m_linkCounted = true;
    return 0;
}

int CPassiveDecodeSession::Stop()
{
    m_stopping = true;
    // Waits up to 3000 ms for inputs already inside the session; m_stopping, set just before,
    // makes their polling loops give up early.
    m_users.CloseAndWait(std::chrono::milliseconds(kSendWaitMs + 1000), "StopPassiveDecode", m_index);
    uint8_t body[4] = {uint8_t(m_channel), 0, 0, 0};
    const int result = SendCommandWithUser(m_userId, kPassiveCmdStop, body, sizeof body, 0);
    // The error code is cleared whatever the stop command returned; only the return value reports
    // its result.
    SetError(0);
    // The worker goes first, so that a re-link it runs cannot open links
    // after they were closed.
    m_exiting = true;
    if (m_thread != nullptr) {
        LUX_SemPost(&m_semExitThread);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
    }
    CloseLinks();
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(MODULE_PASSIVE_DECODE, m_userId);
        m_linkCounted = false;
    }
    m_index = -1;
    return result == 0 ? 0 : -1;
}

int CPassiveDecodeSession::LinkToDvr()
{
    // An open command link is an ordering error, so a re-link must close the old links first, as
    // RelinkToDvr does.
    if (m_tcpLink.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    uint8_t request[kPassiveRequestSize] = {};
    request[0] = uint8_t(m_channel);
    if (m_relinkAllowed.load() != 0)
        m_requestTail[29] = 1;
    std::memcpy(request + 4, m_requestTail, sizeof m_requestTail);
    DeviceLinkOpen open;
    open.userId = m_userId;
    open.command = kPassiveCmdStart;
    open.callback = &CPassiveDecodeSession::RecvCallBack;
    open.owner = this;
    open.body = request;
    open.bodyLength = sizeof request;
    open.clientVersion = kClientVersionCurrent;
    // OpenDeviceLink hands the new link id back through adopt, which stores it under m_linkLock as
    // CloseLinks and CreateUdpLink do; drop closes both links.
    open.adopt = [this](int id) {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_tcpLink = id;
    };
    open.drop = [this] { CloseLinks(); };
    open.keepCommandError = false;
    if (OpenDeviceLink(open) == 0) {
        SDK_LOG(LOG_LEVEL_INF, "CPassiveDecodeSession return ok");
        // The reply's extra value chooses the send mode: mode 1 with stream type 1 lets InputData
        // skip both the announcement and the wait for a normal status.
        m_sendMode = uint8_t(open.replyExtra);
        const uint32_t hook = g_recvTimeoutMs.load();
        if (hook != 0)
            SetCommandRecvTimeOut(m_tcpLink.load(), int(hook));
        return 0;
    }
    SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession start failed, status: %d!", int(open.replyStatus));
    // Whether the worker may try again later depends on the refusal.
    if (open.replyStatus == kStatusNoPermit)
        m_relinkAllowed = 0;
    else if (open.replyStatus == kStatusNeedWait)
        m_relinkAllowed = 1;
    // Any other refusal leaves m_relinkAllowed as it was.
    return -1;
}

int CPassiveDecodeSession::CreateUdpLink()
{
    UserCtrl* users = GetUserCtrl();
    LinkParam p{};
    p.linkType = 1;
    p.command = kPassiveCmdStart;
    p.clientVersion = kClientVersionCurrent;
    // The UDP link uses the device address and version held by the user control, with the port
    // replaced by m_port from the parameters.
    p.deviceVersion = users->GetDeviceVersion(m_userId);
    p.deviceUserId = uint32_t(users->GetDeviceUserID(m_userId));
    users->GetDeviceAddr(m_userId, &p.deviceAddr);
    LUX_SetAddrPort(&p.deviceAddr, m_port);
    uint32_t id = 0;
    if (OpenCommandConnection(&p, nullptr, nullptr, &id) != 0) {
        CloseLinks();
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_udpLink = int(id);
    return 0;
}

void CPassiveDecodeSession::CloseLinks()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    // exchange leaves -1 behind, so each id is closed once even when the drop callback, a re-link
    // and Stop all reach here.
    const int tcp = m_tcpLink.exchange(-1);
    if (tcp != -1)
        CloseCommandConnection(tcp);
    const int udp = m_udpLink.exchange(-1);
    if (udp != -1)
        CloseCommandConnection(udp);
}

int CPassiveDecodeSession::CheckReLink()
{
    uint32_t enable = 0;
    uint32_t interval = 0;
    // With reconnection off the worker gives up at once; otherwise it retries every interval
    // milliseconds.
    GetGlobalCtrl()->GetReconnect(&enable, &interval);
    if (enable == 0)
        return -1;
    SDK_LOG(LOG_LEVEL_DBG, "CheckReLink");
    // A timed-out wait (non-zero) means no stop arrived, so another re-link is tried; a refusal
    // with kStatusNoPermit clears m_relinkAllowed and ends the retries.
    while (m_relinkAllowed.load() != 0 && LUX_SemTimedWait(&m_semExitThread, int32_t(interval)) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "RelinkToDvr");
        if (RelinkToDvr() == 0)
            return 0;
    }
    // A stop that ended the wait is seen again by the worker's next test.
    if (m_exiting.load())
        LUX_SemPost(&m_semExitThread);
    return -1;
}

int CPassiveDecodeSession::RelinkToDvr()
{
    // Old links go first because LinkToDvr refuses while the command link is open; the device
    // address is then resolved again before the new request.
    CloseLinks();
    GetUserCtrl()->ResolveDeviceAddr(m_userId);
    if (LinkToDvr() != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "PassiveDecodeUDPThread udp mode relink tcp failed!");
        return -1;
    }
    if (m_transport == 1 && CreateUdpLink() != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "PassiveDecodeUDPThread udp mode relink udp failed!");
        return -1;
    }
    IncreaseCommandSocketBuffer(DataLink(), 1, 64);
    SDK_LOG(LOG_LEVEL_DBG, "Passive createudplink success");
    return 0;
}

int CPassiveDecodeSession::DoSendPassiveCommand()
{
    const int link = m_tcpLink.load();
    if (link == -1)
        return -1;
    // The announcement is 20 bytes: big-endian 20 at offset 0, the pending block length at offset
    // 4, the rest zero.
    uint8_t header[20] = {};
    PutBe32(header, 20);
    PutBe32(header + 4, m_pending.load());
    SendBuffer content = {reinterpret_cast<char*>(header), sizeof header};
    if (SendCommandContentWithoutRecv(link, &content, kChunkSendTimeoutMs) != 0) {
        SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession DoSendPassiveCommand SendContentWithoutRecv failed!");
        return -1;
    }
    SDK_LOG(LOG_LEVEL_INF, "CPassiveDecodeSession DoSendPassiveCommand return ok!");
    return 0;
}

int CPassiveDecodeSession::DoSendPassiveDecodeData(int link)
{
    if (link == -1)
        return -1;
    uint32_t pending = m_pending.load();
    if (pending == 0)
        return 0;   // nothing handed over: nothing to send, nothing to report sent
    uint32_t offset = 0;
    uint8_t chunk[kPassiveChunk];
    // A 25000-byte block goes out as chunks of 10240, 10240 and 4520 bytes, with m_pending
    // shrinking after each one.
    while (pending > 0) {
        const uint32_t n = pending < kPassiveChunk ? pending : kPassiveChunk;
        std::memcpy(chunk, m_localSendBuf.data() + offset, n);
        offset += n;
        pending -= n;
        m_pending = pending;
        SendBuffer content = {reinterpret_cast<char*>(chunk), n};
        if (SendCommandContentWithoutRecv(link, &content, kChunkSendTimeoutMs) != 0)
            return -1;
    }
    SDK_LOG(LOG_LEVEL_INF, "CPassiveDecodeSession DoSendPassiveDecodeData return ok!");
    // Set only after the last chunk, so a failed chunk leaves InputData polling until its wait
    // runs out.
    m_sent = 1;
    return 0;
}

int CPassiveDecodeSession::InputData(const uint8_t* buffer, uint32_t length)
{
    // length must stay below kPassiveBlockMax, the buffer's size.
    if (buffer == nullptr || length >= kPassiveBlockMax) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // While the device has paused the stream (status 2) or a re-link is under way, input is
    // refused as busy instead of waiting.
    if (m_paused.load() != 0) {
        SetError(ZAN_ERR_BUSY);
        return -1;
    }
    // m_sessionLock lets one input at a time use the buffer; Stop does not take it and relies on
    // m_stopping instead.
    std::lock_guard<std::mutex> lock(m_sessionLock);
    if (m_stopping.load())
        return -1;
    // Cleared before the copy, so a completion left over from an earlier block cannot end this
    // wait.
    m_sent = 0;
    std::memcpy(m_localSendBuf.data(), buffer, length);
    m_pending = length;
    // An unannounced block wakes the sender directly; otherwise the worker first sends the
    // announcement, and the device's normal status then triggers the data.
    if (m_sendMode == 1 && m_streamType == 1) {
        LUX_SemPost(&m_semData);
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "post m_semNeedSend!");
        LUX_SemPost(&m_semNeedSend);
    }
    const uint32_t waitMs = g_sendWaitMs.load() != 0 ? g_sendWaitMs.load() : kSendWaitMs;
    // Polls in 2 ms steps, so the default 2000 ms allows up to 1000 checks; exchange consumes the
    // completion so it counts for this block only.
    for (uint32_t i = 0; i < waitMs / kSendWaitStepMs && !m_stopping.load(); ++i) {
        if (m_sent.exchange(0) != 0)
            return 0;
        LUX_Sleep(kSendWaitStepMs);
    }
    if (m_sent.exchange(0) != 0)
        return 0;
    // The block was not taken: it is not sent later behind the caller's back.
    m_pending = 0;
    return -1;
}

uint32_t CPassiveDecodeSession::ThreadEntry(void* self)
{
    static_cast<CPassiveDecodeSession*>(self)->Worker();
    return 0;
}

void CPassiveDecodeSession::Worker()
{
    SDK_LOG(LOG_LEVEL_DBG, "PassiveDecodeThread thread start!");
    bool relinkFailed = false;
    for (;;) {
        // A zero time-out only tests the exit semaphore, so a posted stop ends the loop at the top
        // of the next pass.
        if (LUX_SemTimedWait(&m_semExitThread, 0) == 0) {
            SDK_LOG(LOG_LEVEL_INF, "PassiveDecodeThread recv m_semExitThread!");
            break;
        }
        // kPassiveTimeDegreeLimit time-outs, or a failure that RecvCallBack raised straight to
        // that limit, trigger a re-link; m_paused refuses input meanwhile.
        if (m_timeDegree.load() >= kPassiveTimeDegreeLimit || relinkFailed) {
            if (m_timeDegree.load() >= kPassiveTimeDegreeLimit)
                SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession timeout!");
            relinkFailed = true;
            m_paused = 1;
            if (CheckReLink() == 0) {
                PauseCommandRecv(m_tcpLink.load(), 1);
                m_paused = 0;
                relinkFailed = false;
                m_timeDegree = 0;
                // After a successful re-link GetDevStatus reports 3 (resume) until the device
                // sends a status of its own.
                m_devStatus = 3;
            }
        }
        // The worker takes m_semNeedSend only in send mode 0 or for stream type 2.
        if (m_sendMode == 0 || m_streamType == 2) {
            if (LUX_SemTimedWait(&m_semNeedSend, kWorkerWaitMs) == 0) {
                SDK_LOG(LOG_LEVEL_INF, "PassiveDecodeThread recv m_semNeedSend!");
                DoSendPassiveCommand();
            }
        }
        // Data goes to DataLink(): the UDP link for transport 1, the command link otherwise.
        if (LUX_SemTimedWait(&m_semData, kWorkerWaitMs) == 0)
            DoSendPassiveDecodeData(DataLink());
        // relinkFailed still set here means CheckReLink failed, so the worker ends and reports
        // kPassiveReLinkExceptionType unless Stop caused the failure.
        if (relinkFailed) {
            if (!m_exiting.load()) {
                SDK_LOG(LOG_LEVEL_DBG, "PassiveDecodeThread exception exit!");
                SendExceptionMessage(kPassiveReLinkExceptionType, m_userId, m_index);
            }
            break;
        }
    }
    SDK_LOG(LOG_LEVEL_DBG, "PassiveDecodeThread thread end!");
}

// Called by the command link with each received buffer or receive error.
int CPassiveDecodeSession::RecvCallBack(void* self, char* data, uint32_t length, uint32_t error)
{
    auto* s = static_cast<CPassiveDecodeSession*>(self);
    SDK_LOG(LOG_LEVEL_INF, "CPassiveDecodeSession RecvDataCallBack enter, nStatus = %u", error);
    if (error == 0) {
        s->ProcessStatus(reinterpret_cast<const uint8_t*>(data), length);
        return 0;
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // Statuses 1, 3 and 5 and unknown statuses reset the count, so re-linking needs
        // kPassiveTimeDegreeLimit time-outs with none of those in between.
        const int degree = ++s->m_timeDegree;
        SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession ZXR_NETWORK_RECV_TIMEOUT nStatus = %d, m_nTimeDegree = %d",
                int(error), degree);
        return 0;
    }
    SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession other nStatus : %d", int(error));
    // Any other error jumps straight to the limit, so the worker re-links on its next pass.
    s->m_timeDegree = kPassiveTimeDegreeLimit;
    // The link is dead: its receive thread stops instead of spinning on it;
    // the worker builds a new one.
    return -1;
}

// Whole 16-byte records only; a shorter rest is ignored.
void CPassiveDecodeSession::ProcessStatus(const uint8_t* data, uint32_t length)
{
    // at never passes length, so the subtraction cannot wrap: a 40-byte buffer yields records at
    // offsets 0 and 16.
    for (uint32_t at = 0; data != nullptr && length - at >= kPassiveStatusSize; at += kPassiveStatusSize) {
        const int status = int(GetBe32(data + at));
        m_devStatus = status;
        SDK_LOG(LOG_LEVEL_DBG, "CPassiveDecodeSession recv dev status : %d,nDatalen : %d,nStatus: %d", status,
                int(length - at), 0);
        switch (status) {
        case 1:
            m_timeDegree = 0;
            m_errorCount = 0;
            // Normal is the go-ahead: it wakes the worker to send the pending block.
            LUX_SemPost(&m_semData);
            SDK_LOG(LOG_LEVEL_DBG, "normal, handle = %d", m_index);
            break;
        case 2:
            // Makes InputData refuse with busy until a resume (3) or a successful re-link clears
            // it.
            m_paused = 1;
            SDK_LOG(LOG_LEVEL_DBG, "pause, handle = %d,len = %d", m_index, int(length));
            break;
        case 3:
            m_timeDegree = 0;
            m_errorCount = 0;
            m_paused = 0;
            SDK_LOG(LOG_LEVEL_DBG, "resume, handle = %d,len = %d", m_index, int(length));
            break;
        case 4:
            // The count is only logged; statuses 1 and 3 reset it.
            SDK_LOG(LOG_LEVEL_DBG, "PASSIVEDECODE_ERROR, error times = %d", ++m_errorCount);
            break;
        case 5:
            m_timeDegree = 0;
            SDK_LOG(LOG_LEVEL_DBG, "heart, handle = %d,len = %d", m_index, int(length));
            break;
        default:
            m_timeDegree = 0;
            SDK_LOG(LOG_LEVEL_DBG, "OTHER STATUS =  %d+++++++++", status);
            break;
        }
    }
}

// ---- engine ------------------------------------------------------------------

int CPassiveDecodeEngine::StartPassiveDecode(int userId, int channel, PassiveDecodeParam* param, int* index)
{
    if (param == nullptr || index == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    *index = -1;
    // Starting is refused with an order error while UseCount is zero.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    const int slot = OpenSession(
        userId, [&](CPassiveDecodeSession* s, int i) { return s->Init(i, userId, channel, param); },
        [](CPassiveDecodeSession* s, int) { return s->Start(); });
    // On failure *index keeps the -1 set above; on success the slot number becomes the caller's
    // handle.
    if (slot < 0)
        return -1;
    *index = slot;
    return 0;
}

int CPassiveDecodeEngine::StopPassiveDecode(int index)
{
    if (CheckSessionIndex(index) != 0)
        return -1;
    return CloseSession(index);
}

int CPassiveDecodeEngine::InputPassiveDecodeData(int index, const void* buffer, uint32_t length)
{
    // An input waits up to seconds for the device's go-ahead, so it runs
    // outside the slot's lock: a stop ends the wait and waits for it.
    return UseSession(index, [&](CPassiveDecodeSession* s) {
        return s->InputData(static_cast<const uint8_t*>(buffer), length);
    });
}

int CPassiveDecodeEngine::GetPassiveDecodeStatus(int index)
{
    // Returns the last status record's value, -1 before any has arrived, or 3 after a re-link.
    return WithSession(index, [](CPassiveDecodeSession* s) { return s->GetDevStatus(); });
}

CPassiveDecodeEngine* GetPassiveDecodeEngine()
{
    // Created on the first call and never deleted.
    static CPassiveDecodeEngine* engine = new CPassiveDecodeEngine();
    return engine;
}

namespace {
struct EngineAtLoad {
    // Creates the engine while the library loads, before any public call is made.
    EngineAtLoad() { GetPassiveDecodeEngine(); }
} g_engineAtLoad;
} // namespace
