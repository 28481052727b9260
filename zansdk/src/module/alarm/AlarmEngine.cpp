/*
 * Runs alarm sessions: each CAlarmSession opens a command link to a device, or attaches to a
 * socket the device opened (push mode), receives alarm messages and converts each by its type word
 * into a client record delivered through the message callback. In pull mode the link's receive
 * callback LinkData counts receive time-outs, and a process-wide TimeoutProxy thread calls
 * TimeoutTick periodically; when the count reaches m_maxCount the tick starts a reconnect thread
 * that closes and reopens the link. Snapshot alarms may arrive as a head followed by numbered
 * chunks, assembled in m_snap until an end message. Stop sets the stop flag first, then leaves the
 * proxy, wakes and joins the reconnect thread and closes the link. Test hooks and environment
 * variables can shorten the tick period and receive time-out.
 */
#include "alarm/AlarmEngine.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CfgBytes.h"
#include "ConvertAlarmRecord.h"
#include "ConvertSharedParam.h"
#include "ConvertVcaAlarm.h"
#include "alarm/AlarmRecords.h"
#include "link/CommandTable.h"
#include "log/Log.h"
#include "login/Logonoff.h"
#include "login/UserCtrl.h"
#include "messcallback/MessCallBack.h"
#include "protocol/LoginEncoding.h"

using namespace zcfg;

// ---- test hooks ------------------------------------------------------------

namespace {

// Zero means no hook is set; the getters then fall back to the environment and then to the
// built-in value.
std::atomic<uint32_t> g_tickPeriod{0};
std::atomic<uint32_t> g_recvTimeout{0};

// Accepts a decimal value from 1 to 3599999 ms; anything else, including text strtol reads as 0,
// gives 0 (unset). For example "500" gives 500, while "3600000" and "-5" give 0.
uint32_t FromEnvironment(const char* name)
{
    if (const char* env = std::getenv(name)) {
        const long value = std::strtol(env, nullptr, 10);
        if (value > 0 && value < 3600000)
            return uint32_t(value);
    }
    return 0;
}

// The receive time-out the link actually uses; `nominal` without a hook.
uint32_t LinkRecvTimeout(uint32_t nominal)
{
    // Order of precedence is hook, then environment, then `nominal`; the environment is read again
    // on each call.
    uint32_t ms = g_recvTimeout.load();
    if (ms == 0)
        ms = FromEnvironment("ZANSDK_ALARM_RECV_MS");
    return ms != 0 ? ms : nominal;
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

} // namespace

void SetAlarmTickPeriod(uint32_t ms)
{
    g_tickPeriod.store(ms);
}

// Calling SetAlarmTickPeriod(0) brings back the environment lookup and then kAlarmTickMs.
uint32_t GetAlarmTickPeriod()
{
    uint32_t ms = g_tickPeriod.load();
    if (ms == 0)
        ms = FromEnvironment("ZANSDK_ALARM_TICK_MS");
    return ms != 0 ? ms : kAlarmTickMs;
}

void SetAlarmRecvTimeout(uint32_t ms)
{
    g_recvTimeout.store(ms);
}

// ---- TimeoutProxy ------------------------------------------------------------

TimeoutProxy::TimeoutProxy()
{
    // The proxy is created once by GetTimeoutProxy and never deleted, so this mutex lives for the
    // whole process.
    LUX_MutexCreate(&m_lock);
}

// Process-wide; the last unregister has ended the thread before unload.
TimeoutProxy::~TimeoutProxy() = default;

// Registering a handle that is already in place returns 0 without counting it twice; the first
// registration also creates the semaphore and the tick thread, and a failure there leaves the
// count at zero.
int TimeoutProxy::Register(int handle, TimeoutCallBack callback, void* context)
{
    // The handle indexes m_entries directly, so only 0 to kAlarmSessionMax - 1 is accepted.
    if (handle < 0 || handle >= kAlarmSessionMax)
        return -1;
    CLuxAutoLock lock(&m_lock);
    if (m_entries[handle].handle == handle)
        return 0;
    if (m_count == 0) {
        if (LUX_SemCreate(&m_sem, 0) != 0)
            return -1;
        // The thread is started while m_lock is held; that is fine because the tick thread only
        // try-locks and never blocks on it.
        m_thread = LUX_Thread_Create(&TimeoutProxy::ThreadEntry, this, kAlarmThreadStack, 0);
        if (m_thread == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Create thread failed! error:%d", errno);
            LUX_SemDestroy(&m_sem);
            return -1;
        }
    }
    m_entries[handle] = {handle, callback, context};
    ++m_count;
    return 0;
}

int TimeoutProxy::Unregister(int handle)
{
    // An out-of-range handle sets ZAN_ERR_PARAMETER; a handle that is not registered returns -1
    // without setting an error.
    if (handle < 0 || handle >= kAlarmSessionMax) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // Taking the lock also waits for a tick that is calling the entries, so
    // no callback of this entry runs once this returns.
    CLuxAutoLock lock(&m_lock);
    if (m_entries[handle].handle != handle)
        return -1;
    m_entries[handle] = Entry{};
    // The last unregister posts the semaphore, which the tick thread takes as its stop signal in
    // either of its waits, then joins it while holding the lock and destroys the semaphore; a
    // later Register starts a new thread.
    if (--m_count == 0) {
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
        LUX_SemDestroy(&m_sem);
    }
    return 0;
}

bool TimeoutProxy::TickThreadRunning()
{
    CLuxAutoLock lock(&m_lock);
    return m_thread != nullptr;
}

uint32_t TimeoutProxy::Count()
{
    CLuxAutoLock lock(&m_lock);
    return m_count;
}

uint32_t TimeoutProxy::ThreadEntry(void* self)
{
    static_cast<TimeoutProxy*>(self)->TickThread();
    return 0;
}

void TimeoutProxy::TickThread()
{
    for (;;) {
        // The semaphore is both timer and stop signal: a time-out means one tick is due, a
        // successful wait means the thread must end.
        if (LUX_SemTimedWait(&m_sem, int32_t(GetAlarmTickPeriod())) == 0)
            return;
        // The lock is only tried, so that a long register or unregister never
        // holds the tick up; a tick that cannot get it is skipped.
        bool locked = false;
        // Up to 20 tries separated by 50 ms waits, so about one second before the tick is skipped;
        // a post during those waits also ends the thread.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (LUX_MutexTryLock(&m_lock) == 0) {
                locked = true;
                break;
            }
            if (LUX_SemTimedWait(&m_sem, 50) == 0)
                return;
        }
        if (!locked)
            continue;
        // Every registered entry is called with no data and ZAN_ERR_NETWORK_RECV_TIMEOUT while
        // m_lock is held; the callbacks' results are ignored.
        for (const Entry& e : m_entries)
            if (e.handle != -1 && e.callback != nullptr)
                e.callback(e.context, nullptr, 0, ZAN_ERR_NETWORK_RECV_TIMEOUT);
        LUX_MutexUnlock(&m_lock);
    }
}

