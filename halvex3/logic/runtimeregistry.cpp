/*
 * The registry's state lives in separate stores, each behind its own lock. GUI-bound messages
 * enter an ordered map under rising identifiers and are drained oldest first. GUI requests are
 * kept by sequence number until their reply takes them or an age sweep collects them. The router
 * is made on demand and deleted only once it stops; one that does not stop is parked and tried
 * again by the destructor. Request buffers move between kept, lent and taken, tracked by the
 * `lent` and `released` flags and a running byte total.
 */
#include "logic/runtimeregistry.h"

#include "base/lazyinstance.h"

#include "data/datamanage.h"
#include "data/devicename.h"
#include "media/mediareport.h"
#include "logic/logicmdl.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <cstring>

namespace {
// The single registry behind GetInstance and ReleaseInstance.
CLazyInstance<CRuntimeRegistry> g_registry;
// Normal speed in the 1/1024 units of nSpeed; Reset starts every slot at it.
constexpr int32_t kNormalSpeed = 1024;
}

// ---- CPlayWndInfo -------------------------------------------------------

CPlayWndInfo::CPlayWndInfo(int32_t wndIndex)
    : nWndIndex(wndIndex)
{
    // Reset gives the play fields their values; hWnd, nPlayKind and nSvacShowType keep their
    // in-class start values.
    Reset();
}

// Leaves hWnd, nWndIndex, nPlayKind and nSvacShowType alone but clears the recording, sound, zoom
// and SVAC partner fields too.
void CPlayWndInfo::Reset()
{
    nPlayState = 0;
    nState = 0;
    nOpener = 0;
    nStreamType = 0;
    bReconnect = 0;
    lDevId = 0;
    nChannel = 0;
    nSpeed = kNormalSpeed;
    nRecordType = 0;
    nFileSize = 0;
    nPlayId = 0;
    tStart = 0;
    tEnd = 0;
    tItemStart = 0;
    bByTime = 0;
    bReplied = 0;
    bRecording = 0;
    bSound = 0;
    nFuncMode = 0;
    tOpen = 0;
    nStayTime = 0;
    pPartner = nullptr;
    bPrimary = 0;
    nOpenToken = 0;
}

// Copies the play state only: bRecording, bSound, nFuncMode, pPartner, bPrimary, nPlayKind,
// nSvacShowType, hWnd and nWndIndex stay this window's own, so a partner keeps its link and
// surface.
void CPlayWndInfo::CopyFrom(const CPlayWndInfo* other)
{
    // A null or self source changes nothing.
    if (!other || other == this)
        return;
    nPlayState = other->nPlayState;
    nState = other->nState;
    nOpener = other->nOpener;
    nStreamType = other->nStreamType;
    bReconnect = other->bReconnect;
    lDevId = other->lDevId;
    nChannel = other->nChannel;
    nSpeed = other->nSpeed;
    nRecordType = other->nRecordType;
    nFileSize = other->nFileSize;
    nPlayId = other->nPlayId;
    tStart = other->tStart;
    tEnd = other->tEnd;
    tItemStart = other->tItemStart;
    bByTime = other->bByTime;
    bReplied = other->bReplied;
    tOpen = other->tOpen;
    nStayTime = other->nStayTime;
    nOpenToken = other->nOpenToken;
}

// Same stream type, device and channel; play state and window are not compared, and null is never
// the same.
bool CPlayWndInfo::IsSameSource(const CPlayWndInfo* other) const
{
    return other && nStreamType == other->nStreamType && lDevId == other->lDevId &&
           nChannel == other->nChannel;
}

bool CPlayWndInfo::GetDeviceName(QString* out) const
{
    bool known = false;
    // `out` is written only when the store knows the device.
    const QString name = DeviceName(lDevId, &known);
    if (known && out)
        *out = name;
    return known;
}

// ---- CRuntimeRegistry ----------------------------------------------------

