#include "mainwindow/devicetreewidget.h"

CDeviceTreeWidget::CDeviceTreeWidget(QWidget* parent) : QWidget(parent) {}
CDeviceTreeWidget::~CDeviceTreeWidget() = default;
int CDeviceTreeWidget::OnDeviceStatusNotify(CMD_MSG*) { return 0; }
int CDeviceTreeWidget::OnLogoutReply(CMD_MSG*, CMD_MSG*) { return 0; }
void CDeviceTreeWidget::slot_AddDevice(long) {}
void CDeviceTreeWidget::slot_UpdateDevice(long) {}
void CDeviceTreeWidget::slot_DeleteDevTreeItem(long, bool) {}
void CDeviceTreeWidget::slot_SetDevImage(long, int, bool) {}
void CDeviceTreeWidget::slot_CreateDevChannelItem(long, int) {}
void CDeviceTreeWidget::slot_SetChannelImage(long, int, int) {}
