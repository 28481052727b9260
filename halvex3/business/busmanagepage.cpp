/*
 * Builds the business page: a 210-pixel option column holding a CMyToolBox, and a right area that
 * shows one page at a time. BuildOptions adds one item per row the user has a right for and
 * records in m_pageKinds which page kind sits at each item position. A change of item calls
 * switchPage. It maps the position to its kind, takes the current page out of the right layout,
 * and builds the new page on first use, from the factories or directly for alarm linkage, linking
 * it to its partners at that moment. The item-changing signal lets onSwitchPre run the map
 * editor's leave check.
 */
#include "business/busmanagepage.h"

#include "alarm/alarmlinkagepage.h"
#include "alarm/alarmpageservices.h"
#include "alarm/alarmsourcelist.h"
#include "business/monitorplanwidget.h"
#include "business/monitortasklist.h"
#include "business/tvwalloption.h"
#include "business/tvwallpage.h"
#include "data/datamanage.h"
#include "base/widgets/elasticwnd.h"
#include "base/widgets/myctrllist.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>

namespace {

// The pages come from factories as plain widgets; the links between them
// are typed, so that a renamed signal or slot does not compile. A factory
// that makes some other widget gets no link.
void LinkTvWall(QWidget* option, QWidget* page)
{
    // Either input may be null, from an absent factory or a right the user lacks; qobject_cast
    // then gives null too.
    auto* o = qobject_cast<CTVWallOption*>(option);
    auto* p = qobject_cast<CTVWallPage*>(page);
    if (o && p)
        QObject::connect(o, &CTVWallOption::editModeChanged, p, &CTVWallPage::changeEditMode);
}

void LinkTourPlan(QWidget* taskList, QWidget* page)
{
    auto* list = qobject_cast<CMonitorTaskList*>(taskList);
    auto* plan = qobject_cast<CMonitorPlanWidget*>(page);
    if (!list || !plan)
        return;
    // Task creation and selection in the list drive the editor; name edits and save-all in the
    // editor go back to the list.
    QObject::connect(list, &CListManageBase::itemCreated, plan, &CMonitorPlanWidget::newTaskCreated);
    QObject::connect(list, qOverload<CMyListItem*>(&CMyCtrlList::currentItemChanged), plan,
                     &CMonitorPlanWidget::changeCurrentTask);
    QObject::connect(plan, &CMonitorPlanWidget::taskNameChanged, list, &CMonitorTaskList::setCurrentItemText);
    QObject::connect(plan, &CMonitorPlanWidget::saveAll, list, &CMonitorTaskList::onSaveTasks);
}

void LinkDecoders(QWidget* tvWallPage, CAlarmLinkagePage* linkPage)
{
    if (auto* p = qobject_cast<CTVWallPage*>(tvWallPage))
        QObject::connect(p, &CTVWallPage::updateDecorderSetting, linkPage, &CAlarmLinkagePage::slot_updateDecoder);
}

QWidget* Make(const BUS_PAGE_FACTORIES::Factory& factory, QWidget* parent)
{
    // An empty std::function gives null instead of throwing std::bad_function_call.
    return factory ? factory(parent) : nullptr;
}

} // namespace

BUS_PAGE_FACTORIES& BusPageFactories()
{
    // One table serves the whole program and is built on the first call. Options read it at
    // construction and pages at first use, so a factory set later still serves pages not yet
    // built.
    static BUS_PAGE_FACTORIES factories;
    return factories;
}

