/*
 * Runs one Wexl upgrade session. Prepare stores the caller's command, body and callback, and
 * creates the thread lock and the end semaphore. Begin opens the link and counts it for the user.
 * The link's receive callback then turns each device frame into a status report. A receive error,
 * or too many time-outs in a row, hands the session to a reconnect thread. That thread closes the
 * old link and, when reconnecting is enabled globally, retries the link every interval until one
 * opens or Stop posts the end semaphore. Stop joins that thread under the lock, closes the link
 * and gives back the count; Fini destroys the semaphore.
 */
#include "transfer/WexlUpgrade.h"

#include <cerrno>
#include <cstring>

#include "ZANSDK.h"
#include "link/CommandTable.h"
#include "login/CommandWithUser.h"
#include "login/UserCtrl.h"
#include "transfer/TransferCommon.h"

using transfer::GetBe32;
using transfer::LastError;
using transfer::SetError;

CWexlUpgradeSession::~CWexlUpgradeSession()
{
    Fini();
    // The lock is destroyed only if Prepare got as far as creating it.
    if (m_lockCreated)
        LUX_MutexDestroy(&m_threadLock);
}

int CWexlUpgradeSession::Prepare(int index, int user, uint32_t command, const void* body, uint32_t bodyLength,
                                 WexlStatusCallback callback, void* userData)
{
    SDK_LOG(LOG_LEVEL_INF, "[%d] Start WexlUpgrade in user[%d]", index, user);
    m_index = index;
    m_userId = user;
    m_command = command;
    // The body is copied, so the caller's buffer need not outlive the call, and each reconnect
    // resends this same copy.
    if (body != nullptr && bodyLength != 0)
        m_body.assign(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + bodyLength);
    m_callback = callback;
    m_userData = userData;
    LUX_MutexCreate(&m_threadLock);
    // This flag tells Stop and the destructor that the lock exists.
    m_lockCreated = true;
    if (LUX_SemCreate(&m_endSem, 0) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] InitSession fail in FiniSession", index);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    return 0;
}

int CWexlUpgradeSession::Begin()
{
    SDK_LOG(LOG_LEVEL_INF, "[%d]StartUpgrade in", m_index);
    if (LinkToDVR() != 0)
        return -1;
    // The count is taken only after the link opened, and is recorded so Stop gives back exactly
    // one.
    if (GetUserCtrl()->IncLinkNum(MODULE_WEXL_UPGRADE, m_userId) == 0)
        m_linkCounted = true;
    return 0;
}

int CWexlUpgradeSession::LinkToDVR()
{
    transfer::LinkOpen open(m_userId, m_command, &OnData, this, m_linkId);
    // This pointer stays valid because m_body is not changed after Prepare.
    open.body = m_body.data();
    open.bodyLength = uint32_t(m_body.size());
    open.stop = &m_stop;
    if (OpenDeviceLink(open) != 0)
        return -1;
    const int id = m_linkId.load();
    // This resets m_timeouts and replaces the default limit of 6 with the transfer limit, before
    // the receive callback starts counting.
    transfer::StartLinkReceive(id, m_timeouts, m_timeoutLimit);
    SDK_LOG(LOG_LEVEL_INF, "Upgrade Index [%d] LinkToDVR ok[%d]!", m_index, id);
    return 0;
}

void CWexlUpgradeSession::Report(uint32_t state, uint32_t progress)
{
    WEXL_UPGRADE_STATUS status = {};
    status.progress = progress;
    status.state = state;
    // The state is stored before the callback runs, so GetUpgradeState already sees it during the
    // callback.
    m_state.store(state);
    if (m_callback != nullptr)
        m_callback(m_index, &status, sizeof status, m_userData);
}

int CWexlUpgradeSession::OnData(void* user, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CWexlUpgradeSession*>(user)->HandlePacket(reinterpret_cast<const uint8_t*>(data), length,
                                                                  error);
}

int CWexlUpgradeSession::HandlePacket(const uint8_t* data, uint32_t length, uint32_t error)
{
    // After Stop, every packet gets -1 and no report.
    if (m_stop.load() != 0)
        return -1;
    // A frame carries big-endian words at offset 4 (type) and offset 8 (value); any full frame
    // clears the run of time-outs.
    if (error == 0 && length >= 12) {
        m_timeouts = 0;
        const uint32_t type = GetBe32(data + 4);
        const uint32_t value = GetBe32(data + 8);
        // Type 1 reports state 1 at 100 and type 23 reports state 3 at 0. Type 24 reports state 2
        // with the device's value as progress, and it alone returns 0 so receiving goes on.
        switch (type) {
        case 1:
            SDK_LOG(LOG_LEVEL_INF, "[%d] Upload finish!", m_index);
            Report(1, 100);
            return -1;
        case 23:
            SDK_LOG(LOG_LEVEL_ERR, "[%d] Upload failed!", m_index);
            Report(3, 0);
            return -1;
        case 24:
            Report(2, value);
            SDK_LOG(LOG_LEVEL_DBG, "[%d] Uploading...", m_index);
            return 0;
        default:
            // An unknown type returns -1 with no report and no reconnect.
            return -1;
        }
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        SDK_LOG(LOG_LEVEL_DBG, "Upgrade Index [%d] recv timeout[%d]!", m_index, int(m_timeouts + 1));
        // With a limit of 3, the first two time-outs return 0 and the third falls through to the
        // reconnect.
        if (++m_timeouts < m_timeoutLimit)
            return 0;
    } else {
        // A receive error, or a status frame too short for its words.
        SDK_LOG(LOG_LEVEL_ERR, "Upgrade Index [%d] failed,status[%d], rct[%d]!", m_index, int(error),
                m_reconnecting.load());
        // An allocation failure ends receiving without a reconnect.
        if (error == ZAN_ERR_ALLOC_RESOURCE) {
            SDK_LOG(LOG_LEVEL_ERR, "Upgrade Index [%d] err %d alloc!", m_index, int(error));
            return -1;
        }
        SDK_LOG(LOG_LEVEL_ERR, "Upgrade Index [%d] recv error[%d]!", m_index, int(error));
    }
    // While a reconnect thread runs, failures are absorbed with 0 instead of starting another
    // thread.
    if (m_reconnecting.load() != 0)
        return 0;
    StartReconnect();
    return -1;
}

