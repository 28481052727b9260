// A count a device reports about itself (channels, alarm inputs, alarm
// outputs), read by one rule in every plug-in. The device records carry
// these in a byte where 255 means "not reported": that leaves the host's
// value as it is. A real count is 0 to 254; a wider field holding anything
// else is cut to that range, so the host never builds more tree nodes than a
// record can name, and the login goes on. Both cases are told through the
// plug-in's log switch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace device_count {

inline constexpr int64_t kNotReported = 255;
inline constexpr int32_t kMax = 254;

// Writes one line through the plug-in's log switch.
using Warn = void (*)(const char* line);

// The count to use, or nothing when the device did not report it.
inline std::optional<int32_t> Read(int64_t value, const char* what, Warn warn)
{
    char line[128];
    if (value == kNotReported) {
        std::snprintf(line, sizeof line, "device does not report its %s (255)", what);
        warn(line);
        return std::nullopt;
    }
    if (value >= 0 && value <= kMax)
        return int32_t(value);
    const int32_t bounded = value < 0 ? 0 : kMax;
    std::snprintf(line, sizeof line, "device reports %lld %s, taken as %d", static_cast<long long>(value), what,
                  int(bounded));
    warn(line);
    return bounded;
}

} // namespace device_count
