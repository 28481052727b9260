// Thread pools of the portable runtime.
//
// Fixed pool: up to 64 pools of at most 512 workers each. Work is handed to
// an idle worker (or a new one while below the maximum); the initial workers
// never retire, the others retire after the idle time. No queue: without
// the wait flag a call fails when every worker is busy.
//
// Flexible pool: one routine, a first-in first-out list of parameters; it
// starts with no thread, grows by one worker per queued item while no worker
// is idle (up to the maximum) and shrinks to one worker after idle times.
#pragma once

#include "lux_types.h"

#define MAX_THREAD_PER_THREADPOOL 512
#define LUX_MAX_THREADPOOLS 64

using LUX_WORK_ROUTINE = void (*)(void* param);

struct LUX_THREADPOOL;
struct LUX_THREADPOOL_FLEX;

// ---- fixed pool ----------------------------------------------------------------

// stackSize 0 means 1 MB; idleMs -1 means workers never retire. Null for a
// maximum above 512 (or below 1), initial above the maximum, no free pool
// record, or when the initial threads could not be started.
LUX_THREADPOOL* LUX_ThreadPool_Create(int initial, int max, int stackSize, int idleMs);
LUX_THREADPOOL* LUX_ThreadPool_CreateDefault(int initial, int max, int stackSize);
LUX_THREADPOOL* LUX_ThreadPool_CreateSimple(int initial, int max);
// 0 when a worker took the work. -1 for a null pool or routine, a quitting
// pool, or (without `wait`) when all workers are busy at the maximum; with
// `wait` the call waits for a worker to become free.
int LUX_ThreadPool_Work(LUX_THREADPOOL* pool, LUX_WORK_ROUTINE routine, void* param, int wait);
int LUX_ThreadPool_WorkDefault(LUX_THREADPOOL* pool, LUX_WORK_ROUTINE routine, void* param);
// Stops every worker; work already handed to a worker runs to its end
// first. -1 for null.
int LUX_ThreadPool_Destroy(LUX_THREADPOOL* pool);
// Workers alive, -1 for null.
int LUX_ThreadPool_GetThreadCount(LUX_THREADPOOL* pool);

class CLuxThreadPool {
public:
    CLuxThreadPool() = default;
    ~CLuxThreadPool() { Destroy(); }
    CLuxThreadPool(const CLuxThreadPool&) = delete;
    CLuxThreadPool& operator=(const CLuxThreadPool&) = delete;

    int Create(int initial, int max)
    {
        if (pool_ != nullptr) return LUX_FAIL;
        pool_ = LUX_ThreadPool_CreateSimple(initial, max);
        return pool_ ? LUX_OK : LUX_FAIL;
    }
    int Destroy()
    {
        if (pool_ == nullptr) return LUX_FAIL;
        const int rc = LUX_ThreadPool_Destroy(pool_);
        pool_ = nullptr;
        return rc;
    }
    int Work(LUX_WORK_ROUTINE routine, void* param) { return LUX_ThreadPool_WorkDefault(pool_, routine, param); }

private:
    LUX_THREADPOOL* pool_ = nullptr;
};

// ---- flexible pool ---------------------------------------------------------------

// Stack: the given size above 0xFFFF, 64 KB for 1 to 0xFFFF, 1 MB for 0.
// A new worker starts whenever the queued items outnumber the idle workers.
// idleMs 0 or less: workers never retire. Null for max 0 or less, a negative
// stack size or a null routine. No thread is started yet.
LUX_THREADPOOL_FLEX* LUX_ThreadPoolFlex_Create(int max, int idleMs, LUX_WORK_ROUTINE routine, int stackSize);
// 0 when queued; -1 for a null or quitting pool, or when no worker exists
// and none can be started (the parameter is then not kept).
int LUX_ThreadPoolFlex_Work(LUX_THREADPOOL_FLEX* pool, void* param);
// Stops all workers (each finishes the item it runs) and frees the pool;
// parameters still queued are dropped without being handed to the routine.
int LUX_ThreadPoolFlex_Destroy(LUX_THREADPOOL_FLEX* pool);
// Workers alive, -1 for null.
int LUX_ThreadPoolFlex_GetThreadCount(LUX_THREADPOOL_FLEX* pool);
