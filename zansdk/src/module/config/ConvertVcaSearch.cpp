/*
 * Converts the blocks that video-analytics alarms and searches embed. Most of them run a fixed
 * list of field operations through RunLayout, and a static_assert checks each list's bounds at
 * compile time. Some blocks add a step beside the layout: an address, a rectangle, or a condition
 * chosen by mode. Condition converters only write the device form and answer -1 to direction 1.
 * The result converter only reads the device form and answers -1 to direction 0.
 */
#include "ConvertVcaSearch.h"

#include <cstring>

#include "CfgBytes.h"
#include "CfgLayout.h"
#include "FieldConvert.h"

namespace zcfg {

namespace {

using W = WireHeader;

// Builds a layout with no wire header and offsets from 0. The device and caller sizes may differ,
// as in the picture block (16 against 24).
template <size_t N>
constexpr Layout Block(uint32_t wireSize, uint32_t zxrSize, const FieldOp (&ops)[N], Serves serves = Serves::Both,
                       bool zero = false)
{
    return MakeLayout(0, wireSize, zxrSize, W::None, false, 0, 0, zero, serves, ops);
}

// The address pair is converted beside the layout.
constexpr FieldOp kDevInfo[] = {Swap16(24, 144), Copy(26, 146, 2)};
constexpr Layout kDevInfoLayout = Block(28, 148, kDevInfo);
constexpr FieldOp kFourWords[] = {Swap16(0, 0), Swap16(2, 2), Swap16(4, 4), Swap16(6, 6)};
constexpr Layout kFourWordsLayout = Block(8, 8, kFourWords);
// The u16 at 10 keeps the byte order it came in.
constexpr FieldOp kSnapInfo[] = {Copy(0, 0, 44), Repeat(44, 44, 1, 8, 8, kFourWords), Copy(56, 56, 32)};
constexpr Layout kSnapInfoLayout = Block(88, 88, kSnapInfo);
// This is the snap-info layout moved 10 bytes on: the four words sit at 54-61 and the 32-byte tail
// ends at 98.
constexpr FieldOp kSnapInfoEx[] = {Copy(0, 0, 54), Repeat(54, 54, 1, 8, 8, kFourWords), Copy(66, 66, 32)};
constexpr Layout kSnapInfoExLayout = Block(98, 98, kSnapInfoEx);
// The nested snap info has the same size on both sides, so it spans 16-103 and the offsets after
// it match.
constexpr FieldOp kMatch[] = {Swap32(4, 4), Swap32(8, 8), Copy(12, 12, 2), Repeat(16, 16, 1, 88, 88, kSnapInfo),
                              Copy(124, 124, 32)};
constexpr Layout kMatchLayout = Block(156, 156, kMatch);
constexpr FieldOp kPic[] = {Swap32(0, 0), Swap32(4, 4)};
// Only the two words at 0 and 4 are in this layout. The rectangle at 8 is converted by
// ConvertFacePicBlock.
constexpr Layout kPicLayout = Block(16, 24, kPic);
constexpr FieldOp kSearchCond[] = {Swap32(0, 0), Swap32(4, 4), Copy(8, 8, 2), Repeat(12, 12, 1, 88, 88, kSnapInfo)};
constexpr Layout kSearchCondLayout = Block(100, 100, kSearchCond, Serves::SetOnly);
constexpr FieldOp kWord32[] = {Swap32(0, 0)};
// Thirteen 4-byte words fill the whole 52-byte record.
constexpr FieldOp kTimeRange[] = {Repeat(0, 0, 13, 4, 4, kWord32)};
constexpr Layout kTimeRangeLayout = Block(52, 52, kTimeRange, Serves::SetOnly);
constexpr FieldOp kSearchCondEx[] = {Repeat(0, 0, 13, 4, 4, kWord32), Copy(52, 52, 1), Swap32(76, 76)};
// The caller form is 8 bytes longer. The mode word at 76 chooses how ConvertFaceSearchCondEx
// converts the block at 80.
constexpr Layout kSearchCondExLayout = Block(96, 104, kSearchCondEx, Serves::SetOnly);
constexpr FieldOp kInquire[] = {Repeat(0, 0, 13, 4, 4, kWord32), Copy(52, 52, 1), Copy(56, 56, 20), Copy(76, 76, 64)};
constexpr Layout kInquireLayout = Block(152, 152, kInquire, Serves::SetOnly, true);
constexpr FieldOp kResultHead[] = {Repeat(0, 0, 9, 4, 4, kWord32)};
// The head is nine words (36 bytes). The data copied by ConvertFaceSearchResult starts at
// kResultData.
constexpr Layout kResultHeadLayout = Block(6196, 6196, kResultHead, Serves::GetOnly);

static_assert(ValidLayout(kDevInfoLayout) && ValidLayout(kFourWordsLayout) && ValidLayout(kSnapInfoLayout) &&
                  ValidLayout(kSnapInfoExLayout) && ValidLayout(kMatchLayout) && ValidLayout(kPicLayout) &&
                  ValidLayout(kSearchCondLayout) && ValidLayout(kTimeRangeLayout) &&
                  ValidLayout(kSearchCondExLayout) && ValidLayout(kInquireLayout) && ValidLayout(kResultHeadLayout),
              "a field of the search blocks lies outside its record or over another field");

// The data offset plus its limit is 52+6144=6196, the item size, so the clamped copy never passes
// the item's end.
constexpr uint32_t kResultData = 52, kResultDataMax = 6144;

} // namespace

int ConvertVcaDevInfo(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    RunLayout(kDevInfoLayout, wire, zxr, int(direction));
    // The IPv4 word is read as it lies, most significant byte first.
    ConvertIpAddr(wire, reinterpret_cast<ZXR_IPADDR*>(zxr), int(direction), 1);
    return 0;
}

int SwapFourWords(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kFourWordsLayout, wire, zxr, int(direction));
}

