// Fake player: entries answer 1 (ok) unless scripted; value entries answer
// their scripted value or 0; Glim4_GetPort hands out the scripted "port".
// The draw and display callbacks given to the player are kept, and a test
// fires them through Fake_Draw / Fake_Display as the player would.
#include <cstdint>
#include <stdexcept>

#include "fake_common.h"

namespace {
using DrawFn = void (*)(int32_t, void*, void*);
using DisplayFn = void (*)(int32_t, char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
// g_cbLock guards both callback maps. Fake_Display and Fake_Draw copy the entry out under the lock
// and call it only after the lock is released, so a callback that calls a registering entry again
// does not block on this non-recursive mutex.
std::mutex g_cbLock;
// Holds one display callback per port. Registering again for a port replaces the old entry, and
// registering null stores a null pointer, which Fake_Display treats the same as no entry.
std::map<int32_t, DisplayFn> g_display;
// Holds, per port, the draw function together with the user pointer that Fake_Draw passes back to
// it as the third argument.
std::map<int32_t, std::pair<DrawFn, void*>> g_draw;
}  // namespace

// Returns -1 when the port has no display callback or a null one. Otherwise it calls the callback
// synchronously on the caller's thread and returns 0.
FAKE_API int Fake_Display(int32_t port, char* buf, int32_t size, int32_t width, int32_t height)
{
    DisplayFn fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cbLock);
        auto it = g_display.find(port);
        if (it != g_display.end())
            fn = it->second;
    }
    if (!fn)
        return -1;
    // The three trailing arguments are always 1234, 3 and 0; the reconnection test checks that the
    // first two reach its callback as the stamp and the type.
    fn(port, buf, size, width, height, 1234, 3, 0);
    return 0;
}

// Fires the draw callback as the player would: -1 when none is set for the port, else 0 after the
// call.
FAKE_API int Fake_Draw(int32_t port)
{
    std::pair<DrawFn, void*> cb{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(g_cbLock);
        auto it = g_draw.find(port);
        if (it != g_draw.end())
            cb = it->second;
    }
    if (!cb.first)
        return -1;
    // The device-context argument is always null, which the reconnection test's draw callback
    // expects.
    cb.first(port, nullptr, cb.second);
    return 0;
}

FAKE_API int32_t Glim4_SetDisplayCallBack(int32_t port, void* fn)
{
    // Only whether a callback was given (1 or 0) is recorded, so a test can read the port as
    // argument 0 and presence as argument 1.
    Record("Glim4_SetDisplayCallBack", {port, fn ? 1L : 0L});
    std::lock_guard<std::mutex> lock(g_cbLock);
    // The callback is stored before the scripted answer is read, so it stays registered even when
    // the answer reports failure.
    g_display[port] = reinterpret_cast<DisplayFn>(fn);
    return static_cast<int32_t>(Answer("Glim4_SetDisplayCallBack", 1));
}

FAKE_API int32_t Glim4_RigisterDrawFun(int32_t port, void* fn, void* user)
{
    // The user pointer is recorded as argument 1 instead of the function pointer.
    Record("Glim4_RigisterDrawFun", {port, reinterpret_cast<long>(user)});
    std::lock_guard<std::mutex> lock(g_cbLock);
    g_draw[port] = {reinterpret_cast<DrawFn>(fn), user};
    return static_cast<int32_t>(Answer("Glim4_RigisterDrawFun", 1));
}

