// Start-up, shutdown and diagnostic output of the portable runtime.
#pragma once

#include <cstdint>

#include "lux_types.h"

#define LUX_VERSION 0x01000003u

// Counted start: the first call runs every registered start-up step; a
// failing step undoes the ones before it and gives -1 without counting.
int LUX_Init();
// The same, telling the steps to prepare the handle-registered asynchronous
// I/O module instead of the queue-registered one.
int LUX_InitEx();
// Counted release: the call that brings the count to zero switches the log
// outputs off and undoes every step.
void LUX_Fini();
void LUX_FiniEx();
uint32_t LUX_GetVersion();

#define LUX_LOG_OUTPUT_DEBUGGER 0x1u
#define LUX_LOG_OUTPUT_FILE 0x2u
// Non-zero flags reopen the log and switch the debugger output (0x1) and the
// file output into `directory` (0x2) on, with threshold 3; zero switches both
// off and closes the log. Always 0.
int LUX_SetLogOutput(uint32_t flags, const char* directory);

// Formats one line (at most 5118 characters; longer text is cut), adds a
// line feed and writes it to the debugger output, which is stderr here.
void LUX_OutputDebugString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Plumbing for the other parts of the runtime and for the log module, which
// sits above the runtime and so cannot be called from it directly.

// A start-up step. `ex` is 1 under LUX_InitEx. Steps run in ascending order
// and are undone in reverse. Registering while the runtime is started runs
// the step at once. Returns 0, or -1 when the table is full.
using LuxInitFn = int (*)(int ex);
using LuxFiniFn = void (*)(int ex);
enum LuxInitOrder : int {
    LUX_INIT_ORDER_ASYNCIO = 10,
    LUX_INIT_ORDER_SOCKETS = 20,
    LUX_INIT_ORDER_MSGQ = 30,
    LUX_INIT_ORDER_THREADPOOL = 40,
    LUX_INIT_ORDER_ADAPTERS = 50,
};
int LuxRegisterInitStep(int order, LuxInitFn init, LuxFiniFn fini);

// The log module's switches as LUX_SetLogOutput composes them. Kinds: 1
// debugger, 2 file. A backend registered after LUX_SetLogOutput was called
// with non-zero flags receives that last request at once.
struct LUX_LOG_BACKEND {
    void (*reopen)();
    void (*close)();
    int (*enableOutput)(int kind, const char* directory, uint32_t sizeLimit, int cyclic);
    int (*disableOutput)(int kind);
    void (*setLevel)(int level);
};
// Null removes the backend.
void LuxSetLogBackend(const LUX_LOG_BACKEND* backend);
