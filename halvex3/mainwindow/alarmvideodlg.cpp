#include "mainwindow/alarmvideodlg.h"

CAlarmVideoDlg::CAlarmVideoDlg(QWidget* parent) : QDialog(parent) {}
CAlarmVideoDlg::~CAlarmVideoDlg() = default;
int CAlarmVideoDlg::HandleAlarm(ALARM_LINK_CONTEXT) { return -1; }
void CAlarmVideoDlg::StopTimer() {}
void CAlarmVideoDlg::CloseAlarmWnd(int) {}
void CAlarmVideoDlg::slot_OnWndBtnClicked(int, Btn_type_EX) {}
