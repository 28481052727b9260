// Base of the reference-counted objects of the depacketizer.
#pragma once

#include <atomic>

class AddRefAble {
public:
    AddRefAble() = default;
    AddRefAble(const AddRefAble&) = delete;
    AddRefAble& operator=(const AddRefAble&) = delete;
    virtual ~AddRefAble() = default;

    // Count + 1; returns the new count.
    virtual int AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Count - 1; at 0 the object deletes itself. Returns the new count.
    virtual int Release()
    {
        const int count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    std::atomic<int> m_refCount{1};
};
