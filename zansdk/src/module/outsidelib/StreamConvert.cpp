/*
 * Loads the stream-format conversion library under a reference count and binds its entries by name
 * into one shared table. It then gives the converter core a policy of free functions that read
 * that table, set error 12 and forward log lines to the SDK log. Load and unload bracket any
 * converter use, and a failed load sets error 85.
 */
#include "StreamConvert.h"

#include "CountedLibrary.h"

#include <atomic>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"
#include "lux.h"

namespace {

constexpr uint32_t kErrOrder = 12;
constexpr uint32_t kErrLoadLib = 85;

// Loaded library and its entries: written under the load lock, read by the
// converters without one (a converter holds a load while it runs).
struct ConvertLib {
    std::atomic<void*> entries[kConvertEntryCount] = {};
    std::atomic<bool> loaded{false};
};

ConvertLib g_lib;

CCountedLibrary& Library()
{
    static CCountedLibrary& library = *new CCountedLibrary(DEP_LIB_FORMAT_CONVERT, "stream converter");
    return library;
}

void* Entry(ConvertEntry e) { return g_lib.entries[e].load(); }
bool Loaded() { return g_lib.loaded.load(); }
void OrderError() { GetGlobalCtrl()->SetLastError(kErrOrder); }

void Log(ConvertLogLevel level, const char* line)
{
    SDK_LOG(level == ConvertLogLevel::kError ? LOG_LEVEL_ERR : LOG_LEVEL_DBG, "%s", line);
}

const ConvertPolicy kPolicy{&Entry, &Loaded, &OrderError, &Log, "BRAXEL_", false, false};

} // namespace

int CStreamConvert::LoadConvertLib()
{
    const auto result = Library().Acquire([](LUX_MODULE_T module) {
        for (int e = 0; e < kConvertEntryCount; ++e)
            g_lib.entries[e] = LUX_GetProcAddress(module, kConvertEntryNames[e]);
        // Set only after every entry is stored; with sequentially consistent atomics, a reader
        // that sees it true also sees the bound entries.
        g_lib.loaded = true;
    });
    // Only kLoadFailed counts as failure; any other result, a load already held included, returns
    // 1.
    if (result == CCountedLibrary::kLoadFailed) {
        GetGlobalCtrl()->SetLastError(kErrLoadLib);
        return 0;
    }
    return 1;
}

int CStreamConvert::UnloadConvertLib()
{
    Library().Release([] {
        g_lib.loaded = false;
        for (auto& entry : g_lib.entries)
            entry = nullptr;
    });
    return 1;
}

int CStreamConvert::LoadCount()
{
    return Library().Count();
}

CStreamConvert::CStreamConvert() : CConvertCore(kPolicy) {}
