// Local model files whose channel elements are kept as written instead of
// being corrected from the device's configuration record.
#pragma once

namespace ability {

inline constexpr const char* kKeepChannelFiles[] = {
    "ZX8600_FIXED_V32.xml",
};

} // namespace ability
