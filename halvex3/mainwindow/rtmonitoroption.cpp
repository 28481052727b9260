#include "mainwindow/rtmonitoroption.h"

CRTMonitorOption::CRTMonitorOption(QWidget* parent) : QScrollArea(parent) {}
CRTMonitorOption::~CRTMonitorOption() = default;
void CRTMonitorOption::ChangeWndNum(int count) { emit sig_ChangeWndNum(count); }
void CRTMonitorOption::OnActiveWndChanged(int) {}
int CRTMonitorOption::OnBusNotify(CMD_MSG*) { return 0; }
int CRTMonitorOption::OnBusReply(CMD_MSG*, CMD_MSG*) { return 0; }
