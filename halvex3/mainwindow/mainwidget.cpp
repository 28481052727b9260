/*
 * The client's main window builds its tab pages on first use and owns the live display widget, the
 * real-time monitor panel and the alarm video dialog. It turns the logic layer's CMainWindowOps
 * calls into Qt signals for those widgets. Construction registers the window as g_pMainWidget and
 * as the ops instance, then starts the bus dispatcher before loading modules. Closing stops manual
 * recordings within a bounded wait, and ReleaseAll tears down handlers, the dispatcher and
 * singletons. A one-second timer drives the clock and the daily device time synchronisation.
 */
#include "mainwindow/mainwidget.h"
#include "base/translatedbox.h"
#include "mainwindow/playbackentry.h"  // playback

#include "mainwindow/alarmnoticeentry.h"  // alarm notices
#include "alarm/alarmnoticewidget.h"  // alarm notices

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/deviceinfo.h"
#include "data/devicetreemodel.h"
#include "data/storyageinfodb.h"
// ---- e-map ----
#include "emap/emapdlg.h"
#include "emap/emapentry.h"
// ---- end e-map ----
#include "logic/alarmhandle.h"
#include "logic/configurehandle.h"
#include "logic/playbackhandle.h"
#include "logic/realplayhandle.h"
#include "logic/operationnotice.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/alarmvideodlg.h"
#include "mainwindow/busdispatcher.h"
#include "mainwindow/devicetreewidget.h"
#include "mainwindow/displaywidget.h"
#include "mainwindow/mainwidgetform.h"
#include "mainwindow/rtmonitoroption.h"
#include "media/decodechannelmanager.h"
#include "media/newplayer.h"
#include "media/audiocollection.h"  // playback and talk
#include "media/sdkmanager.h"
#include "manage/userdevicemodel.h"
#include "manage/subremotecfg.h"
#include "base/globalfunc.h"
#include "base/messagebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLCDNumber>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimerEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <chrono>
#include <cstring>
#include <thread>

CMainWidget* g_pMainWidget = nullptr;

// Off unless switched on (QT_LOGGING_RULES="halvex.mainwidget.debug=true").
Q_LOGGING_CATEGORY(lcMainWidget, "halvex.mainwidget", QtWarningMsg)

namespace {

// One process-wide store lets SetServices run before the window exists; the constructor takes
// m_services from it.
MAINWIDGET_SERVICES& ServiceStore()
{
    return MainWidgetServices();
}

// Indexed by page number, so the order must match the page constants and the m_tabButtons list in
// InitMembers.
constexpr const char* kTabKeys[CMainWidget::PageCount] = {"Tab.Monitor",       "Tab.Playback", "Tab.UserManage",
                                                          "Tab.DeviceManage", "Tab.Business", "Tab.SystemManage"};

} // namespace

void CMainWidget::SetServices(MAINWIDGET_SERVICES services)
{
    ServiceStore() = std::move(services);
}

MAINWIDGET_SERVICES& CMainWidget::Services()
{
    return ServiceStore();
}

// ---- construction ----------------------------------------------------------------

CMainWidget::CMainWidget(CLanguageManage* manager)
    : CTranslationBase(manager), m_ui(new CMainWidgetForm), m_services(ServiceStore())
{
    // Set before setupUi and InitWindow, because pages built inside InitWindow may reach the
    // window through g_pMainWidget or livepage::Ops.
    g_pMainWidget = this;
    // The pages built below reach the window through the logic layer's face.
    CMainWindowOps::SetInstance(this);
    m_ui->setupUi(this);
    // Queued signals carry these across threads.
    qRegisterMetaType<Btn_type_EX>("Btn_type_EX");
    qRegisterMetaType<CPlayWndInfo*>("CPlayWndInfo*");
    InitWindow();

    // The window is frameless, so the form draws its own title strip. That is why the window
    // controls are connected by hand and changeEvent reroutes a system maximise.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(CentredPosition(screen->availableGeometry(), size()));
    m_ui->m_topWidget->installEventFilter(this);

    // The dispatcher runs before the modules so that nothing they report
    // waits; it reaches the controllers and this window's operations.
    m_dispatcher = std::make_unique<CBusDispatcher>(this, ControllerReceivers());
    m_dispatcher->Start();

    // InitBus registers CBusDispatcher::OnModuleMessage as the module callback, so it must come
    // after the dispatcher has started.
    InitBus();
    // The id tells clock ticks apart in timerEvent, and ReleaseAll kills the timer by it. 0 means
    // no timer is running.
    m_clockTimer = startTimer(1000);

    // Process-wide objects the pages rely on.
    CMyDeviceListModel* devices = CMyDeviceListModel::GetInstance();
    NewPlayer::GetInstance();
    // ---- playback and talk: the Qt microphone service, made on this thread ----
    CAudioCollection::GetInstance();
    // ---- end playback and talk ----
    connect(this, &CMainWidget::sig_AddDevice, devices, &CMyDeviceListModel::slot_AddDevice);
    connect(this, &CMainWidget::sig_DelDevice, devices, &CMyDeviceListModel::slot_DelDevice);
    connect(this, &CMainWidget::sig_UpdateDevice, devices, &CMyDeviceListModel::slot_UpDateDevice);
    // ---- user pages: the rights tree follows the device list ----
    CUserDeviceModel* rights = CUserDeviceModel::GetInstance();
    connect(this, &CMainWidget::sig_AddDevice, rights, &CUserDeviceModel::slot_AddDevice);
    connect(this, &CMainWidget::sig_DelDevice, rights, &CUserDeviceModel::slot_DelDevice);
    connect(this, &CMainWidget::sig_UpdateDevice, rights, &CUserDeviceModel::slot_UpDateDevice);
    // ---- end user pages ----
    // The device-tree models follow the same signals through the relay.
    CDeviceTreeRelay* relay = CDeviceTreeRelay::Instance();
    connect(this, &CMainWidget::sig_AddDevice, relay, &CDeviceTreeRelay::sig_AddDevice);
    connect(this, &CMainWidget::sig_DelDevice, relay, &CDeviceTreeRelay::sig_DelDevice);
    connect(this, &CMainWidget::sig_UpdateDevice, relay, &CDeviceTreeRelay::sig_UpdateDevice);
    CConfigureHandle* configure = CConfigureHandle::GetInstance();
    connect(configure, &CConfigureHandle::sig_RefreshChannelName, relay, &CDeviceTreeRelay::sig_RefreshChannelName,
            Qt::UniqueConnection);
    connect(configure, &CConfigureHandle::sig_deviceLogined, relay, &CDeviceTreeRelay::sig_deviceLogined,
            Qt::UniqueConnection);
    connect(this, &CMainWidget::sig_SetAudioVoice, this, &CMainWidget::slot_setVoice);
    connect(this, &CMainWidget::sig_showTipMessage, this, &CMainWidget::slot_showTipMessage);
    // m_pDisplayWidget exists only if InitWindow reached intPageMonitor. When the user folder is
    // missing it stays null and these connections are skipped.
    if (m_pDisplayWidget)
        connect(this, &CMainWidget::sig_RefreshWndBtnStatus, m_pDisplayWidget, &CDisplayWidget::refreshWndStatus);
    if (m_pRTMonitorOption)
        connect(m_pRTMonitorOption, &CRTMonitorOption::sig_ShowAlarmPanegrid, this,
                &CMainWidget::slot_ShowAlarmPanegrid);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CMainWidget::SavePreview);
    // The flag starts false, but translation() already read it during InitWindow.
    m_bFullScreen = false;

    CDataManage* store = CDataManage::GetInstance();
    // StartBackupProcess does nothing unless the backup state is 0 and a backupStart service is
    // given; the status signal is emitted either way.
    StartBackupProcess(store->GetConfig().StartRecordPlan);
    CStoryageInfoDB::GetInstance();

    // The name may fill the record's text; the cut keeps whole characters.
    CMD_MSG login = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    halvex3::FillOperationNotice(&login, QStringLiteral("[") + store->GetUserName() + QStringLiteral("]") +
                                             Text("Tip.Login System"),
                                 Now().toSecsSinceEpoch());
    InsertOperateInfo(login);
}