CBusManagePage::CBusManagePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CBusManagePage"));
    setWindowTitle(QStringLiteral("Form"));
    resize(804, 448);
    auto* pageLayout = new QHBoxLayout(this);
    pageLayout->setObjectName(QStringLiteral("pageLayout"));
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_options = new QWidget(this);
    m_options->setObjectName(QStringLiteral("Options"));
    m_options->setFixedWidth(210);
    // Without this attribute a plain QWidget does not paint the stylesheet's background and
    // border.
    m_options->setAttribute(Qt::WA_StyledBackground, true);
    m_options->setStyleSheet(QStringLiteral(
        "QWidget#Options{border-right:1px solid gray;background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(255,255,255,255), stop:1 rgba(225,225,225,255));}"));
    m_optionLayout = new QVBoxLayout(m_options);
    m_optionLayout->setObjectName(QStringLiteral("optionLayout"));
    // The 1-pixel right margin keeps the column's right border from being covered by the tool box.
    m_optionLayout->setContentsMargins(0, 0, 1, 0);
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("widget"));
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_rightLayout = new QHBoxLayout(right);
    m_rightLayout->setObjectName(QStringLiteral("rightLayout"));
    m_rightLayout->setSpacing(0);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_options);
    pageLayout->addWidget(right);

    BuildOptions();
    pageLayout->setAlignment(Qt::AlignLeft);
    connect(m_toolBox, qOverload<int>(&CMyToolBox::currentItemChanged), this, &CBusManagePage::switchPage);
    connect(m_toolBox, qOverload<QWidget*>(&CMyToolBox::currentItemChanging), this, &CBusManagePage::onSwitchPre);
}

CBusManagePage::~CBusManagePage() = default;

void CBusManagePage::BuildOptions()
{
    m_toolBox = new CMyToolBox(this);
    CDataManage* store = CDataManage::GetInstance();
    const BUS_PAGE_FACTORIES& f = BusPageFactories();
    struct Row {
        int kind;
        const char* key;
        int right;
    } rows[] = {
        {KindStorage, "busm.storagemanage", CDataManage::RightBackup},
        {KindTourPlan, "busm.tourplan", CDataManage::RightMonitorPlan},
        {KindTVWall, "busm.TVWall", CDataManage::RightDecoderControl},
        {KindEmap, "busm.EMap", CDataManage::RightEmap},
        {KindAlarmLink, "busm.AlarmLink", CDataManage::RightAlarmLink},
    };
    // Counts only the items added, so positions shift with missing rights. With rights for
    // storage, TV wall and alarm linkage alone, kinds 0, 2 and 4 sit at positions 0, 1 and 2.
    int position = 0;
    for (const Row& row : rows) {
        if (!store->HasRight(row.right))
            continue;
        QWidget* option = nullptr;
        switch (row.kind) {
        case KindTourPlan:
            option = m_taskList = Make(f.taskList, this);
            break;
        case KindTVWall:
            option = m_tvWallOption = Make(f.tvWallOption, this);
            break;
        case KindEmap:
            // A plain option, kept so that onSwitchPre can recognise leaving the map.
            option = m_emapOption = new QWidget(this);
            break;
        case KindAlarmLink:
            option = m_alarmSourceList = new CAlarmSourceList(this);
            break;
        default:
            break;
        }
        // Storage, and rows whose factory is absent, get an empty widget, so the item still
        // appears.
        if (!option)
            option = new QWidget(this);  // placeholder
        m_toolBox->addItem(Text(row.key), option);
        m_pageKinds.insert(position++, row.kind);
    }
    m_optionLayout->addWidget(m_toolBox);
}

void CBusManagePage::LeaveCurrentPage()
{
    if (!m_currentPage)
        return;
    m_currentPage->hide();
    // The page is only taken out of the layout; it stays a child of this widget with its state, so
    // EnsurePage can return it again.
    m_rightLayout->removeWidget(m_currentPage);
    m_currentPage = nullptr;
}

void CBusManagePage::PutPage(QWidget* page)
{
    page->show();
    m_rightLayout->addWidget(page);
    m_currentPage = page;
}

void CBusManagePage::EnsureTvWallPage()
{
    if (m_tvWallPage)
        return;
    m_tvWallPage = Make(BusPageFactories().tvWallPage, this);
    if (!m_tvWallPage)
        return;
    // Hidden, since the alarm-linkage path may create it without placing it.
    m_tvWallPage->hide();
    // Linked only here, at creation; an option that is missing at that moment stays unlinked.
    LinkTvWall(m_tvWallOption, m_tvWallPage);
}

