/*
 * Hosts the playback dialog: a frameless window with its own title bar, a row of tabs, a tool box
 * of search pages on the left, and a content area that swaps between the pane grid, the shared
 * result frame and the download list. Bus replies and notifications may arrive on any thread. They
 * are copied and queued onto the GUI thread, where they update the registry's window slots, the
 * panes, the search pages and the picture downloads. Pane button clicks are turned into calls on
 * the playback control, and each window slot is read as a snapshot taken under the registry's slot
 * lock. Device pictures are downloaded into a temporary directory and opened once a download
 * finishes complete and holds a JPEG. A single instance pointer lets other code find the live
 * dialog.
 */
#include "playback/playbackdlg.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "logic/runtimeregistry.h"
#include "playback/devrecordsearchwidget.h"
#include "playback/downloadlist.h"
#include "playback/localrecordsearchwidget.h"
#include "playback/playbackfilenames.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"
#include "playback/searchresultframe.h"
#include "base/dialogbase.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"
#include "base/language.h"
#include "base/widgets/elasticwnd.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <cstring>

namespace {

constexpr int kWindowCount = CRuntimeRegistry::kPlaybackWndCount;
// The show type in a window's SVAC info that pairs it with the next window.
constexpr int kTwoWindowShow = 3;
// The progress value that marks the end of a file playback or picture download. Pane progress is
// otherwise capped at 1000.
constexpr int kEndOfFile = 10000;

// Set by the constructor and read through Instance(). It is atomic so that the load and the
// destructor's compare-and-clear need no lock.
std::atomic<CPlayBackDlg*> g_instance{nullptr};

bool ValidWindow(int window)
{
    return window >= 0 && window < kWindowCount;
}

// A copy of the window's fields that the pane actions read.
struct WND_VIEW {
    bool exists = false;
    int state = 0;
    int pauseState = 0;
    // Same value the seek reply writes back into the slot.
    int speed = 1024;
    int playId = 0;
    bool recording = false;
    int partner = -1;      // window index of the partner, -1 none
    // Whether this window is the primary of its pair; TargetOf sends actions of the other window
    // of the pair here.
    bool primary = false;
};

// Copies the slot while holding the lock, so callers work on a snapshot after the lock is
// released. An unknown window yields exists = false with every other field at its default.
WND_VIEW ViewOf(int window)
{
    WND_VIEW v;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    auto lock = registry->LockSlots();
    const CPlayWndInfo* w = registry->GetPlaybackWndInfo(window);
    if (!w)
        return v;
    v.exists = true;
    v.state = w->nState;
    v.pauseState = w->nPlayState;
    v.speed = w->nSpeed;
    v.playId = w->nPlayId;
    v.recording = w->bRecording != 0;
    v.partner = w->pPartner ? w->pPartner->nWndIndex : -1;
    v.primary = w->bPrimary != 0;
    return v;
}

// Where an action on a window goes: the window, or the pair's primary.
int TargetOf(const WND_VIEW& v, int window)
{
    // For example, window 2 paired with window 3, where 3 is the primary, acts on 3. An unpaired
    // window or a primary acts on itself.
    return (v.partner >= 0 && !v.primary) ? v.partner : window;
}

// Does nothing when the registry has no slot for the window.
void SetRecording(int window, bool on)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    auto lock = registry->LockSlots();
    if (CPlayWndInfo* w = registry->GetPlaybackWndInfo(window))
        w->bRecording = on ? 1 : 0;
}

// Accepts the file only when it opens and its first three bytes match the signature tested below.
// A shorter or unreadable file fails.
bool IsJpegFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(3);
    return head.size() == 3 && static_cast<uchar>(head[0]) == 0xFF && static_cast<uchar>(head[1]) == 0xD8 &&
           static_cast<uchar>(head[2]) == 0xFF;
}

} // namespace

// ---- form --------------------------------------------------------------------------------------

