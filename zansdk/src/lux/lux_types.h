// Common ground of the portable runtime: fixed-width types and the result
// convention. Every LUX_ function returns 0 on success and -1 on failure
// (creators return null); the system error code is left for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#define LUX_OK 0
#define LUX_FAIL (-1)
#define LUX_ERROR (-1)

using LUX_BOOL = int32_t;

// LUX time: signed microseconds since 1970-01-01 00:00:00 UTC.
using LUX_TIME = int64_t;

// A broken-down time. Eleven 32-bit fields in a fixed order; the layout is
// shared with stored records, so it must not change.
struct LUX_TIME_EXP {
    int32_t tm_usec;   // 0-999999
    int32_t tm_sec;    // 0-59
    int32_t tm_min;    // 0-59
    int32_t tm_hour;   // 0-23
    int32_t tm_mday;   // 1-31
    int32_t tm_mon;    // 0-11
    int32_t tm_year;   // year - 1900
    int32_t tm_wday;   // 0 = Sunday
    int32_t tm_yday;   // 0-365
    int32_t tm_isdst;  // 1 while daylight saving time is in force
    int32_t tm_gmtoff; // seconds east of UTC
};
static_assert(sizeof(LUX_TIME_EXP) == 44, "LUX_TIME_EXP is 44 bytes");

// {seconds, microseconds}; -1 in either field marks the pair invalid.
struct LUX_TIMEVAL {
    int32_t tv_sec;
    int32_t tv_usec;
};
static_assert(sizeof(LUX_TIMEVAL) == 8, "LUX_TIMEVAL is 8 bytes");