QWidget* CBusManagePage::EnsurePage(int kind)
{
    const BUS_PAGE_FACTORIES& f = BusPageFactories();
    switch (kind) {
    case KindStorage:
        if (!m_storePlanPage)
            m_storePlanPage = Make(f.storePlanPage, this);
        return m_storePlanPage;
    case KindTourPlan:
        if (!m_tourPlanPage) {
            m_tourPlanPage = Make(f.tourPlanPage, this);
            LinkTourPlan(m_taskList, m_tourPlanPage);
        }
        return m_tourPlanPage;
    case KindTVWall:
        EnsureTvWallPage();
        return m_tvWallPage;
    case KindEmap:
        if (!m_emapPage)
            m_emapPage = Make(f.emapPage, this);
        return m_emapPage;
    default:
        return nullptr;
    }
}

void CBusManagePage::switchPage(int position)
{
    // A position not in the map, such as -1, leaves the page as it is.
    const auto it = m_pageKinds.constFind(position);
    if (it == m_pageKinds.constEnd())
        return;
    const int kind = it.value();
    if (kind != KindAlarmLink) {
        LeaveCurrentPage();
        QWidget* page = EnsurePage(kind);
        // Runs after EnsurePage, so anything the list sends on this reset reaches an editor that
        // is already linked.
        if (kind == KindTourPlan)
            if (auto* list = qobject_cast<CMyCtrlList*>(m_taskList))
                list->setCurrentIndex(0);
        if (page)
            PutPage(page);
        return;
    }

    // The TV-wall page announces decoder changes to the linkage page, so it
    // exists (hidden) even for a user who may not open it.
    EnsureTvWallPage();
    // Choosing alarm linkage while its page is shown closes the page and clears the selection
    // instead of reopening it.
    if (m_currentPage) {
        QWidget* was = m_currentPage;
        LeaveCurrentPage();
        if (was == m_alarmLinkPage) {
            m_toolBox->setCurrentItem(-1);
            return;
        }
    }
    if (!m_alarmLinkPage) {
        m_alarmLinkPage = new CAlarmLinkagePage(this);
        m_alarmLinkPage->hide();
        // The source list exists here: kind AlarmLink enters m_pageKinds only in the row that
        // creates it.
        connect(m_alarmSourceList, &CAlarmSourceList::sig_ShowCurrentAlarmLinkInfo, m_alarmLinkPage,
                &CAlarmLinkagePage::slot_ShowCurrentAlarmLinkInfo);
        connect(m_alarmSourceList, &CAlarmSourceList::sig_ShowAlarmPage, m_alarmLinkPage,
                &CAlarmLinkagePage::slot_ShowAlarmPage);
        connect(m_alarmLinkPage, &CAlarmLinkagePage::sig_saveAlarmSource, m_alarmSourceList,
                &CAlarmSourceList::slot_saveAlarmSource);
        connect(m_alarmSourceList, &CAlarmSourceList::sig_saveFinished, m_alarmLinkPage,
                &CAlarmLinkagePage::slot_alarmSourceSaved);
        // The page lets go of its source before the list rebuilds them.
        connect(this, &CBusManagePage::sig_RefreshAlarmSourceList, m_alarmLinkPage,
                &CAlarmLinkagePage::slot_forgetSource);
        // Qt calls slots in connection order, which is what gives the sequence above; keep these
        // two connections in this order.
        connect(this, &CBusManagePage::sig_RefreshAlarmSourceList, m_alarmSourceList,
                &CAlarmSourceList::slot_refreshAllAlarmList);
        // No link is made when the TV-wall factory is absent and the page is null.
        LinkDecoders(m_tvWallPage, m_alarmLinkPage);
    }
    // Sent on every entry, not only the first.
    emit sig_RefreshAlarmSourceList();
    m_rightLayout->addWidget(m_alarmLinkPage);
    m_currentPage = m_alarmLinkPage;
}

void CBusManagePage::onSwitchPre(QWidget* leaving)
{
    // The method is invoked by name and synchronously, only when leaving the map option after the
    // map page exists. For a page without that slot, invokeMethod returns false and nothing
    // happens.
    if (leaving && leaving == m_emapOption && m_emapPage)
        QMetaObject::invokeMethod(m_emapPage, "onShowWaringMesaage", Qt::DirectConnection);
}

void CBusManagePage::slot_showBusImage()
{
    show();
    LeaveCurrentPage();
    // If this reaches switchPage, -1 has no kind and is ignored there.
    m_toolBox->setCurrentItem(-1);
    m_toolBox->show();
}
