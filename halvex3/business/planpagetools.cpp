/*
 * Implements the helpers the plan pages share and registers their page factories. IsRunningTask
 * returns true only when the runtime registry's plan-running flag equals exactly 1 and the
 * runner's plan name, which must not be empty, equals the given UTF-8 name; a null name is never
 * running. InstallPlanPages fills three factory slots with lambdas that build each page under the
 * parent given to them.
 */
#include "business/planpagetools.h"

#include "alarm/alarmpageservices.h"
#include "business/busmanagepage.h"
#include "business/monitorplanwidget.h"
#include "business/monitortasklist.h"
#include "business/storeplanpage.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "logic/mainwidgetservices.h"
#include "logic/plantaskops.h"
#include "base/language.h"
#include "logic/operationnotice.h"


Q_LOGGING_CATEGORY(lcPlans, "halvex.business.plans", QtCriticalMsg)

namespace planpages {

void PostNotice(const QString& text)
{
    halvex3::PostOperationNotice(text, alarmpages::Now().toSecsSinceEpoch());
}

bool IsRunningTask(const char* name)
{
    if (!name || CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning.load() != 1)
        return false;
    const QString running = GetPlanTaskOps().runningPlanName();
    return !running.isEmpty() && running == QString::fromUtf8(name);
}

} // namespace planpages

void InstallPlanPages()
{
    BUS_PAGE_FACTORIES& f = BusPageFactories();
    f.storePlanPage = [](QWidget* parent) -> QWidget* { return new CStorePlanPage(parent); };
    f.taskList = [](QWidget* parent) -> QWidget* { return new CMonitorTaskList(parent); };
    f.tourPlanPage = [](QWidget* parent) -> QWidget* { return new CMonitorPlanWidget(parent); };
}
