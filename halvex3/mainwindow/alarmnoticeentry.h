// Builds the information dialog and the notice bar of a main window and
// wires them to its notice and device signals.
#pragma once

class CMainWidget;
class CAlarmNoticeWidget;
class CAlarmNoticeBar;
class QWidget;

struct ALARM_NOTICE_WIDGETS {
    CAlarmNoticeWidget* dialog = nullptr;  // hidden, child of the window
    CAlarmNoticeBar* bar = nullptr;        // inside `strip`, rolling
};

// The bar fills `strip` (given a layout when it has none); its press shows
// the dialog through the window's slot_ShowAllInfoDlg.
ALARM_NOTICE_WIDGETS InstallAlarmNotices(CMainWidget* window, QWidget* strip);
