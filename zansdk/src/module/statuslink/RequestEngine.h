// The engine side every request and transfer module repeats: a start that
// allocates a slot and runs the session's init and start, the stop by
// handle, and reading a value of a session under its slot's lock.
#pragma once

#include <utility>

#include "ZANSDK.h"
#include "baseengine/BaseEngine.h"

template <class Module>
struct RequestEngineOps {
    // `init` (session, index) and `start` (session) return 0 or -1 with the
    // last error set. 0 with *handle set, or -1.
    template <class Init, class Start>
    static int Open(int userId, int* handle, Init&& init, Start&& start)
    {
        if (handle == nullptr) {
            GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
            return -1;
        }
        const int index = Module::OpenSession(
            userId, [&](auto* session, int i) { return init(session, i); },
            [&](auto* session, int) { return start(session); });
        if (index < 0)
            return -1;
        *handle = index;
        return 0;
    }

    static int Close(int handle) { return Module::CloseSession(handle) == 0 ? 0 : -1; }

    // Runs `read` (session) under the slot's lock; 12/17 as the frame checks.
    template <class ReadFn>
    static int Read(int handle, const void* out, ReadFn&& read)
    {
        if (Module::CheckSessionIndex(handle) != 0)
            return -1;
        if (out == nullptr) {
            GetGlobalCtrl()->SetLastError(ZAN_ERR_PARAMETER);
            return -1;
        }
        return Module::WithSession(handle, [&](auto* session) {
            read(session);
            return 0;
        });
    }
};
