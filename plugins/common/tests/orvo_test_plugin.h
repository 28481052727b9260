// A device plug-in's entries, bound by name from the program folder the way
// the host binds them, for the plug-in tests.
#pragma once

#include <Orvo_Plugin.h>

#include <dlfcn.h>

#include <string>

#include "testsupport.h"

namespace orvotest {

struct Plugin {
    void* lib = nullptr;
#define ORVO_FIELD(ordinal, name) PFN_##name name = nullptr;
    ORVO_EXPORTS(ORVO_FIELD)
#undef ORVO_FIELD

    // Opens `file` from the runtime folder and binds every entry; false with
    // the reason in `error` when the library or an entry is missing.
    bool Load(const std::string& file, std::string* error)
    {
        const std::string path = halvex::test::RuntimeDir() + "/" + file;
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            *error = dlerror();
            return false;
        }
#define ORVO_BIND(ordinal, name)                                 \
    name = reinterpret_cast<PFN_##name>(dlsym(lib, #name));       \
    if (name == nullptr) {                                        \
        *error = "missing " #name;                                \
        return false;                                             \
    }
        ORVO_EXPORTS(ORVO_BIND)
#undef ORVO_BIND
        return true;
    }
};

} // namespace orvotest
