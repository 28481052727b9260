/*
 * Wraps dlopen, dlclose and dlsym with argument checks; CLuxDynamicLib owns one module handle plus
 * the path it came from, which copies use to reopen the library with RTLD_NOLOAD, so each copy
 * holds and frees its own reference.
 */
#include "lux_dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <utility>

LUX_MODULE_T LUX_LoadLibrary(const char* path)
{
    if (!path || path[0] != '/')
        return nullptr;
    // The limit matches m_path's 260 bytes, so any path that loads also fits there with its
    // terminator.
    if (std::strlen(path) > 259)
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

int LUX_FreeLibrary(LUX_MODULE_T module)
{
    if (!module)
        return LUX_ERROR;
    return dlclose(module) == 0 ? LUX_OK : LUX_ERROR;
}

void* LUX_GetProcAddress(LUX_MODULE_T module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

// ---------------------------------------------------------------------------

CLuxDynamicLib::CLuxDynamicLib() = default;

CLuxDynamicLib::CLuxDynamicLib(const char* path)
{
    m_module = LUX_LoadLibrary(path);
    if (m_module)
        std::snprintf(m_path, sizeof m_path, "%s", path);
}

CLuxDynamicLib::CLuxDynamicLib(LUX_MODULE_T module) : m_module(module)
{
    struct link_map* map = nullptr;
    // The path comes from the module's link map so that copies can reopen it; if that lookup fails
    // the path stays empty and copies come out unloaded.
    if (m_module && dlinfo(m_module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        std::snprintf(m_path, sizeof m_path, "%s", map->l_name);
}

CLuxDynamicLib::CLuxDynamicLib(const CLuxDynamicLib& other)
{
    // A second reference to a library that is loaded already; both owners
    // free their own.
    if (other.m_module && other.m_path[0]) {
        // RTLD_NOLOAD only takes another reference on a library that is still loaded and returns
        // null otherwise.
        m_module = dlopen(other.m_path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (m_module)
            std::memcpy(m_path, other.m_path, sizeof m_path);
    }
}

CLuxDynamicLib& CLuxDynamicLib::operator=(const CLuxDynamicLib& other)
{
    if (this != &other) {
        // Copy-and-swap: the temporary ends up with the old handle and releases it in its
        // destructor.
        CLuxDynamicLib copy(other);
        std::swap(m_module, copy.m_module);
        std::swap(m_path, copy.m_path);
    }
    return *this;
}

CLuxDynamicLib::~CLuxDynamicLib()
{
    Free();
}

void CLuxDynamicLib::Free()
{
    if (m_module) {
        LUX_FreeLibrary(m_module);
        m_module = nullptr;
    }
    m_path[0] = '\0';
}

void* CLuxDynamicLib::GetSymbol(const char* name) const
{
    return LUX_GetProcAddress(m_module, name);
}