void Ui::CPlayBackDlg::setupUi(QDialog* form)
{
    // Grid layout: row 0 holds the top bar across both columns; row 1 holds the tool box column,
    // capped at 250 pixels wide, and the content in column 1; row 2 holds the status bar. Only row
    // 1 and column 1 stretch.
    form->setObjectName(QStringLiteral("CPlayBackDlg"));
    form->resize(1020, 768);
    form->setWindowTitle(QStringLiteral("CPlayBackDlg"));
    m_gridLayout = new QGridLayout(form);
    m_gridLayout->setObjectName(QStringLiteral("m_gridLayout"));
    m_gridLayout->setSpacing(1);
    m_gridLayout->setContentsMargins(1, 1, 1, 1);

    topWiget = new QWidget(form);
    topWiget->setObjectName(QStringLiteral("topWiget"));
    topWiget->setFixedHeight(64);
    auto* topLayout = new QVBoxLayout(topWiget);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    auto* firstLine = new QHBoxLayout();
    firstLine->setSpacing(0);
    TextLogoWidget = new QWidget(topWiget);
    TextLogoWidget->setObjectName(QStringLiteral("TextLogoWidget"));
    TextLogoWidget->setFixedSize(230, 40);
    m_topWidget = new CTopMoveWiget(topWiget);
    m_topWidget->setObjectName(QStringLiteral("m_topWidget"));
    m_topWidget->setFixedHeight(40);
    // The system buttons sit inside the title area without a layout; eventFilter keeps them at its
    // right edge.
    sysButton = new QWidget(m_topWidget);
    sysButton->setObjectName(QStringLiteral("sysButton"));
    sysButton->setFixedSize(76, 16);
    auto* sysLayout = new QHBoxLayout(sysButton);
    sysLayout->setContentsMargins(0, 0, 0, 0);
    sysLayout->setSpacing(0);
    Minibtn = new QToolButton(sysButton);
    Minibtn->setObjectName(QStringLiteral("Minibtn"));
    maxBtn = new QToolButton(sysButton);
    maxBtn->setObjectName(QStringLiteral("maxBtn"));
    maxBtn->setCheckable(true);
    closeBtn = new QToolButton(sysButton);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    sysLayout->addWidget(Minibtn);
    sysLayout->addWidget(maxBtn);
    sysLayout->addWidget(closeBtn);
    firstLine->addWidget(TextLogoWidget);
    firstLine->addWidget(m_topWidget, 1);
    topLayout->addLayout(firstLine);

    tabWidget_2 = new QWidget(topWiget);
    tabWidget_2->setObjectName(QStringLiteral("tabWidget_2"));
    auto* tabLayout = new QHBoxLayout(tabWidget_2);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    // Each tab is created and appended in call order, and the constructor's tab array and button
    // ids follow that order.
    const auto makeTab = [this, tabLayout](const char* name) {
        auto* tab = new QToolButton(tabWidget_2);
        tab->setObjectName(QString::fromLatin1(name));
        tab->setMinimumSize(130, 20);
        tab->setMaximumHeight(22);
        tabLayout->addWidget(tab);
        return tab;
    };
    tabpage_Monitor = makeTab("tabpage_Monitor");
    tabpage_PlayBack = makeTab("tabpage_PlayBack");
    tabpage_PersonnelManage = makeTab("tabpage_PersonnelManage");
    tabpage_DevManage = makeTab("tabpage_DevManage");
    tabpage_BusinessManage = makeTab("tabpage_BusinessManage");
    tabpage_SystemManage = makeTab("tabpage_SystemManage");
    // The expanding spacer keeps the tabs packed to the left.
    tabLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    topLayout->addWidget(tabWidget_2);
    m_gridLayout->addWidget(topWiget, 0, 0, 1, 2);

    left = new QWidget(form);
    left->setObjectName(QStringLiteral("left"));
    left->setMaximumWidth(250);
    horizontalLayout = new QHBoxLayout(left);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->addWidget(left, 1, 0);

    statusBar = new QWidget(form);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setFixedHeight(25);
    m_gridLayout->addWidget(statusBar, 2, 0, 1, 2);
    m_gridLayout->setRowStretch(1, 1);
    m_gridLayout->setColumnStretch(1, 1);
}

// ---- construction ------------------------------------------------------------------------------

