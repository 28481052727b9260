/*
 * Keeps the table of logged-in users and the keep-alive that watches their devices. Records are
 * addressed by slot index. A table lock guards the records, the counts and the attached keep-alive
 * context, while a separate lock per slot serves callers that serialize work on one user. Adding
 * the first plain (non-push) user starts a keep-alive thread; each interval it queues one exchange
 * per plain user onto a thread pool, and each exchange probes the device, reports loss or
 * recovery, and logs in again when the device answers status 30. Deleting the last plain user
 * detaches the context, signals it, and waits for and frees it outside the table lock.
 */
#include "UserCtrl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../messcallback/MessCallBack.h"
#include "Logonoff.h"
#include "baseengine/ModuleRegistry.h"
#include "globalctrl/GlobalCtrl.h"
#include "link/MonitorServer.h"
#include "log/Log.h"

namespace {

// Stores the code as last error through the global control; several accessors below return -1
// without calling this.
void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// A keep-alive probe that meets status 30 re-logs in and probes again; a
// device that keeps forgetting the login is given up on after this many
// re-logins within one exchange (it is probed again next round).
constexpr int kMaxReLogonsPerExchange = 3;

// 0 means unset, so GetKeepAliveInterval falls back to the environment or the default.
std::atomic<uint32_t> g_keepAliveIntervalMs{0};

struct KeepAliveContext;

// The parameter of one queued exchange: it lives as long as its context,
// so a parameter the pool drops at shutdown leaks nothing.
struct KeepAliveItem {
    // Back pointer so the pool worker, which receives only this item, reaches the context's stop
    // flag and semaphore.
    KeepAliveContext* context;
    int user;
};

// One keep-alive thread with its semaphore, stop flag and pool parameters.
// A context is detached from the user control when the last plain user
// goes, and stopped and freed outside the table lock.
struct KeepAliveContext {
    // Counting semaphore used as the stop signal: the thread sleeps on it for one interval per
    // round, and whoever takes the single post puts it back so the thread and every running
    // exchange can see it.
    LUX_SEM_T sem = nullptr;
    // Set under the table lock together with the post; checked between steps so loops also end
    // when they have not taken the semaphore.
    std::atomic<bool> stop{false};
    LUX_THREAD_T thread = nullptr;
    // One fixed item per slot, so queuing an exchange needs no allocation and the pointer handed
    // to the pool stays valid until the context is deleted.
    KeepAliveItem items[kMaxUsers];
};

struct UserRecord {
    // InUse and the scans test index == slot, so a merely zeroed record would read as in use in
    // slot 0; every free slot is therefore set to -1 explicitly.
    int32_t index;   // own index when in use, -1 when free
    UserInfo user;
};

class UserCtrlInstance final : public UserCtrl {
public:
    UserCtrlInstance();
    ~UserCtrlInstance() override;

