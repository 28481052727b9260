// Fake converter: entries answer 0 (success) unless scripted. Create hands
// out the scripted "handle" (0x5150 by default); Fake_Emit sends one output
// chunk of the given length to the registered callback.
#include <cstdint>

#include "fake_common.h"

namespace {

// The chunk passed to the output callback carries a data pointer, a length and a type.
struct Chunk {
    uint8_t* data;
    uint32_t len;
    uint32_t type;
};
using OutputCallBack = void (*)(Chunk*, void*);

// Holds a single callback and user pointer for the whole library. A later successful registration
// replaces them, and a failed one leaves the previous pair in place.
OutputCallBack g_callback = nullptr;
void* g_user = nullptr;

// Turns a handle or user pointer into the long value Record stores.
long Handle(void* h) { return static_cast<long>(reinterpret_cast<intptr_t>(h)); }

}  // namespace

FAKE_API int MORVEX_Create(void** handle, const void*)
{
    Record("MORVEX_Create");
    const int rc = static_cast<int>(Answer("MORVEX_Create", 0));
    *handle = rc == 0 ? reinterpret_cast<void*>(static_cast<intptr_t>(Answer("handle", 0x5150))) : nullptr;
    return rc;
}

FAKE_API int MORVEX_Start(void* handle, const char* source, const char* target)
{
    // Only whether source and target were given is recorded, not their text.
    Record("MORVEX_Start", {Handle(handle), source != nullptr, target != nullptr});
    return static_cast<int>(Answer("MORVEX_Start", 0));
}

FAKE_API int MORVEX_RegisterOutputDataCallBack(void* handle, OutputCallBack callback, void* user)
{
    // The user pointer is recorded instead of the handle.
    Record("MORVEX_RegisterOutputDataCallBack", {Handle(user)});
    const int rc = static_cast<int>(Answer("MORVEX_RegisterOutputDataCallBack", 0));
    // A nonzero scripted result keeps the earlier callback.
    if (rc == 0) {
        g_callback = callback;
        g_user = user;
    }
    (void)handle;
    return rc;
}

FAKE_API int MORVEX_InputData(void* handle, uint32_t type, const uint8_t*, uint32_t len)
{
    Record("MORVEX_InputData", {Handle(handle), static_cast<long>(type), static_cast<long>(len)});
    return static_cast<int>(Answer("MORVEX_InputData", 0));
}

#define HANDLE_ENTRY(name)                                  \
    FAKE_API int name(void* handle)                         \
    {                                                       \
        Record(#name, {Handle(handle)});                    \
        return static_cast<int>(Answer(#name, 0));          \
    }

HANDLE_ENTRY(MORVEX_Stop)
HANDLE_ENTRY(MORVEX_Release)
HANDLE_ENTRY(MORVEX_AutoSwitch)

FAKE_API int MORVEX_ManualSwitch(void* handle, const char* target)
{
    Record("MORVEX_ManualSwitch", {Handle(handle), target != nullptr});
    return static_cast<int>(Answer("MORVEX_ManualSwitch", 0));
}

// Calls the registered callback once, on the caller's thread, with type 2. When no callback is
// set, it does nothing.
FAKE_API void Fake_Emit(uint32_t len)
{
    static uint8_t bytes[16];
    // len is passed through unchanged as the chunk length. The data pointer always points at the
    // same 16-byte static buffer.
    Chunk chunk{bytes, len, 2};
    if (g_callback)
        g_callback(&chunk, g_user);
}
