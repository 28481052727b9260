// How the program plugs the playback window in: the page factory of the
// playback tab, and the calls the main window's dispatcher makes for the
// playback replies and notifications (false while no dialog exists).
#pragma once

#include "logic/busmsg.h"

#include <QString>

struct MAINWIDGET_SERVICES;

// Fills the playback tab's page factory: the dialog is made with the main
// window as parent and connected to its device signals and page switch.
void InstallPlaybackPage(MAINWIDGET_SERVICES& services);

// Dispatcher thread: hand the message to the dialog, which takes it over on
// the GUI thread.
bool PlaybackDlgBusReply(const CMD_MSG& request, const CMD_MSG& reply);
bool PlaybackDlgBusNotify(const CMD_MSG& msg);
bool PlaybackDlgSetWndMessage(int window, const QString& text);