    int CheckUserIndex(int user) override;
    int AddUser(const UserInfo* info, int* user) override;
    int DelUser(int user) override;
    int LockUserByIndex(int user) override { return Valid(user) ? LUX_MutexLock(&m_userLocks[user]) : -1; }
    int TryLockUserByIndex(int user) override { return Valid(user) ? LUX_MutexTryLock(&m_userLocks[user]) : -1; }
    int UnlockUserByIndex(int user) override { return Valid(user) ? LUX_MutexUnlock(&m_userLocks[user]) : -1; }
    int SetDeviceUserID(int user, int32_t id) override;
    int SetDeviceVersion(int user, uint32_t word) override;
    int SetProtocolVersion(int user, uint32_t word) override;
    int SetUserParam(int user, int32_t value) override;
    int32_t GetUserParam(int user) override;
    int SetDeviceInfo(int user, const UserDeviceInfo* info) override;
    int GetUserIndexByIP(const char* text, int* user) override;
    int32_t GetDeviceUserID(int user) override;
    int GetDeviceAddr(int user, LUX_ADDR_T* out) override;
    int ResolveDeviceAddr(int user) override;
    int GetUserName(int user, char* out, size_t size) override;
    int GetPassword(int user, char* out, size_t size) override;
    uint32_t GetDeviceVersion(int user) override;
    uint32_t GetProtocolVersion(int user) override;
    int GetUserField168(int user, uint8_t out[16]) override;
    int SetUserField168(int user, const uint8_t key[16]) override;
    uint8_t GetUserFlag0(int user) override { return Flag(user, 0); }
    uint8_t GetUserFlag1(int user) override { return Flag(user, 1); }
    uint8_t GetUserFlag2(int user) override { return Flag(user, 2); }
    uint8_t GetUserFlag3(int user) override { return Flag(user, 3); }
    int GetUserInfo(int user, UserInfo* out) override;
    int GetDeviceInfo(int user, UserDeviceInfo* out) override;
    int GetUserNum(int* count) override;
    int IncLinkNum(int moduleId, int user) override;
    int DecLinkNum(int moduleId, int user) override;
    // Only push index 0 exists, and its count lives in the module-wide push counter, not in any
    // user record.
    int IncPushLinkNum(int index) override { return index == 0 && IncPushCount(0) >= 0 ? 0 : -1; }
    int DecPushLinkNum(int index) override { return index == 0 && DecPushCount(0) >= 0 ? 0 : -1; }
    int GetModuleLinkNum(int moduleId, int* count) override;
    int GetPushLinkNum(int index, int* count) override;
    int BeginLogout(int user) override;
    // Read without the table lock: the flag is atomic and only decides whether a failed keep-alive
    // probe is reported.
    bool IsLoggingOut(int user) override { return Valid(user) && m_loggingOut[user].load(); }

    int CloseAll();
    bool KeepAliveExists();

    // Keep-alive parts that run on its threads.
    void LoopCheckExchange(KeepAliveContext* ctx, LUX_THREADPOOL_FLEX* pool);
    void Exchange(KeepAliveContext* ctx, int user);

private:
    static bool Valid(int user) { return user >= 0 && user < kMaxUsers; }
    bool InUse(int user) const { return Valid(user) && m_records[user].index == user; }
    uint8_t Flag(int user, int i);
    int StartKeepAlive();

