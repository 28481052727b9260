#include "mainwindow/mainwidget.h"

#include "data/deviceinfo.h"
#include "mainwindow/busdispatcher.h"

CMainWidget* g_pMainWidget = nullptr;

CMainWidget::CMainWidget(CLanguageManage* manager) : CTranslationBase(manager) { g_pMainWidget = this; }

CMainWidget::~CMainWidget() {
    if (g_pMainWidget == this) g_pMainWidget = nullptr;
}

int CMainWidget::PostCommand(CMD_MSG* msg) { return CBusDispatcher::PostCommand(msg); }
void CMainWidget::EmitSetWndBtnState(int window, int button, bool on) {
    EmitSetWndBtnState(window, static_cast<Btn_type_EX>(button), on ? 1 : 0);
}
void CMainWidget::EmitSetWndBtnState(int window, Btn_type_EX button, int on) { emit sig_SetWndBtnState(window, button, on); }
void CMainWidget::EmitSetWndMessage(int window, const QString& text) { emit sig_SetWndMessage(window, text); }
void CMainWidget::EmitRefreshWnd(int window) { emit sig_refreshWnd(window); }
void CMainWidget::EmitRefreshWndBtnStatus(int) {}
void CMainWidget::EmitFreshRtMonitor(int window) { emit sig_freshRtMonitor(window); }
void CMainWidget::EmitStartReconnectTimer() { emit sig_startReconnectTimer(); }
void CMainWidget::EmitShowTipMessage(const QString& text) { emit sig_showTipMessage(text); }
void CMainWidget::EmitSetAudioVoice(int volume) { emit sig_SetAudioVoice(volume); }
void CMainWidget::EmitSetChannelImage(int32_t devId, int channel, int state) { emit sig_SetChannelImage(devId, channel, state); }
void CMainWidget::EmitSetDevImage(int32_t devId, int state, bool flag) { emit sig_SetDevImage(devId, state, flag); }
void CMainWidget::EmitCreateDevChannelItem(int32_t devId, int count) { emit sig_CreateDevChannelItem(devId, count); }
void CMainWidget::EmitUpdateDevice(int32_t devId) { emit sig_UpdateDevice(devId); }
void CMainWidget::EmitInsertDeviceToPlaybackDlg(int32_t devId) { emit sig_insertDeviceToPlaybackDlg(devId, 1); }
void CMainWidget::EmitDelDeviceFromPlaybackDlg(int32_t devId) { emit sig_delDeviceFromPlaybackDlg(devId, 1); }
void CMainWidget::NotifyDeviceLogined(int32_t) {}
void CMainWidget::InsertAlarmInfo(CMD_MSG) {}
void CMainWidget::InsertOperateInfo(CMD_MSG) {}
bool CMainWidget::RTMonitorOnBusNotify(const CMD_MSG&) { return false; }
bool CMainWidget::RTMonitorOnBusReply(const CMD_MSG&, const CMD_MSG&) { return false; }
void CMainWidget::EmitShowAlarmVideoDlg() { emit sig_showAlarmVideoDlg(true); }
void CMainWidget::AlarmVideoHandleAlarm(ALARM_LINK_CONTEXT) {}
void CMainWidget::EmitShowEmap() { emit sig_ShowEmap(); }
void CMainWidget::EmapEmitAlarm(int32_t, int, int, int) {}
void CMainWidget::EmapEmitDeviceAlarm(int32_t, int) {}
bool CMainWidget::RemoteCfgCommandResult(int, int) { return false; }
bool CMainWidget::PlaybackBusReply(const CMD_MSG&, const CMD_MSG&) { return false; }
bool CMainWidget::PlaybackBusNotify(const CMD_MSG&) { return false; }
bool CMainWidget::PlaybackSetWndMessage(int, const QString&) { return false; }
bool CMainWidget::DeviceSearchResult(int, int) { return false; }

int CMainWidget::AddDevice(DEVICE_INFO) { return -1; }
int CMainWidget::ModifyDevice(DEVICE_INFO) { return -1; }
void CMainWidget::DelDevice(DEVICE_INFO) {}
void CMainWidget::EmitBackStatusChange() { emit sig_BackStatusChange(); }
void CMainWidget::SetActiveLiveWnd(int) {}
void CMainWidget::StartBackupProcess(bool) {}
void CMainWidget::ResumeBackupRecord() {}
void CMainWidget::PauseBackupRecord() {}
void CMainWidget::StopAllManualRecords() {}
void CMainWidget::ReleaseAll() {}

void CMainWidget::on_closeBtn_clicked(bool) {}
void CMainWidget::translation() {}
void CMainWidget::translation(LanguageType) {}
void CMainWidget::slot_onActiveWnd(int) {}
void CMainWidget::slot_freshRtMonitor(int) {}
void CMainWidget::slot_changeWndNum(int) {}
void CMainWidget::slot_setVoice(int) {}
void CMainWidget::slot_setDecVoice(int, int) {}
void CMainWidget::slot_ShowAllInfoDlg() {}
void CMainWidget::slot_ShowAlarmPanegrid() {}
void CMainWidget::slot_ShowEmap() {}
void CMainWidget::slot_showTipMessage(QString) {}
void CMainWidget::slot_SendBackUpProgress(int) {}
void CMainWidget::slot_ChangePage(int) {}
void CMainWidget::intPageMonitor(bool) {}
void CMainWidget::SavePreview() {}
void CMainWidget::RestorePreview() {}
