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
