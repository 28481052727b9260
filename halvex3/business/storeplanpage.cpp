/*
 * Builds the storage-plan page by hand, fills it from the backup data store and writes it back.
 * loadPlan clears three collections together and refills them from the backup manager's channels:
 * the camera list, m_channels and the device index m_rowsByDevice. It also turns the period
 * manager's weeks into cell selections of the week table. The tree's click slot keeps a copy of
 * the clicked record, and Add or a double click turns that record into a chip row through addRow,
 * which keeps the three collections in step. writePlan turns m_channels and the table's selection
 * back into the two managers and saves both files, and Cancel simply reloads.
 */
#include "business/storeplanpage.h"

#include "base/translatedbox.h"
#include "business/planpagetools.h"
#include "business/storeplancameraitem.h"
#include "business/storeplantable.h"
#include "data/backupplan.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/devicetreemodel.h"
#include "logic/runtimeregistry.h"
#include "logic/mainwindowops.h"
#include "base/widgets/myfiltertreeview.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QIntValidator>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItem>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace {

constexpr int kDevRole = Qt::UserRole + 1;     // 33: device identifier of a row
constexpr int kNumberRole = Qt::UserRole + 2;  // 34: channel or port number
constexpr int kHalfHour = 1800;

// Chip label: the device's display name and the number counted from 1, so channel 0 of a device
// named Cam reads Cam_1.
QString RowText(const DEVICE_INFO& device, int number)
{
    return QStringLiteral("%1_%2").arg(DeviceName(device), QString::number(number + 1));
}

} // namespace

