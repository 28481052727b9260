/*
 * Buffer pool behind CPacketManager. A never-destroyed singleton owns a heap arena aligned to 1
 * KB, a bitmap and count of free blocks for each size class, and a free list of descriptors that
 * grows in chunks. Allocate rounds a request up to a power-of-two number of units, takes the
 * smallest free class that fits and splits it down, then returns a descriptor with count 1. When
 * Release brings a descriptor's count to 0, it calls Free, which merges the block with free
 * buddies and puts the descriptor back on the list. Bitmap, counts and descriptor list change only
 * under the singleton's lock.
 */
#include "PacketManager.h"

#include "RtpLog.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int kTotalUnits = 4096;           // bit space of the arena, 1 KB units
constexpr int kWords = kTotalUnits / 64;    // bitmap words of class 0
constexpr int kInitialDescriptors = 256;
constexpr int kDescriptorChunk = 1024;

class CPacketManagerImp;

// Descriptor of one pooled buffer. Length and count are guarded by the
// descriptor's own lock; the pool fields (block, class, free-list link) only
// change under the pool's lock.
class CPacketImp final : public CPacket {
public:
    int Write(const void* source, int length) override
    {
        if (length <= 0 || source == nullptr)
            return 0;
        std::lock_guard<std::mutex> guard(m_lock);
        // The write is limited to the free space. A full buffer therefore writes 0 bytes, and a
        // write of 5000 bytes with 3000 free writes 3000.
        int n = m_capacity - m_length;
        if (n > length)
            n = length;
        if (n > 0) {
            std::memcpy(m_data + m_length, source, static_cast<size_t>(n));
            m_length += n;
        }
        return n > 0 ? n : 0;
    }
    uint8_t* GetData() override { return m_data; }
    void SetLength(int length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Clamped on both sides: SetLength(5000) on a 4096-byte buffer gives 4096, and
        // SetLength(-1) gives 0.
        m_length = length < 0 ? 0 : (length > m_capacity ? m_capacity : length);
    }
    int GetLength() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_length;
    }
    int GetCapacity() override { return m_capacity; }
    int GetFree() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_capacity - m_length;
    }
    uint8_t* GetInfo() override { return m_info; }
    void ClearInfo() override { std::memset(m_info, 0, sizeof m_info); }
    int Release() override;
    int AddRef() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return ++m_refCount;
    }
    int GetRefCount() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_refCount;
    }

    // Points into the pool's arena and is not owned by the descriptor; it is null for a zero-byte
    // buffer.
    uint8_t* m_data = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    int m_refCount = 0;
    std::mutex m_lock;
    uint8_t m_info[kInfoSize] = {};
    CPacketImp* m_next = nullptr;
    int m_offset = -1; // first unit of the block, -1 for a buffer without data
    // Size class k of the block, 2^k units. Free skips the buddy merge when this is -1.
    int m_class = -1;
};

class CPacketManagerImp {
public:
    static CPacketManagerImp& Instance()
    {
        // Never destroyed: buffers may be released by threads that outlive
        // static destruction.
        static CPacketManagerImp* instance = new CPacketManagerImp;
        return *instance;
    }

