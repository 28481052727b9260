// Loading of shared libraries.
#pragma once

#include "lux_types.h"

using LUX_MODULE_T = void*;

// Loads a library by absolute path only (at most 259 characters), never
// through the system search path or the current directory, so that a
// stray library of the same name cannot be picked up. Null on failure.
LUX_MODULE_T LUX_LoadLibrary(const char* path);
int LUX_FreeLibrary(LUX_MODULE_T module);
void* LUX_GetProcAddress(LUX_MODULE_T module, const char* name);

// Owner of one loaded library; copies hold their own reference.
class CLuxDynamicLib {
public:
    CLuxDynamicLib();
    explicit CLuxDynamicLib(const char* path);
    // Takes over a module handle from LUX_LoadLibrary.
    explicit CLuxDynamicLib(LUX_MODULE_T module);
    CLuxDynamicLib(const CLuxDynamicLib& other);
    CLuxDynamicLib& operator=(const CLuxDynamicLib& other);
    virtual ~CLuxDynamicLib();

    bool IsLoaded() const { return m_module != nullptr; }
    LUX_MODULE_T Handle() const { return m_module; }
    const char* Path() const { return m_path; }
    void* GetSymbol(const char* name) const;

private:
    void Free();
    LUX_MODULE_T m_module = nullptr;
    char m_path[260] = {};
};
