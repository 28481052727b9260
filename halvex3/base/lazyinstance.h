// The process-wide services are created on first use, which may come from
// any thread (a player thread reaches the decode channels): creation and
// release are serialised, and a created instance is read without a lock.
#pragma once

#include <atomic>
#include <mutex>

template <typename T>
class CLazyInstance {
public:
    T* Get()
    {
        if (T* p = m_instance.load(std::memory_order_acquire))
            return p;
        std::lock_guard<std::mutex> lock(m_mutex);
        T* p = m_instance.load(std::memory_order_relaxed);
        if (!p) {
            p = new T;
            m_instance.store(p, std::memory_order_release);
        }
        return p;
    }

    // Only when no other thread still uses the instance (shutdown, tests).
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delete m_instance.exchange(nullptr, std::memory_order_acq_rel);
    }

private:
    std::atomic<T*> m_instance{nullptr};
    std::mutex m_mutex;
};