namespace {

// Notification 13: 0 decode port, 6 the player library's error code.
class GuiMediaReporter : public IMediaReporter {
public:
    void DecodeError(int port, int errorCode) override
    {
        // The port rides in the channel field and the error code in the device field.
        CMD_MSG msg = MakeCmdMsg(NTF_DECODE_PASSWORD, MSG_NOTIFY);
        msg.nPayload[kPayloadChannel] = port;
        msg.nPayload[kPayloadDevice] = errorCode;
        // Goes through the inbox limit like any post; a refused post is not retried.
        CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
    }
};

} // namespace


CRuntimeRegistry::CRuntimeRegistry()
{
    // The media layer's reports reach the GUI as bus notifications.
    SetMediaReporter(std::make_shared<GuiMediaReporter>());
    // Group numbers restart per group: slot 40 becomes alarm window 4, slot 46 playback window 1,
    // live slots keep their own number. The playback test comes first because those slots are past
    // the alarm base too.
    for (int i = 0; i < kWndSlotCount; ++i) {
        int index = i;
        if (i >= kPlaybackWndBase)
            index = i - kPlaybackWndBase;
        else if (i >= kAlarmWndBase)
            index = i - kAlarmWndBase;
        m_slots[i] = std::make_unique<CPlayWndInfo>(index);
    }
}

// Default level is critical, so the qCDebug below is silent unless logging rules enable it.
Q_LOGGING_CATEGORY(lcRegistry, "halvex.registry", QtCriticalMsg)

CRuntimeRegistry::~CRuntimeRegistry()
{
    // The reporter goes first, so later decode errors no longer post into this registry.
    SetMediaReporter(nullptr);
    // A bus that does not stop here joins m_logicLeftBehind and gets one more try in the loop
    // below.
    DeleteLogicMdl();
    // A bus left behind at the close whose threads have ended since is freed;
    // one still held stays to the process's end.
    for (CLogicMdl* logic : m_logicLeftBehind) {
        // A bus whose StopAll fails again is never deleted.
        if (logic->StopAll(CLogicMdl::kStopWaitMs))
            delete logic;
    }
}

CRuntimeRegistry* CRuntimeRegistry::GetInstance()
{
    return g_registry.Get();
}

void CRuntimeRegistry::ReleaseInstance()
{
    g_registry.Release();
}

int CRuntimeRegistry::PostGuiMessage(const CMD_MSG* msg)
{
    if (!msg)
        return -1;
    QMutexLocker lock(&m_inboxLock);
    // Replies get extra room: with 65536 waiting a notification is dropped, but replies are still
    // accepted up to 69632.
    if (m_inbox.size() >= (msg->nMsgKind == MSG_REPLY ? kMaxGuiInbox + kGuiReplyRoom : kMaxGuiInbox)) {
        ++m_inboxDropped;
        return -1;
    }
    // Identifiers only rise and the map is ordered, so begin() in TakeFirstGuiMessage is the
    // oldest message.
    const int id = ++m_inboxSeq;
    m_inbox[id] = *msg;
    return id;
}

int CRuntimeRegistry::TakeFirstGuiMessage(CMD_MSG* out)
{
    QMutexLocker lock(&m_inboxLock);
    if (m_inbox.empty())
        return -1;
    auto it = m_inbox.begin();
    *out = it->second;
    m_inbox.erase(it);
    return 0;
}

int CRuntimeRegistry::AddPendingRequest(CMD_MSG* msg)
{
    if (!msg)
        return -1;
    QMutexLocker lock(&m_pendingLock);
    // The number is used up even when the request is refused; e.g. 17 refused leaves the caller
    // holding -17.
    msg->nSeqNo = ++m_requestSeq;
    if (m_pendingRequests.size() >= kMaxPendingRequests) {
        msg->nSeqNo = -msg->nSeqNo;
        return -1;
    }
    // The number and its time are set under one lock, which keeps the map's key order and time
    // order the same.
    m_pendingRequests[msg->nSeqNo] = KeptRequest{*msg, std::chrono::steady_clock::now()};
    return 0;
}

int CRuntimeRegistry::TakePendingRequest(int seqNo, CMD_MSG* out)
{
    QMutexLocker lock(&m_pendingLock);
    auto it = m_pendingRequests.find(seqNo);
    if (it == m_pendingRequests.end())
        return -1;
    *out = it->second.msg;
    m_pendingRequests.erase(it);
    return 0;
}

