/*
 * Runs the monitor plan: a thread ticks once per period under the tick lock and, for each pane of
 * its own task copy that the plan still controls, opens the next tour camera once the current one
 * has stayed its time. SetTask replaces the copy and marks it changed, so the next tick may close
 * panes and restarts all stay times. Stop ends the thread first, then closes the plan's panes and
 * drops the copy. CProjectCommandHandler, a singleton created on first use that owns the runner,
 * answers the pane questions from the registry's live slots under the slot lock and opens or
 * closes video through the real-play controller, with opener 3 marking what the plan opened.
 */
#include "logic/monitorproject.h"

#include "base/channelkey.h"

#include "data/monitorscheme.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"

#include <QMutexLocker>

#include <algorithm>
#include <mutex>

namespace {

// Opener stamped on panes the plan opens; IsWndOccupied and CloseWndIfDifferent use it to tell the
// plan's panes from the operator's.
constexpr int kOpenerPlan = 3;
// Seconds a camera stays when its pane has no slot to compare with.
constexpr uint32_t kStayWithoutSlot = 10;

// Builds the same text as a slot's description, so RunWindows can compare a tour camera with what
// a pane shows.
QString Describe(int device, int channel)
{
    return QString::fromStdString(ChannelKey(device, channel));
}

// Guards creation and deletion of the handler singleton.
std::mutex g_handlerLock;
CProjectCommandHandler* g_handler = nullptr;

} // namespace

// ---- CProcessMonitorProject ---------------------------------------------------

CProcessMonitorProject::CProcessMonitorProject(IMonitorProjectHandler* handler)
    : m_handler(handler), m_clock(SystemWallClock()),
      m_timerFactory([] { return std::make_unique<CSteadyWorkerTimer>(); })
{
}

CProcessMonitorProject::~CProcessMonitorProject()
{
    Stop();
}

void CProcessMonitorProject::SetClock(WallClock clock)
{
    QMutexLocker lock(&m_tickLock);
    // An empty clock falls back to the system clock, so a tick never calls an empty function.
    m_clock = clock ? std::move(clock) : SystemWallClock();
}

void CProcessMonitorProject::SetTimerFactory(TimerFactory factory)
{
    QMutexLocker lock(&m_tickLock);
    // An empty factory is allowed; Start then builds a steady timer.
    m_timerFactory = std::move(factory);
}

void CProcessMonitorProject::SetTask(const XMLTask* task, bool closeWindows)
{
    if (!task)
        return;
    QMutexLocker lock(&m_tickLock);
    // The current cameras point into the copy being replaced.
    ForgetWindows();
    // An existing copy is overwritten in place; without one, Clone makes it.
    if (m_task)
        m_task->CopyFrom(task);
    else
        m_task.reset(task->Clone());
    m_closeOnChange = closeWindows;
    // The next tick sees this flag and, before moving any pane, may close panes and restarts every
    // stay time.
    m_taskChanged = true;
}

bool CProcessMonitorProject::HasTask() const
{
    QMutexLocker lock(&m_tickLock);
    return m_task != nullptr;
}

void CProcessMonitorProject::Start()
{
    // A second Start while the thread runs keeps the current thread and timer.
    if (isRunning())
        return;
    {
        QMutexLocker lock(&m_tickLock);
        // A fresh timer for each run, because Stop stops and drops the previous one.
        m_timer = m_timerFactory ? m_timerFactory() : std::make_unique<CSteadyWorkerTimer>();
    }
    m_stop = false;
    start(QThread::InheritPriority);
}

void CProcessMonitorProject::Stop()
{
    // Set first, so the loop also ends when its wait returned before the timer was stopped.
    m_stop = true;
    {
        QMutexLocker lock(&m_tickLock);
        if (m_timer)
            m_timer->Stop();
    }
    // The wake above ends the wait at once; at most the tick in progress is
    // waited for.
    wait();
    // Panes are closed only after the join, so no tick can reopen them meanwhile.
    QMutexLocker lock(&m_tickLock);
    m_timer.reset();
    // Without a task nothing more happens, so the destructor's Stop after an earlier Stop changes
    // nothing.
    if (m_task) {
        CloseTaskWindows();
        ForgetWindows();
        m_task.reset();
    }
}

