/*
 * Implements the plan-task panel. Each row shows a plan name and a switch, and a click on the
 * switch becomes sig_TourChanged with the index stored in the row. The list builds its rows from
 * the plan ops and handles those signals: it stops any running plan before starting another and
 * keeps the shared running flag and the running plan name in step. The panel hosts the list and
 * rebuilds it every time it is shown.
 */
#include "mainwindow/plantaskcontralwidget.h"

#include "base/switchstyle.h"
#include "data/datamanage.h"
#include "logic/mainwindowops.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/livecommon.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

namespace {

// The rules select rows by the object name CTourPlanListItem, which the row constructor sets.
const char* const kRowStyle =
    "QToolButton#CTourPlanListItem{border:0px;"
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(250, 250, 250, 255), stop:1 rgba(197, 197, 197, 255));}"
    "QToolButton#CTourPlanListItem:hover{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(67, 168, 208, 255), stop:1 rgba(52, 105, 178, 255));}"
    "QToolButton#CTourPlanListItem:checked{background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(50, 150, 190, 255), stop:1 rgba(40, 90, 150, 255));}";

} // namespace

// ---- one row ----------------------------------------------------------------------

void Ui::CTourPlanListItem::setupUi(QWidget* form)
{
    form->resize(241, 19);
    m_BtnExecute = new QToolButton(form);
    m_BtnExecute->setObjectName(QStringLiteral("m_BtnExecute"));
    // The switch is fixed at 31x17 near the right edge of the 241-pixel row.
    m_BtnExecute->setGeometry(200, 1, 31, 17);
    m_BtnExecute->setMinimumSize(31, 17);
    m_BtnExecute->setMaximumSize(31, 17);
    m_BtnExecute->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_BtnExecute->setCheckable(true);
    m_BtnExecute->setChecked(false);
    m_BtnExecute->setText(QString());
    m_BtnExecute->setStyleSheet(QLatin1String(kSwitchStyle));
}

CTourPlanListItem::CTourPlanListItem(QWidget* parent)
    : CMyListItem(nullptr)
    , m_ui(new Ui::CTourPlanListItem)
{
    setParent(parent);
    setCheckable(false);
    setFixedHeight(19);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("CTourPlanListItem"));
    setStyleSheet(QLatin1String(kRowStyle));
    m_ui->setupUi(this);
    // clicked carries the new checked state and fires only on user clicks, so setExecuting changes
    // the switch without emitting sig_TourChanged.
    connect(m_ui->m_BtnExecute, &QToolButton::clicked, this, &CTourPlanListItem::slot_executeTourChanged);
}

CTourPlanListItem::~CTourPlanListItem()
{
    delete m_ui;
}

void CTourPlanListItem::setPlanName(const QString& name)
{
    setItemText(name);
}

bool CTourPlanListItem::isExecuting() const
{
    return m_ui->m_BtnExecute->isChecked();
}

void CTourPlanListItem::setExecuting(bool on)
{
    m_ui->m_BtnExecute->setChecked(on);
}

void CTourPlanListItem::slot_executeTourChanged(bool on)
{
    // The index is the Qt::UserRole value that LoadPlans gave the row, which is its position in
    // taskNames.
    emit sig_TourChanged(data(Qt::UserRole).toInt(), on);
}

void CTourPlanListItem::mousePressEvent(QMouseEvent* event)
{
    QToolButton::mousePressEvent(event);
}

void CTourPlanListItem::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
}

void CTourPlanListItem::mouseMoveEvent(QMouseEvent* event)
{
    QToolButton::mouseMoveEvent(event);
}

void CTourPlanListItem::paintEvent(QPaintEvent* event)
{
    CMyToolButton::paintEvent(event);
}

void CTourPlanListItem::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
}

// ---- the list ---------------------------------------------------------------------

CTourPlanList::CTourPlanList(QWidget* parent)
    : CMyCtrlList(parent)
{
}

CTourPlanList::~CTourPlanList()
{
    // The rows are removed before the list is destroyed.
    clear();
}

CTourPlanListItem* CTourPlanList::planItem(int row) const
{
    return qobject_cast<CTourPlanListItem*>(item(row));
}

