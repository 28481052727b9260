// The monitor-plan operations the plan-task list and the plan pages share.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the list needs of the monitor-scheme store and the plan runner. The
// main window installs the real ones at start-up (SetPlanTaskOps); until then
// there are no plans and nothing runs. All called on the GUI thread.
struct PLAN_TASK_OPS {
    // Names of the user's monitor-scheme tasks in file order; empty when the
    // user has no scheme.
    std::function<QStringList()> taskNames;
    // Hands the task at `index` (file order) to the runner with its
    // close-first flag and starts the runner. False when there is no such task.
    std::function<bool(int index)> startTask;
    // Stops the runner and waits for its thread to end.
    std::function<void()> stopRunner;
    // The running plan's name, shared with the preview save; empty when none.
    std::function<QString()> runningPlanName;
    std::function<void(const QString&)> setRunningPlanName;
};
// Replaces the operations (an empty member keeps a harmless default).
void SetPlanTaskOps(PLAN_TASK_OPS ops);
PLAN_TASK_OPS GetPlanTaskOps();