CMainWidget::~CMainWidget()
{
    // This may run again after on_closeBtn_clicked already ran it. A pass that finds no recording
    // returns at once.
    StopAllManualRecords();
    // ReleaseAll guards itself with m_bReleased, so a second call does nothing.
    ReleaseAll();
    delete m_ui;
    m_ui = nullptr;
    if (g_pMainWidget == this)
        g_pMainWidget = nullptr;
}

// Example: an available area of 0,0 1920x1040 and a 1280x800 window give (320, 120). A window
// wider than the screen would get an offset left of the area, and max clamps it to the area's left
// edge.
QPoint CMainWidget::CentredPosition(const QRect& available, const QSize& window)
{
    const int x = std::max(available.left(), available.left() + (available.width() - window.width()) / 2);
    const int y = std::max(available.top(), available.top() + (available.height() - window.height()) / 2);
    return {x, y};
}

// Runs first in InitWindow so that the null checks on these pointers hold until the pages are
// built.
void CMainWidget::InitMembers()
{
    m_tabButtons = {m_ui->tabpage_Monitor,   m_ui->tabpage_PlayBack,       m_ui->tabpage_PersonnelManage,
                    m_ui->tabpage_DevManage, m_ui->tabpage_BusinessManage, m_ui->tabpage_SystemManage};
    m_pages.fill(nullptr);
    m_pRTMonitorOption = nullptr;
    m_pDisplayWidget = nullptr;
    m_pAlarmVideoDlg = nullptr;
}

void CMainWidget::InitWindow()
{
    InitMembers();
    translation();
    CDataManage* store = CDataManage::GetInstance();
    const QString language = store->GetConfig().Language;
    // A missing logo leaves the area empty.
    const QString logo = halvex3::ProgramDir() + QStringLiteral("/../Resources/NVRLogoText_") + language +
                         QStringLiteral(".png");
    // Only an existing file is set as the background, so a missing logo never yields a broken
    // style sheet.
    if (QFileInfo::exists(logo))
        m_ui->TextLogoWidget->setStyleSheet(QStringLiteral("QWidget{background-image:url(%1);}").arg(logo));

    // The window controls, by the names of their buttons.
    connect(m_ui->closeBtn, &QToolButton::clicked, this, [this] { on_closeBtn_clicked(false); });
    connect(m_ui->Minibtn, &QToolButton::clicked, this, &CMainWidget::on_Minibtn_clicked);
    connect(m_ui->maxBtn, &QToolButton::clicked, this, &CMainWidget::on_maxBtn_clicked);
    connect(m_ui->m_btnFullScreen, &QToolButton::clicked, this, &CMainWidget::on_m_btnFullScreen_clicked);

    // Pages of later issues stay disabled until their factory is given.
    for (int page = PagePlayback; page < PageCount; ++page)
        m_tabButtons[page]->setEnabled(bool(m_services.pageFactories[page]));

    const QString userRoot = halvex3::UserRootDir();
    // With no user folder the window stays a shell. No alarm notices, monitor page, tab
    // connections or alarm video dialog are made, and intPageMonitor refuses to run later.
    if (!QDir(userRoot).exists()) {
        m_bUserFolderMissing = true;
        Warning("System.Prompt", "Tip.Can't find the user!");
        return;
    }
    // ---- alarm notices ----
    {
        const ALARM_NOTICE_WIDGETS notices = InstallAlarmNotices(this, m_ui->statusBar);
        m_pAlarmNoticeWidget = notices.dialog;
        m_pAlarmNoticeBar = notices.bar;
    }
    // ---- end alarm notices ----
    QSettings global(halvex3::GlobalConfigPath(), QSettings::IniFormat);
    setWindowTitle(global.value(QStringLiteral("Basic/Title")).toString());
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon/icon.png")));

    // Setting the current tab to Monitor first makes SwitchTabButton only check it, without
    // swapping fonts.
    m_pCurTabButton = m_ui->tabpage_Monitor;
    intPageMonitor(true);

    m_pAlarmVideoDlg = new CAlarmVideoDlg(this);
    // ---- e-map ----
    m_pEMapDlg = CreateEMapViewer(this);
    // ---- end e-map ----

    connect(m_ui->tabpage_Monitor, &QToolButton::clicked, this, &CMainWidget::intPageMonitor);
    connect(m_ui->tabpage_PlayBack, &QToolButton::clicked, this, &CMainWidget::intPlayback);
    connect(m_ui->tabpage_PersonnelManage, &QToolButton::clicked, this, &CMainWidget::intPagePersManage);
    connect(m_ui->tabpage_DevManage, &QToolButton::clicked, this, &CMainWidget::intPageDevManage);
    connect(m_ui->tabpage_BusinessManage, &QToolButton::clicked, this, &CMainWidget::intPageBusManage);
    connect(m_ui->tabpage_SystemManage, &QToolButton::clicked, this, &CMainWidget::intPageSysManage);

    // ConnectPages captures m_pAlarmVideoDlg and m_pDisplayWidget, so it must run after both are
    // built.
    ConnectPages();

    // Admins see every tab. Other users lose personnel management, and playback and device
    // management follow their rights.
    if (!store->IsAdmin()) {
        m_ui->tabpage_PersonnelManage->hide();
        m_ui->tabpage_PlayBack->setVisible(store->HasRight(CDataManage::RightPlayback));
        m_ui->tabpage_DevManage->setVisible(store->HasRight(CDataManage::RightDeviceManage));
    }
}

