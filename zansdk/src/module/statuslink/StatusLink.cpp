/*
 * Opens request links to a device and runs one per status session. OpenRequestLink connects, sends
 * the command and accepts only a success reply; when the device no longer knows the user, it logs
 * on again and retries. In CStatusLinkSession, StartLink starts a wait thread and opens the link.
 * OnData handles each frame or error on the receive thread, and the wait thread closes the link
 * once PostEnd or StopLink posts its semaphore. Receive time-outs are tolerated up to a limit
 * derived from the global link timeout.
 */
#include "statuslink/StatusLink.h"

#include <cstdlib>
#include <cstring>

#include "ZANSDK.h"
#include "baseengine/ModuleRegistry.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"

namespace {

// 0 means no override, and RequestLinkRecvTimeout then returns the nominal time-out.
std::atomic<uint32_t> g_recvTimeout{0};
constexpr int kRelogonAttempts = 3;

} // namespace

void SetRequestLinkRecvTimeout(uint32_t ms)
{
    g_recvTimeout.store(ms);
}

uint32_t RequestLinkNominalTimeout()
{
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    return environment == 1 ? kRequestLinkTimeoutWan : kRequestLinkTimeoutLan;
}

uint32_t RequestLinkRecvTimeout(uint32_t nominal)
{
    const uint32_t ms = g_recvTimeout.load();
    return ms != 0 ? ms : nominal;
}

uint32_t RequestLinkTimeoutLimit(uint32_t nominal)
{
    // For example, a link timeout of 30000 ms over a nominal 5000 gives 6; a zero nominal or a
    // quotient below 1 gives 1.
    const uint32_t limit = nominal == 0 ? 1 : GetGlobalCtrl()->GetLinkTimeout() / nominal;
    return limit == 0 ? 1 : limit;
}

uint32_t RequestLastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

void RequestSetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

int OpenRequestLink(RequestLinkOpen* o, int* linkId)
{
    UserCtrl* users = GetUserCtrl();
    *linkId = -1;
    for (int attempt = 0;; ++attempt) {
        LinkParam p{};
        p.command = o->command;
        p.deviceUserId = uint32_t(users->GetDeviceUserID(o->userId));
        p.deviceVersion = users->GetDeviceVersion(o->userId);
        p.clientVersion = kRequestClientVersion;
        users->GetDeviceAddr(o->userId, &p.deviceAddr);
        // With a socket to attach, the link wraps it and returns at once, without sending the
        // command or reading a reply.
        if (o->attachSocket != -1) {
            p.socket = o->attachSocket;
            p.attach = 1;
        }
        uint32_t id = 0;
        if (OpenCommandConnection(&p, o->callback, o->user, &id) != 0) {
            RequestSetError(ZAN_ERR_NETWORK_FAIL_CONNECT);
            return -1;
        }
        if (o->recvTimeoutMs != 0)
            SetCommandRecvTimeOut(int(id), int(o->recvTimeoutMs));
        if (o->attachSocket != -1) {
            *linkId = int(id);
            return 0;
        }
        SendBuffer payload = {static_cast<char*>(const_cast<void*>(o->body)), o->bodyLength};
        CommandRecvParam recv{};
        recv.buffer = reinterpret_cast<char*>(o->reply);
        recv.bufferSize = o->replySize;
        const int sent = SendCommandWithRecv(int(id), o->command, &payload, &recv);
        o->replyStatus = recv.status;
        if (sent == 0 && recv.status == 1) {
            // The reply is clamped to the caller's buffer. If the link answered in a buffer of its
            // own, the data is copied out and that buffer released.
            o->replyLength = recv.received < o->replySize ? recv.received : o->replySize;
            if (recv.buffer != reinterpret_cast<char*>(o->reply)) {
                if (o->reply != nullptr && recv.buffer != nullptr)
                    std::memcpy(o->reply, recv.buffer, o->replyLength);
                ReleaseRecvBuffer(&recv);
            }
            *linkId = int(id);
            return 0;
        }
        uint32_t error = RequestLastError();
        // The command went out but the status was not 1, so the last error would not describe the
        // failure.
        if (sent == 0)
            error = ZAN_ERR_NETWORK_ERRORDATA;   // answered, but not with success
        if (recv.buffer != reinterpret_cast<char*>(o->reply))
            ReleaseRecvBuffer(&recv);
        CloseCommandConnection(int(id));
        // A no-such-user status logs on again and retries. Attempts 0 to 2 may retry, so the link
        // is opened at most four times.
        if (recv.status == kStatusNoSuchUser && attempt < kRelogonAttempts && ReLogonDevice(o->userId) == 0)
            continue;
        RequestSetError(error != 0 ? error : ZAN_ERR_NETWORK_ERRORDATA);
        return -1;
    }
}

// ---- CStatusLinkSession ------------------------------------------------------

CStatusLinkSession::CStatusLinkSession(int moduleId, const char* name, uint32_t exception, uint32_t minimumFrame)
    : m_moduleId(moduleId), m_name(name), m_exception(exception), m_minimumFrame(minimumFrame)
{
}

CStatusLinkSession::~CStatusLinkSession()
{
    FiniLink();
}

