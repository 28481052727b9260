// A fixed table of N slots of shared objects with one lock. A slot is taken
// and released under the lock; a caller holds its own reference while it
// works on the object, so a release racing another call on the same index
// never frees the object under it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace rivulet {

template <typename T, int N>
class CSlotTable {
public:
    static constexpr int kSize = N;

    // The lowest empty slot gets the object `create` makes for its index.
    // -1 when the table is full or `create` gives null (the slot stays empty).
    int Take(const std::function<std::shared_ptr<T>(int index)>& create)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < N; ++i) {
            if (!m_slots[i]) {
                std::shared_ptr<T> object = create(i);
                if (!object)
                    return -1;
                m_slots[i] = std::move(object);
                return i;
            }
        }
        return -1;
    }

    // Null for an index outside the table or an empty slot.
    std::shared_ptr<T> Get(int index)
    {
        if (index < 0 || index >= N)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        return m_slots[index];
    }

    // Empties the slot if it still holds `object`: a second stop of the same
    // index must not empty a slot that a new object has taken since. The
    // caller holds a reference to `object`, so its address cannot have been
    // handed to the newcomer. The object goes with its last reference.
    void Release(int index, const T* object)
    {
        if (index < 0 || index >= N)
            return;
        std::shared_ptr<T> gone;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_slots[index].get() == object)
                gone = std::move(m_slots[index]);
        }
    }

private:
    std::mutex m_lock;
    std::shared_ptr<T> m_slots[N];
};

}  // namespace rivulet