void CMainWidget::ConnectPages()
{
    if (m_pDisplayWidget) {
        connect(this, &CMainWidget::sig_refreshWnd, m_pDisplayWidget, &CDisplayWidget::slot_refreshWnd);
        connect(this, &CMainWidget::sig_startReconnectTimer, m_pDisplayWidget,
                &CDisplayWidget::slot_startReconnectTimer);
        connect(this, &CMainWidget::sig_SetWndBtnState, m_pDisplayWidget, &CDisplayWidget::slot_SetWndBtnState);
        connect(this, &CMainWidget::sig_SetWndMessage, m_pDisplayWidget, &CDisplayWidget::slot_SetMessage);
    }
    connect(this, &CMainWidget::sig_showAlarmVideoDlg, this, &CMainWidget::slot_ShowAlarmPanegrid);
    // The dialog is the context object, so the connection ends when the dialog is destroyed.
    // Windows arrive already counted from the dialog's first pane.
    connect(this, &CMainWidget::sig_SetAlarmWndMessage, m_pAlarmVideoDlg,
            [dlg = m_pAlarmVideoDlg](int window, const QString& text) {
                if (CPanegrid* panes = dlg->Panegrid())
                    panes->SetMessage(window, text);
            });
    connect(this, &CMainWidget::sig_freshRtMonitor, this, &CMainWidget::slot_freshRtMonitor);
    connect(this, &CMainWidget::sig_ShowEmap, this, &CMainWidget::slot_ShowEmap);
}

void CMainWidget::InitBus()
{
    // Plugins load only when the services ask for it, which also decides whether ReleaseAll
    // releases the SDK manager.
    if (m_services.loadPlugins)
        CSDKManager::GetInstance()->LoadAll();
    CDecodeChannelManager* channels = CDecodeChannelManager::GetInstance();
    channels->CreateChannels(80);
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // A logic module is made only when a module factory is given. Without one, the registry may
    // have no module, and the callback below is skipped.
    if (m_services.moduleFactory)
        registry->SetLogicMdl(new CLogicMdl(m_services.moduleFactory));
    if (CLogicMdl* logic = registry->GetLogicMdl())
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, this);
}

void CMainWidget::Warning(const QString& titleKey, const QString& textKey)
{
    halvex3::WarnKeys(this, titleKey, textKey);
}

QDateTime CMainWidget::Now() const
{
    // The services' clock, when set, replaces the system clock for the tip stamps, the login
    // notice and the clock tick.
    return m_services.now ? m_services.now() : QDateTime::currentDateTime();
}

// ---- close path and teardown -------------------------------------------------------

void CMainWidget::on_closeBtn_clicked(bool restart)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Stored before anything else so that whatever acts on the close can tell a restart from a
    // quit.
    registry->m_systemState.bRestartRequested = restart ? 1 : 0;
    StopAllManualRecords();
    // A non-zero backup state holds the close until backupQuit agrees. Without that service the
    // state is set to 0 and this call still returns, so only a second click closes.
    if (registry->m_systemState.nBackupState.load() != 0) {
        registry->m_systemState.bCloseRequested = 1;
        bool quit = false;
        if (m_services.backupQuit)
            quit = m_services.backupQuit();
        else
            registry->m_systemState.nBackupState = 0;  // nothing holds a process
        emit sig_BackStatusChange();
        if (!quit)
            return;
    }
    QApplication::closeAllWindows();
    // closeAllWindows runs first, so the restart exit code is set after the windows were asked to
    // close.
    if (restart)
        QCoreApplication::exit(kRestartExitCode);
}

void CMainWidget::closeEvent(QCloseEvent* event)
{
    // The device list is saved on every close, including closes that do not come from the close
    // button.
    if (CDataManage* store = CDataManage::GetInstance())
        store->SaveDeviceList();
    event->accept();
    QApplication::closeAllWindows();
}

// Passes repeat over the manual-record handles. Each pass posts a stop for every recording channel
// and then sleeps recordStopPassMs. The function returns true on the first pass that finds none,
// and false once closeWaitMs has passed. With closeWaitMs 0, a first pass that finds recordings
// posts their stops and returns false.
bool CMainWidget::StopAllManualRecords()
{
    CDataManage* store = CDataManage::GetInstance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_services.closeWaitMs);
    for (;;) {
        int found = 0;
        bool recording = false;
        std::string key;
        for (int r = store->GetFirstHandleRecord(&recording, &key); r == 0;
             r = store->GetNextHandleRecord(&recording, &key)) {
            if (!recording)
                continue;
            QString dev, channel;
            // A key that does not split into device and channel is not counted, so it never holds
            // up the close.
            if (SplitDevChannelKey(QString::fromStdString(key), &dev, &channel) != 0)
                continue;
            ++found;
            CMD_MSG m = MakeCmdMsg(REQ_RP_STOP_RECORD, MSG_REQUEST);
            m.nPayload[kPayloadDevice] = dev.toInt();
            m.nPayload[kPayloadChannel] = channel.toInt();
            // The reply updates the pane that shows the channel, if any.
            m.nParkId = -1;
            if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance()) {
                // The lock covers only the lookup; the post comes after the lock is released.
                auto lock = registry->LockSlots();
                if (const CPlayWndInfo* w = registry->FindLiveWndInfo(m.nPayload[kPayloadDevice],
                                                                      m.nPayload[kPayloadChannel]))
                    m.nParkId = w->nWndIndex;
            }
            PostCommand(&m);
        }
        if (found == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            qCDebug(lcMainWidget) << "Manual recordings still running at close:" << found;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_services.recordStopPassMs));
    }
}

