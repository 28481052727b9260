// One outside library loaded at run time with a load count (the shared
// counted loader): the first load opens it by absolute path and resolves its
// entries by name, the last unload forgets the entries and releases it. The
// library is opened with RTLD_NODELETE, so code a late caller may still be
// running in stays mapped; forgotten entries count as missing from then on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "CountedLoader.h"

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
    int Unload(const std::function<void()>& beforeFree = nullptr) { return m_loader.Unload(beforeFree); }

    bool IsLoaded() const { return m_loader.IsLoaded(); }
    int Count() { return m_loader.Count(); }
    void* Entry(size_t i) const { return m_loader.Entry(i); }
    size_t EntryCount() const { return m_loader.EntryCount(); }
    // dlerror text of the last failed open, for the log.
    const std::string& LastLoadError() const { return m_loadError; }

private:
    CCountedLoader m_loader;
    std::string m_loadError;
};

}  // namespace rivulet
