/*
 * Implements the periodic worker's wait in two ways. The steady timer sleeps the real period, and
 * Stop cuts that sleep short. The manual timer lets Wait return only for a banked tick or after
 * Stop. Its counters share one mutex and condition variable, so RunPass can see the worker parked,
 * add a tick and wait for the wait count to rise.
 */
#include "logic/workertimer.h"

WallClock SystemWallClock()
{
    return [] { return std::time(nullptr); };
}

bool CSteadyWorkerTimer::Wait(std::chrono::milliseconds period)
{
    std::unique_lock lock(m_lock);
    m_wake.wait_for(lock, period, [this] { return m_stopped; });
    return !m_stopped;
}

void CSteadyWorkerTimer::Stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    m_wake.notify_all();
}

bool CManualWorkerTimer::Wait(std::chrono::milliseconds)
{
    std::unique_lock lock(m_lock);
    ++m_waits;
    ++m_inWait;
    m_wake.notify_all();
    // Ticks accumulate: two Ticks before any Wait let the next two Waits return at once.
    m_wake.wait(lock, [this] { return m_stopped || m_ticks > 0; });
    --m_inWait;
    if (m_stopped)
        return false;
    --m_ticks;
    return true;
}

void CManualWorkerTimer::Stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    m_wake.notify_all();
}

void CManualWorkerTimer::Tick()
{
    std::lock_guard lock(m_lock);
    ++m_ticks;
    m_wake.notify_all();
}

int CManualWorkerTimer::Waits() const
{
    std::lock_guard lock(m_lock);
    return m_waits;
}

bool CManualWorkerTimer::RunPass(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    // First make sure the worker sits in a wait, so the tick starts a pass.
    if (!m_wake.wait_for(lock, timeout, [this] { return m_stopped || (m_inWait > 0 && m_ticks == 0); }))
        return false;
    const int before = m_waits;
    ++m_ticks;
    m_wake.notify_all();
    return m_wake.wait_for(lock, timeout, [&] { return m_stopped || m_waits > before; }) && !m_stopped;
}
