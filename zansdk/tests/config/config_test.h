// What every configuration test reads back from the SDK: its last error,
// and an output record as the bytes the converters write.
#pragma once

#include <cstdint>

#include "globalctrl/GlobalCtrl.h"

inline uint32_t LastError()
{
    uint32_t e = 0;
    GetGlobalCtrl()->GetLastError(&e);
    return e;
}

inline uint8_t* Raw(void* p) { return static_cast<uint8_t*>(p); }