std::vector<CMD_MSG> CRuntimeRegistry::TakeRequestsKeptBefore(std::chrono::steady_clock::time_point keptBefore)
{
    std::vector<CMD_MSG> out;
    QMutexLocker lock(&m_pendingLock);
    // Numbers and times are taken together under the lock, so the map is in
    // keeping order and the first entry kept in time ends the search.
    auto it = m_pendingRequests.begin();
    // E.g. entries kept at 1 s, 2 s and 5 s with keptBefore 3 s: the first two are returned and
    // erased, and the walk stops at the third.
    for (; it != m_pendingRequests.end() && it->second.kept < keptBefore; ++it)
        out.push_back(it->second.msg);
    m_pendingRequests.erase(m_pendingRequests.begin(), it);
    return out;
}

size_t CRuntimeRegistry::PendingRequestCount()
{
    QMutexLocker lock(&m_pendingLock);
    return m_pendingRequests.size();
}

int CRuntimeRegistry::NextRequestSeq()
{
    // Shares the counter with AddPendingRequest, so no number is handed out twice.
    return ++m_requestSeq;
}

int32_t CRuntimeRegistry::NextOpenToken()
{
    // 31 bits, 0 skipped: a wrap never gives "no open".
    for (;;) {
        // After 0x7FFFFFFF the counter reaches 0x80000000, which masks to 0 and is skipped; the
        // next token is 1.
        const int32_t token = int32_t(++m_openToken & 0x7FFFFFFFu);
        if (token != 0)
            return token;
    }
}

CLogicMdl* CRuntimeRegistry::GetLogicMdl()
{
    QMutexLocker lock(&m_logicLock);
    // Made under the lock, so callers racing here all get the same router.
    if (!m_logic)
        m_logic = new CLogicMdl;
    return m_logic;
}

CLogicMdl* CRuntimeRegistry::ExistingLogicMdl()
{
    QMutexLocker lock(&m_logicLock);
    return m_logic;
}

void CRuntimeRegistry::SetLogicMdl(CLogicMdl* logic)
{
    CLogicMdl* old = nullptr;
    {
        QMutexLocker lock(&m_logicLock);
        old = m_logic;
        m_logic = logic;
    }
    // Installing the router already held keeps it; any other old one is deleted outside the lock.
    if (old != logic)
        delete old;
}

bool CRuntimeRegistry::DeleteLogicMdl(int waitMs)
{
    CLogicMdl* logic = nullptr;
    {
        QMutexLocker lock(&m_logicLock);
        logic = m_logic;
        // Cleared first, so ExistingLogicMdl answers null while the bus is stopping.
        m_logic = nullptr;
    }
    if (!logic)
        return true;
    // Stopped and deleted outside the lock: stopping the router lets its
    // last GUI callback into this registry finish.
    if (!logic->StopAll(waitMs)) {
        qCDebug(lcRegistry) << "The bus did not stop within" << waitMs << "ms; it is left to the process's end";
        QMutexLocker lock(&m_logicLock);
        // Kept for the destructor's last StopAll.
        m_logicLeftBehind.push_back(logic);
        return false;
    }
    delete logic;
    return true;
}

std::unique_lock<std::recursive_mutex> CRuntimeRegistry::LockSlots() const
{
    // Recursive, so a holder of LockSlots can still call FindLiveWndInfo or the pane setters,
    // which lock again.
    return std::unique_lock<std::recursive_mutex>(m_slotLock);
}

CPlayWndInfo* CRuntimeRegistry::GetWndInfo(int slot) const
{
    // Bus payloads give any number; out-of-range numbers yield null rather than an index.
    if (slot < 0 || slot >= kWndSlotCount)
        return nullptr;
    return m_slots[slot].get();
}

CPlayWndInfo* CRuntimeRegistry::GetAlarmWndInfo(int window) const
{
    if (window < 0 || window >= kAlarmWndCount)
        return nullptr;
    return m_slots[kAlarmWndBase + window].get();
}

