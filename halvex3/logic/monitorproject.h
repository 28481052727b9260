// The monitor-plan runner: a thread that, once a period, moves every pane of
// the running task (a tour, see data/monitorscheme.h) on to its next camera
// once the current one has stayed its time. It reaches the live page only
// through IMonitorProjectHandler, which CProjectCommandHandler implements over
// the registry's window slots and the live-view controller.
//
// Threads: SetTask, Start and Stop are called from the GUI thread; the tick
// runs on the runner's thread under the tick lock. The runner works on its
// own copy of the task, so the plan pages may change the store meanwhile.
// Time is read from an injectable clock and the period waited on an
// injectable timer, so tests step the runner tick by tick.
#pragma once

#include "logic/workertimer.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class XMLChannel;
class XMLTask;

class IMonitorProjectHandler {
public:
    virtual ~IMonitorProjectHandler() = default;
    // The pane shows something the plan did not open (or has no slot).
    virtual bool IsWndOccupied(int window) = 0;
    virtual int CloseWindows(int count) = 0;
    // "device:channel" of what the pane's slot names; empty without a slot.
    virtual QString GetWndDescription(int window) = 0;
    virtual int OpenWindow(const XMLChannel* camera, int window) = 0;
    // Kept for the interface's shape; the runner never calls it.
    virtual int Reserved(int a, int b, int c, int d) = 0;
    virtual int CloseWndIfDifferent(int device, int channel, int window) = 0;
};

class CProcessMonitorProject : public QThread {
    Q_OBJECT
public:
    // The live page has 36 panes; a task's panes beyond them are not run.
    static constexpr int kMaxWindows = 36;
    static constexpr std::chrono::milliseconds kPeriod{1000};

    using TimerFactory = std::function<std::unique_ptr<CWorkerTimer>()>;

    explicit CProcessMonitorProject(IMonitorProjectHandler* handler);
    // Stops the thread (closing the plan's panes) if it still runs.
    ~CProcessMonitorProject() override;

    // Takes a copy of the task (null: nothing changes). With closeWindows the
    // first tick closes the panes the task covers.
    void SetTask(const XMLTask* task, bool closeWindows);
    void Start();
    // Ends the thread within one tick, closes the panes the plan opened and
    // drops the task copy.
    void Stop();
    bool HasTask() const;

    void SetClock(WallClock clock);
    // Called at each Start for the timer of that run.
    void SetTimerFactory(TimerFactory factory);

protected:
    void run() override;

private:
    void RunWindows();
    void CloseTaskWindows();
    void ForgetWindows();
    int WindowCount() const;

    std::unique_ptr<XMLTask> m_task;
    uint32_t m_lastSwitch[kMaxWindows] = {};
    const XMLChannel* m_current[kMaxWindows] = {};
    bool m_taskChanged = false;
    bool m_closeOnChange = false;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_tickLock;
    IMonitorProjectHandler* m_handler;

    WallClock m_clock;
    TimerFactory m_timerFactory;
    std::unique_ptr<CWorkerTimer> m_timer;
};

// The runner's window operations over the registry's live slots (0-35) and
// the live-view controller; the process-wide owner of the runner.
class CProjectCommandHandler : public IMonitorProjectHandler {
public:
    static CProjectCommandHandler* GetInstance();
    // Stops the runner and deletes the handler (end of the program, tests).
    static void ReleaseInstance();

    CProcessMonitorProject* GetRunner() { return &m_runner; }

    bool IsWndOccupied(int window) override;
    int CloseWindows(int count) override;
    QString GetWndDescription(int window) override;
    int OpenWindow(const XMLChannel* camera, int window) override;
    int Reserved(int a, int b, int c, int d) override;
    int CloseWndIfDifferent(int device, int channel, int window) override;

private:
    CProjectCommandHandler();
    ~CProjectCommandHandler() override;

    CProcessMonitorProject m_runner;
};
