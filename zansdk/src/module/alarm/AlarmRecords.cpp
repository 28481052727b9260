/*
 * Copies a converted alarm record, together with the data blocks its pointer fields name, into one
 * contiguous buffer. The record's words and pointers are read and written through memcpy so that
 * any byte offset can be used without alignment concerns. Packing makes two passes over the same
 * field list. The first pass checks every block against the message and sums the size, and the
 * second pass copies. Nothing is allocated or copied until every block has passed the check.
 */
#include "alarm/AlarmRecords.h"

#include <cstring>
#include <new>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"

// The copy gives the word in host byte order, exactly as the converter stored it.
uint32_t RecordWord(const uint8_t* record, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

uint8_t* RecordPointer(const uint8_t* record, size_t at)
{
    uint8_t* pointer = nullptr;
    std::memcpy(&pointer, record + at, sizeof pointer);
    return pointer;
}

void SetRecordPointer(uint8_t* record, size_t at, const void* pointer)
{
    std::memcpy(record + at, &pointer, sizeof pointer);
}

bool PackAlarmBlocks(const uint8_t* record, size_t recordSize, const AlarmBlockField* fields, size_t fieldCount,
                     const uint8_t* message, size_t messageLength, bool rewrite, PackedAlarm* out)
{
    // Lengths are summed in 64 bits and every block is compared with the
    // message before anything is copied.
    uint64_t total = recordSize;
    for (size_t i = 0; i < fieldCount; ++i) {
        const uint32_t length = RecordWord(record, fields[i].lengthAt);
        const uint8_t* block = RecordPointer(record, fields[i].pointerAt);
        if (length == 0 || block == nullptr)
            continue;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(message);
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        // The block's start offset may equal messageLength only when its length is zero, and
        // zero-length blocks were already skipped. The length test subtracts instead of adding, so
        // it cannot wrap. For example, with a 100-byte message, a block at offset 90 with length
        // 20 fails because 20 > 100 - 90.
        if (at < begin || at - begin > messageLength || uint64_t(length) > messageLength - (at - begin)) {
            GetGlobalCtrl()->SetLastError(ZAN_ERR_NETWORK_ERRORDATA);
            return false;
        }
        total += length;
    }
    try {
        // The buffer is zero-filled and sized to the record plus every accepted block. If it is
        // too large for memory, the call fails with the allocation error instead of throwing.
        out->bytes.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_ALLOC_RESOURCE);
        return false;
    }
    std::memcpy(out->bytes.data(), record, recordSize);
    size_t at = recordSize;
    // The second pass reads the same fields from the unchanged source record, so it skips exactly
    // the blocks the first pass skipped and the offsets add up to the size reserved.
    for (size_t i = 0; i < fieldCount; ++i) {
        const uint32_t length = RecordWord(record, fields[i].lengthAt);
        const uint8_t* block = RecordPointer(record, fields[i].pointerAt);
        if (length == 0 || block == nullptr)
            continue;
        std::memcpy(out->bytes.data() + at, block, length);
        // Only the copy in out->bytes is changed. The pointer then addresses memory inside that
        // vector, so it stays valid only while the vector is not reallocated.
        if (rewrite)
            SetRecordPointer(out->bytes.data(), fields[i].pointerAt, out->bytes.data() + at);
        at += length;
    }
    return true;
}
