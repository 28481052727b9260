// What the monitor-plan and storage-plan pages share: the operation notice
// they post after a save, and whether a task is the one the plan runner
// plays.
#pragma once

#include "base/language.h"

#include <QLoggingCategory>
#include <QString>

class QWidget;

// The plan pages' diagnostics; quiet unless switched on
// (QT_LOGGING_RULES="halvex.business.plans.warning=true").
Q_DECLARE_LOGGING_CATEGORY(lcPlans)

namespace planpages {

// Posts an operator-action notice (notification 5, class 10) with the text,
// cut to its field at a character boundary, stamped with the pages' clock.
void PostNotice(const QString& text);
// The runner plays a task of that name (UTF-8, as the task stores it).
bool IsRunningTask(const char* name);

} // namespace planpages

// Gives the business container its storage-plan page, monitor task list and
// monitor plan editor.
void InstallPlanPages();
