/*
 * Computes the receive time-out and the time-out limit of transfer links from the network
 * environment, with test hooks that override both. It opens, arms, starts and stops a session's
 * command link, and tracks the user's link count with a `counted` flag so each increment is given
 * back once. It also holds the read loops that fill a whole buffer. A session opens its link
 * through LinkOpen, arms it with StartLinkReceive, starts its sender with StartSendThread, and
 * ends with StopSessionLink and then DestroySems. StopSessionLink posts only semaphores that are
 * still set, so calling it after DestroySems posts none.
 */
#include "transfer/TransferCommon.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "link/CommandTable.h"
#include "log/Log.h"

namespace {

// Receive time-out hook in ms; 0 keeps the LAN or WAN default.
std::atomic<uint32_t> g_recvTimeout{0};
// Hook for the number of time-outs in a row that ends a link; 0 keeps the value derived from the
// global link timeout.
std::atomic<uint32_t> g_limit{0};
// Hook for the alarm-upgrade pause; 0 keeps kAlarmUpgradePauseMs.
std::atomic<uint32_t> g_alarmPause{0};
constexpr uint32_t kAlarmUpgradePauseMs = 4000;

} // namespace

namespace transfer {

bool IsWan()
{
    uint32_t environment = 0;
    GetGlobalCtrl()->GetNetworkEnvironment(&environment);
    // Only environment value 1 counts as WAN; every other value is treated as LAN.
    return environment == 1;
}

uint32_t LinkRecvTimeout()
{
    const uint32_t hook = g_recvTimeout.load();
    if (hook != 0)
        return hook;
    return IsWan() ? 15000 : 5000;
}

uint32_t LinkTimeoutLimit(uint32_t recvTimeout)
{
    const uint32_t hook = g_limit.load();
    if (hook != 0)
        return hook;
    // This is integer division: a 30000 ms link timeout with a 5000 ms receive time-out ends the
    // link after 6 time-outs in a row. A zero receive time-out gives 0 instead of dividing by
    // zero.
    return recvTimeout == 0 ? 0 : GetGlobalCtrl()->GetLinkTimeout() / recvTimeout;
}

LinkOpen::LinkOpen(int user, uint32_t cmd, RecvDataCallBack onData, void* self, std::atomic<int>& linkId)
{
    userId = user;
    command = cmd;
    callback = onData;
    owner = self;
    clientVersion = kClientVersion;
    recvTimeoutMs = LinkRecvTimeout();
    // Both lambdas hold linkId by reference, so the atomic must outlive every use of this open.
    // drop swaps in -1 before closing, so the same id is never closed twice.
    adopt = [&linkId](int id) { linkId.store(id); };
    drop = [&linkId] {
        const int id = linkId.exchange(-1);
        if (id != -1)
            CloseCommandConnection(id);
    };
    // The answer lands in this object's own buffer, which is why copying is deleted: a copy's
    // reply pointer would still point into the original.
    reply = answer;
    replySize = sizeof answer;
}

uint32_t ArmLinkTimeout(int id)
{
    const uint32_t recvTimeout = LinkRecvTimeout();
    SetCommandRecvTimeOut(id, int(recvTimeout));
    return LinkTimeoutLimit(recvTimeout);
}

void StopSessionLink(std::atomic<int>& linkId, std::initializer_list<LUX_SEM_T*> wake, LUX_THREAD_T* thread,
                     int moduleId, int user, bool& counted)
{
    const int id = linkId.load();
    // The link is only shut down here and the id kept, so a send thread blocked on it returns
    // while it may still hold the id.
    if (id != -1)
        StopCommandConnection(id);
    for (LUX_SEM_T* sem : wake) {
        if (*sem != nullptr)
            LUX_SemPost(sem);
    }
    if (thread != nullptr && *thread != nullptr) {
        LUX_Thread_Wait(*thread);
        *thread = nullptr;
    }
    // The exchange makes this close happen once, even if a drop or the send thread already cleared
    // the id.
    const int left = linkId.exchange(-1);
    if (left != -1)
        CloseCommandConnection(left);
    if (counted) {
        GetUserCtrl()->DecLinkNum(moduleId, user);
        counted = false;
    }
}

void DestroySems(std::initializer_list<LUX_SEM_T*> sems)
{
    for (LUX_SEM_T* sem : sems) {
        // Null entries are skipped but still set to null, so a second call does nothing.
        if (*sem != nullptr)
            LUX_SemDestroy(sem);
        *sem = nullptr;
    }
}

void StartLinkReceive(int id, uint32_t& timeouts, uint32_t& limit)
{
    limit = ArmLinkTimeout(id);
    timeouts = 0;
    // This runs last, after the limit and the count are in place, so the receive handling never
    // counts against a stale limit.
    PauseCommandRecv(id, 1);
}

int StartSendThread(uint32_t (*entry)(void*), void* self, const char* what, int index, LUX_THREAD_T& thread,
                    std::atomic<int>& linkId, int moduleId, int user, bool& counted)
{
    thread = LUX_Thread_Create(entry, self, kSessionThreadStack, 0);
    if (thread == nullptr) {
        SDK_LOG(LOG_LEVEL_ERR, "[%d] %s create send thread failed[syserr: %d]", index, what, errno);
        const int id = linkId.exchange(-1);
        if (id != -1)
            CloseCommandConnection(id);
        SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    // counted is set only on a successful increment, so StopSessionLink never gives back a count
    // that was never taken.
    if (GetUserCtrl()->IncLinkNum(moduleId, user) == 0)
        counted = true;
    return 0;
}

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

namespace {

// Repeats a read until `count` bytes are in, through interruptions; an end of
// file or an error before that is a failure.
template <typename ReadSome>
bool ReadFully(uint8_t* out, size_t count, ReadSome readSome)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = readSome(out + done, count - done, done);
        // EINTR retries without advancing. A zero return (end of file) or any other error returns
        // false and leaves a partial buffer in out.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

bool ReadAll(int fd, uint8_t* out, size_t count)
{
    return ReadFully(out, count, [fd](uint8_t* at, size_t left, size_t) { return read(fd, at, left); });
}

bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset)
{
    return ReadFully(out, count, [fd, offset](uint8_t* at, size_t left, size_t done) {
        // Each retry reads at offset plus the bytes already in, so a short pread continues where
        // it stopped. pread leaves the descriptor's position unchanged.
        return pread(fd, at, left, off_t(offset + done));
    });
}

} // namespace transfer

void SetTransferRecvTimeoutForTest(uint32_t ms, uint32_t limit)
{
    g_recvTimeout.store(ms);
    g_limit.store(limit);
}

void SetAlarmUpgradePauseForTest(uint32_t ms)
{
    g_alarmPause.store(ms);
}

uint32_t AlarmUpgradePause()
{
    const uint32_t hook = g_alarmPause.load();
    return hook != 0 ? hook : kAlarmUpgradePauseMs;
}
