#include "mainwindow/ptzcontralwidget.h"

PTZContralWidget::PTZContralWidget(QWidget* parent) : QFrame(parent) {}
PTZContralWidget::~PTZContralWidget() = default;
void PTZContralWidget::SetActiveWnd(int) {}
int PTZContralWidget::OnBusReply(CMD_MSG*, CMD_MSG*) { return 0; }
