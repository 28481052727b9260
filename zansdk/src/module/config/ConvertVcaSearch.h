// Blocks that video-analytics alarms and the face and file searches embed:
// the device that raised an event, face-snap descriptions, match and
// picture blocks, search conditions and search results. Direction 1 turns
// the device form into the caller's form, 0 the other way.
#pragma once

#include <cstdint>

namespace zcfg {

inline constexpr uint32_t kVcaDevInfoWireSize = 28;
inline constexpr uint32_t kVcaDevInfoZxrSize = 148;
inline constexpr uint32_t kFaceSearchResultSize = 6196;

int ConvertVcaDevInfo(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int SwapFourWords(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertFaceSnapInfo(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertFaceSnapInfoEx(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertFaceMatchBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// 1 converted; 0 when the rectangle is refused (error 17).
int ConvertFacePicBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The caller's conditions towards the device only: direction 1 answers -1.
int ConvertFaceSearchCond(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertTimeRangeCond(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertFaceSearchCondEx(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertFaceInquireCond(uint8_t* wire, uint8_t* zxr, uint32_t direction);
// The condition block of a face search by its mode: 0 a picture block (its
// result), 1 one word (1); another mode converts nothing (1).
int ConvertFaceCondByMode(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t mode);
// A 6196-byte result item towards the caller only; its data length is held
// to the item (at most 6144 bytes).
int ConvertFaceSearchResult(uint8_t* wire, uint8_t* zxr, uint32_t direction);

} // namespace zcfg
