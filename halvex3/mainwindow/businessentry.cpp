/*
 * Registers the business tab. It keeps any e-map page factory already set and otherwise installs
 * the map editor, installs the TV-wall and plan pages, then registers the business-configuration
 * container's factory.
 */
#include "mainwindow/businessentry.h"

#include "business/busmanagepage.h"
#include "business/tvwallentry.h"
#include "business/planpagetools.h"
#include "emap/emapentry.h"
#include "mainwindow/mainwidget.h"

void InstallBusinessPage(MAINWIDGET_SERVICES& services)
{
    // The container's e-map option holds the map editor.
    if (!BusPageFactories().emapPage)
        BusPageFactories().emapPage = CreateEMapEditPage;
    InstallTvWallPages();
    InstallPlanPages();
    services.pageFactories[CMainWidget::PageBusiness] = [](QWidget* parent) -> QWidget* {
        return new CBusManagePage(parent);
    };
}