    LUX_MUTEX_T m_tableLock{};
    // One lock per record, created once: a re-login that still waits for a
    // user's lock must never meet a destroyed lock.
    LUX_MUTEX_T m_userLocks[kMaxUsers];
    UserRecord m_records[kMaxUsers];
    // Live links per user, read by CloseAll to decide whether links must be force-closed; atomic
    // because IncLinkNum changes it after releasing the table lock.
    std::atomic<int32_t> m_links[kMaxUsers];
    // Set by BeginLogout; while set, a failed probe is neither reported nor followed by a
    // re-login. Cleared when the slot is added or deleted.
    std::atomic<bool> m_loggingOut[kMaxUsers];
    std::atomic<int32_t> m_moduleLinks[kMaxUsers][kUserModuleCount];
    // m_userCount counts every record, m_plainCount and m_pushCount split it by pushFlag;
    // m_plainCount alone decides when the keep-alive thread starts and stops.
    int m_userCount = 0;
    int m_plainCount = 0;
    int m_pushCount = 0;
    // Slot last handed out; AddUser searches from the one after it, and -1 (empty table) makes the
    // search start at slot 0.
    int m_cursor = -1;
    // The running keep-alive context, or null while no plain user exists.
    KeepAliveContext* m_keepAlive = nullptr;
};

UserCtrlInstance* Instance();

uint32_t KeepAliveThread(void* param);
void KeepAliveWork(void* param);

UserCtrlInstance::UserCtrlInstance()
{
    LUX_MutexCreate(&m_tableLock);
    for (int i = 0; i < kMaxUsers; ++i) {
        LUX_MutexCreate(&m_userLocks[i]);
        // Zeroing alone would leave index 0, which slot 0 would read as in use; -1 marks the slot
        // free.
        std::memset(&m_records[i], 0, sizeof m_records[i]);
        m_records[i].index = -1;
        m_links[i] = 0;
        m_loggingOut[i] = false;
        for (auto& c : m_moduleLinks[i])
            c = 0;
    }
}

UserCtrlInstance::~UserCtrlInstance()
{
    // At unload no thread of the SDK runs any more; a keep-alive context
    // still attached would belong to an SDK that was never released.
    for (auto& m : m_userLocks)
        LUX_MutexDestroy(&m);
    LUX_MutexDestroy(&m_tableLock);
}

int UserCtrlInstance::CheckUserIndex(int user)
{
    // Range is checked first, so an index out of range gets ZAN_ERR_PARAMETER and one in range but
    // free gets ZAN_ERR_USERNOTEXIST.
    if (!Valid(user)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(&m_tableLock);
    if (m_records[user].index != user) {
        SetError(ZAN_ERR_USERNOTEXIST);
        return -1;
    }
    return 0;
}

int UserCtrlInstance::StartKeepAlive()
{
    // A failed allocation becomes -1, which AddUser turns into ZAN_ERR_ALLOC_RESOURCE.
    auto* ctx = new (std::nothrow) KeepAliveContext();
    if (ctx == nullptr)
        return -1;
    // Each item names its context and slot once, so the pool parameter for slot i is always
    // &items[i].
    for (int i = 0; i < kMaxUsers; ++i)
        ctx->items[i] = {ctx, i};
    // Initial count 0: the thread's timed wait times out once per interval until a stop posts.
    if (LUX_SemCreate(&ctx->sem, 0) != 0) {
        delete ctx;
        return -1;
    }
    ctx->thread = LUX_Thread_Create(&KeepAliveThread, ctx, kKeepAliveThreadStack, 0);
    if (ctx->thread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "create UserExchange thread failed[syserr: %d]!!!", errno);
        LUX_SemDestroy(&ctx->sem);
        delete ctx;
        return -1;
    }
    // Published only after the thread exists, so any failure above leaves no context attached.
    // AddUser holds the table lock across this call, so a round that starts at once blocks until
    // the new record is stored.
    m_keepAlive = ctx;
    return 0;
}

int UserCtrlInstance::AddUser(const UserInfo* info, int* user)
{
    if (info == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(&m_tableLock);
    if (m_userCount >= kMaxUsers) {
        SetError(ZAN_ERR_MAX_NUM);
        return -1;
    }
    const bool push = info->deviceInfo.pushFlag != 0;
    int probes = 0;
    for (; probes < kMaxUsers; ++probes) {
        // Round robin after the last slot handed out: with the cursor on the last slot, kMaxUsers
        // - 1, i equals probes and the search wraps to slot 0; a just-freed slot is reused only
        // when the scan reaches it.
        const int i = (m_cursor + 1 + probes) % kMaxUsers;
        if (m_records[i].index != -1)
            continue;
        // The first plain user starts the keep-alive thread.
        if (!push && m_plainCount == 0) {
            // DelUser detaches the context in the same locked step that brings m_plainCount to 0,
            // so an attached context here means counts and context disagree; the add is refused
            // rather than a second thread started.
            if (m_keepAlive != nullptr) {
                SDK_LOG(LOG_LEVEL_ERR, "UserCtrlInstance::IncUserNumWorker can't go here");
                SetError(ZAN_ERR_ALLOC_RESOURCE);
                return -1;
            }
            // The thread is started before the record is written, so a failure leaves the table
            // unchanged.
            if (StartKeepAlive() != 0) {
                SetError(ZAN_ERR_ALLOC_RESOURCE);
                return -1;
            }
        }
        ++m_userCount;
        m_cursor = i;
        m_records[i].user = *info;
        // The failure mark starts cleared, so a first successful probe sends no resume message.
        m_records[i].user.deviceInfo.keepAliveFailed = 0;
        m_records[i].index = i;
        // A reused slot must not inherit a logout in progress.
        m_loggingOut[i] = false;
        if (push)
            ++m_pushCount;
        else
            ++m_plainCount;
        // The second value logged is the search offset, not the slot.
        SDK_LOG(LOG_LEVEL_DBG, "[UserCtrlInstance::AddUser] m_nCurrentUserIndex=%d, i=%d, m_nTotalUserNum=%d",
                m_cursor, probes, m_userCount);
        if (user != nullptr)
            *user = i;
        return 0;
    }
    SetError(ZAN_ERR_MAX_NUM);
    return -1;
}

int UserCtrlInstance::DelUser(int user)
{
    KeepAliveContext* stopping = nullptr;
    {
        CLuxAutoLock lock(&m_tableLock);
        if (!InUse(user)) {
            SetError(Valid(user) ? ZAN_ERR_USERNOTEXIST : ZAN_ERR_PARAMETER);
            return -1;
        }
        // The counts are decremented only behind m_userCount > 0; the record is cleared in either
        // case.
        if (m_userCount > 0) {
            --m_userCount;
            if (m_records[user].user.deviceInfo.pushFlag != 0)
                --m_pushCount;
            else
                --m_plainCount;
            if (m_plainCount == 0 && m_keepAlive != nullptr) {
                // Detach the thread now and wait for it after the table lock
                // is released: its round takes this lock.
                stopping = m_keepAlive;
                m_keepAlive = nullptr;
                // Stop is set before the post, so the thread quits whether it wakes from the post
                // or from a timeout.
                stopping->stop = true;
                LUX_SemPost(&stopping->sem);
            }
            if (m_userCount == 0)
                m_cursor = -1;
        }
        // Zeroing also wipes the stored password and stream key; link counters are reset so the
        // next user in this slot starts from zero.
        std::memset(&m_records[user], 0, sizeof m_records[user]);
        m_records[user].index = -1;
        m_loggingOut[user] = false;
        m_links[user] = 0;
        for (auto& c : m_moduleLinks[user])
            c = 0;
        SDK_LOG(LOG_LEVEL_DBG, "[%d] DelUser CurrentUserIndex %d total[%d]", user, m_cursor, m_userCount);
    }
    if (stopping != nullptr) {
        // Waiting outside the table lock lets a round blocked on that lock finish and see stop;
        // only after the thread has ended are its semaphore and items freed.
        LUX_Thread_Wait(stopping->thread);
        LUX_SemDestroy(&stopping->sem);
        delete stopping;
    }
    return 0;
}

// The setters write under the table lock and return -1 for a free slot without setting the last
// error.
int UserCtrlInstance::SetDeviceUserID(int user, int32_t id)
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.deviceUserId = id;
    return 0;
}

int UserCtrlInstance::SetDeviceVersion(int user, uint32_t word)
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.deviceVersion = word;
    return 0;
}

