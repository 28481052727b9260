/*
 * Registers the business page's factory in the main widget's page table, under its page key.
 */
#include "business/businessentry.h"

#include "business/busmanagepage.h"
#include "mainwindow/mainwidget.h"

void InstallBusinessPage(MAINWIDGET_SERVICES& services)
{
    services.pageFactories[CMainWidget::PageBusiness] = [](QWidget* parent) -> QWidget* {
        return new CBusManagePage(parent);
    };
}