CPlayBackDlg::CPlayBackDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CPlayBackDlg)
{
    // Frameless, so minimize, maximize, close and moving the window go through the dialog's own
    // title bar.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    ui->setupUi(this);

    const QString language = CDataManage::GetInstance()->GetConfig().Language;
    // The logo image is chosen by the configured language and found relative to the application
    // directory.
    ui->TextLogoWidget->setStyleSheet(QStringLiteral("QWidget{background-image:url(%1/../Resources/NVRLogoText_%2.png);}")
                                          .arg(QCoreApplication::applicationDirPath(), language));

    ui->m_topWidget->installEventFilter(this);
    ui->tabpage_Monitor->setText(Text("Playback.Monitor"));
    ui->tabpage_PlayBack->setText(Text("Playback.Playback"));
    ui->tabpage_PersonnelManage->setText(Text("Playback.UserManage"));
    ui->tabpage_DevManage->setText(Text("Playback.DeviceManage"));
    ui->tabpage_BusinessManage->setText(Text("Playback.Business"));
    ui->tabpage_SystemManage->setText(Text("Playback.SystemManage"));

    m_pToolBox = new CMyToolBox(this);
    ui->horizontalLayout->addWidget(m_pToolBox);
    // Both search pages write to the one table owned by the result frame; the frame stays hidden
    // until slot_switPage shows it.
    m_pResultFrame = new CSearchResultFrame(this);
    m_pResultFrame->hide();
    m_pDevRecordPage = new CDevRecordSearchWidget(this);
    m_pDevRecordPage->SetResultTable(m_pResultFrame->GetTable());
    m_pLocalRecordPage = new CLocalRecordSearchWidget(this);
    m_pLocalRecordPage->SetResultTable(m_pResultFrame->GetTable());
    // The tool box indexes are fixed by this order: 0 for the pane grid, 1 for the device page, 2
    // for the local page, 3 for the download list. slot_switPage, slot_onPlay and slot_onDown
    // depend on them.
    m_pToolBox->addItem(Text("Playback.Player Wnd"), new QWidget(this));
    m_pToolBox->addItem(Text("Playback.Device record"), m_pDevRecordPage);
    m_pToolBox->addItem(Text("Playback.Local record"), m_pLocalRecordPage);
    m_pToolBox->addItem(Text("Playback.Download list"), new QWidget(this));
    m_pToolBox->setCurrentItem(0);

    m_pPanegrid = new CPanegrid(this, WND_PLAYBACK, kWindowCount);
    m_pPanegrid->SetShowWndNo(kWindowCount);
    ui->m_gridLayout->addWidget(m_pPanegrid, 1, 1);
    // The pane grid is the first content page, which matches tool box item 0.
    m_pCurPage = m_pPanegrid;

    m_pDownloadList = new CDownloadList(this);
    m_pDownloadList->hide();
    m_pDevRecordPage->SetPlayBackDlg(this);
    m_pLocalRecordPage->SetPlayBackDlg(this);

    // Created without a parent, so the destructor deletes it. Ids 0 to 5 follow the tab array; id
    // 1 is the playback tab itself.
    m_pTabGroup = new QButtonGroup();
    m_pTabGroup->setExclusive(true);
    const std::array<QToolButton*, 6> tabs = {ui->tabpage_Monitor,         ui->tabpage_PlayBack,
                                              ui->tabpage_PersonnelManage, ui->tabpage_DevManage,
                                              ui->tabpage_BusinessManage,  ui->tabpage_SystemManage};
    for (int id = 0; id < 6; ++id) {
        tabs[static_cast<size_t>(id)]->setCheckable(true);
        m_pTabGroup->addButton(tabs[static_cast<size_t>(id)], id);
    }
    ui->tabpage_PlayBack->setChecked(true);

    CDataManage* store = CDataManage::GetInstance();
    // Administrators see every tab. Others lose the personnel tab and see the playback and device
    // tabs only with the matching right.
    if (!store->IsAdmin()) {
        ui->tabpage_PersonnelManage->hide();
        ui->tabpage_PlayBack->setVisible(store->HasRight(CDataManage::RightPlayback));
        ui->tabpage_DevManage->setVisible(store->HasRight(CDataManage::RightDeviceManage));
    }

    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // Each pane's native handle is registered with its index, so the registry can map a handle
    // back to its pane.
    for (int pane = 0; pane < kWindowCount; ++pane) {
        if (void* handle = m_pPanegrid->GetHWND(pane))
            registry->SetPlaybackWndPane(handle, pane);
    }

    // Devices logged in before the dialog existed can be searched at once.
    for (const DEVICE_INFO& device : store->GetDevices()) {
        if (store->GetDeviceState(device.ID) == 2)
            m_pDevRecordPage->InsertDevice(device.ID);
    }

    // Downloaded pictures go here; the directory and its files are removed when the object is
    // destroyed.
    m_pictureDir = std::make_unique<QTemporaryDir>();
    g_instance.store(this);
    if (CPlaybackControl* control = pbsvc::Control())
        control->SetPlayBackDlg(this);

    // Needed so these types can travel through queued connections.
    qRegisterMetaType<QH_Record_Result_Info>("QH_Record_Result_Info");
    qRegisterMetaType<Btn_type_EX>("Btn_type_EX");
    // Every signal of the dialog reaches its slot on the GUI thread later,
    // whatever thread emitted it.
    connect(this, &CPlayBackDlg::sig_wndPose, this, &CPlayBackDlg::slot_SetWndPose, Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_Messagebox, this, &CPlayBackDlg::slot_Messagebox, Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_ShowDevRecords, m_pDevRecordPage, &CDevRecordSearchWidget::slot_InsertRecords,
            Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_ResetWndBtnStatus, this, &CPlayBackDlg::slot_ResetWndBtnStatus,
            Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_SetSpeedInfo, this, &CPlayBackDlg::slot_SetSpeedInfo, Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_SetWndMessage, this, &CPlayBackDlg::slot_SetWndMessage, Qt::QueuedConnection);
    connect(this, &CPlayBackDlg::sig_FlushDownLoadStatus, this, &CPlayBackDlg::slot_FlushDownLoadStatus,
            Qt::QueuedConnection);

    // Both connections run on the same tool box change: first the content page switch, then the
    // result frame's search mode.
    connect(m_pToolBox, qOverload<int>(&CMyToolBox::currentItemChanged), this, &CPlayBackDlg::slot_switPage);
    connect(m_pToolBox, qOverload<int>(&CMyToolBox::currentItemChanged), m_pResultFrame,
            &CSearchResultFrame::setSearchMode);
    connect(m_pPanegrid, &CPanegrid::sig_activeWnd, this, &CPlayBackDlg::slot_onActiveWnd);
    connect(m_pPanegrid, &CPanegrid::sig_SliderMoved, this, &CPlayBackDlg::slot_SliderMoved);
    connect(m_pPanegrid, &CPanegrid::sig_OnWndBtnClick, this, &CPlayBackDlg::slot_BtnClicked);
    connect(m_pDevRecordPage, &CDevRecordSearchWidget::sig_PlayeMode, m_pToolBox,
            qOverload<int>(&CMyToolBox::setCurrentItem));
    connect(m_pLocalRecordPage, &CLocalRecordSearchWidget::sig_PlayeMode, m_pToolBox,
            qOverload<int>(&CMyToolBox::setCurrentItem));
    connect(m_pDevRecordPage, &CDevRecordSearchWidget::sig_Searched, m_pResultFrame, &CSearchResultFrame::onSearched);
    connect(m_pLocalRecordPage, &CLocalRecordSearchWidget::sig_Searched, m_pResultFrame,
            &CSearchResultFrame::onSearched);
    connect(m_pDevRecordPage, &CDevRecordSearchWidget::sig_MultiChecked, m_pResultFrame,
            &CSearchResultFrame::onMultiChecked);
    connect(m_pResultFrame, &CSearchResultFrame::tableCellClicked, m_pDevRecordPage,
            &CDevRecordSearchWidget::slot_cellClicked);
    connect(m_pResultFrame, &CSearchResultFrame::playAll, this, &CPlayBackDlg::slot_onPlay);
    connect(m_pResultFrame, &CSearchResultFrame::dowloadAll, this, &CPlayBackDlg::slot_onDown);
    connect(m_pTabGroup, &QButtonGroup::idClicked, this, &CPlayBackDlg::slot_btnClicked);
    connect(ui->Minibtn, &QToolButton::clicked, this, &CPlayBackDlg::on_Minibtn_clicked);
    connect(ui->maxBtn, &QToolButton::clicked, this, &CPlayBackDlg::on_maxBtn_clicked);
    connect(ui->closeBtn, &QToolButton::clicked, this, &CPlayBackDlg::on_closeBtn_clicked);
}

