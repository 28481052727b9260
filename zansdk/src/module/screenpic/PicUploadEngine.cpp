/*
 * Runs pooled picture sessions of two kinds over a request link to the device. An upload opens the
 * link with a parameter carrying the source's total size; chunk sending is paced by m_permitSem,
 * which each accepted reply posts, and ends when the device reports finished or failed. A preview
 * opens a link whose callback passes picture data to the user callback, and a broken link starts a
 * reconnect thread that retries at the global reconnect interval. Stop sets m_stop under
 * m_reconnectLock, shuts the link and joins every thread before ending the transfer. The engine's
 * calls go through RequestEngineOps, which pairs each session's Init with its start step.
 */
#include "screenpic/PicUploadEngine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "statuslink/ChunkSender.h"
#include "statuslink/RequestEngine.h"
#include "statuslink/StatusLink.h"

ZAN_IMPLEMENT_POOL_ALLOC(CPicUploadSession, 4, kPicSessionMax);

namespace {

using Ops = RequestEngineOps<CPicUploadEngine>;
// Reply statuses read from the big-endian word at offset 4 of an upload reply.
constexpr uint32_t kStatusFinished = 1;
constexpr uint32_t kStatusFailed = 23;
constexpr uint32_t kStatusNext = 24;
// Reply statuses of a refused preview open, each mapped to its own SDK error.
constexpr uint32_t kReplyBadData = 14;
constexpr uint32_t kReplyNoResource = 32;
constexpr uint32_t kStartDelayMs = 50;
// Exception types that Report sends while a preview link is being reconnected.
constexpr uint32_t kExceptionReconnecting = 0x8019;
constexpr uint32_t kExceptionReconnected = 0x8020;
constexpr uint32_t kExceptionBroken = 0x8021;
// Preview links are counted apart from uploads.
constexpr int kPicPreviewLinkKind = 22;

// Preview links are counted under their own kind, and a logout only calls
// the close callbacks of kinds the user holds links of: the module's close
// callback answers for both kinds, or a user with previews alone would keep
// them past the logout.
struct PreviewKindRegistrar {
    // The registration runs when the code is loaded, before any user can log in.
    PreviewKindRegistrar() { RegisterModuleCallBack(kPicPreviewLinkKind, &CPicUploadEngine::DestroySessionsOfUser); }
};
PreviewKindRegistrar s_previewKindRegistrar;

} // namespace

CPicUploadSession::~CPicUploadSession()
{
    Fini();
}

// The command is stored before InitTransfer, so it is set while the transfer is being prepared.
int CPicUploadSession::Init(int index, uint32_t command)
{
    m_command = command;
    return InitTransfer(index);
}

int CPicUploadSession::InitUpload(int index)
{
    return Init(index, kPicCmdUpload);
}

int CPicUploadSession::InitPreview(int index)
{
    // This command is provisional; PreviewLinkToDVR chooses the real one from the device version.
    return Init(index, kPicCmdPreviewOld);
}

int CPicUploadSession::Fini()
{
    return FiniTransfer();
}

void CPicUploadSession::Report(uint32_t type)
{
    // Once a session is stopped, no exception message reaches the user.
    if (m_stop.load() == 0)
        SendExceptionMessage(type, m_userId, m_index);
}

// ---- upload ------------------------------------------------------------------

int CPicUploadSession::StartUpload(int userId, const char* path, const uint8_t* param)
{
    m_userId = userId;
    if (OpenSource(path) != 0)
        return -1;
    std::memcpy(m_uploadParam, param, kPicUploadParamSize);
    // The link's error is saved around CloseFile, so the caller still sees it whatever the close
    // does to the last error.
    if (UploadLinkToDVR() != 0) {
        const uint32_t error = RequestLastError();
        CloseFile();
        RequestSetError(error);
        return -1;
    }
    if (StartSender(MODULE_PIC_UPLOAD, "PicUpload") != 0)
        return -1;
    // State 2 means running; EndUpload later sets it to 1 (finished), 3 (failed by the device) or
    // 4 (failed).
    m_state = 2;
    return 0;
}

