// What the e-map windows take from the rest of the program through
// replaceable calls: notices, the file chooser, the pop-up
// menu, the clock, the operation-log inbox and the blink timers. An empty
// member keeps the program's own behaviour, so tests replace only what they
// drive.
#pragma once

#include "base/language.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPoint>
#include <QString>

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QObject;
class QWidget;
struct CMD_MSG;

Q_DECLARE_LOGGING_CATEGORY(lcEMap)

// Starts and kills the repeating timers that make hot points blink. A timer
// delivers QTimerEvents with its identifier to its target object.
class IEMapTimerSource {
public:
    virtual ~IEMapTimerSource() = default;
    // Identifier above 0, or 0 when no timer could be started.
    virtual int Start(QObject* target, int intervalMs) = 0;
    virtual void Kill(QObject* target, int id) = 0;
};

struct EMAP_SERVICES {
    // The chooser of one existing file; empty when cancelled. Absent:
    // QFileDialog::getOpenFileName.
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        openFile;
    // Runs a modal dialog; its result. Absent: QDialog::exec.
    std::function<int(QDialog* dialog)> execDialog;
    // Runs a pop-up menu at a global position; the chosen action or null.
    std::function<QAction*(QMenu* menu, const QPoint& at)> execMenu;
    std::function<QDateTime()> now;
    // Posts a record into the GUI inbox; absent: the runtime registry's.
    std::function<int(const CMD_MSG& msg)> postGuiMessage;
    // Absent (null): Qt's object timers of the target.
    IEMapTimerSource* timers = nullptr;
    // Pictures whose decoded size would pass this bound count as not
    // loadable (megabytes; 0 lifts the bound).
    int imageAllocationLimitMb = 256;
};

EMAP_SERVICES& EMapServices();
void SetEMapServices(EMAP_SERVICES services);

namespace emap {

QString OpenFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QAction* ExecMenu(QMenu* menu, const QPoint& at);
int ExecDialog(QDialog* dialog);
QDateTime Now();
int PostGuiMessage(const CMD_MSG& msg);
int StartTimer(QObject* target, int intervalMs);
void KillTimer(QObject* target, int id);

} // namespace emap
