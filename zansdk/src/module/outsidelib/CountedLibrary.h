// A helper library the SDK loads from its own folder on first use and
// unloads with its last user. Each adapter keeps its own table of entries;
// the shared counted loader owns the load count, the module and the lock;
// this class opens through the SDK's global control and logs.
#pragma once

#include <cstdint>
#include <functional>

#include "CountedLoader.h"
#include "lux.h"

template <typename Fn>
Fn ResolveEntry(LUX_MODULE_T module, const char* name)
{
    return reinterpret_cast<Fn>(LUX_GetProcAddress(module, name));
}

class CCountedLibrary {
public:
    // `dependentIndex` is the library's index for LoadDependentLibrary;
    // `name` only labels log lines.
    CCountedLibrary(uint32_t dependentIndex, const char* name);
    CCountedLibrary(const CCountedLibrary&) = delete;
    CCountedLibrary& operator=(const CCountedLibrary&) = delete;

    enum AcquireResult { kLoadFailed = -1, kStartFailed = 0, kFirstUser = 1, kAlreadyLoaded = 2 };
    // Counts one more user. The first one loads the module, has `bind`
    // resolve the entries and `start` initialise the library, all under the
    // lock, so no later user can reach a library that is not started yet.
    // A failed load counts nobody; a failed start stays counted, so the
    // caller's Release still balances it.
    AcquireResult Acquire(const std::function<void(LUX_MODULE_T)>& bind,
                          const std::function<bool()>& start = nullptr);
    // Counts one user less; the last one has `unbind` clear the entries
    // (under the lock, before the module goes) and frees the module.
    // Without users it does nothing.
    void Release(const std::function<void()>& unbind);
    int Count() { return m_loader.Count(); }

private:
    const uint32_t m_index;
    const char* const m_name;
    CCountedLoader m_loader;
};
