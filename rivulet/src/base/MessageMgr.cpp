/*
 * Keeps one process-wide manager. Post wraps each message in a heap Work item and queues it on a
 * thread pool that is created lazily, and the pool's workers run the static Deliver. Deliver reads
 * the callback and user current at delivery time, calls the callback and frees the item, so a
 * queued item belongs to the pool. The pool pointer changes only under m_poolLock, and Post queues
 * under the same lock, so DestroyPool cannot take the pool away between Post's load of the pointer
 * and its queueing.
 */
#include "MessageMgr.h"

#include <new>

#include "lux_init.h"

namespace rivulet {

CMessageMgr& GetMessageMgr()
{
    static CMessageMgr mgr;
    return mgr;
}

CMessageMgr::~CMessageMgr() { DestroyPool(); }

void CMessageMgr::SetHandler(MessageCallBack callback, void* user)
{
    // The user is stored before the release store of the callback, so a Deliver that acquires this
    // callback also sees this user.
    m_user.store(user, std::memory_order_relaxed);
    m_callback.store(callback, std::memory_order_release);
}

int CMessageMgr::CreatePool()
{
    CLuxAutoLock guard(m_poolLock);
    // Checked again under the lock so that two racing first Posts make only one pool.
    if (m_pool.load(std::memory_order_acquire))
        return 0;
    LUX_THREADPOOL_FLEX* pool = LUX_ThreadPoolFlex_Create(kMaxWorkers, kIdleMs, &CMessageMgr::Deliver, 0);
    if (!pool) {
        LUX_OutputDebugString("MessageCallBack create thread pool failed!\n");
        return -1;
    }
    m_pool.store(pool, std::memory_order_release);
    return 0;
}

void CMessageMgr::DestroyPool()
{
    LUX_THREADPOOL_FLEX* pool = nullptr;
    {
        CLuxAutoLock guard(m_poolLock);
        pool = m_pool.exchange(nullptr, std::memory_order_acq_rel);
    }
    // Outside the lock: a worker that is delivering may post again.
    if (pool)
        LUX_ThreadPoolFlex_Destroy(pool);
}

int CMessageMgr::Post(int index, int message)
{
    if (!m_callback.load(std::memory_order_acquire))
        return -1;
    if (!m_pool.load(std::memory_order_acquire) && CreatePool() != 0)
        return -1;
    auto* work = new (std::nothrow) Work{index, message, this};
    if (!work)
        return -1;
    CLuxAutoLock guard(m_poolLock);
    LUX_THREADPOOL_FLEX* pool = m_pool.load(std::memory_order_acquire);
    if (!pool || LUX_ThreadPoolFlex_Work(pool, work) != 0) {
        // Dropped, as every message that cannot be queued.
        delete work;
        return -1;
    }
    return 0;
}

void CMessageMgr::Deliver(void* param)
{
    auto* work = static_cast<Work*>(param);
    MessageCallBack callback = work->mgr->m_callback.load(std::memory_order_acquire);
    void* user = work->mgr->m_user.load(std::memory_order_relaxed);
    if (callback) {
        try {
            callback(work->index, work->message, user);
        } catch (...) {
            // A caller's exception never unwinds into the pool.
        }
    }
    delete work;
}

}  // namespace rivulet