TimeoutProxy* GetTimeoutProxy()
{
    // Allocated once and never deleted, so it stays valid during static destruction and in threads
    // still running then.
    static TimeoutProxy* proxy = new TimeoutProxy();
    return proxy;
}

namespace {
// Built at load, as the engine's tables are.
struct ProxyAtLoad {
    // Constructing the proxy during static initialisation means the first Register does not race
    // to create it.
    ProxyAtLoad() { GetTimeoutProxy(); }
} g_proxyAtLoad;
} // namespace

// ---- session -----------------------------------------------------------------

ZAN_IMPLEMENT_POOL_ALLOC(CAlarmSession, 8, kAlarmSessionMax)

CAlarmSession::CAlarmSession() = default;

CAlarmSession::~CAlarmSession()
{
    Fini();
}

// Frees the snapshot buffer and the semaphore; m_semCreated is cleared so a second call, as from
// the destructor, does nothing more.
int CAlarmSession::Fini()
{
    SnapReset();
    if (m_semCreated) {
        LUX_SemDestroy(&m_sem);
        m_semCreated = false;
    }
    return 0;
}

void CAlarmSession::SendException(uint32_t type)
{
    // No exception message is sent once the session is stopping.
    if (!Stopping())
        SendExceptionMessage(type, m_userId, m_handle.load());
}

