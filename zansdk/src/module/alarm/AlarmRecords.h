// Delivery of converted alarm records that carry data blocks behind them:
// the record and its blocks are copied into one new buffer, after checking
// that every block lies inside the message it came from. Shared by the
// alarm channel and the listen server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a record keeps one block: the offsets of its length word and of its
// pointer field inside the converted record.
struct AlarmBlockField {
    size_t lengthAt;
    size_t pointerAt;
};

struct PackedAlarm {
    std::vector<uint8_t> bytes;   // record, then the blocks in field order
};

// Packs `record` (recordSize bytes, already converted, its pointers set into
// [message, message + messageLength)) with its blocks. A block is copied
// when its length and its pointer are both non-zero. `rewrite` points the
// record's pointer fields at the copies; otherwise they keep the converter's
// values. False with the thread's last error set: 11 when a block lies
// (partly) outside the message, 41 when memory fails.
bool PackAlarmBlocks(const uint8_t* record, size_t recordSize, const AlarmBlockField* fields, size_t fieldCount,
                     const uint8_t* message, size_t messageLength, bool rewrite, PackedAlarm* out);

// Reads and writes the host-order words and pointers of a converted record.
uint32_t RecordWord(const uint8_t* record, size_t at);
uint8_t* RecordPointer(const uint8_t* record, size_t at);
void SetRecordPointer(uint8_t* record, size_t at, const void* pointer);
