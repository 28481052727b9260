// Snapshot and traffic cameras: the unit's lookup with the older-device
// path of the combined record, its dispatcher, and a layout per record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CfgLayout.h"
#include "CfgParam.h"
#include "CfgRows.h"

namespace zcfg {

// Devices from this version on send the channel word with SDK 1080/1081,
// 1084-1087 and 1092/1093, and keep the combined record of SDK 3001/3002.
inline constexpr uint32_t kVersionSnapChannel = 0x0300209C;
inline constexpr uint32_t kVersionSnapCombined = 0x02022D52;

int LookupSnapCfgCmd(CFG_PARAM* param);
const CfgRow* SnapRows(size_t* count);

// The converter's result, or -2 for a code the unit does not own.
int ConvertSnapParamByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
// The layout of a code of this unit, or null (the trigger records have none).
const Layout* SnapLayout(uint32_t code);

// Serves SDK 3001/3002 on devices below kVersionSnapCombined through the
// camera record (SDK 1067/1068), the traffic record (SDK 1084/1085) and the
// mode byte of ability 768: 1 served, -1 failed with the error set.
int OldVersionCfg3001(CFG_PARAM* param);
// Builds the 320-byte record from the camera record and the device's
// traffic record (direction 1), or the camera record from it, writing the
// traffic part on the device (direction 0). 0, or -1 with the error set.
int ConvertOldCfg1067To3001(CFG_PARAM* param, uint8_t* ccd, uint8_t* combined, uint32_t direction);

} // namespace zcfg
