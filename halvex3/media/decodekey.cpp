/*
 * Fills the SVAC key and picture-mode blocks and hands each one to a decode channel's SetParam. A
 * null channel fails before any block is built.
 */
#include "media/decodekey.h"

#include "media/decodechannel.h"

#include <algorithm>
#include <cstring>

namespace decodekey {

DecodeKeyBlock MakeKeyBlock(const char* password, size_t fieldSize, bool showRoiFrame)
{
    DecodeKeyBlock b;
    // Zeroing first keeps the text terminated, because at most kMaxPasswordBytes are copied, and
    // it also clears the reserved and trailing bytes.
    std::memset(&b, 0, sizeof b);
    if (password)
        std::memcpy(b.text, password, strnlen(password, std::min(fieldSize, kMaxPasswordBytes)));
    b.showRoiFrame = showRoiFrame ? 1 : 0;
    return b;
}

bool SetDecodeKey(CDecodeChannel* ch, const char* password, size_t fieldSize, bool showRoiFrame)
{
    if (!ch)
        return false;
    DecodeKeyBlock key = MakeKeyBlock(password, fieldSize, showRoiFrame);
    return ch->SetParam(kParamDecodeKey, &key);
}

int ShowModeForType(int showType, bool hasPartner)
{
    switch (showType) {
    case 2:
        return 1;
    case 3:
        return hasPartner ? 2 : 1;
    default:
        return 0;
    }
}

bool SetShowMode(CDecodeChannel* ch, int showMode)
{
    if (!ch)
        return false;
    ShowModeBlock mode{showMode, 0};
    return ch->SetParam(kParamShowMode, &mode);
}

} // namespace decodekey
