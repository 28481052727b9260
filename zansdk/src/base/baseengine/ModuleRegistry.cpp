/*
 * Holds one close-links callback per module id, the push-close and global-stop callbacks, a link
 * counter per module and one push counter, and fans a logout or a release out to them.
 * CloseAllLinksOfUser reaches a module only while its counter, raised by IncModuleCount, is above
 * 0. CloseAllModules calls push close, then global stop, then every counted module with -1. The
 * table RegisterModuleCallBack returns is a copy that is refreshed only on each of its calls.
 */
#include "baseengine/ModuleRegistry.h"

#include <atomic>

namespace {

// Written by the modules' static initialisers at library load and read
// afterwards; atomics keep late registrations (tests) well defined.
std::atomic<ModuleCallBack> g_closeLinks[MODULE_COUNT];
std::atomic<ModuleVoidCallBack> g_pushClose{nullptr};
std::atomic<ModuleVoidCallBack> g_globalStop{nullptr};
std::atomic<int32_t> g_moduleCount[MODULE_COUNT];
// A single push counter: IncPushCount, DecPushCount and GetPushCount accept only index 0 and give
// -1 for any other index.
std::atomic<int32_t> g_pushCount[1];

// A plain copy of the atomics, rewritten entry by entry on every RegisterModuleCallBack. A
// push-close or global-stop callback stored later shows here only after the next registration.
ModuleCallbackTable g_tableView;

bool ValidModule(int moduleId)
{
    return moduleId >= 0 && moduleId < MODULE_COUNT;
}

int Inc(std::atomic<int32_t>& counter)
{
    return counter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// A counter never goes below 0: an unmatched decrement would otherwise make
// it look like a module holds links forever.
int Dec(std::atomic<int32_t>& counter)
{
    // On a failed exchange compare_exchange_weak reloads value, so the loop retries with the
    // current count. A counter of 1 returns 0, and one already at 0 stays 0 and returns 0.
    int32_t value = counter.load(std::memory_order_acquire);
    while (value > 0) {
        if (counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel))
            return value - 1;
    }
    return 0;
}

} // namespace

ModuleCallbackTable* RegisterModuleCallBack(int moduleId, ModuleCallBack callback)
{
    if (ValidModule(moduleId))
        g_closeLinks[moduleId].store(callback, std::memory_order_release);
    // Every entry is copied, not just the one stored, so the returned table shows all modules
    // registered so far.
    for (int i = 0; i < MODULE_COUNT; ++i)
        g_tableView.closeLinksOfUser[i] = g_closeLinks[i].load(std::memory_order_acquire);
    g_tableView.pushClose = g_pushClose.load(std::memory_order_acquire);
    g_tableView.globalStop = g_globalStop.load(std::memory_order_acquire);
    return &g_tableView;
}

void RegisterPushCloseCallBack(int index, ModuleVoidCallBack callback)
{
    if (index == 0)
        g_pushClose.store(callback, std::memory_order_release);
    else if (index == 1)
        g_globalStop.store(callback, std::memory_order_release);
}

void SetGlobalStopCallBack(ModuleVoidCallBack callback)
{
    g_globalStop.store(callback, std::memory_order_release);
}

int CloseAllLinksOfUser(int userId)
{
    for (int id = 0; id < MODULE_COUNT; ++id) {
        ModuleCallBack callback = g_closeLinks[id].load(std::memory_order_acquire);
        // A module whose counter is 0 is skipped even when it has registered a callback.
        if (callback != nullptr && g_moduleCount[id].load(std::memory_order_acquire) != 0)
            callback(userId);
    }
    return 0;
}

int CloseAllModules()
{
    ModuleVoidCallBack pushClose = g_pushClose.load(std::memory_order_acquire);
    // Push close runs only while a push link is counted; global stop runs whenever it is set.
    if (pushClose != nullptr && g_pushCount[0].load(std::memory_order_acquire) > 0)
        pushClose();
    ModuleVoidCallBack globalStop = g_globalStop.load(std::memory_order_acquire);
    if (globalStop != nullptr)
        globalStop();
    // With -1, each counted module closes all its sessions, whatever their user.
    CloseAllLinksOfUser(-1);
    return 0;
}

int IncModuleCount(int moduleId)
{
    return ValidModule(moduleId) ? Inc(g_moduleCount[moduleId]) : -1;
}

int DecModuleCount(int moduleId)
{
    return ValidModule(moduleId) ? Dec(g_moduleCount[moduleId]) : -1;
}

int GetModuleCount(int moduleId)
{
    return ValidModule(moduleId) ? g_moduleCount[moduleId].load(std::memory_order_acquire) : -1;
}

int IncPushCount(int index)
{
    return index == 0 ? Inc(g_pushCount[0]) : -1;
}

int DecPushCount(int index)
{
    return index == 0 ? Dec(g_pushCount[0]) : -1;
}

int GetPushCount(int index)
{
    return index == 0 ? g_pushCount[0].load(std::memory_order_acquire) : -1;
}