int ConvertFaceSnapInfo(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kSnapInfoLayout, wire, zxr, int(direction));
}

int ConvertFaceSnapInfoEx(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kSnapInfoExLayout, wire, zxr, int(direction));
}

int ConvertFaceMatchBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    return RunLayout(kMatchLayout, wire, zxr, int(direction));
}

int ConvertFacePicBlock(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    RunLayout(kPicLayout, wire, zxr, int(direction));
    // The layout's return is dropped, so the result comes from the rectangle conversion alone.
    return ConvertNormRect(wire + 8, zxr + 8, int(direction));
}

int ConvertFaceSearchCond(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        return -1;
    return RunLayout(kSearchCondLayout, wire, zxr, 0);
}

int ConvertTimeRangeCond(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        return -1;
    return RunLayout(kTimeRangeLayout, wire, zxr, 0);
}

int ConvertFaceCondByMode(uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t mode)
{
    if (mode == 0)
        return ConvertFacePicBlock(wire, zxr, direction);
    // Mode 1 is one 32-bit word that is byte-swapped.
    if (mode == 1) {
        if (direction != 0)
            PutHost32(zxr, GetBe32(wire));
        else
            PutBe32(wire, GetHost32(zxr));
    }
    // Mode 1 and every other mode except 0 report 1; for an unknown mode, neither record is
    // touched.
    return 1;
}

int ConvertFaceSearchCondEx(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        return -1;
    // The layout's return is dropped; only the mode-chosen block can fail this call.
    RunLayout(kSearchCondExLayout, wire, zxr, 0);
    // A refused rectangle is a refused condition.
    if (ConvertFaceCondByMode(wire + 80, zxr + 80, 0, GetHost32(zxr + 76)) != 1)
        return -1;
    return 0;
}

int ConvertFaceInquireCond(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction != 0)
        return -1;
    return RunLayout(kInquireLayout, wire, zxr, 0);
}

int ConvertFaceSearchResult(uint8_t* wire, uint8_t* zxr, uint32_t direction)
{
    if (direction == 0)
        return -1;
    RunLayout(kResultHeadLayout, wire, zxr, 1);
    // The length is read after the head has been swapped into the caller's order. A device length
    // of 7000 copies 6144 bytes.
    uint32_t length = GetHost32(zxr + 4);
    if (length > kResultDataMax)
        length = kResultDataMax;
    std::memcpy(zxr + kResultData, wire + kResultData, length);
    return 0;
}

} // namespace zcfg
