// The one device manager of a plug-in, shared by the export calls running on
// it. Each export holds the manager for the length of its call; UnInit takes
// it out of the holder, and the object goes when the last call still using
// it returns, so no call ever runs on a deleted manager. A call after UnInit
// gets a fresh manager.
#pragma once

#include <memory>
#include <new>
#include <mutex>

template <class Manager>
class ManagerHolder {
public:
    std::shared_ptr<Manager> Get()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_manager)
            m_manager = std::make_shared<Manager>();
        return m_manager;
    }

    // Empties the holder; the caller's copy (and any running call's) keeps
    // the manager alive.
    std::shared_ptr<Manager> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(m_manager);
    }

private:
    std::mutex m_lock;
    std::shared_ptr<Manager> m_manager;
};

// The plug-in's one holder. Never destroyed: a manager left at exit is not
// released behind the device libraries' own teardown. It lives in the
// plug-in's own static memory, not on the heap, so an unloaded plug-in
// leaves no block of it behind in the process.
template <class Manager>
ManagerHolder<Manager>& PluginManagerHolder()
{
    alignas(ManagerHolder<Manager>) static unsigned char storage[sizeof(ManagerHolder<Manager>)];
    static auto* holder = new (storage) ManagerHolder<Manager>();
    return *holder;
}