int CPicUploadSession::UploadLinkToDVR()
{
    // A session holds one link; opening a second fails with an order error.
    if (m_linkId.load() != -1) {
        RequestSetError(ZAN_ERR_ORDER);
        return -1;
    }
    // The total size is written big-endian at offset 16 of the parameter before it is sent.
    WriteBe32(m_uploadParam + 16, m_total);
    RequestLinkOpen open;
    open.userId = m_userId;
    open.command = kPicCmdUpload;
    open.body = m_uploadParam;
    open.bodyLength = kPicUploadParamSize;
    open.callback = &CPicUploadSession::OnUpload;
    open.user = this;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0)
        return -1;
    AdoptLink(id);
    // The accepted request releases the first chunk.
    LUX_SemPost(&m_permitSem);
    PauseCommandRecv(id, 1);
    return 0;
}

// `state` as given; -1 fails an upload still running (state 4).
void CPicUploadSession::EndUpload(int state)
{
    // Only a running upload becomes 4; one already at 1 or 3 keeps its state.
    if (state == -1) {
        int expected = 2;
        m_state.compare_exchange_strong(expected, 4);
    } else {
        m_state = state;
    }
    // m_linkEnded makes OnUpload drop later replies. Posting both semaphores wakes the sender
    // waiting for a permit and anything waiting on m_stopSem.
    m_linkEnded = 1;
    const int id = m_linkId.load();
    if (id != -1)
        EnableCommandCallBack(id, 0);
    LUX_SemPost(&m_permitSem);
    LUX_SemPost(&m_stopSem);
}

int CPicUploadSession::OnUpload(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CPicUploadSession*>(user);
    if (self->m_linkEnded.load() != 0 || self->m_stop.load() != 0)
        return -1;
    if (error == 0 && length >= 8 && data != nullptr) {
        // Any valid reply resets the time-out count.
        self->m_timeouts = 0;
        switch (ReadBe32(data + 4)) {
        case kStatusNext: {
            self->m_state = 2;
            const uint32_t remaining = self->m_remaining.load();
            // For example, a total of 1000 with 250 remaining gives 75. The 64-bit product keeps
            // totals above about 42 million from overflowing before the division.
            self->m_progress =
                self->m_total == 0 ? 0 : int(uint64_t(self->m_total - remaining) * 100 / self->m_total);
            // A permit is posted only while bytes remain, so the sender never waits for a reply
            // once the last chunk is out.
            if (remaining > 0)
                LUX_SemPost(&self->m_permitSem);
            SDK_LOG(LOG_LEVEL_INF, "[%d] Uploading...", self->m_index);
            return 0;
        }
        case kStatusFinished:
            self->m_progress = 100;
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload finish!", self->m_index);
            self->EndUpload(1);
            return -1;
        case kStatusFailed:
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload failed!", self->m_index);
            self->EndUpload(3);
            return -1;
        default:
            // An unknown status fails the upload only if it is still running.
            self->EndUpload(-1);
            return -1;
        }
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // Time-outs keep the link until TimeoutTolerated stops accepting them.
        if (self->TimeoutTolerated())
            return 0;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload timeout!", self->m_index);
    } else {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Upload recv error[%d]!", self->m_index, int(error));
    }
    // Any other receive error, or one time-out too many, ends the upload in state 4.
    self->EndUpload(4);
    return -1;
}

// ---- preview -----------------------------------------------------------------

int CPicUploadSession::StartPreview(int userId, const uint8_t* param, PIC_DATA_CALLBACK callback, void* user)
{
    m_userId = userId;
    std::memcpy(m_previewParam, param, kPicPreviewParamSize);
    // The callback is set before the link opens, so the first picture data can already be
    // delivered.
    SetDataCallBack(callback, user);
    if (PreviewLinkToDVR() != 0)
        return -1;
    return AfterPreviewLink();
}

int CPicUploadSession::StartPreviewOnLink(int userId, int socket)
{
    m_userId = userId;
    // An attached preview uses the device's own socket and copies no parameter.
    m_socket = socket;
    m_attached = 1;
    m_command = kPicCmdPreview;
    if (PreviewLinkToDVR() != 0)
        return -1;
    return AfterPreviewLink();
}