CPlayWndInfo* CRuntimeRegistry::GetPlaybackWndInfo(int window) const
{
    if (window < 0 || window >= kPlaybackWndCount)
        return nullptr;
    return m_slots[kPlaybackWndBase + window].get();
}

void CRuntimeRegistry::SetLiveWndPane(void* handle, int slot)
{
    auto lock = LockSlots();
    // An unknown slot is silently ignored.
    if (CPlayWndInfo* w = GetWndInfo(slot))
        w->hWnd = handle;
}

void CRuntimeRegistry::SetAlarmWndPane(void* handle, int window)
{
    auto lock = LockSlots();
    if (CPlayWndInfo* w = GetAlarmWndInfo(window))
        w->hWnd = handle;
}

void CRuntimeRegistry::SetPlaybackWndPane(void* handle, int window)
{
    auto lock = LockSlots();
    if (CPlayWndInfo* w = GetPlaybackWndInfo(window))
        w->hWnd = handle;
}

CPlayWndInfo* CRuntimeRegistry::FindLiveWndInfo(int32_t devId, int32_t channel) const
{
    auto lock = LockSlots();
    // Only live slots 0 to 35 are searched; nState 1 is live.
    for (int i = 0; i < kLiveWndCount; ++i) {
        CPlayWndInfo* w = m_slots[i].get();
        if (w->nState == 1 && w->lDevId == devId && w->nChannel == channel)
            return w;
    }
    return nullptr;
}

CPlayWndInfo* CRuntimeRegistry::FindPlaybackWndInfo(int32_t devId, int32_t channel) const
{
    auto lock = LockSlots();
    for (int i = kPlaybackWndBase; i < kPlaybackWndBase + kPlaybackWndCount; ++i) {
        CPlayWndInfo* w = m_slots[i].get();
        // Any state other than idle or live counts as playback, i.e. remote or local file.
        if (w->nState != 0 && w->nState != 1 && w->lDevId == devId && w->nChannel == channel)
            return w;
    }
    return nullptr;
}

int CRuntimeRegistry::AddContext(ALARM_LINK_CONTEXT* ctx)
{
    if (!ctx)
        return -1;
    // The identifier is drawn from the atomic before the lock and written back into the caller's
    // context.
    const int id = ++m_contextSeq;
    ctx->nId = id;
    QMutexLocker lock(&m_contextLock);
    m_contexts[id] = *ctx;
    return id;
}

int CRuntimeRegistry::TakeContext(int id, ALARM_LINK_CONTEXT* out)
{
    QMutexLocker lock(&m_contextLock);
    auto it = m_contexts.find(id);
    if (it == m_contexts.end())
        return -1;
    *out = std::move(it->second);
    m_contexts.erase(it);
    return 0;
}

ALARM_RECORD* CRuntimeRegistry::AllocAlarmRecord()
{
    QMutexLocker lock(&m_recordLock);
    ALARM_RECORD* rec = nullptr;
    if (m_freeRecords.empty()) {
        auto fresh = std::make_unique<ALARM_RECORD>();
        // Zeroed first; only the identifier is set after.
        std::memset(fresh.get(), 0, sizeof(ALARM_RECORD));
        fresh->nId = ++m_recordSeq;
        rec = fresh.get();
        m_recordStore.push_back(std::move(fresh));
    } else {
        // The memory is reused, the identifier never: a stale id held by a
        // list or a notice must not find the newer record.
        rec = m_freeRecords.front();
        // Freed records are reused oldest first.
        m_freeRecords.pop_front();
        rec->nId = ++m_recordSeq;
    }
    // Looked up by the new identifier; an old one finds nothing.
    m_recordsInUse[static_cast<int>(rec->nId)] = rec;
    return rec;
}

ALARM_RECORD* CRuntimeRegistry::GetAlarmRecord(int id) const
{
    QMutexLocker lock(&m_recordLock);
    auto it = m_recordsInUse.find(id);
    return it == m_recordsInUse.end() ? nullptr : it->second;
}

bool CRuntimeRegistry::FreeAlarmRecord(int id)
{
    QMutexLocker lock(&m_recordLock);
    auto it = m_recordsInUse.find(id);
    if (it == m_recordsInUse.end())
        return false;
    // Marked free, but the memory stays in m_recordStore for reuse.
    it->second->byFree = 1;
    m_freeRecords.push_back(it->second);
    m_recordsInUse.erase(it);
    return true;
}