int UserCtrlInstance::SetProtocolVersion(int user, uint32_t word)
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.protocol = word;
    return 0;
}

int UserCtrlInstance::SetUserParam(int user, int32_t value)
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.deviceInfo.userParam = value;
    return 0;
}

int32_t UserCtrlInstance::GetUserParam(int user)
{
    CLuxAutoLock lock(&m_tableLock);
    return InUse(user) ? m_records[user].user.deviceInfo.userParam : -1;
}

int UserCtrlInstance::SetDeviceInfo(int user, const UserDeviceInfo* info)
{
    if (info == nullptr)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.deviceInfo = *info;
    return 0;
}

// Compares against the text LUX_GetAddrStringEx produces for each stored address, so the caller's
// text must be in that form; the lowest matching slot wins, and *user stays -1 on every failure.
int UserCtrlInstance::GetUserIndexByIP(const char* text, int* user)
{
    if (user == nullptr)
        return -1;
    *user = -1;
    if (text == nullptr)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    for (int i = 0; i < kMaxUsers; ++i) {
        if (m_records[i].index != i)
            continue;
        char buf[LUX_ADDR_STRING_LEN];
        if (LUX_GetAddrStringEx(&m_records[i].user.deviceAddr, buf, sizeof buf) != nullptr &&
            std::strcmp(buf, text) == 0) {
            *user = i;
            return 0;
        }
    }
    return -1;
}

