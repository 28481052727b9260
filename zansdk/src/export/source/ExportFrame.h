// The frame every ZAN_* export follows: the initialised check, the argument
// checks, one piece of work and the calling thread's last error.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "halvex/export_guard.h"

// Failure values of the three kinds of export.
inline constexpr ZAN_BOOL kExportFalse = 0;
inline constexpr int32_t kExportInvalid = -1;

// 0 while the SDK is initialised; else error 3 and -1.
inline int ExportCheckInit()
{
    return GetGlobalCtrl()->CheckInit();
}

inline void ExportSetError(uint32_t code)
{
    GetGlobalCtrl()->SetLastError(code);
}

// A successful export clears the thread's last error and returns `result`.
template <class T>
inline T ExportSuccess(T result)
{
    GetGlobalCtrl()->SetLastError(ZAN_ERR_NOERROR);
    return result;
}

// A failing export sets `code` and returns its failure value.
template <class T>
inline T ExportFail(uint32_t code, T failure)
{
    GetGlobalCtrl()->SetLastError(code);
    return failure;
}

// The last error of an exception that reached an export: 41 (resources)
// for a failed allocation, 76 for anything else.
inline void ExportSetErrorOfException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_ALLOC_RESOURCE);
    } catch (...) {
        GetGlobalCtrl()->SetLastError(ZAN_ERR_PROGRAM_EXCEPTION);
    }
}

// Runs the body of an export: an exception thrown inside becomes the
// export's failure value and its last error, never the caller's problem.
template <class R, class Body>
inline R ExportGuarded(R failure, Body&& body) noexcept
{
    return halvex::GuardExport(std::move(failure), std::forward<Body>(body), [] { ExportSetErrorOfException(); });
}
