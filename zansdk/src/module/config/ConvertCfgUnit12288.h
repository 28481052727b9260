// The configuration unit of codes 12288-12297 (SDK commands 305-309,
// 3209-3212, 3218, 3219, 3221 and 3232-3235): one command table, one
// dispatcher, a layout per record, and the inquest-upload parameter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

int LookupCfgCmd305(CFG_PARAM* param);
// The converter's result, or -2 for a code the unit does not own.
int ConvertCfgByCode12289(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// Device to caller only, whatever the direction asked.
int ConvertCfg12288(uint8_t* wire, uint8_t* zxr);
// 44 bytes both ways.
int ConvertInquestParam(uint8_t* wire, uint8_t* zxr, uint32_t direction);

const CfgRow* Unit12288Rows(size_t* count);

} // namespace zcfg