// Lays out a three-row grid: settings, week table and camera list are stacked in center over rows
// 0–1 of column 0, the device tree and Add button sit in search beside it, and the Save/Cancel bar
// spans row 2.
void Ui::CStorePlanPage::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("CStorePlanPage"));
    gridLayout = new QGridLayout(form);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    center = new QWidget(form);
    center->setObjectName(QStringLiteral("center"));
    verticalLayout_2 = new QVBoxLayout(center);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(15, 0, 10, 0);

    top = new QWidget(center);
    top->setObjectName(QStringLiteral("top"));
    top->setMinimumHeight(68);
    gridLayout_2 = new QGridLayout(top);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    m_lbPlanName = new QLabel(top);
    m_lbPlanName->setObjectName(QStringLiteral("m_lbPlanName"));
    m_taskName = new QLineEdit(top);
    m_taskName->setObjectName(QStringLiteral("m_taskName"));
    m_taskName->setMinimumWidth(200);
    m_lbPackInterval = new QLabel(top);
    m_lbPackInterval->setObjectName(QStringLiteral("m_lbPackInterval"));
    m_cmbPlanPackettime = new QComboBox(top);
    m_cmbPlanPackettime->setObjectName(QStringLiteral("m_cmbPlanPackettime"));
    m_lbAlarmRdTime = new QLabel(top);
    m_lbAlarmRdTime->setObjectName(QStringLiteral("m_lbAlarmRdTime"));
    m_EditAlarmPacketTime = new QLineEdit(top);
    m_EditAlarmPacketTime->setObjectName(QStringLiteral("m_EditAlarmPacketTime"));
    m_EditAlarmPacketTime->setMaximumWidth(100);
    m_ckbOverWrite = new QCheckBox(top);
    m_ckbOverWrite->setObjectName(QStringLiteral("m_ckbOverWrite"));
    gridLayout_2->addWidget(m_lbPlanName, 0, 0);
    gridLayout_2->addWidget(m_taskName, 0, 1, 1, 3);
    gridLayout_2->addWidget(m_lbPackInterval, 1, 0);
    gridLayout_2->addWidget(m_cmbPlanPackettime, 1, 1);
    gridLayout_2->addWidget(m_lbAlarmRdTime, 1, 2);
    gridLayout_2->addWidget(m_EditAlarmPacketTime, 1, 3);
    gridLayout_2->addWidget(m_ckbOverWrite, 1, 4);
    verticalLayout_2->addWidget(top);

    mid = new QWidget(center);
    mid->setObjectName(QStringLiteral("mid"));
    mid->setMinimumHeight(305);
    mid->setAttribute(Qt::WA_StyledBackground, true);
    mid->setStyleSheet(QStringLiteral("QWidget#mid{background:rgb(250,250,250);}"));
    table_layout = new QGridLayout(mid);
    table_layout->setObjectName(QStringLiteral("table_layout"));
    m_lbRecordPlanTime = new QLabel(mid);
    m_lbRecordPlanTime->setObjectName(QStringLiteral("m_lbRecordPlanTime"));
    label_6 = new QLabel(mid);
    label_6->setObjectName(QStringLiteral("label_6"));
    table_layout->addWidget(m_lbRecordPlanTime, 0, 0);
    table_layout->addWidget(label_6, 0, 1);
    verticalLayout_2->addWidget(mid);

    cameras = new QWidget(center);
    cameras->setObjectName(QStringLiteral("cameras"));
    verticalLayout_3 = new QVBoxLayout(cameras);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    m_lbCamersApply = new QLabel(cameras);
    m_lbCamersApply->setObjectName(QStringLiteral("m_lbCamersApply"));
    CameraList = new QListWidget(cameras);
    CameraList->setObjectName(QStringLiteral("CameraList"));
    // Chips flow left to right and wrap into rows; Adjust lays them out again when the list is
    // resized.
    CameraList->setFlow(QListView::LeftToRight);
    CameraList->setWrapping(true);
    CameraList->setMovement(QListView::Static);
    CameraList->setSpacing(1);
    CameraList->setResizeMode(QListView::Adjust);
    CameraList->setWordWrap(false);
    CameraList->setSortingEnabled(true);
    QFont small = CameraList->font();
    small.setPointSize(8);
    CameraList->setFont(small);
    CameraList->setMinimumHeight(105);
    verticalLayout_3->addWidget(m_lbCamersApply);
    verticalLayout_3->addWidget(CameraList);
    verticalLayout_2->addWidget(cameras);
    gridLayout->addWidget(center, 0, 0, 2, 1);

    search = new QWidget(form);
    search->setObjectName(QStringLiteral("search"));
    search->setMinimumWidth(180);
    search->setMaximumWidth(200);
    searchLayout = new QVBoxLayout(search);
    searchLayout->setObjectName(QStringLiteral("searchLayout"));
    m_TreeDevice = new CMyFilterTreeView(search);
    m_TreeDevice->setObjectName(QStringLiteral("m_TreeDevice"));
    searchLayout->addWidget(m_TreeDevice);
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    addCamera = new QPushButton(search);
    addCamera->setObjectName(QStringLiteral("addCamera"));
    addCamera->setMinimumSize(119, 26);
    addCamera->setIcon(QIcon(QStringLiteral(":/resources/images/arrow_left_green.png")));
    verticalLayout->addWidget(addCamera);
    searchLayout->addLayout(verticalLayout);
    gridLayout->addWidget(search, 0, 1, 2, 1);

    bottom = new QWidget(form);
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setFixedHeight(30);
    horizontalLayout = new QHBoxLayout(bottom);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnSavePlan = new QToolButton(bottom);
    m_btnSavePlan->setObjectName(QStringLiteral("m_btnSavePlan"));
    m_btnSavePlan->setFixedSize(100, 24);
    m_btnCancel = new QToolButton(bottom);
    m_btnCancel->setObjectName(QStringLiteral("m_btnCancel"));
    m_btnCancel->setFixedSize(100, 24);
    horizontalLayout->addWidget(m_btnSavePlan);
    horizontalLayout->addWidget(m_btnCancel);
    gridLayout->addWidget(bottom, 2, 0, 1, 2);
}

