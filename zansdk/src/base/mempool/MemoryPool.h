// Fixed-size block pool for the objects the SDK creates and destroys often
// (links, listen records, players, sessions). Each owner class has its own
// pool whose block size is sizeof(owner). Blocks are carved from chunks that
// are allocated on demand and only returned to the heap when the pool is
// destroyed, so session churn does not fragment the heap. Any other request
// size passes straight through to the heap, which lets a class hierarchy share
// one class-level operator new.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CMemoryPool {
public:
    // Status values; once set, a status is never reset.
    enum : int {
        STATUS_OK = 0,
        STATUS_HEAP_FAILED = 1,  // a heap allocation (chunk or pass-through) failed
        STATUS_FULL = 3,         // every block was in use and no chunk may be added
    };

    // Builds the empty block table; no chunk is allocated yet. A pool made
    // with 0 blocks per chunk or 0 maximum serves only other sizes.
    CMemoryPool(size_t blockSize, uint32_t blocksPerChunk, uint32_t maxBlocks);
    ~CMemoryPool();

    CMemoryPool(const CMemoryPool&) = delete;
    CMemoryPool& operator=(const CMemoryPool&) = delete;

    // A free block when size equals the block size, else a plain heap block.
    // Null when the heap refuses or the pool is full.
    void* Alloc(size_t size);

    // `size` must be the one given to Alloc. A pointer of block size that is
    // not the start of one of this pool's blocks changes nothing.
    void Free(void* ptr, size_t size);

    int Status() const { return status_.load(std::memory_order_relaxed); }
    size_t BlockSize() const { return blockSize_; }
    uint32_t BlocksPerChunk() const { return blocksPerChunk_; }
    uint32_t MaxBlocks() const { return maxBlocks_; }
    // Blocks carved from chunks so far (a multiple of BlocksPerChunk).
    uint32_t FilledBlocks() const;
    // Blocks currently handed out.
    uint32_t UsedBlocks() const;

private:
    struct Entry {
        uint8_t* block;
        uint8_t inUse;
    };

    bool AddChunkLocked();

    std::atomic<int> status_{STATUS_OK};
    mutable std::mutex lock_;
    Entry* table_ = nullptr;
    uint32_t maxBlocks_;
    uint32_t count_ = 0;
    size_t blockSize_;
    size_t chunkSize_;
    uint32_t blocksPerChunk_;
};

// Class-level allocation through a pool of sizeof(Class) blocks. In the class
// body: ZAN_DECLARE_POOL_ALLOC(); in its source file:
// ZAN_IMPLEMENT_POOL_ALLOC(Class, blocksPerChunk, maxBlocks).
// operator new is noexcept, so `new Class` yields null instead of throwing
// when the pool is full and the constructor is not run; callers check it.
// Derived classes of another size fall through to the heap.
#define ZAN_DECLARE_POOL_ALLOC()                                        \
public:                                                                 \
    static void* operator new(std::size_t size) noexcept;               \
    static void operator delete(void* ptr, std::size_t size) noexcept;  \
    static CMemoryPool& ObjectPool()

// The pool is never destroyed: a thread that outlives the library's release
// (a logout still waiting for its device) may free an object into it while
// the process exits.
#define ZAN_IMPLEMENT_POOL_ALLOC(Class, blocksPerChunk, maxBlocks)             \
    CMemoryPool& Class::ObjectPool()                                           \
    {                                                                          \
        static CMemoryPool& pool = *new CMemoryPool(sizeof(Class), (blocksPerChunk), (maxBlocks)); \
        return pool;                                                           \
    }                                                                          \
    void* Class::operator new(std::size_t size) noexcept                       \
    {                                                                          \
        return ObjectPool().Alloc(size);                                       \
    }                                                                          \
    void Class::operator delete(void* ptr, std::size_t size) noexcept          \
    {                                                                          \
        ObjectPool().Free(ptr, size);                                          \
    }
