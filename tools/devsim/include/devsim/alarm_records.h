// Alarm records as a device writes them, for the alarm channel and the
// listen client: each kind with its size word, a recognisable fill and, for
// the kinds that carry pictures or data blocks, their lengths set and the
// blocks behind the record. Written from the device's wire tables; the
// client's converters are not used.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim {

struct AlarmRecord {
    std::vector<uint8_t> bytes;   // the record, then its blocks
    uint32_t blockBytes = 0;      // bytes of blocks behind the fixed record
};

// The device record of an alarm kind, named by its message command (0x1100,
// 0x2800 ...). `blockSize` sets each data block's length for the kinds that
// carry blocks (0: none). Unknown commands give an empty record.
AlarmRecord BuildAlarmRecord(uint32_t command, uint32_t blockSize = 0);

// The fill byte of data block i (0-based) of a record: blocks can be told
// apart in what the client delivers.
inline uint8_t AlarmBlockFill(int i) { return uint8_t(0xB0 + i); }

} // namespace devsim