int CStatusLinkSession::InitLink(int index, uint32_t bodyCapacity)
{
    m_index = index;
    if (LUX_SemCreate(&m_sem, 0) != 0) {
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_semCreated = true;
    try {
        // On an allocation failure the semaphore stays, with m_semCreated set, so FiniLink still
        // destroys it.
        m_body.assign(bodyCapacity, 0);
    } catch (...) {
        SDK_LOG(LOG_LEVEL_ERR, "%sInit alloc memory failed!", m_name);
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CStatusLinkSession::FiniLink()
{
    if (m_semCreated) {
        LUX_SemDestroy(&m_sem);
        m_semCreated = false;
    }
    std::vector<uint8_t>().swap(m_body);
    return 0;
}

int CStatusLinkSession::StartLink(int userId, uint32_t command, uint32_t bodyLength)
{
    m_userId = userId;
    m_command = command;
    m_bodyLength = bodyLength;
    const uint32_t nominal = RequestLinkNominalTimeout();
    m_limit = RequestLinkTimeoutLimit(nominal);
    m_waitThread = LUX_Thread_Create(&CStatusLinkSession::WaitEntry, this, kRequestThreadStack, 0);
    if (m_waitThread == nullptr) {
        RequestSetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_status = 0;
    RequestLinkOpen open;
    open.userId = userId;
    open.command = command;
    open.body = m_body.data();
    open.bodyLength = bodyLength;
    open.callback = &CStatusLinkSession::OnData;
    open.user = this;
    int id = -1;
    if (OpenRequestLink(&open, &id) != 0) {
        // The error is saved before the wait thread is woken and joined, and set again afterwards,
        // so the caller reads the open's error.
        const uint32_t error = RequestLastError();
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_waitThread);
        m_waitThread = nullptr;
        RequestSetError(error);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        m_linkId = id;
    }
    SetCommandRecvTimeOut(id, int(RequestLinkRecvTimeout(nominal)));
    m_timeouts = 0;
    PauseCommandRecv(id, 1);
    GetUserCtrl()->IncLinkNum(m_moduleId, userId);
    m_counted = true;
    return 0;
}

void CStatusLinkSession::CloseLink()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
}

int CStatusLinkSession::StopLink()
{
    // Set first, so a failure reported during the stop sends no exception message.
    m_stopping = 1;
    {
        std::lock_guard<std::mutex> lock(m_linkLock);
        const int id = m_linkId.load();
        // Stopping the connection turns its callbacks off and shuts the socket before the wait
        // thread is joined.
        if (id != -1)
            StopCommandConnection(id);
    }
    if (m_waitThread != nullptr) {
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_waitThread);
        m_waitThread = nullptr;
    }
    // Usually the wait thread has already closed the link; the swap in CloseLink keeps this to one
    // close.
    CloseLink();
    if (m_counted) {
        GetUserCtrl()->DecLinkNum(m_moduleId, m_userId);
        m_counted = false;
    }
    return 0;
}

void CStatusLinkSession::PostEnd()
{
    LUX_SemPost(&m_sem);
}

void CStatusLinkSession::Report(uint32_t exception)
{
    // An exception of 0 means none, and none is sent while the session stops.
    if (exception != 0 && !Stopping())
        SendExceptionMessage(exception, m_userId, m_index);
}

int CStatusLinkSession::OnLinkFailure(uint32_t)
{
    PostEnd();
    // The end is posted first so the wait thread closes the failed link; 400 marks the failure.
    m_status = 400;
    Report(m_exception);
    return -1;
}

int CStatusLinkSession::OnData(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* self = static_cast<CStatusLinkSession*>(user);
    // After a failure nothing more is read from the link, whether or not
    // the link honours the callback's result for the unit.
    if (self->m_failed.load() != 0)
        return -1;
    // A frame shorter than m_minimumFrame that carries no error is treated as bad data below.
    if (error == 0 && length >= self->m_minimumFrame && data != nullptr) {
        self->m_timeouts = 0;
        const auto* frame = reinterpret_cast<const uint8_t*>(data);
        // When OnStatusFrame returns true the session ends, and the wait thread is woken to close
        // the link.
        if (self->OnStatusFrame(frame, length))
            self->PostEnd();
        return 0;
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // For example, with a limit of 6, five time-outs in a row are tolerated and the sixth
        // fails; any good frame resets the count.
        if (self->m_timeouts.fetch_add(1) + 1 < self->m_limit)
            return 0;
    } else if (error == 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] %s status frame of %u bytes", self->m_index, self->m_name, length);
        error = ZAN_ERR_NETWORK_ERRORDATA;
    }
    // The session is marked failed and its callback disabled before the failure is handled, so no
    // later unit reaches OnStatusFrame.
    self->m_failed = 1;
    const int id = self->m_linkId.load();
    if (id != -1)
        EnableCommandCallBack(id, 0);
    return self->OnLinkFailure(error);
}

uint32_t CStatusLinkSession::WaitEntry(void* user)
{
    auto* self = static_cast<CStatusLinkSession*>(user);
    // Blocks until PostEnd, StopLink or a failed start posts the semaphore.
    LUX_SemWait(&self->m_sem);
    SDK_LOG(LOG_LEVEL_INF, "WaitFor%sFiniThread LinkClose", self->m_name);
    self->CloseLink();
    SDK_LOG(LOG_LEVEL_INF, "WaitFor%sFiniThread Exit", self->m_name);
    return 0;
}