CPlayBackDlg::~CPlayBackDlg()
{
    // The pointer is cleared only if it still points at this dialog, so a newer dialog's
    // registration survives.
    CPlayBackDlg* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    if (CPlaybackControl* control = pbsvc::Control())
        control->SetPlayBackDlg(nullptr);
    delete m_pTabGroup;
    delete ui;
}

CPlayBackDlg* CPlayBackDlg::Instance()
{
    return g_instance.load();
}

// For example, window 0 gets kPlaybackWndBase + 1.
int CPlayBackDlg::WindowToken(int window)
{
    return CRuntimeRegistry::kPlaybackWndBase + window + 1;
}

// Pairs a window with the next one, wrapping around, when its SVAC show type is the two-window
// type. For example, the last window pairs with 0. Returns -1 when the info cannot be read or the
// type differs.
int CPlayBackDlg::PartnerOf(int window)
{
    PLAYBACK_SVAC_INFO svac{};
    if (CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(window, &svac) == 0 &&
        svac.nShowType == kTwoWindowShow)
        return (window + 1) % kWindowCount;
    return -1;
}

// ---- title bar, tabs, switcher ----------------------------------------------------------------

bool CPlayBackDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps the system buttons one pixel from the right edge. For example, a 800-pixel-wide title
    // area with 76-pixel buttons places them at x = 723.
    if (watched == ui->m_topWidget && event->type() == QEvent::Resize)
        ui->sysButton->move(ui->m_topWidget->width() - ui->sysButton->width() - 1, 0);
    return QDialog::eventFilter(watched, event);
}

void CPlayBackDlg::on_Minibtn_clicked()
{
    showMinimized();
}

// The geometry is saved before filling the primary screen's available area, and restored when the
// button is unchecked.
void CPlayBackDlg::on_maxBtn_clicked(bool checked)
{
    if (checked) {
        m_rcNormal = geometry();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
    } else {
        setGeometry(m_rcNormal);
    }
}

void CPlayBackDlg::on_closeBtn_clicked()
{
    // Close only hides; the dialog and its state stay alive.
    hide();
}

// Id 1 is this dialog's own tab. Any other tab hides the dialog, asks for that main page, and
// re-checks the playback tab for the next time the dialog is shown.
void CPlayBackDlg::slot_btnClicked(int id)
{
    if (id == 1)
        return;
    hide();
    emit sig_changeMainPage(id);
    ui->tabpage_PlayBack->setChecked(true);
}

// The old page is taken out of grid cell (1, 1) and the next is put in. Items 1 and 2 share the
// result frame. An item outside 0 to 3 leaves the cell empty with m_pCurPage null.
void CPlayBackDlg::slot_switPage(int item)
{
    if (m_pCurPage) {
        m_pCurPage->hide();
        ui->m_gridLayout->removeWidget(m_pCurPage);
    }
    QWidget* next = nullptr;
    switch (item) {
    case 0: next = m_pPanegrid; break;
    case 1:
    case 2: next = m_pResultFrame; break;
    case 3: next = m_pDownloadList; break;
    default: break;
    }
    m_pCurPage = next;
    if (next) {
        ui->m_gridLayout->addWidget(next, 1, 1);
        next->show();
    }
}