void CProcessMonitorProject::run()
{
    // Read once; Stop drops the timer only after the join, so this pointer stays valid for the
    // whole run.
    CWorkerTimer* timer;
    {
        QMutexLocker lock(&m_tickLock);
        timer = m_timer.get();
    }
    // The tick lock is held only while panes move, not during the wait, so SetTask and Stop can
    // take it between ticks.
    while (!m_stop) {
        {
            QMutexLocker lock(&m_tickLock);
            if (m_task)
                RunWindows();
        }
        // A false Wait means the timer was stopped, which ends the run at once.
        if (!timer->Wait(kPeriod))
            break;
    }
    // Stop drops the timer under this lock after joining; taking it here
    // orders the last use of the timer before that also for tools that do
    // not see the join.
    QMutexLocker lock(&m_tickLock);
}

int CProcessMonitorProject::WindowCount() const
{
    // Clamped to 0..36: a task of 40 panes runs 36, a negative count runs none.
    return m_task ? std::clamp(m_task->GetWindowCount(), 0, kMaxWindows) : 0;
}

void CProcessMonitorProject::ForgetWindows()
{
    // Zero times and null cameras make the stay 0, so every pane moves on at its next tick.
    std::fill(std::begin(m_lastSwitch), std::end(m_lastSwitch), 0u);
    std::fill(std::begin(m_current), std::end(m_current), nullptr);
}

void CProcessMonitorProject::RunWindows()
{
    const int count = WindowCount();
    if (m_taskChanged) {
        if (m_closeOnChange)
            m_handler->CloseWindows(count);
        m_taskChanged = false;
        ForgetWindows();
    }
    // Cut to 32 bits; the unsigned subtraction below still gives the right difference across a
    // wrap.
    const uint32_t now = static_cast<uint32_t>(m_clock());
    for (int i = 0; i < count; ++i) {
        // Panes the operator took over are skipped and their timing is left untouched.
        if (m_handler->IsWndOccupied(i))
            continue;
        const uint32_t elapsed = now - m_lastSwitch[i];
        const QString shown = m_handler->GetWndDescription(i);
        uint32_t stay = 0;
        // Example: a camera with timeSpan 15 opened at 100 waits at 110 (elapsed 10) and moves on
        // at 115; a pane without a slot waits 10.
        if (m_current[i])
            stay = shown.isEmpty() ? kStayWithoutSlot : static_cast<uint32_t>(m_current[i]->timeSpan);
        if (elapsed < stay)
            continue;
        XMLWindow* window = m_task->GetWindow(i);
        // A missing window or a tour without a camera leaves the pane as it is.
        const XMLChannel* next = window ? window->GetTourChannel(true) : nullptr;
        if (!next)
            continue;
        if (next == m_current[i]) {
            // A tour of one camera (or one that wrapped to the same camera):
            // reopen it only into an empty pane, keep time while the pane
            // shows it, and leave alone what the operator put there instead
            // (a pane he closed shows device 0, channel 0).
            if (shown.isEmpty()) {
                m_handler->OpenWindow(next, i);
                m_lastSwitch[i] = now;
            } else if (shown == Describe(next->id, next->no)) {
                m_lastSwitch[i] = now;
            }
            continue;
        }
        // m_current is set only here and cleared by ForgetWindows, so it always points into the
        // current task copy.
        m_handler->OpenWindow(next, i);
        m_current[i] = next;
        m_lastSwitch[i] = now;
    }
}

