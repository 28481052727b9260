/*
 * Builds a tools area with three tabs (colour, plan task, more), creates each tab's page the first
 * time it is picked, and swaps that page into the second grid row. It also builds the more-tools
 * page with its e-map, alarm-link, timed-record and hidden show-type rows. Calls into the main
 * window go through a MainWindowCalls set: SetMainWindowCalls stores it under a mutex, each new
 * more-tools page copies it, and every empty member falls back to g_pMainWidget. The active pane
 * reaches the colour and more pages through SetActiveWnd. OnBusNotify turns a colour notification
 * for the active pane's camera into sig_setColor. Both read the shared slot registry under its
 * lock.
 */
#include "mainwindow/toolswidget.h"

#include "base/switchstyle.h"
#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/colorcontrolwidget.h"
#include "mainwindow/mainwidget.h"
#include "mainwindow/plantaskcontralwidget.h"
#include "playback/svacwndset.h"
#include "base/language.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QToolButton>

namespace {

const char* const kToolsStyle =
    "QFrame#ToolsWidget{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(255, 255, 255, 255), stop:1 rgba(212, 212, 212, 255));}";

const char* const kTabRowStyle =
    "QToolButton{padding:0px 3px;border:1px outset rgb(158, 158, 158);"
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(250, 250, 250, 255), stop:1 rgba(197, 197, 197, 255));}"
    "QToolButton:hover{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(67, 168, 208, 255), stop:1 rgba(52, 105, 178, 255));}"
    "QToolButton:checked{border-style:inset;background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(50, 150, 190, 255), stop:1 rgba(40, 90, 150, 255));}";

const char* const kMoreButtonStyle =
    "QToolButton{border:1px solid #cccccc;border-radius:3px;"
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(250, 250, 250, 255), stop:1 rgba(197, 197, 197, 255));}"
    "QToolButton:pressed{border-style:inset;background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(50, 150, 190, 255), stop:1 rgba(40, 90, 150, 255));}";

// The button is created without a parent and gets one when the row layout adds it.
QToolButton* TabButton(const char* key)
{
    auto* button = new QToolButton;
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setText(Text(key));
    return button;
}

// Process-wide call set and its lock. SetMainWindowCalls writes the set and each CToolsMoreWidget
// constructor copies it, both while holding g_callsLock.
QMutex g_callsLock;
CToolsMoreWidget::MainWindowCalls g_calls;

} // namespace

// ---- the tab bar ------------------------------------------------------------------

