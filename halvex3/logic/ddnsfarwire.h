// The program's view of the DDNS client library: the device record it
// answers with, its callback, and the functions the lookup calls, bound by
// name from the library that ships beside the program.
#pragma once

#include <cstdint>
#include <string>

#include "farwire.h"

// The device record and the callback are the library's own, from its
// public header; the program binds the functions by name at run time.
// The library's functions used by the lookup. A table rather than direct
// calls, so a lookup can also run over a stand-in in tests.
struct FarwireApi {
    bool (*Init)(FarwireCallback callback, void* user) = nullptr;
    int (*AcquireClientHandle)() = nullptr;
    int (*Login)(int handle, const char* server, int port, const char* name,
                 const char* password, const char* deviceId) = nullptr;
    int (*QueryDevByID)(int handle, const char* deviceId) = nullptr;
    int (*Logout)(int handle) = nullptr;
    int (*ReleaseClientHandle)(int handle) = nullptr;
    void (*Uninit)() = nullptr;

    bool complete() const
    {
        return Init && AcquireClientHandle && Login && QueryDevByID && Logout &&
               ReleaseClientHandle && Uninit;
    }
};

// The library file name beside the program.
inline constexpr const char* kFarwireLibraryName = "libFarwire.so";

// Loads the library from an absolute path (never through the system's
// library search) and binds every function of FarwireApi by name. The
// library stays loaded for the life of the process: its worker threads may
// still be winding down when the last handle is released.
class FarwireLibrary {
public:
    FarwireLibrary() = default;
    FarwireLibrary(const FarwireLibrary&) = delete;
    FarwireLibrary& operator=(const FarwireLibrary&) = delete;

    // False, with error() telling why, when the path is not absolute, the
    // library does not load or a function is missing.
    bool Load(const std::string& absolutePath);
    bool loaded() const { return m_api.complete(); }
    const FarwireApi* api() const { return loaded() ? &m_api : nullptr; }
    const std::string& error() const { return m_error; }

private:
    FarwireApi m_api;
    std::string m_error;
};