void CTourPlanList::slot_itemUpdate()
{
    // Without the monitor-plan right, the current rows are left as they are.
    if (!CDataManage::GetInstance()->HasRight(CDataManage::RightMonitorPlan))
        return;
    // Clearing first keeps a re-show from adding a second copy of every row.
    clear();
    LoadPlans();
}

void CTourPlanList::LoadPlans()
{
    const PLAN_TASK_OPS ops = GetPlanTaskOps();
    const QStringList names = ops.taskNames();
    const QString running = ops.runningPlanName();
    for (int i = 0; i < names.size(); ++i) {
        auto* row = new CTourPlanListItem(this);
        row->setPlanName(names.at(i));
        // Only the row whose name equals the running plan starts switched on; an empty running
        // name leaves every row off.
        if (!running.isEmpty() && names.at(i) == running)
            row->setExecuting(true);
        row->setData(Qt::UserRole, i);
        connect(row, &CTourPlanListItem::sig_TourChanged, this, &CTourPlanList::slot_changeTourPlan);
        addItem(row);
    }
}

void CTourPlanList::MarkStopped()
{
    // Only the flag and the name are reset; callers stop the runner themselves first.
    CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning = 0;
    GetPlanTaskOps().setRunningPlanName(QString());
}

void CTourPlanList::slot_changeTourPlan(int index, bool on)
{
    const PLAN_TASK_OPS ops = GetPlanTaskOps();
    // Switching any row off stops the runner, whichever plan it runs.
    if (!on) {
        ops.stopRunner();
        MarkStopped();
        return;
    }
    // One stop, whether another row was on or a plan started elsewhere still
    // runs: the runner is never started over a running one.
    bool stop = CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning.load() != 0;
    for (int i = 0; i < count(); ++i) {
        CTourPlanListItem* row = planItem(i);
        if (row && row->data(Qt::UserRole).toInt() != index && row->isExecuting()) {
            row->setExecuting(false);
            stop = true;
        }
    }
    if (stop) {
        ops.stopRunner();
        MarkStopped();
    }
    const QStringList names = ops.taskNames();
    // An out-of-range index or a failed start turns the switch back off and shows a tip. The flag
    // stays 0, because either MarkStopped reset it or it was already 0.
    if (index < 0 || index >= names.size() || !ops.startTask(index)) {
        // Nothing runs: the switch must not say otherwise.
        for (int i = 0; i < count(); ++i) {
            CTourPlanListItem* row = planItem(i);
            if (row && row->data(Qt::UserRole).toInt() == index)
                row->setExecuting(false);
        }
        // With no main-window ops available, no tip is shown.
        if (CMainWindowOps* mainOps = livepage::Ops())
            mainOps->EmitShowTipMessage(Text("Tip.The monitor plan could not be started!"));
        return;
    }
    // The flag and name are set only after startTask succeeds.
    CRuntimeRegistry::GetInstance()->m_systemState.nPlanRunning = 1;
    ops.setRunningPlanName(names.at(index));
}

// ---- the panel --------------------------------------------------------------------

void Ui::CPlanTaskContralWidget::setupUi(QWidget* form)
{
    // A name the form already has is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("CPlanTaskContralWidget"));
    form->resize(240, 144);
    form->setMinimumHeight(115);
    hLayout = new QHBoxLayout(form);
    hLayout->setObjectName(QStringLiteral("hLayout"));
    hLayout->setSpacing(1);
    hLayout->setContentsMargins(0, 0, 0, 0);
}

CPlanTaskContralWidget::CPlanTaskContralWidget(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::CPlanTaskContralWidget)
{
    m_ui->setupUi(this);
    // The list is created after setupUi, so hLayout already exists to hold it.
    m_list = new CTourPlanList(this);
    m_ui->hLayout->addWidget(m_list);
}

CPlanTaskContralWidget::~CPlanTaskContralWidget()
{
    delete m_ui;
}

void CPlanTaskContralWidget::showEvent(QShowEvent* event)
{
    // The list is rebuilt before the base handler runs, so it reflects the store at each show.
    m_list->slot_itemUpdate();
    QWidget::showEvent(event);
}