// The alarm handler, the logic module and the dispatcher each stop within closeWaitMs. If any of
// them fails, the singletons after the early return are kept, because a thread still running may
// use them.
void CMainWidget::ReleaseAll()
{
    if (m_bReleased)
        return;
    m_bReleased = true;
    if (m_clockTimer) {
        killTimer(m_clockTimer);
        m_clockTimer = 0;
    }
    // A thread that a device or a receiver holds longer than the close bound
    // is left behind with a debug line, and so is everything it may still
    // reach: the close goes on and the process ends.
    bool threadLeftBehind = false;
    if (!CAlarmHandle::ReleaseInstance(m_services.closeWaitMs)) {
        qCDebug(lcMainWidget) << "The alarm handler did not stop within" << m_services.closeWaitMs << "ms";
        threadLeftBehind = true;
    }
    if (m_pAlarmVideoDlg)
        m_pAlarmVideoDlg->StopTimer();
    if (!CRuntimeRegistry::GetInstance()->DeleteLogicMdl(m_services.closeWaitMs))
        threadLeftBehind = true;  // the registry keeps the bus and its modules
    if (m_dispatcher) {
        if (m_dispatcher->StopDispatcher(m_services.closeWaitMs)) {
            m_dispatcher.reset();
        } else {
            qCDebug(lcMainWidget) << "The dispatcher did not stop within" << m_services.closeWaitMs << "ms";
            (void)m_dispatcher.release();  // its thread still runs on it
            threadLeftBehind = true;
        }
    }
    // The ops instance is unregistered before the singletons go, so livepage::Ops falls back to
    // g_pMainWidget.
    if (CMainWindowOps::Instance() == this)
        CMainWindowOps::SetInstance(nullptr);
    if (threadLeftBehind)
        return;
    CRealPlayHandle::ReleaseInstance();
    CPlayBackHandle::ReleaseInstance();
    CConfigureHandle::ReleaseInstance();
    CDecodeChannelManager::ReleaseInstance();
    CRuntimeRegistry::ReleaseInstance();
    CMyDeviceListModel::ReleaseInstance();
    CUserDeviceModel::ReleaseInstance();  // user pages
    CStoryageInfoDB::ReleaseInstance();
    CAudioCollection::ReleaseInstance();  // playback and talk
    if (m_services.loadPlugins)
        CSDKManager::ReleaseInstance();
    CDataManage::ReleaseInstance();
}

// ---- language ------------------------------------------------------------------------

void CMainWidget::translation()
{
    for (int page = 0; page < PageCount; ++page)
        if (m_tabButtons[page])
            m_tabButtons[page]->setText(Text(kTabKeys[page]));
    m_ui->m_btnFullScreen->setText(Text(m_bFullScreen ? "Tab.ExitFullScreen" : "Tab.FullScreen"));
}

// Reapplies the captions and keeps the current tab's font bold after a language change.
void CMainWidget::translation(LanguageType)
{
    translation();
    if (m_pCurTabButton) {
        QFont font = m_pCurTabButton->font();
        font.setBold(true);
        m_pCurTabButton->setFont(font);
    }
}

// ---- CMainWindowOps ----------------------------------------------------------------------

int CMainWidget::PostCommand(CMD_MSG* msg)
{
    return CBusDispatcher::PostCommand(msg);
}

void CMainWidget::EmitSetWndBtnState(int window, int button, bool on)
{
    // The int button is cast to Btn_type_EX, and the bool becomes 1 or 0 for the signal.
    EmitSetWndBtnState(window, static_cast<Btn_type_EX>(button), on ? 1 : 0);
}

void CMainWidget::EmitSetWndBtnState(int window, Btn_type_EX button, int on)
{
    emit sig_SetWndBtnState(window, button, on);
}

void CMainWidget::EmitSetWndMessage(int window, const QString& text)
{
    // The slot's state is read under the lock and the signal is emitted after it. A pane not live
    // (nState other than 1) gets an empty text instead.
    bool live = false;
    if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance()) {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetWndInfo(window);
        live = w && w->nState == 1;
    }
    // Slots after the live ones are the alarm pop-up's windows.
    const int alarmWindow = window - CRuntimeRegistry::kAlarmWndBase;
    if (alarmWindow >= 0 && alarmWindow < CRuntimeRegistry::kAlarmWndCount)
        emit sig_SetAlarmWndMessage(alarmWindow, live ? text : QString());
    else
        emit sig_SetWndMessage(window, live ? text : QString());
}

void CMainWidget::EmitRefreshWnd(int window)
{
    if (m_pDisplayWidget)
        emit sig_refreshWnd(window);
}

void CMainWidget::EmitRefreshWndBtnStatus(int window)
{
    // Slots are never replaced, so the pointer stays valid; the page reads it
    // under the slot lock.
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    emit sig_RefreshWndBtnStatus(registry ? registry->GetWndInfo(window) : nullptr);
}

void CMainWidget::EmitFreshRtMonitor(int window)
{
    emit sig_freshRtMonitor(window);
}

void CMainWidget::EmitStartReconnectTimer()
{
    emit sig_startReconnectTimer();
}

void CMainWidget::EmitShowTipMessage(const QString& text)
{
    emit sig_showTipMessage(text);
}

void CMainWidget::EmitSetAudioVoice(int volume)
{
    emit sig_SetAudioVoice(volume);
}

void CMainWidget::EmitSetChannelImage(int32_t devId, int channel, int state)
{
    emit sig_SetChannelImage(devId, channel, state);
}

void CMainWidget::EmitSetDevImage(int32_t devId, int state, bool flag)
{
    emit sig_SetDevImage(devId, state, flag);
}

void CMainWidget::EmitCreateDevChannelItem(int32_t devId, int count)
{
    emit sig_CreateDevChannelItem(devId, count);
}

void CMainWidget::EmitUpdateDevice(int32_t devId)
{
    emit sig_UpdateDevice(devId);
}

// ---- playback: a device that connects or disconnects (target 0, the
// device-record page; 1 is for the configuration's own changes) ----
void CMainWidget::EmitInsertDeviceToPlaybackDlg(int32_t devId)
{
    emit sig_insertDeviceToPlaybackDlg(devId, 0);
}

void CMainWidget::EmitDelDeviceFromPlaybackDlg(int32_t devId)
{
    emit sig_delDeviceFromPlaybackDlg(devId, 0);
}
// ---- end playback ----

void CMainWidget::NotifyDeviceLogined(int32_t devId)
{
    CConfigureHandle::GetInstance()->OnDeviceLogined(devId);
}