// A listen socket other than -1 selects push mode; m_addrKnown then records that the device's info
// has pushFlag 1, which FormatMsgHeader uses to decide whether to fill the extended address.
int CAlarmSession::InitSession(int handle, int userId, uint32_t command, int listenSocket)
{
    UserCtrl* users = GetUserCtrl();
    m_handle = handle;
    m_userId = userId;
    m_listenSocket = listenSocket;
    if (listenSocket != -1) {
        m_push = 1;
        UserDeviceInfo info{};
        if (users->GetDeviceInfo(userId, &info) == 0 && info.pushFlag == 1)
            m_addrKnown = 1;
    }
    // Command 0 means choose by device version: older than kAlarmNewCommandVersion gets
    // kAlarmCmdOld, otherwise kAlarmCmdNew.
    if (command == 0)
        command = users->GetDeviceVersion(userId) < kAlarmNewCommandVersion ? kAlarmCmdOld : kAlarmCmdNew;
    m_command = command;
    // This semaphore only interrupts the reconnect thread's wait between attempts; Stop posts it.
    if (LUX_SemCreate(&m_sem, 0) != 0) {
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    m_semCreated = true;
    return 0;
}

int CAlarmSession::StartAlarm(const ZXR_SETUPALARM_PARAM* param)
{
    const int handle = m_handle.load();
    SDK_LOG(LOG_LEVEL_DBG, "[%d]StartAlarm in", handle);
    if (param != nullptr)
        m_param = *param;
    // Known before the first link's receive thread can count against them.
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    // Environment value 1 selects kAlarmRecvTimeoutWan, any other value kAlarmRecvTimeoutLan; the
    // actual wait may be shortened by the test hook.
    const uint32_t nominal = environment == 1 ? kAlarmRecvTimeoutWan : kAlarmRecvTimeoutLan;
    m_recvTimeoutMs = LinkRecvTimeout(nominal);
    // The count is taken from the nominal time-out, not the hooked one, so a test hook shortens
    // each wait without changing how many are tolerated. For example a link time-out of 30000 with
    // a nominal 5000 gives 6; a link time-out below 5000 gives 0, raised to 1.
    const uint32_t count = GetGlobalCtrl()->GetLinkTimeout() / nominal;
    m_maxCount = count == 0 ? 1 : count;
    // The link is opened first; a session whose link fails is never registered with the proxy or
    // counted.
    if (AlarmLinkToDvr() != 0)
        return -1;
    if (m_push == 0) {
        // Only pull-mode sessions are ticked, so only they reconnect; a push session's link ends
        // with the device's socket.
        if (GetTimeoutProxy()->Register(handle, &CAlarmSession::OnAlarmTimeoutTick, this) != 0) {
            // The error is read before CloseLink can overwrite it; ZAN_ERR_ALLOC_RESOURCE stands
            // in when none was set.
            const uint32_t error = LastError();
            CloseLink();
            SetError(error != 0 ? error : ZAN_ERR_ALLOC_RESOURCE);
            return -1;
        }
        m_registered = true;
    }
    // m_linkCounted lets Stop decrement the user's link count exactly once.
    GetUserCtrl()->IncLinkNum(MODULE_ALARM, m_userId);
    m_linkCounted = true;
    return 0;
}

// Refuses with ZAN_ERR_ORDER while a link id is still held. Each pass opens a connection, sets its
// time-out, publishes its id and, in pull mode, sends the setup command and waits for the answer;
// a refused answer closes the link and may re-logon and retry.
int CAlarmSession::AlarmLinkToDvr()
{
    const int handle = m_handle.load();
    if (m_linkId.load() != -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    UserCtrl* users = GetUserCtrl();
    // Only pull mode connects out, so only then is the device address resolved.
    if (m_push == 0)
        users->ResolveDeviceAddr(m_userId);
    for (int relogons = 0; !Stopping(); ++relogons) {
        LinkParam p{};
        p.linkType = 0;
        p.command = m_command;
        p.deviceUserId = uint32_t(users->GetDeviceUserID(m_userId));
        p.deviceVersion = users->GetDeviceVersion(m_userId);
        p.clientVersion = kClientVersionCurrent;
        p.socket = m_listenSocket;
        p.attach = m_push;
        users->GetDeviceAddr(m_userId, &p.deviceAddr);

        uint8_t body[20] = {};
        uint32_t bodyLength = 0;
        // When bit 0x04 of the user flag is set a 20-byte body is sent; it holds the converted
        // setup parameter only when m_param.dwSize matches the structure, otherwise it stays
        // zeroed.
        if ((users->GetUserFlag1(m_userId) & 0x04) != 0) {
            if (m_param.dwSize == sizeof(ZXR_SETUPALARM_PARAM))
                ConvertSetupAlarmParam(body, reinterpret_cast<const uint8_t*>(&m_param), 0);
            bodyLength = sizeof body;
        }
        uint32_t id = 0;
        if (OpenCommandConnection(&p, &CAlarmSession::OnAlarmLinkData, this, &id) != 0)
            return -1;
        // Every link, the first and each one a reconnect opens, has the
        // session's time-out before its receive thread is let go.
        SetCommandRecvTimeOut(int(id), int(m_recvTimeoutMs));
        {
            // Published under m_linkLock, the same lock CloseLink and Stop take, so Stop never
            // acts on a half-replaced id.
            std::lock_guard<std::mutex> lock(m_linkLock);
            m_linkId = int(id);
        }
        // In push mode the device opened the link, so no setup command is sent.
        if (m_push != 0)
            break;
        SendBuffer payload = {reinterpret_cast<char*>(body), bodyLength};
        CommandRecvParam recv = {};
        if (SendCommandWithRecv(int(id), m_command, &payload, &recv) == 0) {
            ReleaseRecvBuffer(&recv);
            break;
        }
        const uint32_t error = LastError();
        ReleaseRecvBuffer(&recv);
        CloseLink();
        // A re-logon is tried only when the device answered kStatusNoSuchUser; relogons starting
        // at 0 allows three re-logons, so at most four sends.
        if (recv.status == kStatusNoSuchUser && relogons < 3 && ReLogonDevice(m_userId) == 0)
            continue;
        SetError(error);
        return -1;
    }
    // Reached with no link when Stopping() turned true before any link was kept.
    if (m_linkId.load() == -1) {
        SetError(ZAN_ERR_ORDER);
        return -1;
    }
    // A new link starts with a fresh time-out count, so a reconnect does not immediately trigger
    // another.
    m_timeoutCount = 0;
    PauseCommandRecv(m_linkId.load(), 1);
    SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] LinkToDVR ok[%d]!", handle, m_linkId.load());
    return 0;
}

// The link id changes only under m_linkLock, so that a stop never acts on
// an id the table has already handed to another link.
void CAlarmSession::CloseLink()
{
    std::lock_guard<std::mutex> lock(m_linkLock);
    const int id = m_linkId.exchange(-1);
    if (id != -1)
        CloseCommandConnection(id);
}

int CAlarmSession::OnAlarmLinkData(void* self, char* data, uint32_t length, uint32_t error)
{
    return static_cast<CAlarmSession*>(self)->LinkData(data, length, error);
}

// Returns 0 to keep receiving and -1 to end it. Data resets the time-out count and is processed at
// once; time-outs and errors decide between waiting longer and handing the link over to the tick
// thread for a reconnect.
int CAlarmSession::LinkData(char* data, uint32_t length, uint32_t error)
{
    const int handle = m_handle.load();
    if (Stopping())
        return -1;
    // While a reconnect is running, or in push mode, time-outs never end receiving.
    const bool keep = m_reconnecting.load() != 0 || m_push != 0 || Stopping();
    if (error == 0) {
        m_timeoutCount = 0;
        ProcessAlarmMessage(reinterpret_cast<const uint8_t*>(data), length);
        return 0;
    }
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT) {
        // With m_maxCount 6, time-outs 1 to 5 return 0 and the sixth returns -1 unless `keep`; the
        // count stays at 6, so the next tick sees it and reconnects.
        const uint32_t count = ++m_timeoutCount;
        if (count >= 2)
            SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] recv timeout[%u]!", handle, count);
        return count < m_maxCount || keep ? 0 : -1;
    }
    SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] failed,status[%u], rct[%d]!", handle, error, m_reconnecting.load());
    // An allocation error ends receiving without setting the count, so it does not by itself lead
    // to a reconnect.
    if (error == ZAN_ERR_ALLOC_RESOURCE) {
        SDK_LOG(LOG_LEVEL_ERR, "Alarm chan [%d] err %u alloc!", handle, error);
        return -1;
    }
    SDK_LOG(LOG_LEVEL_ERR, "Alarm chan [%d] recv error[%u]!", handle, error);
    // A link the device opened is gone for good once it fails: receiving
    // ends instead of retrying a dead socket; the session stays until closed.
    if (m_push != 0)
        return -1;
    if (keep)
        return 0;
    // Setting the count to the limit makes the next tick start a reconnect without waiting for
    // more time-outs.
    m_timeoutCount = m_maxCount;
    return -1;
}

int CAlarmSession::OnAlarmTimeoutTick(void* self, char*, uint32_t, uint32_t)
{
    return static_cast<CAlarmSession*>(self)->TimeoutTick();
}

// Runs on the proxy's tick thread with the proxy lock held. It starts one reconnect thread when
// the time-out count has reached m_maxCount and no reconnect is running; otherwise it does
// nothing.
int CAlarmSession::TimeoutTick()
{
    const int handle = m_handle.load();
    if (Stopping())
        return -1;
    if (m_reconnecting.load() != 0 || m_timeoutCount.load() < m_maxCount)
        return 0;
    m_timeoutCount = 0;
    // Set before the thread exists, so the next tick does not start a second one and LinkData
    // keeps any late link alive meanwhile.
    m_reconnecting = 1;
    // A previous reconnect thread has already cleared m_reconnecting and is at its end, so this
    // join returns quickly and frees its handle.
    if (m_reconnectThread != nullptr) {
        LUX_Thread_Wait(m_reconnectThread);
        m_reconnectThread = nullptr;
    }
    SDK_LOG(LOG_LEVEL_INF, "[%d] LUX_Thread_Create ReConnectThread", handle);
    m_reconnectThread = LUX_Thread_Create(&CAlarmSession::ReconnectEntry, this, kAlarmThreadStack, 0);
    if (m_reconnectThread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] Alarm create ReConnectThread failed[syserr: %d]", handle, errno);
        // Cleared so a later tick may try again; the count was reset, so that needs m_maxCount
        // more time-outs.
        m_reconnecting = 0;
        return -1;
    }
    return 0;
}

