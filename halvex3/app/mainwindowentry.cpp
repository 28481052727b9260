#include "app/mainwindowentry.h"

#include "base/translatedbox.h"
#include "mainwindow/businessentry.h"
#include "data/datamanage.h"
#include "data/monitorscheme.h"
#include "logic/backupclient.h"
#include "logic/monitorproject.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "mainwindow/manageentry.h"
#include "mainwindow/userpagesentry.h"
#include "mainwindow/playbackentry.h"
#include "base/language.h"
#include "app/singleapplication.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace {

// The one name of the running plan, shared by the live page's plan list and
// the preview save/restore of the main window.
QMutex g_planLock;
QString g_planName;

QString RunningPlanName()
{
    QMutexLocker lock(&g_planLock);
    return g_planName;
}

void SetRunningPlanName(const QString& name)
{
    QMutexLocker lock(&g_planLock);
    g_planName = name;
}

// The task of the user's monitor scheme with that name, or at that position
// (file order) when `index` is not negative; null when there is none.
XMLTask* FindTask(const QString& name, int index)
{
    XMLMonitorScheme* scheme = CDataManage::GetInstance()->GetMonitorScheme();
    if (!scheme)
        return nullptr;
    int position = 0;
    for (XMLTask* task = scheme->GetFirstTask(); task; task = scheme->GetNextTask(), ++position) {
        if (index >= 0 ? position == index : QString::fromUtf8(task->GetName()) == name)
            return task;
    }
    return nullptr;
}

bool RunTask(const XMLTask* task, bool closeFirst)
{
    if (!task)
        return false;
    CProcessMonitorProject* runner = CProjectCommandHandler::GetInstance()->GetRunner();
    runner->SetTask(task, closeFirst);
    runner->Start();
    return true;
}

PLAN_TASK_OPS PlanOps()
{
    PLAN_TASK_OPS ops;
    ops.taskNames = [] {
        QStringList names;
        XMLMonitorScheme* scheme = CDataManage::GetInstance()->GetMonitorScheme();
        if (!scheme)
            return names;
        for (XMLTask* task = scheme->GetFirstTask(); task; task = scheme->GetNextTask())
            names << QString::fromUtf8(task->GetName());
        return names;
    };
    ops.startTask = [](int index) { return index >= 0 && RunTask(FindTask(QString(), index), true); };
    ops.stopRunner = [] { CProjectCommandHandler::GetInstance()->GetRunner()->Stop(); };
    ops.runningPlanName = &RunningPlanName;
    ops.setRunningPlanName = &SetRunningPlanName;
    return ops;
}

void ShowPrompt(QWidget* parent, const QString& textKey)
{
    halvex3::WarnKeys(parent, QStringLiteral("System.Prompt"), textKey);
}

} // namespace

MAINWIDGET_SERVICES MainWindowServices(CClient* client)
{
    MAINWIDGET_SERVICES services = CMainWidget::Services();
    services.backupStart = [client](bool withTimeRecord) { return client->StartProcess(withTimeRecord); };
    services.backupSendStart = [client] { return client->SendStart(); };
    services.backupSendPause = [client] { return client->SendPause(); };
    services.backupSendRestart = [client] { return client->SendRestart(); };
    services.backupQuit = [client] { return client->Quit(); };
    services.restartPlan = [](const QString& name) {
        if (!RunTask(FindTask(name, -1), false))
            return false;
        SetRunningPlanName(name);
        return true;
    };
    services.runningPlanName = &RunningPlanName;
    InstallDeviceManagePage(services);
    InstallSystemManagePage(services);
    InstallBusinessPage(services);
    InstallUserPages(services);
    InstallPlaybackPage(services);
    return services;
}

void InstallPlanTaskOps()
{
    SetPlanTaskOps(PlanOps());
}

halvex3::PROGRAM_ENTRY MainWindowEntry()
{
    halvex3::PROGRAM_ENTRY entry;
    entry.openMainWindow = [](CLanguageManage* manager, QApplication* app) -> std::unique_ptr<QObject> {
        // The client lives as long as the window; the window's services
        // reach it, and its destructor ends a program still running.
        auto client = std::make_unique<CClient>();
        CMainWidget::SetServices(MainWindowServices(client.get()));
        InstallPlanTaskOps();
        // Connected before the window starts the backup program, so that a
        // failed start is shown too.
        CClient* backup = client.get();
        QObject::connect(backup, &CClient::sig_Warning, backup, [backup](const QString& key) {
            ShowPrompt(qobject_cast<QWidget*>(backup->parent()), key);
        });

        auto window = std::make_unique<CMainWidget>(manager);
        client.release()->setParent(window.get());
        CMainWidget* main = window.get();
        QObject::connect(backup, &CClient::sig_BackStatusChange, main, &CMainWidget::EmitBackStatusChange);
        // While Quit waits for the backup program, a small box says so.
        QPointer<QLabel> waiting;
        QObject::connect(backup, &CClient::sig_QuitWaiting, main, [main, waiting](bool on) mutable {
            if (on && !waiting) {
                waiting = new QLabel(Text("Tip.Waite for backup process to quit!"),
                                     main, Qt::Dialog | Qt::FramelessWindowHint);
                waiting->setAttribute(Qt::WA_DeleteOnClose);
                waiting->setMargin(16);
                waiting->show();
            } else if (!on && waiting) {
                waiting->close();
            }
        });
        // The backup program was started in the window's constructor,
        // before these connections; bring the shown state up to date.
        main->EmitBackStatusChange();

        BringBackOnWake(app, main);
        window->show();
        window->RestorePreview();
        return window;
    };
    return entry;
}

void BringBackOnWake(QCoreApplication* app, QWidget* window)
{
    // A plain second start wakes the running instance: its window comes back
    // from the task bar even when it was minimised.
    if (auto* single = qobject_cast<CMyApplication*>(app))
        QObject::connect(single, &CMyApplication::resetApp, window, &QWidget::showNormal);
}
