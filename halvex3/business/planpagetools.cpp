#include "business/planpagetools.h"

#include "alarm/alarmpageservices.h"
#include "business/busmanagepage.h"
#include "business/monitorplanwidget.h"
#include "business/monitortasklist.h"
#include "business/storeplanpage.h"
#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "shell/language.h"

#include <QMessageBox>
#include <QPushButton>

Q_LOGGING_CATEGORY(lcPlans, "halvex.business.plans", QtCriticalMsg)

namespace planpages {

void Warn(QWidget* parent, const char* titleKey, const char* textKey)
{
    const QString title = Text(titleKey);
    const QString text = Text(textKey);
    if (const auto& warning = alarmpages::Services().warning) {
        warning(parent, title, text);
        return;
    }
    if (const auto& windowWarning = CMainWidget::Services().warning) {
        windowWarning(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool Ask(QWidget* parent, const char* titleKey, const char* textKey)
{
    const QString title = Text(titleKey);
    const QString text = Text(textKey);
    if (const auto& question = alarmpages::Services().question)
        return question(parent, title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.addButton(Text("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box.exec();
    return box.clickedButton() == ok;
}

void PostNotice(const QString& text)
{
    CMD_MSG msg = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    msg.nPayload[1] = ALARM_CLASS_OPERATION;
    msg.nPayload[7] = int32_t(uint32_t(alarmpages::Now().toSecsSinceEpoch()));
    halvex3::SetField(msg.szText1, text.toUtf8().toStdString());
    CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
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
