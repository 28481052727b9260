// The one top-level window of the program after the login: title strip with
// clock and window buttons, the six page tabs, the side-panel area, the page
// area and the status strip. It is also the GUI end of the logic bus: it
// posts commands, runs the dispatcher thread, and turns module results into
// Qt signals to its pages (CMainWindowOps is the face the logic layer sees).
//
// Threads: built, shown, closed and destroyed on the GUI thread. The Emit
// methods, the insertion methods and the device methods may run on any
// thread; they touch no widget and only emit signals, which reach the pages
// queued. Signals that concern the device tree carry the device identifier,
// not a tree item: the tree finds its node on the GUI thread, so a device
// deleted meanwhile leaves nothing dangling.
#pragma once

#include "logic/mainwindowops.h"
#include "shell/language.h"

#include <panegrid.h>

#include <QRect>
#include <QString>

#include <memory>

class QToolButton;
class CBusDispatcher;
class CDisplayWidget;
class CRTMonitorOption;
class CAlarmVideoDlg;
struct DEVICE_INFO;
class CPlayWndInfo;

class CMainWidget : public CTranslationBase, public CMainWindowOps {
    Q_OBJECT
public:
    explicit CMainWidget(CLanguageManage* manager);
    ~CMainWidget() override;

    // ---- CMainWindowOps ---------------------------------------------------
    int PostCommand(CMD_MSG* msg) override;
    void EmitSetWndBtnState(int window, int button, bool on) override;
    void EmitSetWndMessage(int window, const QString& text) override;
    void EmitRefreshWnd(int window) override;
    void EmitRefreshWndBtnStatus(int window) override;
    void EmitFreshRtMonitor(int window) override;
    void EmitStartReconnectTimer() override;
    void EmitShowTipMessage(const QString& text) override;
    void EmitSetAudioVoice(int volume) override;
    void EmitSetChannelImage(int32_t devId, int channel, int state) override;
    void EmitSetDevImage(int32_t devId, int state, bool flag) override;
    void EmitCreateDevChannelItem(int32_t devId, int channelCount) override;
    void EmitUpdateDevice(int32_t devId) override;
    void EmitInsertDeviceToPlaybackDlg(int32_t devId) override;
    void EmitDelDeviceFromPlaybackDlg(int32_t devId) override;
    void NotifyDeviceLogined(int32_t devId) override;
    void InsertAlarmInfo(CMD_MSG msg) override;
    void InsertOperateInfo(CMD_MSG msg) override;
    bool RTMonitorOnBusNotify(const CMD_MSG& msg) override;
    bool RTMonitorOnBusReply(const CMD_MSG& request, const CMD_MSG& reply) override;
    void EmitShowAlarmVideoDlg() override;
    void AlarmVideoHandleAlarm(ALARM_LINK_CONTEXT context) override;
    void EmitShowEmap() override;
    void EmapEmitAlarm(int32_t devId, int channel, int alarmType, int alarmState) override;
    void EmapEmitDeviceAlarm(int32_t devId, int ignored) override;
    bool RemoteCfgCommandResult(int seqNo, int result) override;
    bool PlaybackBusReply(const CMD_MSG& request, const CMD_MSG& reply) override;
    bool PlaybackBusNotify(const CMD_MSG& msg) override;
    bool PlaybackSetWndMessage(int window, const QString& text) override;
    bool DeviceSearchResult(int result, int sdkKey) override;

    // ---- devices (device-add page) -----------------------------------------
    int AddDevice(DEVICE_INFO info);
    int ModifyDevice(DEVICE_INFO info);
    void DelDevice(DEVICE_INFO info);

    // ---- the rest of the signal surface -------------------------------------
    void EmitSetWndBtnState(int window, Btn_type_EX button, int on);
    void EmitBackStatusChange();
    void SetActiveLiveWnd(int window);
    void StartBackupProcess(bool withTimeRecord);
    void ResumeBackupRecord();
    void PauseBackupRecord();

    void StopAllManualRecords();
    void ReleaseAll();

    // Pages, null until first shown.
    CDisplayWidget* DisplayWidget() const { return m_pDisplayWidget; }
    CRTMonitorOption* RTMonitorOption() const { return m_pRTMonitorOption; }
    CAlarmVideoDlg* AlarmVideoDlg() const { return m_pAlarmVideoDlg; }

signals:
    void sig_AddDevice(long lDevID);
    void sig_DelDevice(long lDevID, int nDevType);
    void sig_UpdateDevice(long lDevID);
    void sig_DelDevTreeItem(long lDevID, bool removeNode);
    void sig_SetDevImage(long lDevID, int state, bool ipc);
    void sig_CreateDevChannelItem(long lDevID, int channelCount);
    void sig_SetChannelImage(long lDevID, int channel, int state);
    void sig_refreshWnd(int window);
    void sig_startReconnectTimer();
    void sig_showAlarmVideoDlg(bool show);
    void sig_insertDeviceToPlaybackDlg(long lDevID, int kind);
    void sig_delDeviceFromPlaybackDlg(long lDevID, int kind);
    void sig_InsertAlarmInfo(long recordId);
    void sig_InsertOperateInfo(long recordId, QString text);
    void sig_SetWndBtnState(int window, Btn_type_EX button, int on);
    void sig_SetWndMessage(int window, QString text);
    void sig_freshRtMonitor(int window);
    void sig_SetAudioVoice(int volume);
    void sig_BackStatusChange();
    void sig_ShowEmap();
    void sig_RefreshWndBtnStatus(CPlayWndInfo* slot);
    void sig_showTipMessage(QString text);
    void sig_ShowbusPage();

public slots:
    void on_closeBtn_clicked(bool restart = false);
    void translation();
    void translation(LanguageType type) override;

    void slot_onActiveWnd(int window);
    void slot_freshRtMonitor(int window);
    void slot_changeWndNum(int count);
    void slot_setVoice(int volume);
    void slot_setDecVoice(int window, int volume);
    void slot_ShowAllInfoDlg();
    void slot_ShowAlarmPanegrid();
    void slot_ShowEmap();
    void slot_showTipMessage(QString text);
    void slot_SendBackUpProgress(int command);
    void slot_ChangePage(int page);

    void intPageMonitor(bool checked);

    void SavePreview();
    void RestorePreview();

private:
    std::unique_ptr<CBusDispatcher> m_dispatcher;
    CDisplayWidget* m_pDisplayWidget = nullptr;
    CRTMonitorOption* m_pRTMonitorOption = nullptr;
    CAlarmVideoDlg* m_pAlarmVideoDlg = nullptr;
};

// The main window, valid from the start of its construction until its
// destruction; null otherwise.
extern CMainWidget* g_pMainWidget;
