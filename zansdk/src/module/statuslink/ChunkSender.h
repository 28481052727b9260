// The acknowledged chunk upload of the picture and audio transfers: chunks
// of at most 1024 bytes, each behind a BE u32 of its length + 4, one per
// permit the receive side posts; the stop semaphore ends the loop at any
// wait. After the last chunk the sender waits for the stop semaphore.
#pragma once

#include <cstdint>
#include <functional>

#include "lux.h"

inline constexpr uint32_t kChunkData = 1024;
inline constexpr int32_t kChunkPermitStepMs = 35;

struct ChunkSenderParts {
    LUX_SEM_T* stop = nullptr;
    LUX_SEM_T* permit = nullptr;
    uint32_t total = 0;
    // Fills `n` bytes; false when the source fails.
    std::function<bool(uint8_t* out, uint32_t n)> read;
    // Sends one whole chunk; false on failure.
    std::function<bool(const uint8_t* data, uint32_t n)> send;
    // After each chunk: the bytes still to send.
    std::function<void(uint32_t remaining)> sent;
};

// How the loop ended.
enum class ChunkSendEnd { Stopped, ReadFailed, SendFailed };

ChunkSendEnd RunChunkSender(const ChunkSenderParts& parts);
