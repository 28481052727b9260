/*
 * Wraps the shared counted loader for one helper library. Acquire opens the module through the
 * global control's dependent-library loader, then maps the loader's result to its own enum and
 * logs each case. Release turns the loader's previous user count into a log line.
 */
#include "CountedLibrary.h"

#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

namespace {

void* Resolve(void* module, const char* name) { return LUX_GetProcAddress(module, name); }
void Free(void* module) { LUX_FreeLibrary(module); }

}  // namespace

// The loader starts with no module and no users. kKeepCounted keeps a user whose start failed
// counted.
CCountedLibrary::CCountedLibrary(uint32_t dependentIndex, const char* name)
    : m_index(dependentIndex), m_name(name),
      m_loader(nullptr, 0, {&Resolve, &Free}, CCountedLoader::OnStartFailure::kKeepCounted)
{
}

CCountedLibrary::AcquireResult CCountedLibrary::Acquire(const std::function<void(LUX_MODULE_T)>& bind,
                                                        const std::function<bool()>& start)
{
    int users = 0;
    int loadErrno = 0;
    const auto result = m_loader.Load(
        [&]() -> void* {
            void* module = GetGlobalCtrl()->LoadDependentLibrary(m_index);
            // errno is read at once, before any later call can change it, so the failure log shows
            // the loader's own error.
            if (module == nullptr)
                loadErrno = errno;
            return module;
        },
        bind, start, &users);
    switch (result) {
    case CCountedLoader::kAlreadyLoaded:
        SDK_LOG(LOG_LEVEL_INF, "%s already loaded, users %d", m_name, users);
        return kAlreadyLoaded;
    case CCountedLoader::kLoadFailed:
        SDK_LOG(LOG_LEVEL_ERR, "Load %s failed[syserr: %d]", m_name, loadErrno);
        return kLoadFailed;
    // Logged as loaded because this user is still counted even though start failed.
    case CCountedLoader::kStartFailed:
        SDK_LOG(LOG_LEVEL_INF, "%s loaded, users %d", m_name, users);
        return kStartFailed;
    default:
        SDK_LOG(LOG_LEVEL_INF, "%s loaded, users %d", m_name, users);
        return kFirstUser;
    }
}

void CCountedLibrary::Release(const std::function<void()>& unbind)
{
    // Unload returns the count before this release. With 3 it logs users 2; with 1 it logs the
    // unload; with 0 or less nobody held the library.
    const int before = m_loader.Unload(unbind);
    if (before <= 0)
        SDK_LOG(LOG_LEVEL_INF, "%s not loaded", m_name);
    else if (before > 1)
        SDK_LOG(LOG_LEVEL_INF, "%s released, users %d", m_name, before - 1);
    else
        SDK_LOG(LOG_LEVEL_DBG, "%s unloaded", m_name);
}