uint32_t CAlarmSession::ReconnectEntry(void* self)
{
    static_cast<CAlarmSession*>(self)->ReConnectThread();
    return 0;
}

// Closes the current link, then either reports the alarm link as lost (reconnect disabled or
// stopping) or retries AlarmLinkToDvr every `interval` ms, reporting each failed attempt, until it
// succeeds or Stop posts the semaphore.
void CAlarmSession::ReConnectThread()
{
    const int handle = m_handle.load();
    SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] reconnect thread start!", handle);
    CloseLink();
    uint32_t enable = 0;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnect(&enable, &interval);
    if (enable == 0 || Stopping()) {
        SendException(ZAN_EXCEPTION_ALARM);
    } else {
        SendException(ZAN_EXCEPTION_ALARMRECONNECT);
        bool woken = false;
        while (!Stopping()) {
            SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] LinkToDVR!", handle);
            if (AlarmLinkToDvr() == 0)
                break;
            SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] LinkToDVR failed!", handle);
            // The wait succeeds only when Stop posts the semaphore; a time-out means the next
            // attempt is due.
            if (LUX_SemTimedWait(&m_sem, int32_t(interval)) == 0) {
                m_exitRequested = 1;
                woken = true;
                break;
            }
            SendException(ZAN_EXCEPTION_ALARMRECONNECT);
        }
        // Success is reported only when a link came back, not when the loop ended through a stop.
        if (!woken && !Stopping())
            SendException(ZAN_EXCEPTION_ALARMRECONNECTSUCCESS);
    }
    // Cleared last, so the next tick can start a new reconnect only once this thread has finished.
    m_reconnecting = 0;
    SDK_LOG(LOG_LEVEL_DBG, "Alarm chan [%d] reconnect thread Exit!", handle);
}

// m_stop is set first so callbacks, ticks and the reconnect loop all see Stopping(). Unregistering
// waits out any running tick, so no new reconnect thread starts afterwards; the current link is
// then stopped and the semaphore posted so the reconnect thread leaves its attempt or its wait
// before it is joined.
int CAlarmSession::Stop()
{
    const int handle = m_handle.load();
    SDK_LOG(LOG_LEVEL_DBG, "[%d]StopAlarm in", handle);
    m_stop = 1;
    if (m_registered) {
        GetTimeoutProxy()->Unregister(handle);
        m_registered = false;
    }
    if (m_reconnectThread != nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_linkLock);
            const int id = m_linkId.load();
            if (id != -1)
                StopCommandConnection(id);
        }
        if (m_semCreated)
            LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_reconnectThread);
        m_reconnectThread = nullptr;
    }
    CloseLink();
    // Balances the IncLinkNum in StartAlarm only if that was reached.
    if (m_linkCounted) {
        GetUserCtrl()->DecLinkNum(MODULE_ALARM, m_userId);
        m_linkCounted = false;
    }
    return 0;
}

// ---- messages ----------------------------------------------------------------

void CAlarmSession::FormatMsgHeader(uint32_t command, ZXR_ALARMER* h)
{
    // The header is zeroed first, so every field not filled below reads as 0; the address fields
    // are filled only when the device address resolves to non-empty text.
    std::memset(h, 0, sizeof *h);
    h->lCommand = int32_t(command);
    h->lUserID = m_userId;
    UserCtrl* users = GetUserCtrl();
    LUX_ADDR_T addr{};
    if (users->GetDeviceAddr(m_userId, &addr) != 0)
        return;
    char text[LUX_ADDR_STRING_LEN] = {};
    if (LUX_GetAddrStringEx(&addr, text, sizeof text) == nullptr || text[0] == 0)
        return;
    std::snprintf(h->sDeviceIP, sizeof h->sDeviceIP, "%s", text);
    h->wLinkPort = LUX_GetAddrPort(&addr);
    ZXR_ALARMER_EX& ex = h->struAlarmerEx;
    ex.byUserIDValid = 1;
    ex.bySerialValid = 1;
    ex.lUserID = m_userId;
    UserDeviceInfo info{};
    if (users->GetDeviceInfo(m_userId, &info) == 0)
        std::memcpy(ex.sSerialNumber, info.serialNumber, sizeof ex.sSerialNumber);
    // In push mode the extended address is filled only when the device reported pushFlag 1 at
    // setup.
    if (m_push != 0 && m_addrKnown == 0)
        return;
    ex.byLinkPortValid = 1;
    ex.wLinkPort = LUX_GetAddrPort(&addr);
    // Text that does not fit ex.sDeviceIP leaves the extended IP unset and also clears the port's
    // valid flag.
    if (std::strlen(text) < sizeof ex.sDeviceIP) {
        std::snprintf(ex.sDeviceIP, sizeof ex.sDeviceIP, "%s", text);
        ex.byDeviceIPValid = 1;
    } else {
        ex.byLinkPortValid = 0;
    }
    // 1 marks an IPv6 device address, 0 any other family.
    ex.byIpProtocol = addr.family == LUX_AF_INET6 ? 1 : 0;
}

// A fresh header is built for every message; with no callback holder the message is dropped.
void CAlarmSession::Deliver(uint32_t command, const void* data, uint32_t length)
{
    ZXR_ALARMER header;
    FormatMsgHeader(command, &header);
    if (CMessCallBack* holder = GetMsgCallBackInstance())
        holder->ProcessMessCallBack(&header, static_cast<char*>(const_cast<void*>(data)), length);
}

namespace {

// A record converted on its own, delivered as the converter left it unless
// `checked` says a failure drops it.
template <class Convert>
bool ConvertFixed(const uint8_t* record, uint32_t length, uint32_t wireSize, std::vector<uint8_t>& zxr,
                  uint32_t zxrSize, bool checked, Convert convert)
{
    // `wireSize` is the least record length the converter reads; the output is zero-filled to
    // `zxrSize` before conversion. Returns true when the converter succeeds, or always when
    // `checked` is false.
    if (length < wireSize) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return false;
    }
    zxr.assign(zxrSize, 0);
    return convert(record, zxr.data()) == 0 || !checked;
}

} // namespace