void CProcessMonitorProject::CloseTaskWindows()
{
    // Only panes the plan controls are visited, and each of the window's cameras is checked
    // against the pane.
    const int count = WindowCount();
    for (int i = 0; i < count; ++i) {
        if (m_handler->IsWndOccupied(i))
            continue;
        const XMLWindow* window = m_task->GetWindow(i);
        if (!window)
            continue;
        for (const auto& camera : window->Channels())
            m_handler->CloseWndIfDifferent(camera->id, camera->no, i);
    }
}

// ---- CProjectCommandHandler -----------------------------------------------------

CProjectCommandHandler* CProjectCommandHandler::GetInstance()
{
    std::lock_guard lock(g_handlerLock);
    // Created on first use under the lock; after ReleaseInstance the next call makes a new one.
    if (!g_handler)
        g_handler = new CProjectCommandHandler;
    return g_handler;
}

void CProjectCommandHandler::ReleaseInstance()
{
    std::lock_guard lock(g_handlerLock);
    // Deleting stops the runner through the destructor before the handler is gone.
    delete g_handler;
    g_handler = nullptr;
}

// The runner calls back into this handler, which owns it.
CProjectCommandHandler::CProjectCommandHandler() : m_runner(this) {}

CProjectCommandHandler::~CProjectCommandHandler()
{
    // Stopped in the body, while the handler is still whole, because a running tick calls its
    // methods.
    m_runner.Stop();
}

namespace {

// The live slot of a pane, or null outside 0-35. Hold LockSlots().
CPlayWndInfo* LiveSlot(CRuntimeRegistry* registry, int window)
{
    if (window < 0 || window >= CRuntimeRegistry::kLiveWndCount)
        return nullptr;
    return registry->GetWndInfo(window);
}

} // namespace

bool CProjectCommandHandler::IsWndOccupied(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    auto lock = registry->LockSlots();
    const CPlayWndInfo* w = LiveSlot(registry, window);
    if (!w)
        return true;
    if (w->nState == 0)
        return false;
    // Example: state 0 is free; state 1 with opener 3 is the plan's own and free; any other state
    // or opener is occupied.
    return !(w->nState == 1 && w->nOpener == kOpenerPlan);
}

int CProjectCommandHandler::CloseWindows(int count)
{
    // At most the 36 live panes are closed, whatever count the task gives.
    const int n = std::min(count, CRuntimeRegistry::kLiveWndCount);
    for (int i = 0; i < n; ++i)
        CRealPlayHandle::GetInstance()->CloseWndVideo(i);
    return 0;
}

QString CProjectCommandHandler::GetWndDescription(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    auto lock = registry->LockSlots();
    const CPlayWndInfo* w = LiveSlot(registry, window);
    return w ? Describe(w->lDevId, w->nChannel) : QString();
}

int CProjectCommandHandler::OpenWindow(const XMLChannel* camera, int window)
{
    if (!camera)
        return -1;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, window);
        if (!w)
            return -1;
        // Already showing this camera: nothing is reopened. The slot lock ends before OpenVideo is
        // called.
        if (w->lDevId == camera->id && w->nChannel == camera->no)
            return 0;
    }
    // The camera's preset is not called.
    CRealPlayHandle::GetInstance()->OpenVideo(camera->id, camera->no, camera->subStream, window, kOpenerPlan, true);
    return 0;
}

int CProjectCommandHandler::Reserved(int, int, int, int)
{
    return 0;
}

int CProjectCommandHandler::CloseWndIfDifferent(int device, int channel, int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    bool close;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = LiveSlot(registry, window);
        // Example: a pane in state 1 opened by the plan is closed whatever it shows; one in state
        // 1 opened otherwise is closed only when it shows another device or channel.
        close = w && (w->nState != 1 || w->nOpener == kOpenerPlan || w->lDevId != device || w->nChannel != channel);
    }
    if (close)
        CRealPlayHandle::GetInstance()->CloseWndVideo(window);
    return 0;
}
