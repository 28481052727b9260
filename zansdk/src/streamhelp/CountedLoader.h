// One outside library loaded at run time with a load count: the first load
// opens it, resolves its entries and may start it, the last unload has the
// caller finish with it, forgets the entries and frees the module. How the
// module is opened, resolved and freed is handed in by each library that
// links this, as is what it reports; this class only counts and guards.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class CCountedLoader {
public:
    struct ModuleOps {
        void* (*resolve)(void* module, const char* name);
        void (*free)(void* module);
    };
    // What a failed start leaves: the load undone (nobody counted) or the
    // first user still counted, so that the caller's unload balances it.
    enum class OnStartFailure { kUndoLoad, kKeepCounted };

    // `names` (may be empty) are resolved into the entry table on the first
    // load; a caller with its own table resolves through `bind` instead.
    CCountedLoader(const char* const* names, size_t count, ModuleOps ops, OnStartFailure onStartFailure);
    CCountedLoader(const CCountedLoader&) = delete;
    CCountedLoader& operator=(const CCountedLoader&) = delete;

    enum LoadResult { kLoadFailed = -1, kStartFailed = 0, kLoaded = 1, kAlreadyLoaded = 2 };
    // Counts one more user. The first one has `open` give the module (null
    // when it cannot), resolves the entries, has `bind` see the module and
    // `start` initialise the library, all under the lock, so no later user
    // reaches a library that is not started yet. `users` receives the count
    // afterwards.
    LoadResult Load(const std::function<void*()>& open, const std::function<void(void*)>& bind = nullptr,
                    const std::function<bool()>& start = nullptr, int* users = nullptr);
    // Counts one user less and returns the count before the call; the last
    // one runs `beforeFree` (under the lock, while the module is still
    // there), forgets the entries and frees the module. Without users it
    // does nothing.
    int Unload(const std::function<void()>& beforeFree = nullptr);

    bool IsLoaded() const { return m_module.load(std::memory_order_acquire) != nullptr; }
    int Count();
    // Lock-free; null when not loaded or the library lacks the entry.
    void* Entry(size_t i) const { return m_entries[i].load(std::memory_order_acquire); }
    size_t EntryCount() const { return m_count; }

private:
    void Forget(void* module);

    const char* const* m_names;
    const size_t m_count;
    const ModuleOps m_ops;
    const OnStartFailure m_onStartFailure;
    std::mutex m_lock;
    std::atomic<void*> m_module{nullptr};
    int m_users = 0;
    std::vector<std::atomic<void*>> m_entries;
};
