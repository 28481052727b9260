// One outside library loaded at run time with a load count: the first load
// opens it and resolves its entries by name, the last unload forgets the
// entries and releases it. The library is opened with RTLD_NODELETE, so code
// a late caller may still be running in stays mapped; forgotten entries
// count as missing from then on.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lux_lock.h"

namespace rivulet {

class CUnitLoader {
public:
    CUnitLoader(const char* const* names, size_t count);
    CUnitLoader(const CUnitLoader&) = delete;
    CUnitLoader& operator=(const CUnitLoader&) = delete;

    enum LoadResult { kLoadFailed = -1, kLoaded = 0, kAlreadyLoaded = 1 };
    // `afterResolve` runs under the lock after the first load resolved the
    // entries; returning false undoes the load.
    LoadResult Load(const std::string& path, const std::function<bool()>& afterResolve = nullptr);
    // Returns the count before the call; `beforeFree` runs for the last one.
    int Unload(const std::function<void()>& beforeFree = nullptr);

    bool IsLoaded() const { return m_module.load(std::memory_order_acquire) != nullptr; }
    int Count();
    void* Entry(size_t i) const { return m_entries[i].load(std::memory_order_acquire); }
    size_t EntryCount() const { return m_count; }
    // dlerror text of the last failed open, for the log.
    const std::string& LastLoadError() const { return m_loadError; }

private:
    const char* const* m_names;
    size_t m_count;
    CLuxMutex m_lock;
    std::atomic<void*> m_module{nullptr};
    int m_initCount = 0;
    std::vector<std::atomic<void*>> m_entries;
    std::string m_loadError;
};

}  // namespace rivulet
