// The calling thread's last error, as the session modules set and read it.
#pragma once

#include <cstdint>

#include "globalctrl/GlobalCtrl.h"

namespace sdkerror {

inline void SetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

inline uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

} // namespace sdkerror
