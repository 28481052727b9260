#include "queryworker.h"

#include <QDeadlineTimer>

#include <utility>

namespace {
// The worker whose search or answer runs on this thread, if any.
thread_local const CQueryWorker* t_running = nullptr;
} // namespace

CQueryWorker::CQueryWorker(int endWaitMs) : m_endWaitMs(endWaitMs) {}

CQueryWorker::~CQueryWorker()
{
    Wait();
}

bool CQueryWorker::Start(Search search)
{
    if (!search)
        return false;
    // An answer that starts the next search runs on the very thread that
    // would have to end first: waiting for it would never return, and the
    // thread cannot be started again while it runs. Such a search is refused;
    // the caller starts it once the answer has returned.
    if (t_running == this)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_busy || m_closed)
            return false;
        m_busy = true; // ours until the search ends: other starts are refused
    }
    // The previous search has ended, but its thread may still be returning
    // from the answer; wait for it, bounded and without the lock.
    if (!m_thread.wait(QDeadlineTimer(m_endWaitMs))) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_search = std::move(search);
    }
    m_thread.SetThreadProc(&CQueryWorker::Run, this);
    m_thread.start();
    return true;
}

void CQueryWorker::Wait()
{
    m_thread.wait();
}

bool CQueryWorker::Close(int waitMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    // From the search's own answer there is nothing to wait for: it returns
    // after this.
    if (t_running == this)
        return false;
    if (m_thread.wait(QDeadlineTimer(waitMs)))
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropAnswer = true;
    return false;
}

int CQueryWorker::Run(void* self)
{
    auto* worker = static_cast<CQueryWorker*>(self);
    t_running = worker;
    Search search;
    {
        std::lock_guard<std::mutex> lock(worker->m_mutex);
        search = std::move(worker->m_search);
        worker->m_search = nullptr;
    }
    Answer answer;
    try {
        answer = search();
    } catch (...) {
        // Nothing to answer with (no memory, say); the thread must not take
        // the process down with it, and the worker is free again below.
    }
    {
        // Ended before the answer runs: a caller that starts its next search
        // as soon as it has the answer finds the worker free.
        std::lock_guard<std::mutex> lock(worker->m_mutex);
        worker->m_busy = false;
        if (worker->m_dropAnswer)
            answer = nullptr;
    }
    if (answer)
        answer();
    t_running = nullptr;
    return 0;
}
