/*
 * Loads the DDNS client library by absolute path and binds its seven functions by name into a
 * FarwireApi table. The table is built locally and copied into m_api only when every name
 * resolves, so loaded() stays false after any partial failure.
 */
#include "logic/ddnsfarwire.h"

#include <dlfcn.h>

namespace {

// Fn is deduced from the field passed as out, so each symbol is cast to that field's own
// function-pointer type.
template <typename Fn>
bool Bind(void* lib, const char* name, Fn& out, std::string& error)
{
    void* sym = dlsym(lib, name);
    if (!sym) {
        error = "missing function ";
        error += name;
        return false;
    }
    out = reinterpret_cast<Fn>(sym);
    return true;
}

} // namespace

bool FarwireLibrary::Load(const std::string& absolutePath)
{
    // Once loaded, later calls succeed at once and ignore the path given.
    if (loaded())
        return true;
    if (absolutePath.empty() || absolutePath.front() != '/') {
        m_error = "library path is not absolute";
        return false;
    }
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // at first call.
    void* lib = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        m_error = why ? why : "cannot load library";
        return false;
    }
    FarwireApi api;
    m_error.clear();
    // && stops at the first missing name, and m_error names it.
    const bool ok = Bind(lib, "Farwire_Init", api.Init, m_error) &&
                    Bind(lib, "Farwire_AcquireClientHandle", api.AcquireClientHandle, m_error) &&
                    Bind(lib, "Farwire_Login", api.Login, m_error) &&
                    Bind(lib, "Farwire_QueryDevByID", api.QueryDevByID, m_error) &&
                    Bind(lib, "Farwire_Logout", api.Logout, m_error) &&
                    Bind(lib, "Farwire_ReleaseClientHandle", api.ReleaseClientHandle, m_error) &&
                    Bind(lib, "Farwire_Uninit", api.Uninit, m_error);
    if (!ok) {
        // m_api stays incomplete, so a later Load may try again.
        dlclose(lib);
        return false;
    }
    // Deliberately never closed, see the class comment.
    m_api = api;
    return true;
}