int32_t UserCtrlInstance::GetDeviceUserID(int user)
{
    CLuxAutoLock lock(&m_tableLock);
    return InUse(user) ? m_records[user].user.deviceUserId : -1;
}

int UserCtrlInstance::GetDeviceAddr(int user, LUX_ADDR_T* out)
{
    if (out == nullptr)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    *out = m_records[user].user.deviceAddr;
    return 0;
}

// Only the host part is replaced: the port is taken from the stored address.
int UserCtrlInstance::ResolveDeviceAddr(int user)
{
    // The name may fill all 128 characters of the record.
    char host[sizeof(UserInfo::hostName) + 1] = {};
    uint16_t port = 0;
    {
        CLuxAutoLock lock(&m_tableLock);
        if (!InUse(user)) {
            SetError(ZAN_ERR_PARAMETER);
            return -1;
        }
        // Host and port are copied under the lock so the slow lookup works on a snapshot; the
        // zeroed buffer, one byte longer than the field, keeps the copy terminated.
        LUX_CopyTextField(host, sizeof host, m_records[user].user.hostName, sizeof(UserInfo::hostName));
        port = LUX_GetAddrPort(&m_records[user].user.deviceAddr);
    }
    char text[LUX_ADDR_STRING_LEN];
    int family = 0;
    LUX_ADDR_T addr{};
    // The lookup runs outside the table lock: it can take seconds.
    if (ResolveHostText(host, text, sizeof text, &family) != 0 ||
        LUX_MakeAddrByString(family, text, port, &addr) != 0) {
        SDK_LOG(LOG_LEVEL_ERR, "[ResolveDeviceAddr] user[%d] host name no longer resolves, old address kept", user);
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // A user deleted during the lookup is left alone and the resolved address dropped.
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_records[user].user.deviceAddr = addr;
    return 0;
}

int UserCtrlInstance::GetUserName(int user, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    // Whatever the copy writes into the first size - 1 bytes, the last byte is then set to 0, so
    // the output is always terminated.
    LUX_CopyTextField(out, size - 1, m_records[user].user.userName, sizeof(UserInfo::userName));
    out[size - 1] = 0;
    return 0;
}

int UserCtrlInstance::GetPassword(int user, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    LUX_CopyTextField(out, size - 1, m_records[user].user.password, sizeof(UserInfo::password));
    out[size - 1] = 0;
    return 0;
}

uint32_t UserCtrlInstance::GetDeviceVersion(int user)
{
    CLuxAutoLock lock(&m_tableLock);
    return InUse(user) ? m_records[user].user.deviceVersion : 0;
}

uint32_t UserCtrlInstance::GetProtocolVersion(int user)
{
    CLuxAutoLock lock(&m_tableLock);
    return InUse(user) ? m_records[user].user.protocol : 0;
}

int UserCtrlInstance::GetUserField168(int user, uint8_t out[16])
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user) || out == nullptr)
        return -1;
    std::memcpy(out, m_records[user].user.streamKey, 16);
    return 0;
}

int UserCtrlInstance::SetUserField168(int user, const uint8_t key[16])
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user) || key == nullptr)
        return -1;
    std::memcpy(m_records[user].user.streamKey, key, 16);
    return 0;
}

// i is 0 to 3 from GetUserFlag0..3 and picks the capability byte DeviceInfoFromLogin fills from
// bySupport..bySupport3; a free slot reads as 0.
uint8_t UserCtrlInstance::Flag(int user, int i)
{
    CLuxAutoLock lock(&m_tableLock);
    return InUse(user) ? m_records[user].user.deviceInfo.capability[i] : 0;
}

