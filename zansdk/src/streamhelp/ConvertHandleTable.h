// The table that turns the user value a conversion library hands back with
// each output chunk (a slot number) into the converter object, so that no
// object pointer is given to the library. Lookups run on the library's
// threads without a lock while slots are filled and emptied elsewhere, so
// the table grows in chunks that never move. One table per library that
// links this.
#pragma once

#include <cstdint>

class CConvertHandleTable {
public:
    static constexpr int kChunkSlots = 64;
    static constexpr int kMaxChunks = 256;

    // The lowest empty slot now holds `object`; its index, or -1 when the
    // table is full or out of memory.
    static int Add(void* object);
    // Empties the slot; an index outside the table is ignored.
    static void Remove(int index);
    // The object at `index`, or null. Lock-free.
    static void* Get(intptr_t index);
};