CToolsWidget::CToolsWidget(QWidget* parent)
    : QFrame(parent)
{
    // Row 0 holds the tab row across four columns; row 1 holds the current page.
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_btnPlanTask = TabButton("Tools.PlanTask");
    m_btnColor = TabButton("Tools.ColorContral");
    m_btnMore = TabButton("Tools.More");
    m_group = new QButtonGroup(this);
    m_group->addButton(m_btnPlanTask);
    m_group->addButton(m_btnColor);
    m_group->addButton(m_btnMore);

    m_tabRow = new QWidget(this);
    m_tabRow->setStyleSheet(QLatin1String(kTabRowStyle));
    auto* row = new QHBoxLayout(m_tabRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The row's order (colour, plan task, more) is what shows; the group's add order has no effect
    // on layout.
    row->addWidget(m_btnColor);
    row->addWidget(m_btnPlanTask);
    row->addWidget(m_btnMore);

    m_layout->addWidget(m_tabRow, 0, 0, 1, 4);
    m_layout->setAlignment(Qt::AlignTop);
    setFixedSize(241, 130);
    setObjectName(QStringLiteral("ToolsWidget"));
    setStyleSheet(QLatin1String(kToolsStyle));

    // The start tab is checked by hand and the slot is called directly, because setChecked does
    // not emit buttonClicked; the connection is made only afterwards.
    m_btnColor->setChecked(true);
    slot_tabChange(m_btnColor);
    connect(m_group, &QButtonGroup::buttonClicked, this, &CToolsWidget::slot_tabChange);
}

CToolsWidget::~CToolsWidget() = default;

// Picks the clicked tab's page and creates it on first use; any other button returns with nothing
// changed. The old page is hidden and taken out of the layout but not deleted, so its state
// survives a later pick. Picking the current tab again takes out the same page and adds it back.
void CToolsWidget::slot_tabChange(QAbstractButton* button)
{
    QWidget* selected = nullptr;
    if (button == m_btnPlanTask) {
        if (!m_pPlanTaskWidget)
            m_pPlanTaskWidget = new CPlanTaskContralWidget(nullptr);  // the layout adopts it
        selected = m_pPlanTaskWidget;
    } else if (button == m_btnColor) {
        if (!m_pColorWidget)
            m_pColorWidget = new CColorControlWidget(this);
        selected = m_pColorWidget;
    } else if (button == m_btnMore) {
        if (!m_pMoreWidget) {
            m_pMoreWidget = new CToolsMoreWidget(this);
            // The page is seeded with the pane the registry marks active, because SetActiveWnd
            // calls made before this page existed did not reach it.
            m_pMoreWidget->SetActiveWnd(CRuntimeRegistry::GetInstance()->m_activeLiveWnd.load());
            connect(m_pMoreWidget, &CToolsMoreWidget::sig_showAlarmPanegrid, this,
                    &CToolsWidget::slot_showAlarmPanegrid);
        }
        selected = m_pMoreWidget;
    } else {
        return;
    }
    if (m_pCurrentWidget) {
        m_pCurrentWidget->hide();
        m_layout->removeWidget(m_pCurrentWidget);
    }
    m_pCurrentWidget = selected;
    m_layout->addWidget(selected, 1, 0, 1, 4);
    selected->show();
}

void CToolsWidget::slot_showAlarmPanegrid()
{
    emit sig_ShowAlarmPanegrid();
}

// Only pages already created get the pane; the plan-task page never does.
void CToolsWidget::SetActiveWnd(int wnd)
{
    if (m_pColorWidget)
        m_pColorWidget->SetActiveWnd(wnd);
    if (m_pMoreWidget)
        m_pMoreWidget->SetActiveWnd(wnd);
}

// Any code other than NTF_COLOUR_VALUES returns 0. Under the registry's slot lock, the active
// pane's slot is looked up, and the method goes on only when that slot's device and channel match
// the payload. The lock's scope ends before the emit, so the signal's receivers run without
// holding it. Payload entries 1, 2, 3 and 7 become the signal's four arguments in that order. The
// result is always 0.
int CToolsWidget::OnBusNotify(CMD_MSG* msg)
{
    if (!msg || msg->nCmdCode != NTF_COLOUR_VALUES)
        return 0;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot =
            registry->GetWndInfo(CRealPlayHandle::SlotOf(registry->m_activeLiveWnd.load(), 1));
        if (!slot || slot->lDevId != msg->nPayload[kPayloadDevice] ||
            slot->nChannel != msg->nPayload[kPayloadChannel])
            return 0;
    }
    emit sig_setColor(msg->nPayload[1], msg->nPayload[2], msg->nPayload[3], msg->nPayload[7]);
    return 0;
}

// ---- the more-tools panel ---------------------------------------------------------------

