// What the wide-band codec's encoder and decoder share: the frame layout
// constants and the categorisation that both sides derive from the region
// powers, so that it never travels in the frame.
#pragma once

#include <cstdint>

namespace g7221 {

inline constexpr int kCoefs = 320;       // coefficients per frame
inline constexpr int kRegions = 14;
inline constexpr int kRegionSize = 20;
inline constexpr int kValidCoefs = kRegions * kRegionSize; // the top 40 are not coded
inline constexpr int kCategories = 8;
inline constexpr int kControlBits = 4;
inline constexpr int kControlPossibilities = 16;
inline constexpr int kPowerTableOffset = 24; // power index 0 in the 64-entry tables
inline constexpr int kPowerIndexAdjust = 7;  // region 0's field = index + 7
inline constexpr int kDiffMin = -12;
inline constexpr int kDiffMax = 11;

// From the region power indices and the bits left for the coefficients:
// each region's category (0 finest .. 7 noise only) at the highest rate the
// control field can select, and the 15 regions, in order, whose category
// goes up by one for each step of the control value.
void Categorize(int16_t availableBits, const int16_t* powerIndex, int16_t* categories, int16_t* balances);

} // namespace g7221