void CWexlUpgradeSession::StartReconnect()
{
    LUX_MutexLock(&m_threadLock);
    // Joining waits for an earlier reconnect thread to end before m_thread is overwritten; the
    // lock orders this with Stop.
    if (m_thread != nullptr) {
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
    }
    // Once Stop has set m_stop, no new thread starts.
    if (m_stop.load() == 0) {
        m_timeouts = 0;
        // This is set before the thread exists, so frames arriving meanwhile do not trigger a
        // second reconnect.
        m_reconnecting.store(1);
        m_reconnectStopped.store(0);
        m_thread = LUX_Thread_Create(&ReconnectThread, this, transfer::kSessionThreadStack, 0);
        if (m_thread == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "[%d]Upgrade create ReConnectThread failed[syserr: %d]", m_index, errno);
            m_reconnecting.store(0);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
        }
    }
    LUX_MutexUnlock(&m_threadLock);
}

uint32_t CWexlUpgradeSession::ReconnectThread(void* arg)
{
    auto* self = static_cast<CWexlUpgradeSession*>(arg);
    SDK_LOG(LOG_LEVEL_INF, "Upgrade Index [%d] reconnect thread start!", self->m_index);
    // The exchange closes the failed link once and leaves m_linkId at -1 for LinkToDVR's new id.
    const int id = self->m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    uint32_t enabled = 0, interval = 0;
    GetGlobalCtrl()->GetReconnect(&enabled, &interval);
    if (enabled != 0) {
        while (self->m_stop.load() == 0) {
            SDK_LOG(LOG_LEVEL_INF, "Upgrade Index [%d] LinkToDVR!", self->m_index);
            if (self->LinkToDVR() == 0)
                break;
            SDK_LOG(LOG_LEVEL_ERR, "Upgrade Index [%d] LinkToDVR failed!", self->m_index);
            // This waits one interval between tries. A zero return means m_endSem was posted by
            // Stop, so the loop ends and the stop is recorded.
            if (LUX_SemTimedWait(&self->m_endSem, int32_t(interval)) == 0) {
                self->m_reconnectStopped.store(1);
                break;
            }
        }
    }
    // This is cleared on every exit, success or not, so a later failure can start a new reconnect.
    self->m_reconnecting.store(0);
    SDK_LOG(LOG_LEVEL_INF, "Upgrade Index [%d] reconnect thread Exit!", self->m_index);
    return 0;
}

int CWexlUpgradeSession::Stop()
{
    // This is set first, so HandlePacket, StartReconnect and the reconnect loop all see the stop
    // before the link is torn down.
    m_stop.store(1);
    SDK_LOG(LOG_LEVEL_INF, "[%d]StopUpgrade in", m_index);
    if (m_lockCreated) {
        LUX_MutexLock(&m_threadLock);
        if (m_thread != nullptr) {
            const int id = m_linkId.load();
            // Shutting the link and posting m_endSem free the reconnect thread whether it is
            // inside LinkToDVR or waiting between tries, so the join can return.
            if (id != -1)
                StopCommandConnection(id);
            LUX_SemPost(&m_endSem);
            LUX_Thread_Wait(m_thread);
            m_thread = nullptr;
        }
        LUX_MutexUnlock(&m_threadLock);
    }
    // This closes whichever link is current, the first one or a reconnected one, and the exchange
    // makes it happen exactly once.
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(MODULE_WEXL_UPGRADE, m_userId);
        m_linkCounted = false;
    }
    return 0;
}

int CWexlUpgradeSession::Fini()
{
    if (m_endSem != nullptr)
        LUX_SemDestroy(&m_endSem);
    m_endSem = nullptr;
    return 0;
}

int CWexlUpgradeEngine::StartUpgrade(int user, uint32_t command, const void* body, uint32_t bodyLength, int* handle,
                                     WexlStatusCallback callback, void* userData)
{
    // A null body with zero length is accepted; the command is then sent without a body.
    if (handle == nullptr || (body == nullptr && bodyLength != 0)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    return transfer::StartSession<WexlUpgradeModule>(
        user, handle,
        [&](CWexlUpgradeSession* s, int slot) {
            return s->Prepare(slot, user, command, body, bodyLength, callback, userData);
        },
        [](CWexlUpgradeSession* s) { return s->Begin(); });
}

int CWexlUpgradeEngine::GetUpgradeState(int handle, int* state)
{
    return transfer::ReadSession<WexlUpgradeModule>(handle, state,
                                                    [&](CWexlUpgradeSession* s) { *state = s->State(); });
}

CWexlUpgradeEngine* GetWexlUpgradeEngine()
{
    // This is created on first use and never deleted.
    static CWexlUpgradeEngine* engine = new CWexlUpgradeEngine();
    return engine;
}
