// The work state of a recorder: the three answer forms of the device into
// the one caller record. Only the device-to-caller direction exists; the
// direction argument is not read. Every converter returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZANSDK.h"

namespace zcfg {

inline constexpr size_t kWorkStateNewSize = 11704;
inline constexpr size_t kWorkState796Size = 796;
inline constexpr size_t kWorkState700Size = 700;
// The old forms in host order: the 796-byte layout, every word swapped.
inline constexpr size_t kWorkStateIntermediateSize = 796;

int ConvertWorkState11704(const uint8_t* answer, ZXR_DVR_WORK_STATE* out, int direction);
int ConvertWorkState796(const uint8_t* answer, uint8_t* intermediate, int direction);
int ConvertWorkState700(const uint8_t* answer, uint8_t* intermediate, int direction);
int ConvertWorkStateTo57760(const uint8_t* intermediate, ZXR_DVR_WORK_STATE* out, int direction);

} // namespace zcfg
