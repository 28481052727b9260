// The replaceable calls of the main window. They live below the window so
// that the pages, which use the clock of the same set, need not include the
// window.
#pragma once

#include "logic/logicmdl.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>

class QWidget;

// What the main window reaches through replaceable calls: the backup-process
// client, the monitor-plan runner, pages of later issues, the clock and the
// bus set-up. An empty member keeps the behaviour
// described beside it. Set before the window is built (SetServices).
struct MAINWIDGET_SERVICES {
    // ---- backup process (absent: no process is ever started) --------------
    // Starts the process, with or without its timed recording.
    std::function<bool(bool withTimeRecord)> backupStart;
    std::function<bool()> backupSendStart;
    std::function<bool()> backupSendPause;
    std::function<bool()> backupSendRestart;
    // Asks the process to quit and waits for it; false when the client holds
    // no process (the client then sets the backup state to 0). Absent: the
    // state is set to 0 and false returned, as a client without a process does.
    std::function<bool()> backupQuit;

    // ---- monitor-plan runner -------------------------------------------------
    // Looks the plan up by name in the monitor scheme and starts it without
    // closing the windows just reopened; false when no task has that name.
    std::function<bool(const QString& name)> restartPlan;
    // The name of the running plan (empty: none).
    std::function<QString()> runningPlanName;

    // ---- pages of later issues -------------------------------------------------
    // Page 1 to 5 (playback, users, devices, business, settings); a page
    // without factory keeps its tab button disabled.
    std::array<std::function<QWidget*(QWidget* parent)>, 6> pageFactories;
    // ---- device pages: LAN search results (dispatcher thread) to the device
    // page; false when it drops them. Absent: dropped.
    std::function<bool(int result, int sdkKey)> deviceSearchResult;

    // ---- clock, bus ------------------------------------------------------------
    std::function<QDateTime()> now;
    // Modules of the router; absent: the program's feature modules.
    ModuleFactory moduleFactory;
    // False: InitBus does not load the plug-in list (a caller loaded it).
    bool loadPlugins = true;
    // Bound of each wait of the close path (milliseconds).
    int closeWaitMs = 15000;
    // Pause between two passes of the manual-recording stop loop (ms).
    int recordStopPassMs = 1000;
};

// The one set of services (CMainWidget::Services() answers the same).
MAINWIDGET_SERVICES& MainWidgetServices();
