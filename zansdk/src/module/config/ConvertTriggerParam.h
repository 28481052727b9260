// Traffic-camera triggers: the trigger configuration (a size word and the
// trigger record), the bare trigger record, and the video-trigger items of
// the batch SDK commands 3017/3018.
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kTriggerCfgWire = 3188, kTriggerCfgZxr = 4388;
inline constexpr uint32_t kTriggerWire = 3152, kTriggerZxr = 4352;
inline constexpr uint32_t kVideoTriggerWire = 3496, kVideoTriggerZxr = 4640;
inline constexpr uint32_t kVideoTriggerType = 0x20000;

// Size checks (6 on get, 17 on set), the destination cleared, then the
// trigger record at 4. 0, or -1 with the error set.
int ConvertCfg12326(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The trigger record alone: no size word, nothing cleared. A trigger type
// without an arm is refused (-1, error 17) so that no empty union is sent
// or handed to the caller as if it were the device's.
int ConvertCfg12327(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// `count` items (0: one). An item with a wrong size stops the walk (6 on
// get, 17 on set); one whose type is not kVideoTriggerType keeps its
// parameters zero, error 17, and the walk goes on. 0 when every item was
// converted, else -1.
int ConvertVideoTriggerParam(uint32_t count, uint8_t* wire, uint8_t* zxr, uint32_t direction);

} // namespace zcfg
