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
#include "logic/mainwidgetservices.h"
#include "logic/logicmdl.h"
#include "base/language.h"

#include <panegrid.h>

#include <QDateTime>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QEvent;
class QCloseEvent;
class QMouseEvent;
class QTimerEvent;
class QToolButton;
class CBusDispatcher;
class CDisplayWidget;
class CRTMonitorOption;
class CAlarmVideoDlg;
// ---- alarm notices ----
class CAlarmNoticeWidget;
class CAlarmNoticeBar;
// ---- end alarm notices ----
class CSubRemoteCfg;
struct DEVICE_INFO;
class CPlayWndInfo;
struct CMainWidgetForm;
// ---- e-map ----
class CEMapDlg;
// ---- end e-map ----

class CMainWidget : public CTranslationBase, public CMainWindowOps {
    Q_OBJECT
public:
    // Page numbers of the tab buttons.
    enum Page { PageMonitor = 0, PagePlayback, PagePersonnel, PageDevice, PageBusiness, PageSystem, PageCount };
    static constexpr int kRestartExitCode = 773;

    // The services of windows built from now on.
    static void SetServices(MAINWIDGET_SERVICES services);
    static MAINWIDGET_SERVICES& Services();
    // Top-left corner that centres `window` on `available`, never above or
    // left of it.
    static QPoint CentredPosition(const QRect& available, const QSize& window);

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
    int AddDevice(DEVICE_INFO info) override;
    int ModifyDevice(DEVICE_INFO info) override;
    void DelDevice(DEVICE_INFO info) override;
    void SendBackUpProgress(int command) override;
    void Restart() override;

    // ---- the rest of the signal surface -------------------------------------
    void EmitSetWndBtnState(int window, Btn_type_EX button, int on);
    void EmitBackStatusChange();
    void SetActiveLiveWnd(int window);
    void StartBackupProcess(bool withTimeRecord);
    void ResumeBackupRecord();
    void PauseBackupRecord();

    // Posts 158 for every channel still recording by hand, pass after pass,
    // until none is left or the close wait bound has passed. False on timeout.
    bool StopAllManualRecords();
    void ReleaseAll();

    // One tick of the clock: the time in the title strip and the daily time
    // synchronisation (the window's one-second timer calls it).
    void ClockTick();

    // Pages, null until first shown.
    CDisplayWidget* DisplayWidget() const { return m_pDisplayWidget; }
    CRTMonitorOption* RTMonitorOption() const { return m_pRTMonitorOption; }
    CAlarmVideoDlg* AlarmVideoDlg() const { return m_pAlarmVideoDlg; }
    // ---- alarm notices ----
    CAlarmNoticeWidget* AlarmNoticeWidget() const { return m_pAlarmNoticeWidget; }
    CAlarmNoticeBar* AlarmNoticeBar() const { return m_pAlarmNoticeBar; }
    // ---- end alarm notices ----
    QWidget* Page(int page) const;
    CSubRemoteCfg* RemoteCfgPage() const { return m_pRemoteCfg; }
    QWidget* CurrentPage() const { return m_pCurPage; }
    QWidget* CurrentOption() const { return m_pCurOption; }
    QToolButton* TabButton(int page) const;
    QToolButton* CurrentTabButton() const { return m_pCurTabButton; }
    const CMainWidgetForm* Form() const { return m_ui; }
    bool IsFullScreenMode() const { return m_bFullScreen; }
    // What the clock shows (empty before the first tick).
    QString ClockText() const { return m_clockText; }
    QRect NormalGeometry() const { return m_normalGeometry; }

    // ---- e-map ----
    // The viewer, created hidden with the window; its alarm entries are
    // called from the dispatcher thread.
    CEMapDlg* EMapDlg() const { return m_pEMapDlg.load(); }
    // The tools panel's request: the viewer sized like this window and shown
    // (created first when there is none).
    void ShowEMapFromTools();
    // ---- end e-map ----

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
    // The alarm pop-up's window (0 to 8).
    void sig_SetAlarmWndMessage(int window, QString text);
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
    void slot_ShowPlaybackDlg();

    void intPageMonitor(bool checked);
    void intPlayback(bool checked);
    void intPagePersManage(bool checked);
    void intPageDevManage(bool checked);
    void intPageBusManage(bool checked);
    void intPageSysManage(bool checked);
    // ---- remote configuration: the host page, made on first use ----
    void intPageRemoteCfg(ulong devId = 0);
    void slot_ShowRemoteConfigure(DEVICE_INFO* info);
    // ---- end remote configuration ----

    void on_m_btnFullScreen_clicked(bool full);
    void on_Minibtn_clicked();
    void on_maxBtn_clicked(bool checked);

    void SavePreview();
    void RestorePreview();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void InitWindow();
    void InitMembers();
    void InitBus();
    void ConnectPages();
    void SwitchTabButton(QToolButton* button);
    void PutOption(QWidget* widget);
    void PutPage(QWidget* widget);
    void ShowManagePage(int page);
    bool PageAllowed(int page) const;
    void PlaceCornerWidgets();
    void Warning(const QString& titleKey, const QString& textKey);
    QDateTime Now() const;
    void FillRecord(const CMD_MSG& msg, uint8_t alarmMarker, long* id);

    CMainWidgetForm* m_ui = nullptr;
    std::array<QToolButton*, PageCount> m_tabButtons{};
    QWidget* m_pCurOption = nullptr;
    QWidget* m_pCurPage = nullptr;
    CRTMonitorOption* m_pRTMonitorOption = nullptr;
    CDisplayWidget* m_pDisplayWidget = nullptr;
    // Pages of later issues (index = page number; 0 unused), null until built.
    std::array<QWidget*, PageCount> m_pages{};
    QToolButton* m_pCurTabButton = nullptr;
    CAlarmVideoDlg* m_pAlarmVideoDlg = nullptr;
    // ---- alarm notices ----
    CAlarmNoticeWidget* m_pAlarmNoticeWidget = nullptr;
    CAlarmNoticeBar* m_pAlarmNoticeBar = nullptr;
    // ---- end alarm notices ----
    // ---- e-map ----
    std::atomic<CEMapDlg*> m_pEMapDlg{nullptr};
    // ---- end e-map ----
    CSubRemoteCfg* m_pRemoteCfg = nullptr;  // remote configuration
    std::unique_ptr<CBusDispatcher> m_dispatcher;
    QRect m_normalGeometry;
    bool m_bFullScreen = false;
    bool m_bUserFolderMissing = false;
    bool m_bReleased = false;
    int m_clockTimer = 0;
    QDateTime m_lastTick;
    QString m_clockText;
    MAINWIDGET_SERVICES m_services;
};

// The main window, valid from the start of its construction until its
// destruction; null otherwise.
extern CMainWidget* g_pMainWidget;
