// The process-wide pool of frame buffers: a buddy allocator over one 4 MB
// arena taken from the heap once, in 1 KB units and size classes of 2^k
// units (k = 0..11). It lives for the life of the process.
#pragma once

#include "Packet.h"

#include <cstddef>

class CPacketManager {
public:
    static constexpr int kUnitBytes = 1024;
    static constexpr int kClasses = 12;      // 1 KB .. 2048 KB
    static constexpr int kArenaUnits = 4095; // 1 + 2 + ... + 2048

    // A buffer of at least `bytes` (capacity 2^k KB) with reference count 1,
    // or null when no block is large enough. 0 bytes gives a buffer without
    // data.
    static CPacket* Allocate(size_t bytes);

    // Free 1 KB units over all classes, and the largest block class that is
    // free (-1 when none); for diagnostics and tests.
    static int FreeUnits();
    static int LargestFreeClass();
};