bool CRuntimeRegistry::ReadAlarmRecord(int id, ALARM_RECORD* out) const
{
    QMutexLocker lock(&m_recordLock);
    auto it = m_recordsInUse.find(id);
    if (it == m_recordsInUse.end() || !out)
        return false;
    *out = *it->second;
    return true;
}

bool CRuntimeRegistry::WriteAlarmRecord(int id, const ALARM_RECORD& in)
{
    QMutexLocker lock(&m_recordLock);
    auto it = m_recordsInUse.find(id);
    if (it == m_recordsInUse.end())
        return false;
    // The stored identifier is put back after the copy, so a record copied from another one keeps
    // its own.
    const uint32_t keep = it->second->nId;
    *it->second = in;
    it->second->nId = keep;
    return true;
}

// ---- request buffers ---------------------------------------------------------

int CRuntimeRegistry::AddBuffer(std::vector<unsigned char> data)
{
    QMutexLocker lock(&m_bufferLock);
    const size_t size = data.size();
    // Written as a subtraction so it cannot overflow: the total never exceeds kMaxBufferBytes, so
    // the right side never wraps.
    if (size == 0 || m_buffers.size() >= kMaxBuffers || size > kMaxBufferBytes - m_bufferBytes)
        return 0;
    do {
        // Wraps from INT32_MAX to 1, skipping tokens still in use, so 0 stays the failure answer;
        // with at most 64 kept the loop ends.
        m_bufferSeq = m_bufferSeq >= INT32_MAX ? 1 : m_bufferSeq + 1;
    } while (m_buffers.count(m_bufferSeq));
    RequestBuffer& b = m_buffers[m_bufferSeq];
    b.data = std::move(data);
    b.size = size;
    m_bufferBytes += size;
    return m_bufferSeq;
}

bool CRuntimeRegistry::LendBuffer(int token, std::vector<unsigned char>* out)
{
    QMutexLocker lock(&m_bufferLock);
    auto it = m_buffers.find(token);
    if (it == m_buffers.end() || it->second.lent || !out)
        return false;
    *out = std::move(it->second.data);
    // The registry keeps no bytes while they are lent.
    it->second.data.clear();
    it->second.lent = true;
    return true;
}

void CRuntimeRegistry::ReturnBuffer(int token, std::vector<unsigned char> data)
{
    QMutexLocker lock(&m_bufferLock);
    auto it = m_buffers.find(token);
    if (it == m_buffers.end() || !it->second.lent)
        return;
    // Released while lent: the returned bytes are dropped and the entry and its bytes leave the
    // total.
    if (it->second.released) {
        m_bufferBytes -= it->second.size;
        m_buffers.erase(it);
        return;
    }
    // The borrower gives back what it was lent; the size is the buffer's.
    data.resize(it->second.size);
    it->second.data = std::move(data);
    it->second.lent = false;
}

bool CRuntimeRegistry::TakeBuffer(int token, std::vector<unsigned char>* out)
{
    QMutexLocker lock(&m_bufferLock);
    auto it = m_buffers.find(token);
    // Lent bytes cannot be taken until ReturnBuffer brings them back.
    if (it == m_buffers.end() || it->second.lent || !out)
        return false;
    *out = std::move(it->second.data);
    m_bufferBytes -= it->second.size;
    m_buffers.erase(it);
    return true;
}

void CRuntimeRegistry::ReleaseBuffer(int token)
{
    QMutexLocker lock(&m_bufferLock);
    auto it = m_buffers.find(token);
    if (it == m_buffers.end())
        return;
    // A lent buffer is only flagged; ReturnBuffer finishes the removal.
    if (it->second.lent) {
        it->second.released = true;
        return;
    }
    m_bufferBytes -= it->second.size;
    m_buffers.erase(it);
}

size_t CRuntimeRegistry::BufferCount() const
{
    QMutexLocker lock(&m_bufferLock);
    return m_buffers.size();
}
