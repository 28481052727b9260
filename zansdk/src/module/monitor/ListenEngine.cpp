/*
 * Runs up to kListenSessionMax monitor servers in a slot table, plus one extra server kept outside
 * it. StartListen and StartServer build a session with NewSession, then Open picks a free slot
 * round robin under the table lock, starts the server and enters it. Each started server raises
 * the user control's push-link count, and Stop lowers it again. Incoming data reaches OnListenData
 * on connection threads: pushed requests go to DispatchPushedRequest, the rest to
 * ProcessListenMessage. Init and Fini keep a use count, and the table's start and stop calls are
 * refused while it is zero. A per-slot lock serialises stopping one slot, while the table lock
 * guards the table's contents.
 */
#include "monitor/ListenEngine.h"

#include <cstring>
#include <new>

#include "baseengine/ModuleRegistry.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/MonitorServer.h"
#include "log/Log.h"
#include "login/UserCtrl.h"
#include "monitor/ListenMessages.h"
#include "monitor/PushedRequests.h"

namespace {

// Records the code as the SDK's last error for the caller to read.
void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// Runs on a monitor server's connection thread. The session outlives every
// call: stopping the server waits for its connection threads.
void OnListenData(LUX_ADDR_T* peer, void* user, char* data, uint32_t length, uint32_t error, int socket,
                  int pushed)
{
    // The user pointer is the session that Start passed to StartMonitorServer.
    auto* session = static_cast<CListenSession*>(user);
    if (error != 0 || session == nullptr)
        return;
    // A pushed flag of 1 sends the bytes, with their socket, to the pushed-request dispatcher. Any
    // other value is decoded as a listen message.
    if (pushed == 1) {
        DispatchPushedRequest(peer, data, length, socket);
        return;
    }
    // The target is copied from the session on each call, so the decoder never holds the session
    // itself.
    ListenTarget target;
    target.mode = session->mode;
    target.callback = session->callback;
    target.user = session->user;
    ProcessListenMessage(target, data, length, peer, socket);
}

// Entry point given to the module registry. It closes every session of the one engine.
int CloseAllListenSessions()
{
    return GetListenEngine()->CloseAll();
}

// The registry calls the push-close entry from the last SDK clean-up while
// any server runs; registering at load makes sure it is there.
struct PushCloseRegistrar {
    // Registered at static initialisation, so the entry exists before any server can run.
    PushCloseRegistrar() { RegisterPushCloseCallBack(0, &CloseAllListenSessions); }
};
PushCloseRegistrar g_pushCloseRegistrar;

} // namespace

// A still-running server is stopped here, so deleting a started session also releases its server
// and its push-link count.
CListenSession::~CListenSession()
{
    if (serverHandle != -1)
        Stop();
}

int CListenSession::Start()
{
    LUX_ADDR_T addr{};
    const int family = std::strchr(localAddress, ':') != nullptr ? LUX_AF_INET6 : LUX_AF_INET;
    if (LUX_MakeAddrByString(family, localAddress, uint16_t(port), &addr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "Listen ip or port error!");
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    int handle = -1;
    if (StartMonitorServer(&addr, &OnListenData, this, udp, &handle, networkOrder) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "Start Monitor Server failed!");
        SetError(ZAN_ERR_SOCKETLISTEN);
        return -1;
    }
    // The handle is stored only on success. A handle of -1 means not running, which both Stop and
    // the destructor test.
    serverHandle = handle;
    // Counted only once the server runs; Stop undoes it.
    GetUserCtrl()->IncPushLinkNum(0);
    return 0;
}

