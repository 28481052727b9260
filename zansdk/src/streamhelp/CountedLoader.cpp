/*
 * Counts the users of one run-time library under a single lock. The first Load opens the library,
 * resolves each named entry and runs the caller's bind and start; later Loads only count. The last
 * Unload runs beforeFree, clears the entries and frees the module.
 */
#include "CountedLoader.h"

CCountedLoader::CCountedLoader(const char* const* names, size_t count, ModuleOps ops, OnStartFailure onStartFailure)
    : m_names(names), m_count(count), m_ops(ops), m_onStartFailure(onStartFailure), m_entries(count)
{
}

CCountedLoader::LoadResult CCountedLoader::Load(const std::function<void*()>& open,
                                                const std::function<void(void*)>& bind,
                                                const std::function<bool()>& start, int* users)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Later users get kAlreadyLoaded, also after a failed start that kKeepCounted left counted.
    if (m_users > 0) {
        ++m_users;
        if (users)
            *users = m_users;
        return kAlreadyLoaded;
    }
    void* module = open ? open() : nullptr;
    if (module == nullptr) {
        if (users)
            *users = 0;
        return kLoadFailed;
    }
    for (size_t i = 0; i < m_count; ++i)
        m_entries[i].store(m_ops.resolve(module, m_names[i]), std::memory_order_release);
    // Entries are published before the module, so once IsLoaded is true the entries are filled.
    m_module.store(module, std::memory_order_release);
    if (bind)
        bind(module);
    m_users = 1;
    LoadResult result = kLoaded;
    if (start && !start()) {
        result = kStartFailed;
        // kUndoLoad clears the entries and frees the module at once; kKeepCounted leaves the
        // module loaded with one user for the caller's Unload.
        if (m_onStartFailure == OnStartFailure::kUndoLoad) {
            Forget(module);
            m_users = 0;
        }
    }
    if (users)
        *users = m_users;
    return result;
}

int CCountedLoader::Unload(const std::function<void()>& beforeFree)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int before = m_users;
    if (m_users == 0)
        return 0;
    // With 3 users Unload returns 3 and leaves 2; with 1 it returns 1 and frees the module.
    if (--m_users > 0)
        return before;
    if (beforeFree)
        beforeFree();
    Forget(m_module.load(std::memory_order_acquire));
    return before;
}

int CCountedLoader::Count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_users;
}

void CCountedLoader::Forget(void* module)
{
    for (auto& e : m_entries)
        e.store(nullptr, std::memory_order_release);
    m_module.store(nullptr, std::memory_order_release);
    if (module)
        m_ops.free(module);
}