void Ui::CToolsMoreWidget::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("CToolsMoreWidget"));
    form->resize(241, 130);
    form->setMinimumHeight(115);
    widget = new QWidget(form);
    widget->setObjectName(QStringLiteral("widget"));
    // The inner widget is placed by fixed geometry (at 30,20, size 171x99) and not by a layout on
    // the form, so it does not follow the form's size.
    widget->setGeometry(30, 20, 171, 99);
    gridLayout = new QGridLayout(widget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);

    // Each row pairs a label in column 0 with a button in column 1.
    const auto label = [&](const char* name, int r) {
        auto* l = new QLabel(widget);
        l->setObjectName(QLatin1String(name));
        l->setText(QLatin1String(name));  // placeholder, replaced by the panel
        gridLayout->addWidget(l, r, 0);
        return l;
    };
    const auto button = [&](const char* name, int r) {
        auto* b = new QToolButton(widget);
        b->setObjectName(QLatin1String(name));
        gridLayout->addWidget(b, r, 1);
        return b;
    };
    m_lbEMap = label("m_lbEMap", 0);
    m_btnEmap = button("m_btnEmap", 0);
    m_btnEmap->setFixedSize(31, 20);
    m_btnEmap->setIcon(QIcon(QStringLiteral(":/resources/icon/map.png")));
    m_btnEmap->setStyleSheet(QLatin1String(kMoreButtonStyle));

    m_lbAlarmLink = label("m_lbAlarmLink", 1);
    m_btnAlarm = button("m_btnAlarm", 1);
    m_btnAlarm->setFixedSize(31, 20);
    m_btnAlarm->setIcon(QIcon(QStringLiteral(":/resources/icon/Alarm.png")));
    m_btnAlarm->setStyleSheet(QLatin1String(kMoreButtonStyle));

    m_lbRdPlan = label("m_lbRdPlan", 2);
    m_btnStoragePlan = button("m_btnStoragePlan", 2);
    // Unlike the icon buttons, the timed-record button is a checkable switch styled by
    // kSwitchStyle.
    m_btnStoragePlan->setFixedSize(31, 17);
    m_btnStoragePlan->setCheckable(true);
    m_btnStoragePlan->setStyleSheet(QLatin1String(kSwitchStyle));

    m_lbSVAC = label("m_lbSVAC", 3);
    m_btnShowType = button("m_btnShowType", 3);
    m_btnShowType->setMinimumSize(31, 20);
    m_btnShowType->setIcon(QIcon(QStringLiteral(":/resources/icon/config.png")));
    m_btnShowType->setStyleSheet(QLatin1String(kMoreButtonStyle));
}

void CToolsMoreWidget::SetMainWindowCalls(MainWindowCalls calls)
{
    // Only pages created after this call see the new set; each page keeps the copy it took in its
    // constructor.
    QMutexLocker lock(&g_callsLock);
    g_calls = std::move(calls);
}

CToolsMoreWidget::CToolsMoreWidget(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::CToolsMoreWidget)
{
    {
        QMutexLocker lock(&g_callsLock);
        // The copy is taken under the lock. Each empty member then gets a fallback that looks up
        // g_pMainWidget only when called and does nothing if it is null.
        m_calls = g_calls;
    }
    if (!m_calls.startBackupProcess)
        m_calls.startBackupProcess = [](bool timeRecord) {
            if (g_pMainWidget)
                g_pMainWidget->StartBackupProcess(timeRecord);
        };
    if (!m_calls.pauseBackupRecord)
        m_calls.pauseBackupRecord = [] {
            if (g_pMainWidget)
                g_pMainWidget->PauseBackupRecord();
        };
    if (!m_calls.resumeBackupRecord)
        m_calls.resumeBackupRecord = [] {
            if (g_pMainWidget)
                g_pMainWidget->ResumeBackupRecord();
        };
    // ---- e-map ----
    if (!m_calls.showEmap)
        m_calls.showEmap = [] {
            if (g_pMainWidget)
                g_pMainWidget->ShowEMapFromTools();
        };
    // ---- end e-map ----

    m_ui->setupUi(this);
    m_ui->m_lbEMap->setText(Text("Tools.E-Map"));
    m_ui->m_lbAlarmLink->setText(Text("Tools.AlarmLink:"));
    m_ui->m_lbRdPlan->setText(Text("Tools.TimeRecord"));
    m_ui->m_lbSVAC->setText(Text("Tools.ShowType"));

    CDataManage* store = CDataManage::GetInstance();
    // After the fallbacks showEmap is always set, so only the right decides here. The switch
    // starts from the stored StartRecordPlan; slot_ChangeBackUpBtn later overwrites it from the
    // backup state.
    m_ui->m_btnEmap->setEnabled(store->HasRight(CDataManage::RightEmap) && bool(m_calls.showEmap));
    m_ui->m_btnAlarm->setEnabled(store->HasRight(CDataManage::RightAlarmLink));
    m_ui->m_btnStoragePlan->setEnabled(store->HasRight(CDataManage::RightBackup));
    m_ui->m_btnStoragePlan->setChecked(store->GetConfig().StartRecordPlan);

    connect(m_ui->m_btnEmap, &QToolButton::clicked, this, &CToolsMoreWidget::slot_ShowEmap);
    connect(m_ui->m_btnAlarm, &QToolButton::clicked, this, &CToolsMoreWidget::slot_ShowAlarmPanegrid);
    connect(m_ui->m_btnStoragePlan, &QToolButton::clicked, this, &CToolsMoreWidget::slot_ChangeStoragePlan);
    connect(m_ui->m_btnShowType, &QToolButton::clicked, this, &CToolsMoreWidget::slot_ChangeShowType);
    // Without a main widget at construction, no status change reaches the switch; SetActiveWnd
    // still refreshes it.
    if (g_pMainWidget)
        connect(g_pMainWidget, &CMainWidget::sig_BackStatusChange, this, &CToolsMoreWidget::slot_ChangeBackUpBtn);

    // The show-type row is kept in the grid (and its enabled state follows the
    // active window) but never shown.
    m_ui->m_lbSVAC->hide();
    m_ui->m_btnShowType->hide();
}