// Row -1 asks the page to play every checked row. Only the two search items react.
void CPlayBackDlg::slot_onPlay()
{
    const int item = m_pToolBox->currentIndex();
    if (item == 1)
        m_pDevRecordPage->slot_btnPlay(-1);
    else if (item == 2)
        m_pLocalRecordPage->slot_btnPlay(-1);
}

void CPlayBackDlg::slot_onDown()
{
    // Downloads exist only for the device page.
    if (m_pToolBox->currentIndex() == 1)
        m_pDevRecordPage->slot_btnDown(-1);
}

void CPlayBackDlg::slot_InsertDev(long devId, int target)
{
    // Target 0 is the device page; any other value goes to the local page.
    if (target == 0)
        m_pDevRecordPage->InsertDevice(devId);
    else
        m_pLocalRecordPage->InsertDevice(devId);
}

void CPlayBackDlg::slot_DelDev(long devId, int target)
{
    if (target == 0)
        m_pDevRecordPage->DeleteDevice(devId);
    else
        m_pLocalRecordPage->DeleteDevice(devId);
}

void CPlayBackDlg::slot_UpDateDevice(long devId)
{
    m_pLocalRecordPage->UpdateDevice(devId);
}

void CPlayBackDlg::slot_configure()
{
    pbsvc::OpenSvacDialog(this);
}

// ---- slots the signals reach (GUI thread) -------------------------------------------------------

void CPlayBackDlg::slot_SetWndPose(int window, int value)
{
    m_pPanegrid->SetProgressValue(window, value);
}

void CPlayBackDlg::slot_Messagebox(QString title, QString text)
{
    halvex3::Warn(this, title, text);
}

void CPlayBackDlg::slot_ResetWndBtnStatus(int window)
{
    // After a reset, a window recorded as having failed shows the error text again.
    m_pPanegrid->ResetWnd(window);
    // A playback that ended in an error says so in its pane until the
    // window plays again.
    if (m_errorWindows.count(window))
        m_pPanegrid->SetMessage(window, Text("Tip.Playback or download error!"));
}

void CPlayBackDlg::slot_SetSpeedInfo(int window, int speed)
{
    m_pPanegrid->SetSpeedInfo(window, speed);
}

void CPlayBackDlg::slot_SetWndMessage(int window, QString text)
{
    m_pPanegrid->SetMessage(window, text);
}

void CPlayBackDlg::slot_FlushDownLoadStatus(ulong handle, int state, QString text)
{
    m_pDownloadList->SetTaskStatus(handle, state, text);
}

// ---- entry points (any thread) ----------------------------------------------------------------

int CPlayBackDlg::OnBusReply(const CMD_MSG* request, const CMD_MSG* reply)
{
    // The messages are copied by value, so the queued handler does not hold the caller's pointers.
    // The return value is always 0; a null message is dropped.
    if (!request || !reply)
        return 0;
    const CMD_MSG q = *request;
    const CMD_MSG a = *reply;
    QMetaObject::invokeMethod(this, [this, q, a] { HandleBusReply(q, a); }, Qt::QueuedConnection);
    return 0;
}

int CPlayBackDlg::OnBusNotify(const CMD_MSG* msg)
{
    if (!msg)
        return 0;
    const CMD_MSG m = *msg;
    QMetaObject::invokeMethod(this, [this, m] { HandleBusNotify(m); }, Qt::QueuedConnection);
    return 0;
}

void CPlayBackDlg::EmitSetWndMessage(int window, const QString& text)
{
    // An idle or unknown window gets an empty text, which clears its message.
    const WND_VIEW v = ViewOf(window);
    emit sig_SetWndMessage(window, v.exists && v.state != 0 ? text : QString());
}

void CPlayBackDlg::EmitResetWndBtnStatus(int window)
{
    if (ValidWindow(window))
        emit sig_ResetWndBtnStatus(window);
}

void CPlayBackDlg::EmitFlushDownLoadStatus(int32_t handle, int state, const QString& text)
{
    // Goes through uint32_t, so a negative handle maps to its 32-bit unsigned value instead of
    // sign-extending. For example, -1 becomes 4294967295.
    emit sig_FlushDownLoadStatus(static_cast<ulong>(static_cast<uint32_t>(handle)), state, text);
}

// ---- replies and notifications (GUI thread) -----------------------------------------------------

