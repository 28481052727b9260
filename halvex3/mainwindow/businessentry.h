// The main window's business tab: the business-configuration container.
#pragma once

struct MAINWIDGET_SERVICES;

void InstallBusinessPage(MAINWIDGET_SERVICES& services);
