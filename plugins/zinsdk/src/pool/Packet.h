// A reference-counted data buffer from the plug-in's block pool. Frame data
// is built in these buffers so that no frame goes through the heap.
#pragma once

#include <cstddef>
#include <cstdint>

class CPacket {
public:
    static constexpr int kInfoSize = 104;

    virtual ~CPacket() = default;
    // Appends up to the free space; returns the bytes written.
    virtual int Write(const void* source, int length) = 0;
    virtual uint8_t* GetData() = 0;
    // Sets the used length, clamped to [0, capacity].
    virtual void SetLength(int length) = 0;
    virtual int GetLength() = 0;
    virtual int GetCapacity() = 0;
    virtual int GetFree() = 0;
    // Info area of kInfoSize bytes, for the buffer's owner.
    virtual uint8_t* GetInfo() = 0;
    virtual void ClearInfo() = 0;
    // Count - 1; at 0 the buffer goes back to the pool. Returns the new count.
    virtual int Release() = 0;
    virtual int AddRef() = 0;
    virtual int GetRefCount() = 0;
};