CStorePlanPage::CStorePlanPage(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::CStorePlanPage)
{
    ui->setupUi(this);
    // The week table is created here, not in setupUi, and goes under the time label in row 1,
    // spanning both columns.
    m_table = new CStorePlanTable(ui->mid);
    ui->table_layout->addWidget(m_table, 1, 0, 1, 2);
    // The name, packet interval, alarm time and overwrite controls are hidden but still filled by
    // loadPlan and read by writePlan, so their stored values are written back as they were loaded.
    for (QWidget* w : {static_cast<QWidget*>(ui->m_lbPlanName), static_cast<QWidget*>(ui->m_taskName),
                       static_cast<QWidget*>(ui->m_lbPackInterval), static_cast<QWidget*>(ui->m_cmbPlanPackettime),
                       static_cast<QWidget*>(ui->m_lbAlarmRdTime), static_cast<QWidget*>(ui->m_EditAlarmPacketTime),
                       static_cast<QWidget*>(ui->m_ckbOverWrite)})
        w->hide();
    // Limits typed input to whole numbers from 5 to 999; the setText in loadPlan is not checked
    // against it.
    ui->m_EditAlarmPacketTime->setValidator(new QIntValidator(5, 999, this));
    ui->m_cmbPlanPackettime->addItems({QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("45"),
                                       QStringLiteral("60")});
    ui->m_TreeDevice->setModel(CMyDeviceListModel::GetInstance());

    connect(ui->m_TreeDevice, &QAbstractItemView::clicked, this, &CStorePlanPage::slot_ClickDeviceTree);
    connect(ui->m_TreeDevice, &QAbstractItemView::doubleClicked, this, &CStorePlanPage::slot_DbClickDeviceTree);
    connect(ui->addCamera, &QPushButton::clicked, this, &CStorePlanPage::on_addCamera_clicked);
    connect(ui->m_btnSavePlan, &QToolButton::clicked, this, &CStorePlanPage::slot_SaveStoragePlan);
    connect(ui->m_btnCancel, &QToolButton::clicked, this, &CStorePlanPage::slot_CancelStoragePlan);
    // Device changes may be announced on the dispatcher thread; the relay
    // lives on the GUI thread, so they arrive here queued.
    connect(CDeviceTreeRelay::Instance(), &CDeviceTreeRelay::sig_UpdateDevice, this,
            &CStorePlanPage::slot_UpdateDevice);
    connect(this, &CStorePlanPage::sig_SendBackUpProgressInfo, this, [](int command) {
        if (CMainWindowOps* window = CMainWindowOps::Instance())
            window->SendBackUpProgress(command);
    });

    // loadPlan touches only the inputs, the list and the table, so running it before the label
    // texts are set changes nothing.
    loadPlan();

    ui->m_lbPlanName->setText(Text("Storage.PlanName:"));
    ui->m_lbPackInterval->setText(Text("Storage.PackInterval:"));
    ui->m_lbAlarmRdTime->setText(Text("Storage.AlarmRecordingTime:"));
    ui->m_ckbOverWrite->setText(Text("Storage.OverwritedEnable"));
    ui->m_lbRecordPlanTime->setText(Text("Storage.TimeApplied"));
    ui->m_lbCamersApply->setText(Text("Storage.CamersApplied"));
    ui->addCamera->setText(Text("Storage.AddCamera"));
    ui->m_btnSavePlan->setText(Text("Storage.SavePlan"));
    ui->m_btnCancel->setText(Text("Storage.Cancel"));
}

CStorePlanPage::~CStorePlanPage()
{
    delete ui;
}

// A row whose widget is not a chip gives a null entry, so the list length always equals the row
// count.
QList<CCameraItem*> CStorePlanPage::chips() const
{
    QList<CCameraItem*> out;
    for (int i = 0; i < ui->CameraList->count(); ++i)
        out << qobject_cast<CCameraItem*>(ui->CameraList->itemWidget(ui->CameraList->item(i)));
    return out;
}

void CStorePlanPage::loadPlan()
{
    // Clearing the list deletes its rows and their chips, so the chip index is cleared with it to
    // leave no pointer to a deleted chip.
    ui->CameraList->clear();
    m_rowsByDevice.clear();
    m_channels.clear();

    CDataManage* store = CDataManage::GetInstance();
    CXmlBackUpManager* backup = store->GetBackupManager();
    ui->m_taskName->setText(QString::fromUtf8(backup->GetName()));
    // A stored interval the combo does not offer leaves it without a current
    // item; the save then keeps the stored value.
    const int index = backup->GetPacketTime() / 16;
    // The combo's 15, 30, 45 and 60 map to entries 0–3 by integer division (45 / 16 = 2); a stored
    // 64 would give 4, past the last entry, and so -1.
    ui->m_cmbPlanPackettime->setCurrentIndex(index >= 0 && index < ui->m_cmbPlanPackettime->count() ? index : -1);
    ui->m_EditAlarmPacketTime->setText(QString::number(backup->GetLinkPacketTime()));
    ui->m_ckbOverWrite->setChecked(backup->GetCover() != 0);

    // A channel whose device the store no longer knows is left off the page, and therefore out of
    // the next save.
    for (CXmlBackupChannel* c = backup->GetFirstChannel(); c; c = backup->GetNextChannel()) {
        if (!store->GetDeviceInfo(c->DevID))
            continue;
        addRow(c->DevID, c->ChannelNo, c->channeltype);
    }

    QTableWidget* grid = m_table->grid();
    grid->clearSelection();
    QItemSelection selection;
    CXmlBackupPeriodTimeManager* periods = store->GetBackupPeriodManager();
    // Rows are weekdays 0–6, each looked up by its row number.
    for (int r = 0; r < CStorePlanTable::kDays; ++r) {
        CXmlBackupWeek* week = periods->FindWeek(r);
        if (!week)
            continue;
        for (const auto& p : week->Periods()) {
            if (p->StartTime == p->EndTime)
                continue;
            // A hand-edited file may hold times outside the day.
            const int first = std::clamp(p->StartTime / kHalfHour, 0, CStorePlanTable::kColumns - 1);
            // The end is exclusive, hence the -1: a period from 3600 to 9000 selects columns 2 to
            // 4, which is what writePlan writes for that run.
            const int last = std::clamp(p->EndTime / kHalfHour - 1, 0, CStorePlanTable::kColumns - 1);
            if (last < first)
                continue;
            selection.select(grid->model()->index(r, first), grid->model()->index(r, last));
        }
    }
    // All periods go in as one selection, so the model handles a single change.
    grid->selectionModel()->select(selection, QItemSelectionModel::Select);
}

