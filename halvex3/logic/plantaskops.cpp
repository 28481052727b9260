/*
 * Holds the process-wide plan-task operations behind one mutex. SetPlanTaskOps replaces them, and
 * GetPlanTaskOps returns a copy in which each empty member gets a default; the plan-name defaults
 * keep the name in a file-level string under the same mutex.
 */
#include "logic/plantaskops.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_opsLock;
PLAN_TASK_OPS g_ops;
// Kept here until the main window installs the shared place of the name.
QString g_runningName;

PLAN_TASK_OPS WithDefaults(PLAN_TASK_OPS ops)
{
    if (!ops.taskNames)
        ops.taskNames = [] { return QStringList(); };
    if (!ops.startTask)
        ops.startTask = [](int) { return false; };
    if (!ops.stopRunner)
        ops.stopRunner = [] {};
    if (!ops.runningPlanName)
        ops.runningPlanName = [] {
            QMutexLocker lock(&g_opsLock);
            return g_runningName;
        };
    if (!ops.setRunningPlanName)
        ops.setRunningPlanName = [](const QString& name) {
            QMutexLocker lock(&g_opsLock);
            g_runningName = name;
        };
    return ops;
}

} // namespace

void SetPlanTaskOps(PLAN_TASK_OPS ops)
{
    QMutexLocker lock(&g_opsLock);
    g_ops = std::move(ops);
}

PLAN_TASK_OPS GetPlanTaskOps()
{
    PLAN_TASK_OPS ops;
    {
        QMutexLocker lock(&g_opsLock);
        ops = g_ops;
    }
    // Defaults are filled in outside the lock and never stored, so a later SetPlanTaskOps still
    // replaces them. The name defaults take the non-recursive lock only when they are called, so a
    // caller must not call them while it holds g_opsLock.
    return WithDefaults(std::move(ops));
}
