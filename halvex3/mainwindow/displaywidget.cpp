#include "mainwindow/displaywidget.h"

CDisplayWidget::CDisplayWidget(QWidget* parent) : QWidget(parent) {}
CDisplayWidget::~CDisplayWidget() { m_reconnectTimer.stop(); }
void CDisplayWidget::SetAudioButton(int, bool) {}
void CDisplayWidget::SetRecordButton(int, bool) {}
void CDisplayWidget::SetVolumeSlider(int) {}
QString CDisplayWidget::MakeCaptureFileName(int, int*) { return {}; }
void CDisplayWidget::setPageNum(int) {}
void CDisplayWidget::onWndNumberChanged(int) {}
void CDisplayWidget::slot_setActiveWnd(int) {}
void CDisplayWidget::slot_OnWndBtnClicked(int, Btn_type_EX) {}
void CDisplayWidget::slot_refreshWnd(int) {}
void CDisplayWidget::slot_TimerOut() {}
void CDisplayWidget::slot_startReconnectTimer() {}
void CDisplayWidget::slot_SetWndBtnState(int, Btn_type_EX, int) {}
void CDisplayWidget::slot_SetMessage(int, QString) {}
void CDisplayWidget::refreshWndStatus(CPlayWndInfo*) {}
