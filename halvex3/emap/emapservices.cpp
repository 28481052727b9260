/*
 * Holds one process-wide EMAP_SERVICES in a function-local static and routes each e-map call
 * through its member when set, otherwise through Qt or the runtime registry. Each wrapper reads
 * the store at call time, so SetEMapServices takes effect on the next call.
 */
#include "emap/emapservices.h"

#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "base/language.h"

#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QObject>

Q_LOGGING_CATEGORY(lcEMap, "halvex.emap", QtWarningMsg)

namespace {

EMAP_SERVICES& Store()
{
    // A function-local static is created on first use, so it exists before any wrapper runs
    // whatever the order of static initialisation.
    static EMAP_SERVICES services;
    return services;
}

} // namespace

EMAP_SERVICES& EMapServices()
{
    return Store();
}

void SetEMapServices(EMAP_SERVICES services)
{
    // Replaces every member at once; members left empty fall back to the default behaviour.
    Store() = std::move(services);
}

namespace emap {

QString OpenFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (const auto& open = Store().openFile)
        return open(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QAction* ExecMenu(QMenu* menu, const QPoint& at)
{
    if (const auto& exec = Store().execMenu)
        return exec(menu, at);
    return menu->exec(at);
}

int ExecDialog(QDialog* dialog)
{
    if (const auto& exec = Store().execDialog)
        return exec(dialog);
    return dialog->exec();
}

QDateTime Now()
{
    if (const auto& now = Store().now)
        return now();
    return QDateTime::currentDateTime();
}

int PostGuiMessage(const CMD_MSG& msg)
{
    if (const auto& post = Store().postGuiMessage)
        return post(msg);
    return CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
}

int StartTimer(QObject* target, int intervalMs)
{
    // The struct holds a plain pointer that nothing here deletes, so the timer source must outlive
    // its use.
    if (IEMapTimerSource* timers = Store().timers)
        return timers->Start(target, intervalMs);
    return target->startTimer(intervalMs);
}

void KillTimer(QObject* target, int id)
{
    if (IEMapTimerSource* timers = Store().timers) {
        timers->Kill(target, id);
        return;
    }
    target->killTimer(id);
}

} // namespace emap
