// What the program's entry needs of the main window: build it with the
// services of the running program, wake it on a second start, show it and
// bring the saved live layout back.
#pragma once

#include "app/programentry.h"

// The program's entry steps with the main window filled in.
halvex3::PROGRAM_ENTRY MainWindowEntry();

class CClient;
class QCoreApplication;
class QWidget;
struct MAINWIDGET_SERVICES;

// The window's services over the backup client and the plan runner (the
// other members as CMainWidget::Services() holds them).
MAINWIDGET_SERVICES MainWindowServices(CClient* client);
// The live page's plan list over the user's monitor scheme and the runner,
// sharing the running plan's name with the window's services.
void InstallPlanTaskOps();
// Shows the window normally again each time a second start wakes the program
// (nothing when the application is not the single-instance one).
void BringBackOnWake(QCoreApplication* app, QWidget* window);
