// The link watchdog: links that must show activity within a fixed period
// register an entry and refresh it whenever they see activity; one thread
// checks each period class (20, 25 or 30 s) and reports every entry that was
// not refreshed since the previous check to its callback, as a receive
// time-out (user value, no data, 0, error 10).
#pragma once

#include <atomic>
#include <cstdint>

#include "link/CommandInterface.h"
#include "lux.h"

inline constexpr int kCheckProxyEntries = 2048;
inline constexpr uint32_t kCheckProxyTickMs = 5000;
// Ticks per check of the 20, 25 and 30 s classes.
inline constexpr int kCheckProxyTicks20 = 4;
inline constexpr int kCheckProxyTicks25 = 5;
inline constexpr int kCheckProxyTicks30 = 6;
inline constexpr int kCheckProxyLockTries = 20;
inline constexpr uint32_t kCheckProxyLockWaitMs = 50;

struct CheckProxyEntry {
    int32_t index;              // 0..2047; -1 = free
    RecvDataCallBack callback;  // called as callback(user, nullptr, 0, 10)
    void* user;
    uint32_t period;            // 20000, 25000 or 30000 ms
    uint32_t flag;              // 1 = not refreshed since the last check
};
// 20 bytes with 4-byte pointers.
static_assert(sizeof(CheckProxyEntry) == (sizeof(void*) == 8 ? 32 : 20), "CheckProxyEntry layout");

class CheckProxy {
public:
    CheckProxy();
    ~CheckProxy();
    CheckProxy(const CheckProxy&) = delete;
    CheckProxy& operator=(const CheckProxy&) = delete;

    // 0, or -1 with error 17 for a null entry or an index outside 0..2047, a
    // slot already in use, or -1 when the thread cannot be started.
    int AddLink(const CheckProxyEntry* entry);
    // Only the entry's index is read. 0, or -1 with error 17 for a bad index
    // or a free slot.
    int RemoveLink(const CheckProxyEntry* entry);
    // Marks the entry active; 0, or -1 with error 17 for a bad index.
    int RefreshLink(int index);

    // Test hook: the length of one tick (0 restores 5 s). Read at every wait.
    static void SetTickMs(uint32_t ms);
    // Entries registered now.
    int Total();

private:
    static uint32_t ThreadEntry(void* self);
    void CheckThread();
    void CheckPeriod(uint32_t period);
    int* ClassCount(uint32_t period);

    int m_total = 0;
    LUX_MUTEX_T m_lock{};
    LUX_SEM_T m_sem{};
    LUX_THREAD_T m_thread = nullptr;
    CheckProxyEntry m_entries[kCheckProxyEntries];
    std::atomic<uint32_t> m_flags[kCheckProxyEntries];
    int m_count20 = 0;
    int m_count25 = 0;
    int m_count30 = 0;
};

CheckProxy* GetCheckProxy();
