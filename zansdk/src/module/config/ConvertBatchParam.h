// The condition part of a batch request and the per-item status list.
#pragma once

#include <cstdint>

#include "CfgParam.h"

namespace zcfg {

// Writes the request's condition part into struSendProBuf from the caller's
// conditions. 0, or -1 (the entry point reports error 17).
int ConvertCfgCondHostToNet(CFG_PARAM* param);

// Turns `count` big-endian device status words (one when count is 0) into
// SDK error codes; the thread's last error is left at the last item's code.
// 0, or -1 for a null pointer.
int ConvertStatusList(uint32_t count, const uint8_t* statusWords, int32_t* list);

} // namespace zcfg
