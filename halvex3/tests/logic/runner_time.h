// The plan runner on a clock and tick timers that the test steps.
#pragma once

#include "logic/monitorproject.h"
#include "logic/workertimer.h"

#include <atomic>
#include <ctime>
#include <memory>

// Makes `runner` read the time from `now` and wait on timers stepped by hand;
// `timer` is the one it made last. Both must outlive the runner.
inline void RunOnSteppedTime(CProcessMonitorProject* runner, std::atomic<time_t>& now, CManualWorkerTimer*& timer)
{
    runner->SetClock([&now] { return now.load(); });
    runner->SetTimerFactory([&timer] {
        auto t = std::make_unique<CManualWorkerTimer>();
        timer = t.get();
        return t;
    });
}
