// Hands the user-management page to the main window's page factories.
#pragma once

struct MAINWIDGET_SERVICES;

void InstallUserPages(MAINWIDGET_SERVICES& services);
