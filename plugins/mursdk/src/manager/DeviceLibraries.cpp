/*
 * Opens the two device libraries once per process from the folder holding this plug-in's own
 * binary, and resolves each entry point by name into a table of function pointers. A library or
 * symbol that cannot be found leaves its pointer null, so callers check each entry before calling
 * it.
 */
#include "DeviceLibraries.h"

#include <dlfcn.h>
#include <string>

namespace {

// The folder this plug-in was loaded from.
std::string OwnFolder()
{
    Dl_info info{};
    // dladdr on a function of this binary gives the path of the shared object that contains it. If
    // that fails, the folder is empty and Open then refuses it.
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void* Open(const std::string& folder, const char* file)
{
    if (folder.empty() || folder[0] != '/')
        return nullptr; // never through the search path
    return dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class T>
void Bind(void* lib, const char* name, T* out)
{
    *out = lib ? reinterpret_cast<T>(dlsym(lib, name)) : nullptr;
}

DeviceLibraries Load()
{
    DeviceLibraries l;
    const std::string folder = OwnFolder();
    void* pallnet = Open(folder, "libPallnet.so");
    void* tovrin = Open(folder, "libTovrin.so");
#define MURSDK_PALLNET_BIND(number, name) Bind(pallnet, #name, &l.pallnet.name);
    PALLNET_ENTRIES(MURSDK_PALLNET_BIND)
#undef MURSDK_PALLNET_BIND
    Bind(tovrin, "Tovrin_Create", &l.tovrin.create);
    Bind(tovrin, "Tovrin_Destroy", &l.tovrin.destroy);
    Bind(tovrin, "Tovrin_Feed", &l.tovrin.feed);
    Bind(tovrin, "Tovrin_NextFrame", &l.tovrin.next);
    return l;
}

} // namespace

const DeviceLibraries& Libraries()
{
    // A function-local static is initialised once even under concurrent first calls, so both
    // libraries are opened a single time and the table is never rebuilt.
    static const DeviceLibraries libraries = Load();
    return libraries;
}
