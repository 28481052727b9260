// Converters between an older and a newer caller record of one kind, for
// the fallbacks that serve a newer command on an older device. Direction 1
// turns the older record into the newer one (get), 0 the newer into the
// older (set). 0, or -1 with the thread's last error set.
#pragma once

#include <cstdint>

#include "CfgParam.h"

namespace zcfg {

int ConvertOldCfg124To202(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);
int ConvertOldCfg124To1006(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);
int ConvertOldCfg202To1006(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);
// Also reads (and on a set writes back) the device's records of device
// commands 0x20110 and 0x20100 through the call's device.
int ConvertOldCfg102To1000(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);
int ConvertOldCfg1000To1161(uint8_t* older, uint8_t* newer, uint32_t direction, CFG_PARAM* param);

} // namespace zcfg