// Takes a record from the registry, fills a local copy, and writes it back by its id. id stays -1
// when there is no registry or no free record.
void CMainWidget::FillRecord(const CMD_MSG& msg, uint8_t alarmMarker, long* id)
{
    *id = -1;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!registry)
        return;
    ALARM_RECORD* taken = registry->AllocAlarmRecord();
    if (!taken)
        return;
    const int recordId = int(taken->nId);
    ALARM_RECORD r{};
    r.nId = taken->nId;
    // Only the low byte is kept, so a type of 0x1234 is stored as 0x34.
    r.byAlarmType = uint8_t(msg.nPayload[1] & 0xFF);
    r.byAlarmFlag = alarmMarker;
    r.byFree = 0;
    r.lDevId = msg.nPayload[kPayloadDevice];
    r.byChannel = uint8_t(msg.nPayload[kPayloadChannel] & 0xFF);
    // Read as unsigned 32-bit, so a time above 2^31 does not turn negative when widened.
    r.tTime = int64_t(uint32_t(msg.nPayload[7]));
    registry->WriteAlarmRecord(recordId, r);
    *id = recordId;
}

void CMainWidget::InsertAlarmInfo(CMD_MSG msg)
{
    long id = -1;
    FillRecord(msg, 1, &id);
    if (id >= 0)
        emit sig_InsertAlarmInfo(id);
}

void CMainWidget::InsertOperateInfo(CMD_MSG msg)
{
    long id = -1;
    FillRecord(msg, 0, &id);
    // The last byte is forced to zero so fromUtf8 stops inside the array even when the text fills
    // it.
    msg.szText1[sizeof msg.szText1 - 1] = '\0';
    if (id >= 0)
        emit sig_InsertOperateInfo(id, QString::fromUtf8(msg.szText1));
}

bool CMainWidget::RTMonitorOnBusNotify(const CMD_MSG& msg)
{
    if (!m_pRTMonitorOption)
        return false;
    // Copies are passed because the panel takes non-const pointers.
    CMD_MSG copy = msg;
    m_pRTMonitorOption->OnBusNotify(&copy);
    return true;
}

bool CMainWidget::RTMonitorOnBusReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    if (!m_pRTMonitorOption)
        return false;
    CMD_MSG q = request, a = reply;
    m_pRTMonitorOption->OnBusReply(&q, &a);
    return true;
}

void CMainWidget::EmitShowAlarmVideoDlg()
{
    emit sig_showAlarmVideoDlg(true);
}

void CMainWidget::AlarmVideoHandleAlarm(ALARM_LINK_CONTEXT context)
{
    if (m_pAlarmVideoDlg)
        m_pAlarmVideoDlg->HandleAlarm(std::move(context));
}

void CMainWidget::EmitShowEmap()
{
    emit sig_ShowEmap();
}

// ---- e-map ----
void CMainWidget::EmapEmitAlarm(int32_t devId, int channel, int alarmType, int alarmState)
{
    // The viewer pointer is read with load(). While it is null the alarm is dropped.
    if (CEMapDlg* viewer = m_pEMapDlg.load())
        viewer->EmitEmapAlarm(quint32(devId), channel, alarmType, alarmState);
}

void CMainWidget::EmapEmitDeviceAlarm(int32_t devId, int)
{
    if (CEMapDlg* viewer = m_pEMapDlg.load())
        viewer->EmitEmapDeviceAlarm(quint32(devId));
}

void CMainWidget::ShowEMapFromTools()
{
    // ShowEMapViewer may return a different viewer than it was given, and that one is stored.
    m_pEMapDlg = ShowEMapViewer(this, m_pEMapDlg.load());
}
// ---- end e-map ----

// ---- remote configuration ----
bool CMainWidget::RemoteCfgCommandResult(int seqNo, int result)
{
    return CSubRemoteCfg::DeliverResult(seqNo, result);
}

void CMainWidget::intPageRemoteCfg(ulong devId)
{
    m_ui->OptionWidget->hide();
    // The remote configuration page is made on first use and reused after that.
    if (!m_pRemoteCfg)
        m_pRemoteCfg = new CSubRemoteCfg(this);
    PutPage(m_pRemoteCfg);
    m_pRemoteCfg->Refresh(int(devId));
    m_pRemoteCfg->MoveWindow(true);
}

void CMainWidget::slot_ShowRemoteConfigure(DEVICE_INFO* info)
{
    if (!info)
        return;
    intPageRemoteCfg(ulong(info->ID));
    m_pRemoteCfg->MoveWindow(true);
}
// ---- end remote configuration ----

// ---- playback: the dialog takes these over on the GUI thread ----
bool CMainWidget::PlaybackBusReply(const CMD_MSG& q, const CMD_MSG& a) { return PlaybackDlgBusReply(q, a); }
bool CMainWidget::PlaybackBusNotify(const CMD_MSG& msg) { return PlaybackDlgBusNotify(msg); }
bool CMainWidget::PlaybackSetWndMessage(int w, const QString& t) { return PlaybackDlgSetWndMessage(w, t); }
// ---- end playback ----
// ---- device pages ----
bool CMainWidget::DeviceSearchResult(int result, int sdkKey)
{
    // False when no search-result service is given.
    return m_services.deviceSearchResult && m_services.deviceSearchResult(result, sdkKey);
}

void CMainWidget::SendBackUpProgress(int command)
{
    slot_SendBackUpProgress(command);
}

void CMainWidget::Restart()
{
    on_closeBtn_clicked(true);
}

// ---- devices ---------------------------------------------------------------------------------

int CMainWidget::AddDevice(DEVICE_INFO info)
{
    const int32_t id = CDataManage::GetInstance()->AddDevice(&info);
    // The store returns id 0 for a device it did not add, and nothing is emitted then.
    if (id == 0)
        return -1;
    emit sig_AddDevice(id);
    // Target 1 marks the configuration's own change, unlike the connect notices, which use 0.
    emit sig_insertDeviceToPlaybackDlg(id, 1);
    return 0;
}

int CMainWidget::ModifyDevice(DEVICE_INFO info)
{
    const int result = CDataManage::GetInstance()->ModifyDevice(info.ID, &info);
    if (result == 0)
        emit sig_UpdateDevice(info.ID);
    return result;
}

void CMainWidget::DelDevice(DEVICE_INFO info)
{
    // The device leaves the store before the signals, so their receivers no longer find it there.
    CDataManage::GetInstance()->RemoveDevice(info.ID);
    emit sig_DelDevTreeItem(info.ID, true);
    emit sig_DelDevice(info.ID, info.DevType);
    emit sig_delDeviceFromPlaybackDlg(info.ID, 1);
}

