// Stream records: the lookup of SDK commands 1102/1103 and 1106/1107 with the
// converters of their codes 4217 and 4218, and the stream information item of
// long-configuration answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgParam.h"
#include "CfgRows.h"
#include "ZANSDK.h"

namespace zcfg {

inline constexpr uint32_t kStreamInfoSize = 72;

int LookupCfgCmd1102(CFG_PARAM* param);
int ConvertCfg4217(uint8_t* wire, ZXR_CFG_4217* zxr, int direction);
int ConvertCfg4218(uint8_t* wire, ZXR_CFG_4218* zxr, int direction);
// The two codes above as one dispatcher: -2 for any other code.
int ConvertXvrParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// Direction 1 only: one 72-byte item of an answer into `out`. The item's own
// size word is not read. -1 with error 17 for a null pointer.
int ConvertStreamInfo(const uint8_t* item, ZXR_STREAM_INFO* out, int direction);

const CfgRow* StreamRows(size_t* count);

} // namespace zcfg
