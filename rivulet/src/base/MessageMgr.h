// Delivery of per-stream messages to the caller's message callback through a
// flexible thread pool (at most 16 workers, 10 s idle time-out), so messages
// may arrive out of order and on several threads at once. The pool's queue
// is bounded by what memory allows; a message that cannot be queued is
// dropped.
#pragma once

#include <atomic>

#include "lux_lock.h"
#include "lux_threadpool.h"

namespace rivulet {

using MessageCallBack = void (*)(int index, int message, void* user);

class CMessageMgr {
public:
    static constexpr int kMaxWorkers = 16;
    static constexpr int kIdleMs = 10000;

    CMessageMgr() = default;
    ~CMessageMgr();
    CMessageMgr(const CMessageMgr&) = delete;
    CMessageMgr& operator=(const CMessageMgr&) = delete;

    // Null stops delivery; read again when each message is delivered.
    void SetHandler(MessageCallBack callback, void* user);
    // 0 when queued; -1 without a callback, without a pool or memory.
    int Post(int index, int message);
    // 0 when the pool exists afterwards.
    int CreatePool();
    // Waits for the workers; messages still queued are dropped.
    void DestroyPool();

private:
    struct Work {
        int index;
        int message;
        CMessageMgr* mgr;
    };
    static void Deliver(void* param);

    std::atomic<MessageCallBack> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};
    CLuxMutex m_poolLock;
    std::atomic<LUX_THREADPOOL_FLEX*> m_pool{nullptr};
};

CMessageMgr& GetMessageMgr();

}  // namespace rivulet