// ---- backup process --------------------------------------------------------------------------

void CMainWidget::EmitBackStatusChange()
{
    emit sig_BackStatusChange();
}

void CMainWidget::StartBackupProcess(bool withTimeRecord)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // A start is asked for only from state 0. Any other state just refreshes the status.
    if (registry->m_systemState.nBackupState.load() == 0 && m_services.backupStart)
        m_services.backupStart(withTimeRecord);
    emit sig_BackStatusChange();
}

void CMainWidget::ResumeBackupRecord()
{
    const int state = CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load();
    // A start is sent only from a state other than 0 and 2, and a pause only from state 2.
    if (state != 0 && state != 2 && m_services.backupSendStart)
        m_services.backupSendStart();
    emit sig_BackStatusChange();
}

void CMainWidget::PauseBackupRecord()
{
    if (CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load() == 2 && m_services.backupSendPause)
        m_services.backupSendPause();
    emit sig_BackStatusChange();
}

void CMainWidget::slot_SendBackUpProgress(int command)
{
    // Commands 0 and 2 start with the time record, 1 pauses, 3 quits and 4 restarts. Any other
    // value is ignored.
    switch (command) {
    case 0:
    case 2:
        if (m_services.backupStart)
            m_services.backupStart(true);
        break;
    case 1:
        if (m_services.backupSendPause)
            m_services.backupSendPause();
        break;
    case 3:
        if (m_services.backupQuit)
            m_services.backupQuit();
        break;
    case 4:
        if (m_services.backupSendRestart)
            m_services.backupSendRestart();
        break;
    default:
        break;
    }
}

// ---- live page slots ---------------------------------------------------------------------------

void CMainWidget::SetActiveLiveWnd(int window)
{
    if (!m_pDisplayWidget)
        return;
    const int shown = CRuntimeRegistry::GetInstance()->m_livePanesShown.load();
    // An index outside the panes shown falls back to the first pane. Example: with 16 panes shown,
    // window 20 becomes 0.
    if (window < 0 || window >= shown)
        window = 0;
    m_pDisplayWidget->slot_setActiveWnd(window);
}

void CMainWidget::slot_onActiveWnd(int window)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // The previous pane comes from the same exchange, so clicking the active pane again leaves its
    // sound alone.
    const int previous = registry->m_activeLiveWnd.exchange(window);
    CPlayWndInfo* slot = nullptr;
    bool live = false, sound = false;
    {
        // The slot's state is copied under the lock, and all calls into other handlers happen
        // after it is released.
        auto lock = registry->LockSlots();
        if (window >= 0 && window < CRuntimeRegistry::kLiveWndCount)
            slot = registry->GetWndInfo(window);
        if (slot) {
            live = slot->nState == 1;
            sound = slot->bSound != 0;
        }
    }
    if (slot) {
        // While a talk session holds a device, switching panes never opens or stops sound.
        const bool talking = registry->m_talkDevId.load() != 0;
        if (live) {
            if (m_pDisplayWidget)
                m_pDisplayWidget->refreshWndStatus(slot);
            if (!talking && window != previous) {
                // A pane with sound on has its sound reopened and its volume read back. A pane
                // without sound stops every other pane's sound.
                if (sound) {
                    // A refused sound leaves the pane silent, its button off.
                    if (CRealPlayHandle::GetInstance()->OpenSound(window))
                        CRealPlayHandle::GetInstance()->GetVolume(window);
                } else {
                    CDecodeChannelManager::GetInstance()->StopAllSound();
                }
            }
        } else {
            // A pane that is not live clears the button states, since it is given a null slot.
            if (m_pDisplayWidget)
                m_pDisplayWidget->refreshWndStatus(nullptr);
            if (!talking)
                CDecodeChannelManager::GetInstance()->StopAllSound();
        }
    }
    // Every change reaches the monitor panel, including windows outside the live range whose slot
    // stays null.
    if (m_pRTMonitorOption)
        m_pRTMonitorOption->OnActiveWndChanged(window);
}

void CMainWidget::slot_freshRtMonitor(int window)
{
    // Refreshes the panel only for the active pane; updates for other panes are dropped.
    if (m_pRTMonitorOption && window == CRuntimeRegistry::GetInstance()->m_activeLiveWnd.load())
        m_pRTMonitorOption->OnActiveWndChanged(window);
}

void CMainWidget::slot_changeWndNum(int count)
{
    if (m_pDisplayWidget)
        m_pDisplayWidget->setPageNum(count);
}

void CMainWidget::slot_setVoice(int volume)
{
    if (m_pDisplayWidget)
        m_pDisplayWidget->SetVolumeSlider(volume);
}

void CMainWidget::slot_setDecVoice(int window, int volume)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    bool audible = false;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w =
            window >= 0 && window < CRuntimeRegistry::kLiveWndCount ? registry->GetWndInfo(window) : nullptr;
        // The volume applies only to a live pane whose sound is on, so dragging the slider on a
        // silent pane changes nothing.
        audible = w && w->nState == 1 && w->bSound;
    }
    if (audible)
        CRealPlayHandle::GetInstance()->SetVolume(window, volume);
}

void CMainWidget::slot_ShowAllInfoDlg()
{
    // ---- alarm notices ----
    if (m_pAlarmNoticeWidget)
        m_pAlarmNoticeWidget->show();
    // ---- end alarm notices ----
}

void CMainWidget::slot_ShowAlarmPanegrid()
{
    // The alarm dialog does not pop up while the main window is minimised.
    if (m_pAlarmVideoDlg && !isMinimized())
        m_pAlarmVideoDlg->show();
}

void CMainWidget::slot_ShowEmap()
{
    // ---- e-map ----
    if (CEMapDlg* viewer = m_pEMapDlg.load())
        viewer->show();
    // ---- end e-map ----
}

void CMainWidget::slot_showTipMessage(QString text)
{
    auto* tip = new CTipMessageWidget(this);
    // Stamps the text with Now() on its own line.
    tip->SetMessage(Now().toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral("\r\n") + text);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Places the tip at the bottom-right corner of the primary screen's available area.
        tip->move(area.right() - tip->width(), area.bottom() - tip->height());
    }
    tip->show();
}

// ---- pages ---------------------------------------------------------------------------------------

QWidget* CMainWidget::Page(int page) const
{
    // The Monitor page is the display widget, not an entry of m_pages.
    if (page == PageMonitor)
        return m_pDisplayWidget;
    // Any other index outside 1 to PageCount-1 gives null.
    return page > 0 && page < PageCount ? m_pages[page] : nullptr;
}

