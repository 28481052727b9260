// Definition of CfgGuard, kept apart so that CfgParam.h stays a list of
// declarations.
#pragma once

#include <new>

#include "globalctrl/GlobalCtrl.h"

namespace zcfg {

template <class F>
int CfgGuard(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        GetGlobalCtrl()->SetLastError(41);
    } catch (...) {
        GetGlobalCtrl()->SetLastError(76);
    }
    return 0;
}

} // namespace zcfg