// Duplicates are judged by device and number only; the kind is not compared.
bool CStorePlanPage::isChannelAdded(int devId, int number) const
{
    return std::any_of(m_channels.begin(), m_channels.end(),
                       [&](const STORE_CHANNEL& c) { return c.devId == devId && c.number == number; });
}

// Adds one chip row and records it in m_channels and m_rowsByDevice; a device the store does not
// know adds nothing anywhere, which keeps the three in step.
void CStorePlanPage::addRow(int devId, int number, int kind)
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
    if (!device)
        return;
    auto* item = new QListWidgetItem;
    auto* chip = new CCameraItem(item, ui->CameraList);
    chip->setName(RowText(*device, number));
    // The size hint fixes each chip's cell in the wrapping list.
    item->setSizeHint(QSize(153, 28));
    item->setData(kDevRole, devId);
    item->setData(kNumberRole, number);
    ui->CameraList->addItem(item);
    // The item has to be in the list already before its widget can be set.
    ui->CameraList->setItemWidget(item, chip);
    m_channels.append(STORE_CHANNEL{devId, number, kind});
    m_rowsByDevice.insert(devId, chip);
    // removeItem is overloaded, so the item-taking form is picked explicitly; the chip takes its
    // own row out of the list, and this slot only updates the bookkeeping.
    connect(chip, qOverload<QListWidgetItem*>(&CCameraItem::removeItem), this, &CStorePlanPage::slot_deleteChannel);
}

void CStorePlanPage::on_addCamera_clicked()
{
    // Nothing is added without a clicked record, or for a level-0 entry.
    if (!m_curNode || m_curNode->nLevel == 0)
        return;
    const TREE_NODE_INFO node = *m_curNode;
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(node.lDevID);
    if (!device)
        return;
    int number = 0;
    // A level-2 entry of kind 0 adds channel nIndex, and a level-1 entry adds channel 0 only when
    // its device has DevType 2; every other entry is ignored.
    if (node.nLevel == 2 && node.nKind == 0)
        number = node.nIndex;
    else if (node.nLevel == 1 && device->DevType == 2)
        number = 0;  // a one-camera device: its only channel
    else
        return;
    if (isChannelAdded(node.lDevID, number)) {
        halvex3::WarnKeys(this, "Prompt", "Tip.This channel has been added!");
        return;
    }
    // Additions from the tree are always stored as camera channels, kind 2.
    addRow(node.lDevID, number, 2);
}

void CStorePlanPage::slot_ClickDeviceTree(const QModelIndex& index)
{
    // Cleared first, so a click that yields no record leaves nothing current and Add then does
    // nothing.
    m_curNode.reset();
    // The record is looked up among the tree model's own records by the
    // value the entry carries, and copied.
    QModelIndex source = index;
    // Unwinds any number of proxy layers, such as a filter, down to the index of the base model.
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model()))
        source = proxy->mapToSource(source);
    const auto* model = qobject_cast<const CDeviceTreeModelBase*>(source.model());
    if (!model)
        return;
    if (const TREE_NODE_INFO* node = model->NodeInfo(model->itemFromIndex(source)))
        m_curNode = *node;
}

void CStorePlanPage::slot_DbClickDeviceTree(const QModelIndex& index)
{
    // The click handler runs first so that Add sees the double-clicked entry.
    slot_ClickDeviceTree(index);
    on_addCamera_clicked();
}

void CStorePlanPage::slot_deleteChannel(QListWidgetItem* item)
{
    if (!item)
        return;
    // The row's roles identify its channel; a row with no matching entry changes nothing.
    const int devId = item->data(kDevRole).toInt();
    const int number = item->data(kNumberRole).toInt();
    const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                 [&](const STORE_CHANNEL& c) { return c.devId == devId && c.number == number; });
    if (it == m_channels.end())
        return;
    // Only the first matching entry is erased.
    m_channels.erase(it);
    // A row that no longer carries a chip only loses its channel entry.
    if (auto* chip = qobject_cast<CCameraItem*>(ui->CameraList->itemWidget(item)))
        m_rowsByDevice.remove(devId, chip);
}

