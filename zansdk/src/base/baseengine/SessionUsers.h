// The callers inside a session that left its slot's lock to do a bounded
// wait. A session that waits on a device keeps one of these: its engine
// enters it under the slot's lock and leaves the lock before the wait
// (CBaseModule::UseSession), and its stop refuses new callers and waits for
// those inside, whose every wait ends at the stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "halvex/send_gate.h"
#include "log/Log.h"

class SessionUsers {
public:
    // False once the session is closing.
    bool Enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closing)
            return false;
        ++m_inside;
        return true;
    }

    void Leave()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inside;
        m_left.notify_all();
    }

    // One caller at a time for an operation that must not overlap itself
    // (an attach): false while another caller holds it.
    bool TakeSole() { return !m_sole.exchange(true); }
    void GiveSole() { m_sole.store(false); }

    // One operation at a time for operations that wait for the one before
    // (so that what they send keeps its order): true once the caller has the
    // turn; false after `wait`, or once the session is closing. The stop
    // cuts the operation that holds the turn, so a waiter learns it soon.
    bool TakeTurn(std::chrono::milliseconds wait)
    {
        if (!m_turn.Take(int(wait.count())))
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closing)
            return true;
        m_turn.Give();
        return false;
    }
    void GiveTurn() { m_turn.Give(); }

    // Refuses new callers (and turns) from now on and waits for those inside
    // to leave. Their own waits bound it: each ends at the stop or at its
    // own limit.
    // A round longer than the longest of those that ends with callers still
    // inside is logged (`what`, the session's index) and waited again.
    void CloseAndWait(std::chrono::milliseconds round, const char* what, int index)
    {
        Close();
        WaitEmpty(round, what, index);
    }

    bool Closing()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closing;
    }

    // The two halves of CloseAndWait. WaitEmpty alone serves a restart of
    // the session under the slot's lock, where no new caller can enter.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    void WaitEmpty(std::chrono::milliseconds round, const char* what, int index)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_left.wait_for(lock, round, [&] { return m_inside == 0; }))
            SDK_LOG(LOG_LEVEL_ERR, "[%d] %s waits for %d caller(s)", index, what, m_inside);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    int m_inside = 0;
    bool m_closing = false;
    halvex::SendGate m_turn;
    std::atomic<bool> m_sole{false};
};
