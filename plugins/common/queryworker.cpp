#include "queryworker.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace {
// The worker whose search or answer runs on this thread, if any.
thread_local const void* t_running = nullptr;
} // namespace

CQueryWorker::CQueryWorker(int endWaitMs) : m_endWaitMs(endWaitMs) {}

CQueryWorker::~CQueryWorker()
{
    Wait();
    Release();
}

void CQueryWorker::Release()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool CQueryWorker::Start(Search search)
{
    if (!search)
        return false;
    // An answer that starts the next search runs on the very thread that
    // would have to end first: waiting for it would never return. Such a
    // search is refused; the caller starts it once the answer has returned.
    if (t_running == m_state.get())
        return false;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->busy || m_state->closed)
        return false;
    // The previous search has ended, but its thread may still be returning
    // from the answer; wait for it, bounded. The lock is given up meanwhile;
    // `busy` keeps other starts out.
    m_state->busy = true;
    if (!m_state->ended.wait_for(lock, std::chrono::milliseconds(m_endWaitMs),
                                 [this] { return !m_state->threadRunning; })) {
        m_state->busy = false;
        return false;
    }
    // The previous thread has let go of everything; it only returns now.
    lock.unlock();
    Release();
    lock.lock();
    m_state->search = std::move(search);
    m_state->threadRunning = true;
    try {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_thread = std::thread(&CQueryWorker::Run, m_state);
    } catch (const std::system_error&) {
        m_state->search = nullptr;
        m_state->threadRunning = false;
        m_state->busy = false;
        return false;
    }
    return true;
}

void CQueryWorker::Wait()
{
    if (t_running == m_state.get())
        return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->ended.wait(lock, [this] { return !m_state->threadRunning; });
}

bool CQueryWorker::Close(int waitMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->closed = true;
    // From the search's own answer there is nothing to wait for: it returns
    // after this.
    if (t_running == m_state.get())
        return false;
    if (m_state->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_state->threadRunning; })) {
        lock.unlock();
        Release();
        return true;
    }
    // The search runs on to its own end; its thread is let go.
    m_state->dropAnswer = true;
    lock.unlock();
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable())
        m_thread.detach();
    return false;
}

void CQueryWorker::Run(std::shared_ptr<State> state)
{
    t_running = state.get();
    Search search;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        search = std::move(state->search);
        state->search = nullptr;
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
        std::lock_guard<std::mutex> lock(state->mutex);
        state->busy = false;
        if (state->dropAnswer)
            answer = nullptr;
    }
    if (answer)
        answer();
    // What the search and its answer hold goes here, on this thread: the
    // owner they kept may end now, and its worker with it.
    answer = nullptr;
    search = nullptr;
    t_running = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->threadRunning = false;
    }
    state->ended.notify_all();
}
