#include "mempool/MemoryPool.h"

#include <cstdlib>
#include <new>

// Free blocks are marked for AddressSanitizer: a block used after it went
// back to the pool is then reported like any freed heap block.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Chunks are aligned for any owner class, including over-aligned ones that
// still reach the class-level operator new.
constexpr size_t kChunkAlignment = 64;

} // namespace

CMemoryPool::CMemoryPool(size_t blockSize, uint32_t blocksPerChunk, uint32_t maxBlocks)
    : maxBlocks_(maxBlocks),
      blockSize_(blockSize),
      chunkSize_(blockSize * blocksPerChunk),
      blocksPerChunk_(blocksPerChunk)
{
    if (maxBlocks_ > 0) {
        table_ = new (std::nothrow) Entry[maxBlocks_]();
        if (!table_) {
            maxBlocks_ = 0;
            status_.store(STATUS_HEAP_FAILED, std::memory_order_relaxed);
        }
    }
}

CMemoryPool::~CMemoryPool()
{
    // The first entry of every chunk points to the chunk's start.
    for (uint32_t i = 0; blocksPerChunk_ > 0 && i < count_; i += blocksPerChunk_) {
        POOL_UNPOISON(table_[i].block, chunkSize_);
        std::free(table_[i].block);
    }
    delete[] table_;
}

bool CMemoryPool::AddChunkLocked()
{
    void* chunk = nullptr;
    if (posix_memalign(&chunk, kChunkAlignment, chunkSize_) != 0 || !chunk) {
        status_.store(STATUS_HEAP_FAILED, std::memory_order_relaxed);
        return false;
    }
    auto* base = static_cast<uint8_t*>(chunk);
    for (uint32_t k = 0; k < blocksPerChunk_; ++k) {
        table_[count_ + k].block = base + k * blockSize_;
        table_[count_ + k].inUse = 0;
    }
    POOL_POISON(base, chunkSize_);
    count_ += blocksPerChunk_;
    return true;
}

void* CMemoryPool::Alloc(size_t size)
{
    if (size != blockSize_) {
        void* p = std::malloc(size);
        if (!p)
            status_.store(STATUS_HEAP_FAILED, std::memory_order_relaxed);
        return p;
    }

    std::lock_guard<std::mutex> guard(lock_);
    uint32_t i = 0;
    while (i < count_ && table_[i].inUse == 1)
        ++i;
    if (i == count_) {
        // A whole chunk must fit into the table; a pool whose maximum is not
        // a multiple of blocksPerChunk stops at the last whole chunk instead
        // of writing past its table, and a pool without blocks never grows.
        const bool mayGrow = blocksPerChunk_ > 0 && blockSize_ > 0 &&
                             count_ + uint64_t{blocksPerChunk_} <= maxBlocks_;
        if (!mayGrow) {
            status_.store(STATUS_FULL, std::memory_order_relaxed);
            return nullptr;
        }
        if (!AddChunkLocked())
            return nullptr;
    }
    table_[i].inUse = 1;
    POOL_UNPOISON(table_[i].block, blockSize_);
    return table_[i].block;
}

void CMemoryPool::Free(void* ptr, size_t size)
{
    if (!ptr)
        return;
    if (size != blockSize_) {
        std::free(ptr);
        return;
    }

    const auto addr = reinterpret_cast<uintptr_t>(ptr);
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t first = 0; blocksPerChunk_ > 0 && first < count_; first += blocksPerChunk_) {
        const auto start = reinterpret_cast<uintptr_t>(table_[first].block);
        if (addr < start || addr - start >= chunkSize_)
            continue;
        // Blocks of a chunk are consecutive, so the block index follows from
        // the offset; a pointer inside a block is not one of ours to free.
        const uintptr_t offset = addr - start;
        if (offset % blockSize_ == 0) {
            Entry& e = table_[first + offset / blockSize_];
            if (e.block == ptr && e.inUse != 0) {
                e.inUse = 0;
                POOL_POISON(e.block, blockSize_);
            }
        }
        return;
    }
}

uint32_t CMemoryPool::FilledBlocks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

uint32_t CMemoryPool::UsedBlocks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t used = 0;
    for (uint32_t i = 0; i < count_; ++i)
        used += table_[i].inUse;
    return used;
}
