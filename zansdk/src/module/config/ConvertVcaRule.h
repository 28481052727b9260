// Shared sub-records of video-analysis rules: the region of ten points, the
// line and point pair, and the event parameters whose layout the rule's event
// type chooses. Direction 1 turns the device form into the caller's, 0 the
// other way. Each returns 0.
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kVcaRegionWire = 44, kVcaRegionZxr = 84;
inline constexpr uint32_t kVcaEventWire = 52, kVcaEventZxr = 92;

int ConvertVcaRegion(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertVcaLine(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertNormPointPair(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// Only an event type equal to one of the known values converts anything;
// 0, unknown values and combinations of bits leave both records alone.
int ConvertVcaEventUnion(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t eventType);

} // namespace zcfg
