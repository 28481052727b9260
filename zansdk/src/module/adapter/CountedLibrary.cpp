/*
 * Reference-counts one dependent library shared by several users under m_lock. The first Acquire
 * loads it through the global controller and runs bind, later calls only raise the count, and the
 * last Release runs unbind and frees the module.
 */
#include "CountedLibrary.h"

#include <cerrno>

#include "globalctrl/GlobalCtrl.h"
#include "log/Log.h"

CCountedLibrary::AcquireResult CCountedLibrary::Acquire(const std::function<void(LUX_MODULE_T)>& bind,
                                                        const std::function<bool()>& start)
{
    CLuxAutoLock guard(m_lock);
    if (m_count > 0) {
        ++m_count;
        SDK_LOG(LOG_LEVEL_INF, "%s already loaded, users %d", m_name, m_count);
        return kAlreadyLoaded;
    }
    if (m_module == nullptr) {
        LUX_MODULE_T module = GetGlobalCtrl()->LoadDependentLibrary(m_index);
        if (module == nullptr) {
            SDK_LOG(LOG_LEVEL_ERR, "Load %s failed[syserr: %d]", m_name, errno);
            return kLoadFailed;
        }
        m_module = module;
        bind(module);
    }
    m_count = 1;
    SDK_LOG(LOG_LEVEL_INF, "%s loaded, users %d", m_name, m_count);
    // start runs only for the first user; if it fails, the count stays 1, so the caller still owes
    // a Release.
    if (start && !start())
        return kStartFailed;
    return kFirstUser;
}

void CCountedLibrary::Release(const std::function<void()>& unbind)
{
    CLuxAutoLock guard(m_lock);
    // Extra Releases are ignored and never drive the count negative.
    if (m_count <= 0) {
        SDK_LOG(LOG_LEVEL_INF, "%s not loaded", m_name);
        return;
    }
    if (--m_count > 0) {
        SDK_LOG(LOG_LEVEL_INF, "%s released, users %d", m_name, m_count);
        return;
    }
    if (m_module != nullptr) {
        unbind();
        LUX_FreeLibrary(m_module);
        m_module = nullptr;
    }
    SDK_LOG(LOG_LEVEL_DBG, "%s unloaded", m_name);
}

int CCountedLibrary::Count()
{
    CLuxAutoLock guard(m_lock);
    return m_count;
}
