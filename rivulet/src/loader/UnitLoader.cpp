#include "UnitLoader.h"

#include <dlfcn.h>

namespace rivulet {

CUnitLoader::CUnitLoader(const char* const* names, size_t count)
    : m_names(names), m_count(count), m_entries(count)
{
}

CUnitLoader::LoadResult CUnitLoader::Load(const std::string& path, const std::function<bool()>& afterResolve)
{
    CLuxAutoLock guard(m_lock);
    if (m_initCount > 0) {
        ++m_initCount;
        return kAlreadyLoaded;
    }
    if (path.empty()) {
        m_loadError = "no path";
        return kLoadFailed;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* err = dlerror();
        m_loadError = err ? err : "unknown";
        return kLoadFailed;
    }
    for (size_t i = 0; i < m_count; ++i)
        m_entries[i].store(dlsym(module, m_names[i]), std::memory_order_release);
    m_module.store(module, std::memory_order_release);
    if (afterResolve && !afterResolve()) {
        for (auto& e : m_entries)
            e.store(nullptr, std::memory_order_release);
        m_module.store(nullptr, std::memory_order_release);
        dlclose(module);
        return kLoadFailed;
    }
    m_initCount = 1;
    return kLoaded;
}

int CUnitLoader::Unload(const std::function<void()>& beforeFree)
{
    CLuxAutoLock guard(m_lock);
    const int before = m_initCount;
    if (m_initCount == 0)
        return 0;
    if (m_initCount > 1) {
        --m_initCount;
        return before;
    }
    if (beforeFree)
        beforeFree();
    void* module = m_module.exchange(nullptr, std::memory_order_acq_rel);
    for (auto& e : m_entries)
        e.store(nullptr, std::memory_order_release);
    if (module)
        dlclose(module);
    m_initCount = 0;
    return before;
}

int CUnitLoader::Count()
{
    CLuxAutoLock guard(m_lock);
    return m_initCount;
}

}  // namespace rivulet