int UserCtrlInstance::GetUserInfo(int user, UserInfo* out)
{
    // CheckUserIndex supplies the error codes; the second InUse check under the lock catches a
    // DelUser that ran after CheckUserIndex released it.
    if (CheckUserIndex(user) != 0)
        return -1;
    if (out == nullptr) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user)) {
        SetError(ZAN_ERR_USERNOTEXIST);
        return -1;
    }
    *out = m_records[user].user;
    return 0;
}

int UserCtrlInstance::GetDeviceInfo(int user, UserDeviceInfo* out)
{
    if (out == nullptr)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    *out = m_records[user].user.deviceInfo;
    return 0;
}

int UserCtrlInstance::GetUserNum(int* count)
{
    if (count == nullptr)
        return -1;
    CLuxAutoLock lock(&m_tableLock);
    *count = m_userCount;
    return 0;
}

int UserCtrlInstance::IncLinkNum(int moduleId, int user)
{
    if (moduleId < 0 || moduleId >= kUserModuleCount || CheckUserIndex(user) != 0)
        return -1;
    // These counters change after CheckUserIndex released the table lock, which is why the
    // per-user ones are atomic.
    IncModuleCount(moduleId);
    m_moduleLinks[user][moduleId].fetch_add(1);
    m_links[user].fetch_add(1);
    return 0;
}

int UserCtrlInstance::DecLinkNum(int moduleId, int user)
{
    if (moduleId < 0 || moduleId >= kUserModuleCount)
        return -1;
    // The module-wide count drops even when the user is gone, matching the raise in IncLinkNum;
    // only the per-user counts need the record, since DelUser already reset them to 0.
    DecModuleCount(moduleId);
    // A logout on another thread may be clearing the record right now (a
    // stream stopped while its device is logged out): read it under the
    // lock the logout writes it with.
    CLuxAutoLock lock(&m_tableLock);
    if (Valid(user) && InUse(user)) {
        m_moduleLinks[user][moduleId].fetch_sub(1);
        m_links[user].fetch_sub(1);
    }
    return 0;
}

int UserCtrlInstance::GetModuleLinkNum(int moduleId, int* count)
{
    if (moduleId < 0 || moduleId >= kUserModuleCount || count == nullptr)
        return -1;
    *count = GetModuleCount(moduleId);
    return 0;
}

int UserCtrlInstance::BeginLogout(int user)
{
    CLuxAutoLock lock(&m_tableLock);
    if (!InUse(user))
        return -1;
    m_loggingOut[user] = true;
    return 0;
}

int UserCtrlInstance::GetPushLinkNum(int index, int* count)
{
    if (index != 0 || count == nullptr)
        return -1;
    *count = GetPushCount(0);
    return 0;
}

int UserCtrlInstance::CloseAll()
{
    // Each slot's state is read under the lock, but links are closed and the user deleted without
    // it: DelUser takes the lock itself and may wait for the keep-alive thread.
    for (int i = 0; i < kMaxUsers; ++i) {
        bool inUse = false;
        {
            CLuxAutoLock lock(&m_tableLock);
            inUse = InUse(i);
        }
        if (!inUse)
            continue;
        const int links = m_links[i].load();
        if (links != 0) {
            SDK_LOG(LOG_LEVEL_INF, "force close all links of user[%d][link number: %d]", i, links);
            CloseAllLinksOfUser(i);
        }
        DelUser(i);
    }
    return 0;
}

bool UserCtrlInstance::KeepAliveExists()
{
    CLuxAutoLock lock(&m_tableLock);
    return m_keepAlive != nullptr;
}