    CPacket* Allocate(size_t bytes)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A zero-byte request takes only a descriptor and no arena block. Class -1 later makes
        // Free return just the descriptor.
        if (bytes == 0) {
            CPacketImp* desc = TakeDescriptor();
            if (desc != nullptr)
                Prepare(desc, nullptr, 0, -1, -1);
            return desc;
        }
        // The largest class is 2^11 units of 1 KB, so requests above 2 MB fail at once.
        const size_t maxBytes = static_cast<size_t>(1u << (CPacketManager::kClasses - 1)) *
                                CPacketManager::kUnitBytes;
        if (bytes > maxBytes)
            return nullptr;
        // Rounds up to a power-of-two unit count. For example, 5000 bytes gives 5 units, so k = 3
        // and the capacity is 8 KB.
        const size_t units = (bytes + CPacketManager::kUnitBytes - 1) / CPacketManager::kUnitBytes;
        int k = 0;
        while ((size_t{1} << k) < units)
            ++k;
        int j = k;
        // Finds the smallest class of at least k that still has a free block.
        while (j < CPacketManager::kClasses && m_freeCount[j] == 0)
            ++j;
        if (j == CPacketManager::kClasses)
            return nullptr;
        // The descriptor is taken before any block, so a failed descriptor allocation leaves the
        // bitmap untouched.
        CPacketImp* desc = TakeDescriptor();
        if (desc == nullptr)
            return nullptr;
        int offset = TakeFree(j);
        // Split down to the requested class; the upper halves become free.
        while (j > k) {
            --j;
            // Splitting a class-5 block at offset 0 for k = 3 frees offset 16 in class 4 and
            // offset 8 in class 3, and keeps units 0 to 7.
            PutFree(j, offset + (1 << j));
        }
        Prepare(desc, m_arena + static_cast<size_t>(offset) * CPacketManager::kUnitBytes,
                (1 << k) * CPacketManager::kUnitBytes, offset, k);
        return desc;
    }

    void Free(CPacketImp* desc)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (desc->m_class >= 0) {
            int offset = desc->m_offset;
            int k = desc->m_class;
            // Merge with the buddy while it is free as a whole block.
            while (k < CPacketManager::kClasses - 1) {
                // The buddy differs only in bit k of the offset. For example, offset 8 in class 3
                // has buddy 0, and the merged class-4 block starts at the lower offset. Unit 4095
                // is never in any block, so the block at 4094 never merges.
                const int buddy = offset ^ (1 << k);
                if (!IsFree(k, buddy))
                    break;
                ClearFree(k, buddy);
                if (buddy < offset)
                    offset = buddy;
                ++k;
            }
            PutFree(k, offset);
        }
        // Descriptors are never deleted; their chunks stay in m_chunks for the life of the
        // process.
        desc->m_data = nullptr;
        desc->m_capacity = 0;
        desc->m_offset = -1;
        desc->m_class = -1;
        desc->m_next = m_freeDescriptors;
        m_freeDescriptors = desc;
    }

    int FreeUnits()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int units = 0;
        for (int k = 0; k < CPacketManager::kClasses; ++k)
            units += m_freeCount[k] << k;
        return units;
    }

    int LargestFreeClass()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int k = CPacketManager::kClasses - 1; k >= 0; --k)
            if (m_freeCount[k] > 0)
                return k;
        return -1;
    }

