// The SVAC display settings in the shape the player library takes them: the
// picture mode (parameter 10) and the decode key (parameter 11). Every path
// that hands a channel its settings, live or playback, on opening or on a
// later change, builds them here, so the password and the region-of-interest
// flag always sit in the same places.
#pragma once

#include <cstddef>
#include <cstdint>

class CDecodeChannel;

namespace decodekey {

constexpr int kParamShowMode = 10;
constexpr int kParamDecodeKey = 11;

struct ShowModeBlock {
    int32_t showMode;
    int32_t reserved;
};
static_assert(sizeof(ShowModeBlock) == 8);

// Two zero ints, the password text (always ending within its 256 bytes) and
// the region-of-interest flag behind it, never inside the text: a password
// may be any text up to 255 bytes.
struct DecodeKeyBlock {
    int32_t reserved1;
    int32_t reserved2;
    char text[256];
    uint8_t showRoiFrame;
    uint8_t more[767];
};
static_assert(sizeof(DecodeKeyBlock) == 1032);

constexpr size_t kMaxPasswordBytes = sizeof(DecodeKeyBlock::text) - 1;

// The block of `password`, read from a field of `fieldSize` bytes up to its
// first zero (and at most kMaxPasswordBytes); null is the empty password.
DecodeKeyBlock MakeKeyBlock(const char* password, size_t fieldSize, bool showRoiFrame);

// Hands the channel its decode key; false when the channel or its player
// refuses it.
bool SetDecodeKey(CDecodeChannel* ch, const char* password, size_t fieldSize, bool showRoiFrame);

// The picture mode of an SVAC show type: 2 shows the second picture, 3 both
// (the second picture alone when the channel has no partner window to show
// the other in), every other type one picture.
int ShowModeForType(int showType, bool hasPartner = true);

// Hands the channel its picture mode (0 one picture, 1 the second picture,
// 2 both).
bool SetShowMode(CDecodeChannel* ch, int showMode);

} // namespace decodekey
