/*
 * Runs preview sessions whose connection the device opened towards the client. StartPushedPreview
 * turns the dispatcher's request into a PUSH_PREVIEW_REQUEST on a duplicated descriptor, and the
 * engine's Preview3GStart either opens a new slot or resumes an existing handle before the
 * session's Preview3GStart stores the stream settings and header, brings up the links and, for
 * QoS, a QoS client. Incoming data reaches PushDelivery: UDP packets go to the QoS client (whose
 * output returns through OnQosOutput) or lose their 8-byte head and go straight to the receivers,
 * while RTP-kind TCP data is reassembled by ProcTcpData. A process-wide key table maps UDP keys to
 * session handles, so one UDP link, opened by the first sharing session, can route every sharing
 * session's packets through OnSharedUdpData. ReleasePushState undoes the QoS client, the key
 * entry, the reassembler and any descriptor not yet handed to a link.
 */
#include "preview/PushPreview.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "outsidelib/QosInterface.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "monitor/PushSessionStarters.h"
#include "preview/NetPreview.h"
#include "ByteOrder.h"

namespace {

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// Which session the packets of a key on the shared UDP link belong to.
struct UdpKeyEntry {
    // -1 marks a free entry; EnterKey and HandleOfKey test for it.
    int handle = -1;
    uint32_t key = 0;
};
// One entry per preview slot, indexed by session handle; the one lock guards every entry because
// the shared-link callback reads the table while sessions start and stop.
struct UdpKeyTable {
    std::mutex lock;
    UdpKeyEntry entries[kMaxPreviewSessions];
};
UdpKeyTable& KeyTable()
{
    // Built on the first call; being heap-allocated and never deleted, it is not torn down at
    // process exit.
    static UdpKeyTable* table = new UdpKeyTable();
    return *table;
}

// Enters a session's key; true when no key was registered before it.
bool EnterKey(int handle, uint32_t key)
{
    UdpKeyTable& t = KeyTable();
    std::lock_guard<std::mutex> g(t.lock);
    // first stays true only when every entry is free before the new one is written.
    bool first = true;
    for (const UdpKeyEntry& e : t.entries) {
        if (e.handle != -1) {
            first = false;
            break;
        }
    }
    // The entry lives at its handle's index, so entering the same handle again replaces its old
    // key.
    t.entries[handle] = {handle, key};
    return first;
}

void ClearKey(int handle)
{
    // Out-of-range handles are ignored.
    if (handle < 0 || handle >= kMaxPreviewSessions)
        return;
    UdpKeyTable& t = KeyTable();
    std::lock_guard<std::mutex> g(t.lock);
    t.entries[handle] = UdpKeyEntry{};
}

int HandleOfKey(uint32_t key)
{
    UdpKeyTable& t = KeyTable();
    std::lock_guard<std::mutex> g(t.lock);
    // Entries are scanned in handle order, so if two sessions entered the same key the lower
    // handle receives the packets.
    for (const UdpKeyEntry& e : t.entries) {
        if (e.handle != -1 && e.key == key)
            return e.handle;
    }
    return -1;
}

// The QoS client is created under one process-wide lock.
std::mutex& QosCreateLock()
{
    // Heap-allocated once and never deleted, like the key table.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// Length of the head in front of every UDP payload; OnSharedUdpData reads the key from its bytes
// 4..7.
constexpr uint32_t kUdpHead = 8;

} // namespace

// ---- session ---------------------------------------------------------------

void CNetPreviewSession::ReleasePushState()
{
    DeleteQosConvert();
    // Only pushed UDP sessions entered a key; removing it stops the shared link from routing
    // packets to this handle.
    if (m_push.load() != 0 && m_PreviewPara.previewMode == PRT_UDP)
        ClearKey(m_nSessionIndex.load());
    m_sharedMember = false;
    m_sharedOpener = false;
    m_tcpFrames.Close();
    // The descriptor is still here only if PushLinkToDvr never handed it to a link, so it is
    // closed exactly once.
    if (m_listenSocket >= 0) {
        close(m_listenSocket);
        m_listenSocket = -1;
    }
}

int CNetPreviewSession::Preview3GStart(int index, const PUSH_PREVIEW_REQUEST* request)
{
    if (request == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A resumed session starts over on the new connection but keeps the
    // receivers the application set on its handle.
    ZXR_REAL_DATA_CALLBACK real = nullptr, real2 = nullptr;
    ZXR_STD_DATA_CALLBACK standard = nullptr;
    void *realUser = nullptr, *real2User = nullptr, *standardUser = nullptr;
    // The receivers are read before SessionStop so they can be written back into the new
    // parameters below.
    if (request->reconnect != 0) {
        {
            CLuxAutoLock lock(m_callbackLock);
            real = m_PreviewPara.realData;
            realUser = m_PreviewPara.realDataUser;
            real2 = m_PreviewPara.realData2;
            real2User = m_PreviewPara.realData2User;
            standard = m_PreviewPara.stdData;
            standardUser = m_PreviewPara.stdDataUser;
        }
        SessionStop();
        // The stop leaves the stopping flag set; it is cleared so the restarted session delivers
        // again.
        m_bStopping.store(0, std::memory_order_release);
    }
    m_nSessionIndex = index;
    // The session now owns the descriptor until PushLinkToDvr hands it to a link or
    // ReleasePushState closes it.
    m_listenSocket = request->socket;
    {
        CLuxAutoLock lock(m_callbackLock);
        PREVIEW_PARA& p = m_PreviewPara;
        p.userId = request->userId;
        p.channel = request->channel;
        p.previewMode = uint32_t(request->mode);
        p.streamType = uint32_t(request->streamType);
        p.pushCommand = request->pushCommand;
        p.blocked = 1;  // linked here, not by the command thread
        p.realData = real;
        p.realDataUser = realUser;
        p.realData2 = real2;
        p.realData2User = real2User;
        p.stdData = standard;
        p.stdDataUser = standardUser;
    }
    // Marks a pushed session; ReleasePushState and CreatePreviewQos check it.
    m_push = 1;
    // A length outside 1..100 counts as 0: e.g. 120 gives 0, so no header is copied and the stream
    // kind below reads 0.
    const uint32_t headerLength =
        request->headerLength > 0 && request->headerLength <= 100 ? uint32_t(request->headerLength) : 0;
    // Little-endian at bytes 8..9, read only when 10 or more bytes arrived: bytes 04 00 give 4,
    // which is kPushStreamKindRtp.
    m_streamKind = headerLength >= 10 ? byteorder::GetLe16(request->header + 8) : 0;
    m_pushUdpPort = request->udpPort;
    m_key = request->key;
    m_qosFlag = request->qos;
    // Local option byte 0 equal to 1 turns on the shared UDP link; the session that enters its key
    // into an empty table becomes the opener, which PushSecLinkToDvr uses to open the one link the
    // others reuse.
    if (request->mode == 1) {
        uint8_t options[kLocalOptionsSize] = {};
        GetGlobalCtrl()->GetLocalOptions(options);
        const bool shared = options[0] == 1;
        const bool first = EnterKey(index, request->key);
        m_sharedMember = shared;
        m_sharedOpener = shared && first;
    }
    if (m_streamKind == kPushStreamKindRtp) {
        // RTP-kind streams need the reassembly buffer before any data can arrive.
        if (!m_tcpFrames.Open()) {
            SDK_LOG(LOG_LEVEL_ERR, "Alloc tcp buffer memory[%d] failed", int(kPushTcpBuffer));
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
    }
    {
        CLuxAutoLock lock(m_callbackLock);
        // Exactly one header is active: the RTP kind fills the standard header, every other kind
        // the private one, and the other length is zeroed.
        if (m_streamKind == kPushStreamKindRtp) {
            std::memset(m_stdHeader, 0, sizeof m_stdHeader);
            std::memcpy(m_stdHeader, request->header, headerLength);
            m_nStdHeadLen = headerLength;
            m_nHeadLen = 0;
        } else {
            std::memset(m_privateHeader, 0, sizeof m_privateHeader);
            std::memcpy(m_privateHeader, request->header, headerLength);
            m_nHeadLen = headerLength;
            m_nStdHeadLen = 0;
        }
    }
    if (m_streamKind == kPushStreamKindRtp && CreateStreamConvert() != 0)
        return -1;
    if (MainPreview() != 0)
        return -1;
    // Once the links are up, a later failure closes them before returning.
    if (request->mode == 1 && m_qosFlag != 0 && CreatePreviewQos() != 0) {
        CloseLinks();
        return -1;
    }
    m_commandThread = LUX_Thread_Create(&CommandThreadEntry, this, kPreviewThreadStack, 0);
    if (m_commandThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview start command thread failed[syserr: %d]", index, errno);
        CloseLinks();
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "[%d] Preview3GStart out", index);
    // The link is counted only when IncLinkNum succeeds, and m_linkCounted records that so only a
    // counted link is later released.
    if (GetUserCtrl()->IncLinkNum(kPreviewModuleId, request->userId) == 0)
        m_linkCounted = 1;
    return 0;
}

int CNetPreviewSession::PushLinkToDvr()
{
    // Callable once per start: after a success the command link is set and the descriptor is gone,
    // so a second call gets ZAN_ERR_ORDER.
    if (m_cmdLinkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (m_listenSocket < 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    const int user = m_PreviewPara.userId;
    LinkParam param = {};
    // The stream arrives raw on the device's connection; nothing is sent.
    param.command = kCmdPreviewBase;
    param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
    param.deviceVersion = users->GetDeviceVersion(user);
    param.socket = m_listenSocket;
    // attach makes the link wrap the existing connection instead of opening a new one.
    param.attach = 1;
    users->GetDeviceAddr(user, &param.deviceAddr);
    uint32_t id = 0;
    // A UDP session's stream comes on its data link; this one only carries
    // what the client sends back.
    const bool receives = m_PreviewPara.previewMode == PRT_TCP;
    // In TCP mode OnLinkData receives the stream; in UDP mode the link gets no receive callback.
    if (OpenCommandConnection(&param, receives ? &OnLinkData : nullptr, this, &id) != 0)
        return -1;
    // The link owns the descriptor from here on.
    m_listenSocket = -1;
    m_cmdLinkId = int(id);
    return 0;
}

bool CNetPreviewSession::PushDelivery(char* data, uint32_t length, uint32_t type)
{
    // A false return means this method did not take the data: type 1 always, and TCP data that is
    // not of the RTP kind.
    if (type == 1)
        return false;
    if (m_PreviewPara.previewMode == PRT_UDP) {
        {
            CLuxAutoLock lock(m_qosLock);
            // With a QoS client the whole packet, head included, goes to it; its output comes back
            // through OnQosOutput and its feedback through OnQosFeedback.
            if (m_qosIndex >= 0 && m_qosFlag != 0) {
                CQosOperate::AddPacket(m_qosIndex, reinterpret_cast<const uint8_t*>(data), length);
                return true;
            }
        }
        // The first 8 bytes carry the key; a packet of no more has nothing
        // behind it.
        if (length <= kUdpHead)
            return true;
        // E.g. a 1400-byte packet delivers 1392 bytes starting at offset 8.
        if (m_streamKind == kPushStreamKindRtp)
            DeliverStandardData(data + kUdpHead, length - kUdpHead, type);
        else
            DeliverRaw(data + kUdpHead, length - kUdpHead, type);
        return true;
    }
    if (m_streamKind != kPushStreamKindRtp)
        return false;
    // TCP data of the RTP kind is reassembled into packets first.
    ProcTcpData(data, length);
    return true;
}

void CNetPreviewSession::DeliverRaw(char* data, uint32_t length, uint32_t type)
{
    // The receivers are copied under the lock and called outside it, so application code never
    // runs while m_callbackLock is held; both receivers get the same bytes.
    ZXR_REAL_DATA_CALLBACK real = nullptr, real2 = nullptr;
    void *realUser = nullptr, *real2User = nullptr;
    {
        CLuxAutoLock lock(m_callbackLock);
        real = m_PreviewPara.realData;
        realUser = m_PreviewPara.realDataUser;
        real2 = m_PreviewPara.realData2;
        real2User = m_PreviewPara.realData2User;
    }
    const int handle = m_nSessionIndex.load();
    if (real != nullptr)
        real(handle, type, data, length, realUser);
    if (real2 != nullptr)
        real2(handle, type, data, length, real2User);
}

int CNetPreviewSession::PushSecLinkToDvr()
{
    const int index = m_nSessionIndex.load();
    // Sessions sharing the UDP link get their packets from the one that
    // opened it.
    if (m_sharedMember && !m_sharedOpener)
        return 0;
    UserCtrl* users = GetUserCtrl();
    const int user = m_PreviewPara.userId;
    LinkParam param = {};
    param.command = kCmdPreviewBase + PRT_UDP;
    param.linkType = PRT_UDP;
    param.deviceUserId = uint32_t(users->GetDeviceUserID(user));
    param.deviceVersion = users->GetDeviceVersion(user);
    users->GetDeviceAddr(user, &param.deviceAddr);
    // The port from the push request replaces the port of the device's address.
    LUX_SetAddrPort(&param.deviceAddr, m_pushUdpPort);
    uint32_t id = 0;
    // The opener's link routes each packet by key through OnSharedUdpData; a session of its own
    // uses OnLinkData like the TCP link.
    if (OpenCommandConnection(&param, m_sharedOpener ? &OnSharedUdpData : &OnLinkData, this, &id) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview push udp link failed", index);
        return -1;
    }
    m_dataLinkId = int(id);
    // The opener's link carries every sharing session's packets, so its socket buffer is raised.
    if (m_sharedOpener)
        IncreaseCommandSocketBuffer(int(id), 1, 1024);
    return 0;
}

int CNetPreviewSession::OnSharedUdpData(void*, char* data, uint32_t length, uint32_t error)
{
    // Only data counts here; the link's silence concerns no one session.
    if (error != 0 || data == nullptr || length < kUdpHead)
        return 0;
    // The key is the big-endian word at bytes 4..7: bytes 00 00 01 2C give 300, which HandleOfKey
    // then looks up.
    const uint32_t key = byteorder::GetBe32(reinterpret_cast<const uint8_t*>(data) + 4);
    const int handle = HandleOfKey(key);
    if (handle < 0)
        return 0;
    // A session being stopped holds its slot's lock: its packets are dropped
    // rather than waited for (its stop may be closing this very link).
    LUX_MUTEX_T* lock = CNetPreviewEngine::SlotLock(handle);
    if (lock == nullptr || LUX_MutexTryLock(lock) != 0)
        return 0;
    CNetPreviewSession* session = CNetPreviewEngine::GetSession(handle);
    // The whole packet, head included, is recorded and delivered as type 2, and only while the
    // slot still has a session that is not stopping and a user.
    if (session != nullptr && !session->Stopping() && CNetPreviewEngine::GetSessionUser(handle) != -1) {
        session->WriteRecordData(data, length);
        session->DeliverStreamData(data, length, 2);
    }
    LUX_MutexUnlock(lock);
    // Always 0, whether the packet was delivered or dropped.
    return 0;
}

int CNetPreviewSession::CreatePreviewQos()
{
    const int index = m_nSessionIndex.load();
    // One process-wide lock serializes loading the QoS library and creating clients across
    // sessions.
    std::lock_guard<std::mutex> create(QosCreateLock());
    // QoS exists only for pushed sessions outside TCP mode.
    if (m_push.load() == 0 || m_PreviewPara.previewMode == PRT_TCP)
        return -1;
    CLuxAutoLock lock(m_qosLock);
    // Already created: repeated calls change nothing.
    if (m_qosIndex >= 0)
        return 0;
    // LoadQosLib signals failure with 0.
    if (CQosOperate::LoadQosLib() == 0)
        return -1;
    QOS_CLIENT_PARAM param{&CNetPreviewSession::OnQosFeedback, this, 8, 10, 0};
    const int client = CQosOperate::Create(&param);
    if (client < 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] preview create stream qos failed[syserr: %d]", index, errno);
        // Each live client holds one library load; this unload and the one in DeleteQosConvert
        // keep loads and unloads paired.
        CQosOperate::UnloadQosLib();
        return -1;
    }
    CQosOperate::SetQosMode(client, 1);
    CQosOperate::SetCbForRawData(client, &CNetPreviewSession::OnQosOutput, this);
    m_qosIndex = client;
    return 0;
}

void CNetPreviewSession::DeleteQosConvert()
{
    CLuxAutoLock lock(m_qosLock);
    if (m_qosIndex < 0)
        return;
    SDK_LOG(LOG_LEVEL_DBG, "[%d] DeleteQosConvert", m_nSessionIndex.load());
    // The client is destroyed before the library holding it is unloaded.
    CQosOperate::Destroy(m_qosIndex);
    m_qosIndex = -1;
    CQosOperate::UnloadQosLib();
}

void CNetPreviewSession::OnQosFeedback(int32_t, const uint8_t* data, uint32_t length, void* context)
{
    auto* self = static_cast<CNetPreviewSession*>(context);
    // Packets of 8 bytes or fewer carry nothing after the head and are ignored.
    if (self == nullptr || data == nullptr || length <= kUdpHead)
        return;
    const int link = self->m_cmdLinkId.load();
    SendBuffer content{const_cast<char*>(reinterpret_cast<const char*>(data + kUdpHead)), length - kUdpHead};
    // The rest is sent on the command link without waiting for a reply, and dropped while no
    // command link is open.
    if (link != -1)
        SendCommandContentWithoutRecv(link, &content, 0);
}

void CNetPreviewSession::OnQosOutput(int32_t, uint8_t* data, uint32_t length, void* user)
{
    auto* self = static_cast<CNetPreviewSession*>(user);
    if (self == nullptr || data == nullptr || self->Stopping())
        return;
    // Same split by stream kind as PushDelivery, always as type 2.
    if (self->m_streamKind == kPushStreamKindRtp)
        self->DeliverStandardData(reinterpret_cast<char*>(data), length, 2);
    else
        self->DeliverRaw(reinterpret_cast<char*>(data), length, 2);
}

void CNetPreviewSession::ProcTcpData(const char* data, uint32_t length)
{
    const int index = m_nSessionIndex.load();
    const CTcpFrameReassembler::Result r =
        m_tcpFrames.Push(reinterpret_cast<const uint8_t*>(data), length, [this](uint8_t* packet, uint32_t size) {
            DeliverStandardData(reinterpret_cast<char*>(packet), size, 2);
            return true;
        });
    if (!r.dropped)
        return;
    // Two causes of a drop are told apart: a full reassembler, or one that was never opened.
    if (m_tcpFrames.IsOpen())
        SDK_LOG(LOG_LEVEL_ERR, "[%d] ProcTcpData block of %u bytes dropped", index, length);
    else
        SDK_LOG(LOG_LEVEL_ERR, "[%d] ProcTcpData m_pBuffer is null", index);
}

void CNetPreviewSession::DeliverStandardData(char* data, uint32_t length, uint32_t type)
{
    ZXR_STD_DATA_CALLBACK standard = nullptr;
    void* standardUser = nullptr;
    bool raw = false;
    {
        CLuxAutoLock lock(m_callbackLock);
        standard = m_PreviewPara.stdData;
        standardUser = m_PreviewPara.stdDataUser;
        // Whether a raw receiver is set decides below if this data is also converted for it.
        raw = m_PreviewPara.realData != nullptr || m_PreviewPara.realData2 != nullptr;
    }
    uint32_t stdType = type;
    // Type 1 is never re-typed, and at least 2 bytes are needed; the top bit of byte 1 is masked
    // off: 0xE0 gives 96 and so type 4, 0x80 or 0xE2 give type 5, any other value keeps the
    // caller's type.
    if (type != 1 && length >= 2) {
        const uint8_t payload = uint8_t(data[1]) & 0x7F;
        if (payload == 96)
            stdType = 4;
        else if (payload == 0 || payload == 98)
            stdType = 5;
    }
    if (standard != nullptr)
        standard(m_nSessionIndex.load(), stdType, data, length, standardUser);
    // Raw receivers get this data through the stream converter, type 1 excepted.
    if (type != 1 && raw)
        FeedDeliveryConvert(data, length);
}

// ---- engine ----------------------------------------------------------------

int CNetPreviewEngine::Preview3GStart(const PUSH_PREVIEW_REQUEST* request, int* handle)
{
    if (handle == nullptr || request == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // No session will take the descriptor, so it is closed here.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        if (request->socket >= 0)
            close(request->socket);
        return -1;
    }
    // The descriptor belongs to the session once handed to it (its stop or
    // its destruction closes it); refused before that, it is closed here.
    bool taken = false;
    auto refuse = [&] {
        if (!taken && request->socket >= 0)
            close(request->socket);
        return -1;
    };
    // A new session: OpenSession's first callback does nothing, and the second marks the
    // descriptor taken before the session's start runs, so a failing start leaves closing it to
    // the session.
    if (request->reconnect == 0) {
        const int index = OpenSession(
            request->userId, [](CNetPreviewSession*, int) { return 0; },
            [&](CNetPreviewSession* session, int slot) {
                taken = true;
                return session->Preview3GStart(slot, request);
            });
        if (index < 0)
            return refuse();
        *handle = index;
        return 0;
    }
    // On reconnect the handle names the slot to resume.
    const int index = *handle;
    int rc = 0;
    const int found = WithSession(index, [&](CNetPreviewSession* session) {
        // Only the device of the session's own user may take it over.
        if (GetSessionUser(index) != request->userId) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        taken = true;
        rc = session->Preview3GStart(index, request);
        return 0;
    });
    // A missing slot or a different user leaves the descriptor untaken, so refuse closes it.
    if (found != 0)
        return refuse();
    if (rc != 0) {
        // The start's error is saved before CloseSession and set again after it, so the caller
        // sees the start's error and not anything the close sets.
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        CloseSession(index);
        SetError(error);
        return -1;
    }
    return 0;
}

// ---- the dispatcher's starter ----------------------------------------------

uint8_t StartPushedPreview(const PushPreviewRequest& r, int* handle)
{
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    // Each refusal before a session starts is balanced by Fini; a started session keeps its
    // reference until StopPushedPreview.
    if (engine->Init() != 0)
        return kPushStatusModuleRefused;
    // A reconnect may only take over a handle its own user holds.
    if (r.reconnect != 0 && CNetPreviewEngine::GetSessionUser(r.handle) != r.userId) {
        SDK_LOG(LOG_LEVEL_ERR, "push preview reconnect of handle[%d] not owned by user[%d]", r.handle, r.userId);
        engine->Fini();
        return kPushStatusNoUser;
    }
    PUSH_PREVIEW_REQUEST request{};
    request.userId = r.userId;
    request.channel = r.channel;
    // Command 0x30001 gives mode 1; every other command gives mode 0.
    request.mode = r.command == 0x30001 ? 1 : 0;
    request.streamType = r.streamType;
    // The session works on its own descriptor; the dispatcher closes its one.
    request.socket = dup(r.socket);
    request.headerLength = int32_t(r.headerLength);
    // At most 100 header bytes are copied; headerLength keeps the full value and the session
    // treats anything above 100 as 0.
    std::memcpy(request.header, r.header, r.headerLength <= 100 ? r.headerLength : 100);
    request.udpPort = r.udpPort;
    request.reconnect = r.reconnect;
    request.qos = r.qos;
    request.key = r.key;
    request.pushCommand = r.pushCommand;
    if (request.socket < 0) {
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    // A reconnect passes its existing handle; a new session gets -1, which the engine replaces
    // with the slot it opened.
    int index = r.reconnect != 0 ? r.handle : -1;
    if (engine->Preview3GStart(&request, &index) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "2010-11-10 failed bReconnect: %d, nIndex = %d!", r.reconnect, index);
        engine->Fini();
        return kPushStatusModuleRefused;
    }
    *handle = index;
    // Only a new session is announced to the application through the push-preview callback.
    if (r.reconnect != 0)
        return kPushStatusOk;
    ZXR_PUSH_PREVIEW_INFO info{};
    info.lChannel = r.channel;
    info.byStreamType = r.streamType;
    info.byLinkMode = uint8_t(request.mode);
    info.byReconnect = r.reconnect;
    info.wDevicePort = r.udpPort;
    info.byValue16 = r.qos;
    info.byValue17 = r.pushCommand;
    info.dwKey = r.key;
    CMessCallBack* holder = GetMsgCallBackInstance();
    if (holder == nullptr || holder->ProcessPushPreviewCallBack(r.userId, index, &info) != 0)
        return kPushStatusAppRefused;
    return kPushStatusOk;
}

void StopPushedPreview(int handle)
{
    CNetPreviewEngine* engine = GetNetPreviewEngine();
    engine->PreviewStop(handle);
    // Releases the engine reference taken by StartPushedPreview.
    engine->Fini();
}