// Renames every chip of the changed device, taking each chip's number from its row, so channel 2
// of a renamed device reads NewName_3.
void CStorePlanPage::slot_UpdateDevice(long devId)
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    if (!device)
        return;
    // values() returns a list of its own, so renaming cannot disturb this iteration.
    const QList<CCameraItem*> rows = m_rowsByDevice.values(int(devId));
    for (CCameraItem* chip : rows) {
        if (QListWidgetItem* item = chip->listItem())
            chip->setName(RowText(*device, item->data(kNumberRole).toInt()));
    }
}

// Both files are always attempted; the result is true only when both SaveFile calls return 0.
bool CStorePlanPage::writePlan()
{
    CDataManage* store = CDataManage::GetInstance();
    CXmlBackUpManager* backup = store->GetBackupManager();
    backup->SetName(ui->m_taskName->text().toUtf8().constData());
    // With no current entry (index -1) the stored interval is left as it was.
    if (ui->m_cmbPlanPackettime->currentIndex() >= 0)
        backup->SetPacketTime(ui->m_cmbPlanPackettime->currentText().toInt());
    // Empty or non-numeric text gives 0.
    backup->SetLinkPacketTime(ui->m_EditAlarmPacketTime->text().toInt());
    backup->SetCover(ui->m_ckbOverWrite->isChecked() ? 1 : 0);
    // The channel list is rebuilt from scratch; entries of a kind other than 2 or 3 are not
    // written.
    backup->ClearChannels();
    for (const STORE_CHANNEL& c : std::as_const(m_channels)) {
        if (c.kind == 2)
            backup->AddChannel(c.devId, c.number, QStringLiteral("Channel%1").arg(c.number).toUtf8().constData(), 2);
        else if (c.kind == 3)
            backup->AddChannel(c.devId, c.number, QStringLiteral("Port%1").arg(c.number).toUtf8().constData(), 3);
    }
    const bool planSaved = backup->SaveFile() == 0;

    CXmlBackupPeriodTimeManager* periods = store->GetBackupPeriodManager();
    // All weeks are cleared and every day 0–6 is added again, even a day with nothing selected.
    periods->ClearWeeks();
    const QModelIndexList selected = m_table->grid()->selectionModel()->selectedIndexes();
    for (int r = 0; r < CStorePlanTable::kDays; ++r) {
        CXmlBackupWeek* week = periods->AddWeek(r);
        // One slot past the last column stays clear, so a run reaching the
        // end of the day still ends.
        bool flags[CStorePlanTable::kColumns + 1] = {};
        for (const QModelIndex& index : selected)
            if (index.row() == r && index.column() >= 0 && index.column() < CStorePlanTable::kColumns)
                flags[index.column()] = true;
        int number = 0;
        int start = -1;
        // Worked case: selected cells 2, 3, 4 and 47 give two runs, 2 to 5 written as 3600–9000
        // and 47 closed at the spare slot 48 as 84600–86400.
        for (int c = 0; c <= CStorePlanTable::kColumns; ++c) {
            if (flags[c] && start < 0) {
                start = c;
            } else if (!flags[c] && start >= 0) {
                // Periods of a day are numbered 0, 1, 2…; number advances whether or not the add
                // happened.
                if (!week->FindPeriod(number))
                    week->AddPeriod(number, 2, start * kHalfHour, c * kHalfHour);
                ++number;
                start = -1;
            }
        }
    }
    const bool periodsSaved = periods->SaveFile() == 0;
    return planSaved && periodsSaved;
}

void CStorePlanPage::slot_SaveStoragePlan()
{
    // The backup process is offered a restart, and the change logged, only
    // once both files are on disk.
    if (!writePlan()) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Save backup configure failed!");
        return;
    }
    // The restart is offered only when the runtime backup state reads 2, and is sent only if the
    // user agrees.
    if (CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load() == 2
        && halvex3::AskKeys(this, "System.Prompt", "Tip.Restart the backup progress to use the configure?"))
        emit sig_SendBackUpProgressInfo(4);
    // The notice is posted after every successful write, whether or not a restart was sent.
    planpages::PostNotice(Text("Tip.Edit backup configure!"));
}

void CStorePlanPage::slot_CancelStoragePlan()
{
    // Reloads the stored plan over any unsaved edits.
    loadPlan();
}
