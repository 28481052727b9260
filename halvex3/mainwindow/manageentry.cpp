/*
 * Registers the page factories for the device and settings tabs in the main window's services, so
 * each page is built on demand with the parent it is given.
 */
#include "mainwindow/manageentry.h"

#include "mainwindow/mainwidget.h"
#include "manage/devicemanagepage.h"
#include "manage/systemmanagepage.h"

void InstallDeviceManagePage(MAINWIDGET_SERVICES& services)
{
    services.pageFactories[CMainWidget::PageDevice] = [](QWidget* parent) -> QWidget* {
        return new CDeviceManagePage(parent);
    };
    // The device page also supplies the static relay for LAN search results.
    services.deviceSearchResult = &CDeviceManagePage::RelaySearchResult;
}

void InstallSystemManagePage(MAINWIDGET_SERVICES& services)
{
    services.pageFactories[CMainWidget::PageSystem] = [](QWidget* parent) -> QWidget* {
        return new CSystemManagePage(parent);
    };
}
