/*
 * Keeps a fixed table of 2048 watched links and one checking thread that exists only while at
 * least one entry is registered. AddLink and RemoveLink change the table and the class counts
 * under m_lock and start or stop the thread on the first and last entry. RefreshLink only clears
 * an atomic flag, so links call it without the lock. Every tick the thread try-locks the table
 * and, for each class that is due, reports each unrefreshed entry and arms its flag again.
 */
#include "halvex/CheckProxy.h"

#include <algorithm>
#include <cerrno>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace {

// Tick length shared by every instance; SetTickMs changes it from the next wait on.
std::atomic<uint32_t> g_tickMs{kCheckProxyTickMs};

void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

bool ValidIndex(int index)
{
    return index >= 0 && index < kCheckProxyEntries;
}

} // namespace

CheckProxy::CheckProxy()
{
    LUX_MutexCreate(&m_lock);
    for (int i = 0; i < kCheckProxyEntries; ++i) {
        m_entries[i] = CheckProxyEntry{-1, nullptr, nullptr, 0, 1};
        m_flags[i].store(1, std::memory_order_relaxed);
    }
}

CheckProxy::~CheckProxy()
{
    LUX_MutexDestroy(&m_lock);
}

void CheckProxy::SetTickMs(uint32_t ms)
{
    g_tickMs.store(ms == 0 ? kCheckProxyTickMs : ms, std::memory_order_relaxed);
}

int CheckProxy::Total()
{
    CLuxAutoLock lock(&m_lock);
    return m_total;
}

// Null for any other period: such an entry counts in the total but is never checked, since
// CheckPeriod runs only for these three.
int* CheckProxy::ClassCount(uint32_t period)
{
    switch (period) {
    case 20000: return &m_count20;
    case 25000: return &m_count25;
    case 30000: return &m_count30;
    default: return nullptr;
    }
}

int CheckProxy::AddLink(const CheckProxyEntry* entry)
{
    if (entry == nullptr || !ValidIndex(entry->index)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(&m_lock);
    // A slot in use would be counted twice and never balance out.
    if (m_entries[entry->index].index != -1) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // The first entry creates the semaphore and the thread; if the thread fails, nothing is
    // registered and no error code is set.
    if (m_total == 0) {
        LUX_SemCreate(&m_sem, 0);
        m_thread = LUX_Thread_Create(&CheckProxy::ThreadEntry, this, 0x40000, 0);
        if (m_thread == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Create thread failed! error:%d", errno);
            LUX_SemDestroy(&m_sem);
            return -1;
        }
    }
    m_entries[entry->index] = *entry;
    m_flags[entry->index].store(entry->flag, std::memory_order_relaxed);
    if (int* count = ClassCount(entry->period))
        ++*count;
    ++m_total;
    return 0;
}

int CheckProxy::RemoveLink(const CheckProxyEntry* entry)
{
    if (entry == nullptr || !ValidIndex(entry->index)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    CLuxAutoLock lock(&m_lock);
    CheckProxyEntry& slot = m_entries[entry->index];
    // Removing a free slot would lower counts it never raised and could stop
    // the thread under live entries.
    if (slot.index == -1) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    if (int* count = ClassCount(slot.period))
        --*count;
    --m_total;
    if (m_total == 0) {
        // The thread only try-locks, so it ends while this holds the lock.
        LUX_SemPost(&m_sem);
        LUX_Thread_Wait(m_thread);
        m_thread = nullptr;
        LUX_SemDestroy(&m_sem);
    }
    slot = CheckProxyEntry{-1, nullptr, nullptr, 0, 1};
    m_flags[entry->index].store(1, std::memory_order_relaxed);
    return 0;
}

int CheckProxy::RefreshLink(int index)
{
    if (!ValidIndex(index)) {
        SetError(ZAN_ERR_PARAMETER);
        return -1;
    }
    // No lock: the flag is atomic and the checking thread only reads and re-arms it. A refresh of
    // a free slot is overwritten by the next AddLink.
    m_flags[index].store(0, std::memory_order_relaxed);
    return 0;
}

uint32_t CheckProxy::ThreadEntry(void* self)
{
    static_cast<CheckProxy*>(self)->CheckThread();
    return 0;
}

void CheckProxy::CheckThread()
{
    int ticks20 = 0, ticks25 = 0, ticks30 = 0;
    for (;;) {
        const uint32_t tick = g_tickMs.load(std::memory_order_relaxed);
        // A post from RemoveLink ends the thread; a time-out is one tick.
        if (LUX_SemTimedWait(&m_sem, int32_t(tick)) == 0)
            return;
        ++ticks20;
        ++ticks25;
        ++ticks30;
        bool locked = false;
        // RemoveLink holds the lock while it waits for this thread, so the thread never blocks on
        // it: it tries up to 20 times, waiting 50 ms between tries (tick/100, at least 1 ms, when
        // the tick is shorter than 5 s), and still ends on a post.
        for (int attempt = 0; attempt < kCheckProxyLockTries; ++attempt) {
            if (LUX_MutexTryLock(&m_lock) == 0) {
                locked = true;
                break;
            }
            const uint32_t wait = tick < kCheckProxyTickMs ? std::max<uint32_t>(1, tick / 100) : kCheckProxyLockWaitMs;
            if (LUX_SemTimedWait(&m_sem, int32_t(wait)) == 0)
                return;
        }
        // A tick without the lock skips the checks; the counters keep growing, and the due checks
        // run at the next locked tick because they compare with >=.
        if (!locked)
            continue;
        // With the default 5 s tick the classes are checked every 4, 5 and 6 ticks, that is 20, 25
        // and 30 s.
        if (ticks20 >= kCheckProxyTicks20) {
            if (m_count20 > 0)
                CheckPeriod(20000);
            ticks20 = 0;
        }
        if (ticks25 >= kCheckProxyTicks25) {
            if (m_count25 > 0)
                CheckPeriod(25000);
            ticks25 = 0;
        }
        if (ticks30 >= kCheckProxyTicks30) {
            if (m_count30 > 0)
                CheckPeriod(30000);
            ticks30 = 0;
        }
        LUX_MutexUnlock(&m_lock);
    }
}

void CheckProxy::CheckPeriod(uint32_t period)
{
    for (int i = 0; i < kCheckProxyEntries; ++i) {
        CheckProxyEntry& e = m_entries[i];
        if (e.index == -1 || e.period != period)
            continue;
        // An entry not refreshed since the last check gets the time-out callback, run on this
        // thread with the lock held. Its flag is then set to 1 again, so the link must refresh
        // before the next check of its class.
        if (e.callback != nullptr && m_flags[i].load(std::memory_order_relaxed) != 0)
            e.callback(e.user, nullptr, 0, ZAN_ERR_NETWORK_RECV_TIMEOUT);
        m_flags[i].store(1, std::memory_order_relaxed);
    }
}

CheckProxy* GetCheckProxy()
{
    static CheckProxy* proxy = new CheckProxy();
    return proxy;
}
