/*
 * Maps slot numbers to converter objects in 64-slot chunks, allocated on demand up to 256 chunks.
 * A chunk never moves and is freed only at process end, so Get reads without the lock that Add and
 * Remove take.
 */
#include "ConvertHandleTable.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

struct TableChunk {
    std::atomic<void*> slot[CConvertHandleTable::kChunkSlots];
};

std::atomic<TableChunk*> g_chunks[CConvertHandleTable::kMaxChunks];
std::atomic<int> g_chunkCount{0};

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

// Frees the chunks at process end; no converter may run by then.
struct TableCleanup {
    ~TableCleanup()
    {
        for (auto& c : g_chunks)
            delete c.exchange(nullptr);
    }
} g_tableCleanup;

}  // namespace

int CConvertHandleTable::Add(void* object)
{
    std::lock_guard<std::mutex> guard(TableLock());
    // Chunks are scanned in order for the lowest empty slot, so freed indices are reused first;
    // slot 3 of chunk 1 gives 1 * 64 + 3 = 67.
    const int chunks = g_chunkCount.load();
    for (int c = 0; c < chunks; ++c) {
        TableChunk* chunk = g_chunks[c].load();
        for (int s = 0; s < kChunkSlots; ++s) {
            if (chunk->slot[s].load() == nullptr) {
                chunk->slot[s].store(object, std::memory_order_release);
                return c * kChunkSlots + s;
            }
        }
    }
    // With all chunks full, a new chunk is published only after its first slot holds the object,
    // so a reader that finds the chunk also finds the object.
    TableChunk* chunk = chunks < kMaxChunks ? new (std::nothrow) TableChunk() : nullptr;
    if (chunk == nullptr)
        return -1;
    chunk->slot[0].store(object, std::memory_order_release);
    g_chunks[chunks].store(chunk, std::memory_order_release);
    g_chunkCount.store(chunks + 1);
    return chunks * kChunkSlots;
}

void CConvertHandleTable::Remove(int index)
{
    // Checked before taking the lock; a chunk not yet created means the slot is already empty.
    if (index < 0 || index >= kChunkSlots * kMaxChunks)
        return;
    std::lock_guard<std::mutex> guard(TableLock());
    TableChunk* chunk = g_chunks[index / kChunkSlots].load();
    if (chunk != nullptr)
        chunk->slot[index % kChunkSlots].store(nullptr, std::memory_order_release);
}

void* CConvertHandleTable::Get(intptr_t index)
{
    if (index < 0 || index >= static_cast<intptr_t>(kChunkSlots) * kMaxChunks)
        return nullptr;
    TableChunk* chunk = g_chunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? chunk->slot[index % kChunkSlots].load(std::memory_order_acquire) : nullptr;
}
