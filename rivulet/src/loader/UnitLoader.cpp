/*
 * Opens an outside library with dlopen and resolves its entries with dlsym on behalf of the shared
 * counted loader. CCountedLoader decides when to open, resolve and free, and undoes the load when
 * a start step fails.
 */
#include "UnitLoader.h"

#include <dlfcn.h>

namespace rivulet {
namespace {

void* Resolve(void* module, const char* name) { return dlsym(module, name); }
void Free(void* module) { dlclose(module); }

}  // namespace

CUnitLoader::CUnitLoader(const char* const* names, size_t count)
    : m_loader(names, count, {&Resolve, &Free}, CCountedLoader::OnStartFailure::kUndoLoad)
{
}

CUnitLoader::LoadResult CUnitLoader::Load(const std::string& path, const std::function<bool()>& afterResolve)
{
    // Only the first load opens; the error text is written under the loader's lock.
    const auto result = m_loader.Load(
        [&]() -> void* {
            // An empty path is what a path too long for kMaxLibPath or an unknown module folder
            // leaves, so no open is tried.
            if (path.empty()) {
                m_loadError = "no path";
                return nullptr;
            }
            // RTLD_NOW resolves every symbol at once, so a library with missing symbols fails
            // here. RTLD_LOCAL keeps its symbols out of later lookups, and RTLD_NODELETE keeps its
            // code mapped after dlclose.
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (!module) {
                const char* err = dlerror();
                m_loadError = err ? err : "unknown";
            }
            return module;
        },
        nullptr, afterResolve);
    // Any result other than the two successes counts as a failure.
    switch (result) {
    case CCountedLoader::kAlreadyLoaded:
        return kAlreadyLoaded;
    case CCountedLoader::kLoaded:
        return kLoaded;
    default:
        return kLoadFailed;
    }
}

}  // namespace rivulet