int CPicUploadSession::AfterPreviewLink()
{
    if (StartPicThread() != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] CPicUploadSession StartPicThread FAILED", m_index);
        // The link is closed so that a failed start leaves no open preview behind.
        CloseLink();
        return -1;
    }
    // Counting under the preview kind lets the logout close callback registered above reach this
    // session.
    CountLink(kPicPreviewLinkKind);
    return 0;
}

int CPicUploadSession::StartPicThread()
{
    // A session starts at most one start thread.
    if (m_startThread != nullptr)
        return 0;
    m_startThread = LUX_Thread_Create(&CPicUploadSession::StartEntry, this, kRequestThreadStack, 0);
    if (m_startThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] CPicUploadSession start StartThread thread failed[syserr: %d]", m_index, errno);
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

uint32_t CPicUploadSession::StartEntry(void* user)
{
    auto* self = static_cast<CPicUploadSession*>(user);
    // A short breath before receiving, cut short by a stop.
    LUX_SemTimedWait(&self->m_permitSem, int32_t(kStartDelayMs));
    const int id = self->m_linkId.load();
    // The link may already be gone when the wait ends, for example after a stop.
    if (id != -1)
        PauseCommandRecv(id, 1);
    return 0;
}

int CPicUploadSession::PreviewLinkToDVR()
{
    SDK_LOG(LOG_LEVEL_INF, "PreviewLinkToDVR++++!");
    if (m_linkId.load() != -1) {
        RequestSetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    // Only a connection of its own needs the device address; an attached socket is already
    // connected.
    if (m_attached == 0)
        users->ResolveDeviceAddr(m_userId);
    // Newer devices get the whole parameter with the new command. Older ones get the 4 bytes
    // starting at offset 4 with the old command.
    const bool whole = users->GetDeviceVersion(m_userId) >= kPicPreviewNewVersion;
    RequestLinkOpen open;
    open.userId = m_userId;
    open.command = whole ? kPicCmdPreview : kPicCmdPreviewOld;
    open.body = whole ? m_previewParam : m_previewParam + 4;
    open.bodyLength = whole ? kPicPreviewParamSize : 4;
    open.callback = &CPicUploadSession::OnPreview;
    open.user = this;
    open.attachSocket = m_attached != 0 ? m_socket : -1;
    // Every link, the first and each one a reconnect opens, gets the same
    // receive time-out and tolerated count.
    const uint32_t nominal = RequestLinkNominalTimeout();
    open.recvTimeoutMs = RequestLinkRecvTimeout(nominal);
    m_limit = RequestLinkTimeoutLimit(nominal);
    m_command = open.command;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0) {
        // Any other refusal keeps the error that OpenRequestLink set.
        if (open.replyStatus == kReplyBadData) {
            SDK_LOG(LOG_LEVEL_INF, "ERRORDATA Index = %d", m_index);
            RequestSetError(ZAN_ERR_NETWORK_ERRORDATA);
        } else if (open.replyStatus == kReplyNoResource) {
            SDK_LOG(LOG_LEVEL_INF, "DVRNORESOURCE DVRNORESOURCE");
            RequestSetError(ZAN_ERR_DVRNORESOURCE);
        }
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_linkId = id;
    }
    // The ended flag and time-out count are cleared so the new link's callbacks are processed from
    // a fresh start.
    m_linkEnded = 0;
    SDK_LOG(LOG_LEVEL_INF, "CPicUploadSession:: SendCommandWithRecv, m_nCommandIndex = %d", id);
    m_timeouts = 0;
    return 0;
}

void CPicUploadSession::SetDataCallBack(PIC_DATA_CALLBACK callback, void* user)
{
    // One lock covers the pair, so Deliver never sees a callback and a user value from different
    // calls.
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_callback = callback;
    m_callbackUser = user;
}

void CPicUploadSession::Deliver(uint32_t type, const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    // The callback runs under the lock, so SetDataCallBack waits for a delivery in progress;
    // nothing is delivered after a stop.
    if (m_callback != nullptr && m_stop.load() == 0)
        m_callback(m_index, type, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length, m_callbackUser);
}

int CPicUploadSession::OnPreview(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CPicUploadSession*>(user)->PreviewData(reinterpret_cast<const uint8_t*>(data), length,
                                                               error);
}

int CPicUploadSession::PreviewData(const uint8_t* data, uint32_t length, uint32_t error)
{
    if (m_linkEnded.load() != 0 || m_stop.load() != 0)
        return -1;
    // Types map to callback types as 1 to 2, 3 to 0 and 4 to 3, and type 2 is ignored. Each
    // payload skips the 8-byte header, so a 108-byte packet delivers 100 bytes.
    if (error == 0 && length >= 8 && data != nullptr) {
        m_timeouts = 0;
        const uint32_t type = ReadBe32(data + 4);
        switch (type) {
        case 1:
            Deliver(2, data + 8, length - 8);
            SDK_LOG(LOG_LEVEL_INF, "ScreenPicRecvCallBack m_nCommandIndex = %d", m_linkId.load());
            return 0;
        case 2:
            return 0;
        case 3:
            Deliver(0, data + 8, length - 8);
            return 0;
        case 4:
            Deliver(3, data + 8, length - 8);
            return 0;
        default: {
            // An unknown type ends the link without a reconnect.
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Unknown ScreenPic type[%d]!", m_index, 0);
            m_linkEnded = 1;
            const int id = m_linkId.load();
            if (id != -1)
                EnableCommandCallBack(id, 0);
            return -1;
        }
        }
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] recv picture data timeout! m_nTimeOutCounter = %d\n", m_index,
                int(m_timeouts.load() + 1));
        // For example, with m_limit 3 the first two time-outs keep the link and the third falls
        // through.
        if (m_timeouts.fetch_add(1) + 1 < m_limit)
            return 0;
    }
    // With an attached socket, even a time-out over the limit keeps the link.
    if (m_attached != 0) {
        // The device's own connection is not reopened: time-outs keep it
        // receiving, but a broken connection ends it instead of being
        // polled again and again.
        if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT)
            return 0;
        m_linkEnded = 1;
        return -1;
    }
    // While a reconnect runs, errors from the old link are ignored.
    if (m_reconnecting.load() != 0)
        return 0;
    // The old link is ended, and receiving resumes only on the link the reconnect thread opens.
    m_linkEnded = 1;
    RelinkToDVR();
    return -1;
}