void CAlarmSession::ProcessAlarmMessage(const uint8_t* data, uint32_t length)
{
    const int handle = m_handle.load();
    // Each message has an 8-byte prefix with the alarm type as a big-endian word at offset 4; the
    // record follows. A message of exactly 8 bytes gives n = 0, which the size checks below
    // reject.
    if (data == nullptr || length < 8)
        return;
    const uint32_t type = GetBe32(data + 4);
    const uint8_t* rec = data + 8;
    const uint32_t n = length - 8;
    std::vector<uint8_t> zxr;

    // Records with blocks: the delivered record keeps the converter's
    // pointers, into the received message, which lives while it is delivered.
    auto withBlocks = [&](uint32_t command, const uint8_t* record, size_t size,
                          std::initializer_list<AlarmBlockField> fields) {
        // Each field pairs a length member with a pointer member of the converted record;
        // PackAlarmBlocks resolves those blocks against the received record, and a failure drops
        // the alarm.
        PackedAlarm packed;
        std::vector<AlarmBlockField> list(fields);
        if (!PackAlarmBlocks(record, size, list.data(), list.size(), rec, n, false, &packed))
            return;
        Deliver(command, packed.bytes.data(), uint32_t(packed.bytes.size()));
    };
    auto fixed = [&](uint32_t command, uint32_t wireSize, uint32_t zxrSize, bool checked, auto convert) {
        if (ConvertFixed(rec, n, wireSize, zxr, zxrSize, checked, convert))
            Deliver(command, zxr.data(), zxrSize);
    };

    switch (type) {
    // Type 2 carries no alarm and is ignored.
    case 2:
        return;
    case 20:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Alarm info!", handle);
        fixed(ZAN_COMM_ALARM, kAlarmInfoWire, kAlarmInfoZxr, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmInfo(1, w, z); });
        return;
    case 23:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Snap alarm!", handle);
        // The snapshot handlers receive the full message length as well, which they check against
        // the record.
        SnapStart(rec, n, length);
        return;
    case 0x20001:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Snap alarm send video!", handle);
        SnapChunk(rec, n, length);
        return;
    case 0x20002:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Snap alarm send video over!", handle);
        SnapEnd();
        return;
    case 102: {
        SDK_LOG(LOG_LEVEL_INF, "[%d]Vca rule alarm", handle);
        SDK_LOG(LOG_LEVEL_DBG, "[%d] FormatMsgHeader nCommand %#x", handle, unsigned(ZAN_COMM_ALARM_RULE));
        // The record's first word must equal the expected wire size; a mismatch is only logged,
        // while types 125 and 127 also set ZAN_ERR_VERSIONNOMATCH.
        if (n < 4 || GetBe32(rec) != kVcaRuleAlarmWire) {
            SDK_LOG(LOG_LEVEL_INF, "BEHAVIOR result version mismatch!recv[%d] stru[%d]", n >= 4 ? int(GetBe32(rec)) : 0,
                    int(kVcaRuleAlarmWire));
            return;
        }
        ZXR_VCA_RULE_ALARM r{};
        if (ConvertVcaRuleAlarm(const_cast<uint8_t*>(rec), reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        withBlocks(ZAN_COMM_ALARM_RULE, reinterpret_cast<uint8_t*>(&r), sizeof r,
                   {{offsetof(ZXR_VCA_RULE_ALARM, dwPicLen), offsetof(ZXR_VCA_RULE_ALARM, pPicBuffer)}});
        return;
    }
    case 103:
        SDK_LOG(LOG_LEVEL_INF, "[%d]PDC alarm", handle);
        SDK_LOG(LOG_LEVEL_DBG, "[%d] FormatMsgHeader nCommand %#x", handle, unsigned(ZAN_COMM_ALARM_PDC));
        fixed(ZAN_COMM_ALARM_PDC, kPdcAlarmWire, kPdcAlarmZxr, true,
              [](const uint8_t* w, uint8_t* z) { return ConvertPdcAlarm(w, z, 1); });
        return;
    case 104:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Alarm info V30!", handle);
        fixed(ZAN_COMM_ALARM_V30, kAlarmInfoV30Wire, kAlarmInfoV30Zxr, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmInfoV30(1, w, z); });
        return;
    case 105:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Ipc config alarm!", handle);
        fixed(ZAN_COMM_IPCCFG, kIpAlarmWire, kIpAlarmZxr, false, ConvertIpAlarmInfo);
        return;
    case 106:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Ipc V31 config alarm!", handle);
        fixed(ZAN_COMM_IPCCFG_V31, kIpAlarmV31Wire, kIpAlarmV31Zxr, false, ConvertIpAlarmInfoV31);
        return;
    case 107:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Ipc V40 config alarm!", handle);
        return;
    case 108:
        SDK_LOG(LOG_LEVEL_INF, "[%d]IPC Aux alarm!", handle);
        fixed(ZAN_COMM_IPC_AUXALARM_RESULT, kAuxAlarmResultSize, kAuxAlarmResultSize, true,
              [](const uint8_t* w, uint8_t* z) { return ConvertAuxAlarmResult(const_cast<uint8_t*>(w), z, 1); });
        return;
    case 110:
        SDK_LOG(LOG_LEVEL_INF, "[%d]videoplatform alarm!", handle);
        fixed(ZAN_COMM_ALARM_VIDEOPLATFORM, kVideoPlatformAlarmWire, kVideoPlatformAlarmZxr, false,
              ConvertVideoPlatformAlarm);
        return;
    case 120: {
        SDK_LOG(LOG_LEVEL_DBG, "[%d] FormatMsgHeader nCommand %#x", handle, unsigned(ZAN_COMM_ALARM_VCA_4368));
        ZXR_VCA_ALARM_4368 r{};
        if (ConvertVcaAlarm4368(rec, reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        withBlocks(ZAN_COMM_ALARM_VCA_4368, reinterpret_cast<uint8_t*>(&r), sizeof r,
                   {{offsetof(ZXR_VCA_ALARM_4368, dwPicLen), offsetof(ZXR_VCA_ALARM_4368, pPicBuffer)}});
        return;
    }
    case 121:
        SDK_LOG(LOG_LEVEL_DBG, "[%d] FormatMsgHeader nCommand %#x", handle, unsigned(ZAN_COMM_ALARM_VCA_4369));
        fixed(ZAN_COMM_ALARM_VCA_4369, kVcaAlarm4369Wire, kVcaAlarm4369Zxr, true,
              [](const uint8_t* w, uint8_t* z) { return ConvertVcaAlarm4369(w, z, 1); });
        return;
    case 123: {
        ZXR_ALARM_MSG_4358 r{};
        if (ConvertAlarmMsg4358(rec, reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        withBlocks(ZAN_COMM_ALARM_4358, reinterpret_cast<uint8_t*>(&r), sizeof r,
                   {{offsetof(ZXR_ALARM_MSG_4358, dwData1Len), offsetof(ZXR_ALARM_MSG_4358, pData1)},
                    {offsetof(ZXR_ALARM_MSG_4358, dwData2Len), offsetof(ZXR_ALARM_MSG_4358, pData2)}});
        return;
    }
    case 124:
        fixed(ZAN_COMM_ALARM_4359, kAlarmMsg4359Wire, kAlarmMsg4359Zxr, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4359(w, z, 1); });
        return;
    case 125: {
        SDK_LOG(LOG_LEVEL_INF, "[%d]FaceSnap alarm", handle);
        if (n < 4 || GetBe32(rec) != kFaceSnapAlarmWire) {
            SetError(ZAN_ERR_VERSIONNOMATCH);
            return;
        }
        ZXR_FACE_SNAP_ALARM r{};
        if (ConvertFaceSnapAlarm(rec, reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        withBlocks(ZAN_COMM_UPLOAD_FACESNAP_RESULT, reinterpret_cast<uint8_t*>(&r), sizeof r,
                   {{offsetof(ZXR_FACE_SNAP_ALARM, dwData1Len), offsetof(ZXR_FACE_SNAP_ALARM, pData1)},
                    {offsetof(ZXR_FACE_SNAP_ALARM, dwData2Len), offsetof(ZXR_FACE_SNAP_ALARM, pData2)}});
        return;
    }
    case 127: {
        SDK_LOG(LOG_LEVEL_INF, "[%d]FaceSnap Match ALARM", handle);
        if (n < 4 || GetBe32(rec) != kFaceSnapMatchAlarmWire) {
            SetError(ZAN_ERR_VERSIONNOMATCH);
            return;
        }
        ZXR_FACE_SNAP_MATCH_ALARM r{};
        if (ConvertFaceSnapMatchAlarm(rec, reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        withBlocks(ZAN_COMM_SNAP_MATCH_ALARM, reinterpret_cast<uint8_t*>(&r), sizeof r,
                   {{offsetof(ZXR_FACE_SNAP_MATCH_ALARM, dwData1Len), offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData1)},
                    {offsetof(ZXR_FACE_SNAP_MATCH_ALARM, dwData2Len), offsetof(ZXR_FACE_SNAP_MATCH_ALARM, pData2)}});
        return;
    }
    case 130:
        SDK_LOG(LOG_LEVEL_INF, "alarm host alarm!");
        fixed(ZAN_COMM_ALARM_ALARMHOST, kAlarmHostAlarmWire, kAlarmHostAlarmZxr, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmHostAlarm(1, w, z); });
        return;
    case 131:
    case 132:
        // Types 131 and 132 share one converter and 80-byte size and differ only in the delivered
        // command.
        SDK_LOG(LOG_LEVEL_INF, type == 131 ? "[%d]Sensor value upload" : "[%d]Sensor alarm", handle);
        fixed(type == 131 ? ZAN_COMM_SENSOR_VALUE_UPLOAD : ZAN_COMM_SENSOR_ALARM, 80, 80, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertSensorAlarm(w, z, 1); });
        return;
    case 133:
        SDK_LOG(LOG_LEVEL_INF, "[%d]Switch alarm", handle);
        fixed(ZAN_COMM_SWITCH_ALARM, 80, 80, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertSwitchAlarm(w, z, 1); });
        return;
    case 134:
        SDK_LOG(LOG_LEVEL_INF, "[%d] Alarm host exception", handle);
        fixed(ZAN_COMM_ALARMHOST_EXCEPTION, 104, 104, false,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmHostException(w, z, 1); });
        return;
    case 135:
        fixed(ZAN_COMM_ALARM_4389, 76, 76, true, [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4389(w, z, 1); });
        return;
    case 136:
        fixed(ZAN_COMM_ALARM_4390, 76, 76, true, [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4390(w, z, 1); });
        return;
    case 137: {
        // Unlike the other fixed records, this one is answered on the link, so conversion and
        // delivery are done here rather than through `fixed`.
        if (!ConvertFixed(rec, n, 172, zxr, sizeof(ZXR_ALARM_MSG_4391), true,
                          [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4391(w, z, 1); }))
            return;
        Deliver(ZAN_COMM_ALARM_4391, zxr.data(), uint32_t(zxr.size()));
        // The answer: 20, 0, 1, 0 in the client's own (little-endian) order,
        // then the record's second word as it came.
        uint8_t answer[20] = {20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        // Copies record bytes 4 to 7 into the last word of the answer unchanged.
        std::memcpy(answer + 16, rec + 4, 4);
        SendBuffer content = {reinterpret_cast<char*>(answer), sizeof answer};
        // The answer goes out on the session's current link id; no reply is awaited.
        SendCommandContentWithoutRecv(m_linkId.load(), &content, 0);
        return;
    }
    case 140:
        SDK_LOG(LOG_LEVEL_INF, "[%d]3g gps alarm!", handle);
        // The last byte of the fixed head gives the length of the text behind it, and head plus
        // text must fit the record. For example with that byte 10 the record needs at least
        // kGpsAlarmHead + 10 bytes.
        if (n < kGpsAlarmHead || uint64_t(kGpsAlarmHead) + rec[kGpsAlarmHead - 1] > n)
            return;
        fixed(ZAN_COMM_GPS_ALARM, kGpsAlarmHead, sizeof(ZXR_GPS_ALARM), true,
              [](const uint8_t* w, uint8_t* z) { return ConvertGpsAlarm(1, w, z); });
        return;
    case 142:
        if (n < kAlarmText4608Head || uint64_t(kAlarmText4608Head) + rec[kAlarmText4608Head - 1] > n)
            return;
        fixed(ZAN_COMM_ALARM_4608, kAlarmText4608Head, sizeof(ZXR_ALARMINFO_TEXT), true,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4608(1, w, z); });
        return;
    case 143:
        if (n < kAlarmText4609Head || uint64_t(kAlarmText4609Head) + rec[kAlarmText4609Head - 1] > n)
            return;
        fixed(ZAN_COMM_ALARM_4609, kAlarmText4609Head, sizeof(ZXR_ALARMINFO_V30_TEXT), true,
              [](const uint8_t* w, uint8_t* z) { return ConvertAlarmMsg4609(1, w, z); });
        return;
    case 144: {
        if (n < kDefendDevAlarmWire)
            return;
        ZXR_DEFEND_DEV_ALARM r{};
        ConvertDefendDevAlarm(rec, reinterpret_cast<uint8_t*>(&r));
        // A count of 0 is delivered without values; above kMaxDefendDevValues the alarm is
        // dropped; otherwise two bytes per value must follow the fixed part, so count 3 needs
        // kDefendDevAlarmWire + 6 bytes.
        const uint32_t count = r.dwValueCount;
        if (count == 0) {
            Deliver(ZAN_COMM_ALARM_DEFENDDEV, &r, sizeof r);
            return;
        }
        if (count > kMaxDefendDevValues) {
            SDK_LOG(LOG_LEVEL_ERR, "ProcessDefendDevAlarm nNumber[%d] is too large.", int(count));
            return;
        }
        if (uint64_t(kDefendDevAlarmWire) + 2ull * count > n) {
            SetError(ZAN_ERR_NETWORK_ERRORDATA);
            return;
        }
        std::vector<uint16_t> values(count);
        ConvertDefendDevAlarmValues(rec, values.data());
        // pValues points into a local vector, valid only while Deliver runs.
        r.pValues = values.data();
        Deliver(ZAN_COMM_ALARM_DEFENDDEV, &r, sizeof r);
        return;
    }
    case 150:
        fixed(ZAN_COMM_ALARM_20480, 28, 28, false, ConvertAlarmMsg20480);
        return;
    case 151:
        fixed(ZAN_COMM_ALARM_20481, 104, 104, false, ConvertAlarmMsg20481);
        return;
    case 170: {
        SDK_LOG(LOG_LEVEL_INF, "[%d]Snap new alarm!", handle);
        // Checked against the whole message length, prefix included, so the record itself has more
        // than 756 bytes.
        if (length <= 764)
            return;
        if (GetBe32(rec) != kSnapNewAlarmWire) {
            SetError(ZAN_ERR_VERSIONNOMATCH);
            return;
        }
        ZXR_SNAP_NEW_ALARM r{};
        if (ConvertSnapNewAlarm(rec, reinterpret_cast<uint8_t*>(&r), 1, n) != 0)
            return;
        std::vector<AlarmBlockField> fields;
        // Six picture slots, each a length and pointer pair at its slot's offset inside struPic.
        for (size_t i = 0; i < 6; ++i) {
            const size_t base = offsetof(ZXR_SNAP_NEW_ALARM, struPic) + i * sizeof(ZXR_SNAP_NEW_PIC);
            fields.push_back({base + offsetof(ZXR_SNAP_NEW_PIC, dwPicLen), base + offsetof(ZXR_SNAP_NEW_PIC, pPicBuffer)});
        }
        PackedAlarm packed;
        if (PackAlarmBlocks(reinterpret_cast<uint8_t*>(&r), sizeof r, fields.data(), fields.size(), rec, n, false,
                            &packed))
            Deliver(ZAN_COMM_SNAP_NEW_ALARM, packed.bytes.data(), uint32_t(packed.bytes.size()));
        return;
    }
    default:
        SDK_LOG(LOG_LEVEL_DBG, "[%d] Unknown alarm type[%u]!", handle, type);
        return;
    }
}

// ---- snapshot ----------------------------------------------------------------

void CAlarmSession::SnapReset()
{
    // Swapping with an empty vector frees the memory, not just the size.
    std::vector<uint8_t>().swap(m_snap);
    m_snapWrite = -1;
    m_snapReceived = 0;
}

// A message longer than the snapshot head carries the picture inline and is processed at once.
// Otherwise only the head arrived: the picture length at offset 52 decides whether room is
// reserved for chunks numbered from 1, or the head alone is kept and chunks are ignored.
void CAlarmSession::SnapStart(const uint8_t* record, uint32_t recordLength, uint32_t messageLength)
{
    SnapReset();
    if (messageLength < 8 || messageLength > 8 + kSnapAlarmWire) {
        // The picture came inside the message.
        SnapProcess(record, recordLength);
        return;
    }
    if (recordLength < kSnapAlarmWire) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        return;
    }
    const uint32_t picture = GetBe32(record + 52);
    // Lengths of 0 or at least kSnapPictureLimit reserve nothing, so no chunk is accepted for
    // them.
    if (picture > 0 && picture < kSnapPictureLimit) {
        try {
            m_snap.assign(size_t(kSnapAlarmWire) + picture, 0);
        } catch (const std::bad_alloc&) {
            SDK_LOG(LOG_LEVEL_ERR, "SnapAlarm alloc memory failed[syserr: %d]", errno);
            SetError(ZAN_ERR_ALLOC_RESOURCE);
            return;
        }
        std::memcpy(m_snap.data(), record, kSnapAlarmWire);
        m_snapWrite = kSnapAlarmWire;
        m_snapExpected = picture;
        m_snapReceived = 0;
        m_snapNext = 1;
    } else {
        m_snap.assign(record, record + kSnapAlarmWire);
        m_snapWrite = -1;
        m_snapExpected = 0;
    }
}

// A chunk has a 20-byte header with its number at offset 0 and its size at 4, data from offset 20;
// the message must be size + 28 bytes (8-byte prefix plus that header), so a 1000-byte chunk comes
// in a 1028-byte message.
void CAlarmSession::SnapChunk(const uint8_t* record, uint32_t recordLength, uint32_t messageLength)
{
    if (recordLength < 20) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        m_snapNext = 0;
        m_snapReceived = 0;
        return;
    }
    const uint32_t number = GetBe32(record);
    const uint32_t chunk = GetBe32(record + 4);
    const bool consistent = uint64_t(messageLength) == uint64_t(chunk) + 28 && number == m_snapNext;
    // A well-formed chunk for a head that reserved no room is skipped without an error.
    if (consistent && m_snapWrite < 0)
        return;
    // A chunk must also fit the room left behind the write position.
    if (!consistent || m_snap.empty() || uint64_t(m_snapWrite) + chunk > m_snap.size()) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        m_snapNext = 0;
        m_snapReceived = 0;
        return;
    }
    std::memcpy(m_snap.data() + m_snapWrite, record + 20, chunk);
    m_snapWrite += chunk;
    m_snapReceived += chunk;
    ++m_snapNext;
}

