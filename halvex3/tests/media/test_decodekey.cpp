// The picture mode a decode channel gets for a stream's show type.
#include "media/decodekey.h"

#include <gtest/gtest.h>

TEST(DecodeKey, ShowModeOfEachTypeWithAndWithoutAPartnerWindow)
{
    const struct {
        int type;
        bool partner;
        int mode;
    } cases[] = {
        {0, true, 0}, {1, true, 0}, {2, true, 1}, {2, false, 1}, {3, true, 2},
        // Both pictures need a second window; alone, the channel shows the second.
        {3, false, 1}, {4, true, 0}, {-1, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodekey::ShowModeForType(c.type, c.partner), c.mode) << c.type << " " << c.partner;
}