int CPicUploadSession::RelinkToDVR()
{
    SDK_LOG(LOG_LEVEL_INF, "Start RelinkToDVR!");
    // This lock is shared with Stop, so no thread is created once m_stop is set.
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    if (m_reconnectThread != nullptr) {
        // The previous reconnect has ended (the flag was clear).
        LUX_Thread_Wait(m_reconnectThread);
        m_reconnectThread = nullptr;
    }
    if (m_stop.load() != 0)
        return 0;
    m_reconnecting = 1;
    m_givenUp = 0;
    m_reconnectThread = LUX_Thread_Create(&CPicUploadSession::ReconnectEntry, this, kRequestThreadStack, 0);
    if (m_reconnectThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Alarm create ReConnectThread failed[syserr: %d]", m_index, errno);
        m_reconnecting = 0;
        m_givenUp = 0;
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

uint32_t CPicUploadSession::ReconnectEntry(void* self)
{
    static_cast<CPicUploadSession*>(self)->ReconnectThread();
    return 0;
}

void CPicUploadSession::ReconnectThread()
{
    SDK_LOG(LOG_LEVEL_DBG, "picture preview chan [%d] reconnect thread start!", m_index);
    // The broken link is closed before a new one is tried.
    CloseLink();
    uint32_t enable = 0;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnect(&enable, &interval);
    if (enable == 0 || m_stop.load() != 0) {
        Report(kExceptionBroken);
    } else {
        Report(kExceptionReconnecting);
        for (;;) {
            if (m_stop.load() != 0)
                break;
            // A new link is opened with receiving paused and is resumed here.
            if (PreviewLinkToDVR() == 0) {
                PauseCommandRecv(m_linkId.load(), 1);
                break;
            }
            // A zero from the wait, as after Stop posts m_stopSem, gives up rather than retrying.
            if (LUX_SemTimedWait(&m_stopSem, int32_t(interval)) == 0) {
                m_givenUp = 1;
                break;
            }
            Report(kExceptionReconnecting);
        }
        // When the loop left because of a stop, Report drops this message, since m_stop is set.
        if (m_givenUp.load() == 0)
            Report(kExceptionReconnected);
    }
    // Clearing the flag lets PreviewData start another reconnect on a later break.
    m_reconnecting = 0;
    SDK_LOG(LOG_LEVEL_DBG, "picture preview chan [%d] reconnect thread Exit!", m_index);
}

// ---- both --------------------------------------------------------------------

int CPicUploadSession::Stop()
{
    LUX_THREAD_T reconnect = nullptr;
    {
        // After this no reconnect thread can start.
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        m_stop = 1;
        reconnect = m_reconnectThread;
        m_reconnectThread = nullptr;
    }
    // The link is shut before the threads are joined, so none of them waits on a live link.
    ShutLink();
    if (reconnect != nullptr) {
        LUX_SemPost(&m_stopSem);
        LUX_Thread_Wait(reconnect);
    }
    JoinSender();
    if (m_startThread != nullptr) {
        // The post cuts short the start thread's delay so the join does not wait for it.
        LUX_SemPost(&m_permitSem);
        LUX_Thread_Wait(m_startThread);
        m_startThread = nullptr;
    }
    // The transfer ends only after every thread that uses the session has stopped.
    EndTransfer();
    return 0;
}

// ---- engine ------------------------------------------------------------------

int CPicUploadEngine::StartPicUpload(int userId, const char* path, const void* param, int* session)
{
    // An upload needs both a source path and a parameter block.
    if (path == nullptr || param == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CPicUploadSession* s, int index) { return s->InitUpload(index); },
        [&](CPicUploadSession* s) { return s->StartUpload(userId, path, static_cast<const uint8_t*>(param)); });
}

int CPicUploadEngine::StopPicUpload(int session)
{
    return Ops::Close(session);
}

int CPicUploadEngine::GetPicUploadProgress(int session, int* percent)
{
    return Ops::Read(session, percent, [&](CPicUploadSession* s) { *percent = s->Progress(); });
}

int CPicUploadEngine::GetPicUploadState(int session, int* state)
{
    return Ops::Read(session, state, [&](CPicUploadSession* s) { *state = s->State(); });
}

int CPicUploadEngine::StartPicPreview(int userId, const void* param, PIC_DATA_CALLBACK callback, void* user,
                                      int* session)
{
    if (param == nullptr) {
        RequestSetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return Ops::Open(
        userId, session, [](CPicUploadSession* s, int index) { return s->InitPreview(index); },
        [&](CPicUploadSession* s) {
            return s->StartPreview(userId, static_cast<const uint8_t*>(param), callback, user);
        });
}

int CPicUploadEngine::StopPicPreview(int session)
{
    return Ops::Close(session);
}

int CPicUploadEngine::SetPicDataCallBack(int session, PIC_DATA_CALLBACK callback, void* user)
{
    return Ops::Read(session, this, [&](CPicUploadSession* s) { s->SetDataCallBack(callback, user); });
}

int CPicUploadEngine::StartPicPreviewOnLink(int userId, int* session, int socket)
{
    // An attached preview starts without a callback; Deliver drops data until SetPicDataCallBack
    // sets one.
    return Ops::Open(
        userId, session, [](CPicUploadSession* s, int index) { return s->InitPreview(index); },
        [&](CPicUploadSession* s) { return s->StartPreviewOnLink(userId, socket); });
}

CPicUploadEngine* GetPicUploadEngine()
{
    // The engine is created once and never deleted.
    static CPicUploadEngine* engine = new CPicUploadEngine();
    return engine;
}
