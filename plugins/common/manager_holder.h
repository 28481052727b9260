// The one device manager of a plug-in, shared by the export calls running on
// it. Each export holds the manager for the length of its call (a record
// query and a closing logout for theirs, on their own threads); UnInit takes
// it out of the holder, and the object goes when the last user returns, so
// nothing ever runs on a deleted manager. The manager's end is
// the one place its device library is given back. A call after UnInit gets a
// fresh manager.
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

// One object of the plug-in that is never destroyed: what a manager left at
// exit is not released behind the device libraries' own teardown, and a
// library thread may still reach it then. It lives in the plug-in's own
// static memory, not on the heap, so an unloaded plug-in leaves no block of
// it behind in the process.
template <class T>
T& PluginStatic()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static auto* object = new (storage) T();
    return *object;
}

// The plug-in's one holder.
template <class Manager>
ManagerHolder<Manager>& PluginManagerHolder()
{
    return PluginStatic<ManagerHolder<Manager>>();
}

// Orvo_UnInitSDK of every plug-in. The manager is taken out of the holder in
// one step and closed: it clears the host's callbacks it set, stops the
// streams registered with it and refuses new ones, and logs its logins out,
// so nothing of it calls the host once this returns. Calls still running
// (and its query and logouts beyond their closing waits) keep it until they
// return; its end gives the device library back. A second UnInit finds the
// holder empty and does nothing.
template <class Manager>
void PluginUnInit()
{
    if (std::shared_ptr<Manager> manager = PluginManagerHolder<Manager>().Take())
        manager->Close();
}