// The table lock is held for the whole scan, so no record is deleted while this round queues its
// items. n counts down the plain users still to find, so the scan stops after the last one; push
// users are never probed, and a stop ends the scan early.
void UserCtrlInstance::LoopCheckExchange(KeepAliveContext* ctx, LUX_THREADPOOL_FLEX* pool)
{
    CLuxAutoLock lock(&m_tableLock);
    int n = m_plainCount;
    for (int i = 0; i < kMaxUsers && n > 0 && !ctx->stop; ++i) {
        if (m_records[i].index != i || m_records[i].user.deviceInfo.pushFlag != 0)
            continue;
        if (LUX_ThreadPoolFlex_Work(pool, &ctx->items[i]) != 0)
            SDK_LOG(LOG_LEVEL_ERR, "UserLoopCheckExchange LUX_ThreadPoolFlex_Work failed,system error is[%d]", errno);
        --n;
    }
}

// Each pass probes once and relogons counts passes: a device answering status 30 every time is
// logged in again on passes 0, 1 and 2 and given up after the fourth probe.
void UserCtrlInstance::Exchange(KeepAliveContext* ctx, int user)
{
    for (int relogons = 0; !ctx->stop; ++relogons) {
        // A zero-timeout take that succeeds can only be the stop post, which is put back at once
        // for the thread and the other exchanges.
        if (LUX_SemTimedWait(&ctx->sem, 0) == 0) {
            // Stopping: leave the signal for the others.
            LUX_SemPost(&ctx->sem);
            return;
        }
        ShortCommand sc{};
        {
            // Device user id, version and address are copied under the lock; the probe itself runs
            // without it.
            CLuxAutoLock lock(&m_tableLock);
            if (!InUse(user))
                return;
            const UserInfo& u = m_records[user].user;
            sc.link.deviceUserId = uint32_t(u.deviceUserId);
            sc.link.deviceVersion = u.deviceVersion;
            sc.link.deviceAddr = u.deviceAddr;
        }
        sc.size = kShortCommandSize;
        sc.link.linkType = 0;
        sc.link.command = kCmdKeepAlive;
        GetGlobalCtrl()->GetConnectTime(&sc.link.connectTimeout, nullptr);
        const int rc = ShellExecuteCommand(&sc);
        if (sc.recv.buffer != nullptr)
            ReleaseRecvBuffer(&sc.recv);

        // Only the change from failed to working sends ZAN_EXCEPTION_RESUME_KEEPALIVE; a device
        // that kept answering sends nothing.
        if (rc == 0) {
            bool recovered = false;
            {
                CLuxAutoLock lock(&m_tableLock);
                if (InUse(user) && m_records[user].user.deviceInfo.keepAliveFailed != 0) {
                    m_records[user].user.deviceInfo.keepAliveFailed = 0;
                    recovered = true;
                }
            }
            if (recovered)
                SendExceptionMessage(ZAN_EXCEPTION_RESUME_KEEPALIVE, user, user);
            return;
        }
        // A user on the way out is no longer the application's concern.
        if (IsLoggingOut(user))
            return;
        // Every failed probe of a user not logging out sends ZAN_EXCEPTION_KEEPALIVE, each pass of
        // a re-login series included; the mark set next makes the first later success send the
        // resume message.
        SendExceptionMessage(ZAN_EXCEPTION_KEEPALIVE, user, user);
        {
            CLuxAutoLock lock(&m_tableLock);
            if (!InUse(user))
                return;
            m_records[user].user.deviceInfo.keepAliveFailed = 1;
        }
        // Only status 30 leads to a re-login; any other failure waits for the next round, as does
        // a failed re-login or a user deleted during it.
        if (sc.recv.status != kStatusNoSuchUser || relogons >= kMaxReLogonsPerExchange || ctx->stop ||
            ReLogonDevice(user) != 0 || CheckUserIndex(user) != 0)
            return;
    }
}

UserCtrlInstance* Instance()
{
    static UserCtrlInstance* instance = [] {
        // Never destroyed: threads of a process that exits without releasing
        // the SDK may still reach it.
        auto* p = new UserCtrlInstance();
        // The stop callback closes every user through CloseAll when the global stop runs.
        SetGlobalStopCallBack([] { return CloseAllUsers(); });
        return p;
    }();
    return instance;
}