int CListenSession::Stop()
{
    // Stopping twice gives an order error and no second decrement of the link count.
    if (serverHandle == -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    StopMonitorServer(serverHandle);
    serverHandle = -1;
    GetUserCtrl()->DecPushLinkNum(0);
    return 0;
}

// These locks are never destroyed, because the engine lives for the whole process.
CListenEngine::CListenEngine()
{
    LUX_MutexCreate(&m_tableLock);
    for (auto& lock : m_slotLocks)
        LUX_MutexCreate(&lock);
}

// The engine lives for the whole process; servers still running at unload
// are left to the registry's close-all.
CListenEngine::~CListenEngine() = default;

int CListenEngine::Init()
{
    // Each Init must be matched by one Fini; the start and stop calls need a count above zero.
    m_useCount.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int CListenEngine::Fini()
{
    // Decrements without ever going below zero. A failed compare-exchange reloads the value and
    // retries; at zero the loop ends and nothing changes.
    uint32_t value = m_useCount.load(std::memory_order_acquire);
    while (value > 0 && !m_useCount.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
    }
    return 0;
}

uint32_t CListenEngine::UseCount() const
{
    return m_useCount.load(std::memory_order_acquire);
}

bool CListenEngine::InUse(const char* address, uint16_t port)
{
    auto same = [&](const CListenSession* s) {
        return s != nullptr && uint16_t(s->port) == port && std::strcmp(s->localAddress, address) == 0;
    };
    if (same(m_extra))
        return true;
    for (const CListenSession* s : m_sessions)
        if (same(s))
            return true;
    return false;
}

// Allocates a slot for `session` (round robin), starts it and enters it.
// The session is destroyed on failure.
int CListenEngine::Open(CListenSession* session, int* index)
{
    // The whole of Open, including the server's start, runs under the table lock. Two opens
    // therefore cannot take the same slot or the same address.
    CLuxAutoLock lock(&m_tableLock);
    if (InUse(session->localAddress, uint16_t(session->port))) {
        delete session;
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    int slot = -1;
    for (int probe = 0; probe < kListenSessionMax; ++probe) {
        // The search starts just after the last slot taken and wraps. For example, with
        // m_lastIndex 9 the probes go 0, 1, 2 and so on. With the initial -1, the first open takes
        // slot 0.
        const int candidate = (m_lastIndex + 1 + probe) % kListenSessionMax;
        if (m_sessions[candidate] == nullptr) {
            slot = candidate;
            break;
        }
    }
    if (slot < 0) {
        delete session;
        SetError(ZAN_ERR_MAX_NUM);
        return -1;
    }
    // The round-robin position advances even if the start then fails, so the next search begins
    // after this slot.
    m_lastIndex = slot;
    if (session->Start() != 0) {
        // The error Start set is read, then set again after the delete, so the caller gets Start's
        // code.
        uint32_t error = 0;
        GetGlobalCtrl()->GetLastError(&error);
        delete session;
        SetError(error);
        return -1;
    }
    // The slot is filled only after a successful start, so a slot that is set always holds a
    // running server.
    m_sessions[slot] = session;
    *index = slot;
    return 0;
}

namespace {

CListenSession* NewSession(const char* address, uint16_t port, int udp)
{
    auto* session = new (std::nothrow) CListenSession();
    if (session == nullptr) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return nullptr;
    }
    std::snprintf(session->localAddress, sizeof session->localAddress, "%s",
                  address != nullptr ? address : "0.0.0.0");
    session->port = port;
    session->udp = udp;
    return session;
}

} // namespace

int CListenEngine::StartListen(const char* address, uint16_t port, ZXR_LISTEN_CALLBACK callback, void* user,
                               int* index, int udp)
{
    // A use count of zero means Init has not been called, so the start is refused as out of order.
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (index == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CListenSession* session = NewSession(address, port, udp);
    if (session == nullptr)
        return -1;
    // A plain session carries the application's listen callback. Deliver uses it for plain
    // messages when it is set.
    session->mode = LISTEN_MODE_PLAIN;
    session->callback = callback;
    session->user = user;
    session->networkOrder = 0;
    return Open(session, index);
}

int CListenEngine::StartServer(const char* address, uint16_t port, int udp, int* index, int networkOrder)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (index == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CListenSession* session = NewSession(address, port, udp);
    if (session == nullptr)
        return -1;
    // A push session has no callback, so its plain messages go to the message holder.
    session->mode = LISTEN_MODE_PUSH;
    session->networkOrder = networkOrder;
    return Open(session, index);
}

int CListenEngine::StopListen(int index)
{
    if (UseCount() == 0) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    if (index < 0 || index >= kListenSessionMax) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The slot lock is taken before the table lock, the same order CloseAll uses. Two stops of one
    // index therefore cannot both delete the session.
    CLuxAutoLock slotLock(&m_slotLocks[index]);
    CListenSession* session = nullptr;
    {
        CLuxAutoLock lock(&m_tableLock);
        session = m_sessions[index];
        if (session == nullptr) {
            SetError(ZAN_ERR_ORDER);
            return -1;
        }
    }
    // The server stops outside the table lock: its connection threads may
    // be delivering and must be able to finish.
    session->Stop();
    {
        CLuxAutoLock lock(&m_tableLock);
        // The slot is cleared only after Stop. Until then the slot and its address still count as
        // taken, so Open cannot reuse them while connection threads finish.
        m_sessions[index] = nullptr;
    }
    delete session;
    return 0;
}

// Needs no Init and takes no slot. At most one extra server exists, and it counts for InUse like
// the table's servers.
int CListenEngine::StartExtraServer(const char* address, uint16_t port, int udp, int networkOrder)
{
    CListenSession* session = NewSession(address, port, udp);
    if (session == nullptr)
        return -1;
    session->mode = LISTEN_MODE_PUSH;
    session->networkOrder = networkOrder;
    CLuxAutoLock lock(&m_tableLock);
    if (m_extra != nullptr || InUse(session->localAddress, port)) {
        delete session;
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Start has already set the error, so none is set here.
    if (session->Start() != 0) {
        delete session;
        return -1;
    }
    m_extra = session;
    return 0;
}

int CListenEngine::StopExtraServer()
{
    CListenSession* session = nullptr;
    {
        CLuxAutoLock lock(&m_tableLock);
        // The pointer is taken and cleared under the lock. Of two concurrent stops, only one gets
        // the session; the other gets an order error.
        session = m_extra;
        m_extra = nullptr;
    }
    if (session == nullptr) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    session->Stop();
    delete session;
    return 0;
}

int CListenEngine::CloseAll()
{
    // StopExtraServer checks the pointer again under the table lock.
    if (m_extra != nullptr)
        StopExtraServer();
    for (int index = 0; index < kListenSessionMax; ++index) {
        CLuxAutoLock slotLock(&m_slotLocks[index]);
        CListenSession* session = nullptr;
        {
            CLuxAutoLock lock(&m_tableLock);
            session = m_sessions[index];
            m_sessions[index] = nullptr;
        }
        if (session != nullptr) {
            session->Stop();
            delete session;
            // Each running session closed here also drops the use count by one. For example, three
            // running sessions and a use count of 5 leave a count of 2.
            Fini();
        }
    }
    return 0;
}

// Counts only the table's slots; the extra server is not included.
int CListenEngine::RunningSessions()
{
    CLuxAutoLock lock(&m_tableLock);
    int count = 0;
    for (const CListenSession* s : m_sessions)
        count += s != nullptr ? 1 : 0;
    return count;
}

CListenEngine* GetListenEngine()
{
    // Never destroyed: the registry's close-all may run from the last
    // clean-up during process exit.
    static CListenEngine* engine = new CListenEngine();
    return engine;
}