void CPlayBackDlg::HandleBusReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    CPlaybackControl* control = pbsvc::Control();
    switch (request.nCmdCode) {
    case REQ_PB_QUERY: HandleQueryReply(request, reply); break;
    case REQ_PB_START:
    case REQ_PB_STOP: {
        if (control)
            control->OnReply(request, reply);
        // Payload 0 holds the play id. A stop reply, or a failed start reply, ends any picture
        // download with that id; ids that are not pictures are ignored there.
        const int32_t playId = request.nPayload[0];
        if (request.nCmdCode == REQ_PB_STOP || reply.nResult != 0)
            PictureStopped(playId);
        break;
    }
    case REQ_PB_SEEK:
        // Payloads 8 and 3 name up to two windows. Invalid ones are skipped, and each valid one
        // gets its speed reset in the slot and in its pane.
        for (int window : {request.nPayload[8], request.nPayload[3]}) {
            if (!ValidWindow(window))
                continue;
            {
                CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
                auto lock = registry->LockSlots();
                if (CPlayWndInfo* w = registry->GetPlaybackWndInfo(window))
                    w->nSpeed = 1024;
            }
            emit sig_SetSpeedInfo(window, 1024);
        }
        break;
    default: break;
    }
}

// An unknown search id only advances the device page's queue. A device-page query that is no
// longer current is discarded: its data is deleted and searching is enabled again, without
// advancing. A failed reply, or an unreadable result, deletes the query and its result. A
// non-empty result is shown only while the page still reports that id for GetSearchId(0, false).
// An empty one shows the "no record" or "no picture" prompt.
void CPlayBackDlg::HandleQueryReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    const int32_t searchId = request.nPayload[0];
    RECORD_QUERY_PARAM query{};
    if (store->GetRecordQuery(searchId, &query) != 0) {
        m_pDevRecordPage->QueryNext();
        return;
    }
    const bool ownedByPage = pbrec::Owner(query) == pbrec::kOwnerDevicePage;
    if (ownedByPage && searchId != m_pDevRecordPage->CurrentSearchId()) {
        store->DelRecordQuery(searchId);
        store->DelRecordResult(searchId);
        m_pDevRecordPage->EnableSearch(true);
        return;
    }
    if (reply.nResult != 0) {
        emit sig_Messagebox(Text("System.Prompt"), Text("Tip.Query Failed"));
        store->DelRecordQuery(searchId);
        store->DelRecordResult(searchId);
    } else {
        QH_Record_Result_Info result;
        if (store->GetRecordResult(searchId, &result) != 0) {
            store->DelRecordQuery(searchId);
            store->DelRecordResult(searchId);
        } else if (!result.items.empty()) {
            if (ownedByPage && searchId == m_pDevRecordPage->GetSearchId(0, false))
                emit sig_ShowDevRecords(result);
        } else {
            emit sig_Messagebox(Text("System.Prompt"),
                                Text(pbrec::IsPicture(query) ? "Tip.No Picture" : "Tip.No record"));
        }
    }
    if (ownedByPage)
        m_pDevRecordPage->QueryNext();
}

void CPlayBackDlg::HandleBusNotify(const CMD_MSG& msg)
{
    CPlaybackControl* control = pbsvc::Control();
    // Payload layout used here: 0 is the event, 1 the mode, 6 the play id, 7 the value.
    const int event = msg.nPayload[0];
    const int mode = msg.nPayload[1];
    const int32_t playId = msg.nPayload[6];
    const int value = msg.nPayload[7];
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    int window = -1;
    bool lastFile = true;
    // Modes 1 and 3 are looked up as time playbacks, modes 0 and 2 as file playbacks. Any other
    // mode, or an unknown play id, ends here without reaching the control.
    if (mode == 1 || mode == 3) {
        const auto info = store->GetPlaybackTimeInfo(playId);
        if (!info)
            return;
        window = info->nWindow;
    } else if (mode == 0 || mode == 2) {
        const auto info = store->GetPlaybackFileInfo(playId);
        if (!info)
            return;
        window = info->nWindow;
        // True when the current file is the last of the list. For example, index 2 of 3 items
        // gives 2 + 1 >= 3.
        lastFile = info->nCurIndex + 1 >= static_cast<int>(info->items.size());
    } else {
        return;
    }
    const bool picture = m_pictures.count(playId) != 0;
    // Event 3 is progress.
    if (event == 3) {
        if (mode == 0 || mode == 1) {
            const WND_VIEW v = ViewOf(window);
            // Progress is applied only while the window still shows this play id, so a late
            // notification of a replaced playback is dropped.
            if (v.exists && v.playId == playId) {
                if (m_errorWindows.erase(window))
                    emit sig_SetWndMessage(window, QString());
                emit sig_wndPose(window, std::min(value, 1000));
                // A file playback stops at kEndOfFile and passes on whether it was the last file.
                // A time playback stops once its value reaches 1000.
                if (control && mode == 0 && value == kEndOfFile)
                    control->StopPlayByFile(playId, lastFile, -1);
                else if (control && mode == 1 && value >= 1000)
                    control->StopPlayByTime(playId);
                // A partner window is updated only when it shows the same play id.
                if (v.partner >= 0 && ViewOf(v.partner).playId == playId)
                    emit sig_wndPose(v.partner, std::min(value, 1000));
            }
        } else if (mode == 2 && picture) {
            if (value == kEndOfFile) {
                m_pictures[playId].complete = true;
                if (control)
                    control->StopDownloadByFile(playId);
            }
        } else {
            // Mode 3, and mode 2 that is not a picture, are downloads whose progress goes to the
            // download list.
            m_pDownloadList->EmitDownLoadPose(static_cast<ulong>(static_cast<uint32_t>(playId)), value);
        }
    } else if (event == 7) {
        if (mode == 0 || mode == 1) {
            if (ValidWindow(window))
                m_errorWindows.insert(window);
            if (control && mode == 0)
                control->StopPlayByFile(playId, true, -1);
            else if (control)
                control->StopPlayByTime(playId);
        } else if (picture) {
            m_pictures.erase(playId);
        } else {
            EmitFlushDownLoadStatus(playId, 4, GetResultMessage(&msg));
        }
    }
    // Every notification that got past the lookup reaches the control last, after the dialog's own
    // handling.
    if (control)
        control->OnNotify(msg);
}