QToolButton* CMainWidget::TabButton(int page) const
{
    return page >= 0 && page < PageCount ? m_tabButtons[page] : nullptr;
}

bool CMainWidget::PageAllowed(int page) const
{
    if (page < 0 || page >= PageCount || !m_tabButtons[page])
        return false;
    // A tab hidden by the user's rights, or of a page not built, is not a way in.
    return !m_tabButtons[page]->isHidden() && m_tabButtons[page]->isEnabled();
}

void CMainWidget::SwitchTabButton(QToolButton* button)
{
    if (!button)
        return;
    // The two tabs swap fonts so the bold font moves to the newly current tab. Clicking the
    // current tab again only keeps it checked.
    if (m_pCurTabButton && m_pCurTabButton != button) {
        const QFont current = m_pCurTabButton->font();
        const QFont next = button->font();
        m_pCurTabButton->setFont(next);
        button->setFont(current);
        m_pCurTabButton->setChecked(false);
    }
    button->setChecked(true);
    m_pCurTabButton = button;
}

void CMainWidget::PutOption(QWidget* widget)
{
    // Only one option widget sits in the layout at a time. The previous one is removed and hidden,
    // not deleted, so it can be shown again.
    if (m_pCurOption == widget) {
        widget->show();
        return;
    }
    if (m_pCurOption) {
        m_ui->vLayout_option->removeWidget(m_pCurOption);
        m_pCurOption->hide();
    }
    m_ui->vLayout_option->addWidget(widget);
    widget->show();
    m_pCurOption = widget;
}

void CMainWidget::PutPage(QWidget* widget)
{
    // Works like PutOption but for the centre area.
    if (m_pCurPage == widget) {
        widget->show();
        return;
    }
    if (m_pCurPage) {
        m_ui->CenterLayout->removeWidget(m_pCurPage);
        m_pCurPage->hide();
    }
    m_ui->CenterLayout->addWidget(widget);
    widget->show();
    m_pCurPage = widget;
}

void CMainWidget::intPageMonitor(bool)
{
    if (m_bUserFolderMissing)
        return;
    // The panel and its device-tree connections are made once; later visits only show them.
    if (!m_pRTMonitorOption) {
        m_pRTMonitorOption = new CRTMonitorOption(this);
        connect(m_pRTMonitorOption, &CRTMonitorOption::sig_ChangeWndNum, this, &CMainWidget::slot_changeWndNum);
        CDeviceTreeWidget* tree = m_pRTMonitorOption->DeviceTree();
        connect(this, &CMainWidget::sig_AddDevice, tree, &CDeviceTreeWidget::slot_AddDevice);
        connect(this, &CMainWidget::sig_UpdateDevice, tree, &CDeviceTreeWidget::slot_UpdateDevice);
        connect(this, &CMainWidget::sig_DelDevTreeItem, tree, &CDeviceTreeWidget::slot_DeleteDevTreeItem);
        connect(this, &CMainWidget::sig_SetDevImage, tree, &CDeviceTreeWidget::slot_SetDevImage);
        connect(this, &CMainWidget::sig_CreateDevChannelItem, tree, &CDeviceTreeWidget::slot_CreateDevChannelItem);
        connect(this, &CMainWidget::sig_SetChannelImage, tree, &CDeviceTreeWidget::slot_SetChannelImage);
    }
    PutOption(m_pRTMonitorOption);
    // The display widget and its grid connections are also made only once.
    if (!m_pDisplayWidget) {
        m_pDisplayWidget = new CDisplayWidget(this);
        CPanegrid* panes = m_pDisplayWidget->Panegrid();
        connect(panes, &CPanegrid::sig_activeWnd, this, &CMainWidget::slot_onActiveWnd);
        connect(panes, &CPanegrid::sig_SliderMoved, this, &CMainWidget::slot_setDecVoice);
    }
    PutPage(m_pDisplayWidget);
    SwitchTabButton(m_ui->tabpage_Monitor);
    m_ui->OptionWidget->show();
}

void CMainWidget::ShowManagePage(int page)
{
    if (!m_services.pageFactories[page])
        return;
    m_ui->OptionWidget->hide();
    const bool created = !m_pages[page];
    // A factory may return null, and the page is then left unshown. The next visit calls the
    // factory again.
    if (created)
        m_pages[page] = m_services.pageFactories[page](this);
    if (!m_pages[page])
        return;
    if (page == PageBusiness) {
        // The string-based connection is made only when the page was just created and has the
        // slot, so it never duplicates.
        if (created && m_pages[page]->metaObject()->indexOfSlot("slot_showBusImage()") >= 0)
            connect(this, SIGNAL(sig_ShowbusPage()), m_pages[page], SLOT(slot_showBusImage()));
        // Unlike PutPage, no show() is called here, and sig_ShowbusPage is emitted on every visit.
        if (m_pCurPage != m_pages[page]) {
            if (m_pCurPage) {
                m_ui->CenterLayout->removeWidget(m_pCurPage);
                m_pCurPage->hide();
            }
            m_ui->CenterLayout->addWidget(m_pages[page]);
            m_pCurPage = m_pages[page];
        }
        emit sig_ShowbusPage();
    } else {
        PutPage(m_pages[page]);
    }
    SwitchTabButton(m_tabButtons[page]);
}

void CMainWidget::intPlayback(bool)
{
    if (!m_services.pageFactories[PagePlayback])
        return;
    if (!m_pages[PagePlayback])
        m_pages[PagePlayback] = m_services.pageFactories[PagePlayback](this);
    slot_ShowPlaybackDlg();
    // The tab opens a window of its own; the Monitor tab stays checked.
    m_ui->tabpage_PlayBack->setChecked(false);
}

void CMainWidget::slot_ShowPlaybackDlg()
{
    if (QWidget* dlg = m_pages[PagePlayback]) {
        // The playback window opens over the main window's own geometry.
        dlg->setGeometry(geometry());
        dlg->show();
    }
}

void CMainWidget::intPagePersManage(bool)
{
    ShowManagePage(PagePersonnel);
}

void CMainWidget::intPageDevManage(bool)
{
    ShowManagePage(PageDevice);
}

void CMainWidget::intPageBusManage(bool)
{
    ShowManagePage(PageBusiness);
}

void CMainWidget::intPageSysManage(bool)
{
    ShowManagePage(PageSystem);
}