private:
    CPacketManagerImp()
    {
        m_arenaRaw.reset(new uint8_t[static_cast<size_t>(kTotalUnits) * CPacketManager::kUnitBytes]);
        const auto raw = reinterpret_cast<uintptr_t>(m_arenaRaw.get());
        // Rounds the start up to a multiple of 1024. Up to 1023 bytes are lost, which is why only
        // 4095 whole units are counted.
        const uintptr_t aligned = (raw + CPacketManager::kUnitBytes - 1) &
                                  ~static_cast<uintptr_t>(CPacketManager::kUnitBytes - 1);
        m_arena = m_arenaRaw.get() + (aligned - raw);
        // The rounded arena holds 4095 whole units: one free block of every
        // class, each aligned to its own size (2048 @0, 1024 @2048, ... 1 @4094).
        for (int k = 0; k < CPacketManager::kClasses; ++k)
            PutFree(k, kTotalUnits - (2 << k));
        // The first 256 descriptors are added without a log line; each later chunk of 1024 is
        // logged.
        AddDescriptors(kInitialDescriptors, false);
    }

    void Prepare(CPacketImp* desc, uint8_t* data, int capacity, int offset, int k)
    {
        desc->m_data = data;
        desc->m_capacity = capacity;
        desc->m_length = 0;
        desc->m_refCount = 1;
        desc->m_offset = offset;
        desc->m_class = k;
        desc->m_next = nullptr;
        desc->ClearInfo();
    }

    CPacketImp* TakeDescriptor()
    {
        // The list grows only when it is empty. A failed growth makes Allocate return null.
        if (m_freeDescriptors == nullptr && !AddDescriptors(kDescriptorChunk, true))
            return nullptr;
        CPacketImp* desc = m_freeDescriptors;
        m_freeDescriptors = desc->m_next;
        return desc;
    }

    bool AddDescriptors(int count, bool log)
    {
        // Owned before the list grows: a list that cannot grow must not leak it.
        std::unique_ptr<CPacketImp[]> owned(new (std::nothrow) CPacketImp[static_cast<size_t>(count)]);
        if (!owned)
            return false;
        CPacketImp* chunk = owned.get();
        m_chunks.push_back(std::move(owned));
        if (log)
            PoolLog("==>CPacketManagerImp: allocate buffer:0x%08lX size:%d\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(chunk)),
                    static_cast<int>(sizeof(CPacketImp)) * count);
        // Linked from the back so that chunk[0] ends up at the head of the list.
        for (int i = count - 1; i >= 0; --i) {
            chunk[i].m_next = m_freeDescriptors;
            m_freeDescriptors = &chunk[i];
        }
        return true;
    }

    bool IsFree(int k, int offset) const
    {
        // The block's index among class-k blocks selects a 64-bit word and a bit. For example,
        // offset 40 in class 3 gives index 5, word 0, bit 5.
        const int index = offset >> k;
        return (m_freeBits[k][index >> 6] >> (index & 63)) & 1u;
    }
    void ClearFree(int k, int offset)
    {
        const int index = offset >> k;
        m_freeBits[k][index >> 6] &= ~(uint64_t{1} << (index & 63));
        --m_freeCount[k];
    }
    void PutFree(int k, int offset)
    {
        const int index = offset >> k;
        m_freeBits[k][index >> 6] |= uint64_t{1} << (index & 63);
        ++m_freeCount[k];
    }
    int TakeFree(int k)
    {
        // Class k needs 4096 >> k bits, so classes 6 to 11 use a single word; class 11 uses only 2
        // of its bits.
        const int words = (kWords >> k) > 0 ? (kWords >> k) : 1;
        for (int w = 0; w < words; ++w) {
            if (m_freeBits[k][w] != 0) {
                // The lowest set bit gives the lowest free offset of that class.
                const int index = w * 64 + __builtin_ctzll(m_freeBits[k][w]);
                const int offset = index << k;
                ClearFree(k, offset);
                return offset;
            }
        }
        return -1; // not reached: callers check m_freeCount
    }

    std::mutex m_lock;
    std::unique_ptr<uint8_t[]> m_arenaRaw;
    uint8_t* m_arena = nullptr;
    uint64_t m_freeBits[CPacketManager::kClasses][kWords] = {};
    int m_freeCount[CPacketManager::kClasses] = {};
    CPacketImp* m_freeDescriptors = nullptr;
    std::vector<std::unique_ptr<CPacketImp[]>> m_chunks;
};

int CPacketImp::Release()
{
    int count;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A count already at 0 is logged and left alone, so an extra Release cannot free the block
        // twice.
        if (m_refCount <= 0) {
            PoolLog("m_RefCount is %d m_Length is %d m_Size is %d \r\n", m_refCount, m_length,
                    m_capacity);
            return 0;
        }
        count = --m_refCount;
    }
    // The descriptor's lock is released before Free takes the pool lock, so the two are never held
    // together here.
    if (count == 0)
        CPacketManagerImp::Instance().Free(this);
    return count;
}

} // namespace

CPacket* CPacketManager::Allocate(size_t bytes)
{
    return CPacketManagerImp::Instance().Allocate(bytes);
}

int CPacketManager::FreeUnits()
{
    return CPacketManagerImp::Instance().FreeUnits();
}

int CPacketManager::LargestFreeClass()
{
    return CPacketManagerImp::Instance().LargestFreeClass();
}
