// What a periodic worker waits on between two passes, so that tests can
// drive time-driven rules pass by pass instead of sleeping through them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

// Current time in seconds since 1970; injectable wherever a rule compares
// times.
using WallClock = std::function<time_t()>;
WallClock SystemWallClock();

class CWorkerTimer {
public:
    virtual ~CWorkerTimer() = default;
    // Blocks for one period or until Stop; false once stopped.
    virtual bool Wait(std::chrono::milliseconds period) = 0;
    // Wakes every waiter for good; later waits return false at once.
    virtual void Stop() = 0;
};

// Waits the real period.
class CSteadyWorkerTimer : public CWorkerTimer {
public:
    bool Wait(std::chrono::milliseconds period) override;
    void Stop() override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

// A period passes only when the test says so: each Tick lets one waiting
// (or the next) Wait return. Waits() counts the waits entered, so a test
// knows that the pass after a tick has finished once it rose again.
class CManualWorkerTimer : public CWorkerTimer {
public:
    bool Wait(std::chrono::milliseconds period) override;
    void Stop() override;
    void Tick();
    int Waits() const;
    // Ticks once and waits (bounded) until the worker waits again, i.e. one
    // whole pass ran. False when it did not within the time.
    bool RunPass(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    int m_ticks = 0;
    int m_waits = 0;
    int m_inWait = 0;
};