// ---- downloads and pictures --------------------------------------------------------------------

bool CPlayBackDlg::AddDownloadTask(DOWNLOAD_TASK* task)
{
    return m_pDownloadList->AddTask(task);
}

// Each call uses a new sequence number, so earlier picture files are not reused. Any stale file at
// the path is removed first. The download is tracked only when DownloadByFile succeeds, under the
// play id it leaves in info.
void CPlayBackDlg::OpenDevicePicture(const RECORD_FILE_INFO& item)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control || !m_pictureDir || !m_pictureDir->isValid())
        return;
    PLAYBACK_FILE_INFO info;
    info.lDevID = pbrec::ItemDevId(item);
    info.nChannel = pbrec::ItemChannel(item);
    info.items.push_back(item);
    // The dialog opens the picture itself, and only a complete JPEG.
    info.bShowAfterDownload = false;
    const QString path = m_pictureDir->filePath(QStringLiteral("picture_%1.jpg").arg(++m_pictureSeq));
    QFile::remove(path);
    if (!control->DownloadByFile(&info, path))
        return;
    m_pictures[info.nPlayId] = PictureDownload{path, false};
}

void CPlayBackDlg::PictureStopped(int32_t playId)
{
    const auto it = m_pictures.find(playId);
    if (it == m_pictures.end())
        return;
    // Copied before erasing, since the map entry goes with the iterator. An incomplete or non-JPEG
    // file is not opened and stays in the temporary directory.
    const PictureDownload done = it->second;
    m_pictures.erase(it);
    if (done.complete && IsJpegFile(done.path))
        pbsvc::OpenUrl(QUrl::fromLocalFile(done.path));
}

// ---- panes --------------------------------------------------------------------------------------

void CPlayBackDlg::SetWndBtnState(int window, Btn_type_EX button, int state)
{
    // Invalid windows, including a partner of -1, are ignored.
    if (ValidWindow(window))
        m_pPanegrid->SetWndBtnState(window, button, state);
}

void CPlayBackDlg::slot_onActiveWnd(int window)
{
    // The active window goes to the registry and to both search pages, which play into it.
    CRuntimeRegistry::GetInstance()->m_activePlaybackWnd.store(window);
    m_pDevRecordPage->SetPlayWnd(window);
    m_pLocalRecordPage->SetPlayWnd(window);
}

void CPlayBackDlg::slot_SliderMoved(int window, int value)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control)
        return;
    // In synchronized play, one slider moves every window to the same value.
    if (control->IsSyncPlay()) {
        for (int w = 0; w < kWindowCount; ++w)
            control->Seek(w, value);
    } else {
        control->Seek(window, value);
    }
}

// Only snapshot and clip names are made. The slot is read under the lock in its own scope, so
// folder creation and name building run unlocked. State 3 counts as local. A device name is needed
// only in state 2, and failing to get it refuses the name, as do a folder that cannot be created
// and an empty joined path.
bool CPlayBackDlg::MakeFileName(int kind, int window, QString* path)
{
    if (kind != pbname::KindSnapshot && kind != pbname::KindClip)
        return false;
    const QDateTime now = pbsvc::Now();
    QString devName;
    int channel = 0;
    bool local = false;
    {
        CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
        auto lock = registry->LockSlots();
        const CPlayWndInfo* w = registry->GetPlaybackWndInfo(window);
        if (!w)
            return false;
        local = w->nState == 3;
        channel = w->nChannel;
        if (w->nState == 2 && !w->GetDeviceName(&devName))
            return false;
    }
    const QString folder =
        pbsvc::Folder(kind == pbname::KindSnapshot ? pbsvc::FolderPicture : pbsvc::FolderClip);
    if (!halvex3::MakePrivateDir(folder))
        return false;
    const QString joined = pbname::JoinInside(folder, pbname::PaneFileName(kind, window, local, devName, channel, now));
    if (joined.isEmpty())
        return false;
    *path = joined;
    return true;
}

