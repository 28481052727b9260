// A scripted stand-in for the three helper libraries in one file: it exports
// only some of their entries (so the rest are missing) and answers as the
// test sets in its state record. Copies of it are placed under each
// library's file name; each copy is its own instance with its own state.
#include <cstdint>

#include "fakelib.h"

namespace {
FakeLibState g_state;
}

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API FakeLibState* FakeLib_State()
{
    return &g_state;
}

// --- software player ---
FAKE_API int32_t Glim4_GetPort(int32_t* port)
{
    ++g_state.getPortCalls;
    if (g_state.getPortResult == 0)
        return 0;
    *port = g_state.nextPort++;
    return 1;
}

FAKE_API int32_t Glim4_FreePort(int32_t port)
{
    ++g_state.freePortCalls;
    g_state.lastFreedPort = port;
    return 1;
}

FAKE_API uint32_t Glim4_GetLastError(int32_t)
{
    return g_state.libError;
}

FAKE_API int32_t Glim4_Stop(int32_t)
{
    return 0;
}

FAKE_API int32_t Glim4_GetSpecialData(int32_t)
{
    return g_state.specialData;
}

FAKE_API int32_t Glim4_SetDecCallBack(int32_t, FakeDecCallBack cb)
{
    g_state.decCallBack = cb;
    return 1;
}

FAKE_API uint32_t Glim4_GetDisplayBuf(int32_t)
{
    ++g_state.getDisplayBufCalls;
    return 15;
}

FAKE_API int32_t Glim4_PlaySound(int32_t)
{
    return 1;
}

FAKE_API int32_t Glim4_StopSound()
{
    return 1;
}

FAKE_API int32_t Glim4_PlaySoundShare(int32_t)
{
    return 1;
}

// --- stream conversion ---
FAKE_API int32_t MORVEX_Create(void** handle, const void*)
{
    *handle = &g_state;
    return 0;
}

FAKE_API int32_t MORVEX_Start(void*, const char*, const char*)
{
    return 0;
}

FAKE_API int32_t MORVEX_RegisterOutputDataCallBack(void*, FakeOutputCallBack cb, void* user)
{
    if (g_state.registerResult != 0)
        return g_state.registerResult;
    g_state.outputCallBack = cb;
    g_state.outputUser = user;
    return 0;
}

FAKE_API int32_t MORVEX_InputData(void*, uint32_t, const uint8_t* data, uint32_t len)
{
    if (g_state.outputCallBack) {
        FakeOutput out{const_cast<uint8_t*>(data), len, 2};
        g_state.outputCallBack(&out, g_state.outputUser);
    }
    return 0;
}

FAKE_API int32_t MORVEX_Stop(void*)
{
    ++g_state.stopCalls;
    return 0;
}

FAKE_API int32_t MORVEX_Release(void*)
{
    ++g_state.releaseCalls;
    return 0;
}

// --- QoS (no set-mode entry) ---
FAKE_API int32_t varn_qos_lib_init()
{
    ++g_state.initCalls;
    return 0;
}

FAKE_API int32_t varn_qos_lib_fini()
{
    ++g_state.finiCalls;
    return 0;
}

FAKE_API int32_t varn_qos_client_create(const void*)
{
    return g_state.qosCreateResult;
}

FAKE_API int32_t varn_qos_client_add_pacekt(int32_t, const uint8_t*, uint32_t)
{
    return g_state.qosResult;
}
