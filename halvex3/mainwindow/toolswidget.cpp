#include "mainwindow/toolswidget.h"

CToolsWidget::CToolsWidget(QWidget* parent) : QWidget(parent) {}
CToolsWidget::~CToolsWidget() = default;
void CToolsWidget::SetActiveWnd(int) {}
int CToolsWidget::OnBusNotify(CMD_MSG*) { return 0; }
