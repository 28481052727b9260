// Common ground of the portable runtime: fixed-width types and the result
// convention. Every LUX_ function returns 0 on success and -1 on failure
// (creators return null); the system error code is left for the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#define LUX_OK 0
#define LUX_FAIL (-1)

using LUX_BOOL = int32_t;