// Defines an exported entry with the given parameter list. It records the listed values in order,
// so Fake_LastArg(name, i) reads the i-th one, and it returns the scripted answer or 1 by default.
#define OK_ENTRY(name, params, ...)                      \
    FAKE_API int32_t name params                         \
    {                                                    \
        Record(#name, {__VA_ARGS__});                    \
        return static_cast<int32_t>(Answer(#name, 1));   \
    }

// Records port, len and size, so lastArg(..., 1) is the header length and lastArg(..., 2) is the
// buffer size; the data bytes themselves are not recorded.
OK_ENTRY(Glim4_OpenStream, (int32_t port, const uint8_t*, uint32_t len, uint32_t size), port, len, size)
OK_ENTRY(Glim4_CloseStream, (int32_t port), port)
OK_ENTRY(Glim4_PlaySound, (int32_t port), port)
OK_ENTRY(Glim4_StopSound, ())
OK_ENTRY(Glim4_SetVolume, (int32_t port, uint16_t volume), port, volume)
OK_ENTRY(Glim4_Play, (int32_t port, void* window), port, reinterpret_cast<long>(window))
OK_ENTRY(Glim4_InputData, (int32_t port, const uint8_t*, uint32_t len), port, len)
OK_ENTRY(Glim4_Stop, (int32_t port), port)
OK_ENTRY(Glim4_SetStreamOpenMode, (int32_t port, uint32_t mode), port, mode)
OK_ENTRY(Glim4_SetDisplayBuf, (int32_t port, uint32_t count), port, count)
OK_ENTRY(Glim4_FreePort, (int32_t port), port)
OK_ENTRY(Glim4_Pause, (int32_t port, uint32_t pause), port, pause)
OK_ENTRY(Glim4_Fast, (int32_t port), port)
OK_ENTRY(Glim4_Slow, (int32_t port), port)
OK_ENTRY(Glim4_ResetSourceBuffer, (int32_t port), port)
OK_ENTRY(Glim4_OneByOne, (int32_t port), port)
OK_ENTRY(Glim4_RefreshPlay, (int32_t port), port)
OK_ENTRY(Glim4_SetTimerType, (int32_t port, uint32_t type, uint32_t reserved), port, type, reserved)

FAKE_API int32_t Glim4_GetPort(int32_t* port)
{
    // Records no arguments. The port number comes from the separate "port" answer, so a test can
    // script success and the port independently.
    Record("Glim4_GetPort");
    *port = static_cast<int32_t>(Answer("port", 0));
    return static_cast<int32_t>(Answer("Glim4_GetPort", 1));
}

// Its default answer is 0. When "Glim4_GetVolume throws" is scripted nonzero, it throws instead,
// which lets tests check the error path of the caller.
FAKE_API uint16_t Glim4_GetVolume(int32_t port)
{
    Record("Glim4_GetVolume", {port});
    // A player that fails in its own way: the caller's guard must hold.
    if (Answer("Glim4_GetVolume throws", 0) != 0)
        throw std::runtime_error("volume unavailable");
    return static_cast<uint16_t>(Answer("Glim4_GetVolume", 0));
}

// Like OK_ENTRY, but the return type is uint32_t and the default is 0 rather than 1, so unscripted
// queries read as zero.
#define VALUE_ENTRY(name)                                       \
    FAKE_API uint32_t name(int32_t port)                        \
    {                                                           \
        Record(#name, {port});                                  \
        return static_cast<uint32_t>(Answer(#name, 0));         \
    }

VALUE_ENTRY(Glim4_GetLastError)
VALUE_ENTRY(Glim4_GetPlayedTime)
VALUE_ENTRY(Glim4_GetSpecialData)
VALUE_ENTRY(Glim4_GetSourceBufferRemain)

// The scripted "width" x "height" picture.
FAKE_API int32_t Glim4_GetPictureSize(int32_t port, int32_t* width, int32_t* height)
{
    // Only the port is recorded. Width and height default to 0 until a test scripts them.
    Record("Glim4_GetPictureSize", {port});
    *width = static_cast<int32_t>(Answer("width", 0));
    *height = static_cast<int32_t>(Answer("height", 0));
    return static_cast<int32_t>(Answer("Glim4_GetPictureSize", 1));
}

// "jpegLen" bytes counting up from 0xD8 as the picture.
FAKE_API int32_t Glim4_GetJPEG(int32_t port, uint8_t* buffer, uint32_t size, uint32_t* length)
{
    // Records the buffer size the caller offers, so a test can check how the caller sized it.
    Record("Glim4_GetJPEG", {port, static_cast<long>(size)});
    const auto n = static_cast<uint32_t>(Answer("jpegLen", 0));
    // Writes min(n, size) bytes, and byte i is 0xD8 + i taken to 8 bits: byte 0 is 0xD8, and byte
    // 40 wraps to 0x00 because 0xD8 + 40 = 256. *length is set to n in every case.
    for (uint32_t i = 0; i < n && i < size; ++i)
        buffer[i] = static_cast<uint8_t>(0xD8 + i);
    *length = n;
    return static_cast<int32_t>(Answer("Glim4_GetJPEG", 1));
}