// The thread owns its pool, created on start and destroyed on stop. Without a pool it returns at
// once, and the context stays attached until DelUser waits for it and frees it.
uint32_t KeepAliveThread(void* param)
{
    auto* ctx = static_cast<KeepAliveContext*>(param);
    LUX_THREADPOOL_FLEX* pool =
        LUX_ThreadPoolFlex_Create(kKeepAlivePoolMax, kKeepAlivePoolIdleMs, &KeepAliveWork, kKeepAlivePoolStack);
    if (pool == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "ThreadPool created failed in UserExchange");
        return 0;
    }
    for (;;) {
        // A successful wait is the stop post; a timeout means one interval passed and a round is
        // due. The interval is read again each round, so a new setting applies from the next wait.
        if (LUX_SemTimedWait(&ctx->sem, int32_t(GetKeepAliveInterval())) == 0)
            break;
        if (ctx->stop)
            break;
        Instance()->LoopCheckExchange(ctx, pool);
    }
    // Exchanges still running see the signal and end.
    LUX_SemPost(&ctx->sem);
    LUX_ThreadPoolFlex_Destroy(pool);
    return 0;
}

void KeepAliveWork(void* param)
{
    // The parameter is &items[slot] of the context that queued it.
    auto* item = static_cast<KeepAliveItem*>(param);
    Instance()->Exchange(item->context, item->user);
}

// Registers the global stop with the module registry at library load.
struct Registration {
    Registration() { Instance(); }
} g_registration;

} // namespace

// The serial number is copied as raw bytes of the destination field's size; the capability bytes
// feed GetUserFlag0..3.
void DeviceInfoFromLogin(const ZXR_LOGIN_DEVICE_INFO& login, UserDeviceInfo* out)
{
    if (out == nullptr)
        return;
    std::memcpy(out->serialNumber, login.sSerialNumber, sizeof out->serialNumber);
    out->dvrType = login.byDVRType;
    out->channels = login.byChanNum;
    out->startChannel = login.byStartChan;
    out->alarmInputs = login.byAlarmInPortNum;
    out->alarmOutputs = login.byAlarmOutPortNum;
    out->diskNum = login.byDiskNum;
    out->audioChannels = login.byAudioChanNum;
    out->capability[0] = login.bySupport;
    out->capability[1] = login.bySupport1;
    out->capability[2] = login.bySupport2;
    out->capability[3] = login.bySupport3;
    out->devType = login.wDevType;
    out->ipChannels = login.byIPChanNum;
}

UserCtrl* GetUserCtrl()
{
    return Instance();
}

int CloseAllUsers()
{
    return Instance()->CloseAll();
}

void SetKeepAliveInterval(uint32_t ms)
{
    g_keepAliveIntervalMs.store(ms);
}

uint32_t GetKeepAliveInterval()
{
    // Precedence: an explicit setting, then ZANSDK_KEEPALIVE_MS, then kKeepAliveIntervalMs. The
    // environment is read on every call, which means once per keep-alive round.
    if (const uint32_t ms = g_keepAliveIntervalMs.load(); ms != 0)
        return ms;
    if (const char* env = std::getenv("ZANSDK_KEEPALIVE_MS")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(env, &end, 10);
        // The whole text must parse as a number from 1 to the default: "500" gives 500, while
        // "500ms" stops at 'm' and is ignored, as are "0" and anything above kKeepAliveIntervalMs.
        if (end != env && *end == 0 && v > 0 && v <= kKeepAliveIntervalMs)
            return uint32_t(v);
    }
    return kKeepAliveIntervalMs;
}

bool KeepAliveRunning()
{
    // Reports whether a context is attached, not whether its thread is still running.
    return Instance()->KeepAliveExists();
}