// Processes the assembled head and picture. A picture with fewer bytes than announced has its
// length word at offset 52 set to all ones, and the buffer is padded with zeros to head plus
// expected length; for example 3000 of 5000 bytes leaves 2000 zero bytes.
void CAlarmSession::SnapEnd()
{
    m_snapNext = 0;
    const uint32_t length = kSnapAlarmWire + m_snapExpected;
    if (m_snap.empty()) {
        SetError(ZAN_ERR_PARAMETER);
    } else {
        if (m_snapReceived != m_snapExpected)
            PutBe32(m_snap.data() + 52, 0xFFFFFFFFu);
        if (m_snap.size() < length)
            m_snap.resize(length, 0);
        SnapProcess(m_snap.data(), length);
    }
    // Reset in every case, so a later end without a start finds an empty buffer and sets
    // ZAN_ERR_PARAMETER.
    SnapReset();
}

void CAlarmSession::SnapProcess(const uint8_t* wire, uint32_t length)
{
    // The first word must equal the snapshot head size, acting as a version check.
    if (length < 4 || GetBe32(wire) != kSnapAlarmWire) {
        SetError(ZAN_ERR_VERSIONNOMATCH);
        SDK_LOG(LOG_LEVEL_ERR, "SnapAlarm picture data error[%d]", int(length));
        return;
    }
    ZXR_SNAP_ALARM r{};
    if (ConvertSnapAlarm(wire, reinterpret_cast<uint8_t*>(&r), length, 1) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "SnapAlarm picture data error[%d]", int(length));
        return;
    }
    // Both lengths set at once is taken as malformed and dropped.
    if (r.dwLen1 != 0 && r.dwLen3 != 0) {
        SetError(ZAN_ERR_NETWORK_ERRORDATA);
        SDK_LOG(LOG_LEVEL_ERR, "SnapAlarm picture data error[%d]", int(length));
        return;
    }
    // A length of all ones is delivered as the bare record without any picture blocks.
    if (r.dwLen3 == 0xFFFFFFFFu) {
        Deliver(ZAN_COMM_UPLOAD_PLATE_RESULT, &r, sizeof r);
        return;
    }
    const auto* record = reinterpret_cast<uint8_t*>(&r);
    if (r.dwLen3 != 0) {
        // One picture, behind which the other lengths keep zeroed room.
        const uint64_t total = uint64_t(sizeof r) + r.dwLen1 + r.dwLen2 + r.dwLen3 + r.dwLen4 + r.dwLen5 + r.dwLen6;
        PackedAlarm picture;
        const AlarmBlockField field{offsetof(ZXR_SNAP_ALARM, dwLen3), offsetof(ZXR_SNAP_ALARM, pData1)};
        if (!PackAlarmBlocks(record, sizeof r, &field, 1, wire, length, false, &picture))
            return;
        // Only the third block is copied; the space for the other lengths follows it zero-filled.
        picture.bytes.resize(size_t(total), 0);
        Deliver(ZAN_COMM_UPLOAD_PLATE_RESULT, picture.bytes.data(), uint32_t(picture.bytes.size()));
        return;
    }
    // Without a third block the other five blocks are packed; the third pair is left out.
    const AlarmBlockField fields[] = {
        {offsetof(ZXR_SNAP_ALARM, dwLen1), offsetof(ZXR_SNAP_ALARM, pData1)},
        {offsetof(ZXR_SNAP_ALARM, dwLen2), offsetof(ZXR_SNAP_ALARM, pData2)},
        {offsetof(ZXR_SNAP_ALARM, dwLen4), offsetof(ZXR_SNAP_ALARM, pData4)},
        {offsetof(ZXR_SNAP_ALARM, dwLen5), offsetof(ZXR_SNAP_ALARM, pData5)},
        {offsetof(ZXR_SNAP_ALARM, dwLen6), offsetof(ZXR_SNAP_ALARM, pData6)},
    };
    PackedAlarm packed;
    if (!PackAlarmBlocks(record, sizeof r, fields, 5, wire, length, false, &packed))
        return;
    Deliver(ZAN_COMM_UPLOAD_PLATE_RESULT, packed.bytes.data(), uint32_t(packed.bytes.size()));
}

// ---- engine ------------------------------------------------------------------

int CAlarmEngine::SetupAlarmChan(int userId, uint32_t command, int* handle, int listenSocket,
                                 const ZXR_SETUPALARM_PARAM* param)
{
    // The slot index from OpenSession becomes both the session's handle (passed to InitSession)
    // and the caller's handle, written only on success.
    if (handle == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    const int index = OpenSession(
        userId,
        [&](CAlarmSession* s, int i) {
            SDK_LOG(LOG_LEVEL_DBG, "[%d] SetupAlarmChan in user[%d]", i, userId);
            return s->InitSession(i, userId, command, listenSocket);
        },
        [&](CAlarmSession* s, int) { return s->StartAlarm(param); });
    if (index < 0)
        return -1;
    *handle = index;
    return 0;
}

int CAlarmEngine::CloseAlarmChan(int handle)
{
    // Any failure of CloseSession is passed on as -1.
    if (CloseSession(handle) != 0)
        return -1;
    return 0;
}

CAlarmEngine* GetAlarmEngine()
{
    // Allocated once and never deleted, like the timeout proxy.
    static CAlarmEngine* engine = new CAlarmEngine();
    return engine;
}
