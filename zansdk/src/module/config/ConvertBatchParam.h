// Batches: the condition part of a batch request, the per-item status list,
// and the converters of the item lists, picked by SDK command.
#pragma once

#include <cstdint>

#include "CfgParam.h"

namespace zcfg {

// Writes the request's condition part into struSendProBuf from the caller's
// conditions. 0, or -1 with the condition's own error set (the entry point
// then reports 17).
int ConvertCfgCondHostToNet(CFG_PARAM* param);

// Turns `count` big-endian device status words (one when count is 0) into
// SDK error codes; the thread's last error is left at the last item's code.
// 0, or -1 for a null pointer.
int ConvertStatusList(uint32_t count, const uint8_t* statusWords, int32_t* list);

// Converts `count` items (0: one record) of the batch command `command`:
// 0, -1 with the thread's last error set, or -2 for a command it does not
// own. Items converted before a refused one stay converted.
int ConvertBatchCfgByCmd(uint32_t command, uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction);

// Item sizes (ZXR / wire) of the batch commands this file converts.
inline constexpr uint32_t kMultiStreamItemSize = 116;
inline constexpr uint32_t kPresetZxrSize = 48;
inline constexpr uint32_t kPresetWireSize = 44;
inline constexpr uint32_t kCruiseZxrSize = 1576;
inline constexpr uint32_t kCruiseWireSize = 1448;
inline constexpr uint32_t kStreamSourceZxrSize = 304;
inline constexpr uint32_t kStreamSourceWireSize = 260;
inline constexpr uint32_t kRecordScheduleSize = 512;
inline constexpr uint32_t kRecordStatusSize = 20;
inline constexpr uint32_t kDefaultVideoSize = 36;

} // namespace zcfg
