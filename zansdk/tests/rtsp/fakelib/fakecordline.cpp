// A stand-in client library that only counts calls, for the loader tests.
#include <atomic>
#include <chrono>
#include <thread>

#include "fakecordline.h"

namespace {
std::atomic<int> g_init{0}, g_fini{0}, g_setLocal{0}, g_create{0}, g_destroy{0}, g_setLog{0};
std::atomic<int> g_nextSession{0};
std::atomic<int> g_error{0};
// Sessions exist only once the library is initialised, as in the real one.
// The initialisation can be held open to show what a second caller sees.
std::atomic<bool> g_ready{false};
std::atomic<bool> g_holdInit{false}, g_inInit{false};
} // namespace

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API void FakeCordline_GetCounts(FakeCordlineCounts* out)
{
    *out = {g_init.load(), g_fini.load(), g_setLocal.load(), g_create.load(), g_destroy.load(), g_setLog.load()};
}
FAKE_API void FakeCordline_SetNextSession(int value) { g_nextSession.store(value); }
FAKE_API void FakeCordline_SetError(int value) { g_error.store(value); }
FAKE_API void FakeCordline_HoldInit(int value) { g_holdInit.store(value != 0); }
FAKE_API int FakeCordline_InInit() { return g_inInit.load() ? 1 : 0; }

FAKE_API void Corvak_SetWriteLogFun(void (*)(int, const char*)) { ++g_setLog; }
FAKE_API int Corvak_InitLib()
{
    g_inInit.store(true);
    while (g_holdInit.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++g_init;
    g_ready.store(true);
    g_inInit.store(false);
    return 0;
}
FAKE_API int Corvak_FiniLib()
{
    ++g_fini;
    g_ready.store(false);
    return 0;
}
FAKE_API int Corvak_SetLocalIP(const void*, int) { ++g_setLocal; return 0; }
FAKE_API int Corvak_CreateSessionEx(void*, void*, void*)
{
    if (!g_ready.load())
        return -1;
    ++g_create;
    return g_nextSession.fetch_add(1);
}
FAKE_API int Corvak_Start(int, const char*, const char*, int, const char*) { return g_error.load() == 0 ? 0 : -1; }
FAKE_API int Corvak_Stop(int) { return 0; }
FAKE_API int Corvak_DestroySession(int) { ++g_destroy; return 0; }
FAKE_API int Corvak_GetLastErrorByTls() { return g_error.load(); }
