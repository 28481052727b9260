// The main window's device and settings pages.
#pragma once

struct MAINWIDGET_SERVICES;

// Gives the main window its device page: the tab's factory and the
// dispatcher's relay of LAN search results.
void InstallDeviceManagePage(MAINWIDGET_SERVICES& services);

// Gives the main window its settings page.
void InstallSystemManagePage(MAINWIDGET_SERVICES& services);