void CMainWidget::slot_ChangePage(int page)
{
    // Requests for hidden or disabled tabs are ignored, so the rights set in InitWindow also hold
    // here.
    if (!PageAllowed(page))
        return;
    switch (page) {
    case PageMonitor: intPageMonitor(true); break;
    case PagePlayback: intPlayback(true); break;
    default: ShowManagePage(page); break;
    }
}

// ---- window controls ------------------------------------------------------------------------------

void CMainWidget::on_Minibtn_clicked()
{
    showMinimized();
}

void CMainWidget::on_maxBtn_clicked(bool checked)
{
    if (checked) {
        // The normal geometry is saved before maximising. Un-maximising restores it only if a save
        // happened.
        m_normalGeometry = geometry();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
    } else if (m_normalGeometry.isValid()) {
        setGeometry(m_normalGeometry);
    }
}

void CMainWidget::changeEvent(QEvent* event)
{
    // A maximise asked for by the system takes the way of the window's own
    // maximise button (the frameless window keeps its state normal).
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized) && !m_bFullScreen) {
        const bool wasMinimised =
            (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) != 0;
        // Both flags are cleared so the window state stays normal and the geometry alone shows the
        // maximise.
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        const bool checked = !m_ui->maxBtn->isChecked();
        m_ui->maxBtn->setChecked(checked);
        on_maxBtn_clicked(checked);
        // Restoring from minimised also needs showNormal, or the window would stay hidden.
        if (wasMinimised)
            showNormal();
        event->accept();
        return;
    }
    CTranslationBase::changeEvent(event);
}

void CMainWidget::on_m_btnFullScreen_clicked(bool full)
{
    // Mouse tracking is on only in full screen, where mouseMoveEvent brings back the strips.
    setMouseTracking(full);
    m_ui->topWiget->setHidden(full);
    m_ui->maxBtn->setEnabled(!full);
    m_ui->m_btnFullScreen->setChecked(full);
    if (full) {
        // In full screen the filters hide the top strip and the option panel once the pointer
        // leaves them.
        m_ui->topWiget->installEventFilter(this);
        m_ui->OptionWidget->installEventFilter(this);
        m_bFullScreen = true;
        showFullScreen();
        m_ui->bodyLayout->setContentsMargins(1, 1, 1, 1);
        m_ui->m_btnFullScreen->setText(Text("Tab.ExitFullScreen"));
        m_ui->OptionWidget->hide();
    } else {
        m_ui->topWiget->removeEventFilter(this);
        m_ui->OptionWidget->removeEventFilter(this);
        m_bFullScreen = false;
        showNormal();
        m_ui->bodyLayout->setContentsMargins(0, 0, 0, 0);
        m_ui->m_btnFullScreen->setText(Text("Tab.FullScreen"));
        // On leaving full screen, the option panel comes back only on the monitor page.
        if (m_pDisplayWidget && m_pCurPage == m_pDisplayWidget)
            m_ui->OptionWidget->show();
    }
}

void CMainWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bFullScreen) {
        const QPoint p = event->position().toPoint();
        // A pointer within 3 pixels of the top or left edge brings back the top strip or the
        // option panel.
        if (p.y() < 3)
            m_ui->topWiget->show();
        if (p.x() < 3)
            m_ui->OptionWidget->show();
    }
    CTranslationBase::mouseMoveEvent(event);
}

void CMainWidget::PlaceCornerWidgets()
{
    QWidget* strip = m_ui->m_topWidget;
    // Example: a strip 1000 wide with an 80-wide system button puts the button at x 919. A
    // 120-wide clock then sits at x 797.
    m_ui->sysButton->move(strip->width() - m_ui->sysButton->width() - 1, 0);
    m_ui->lcdNumber->move(strip->width() - m_ui->sysButton->width() - m_ui->lcdNumber->width() - 3,
                          strip->height() - m_ui->lcdNumber->height() - 3);
}

bool CMainWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        if (watched == m_ui->topWiget)
            m_ui->topWiget->hide();
        else if (watched == m_ui->OptionWidget)
            m_ui->OptionWidget->hide();
    } else if (event->type() == QEvent::Resize && watched == m_ui->m_topWidget) {
        PlaceCornerWidgets();
    }
    return CTranslationBase::eventFilter(watched, event);
}

// ---- clock and time synchronisation ---------------------------------------------------------------

void CMainWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_clockTimer) {
        ClockTick();
        return;
    }
    CTranslationBase::timerEvent(event);
}

void CMainWidget::ClockTick()
{
    const QDateTime now = Now();
    // The first tick, or a clock that went back, uses one second before now as the previous tick.
    const QDateTime previous = m_lastTick.isValid() && m_lastTick < now ? m_lastTick : now.addSecs(-1);
    m_lastTick = now;
    m_clockText = now.toString(QStringLiteral("hh:mm:ss"));
    m_ui->lcdNumber->display(m_clockText);

    CDataManage* store = CDataManage::GetInstance();
    const SYSTEM_CONFIG config = store->GetConfig();
    // Bit 0 of isCheck switches the synchronisation on; TimeCheckOnDay then decides the weekday.
    if (!(config.isCheck & 1))
        return;
    // The check time counts when it lies in (previous tick, this tick], so a
    // late or skipped tick does not lose the day's synchronisation. A gap of
    // days (a suspended machine) looks at the last day only.
    const QTime checkTime(config.CheckTime.hour(), config.CheckTime.minute(), config.CheckTime.second());
    QDateTime due(now.date(), checkTime);
    // A check time later than now is counted for yesterday. Example: at 08:30 with a check time of
    // 09:00, due is yesterday 09:00.
    if (due > now)
        due = QDateTime(now.date().addDays(-1), checkTime);
    // Example: previous tick 08:59:59 and this tick 09:00:01 (one skipped) with a check time of
    // 09:00:00 send the sync. The tick at 09:00:02 then sees previous 09:00:01 and does not send
    // it again.
    if (!(due > previous && due <= now))
        return;
    if (!halvex3::TimeCheckOnDay(config.isCheck, due.date().dayOfWeek()))
        return;
    const std::vector<DEVICE_INFO> devices = store->GetDevices();
    // Only the first device of the list is synchronised, and only while it holds a login handle.
    if (devices.empty() || devices.front().LoginHandle == 0)
        return;
    qCDebug(lcMainWidget) << "Time Checked!";
    CMD_MSG m = MakeCmdMsg(NTF_CFG_SYNC_TIME, MSG_NOTIFY);
    m.nPayload[kPayloadDevice] = devices.front().ID;
    CRealPlayHandle::GetInstance()->PostOrShow(&m);
}
