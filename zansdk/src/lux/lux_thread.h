// Threads, thread-local slots and sleeping of the portable runtime.
#pragma once

#include <cstdint>

#include "lux_types.h"

using LUX_THREAD_PROC = uint32_t (*)(void* param);

struct LuxThread;
using LUX_THREAD_T = LuxThread*;

// Starts a thread running routine(param). stackSize 0 takes the process
// default; other sizes are raised to the system minimum and rounded up to
// whole pages. A thread created suspended waits until LUX_Thread_Resume.
// Null on failure.
LUX_THREAD_T LUX_Thread_Create(LUX_THREAD_PROC routine, void* param, uint32_t stackSize,
                               int32_t createSuspended);
// Starts a thread nobody joins: 1 on success, 0 on failure.
int LUX_Thread_CreateDetached(LUX_THREAD_PROC routine, void* param, uint32_t stackSize);
// Joins the thread and releases the handle; -1 (handle kept) when the wait
// fails, e.g. a thread waiting for itself.
int LUX_Thread_Wait(LUX_THREAD_T thread);
// Lets a thread end without being joined and releases its handle; for a
// thread that must finish on its own (it may call this on its own handle).
// -1 for a null handle.
int LUX_Thread_Detach(LUX_THREAD_T thread);
[[noreturn]] void LUX_Thread_Exit(uint32_t exitCode);
// A running thread cannot be suspended here: -1. Resume starts a thread that
// was created suspended and gives -1 for any other.
int LUX_Thread_Suspend(LUX_THREAD_T thread);
int LUX_Thread_Resume(LUX_THREAD_T thread);
// Scheduling priority within the thread's policy (0 for normal threads).
int LUX_Thread_SetPriority(LUX_THREAD_T thread, int32_t priority);

// Process priority classes (the values callers pass).
#define LUX_PRIORITY_CLASS_NORMAL 0x00000020
#define LUX_PRIORITY_CLASS_IDLE 0x00000040
#define LUX_PRIORITY_CLASS_HIGH 0x00000080
#define LUX_PRIORITY_CLASS_REALTIME 0x00000100
#define LUX_PRIORITY_CLASS_BELOW_NORMAL 0x00004000
#define LUX_PRIORITY_CLASS_ABOVE_NORMAL 0x00008000
// -1 when flag is 0, the class is unknown or the system refuses.
int LUX_SetProcessPriority(int32_t flag, uint32_t priorityClass);

// Thread-local slots: an index >= 0, or -1 when none is left.
int32_t LUX_ThreadTls_Create();
int LUX_ThreadTls_SetValue(int32_t index, void* value);
void* LUX_ThreadTls_GetValue(int32_t index);
int LUX_ThreadTls_Destroy(int32_t index);

void LUX_Sleep(uint32_t milliseconds);
// Sleeps microseconds / 1000 whole milliseconds.
void LUX_USleep(uint32_t microseconds);

// Holder of one thread handle.
class CLuxThread {
public:
    CLuxThread() = default;
    ~CLuxThread() = default; // a thread still running is not joined here
    CLuxThread(const CLuxThread&) = delete;
    CLuxThread& operator=(const CLuxThread&) = delete;

    int Create(LUX_THREAD_PROC routine, void* param, uint32_t stackSize = 0,
               int32_t createSuspended = 0);
    int Wait();
    int Suspend();
    int Resume();
    int SetPriority(int32_t priority);
    int SetProcessPriority(uint32_t priorityClass);
    LUX_THREAD_T Handle() const { return m_thread; }

private:
    LUX_THREAD_T m_thread = nullptr;
};