CToolsMoreWidget::~CToolsMoreWidget()
{
    delete m_ui;
}

void CToolsMoreWidget::slot_ShowEmap()
{
    if (m_calls.showEmap)
        m_calls.showEmap();
}

void CToolsMoreWidget::slot_ShowAlarmPanegrid()
{
    emit sig_showAlarmPanegrid();
}

void CToolsMoreWidget::slot_ChangeStoragePlan(bool)
{
    // The clicked state is ignored, and the method acts on the registry's backup state: 0 starts
    // the process with true, 2 pauses, 1 or 3 resumes, and any other value does nothing. The click
    // has already toggled the switch locally, and slot_ChangeBackUpBtn sets it again from the
    // state.
    switch (CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load()) {
    case 0:
        m_calls.startBackupProcess(true);
        break;
    case 2:
        m_calls.pauseBackupRecord();
        break;
    case 1:
    case 3:
        m_calls.resumeBackupRecord();
        break;
    default:
        break;
    }
}

void CToolsMoreWidget::slot_ChangeBackUpBtn()
{
    // Checked exactly when the backup state is 2.
    m_ui->m_btnStoragePlan->setChecked(CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load() == 2);
}

void CToolsMoreWidget::slot_ChangeShowType()
{
    // Modal dialog on the stack: exec blocks here until it closes.
    CSVACWndSet dialog(false, this);
    dialog.exec();
}

void CToolsMoreWidget::SetActiveWnd(int wnd)
{
    // Refreshes the switch first. The slot's device and channel are copied under the lock, and the
    // data store is queried only after the lock is released. The button is enabled only when the
    // slot has state 1, the query returns 0 and bySvacSupported is set.
    slot_ChangeBackUpBtn();
    bool svac = false;
    int32_t devId = 0;
    int32_t channel = 0;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot = registry->GetWndInfo(CRealPlayHandle::SlotOf(wnd, 1));
        if (slot && slot->nState == 1) {
            svac = true;
            devId = slot->lDevId;
            channel = slot->nChannel;
        }
    }
    if (svac) {
        SVAC_CHANNEL_INFO info{};
        svac = CDataManage::GetInstance()->GetChannelSvacInfo(devId, channel, &info) == 0 && info.bySvacSupported;
    }
    m_ui->m_btnShowType->setEnabled(svac);
}
