#include "business/busmanagepage.h"

#include "alarm/alarmlinkagepage.h"
#include "alarm/alarmpageservices.h"
#include "alarm/alarmsourcelist.h"
#include "business/emapeditstub.h"
#include "data/datamanage.h"
#include "shell/widgets/elasticwnd.h"
#include "shell/widgets/myctrllist.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>

namespace {

// Connects a signal to a slot given by their signatures when both objects
// have them; pages of other areas are linked without knowing their classes.
void ConnectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    if (!sender || !receiver)
        return;
    const QByteArray sig = QMetaObject::normalizedSignature(signal);
    const QByteArray sl = QMetaObject::normalizedSignature(slot);
    if (sender->metaObject()->indexOfSignal(sig.constData()) < 0)
        return;
    if (receiver->metaObject()->indexOfSlot(sl.constData()) < 0 &&
        receiver->metaObject()->indexOfSignal(sl.constData()) < 0)
        return;
    QObject::connect(sender, QByteArray("2" + sig).constData(), receiver, QByteArray("1" + sl).constData());
}

QWidget* Make(const BUS_PAGE_FACTORIES::Factory& factory, QWidget* parent)
{
    return factory ? factory(parent) : nullptr;
}

} // namespace

BUS_PAGE_FACTORIES& BusPageFactories()
{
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
    m_options->setAttribute(Qt::WA_StyledBackground, true);
    m_options->setStyleSheet(QStringLiteral(
        "QWidget#Options{border-right:1px solid gray;background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(255,255,255,255), stop:1 rgba(225,225,225,255));}"));
    m_optionLayout = new QVBoxLayout(m_options);
    m_optionLayout->setObjectName(QStringLiteral("optionLayout"));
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
            option = m_emapOption = new QWidget(this);
            break;
        case KindAlarmLink:
            option = m_alarmSourceList = new CAlarmSourceList(this);
            break;
        default:
            break;
        }
        if (!option)
            option = new QWidget(this);  // placeholder
        m_toolBox->addItem(alarmpages::Text(row.key), option);
        m_pageKinds.insert(position++, row.kind);
    }
    m_optionLayout->addWidget(m_toolBox);
}

void CBusManagePage::LeaveCurrentPage()
{
    if (!m_currentPage)
        return;
    m_currentPage->hide();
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
    m_tvWallPage->hide();
    ConnectByName(m_tvWallOption, "editModeChanged(EDITMODE)", m_tvWallPage, "changeEditMode(EDITMODE)");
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
            ConnectByName(m_taskList, "itemCreated()", m_tourPlanPage, "newTaskCreated()");
            ConnectByName(m_taskList, "currentItemChanged(CMyListItem*)", m_tourPlanPage,
                          "changeCurrentTask(CMyListItem*)");
            ConnectByName(m_tourPlanPage, "taskNameChanged(QString)", m_taskList, "setCurrentItemText(QString)");
            ConnectByName(m_tourPlanPage, "saveAll()", m_taskList, "onSaveTasks()");
        }
        return m_tourPlanPage;
    case KindTVWall:
        EnsureTvWallPage();
        return m_tvWallPage;
    case KindEmap:
        if (!m_emapPage)
            m_emapPage = f.emapPage ? f.emapPage(this) : new CEMapEditStubPage(this);
        return m_emapPage;
    default:
        return nullptr;
    }
}

void CBusManagePage::switchPage(int position)
{
    const auto it = m_pageKinds.constFind(position);
    if (it == m_pageKinds.constEnd())
        return;
    const int kind = it.value();
    if (kind != KindAlarmLink) {
        LeaveCurrentPage();
        QWidget* page = EnsurePage(kind);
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
        connect(this, &CBusManagePage::sig_RefreshAlarmSourceList, m_alarmSourceList,
                &CAlarmSourceList::slot_refreshAllAlarmList);
        ConnectByName(m_tvWallPage, "updateDecorderSetting()", m_alarmLinkPage, "slot_updateDecoder()");
    }
    emit sig_RefreshAlarmSourceList();
    m_rightLayout->addWidget(m_alarmLinkPage);
    m_currentPage = m_alarmLinkPage;
}

void CBusManagePage::onSwitchPre(QWidget* leaving)
{
    if (leaving && leaving == m_emapOption && m_emapPage)
        QMetaObject::invokeMethod(m_emapPage, "onShowWaringMesaage", Qt::DirectConnection);
}

void CBusManagePage::slot_showBusImage()
{
    show();
    LeaveCurrentPage();
    m_toolBox->setCurrentItem(-1);
    m_toolBox->show();
}
