/*
 * Registers a factory in the main window's page table that builds the personnel management page as
 * a child of the given parent.
 */
#include "mainwindow/userpagesentry.h"

#include "mainwindow/mainwidget.h"
#include "manage/personnelmanagepage.h"

void InstallUserPages(MAINWIDGET_SERVICES& services)
{
    services.pageFactories[CMainWidget::PagePersonnel] = [](QWidget* parent) -> QWidget* {
        return new CPersonnelManagePage(parent);
    };
}