void CPlayBackDlg::slot_BtnClicked(int window, Btn_type_EX button)
{
    CPlaybackControl* control = pbsvc::Control();
    const WND_VIEW v = ViewOf(window);
    // An idle or unknown window has its buttons reset before the click is handled.
    if (!v.exists || v.state == 0)
        m_pPanegrid->ResetWnd(window);
    if (button == BTN_OPEN) {
        OpenLocalFile(window);
        return;
    }
    // The window-display settings hold the decode password and the
    // two-window display a file opened later uses, so they open on any pane.
    if (button == BTN_CONFIG) {
        slot_configure();
        return;
    }
    // The remaining buttons need the control and a window in state 2 or 3.
    if (!control || !v.exists || (v.state != 2 && v.state != 3))
        return;
    // Stop, pause and speed act on the pair's primary. Recording and capture use the clicked
    // window itself.
    const int target = TargetOf(v, window);
    const bool sync = control->IsSyncPlay();
    switch (button) {
    case BTN_STOP:
        if (sync) {
            control->StopAll();
            for (int w = 0; w < kWindowCount; ++w)
                EmitResetWndBtnStatus(w);
        } else {
            control->StopWindow(target);
            EmitResetWndBtnStatus(window);
            EmitResetWndBtnStatus(v.partner);
        }
        break;
    case BTN_RECORD:
        // Recording is toggled on both windows of a pair. When the name or the start fails, both
        // are marked as not recording.
        if (v.recording) {
            control->SetClipRecord(window, QString(), 0, false);
            SetRecording(window, false);
            SetRecording(v.partner, false);
            SetWndBtnState(window, BTN_RECORD, 0);
            SetWndBtnState(v.partner, BTN_RECORD, 0);
        } else {
            QString path;
            const bool started = MakeFileName(pbname::KindClip, window, &path) &&
                                 control->SetClipRecord(window, path, 0, true);
            SetRecording(window, started);
            SetRecording(v.partner, started);
            SetWndBtnState(window, BTN_RECORD, started ? 1 : 0);
            SetWndBtnState(v.partner, BTN_RECORD, started ? 1 : 0);
        }
        break;
    case BTN_CAPTURE: {
        QString path;
        if (MakeFileName(pbname::KindSnapshot, window, &path))
            control->CapturePicture(window, path, 0);
        break;
    }
    case BTN_PLAY:
        if (sync) {
            for (int w = 0; w < kWindowCount; ++w) {
                // Pause toggles, so the button state is read from the slot after the call: pause
                // state 2 shows button state 1.
                control->Pause(w);
                const WND_VIEW now = ViewOf(w);
                if (now.exists && now.state != 0)
                    SetWndBtnState(w, BTN_PLAY, now.pauseState == 2 ? 1 : 0);
            }
        } else {
            control->Pause(target);
            const int state = ViewOf(window).pauseState == 2 ? 1 : 0;
            SetWndBtnState(window, BTN_PLAY, state);
            SetWndBtnState(v.partner, BTN_PLAY, state);
        }
        break;
    case BTN_FAST:
    case BTN_SLOW: {
        const auto step = [control, button](int w) {
            return button == BTN_FAST ? control->Fast(w) : control->Slow(w);
        };
        // The speed text changes only for windows whose step call succeeded, and it shows the
        // speed read back from the slot.
        if (sync) {
            for (int w = 0; w < kWindowCount; ++w) {
                if (step(w))
                    emit sig_SetSpeedInfo(w, ViewOf(w).speed);
            }
        } else if (step(target)) {
            const int speed = ViewOf(window).speed;
            emit sig_SetSpeedInfo(window, speed);
            if (v.partner >= 0)
                emit sig_SetSpeedInfo(v.partner, speed);
        }
        break;
    }
    default: break;
    }
}

void CPlayBackDlg::OpenLocalFile(int window)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control || !ValidWindow(window))
        return;
    // Opening a file is refused during synchronized play.
    if (control->IsSyncPlay()) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"),
                          QStringLiteral("Tip.Multiplaying now,please first close multiplay!"));
        return;
    }
    // The partner is decided before the file dialog, from the window's current SVAC info.
    const int partner = PartnerOf(window);
    const QString file = pbsvc::OpenFileName(this, Text("Select Files"), QDir::currentPath(),
                                             tr("records (*.dav *.h264 *.264)"));
    if (file.isEmpty())
        return;
    const QByteArray bytes = file.toUtf8();
    RECORD_FILE_INFO item{};
    // A path that does not fit the name field is refused, never cut.
    if (bytes.size() >= static_cast<qsizetype>(sizeof item.fileName)) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"), QStringLiteral("Tip.Open file failed!"));
        return;
    }
    std::memcpy(item.fileName, bytes.constData(), static_cast<size_t>(bytes.size()));
    PLAYBACK_FILE_INFO info;
    info.nWindow = window;
    info.nWndToken = WindowToken(window);
    if (partner >= 0) {
        info.nPartnerWindow = partner;
        info.nPartnerWndToken = WindowToken(partner);
    }
    info.nReserved = 2;  // the default player
    info.items.push_back(item);
    control->PlayLocalFile(info, true);
}
