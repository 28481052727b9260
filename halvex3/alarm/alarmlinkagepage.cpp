/*
 * Builds and runs the alarm linkage form: a table of linked cameras for one alarm type, a device
 * tree to add cameras from, editors for the selected row, decoder selectors and notice toggles.
 * slot_ShowCurrentAlarmLinkInfo clones the chosen source into m_pEditSource. slot_AlarmTypeChanged
 * then points m_pCurAction at that clone's action for the selected type and lists its policies as
 * rows. Row edits find the row's policy by the device id and channel stored under kDataRole,
 * change it in the clone and then update the cell. Save copies the clone into the list's source
 * and emits sig_saveAlarmSource; only a handler that calls slot_alarmSourceSaved before the emit
 * returns can report success. Cancel replaces the clone with a fresh copy.
 */
#include "alarm/alarmlinkagepage.h"

#include "base/translatedbox.h"
#include "base/channelkey.h"
#include "alarm/alarmpageservices.h"
#include "alarm/alarmsourcelist.h"
#include "data/alarmlinkconfig.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/devicetreemodel.h"
#include "data/textfield.h"
#include "logic/runtimeregistry.h"
#include "logic/mainwindowops.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Number of pop-up windows a policy can use. Windows are stored as 0..8 and shown as 1..9;
// m_cmbWndNo puts "auto" at index 0, so combo index = window + 1.
constexpr int kWindows = 9;

// Makes a label with the text Text gives for key. The object name lets the widget be found by
// name.
QLabel* Label(QWidget* parent, const char* name, const char* key)
{
    auto* l = new QLabel(Text(key), parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

CAlarmLinkagePage::CAlarmLinkagePage(QWidget* parent)
    : QWidget(parent)
{
    BuildForm();
    // The backup restart request goes to the main window singleton; when Instance returns null the
    // request is dropped.
    connect(this, &CAlarmLinkagePage::sig_sendBackProgressInfo, this, [](int command) {
        if (CMainWindowOps* window = CMainWindowOps::Instance())
            window->SendBackUpProgress(command);
    });
}

CAlarmLinkagePage::~CAlarmLinkagePage() = default;

void CAlarmLinkagePage::BuildForm()
{
    setObjectName(QStringLiteral("CAlarmLinkagePage"));
    resize(862, 771);
    auto* main = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(Label(this, "m_lbAlarmReport", "Alarm.Alarm prompt"));
    top->addWidget(Label(this, "m_lbAlarmType", "Alarm.Alarm type"));
    m_cmbAlarmType = new QComboBox(this);
    m_cmbAlarmType->setObjectName(QStringLiteral("m_cmbAlarmType"));
    top->addWidget(m_cmbAlarmType);
    top->addStretch();
    main->addLayout(top);

    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(Label(this, "m_lbLinkChannle", "Alarm.Link channel cfg"));
    // Seven columns: device name, channel, window, stay time, preset, TV-wall decoder, delete
    // button.
    m_tableAlarm = new QTableWidget(0, 7, this);
    m_tableAlarm->setObjectName(QStringLiteral("m_tableAlarm"));
    left->addWidget(m_tableAlarm, 1);
    middle->addLayout(left, 1);
    m_treeDevice = new QTreeView(this);
    m_treeDevice->setObjectName(QStringLiteral("m_treeDevice"));
    m_treeDevice->setHeaderHidden(true);
    middle->addWidget(m_treeDevice);
    main->addLayout(middle, 1);

    main->addWidget(Label(this, "m_lbLinkParam", "Alarm.Link Param"));
    auto* param = new QHBoxLayout;
    param->addWidget(Label(this, "m_lbWndNo", "Alarm.Wnd"));
    m_cmbWndNo = new QComboBox(this);
    m_cmbWndNo->setObjectName(QStringLiteral("m_cmbWndNo"));
    param->addWidget(m_cmbWndNo);
    param->addWidget(Label(this, "m_lbStayTime", "Alarm.Stay time"));
    m_editStayTime = new QLineEdit(this);
    m_editStayTime->setObjectName(QStringLiteral("m_editStayTime"));
    param->addWidget(m_editStayTime);
    param->addWidget(Label(this, "m_lbPreset", "Alarm.Preset point"));
    m_spPreset = new QComboBox(this);
    m_spPreset->setObjectName(QStringLiteral("m_spPreset"));
    param->addWidget(m_spPreset);
    param->addStretch();
    main->addLayout(param);

    main->addWidget(Label(this, "m_lbLinkWall", "Alarm.Link TVWall"));
    auto* wall = new QGridLayout;
    wall->setAlignment(Qt::AlignLeft);
    wall->addWidget(Label(this, "m_lbDecorde", "Alarm.Decoder"), 0, 0);
    m_cmbDecoder = new QComboBox(this);
    m_cmbDecoder->setObjectName(QStringLiteral("m_cmbDecoder"));
    wall->addWidget(m_cmbDecoder, 0, 1);
    wall->addWidget(Label(this, "m_lbDecChannel", "Alarm.Dec Channel"), 0, 2);
    m_cmbDecoderChannel = new QComboBox(this);
    m_cmbDecoderChannel->setObjectName(QStringLiteral("m_cmbDecoderChannel"));
    wall->addWidget(m_cmbDecoderChannel, 0, 3);
    main->addLayout(wall);

    m_widgetLinkSave = new QWidget(this);
    m_widgetLinkSave->setObjectName(QStringLiteral("m_widgetLinkSave"));
    // The recording controls sit in their own widget so slot_selectAlarmTypeChanged can show or
    // hide them as a group.
    auto* store = new QGridLayout(m_widgetLinkSave);
    store->setAlignment(Qt::AlignLeft);
    store->addWidget(Label(m_widgetLinkSave, "m_lbLinkStore", "Alarm.Link Storyage"), 0, 0);
    m_ckLinkSave = new QCheckBox(Text("Alarm.LinkEnable"), m_widgetLinkSave);
    m_ckLinkSave->setObjectName(QStringLiteral("m_ckLinkSave"));
    store->addWidget(m_ckLinkSave, 0, 1);
    QLabel* before = Label(m_widgetLinkSave, "m_lbtimeBeforeAlarm", "Alarm.Record Time before Alarm");
    store->addWidget(before, 1, 0);
    m_cmbTimeBefore = new QComboBox(m_widgetLinkSave);
    m_cmbTimeBefore->setObjectName(QStringLiteral("m_cmbTimeBefore"));
    store->addWidget(m_cmbTimeBefore, 1, 1);
    store->addWidget(Label(m_widgetLinkSave, "m_lbTimeAfterAlarm", "Alarm.Record Time after Alarm"), 2, 0);
    m_cmbTimeAfter = new QComboBox(m_widgetLinkSave);
    m_cmbTimeAfter->setObjectName(QStringLiteral("m_cmbTimeAfter"));
    store->addWidget(m_cmbTimeAfter, 2, 1);
    main->addWidget(m_widgetLinkSave);

    auto* notice = new QHBoxLayout;
    notice->setAlignment(Qt::AlignLeft);
    m_btnEmap = new QPushButton(Text("Alarm.Location Emap"), this);
    m_btnEmap->setObjectName(QStringLiteral("m_btnEmap"));
    m_btnAlarmCap = new QPushButton(Text("Alarm.Capture picture"), this);
    m_btnAlarmCap->setObjectName(QStringLiteral("m_btnAlarmCap"));
    m_btnSound = new QPushButton(Text("Alarm.Sound"), this);
    m_btnSound->setObjectName(QStringLiteral("m_btnSound"));
    notice->addWidget(m_btnEmap);
    notice->addWidget(m_btnAlarmCap);
    notice->addWidget(m_btnSound);
    main->addLayout(notice);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnSave = new QPushButton(Text("Alarm.Save"), this);
    m_btnSave->setObjectName(QStringLiteral("m_btnSave"));
    m_btnCancel = new QPushButton(Text("Alarm.Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("m_btnCancel"));
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnCancel);
    main->addLayout(buttons);

    // The link table.
    m_tableAlarm->setHorizontalHeaderLabels({Text("Alarm.Device name"), Text("Alarm.ChannelNo"), Text("Alarm.Wnd"),
                                             Text("Alarm.Stay time"), Text("Alarm.Preset point"),
                                             Text("Alarm.LinkWall"), Text("Alarm.Delete")});
    // Widths for the first six columns only; the delete column takes the remaining space through
    // setStretchLastSection below.
    const int widths[] = {130, 70, 70, 80, 70, 130};
    for (int c = 0; c < 6; ++c)
        m_tableAlarm->setColumnWidth(c, widths[c]);
    // Cells are changed only through the editors below the table, so each cell text stays in step
    // with its policy in the working copy.
    m_tableAlarm->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableAlarm->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableAlarm->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableAlarm->verticalHeader()->setDefaultSectionSize(25);
    m_tableAlarm->setAlternatingRowColors(true);
    m_tableAlarm->horizontalHeader()->setStretchLastSection(true);
    m_tableAlarm->setStyleSheet(
        QStringLiteral("QTableWidget{alternate-background-color: rgb(223,223,225);background: rgb(239,239,241);}"));

    m_treeDevice->setModel(CMyDeviceListModel::GetInstance());
    // A double click links the entry; it never edits the shared model.
    m_treeDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Stay time is in seconds. The default of 20 passes the 10..43200 check in slot_btnAdd.
    m_editStayTime->setValidator(new QIntValidator(10, 3600, m_editStayTime));
    m_editStayTime->setText(QStringLiteral("20"));
    // Index 0 is "auto" and indexes 1..9 are windows 0..8. slot_CellClicked and slot_wndnoChanged
    // depend on this offset.
    m_cmbWndNo->addItem(Text("Alarm.AutoWnd"));
    for (int w = 1; w <= kWindows; ++w)
        m_cmbWndNo->addItem(QString::number(w));
    m_cmbWndNo->setCurrentIndex(0);
    // Item index equals preset number: "no link" is 0, then 1..256. slot_btnAdd and
    // slot_presetChanged store the index directly.
    m_spPreset->addItem(Text("Alarm.NoLink"), 0);
    for (int p = 1; p <= 256; ++p)
        m_spPreset->addItem(QString::number(p), p);
    // The pre-alarm list holds only "0" and is hidden below. The post-alarm list holds 20, 40 …
    // 120. A stored TimeAfter outside that list, such as 30, selects nothing, and Save then warns.
    m_cmbTimeBefore->addItem(QStringLiteral("0"));
    for (int t = 20; t <= 120; t += 20)
        m_cmbTimeAfter->addItem(QString::number(t));
    // Runs before the decoder signals are connected at the end of this method, so
    // slot_decoderChanged does not run here and the channel list stays empty until a decoder is
    // chosen.
    slot_updateDecoder();
    m_btnEmap->setCheckable(true);
    m_btnAlarmCap->setCheckable(true);
    m_btnSound->setCheckable(true);
    before->hide();
    m_cmbTimeBefore->hide();

    // The two slots run in the order they are connected: first the table reloads for the new type,
    // then the recording box is shown or hidden.
    connect(m_cmbAlarmType, &QComboBox::currentIndexChanged, this, &CAlarmLinkagePage::slot_AlarmTypeChanged);
    connect(m_cmbAlarmType, &QComboBox::currentIndexChanged, this, &CAlarmLinkagePage::slot_selectAlarmTypeChanged);
    connect(m_tableAlarm, &QTableWidget::cellPressed, this, &CAlarmLinkagePage::slot_CellClicked);
    // cellEntered also selects the row as the pointer crosses cells, for example when dragging
    // with the button held.
    connect(m_tableAlarm, &QTableWidget::cellEntered, this, &CAlarmLinkagePage::slot_CellClicked);
    connect(m_treeDevice, &QTreeView::doubleClicked, this, &CAlarmLinkagePage::slot_DbClickDeviceTree);
    connect(m_treeDevice, &QTreeView::clicked, this, &CAlarmLinkagePage::slot_ClickDeviceTree);
    connect(m_btnSave, &QPushButton::clicked, this, &CAlarmLinkagePage::slot_btnSave);
    connect(m_btnCancel, &QPushButton::clicked, this, &CAlarmLinkagePage::slot_btnCancel);
    // currentIndexChanged also fires on the programmatic changes in slot_CellClicked, so the
    // channel list always matches the shown decoder. activated fires only on a user pick, so
    // showing a row never writes to its policy.
    connect(m_cmbDecoder, &QComboBox::currentIndexChanged, this, &CAlarmLinkagePage::slot_decoderChanged);
    connect(m_cmbDecoder, &QComboBox::activated, this, &CAlarmLinkagePage::slot_decoderActived);
    connect(m_cmbDecoderChannel, &QComboBox::activated, this, &CAlarmLinkagePage::slot_decoderChannelChanged);
    // activated and textEdited fire only on user input, not on the setCurrentIndex and setText
    // calls in slot_CellClicked. This keeps loading a row from rewriting its policy.
    connect(m_cmbWndNo, &QComboBox::activated, this, &CAlarmLinkagePage::slot_wndnoChanged);
    connect(m_editStayTime, &QLineEdit::textEdited, this, &CAlarmLinkagePage::slot_stayTimeChanged);
    connect(m_spPreset, &QComboBox::activated, this, &CAlarmLinkagePage::slot_presetChanged);
}

// ---- showing a source ------------------------------------------------------------

void CAlarmLinkagePage::slot_ShowCurrentAlarmLinkInfo(int state, CMyListItem* item)
{
    // Does nothing for an item with no source. The page then keeps whatever it was showing.
    CAlarmLinkSource* source = CAlarmSourceList::SourceOf(item);
    if (!source)
        return;
    show();
    // The old action pointer points into the clone that is replaced below, so it is cleared before
    // the clone is released.
    m_pCurAction = nullptr;
    m_pEditSource.reset();
    m_nSourceState = state;
    // clear() and the first addItem emit currentIndexChanged. slot_AlarmTypeChanged ignores index
    // -1, and with state 0 it also ignores index 0.
    m_cmbAlarmType->clear();
    m_pAlarmSource = source;
    m_pEditSource.reset(source->Clone());
    // Channel type 0 offers the three video alarm types; any other type offers only the sensor
    // type.
    if (source->GetChannelType() == 0) {
        m_cmbAlarmType->addItem(Text("Alarm.Motion"), int(ALARM_LINK_MOTION));
        m_cmbAlarmType->addItem(Text("Alarm.Shelter"), int(ALARM_LINK_SHELTER));
        m_cmbAlarmType->addItem(Text("Alarm.Lost"), int(ALARM_LINK_VIDEO_LOST));
    } else {
        m_cmbAlarmType->addItem(Text("Alarm.AlarmSensor"), int(ALARM_LINK_SENSOR));
    }
    m_cmbAlarmType->setCurrentIndex(0);
    // State 0 is turned into 1 so that the call below passes slot_AlarmTypeChanged's guard and
    // slot_btnAdd accepts additions.
    if (state == 0) {
        m_pCurAction = nullptr;
        m_nSourceState = 1;
        m_tableAlarm->setRowCount(0);
    }
    // Explicit reload, because adding the first item already fired the change while the state
    // could still have been 0.
    slot_AlarmTypeChanged(m_cmbAlarmType->currentIndex());
}

void CAlarmLinkagePage::slot_ShowAlarmPage(bool visible)
{
    // Hiding the page also releases the source, so no pointer into the list outlives the view.
    if (!visible)
        slot_forgetSource();
    setVisible(visible);
}

void CAlarmLinkagePage::slot_forgetSource()
{
    // The source belongs to the list that is about to be rebuilt. Every pointer into it or into
    // the clone is dropped, and the row selection is reset to -1.
    m_pAlarmSource = nullptr;
    m_pCurAction = nullptr;
    m_pEditSource.reset();
    m_nSourceState = 0;
    m_nCurRow = -1;
    m_tableAlarm->setRowCount(0);
    hide();
}

int CAlarmLinkagePage::SelectedType() const
{
    const int index = m_cmbAlarmType->currentIndex();
    // Item data holds the alarm type. Returns -1 when the combo is empty, which slot_btnAdd and
    // slot_btnSave treat as "no type".
    return index < 0 ? -1 : m_cmbAlarmType->itemData(index).toInt();
}

void CAlarmLinkagePage::slot_AlarmTypeChanged(int index)
{
    // Nothing is loaded until a source is shown with a nonzero state.
    if (index < 0 || !m_pEditSource || m_nSourceState == 0)
        return;
    const short type = short(m_cmbAlarmType->itemData(index).toInt());
    m_tableAlarm->setRowCount(0);
    m_nCurRow = -1;
    CAlarmLinkAction* action = m_pEditSource->GetAction(type);
    if (action) {
        for (const ALARM_LINK_POLICY& p : action->Policies()) {
            // Policies whose device is no longer in the data store get no row, but they stay in
            // the action.
            if (CDataManage::GetInstance()->GetDeviceInfo(p.DevID))
                AddRow(p.DevID, p.Channel, p.window, p.stayTime, p.Prepoint, p.Decoder, p.DecoderChanner);
        }
    }
    // Null when the clone has no action for this type yet. slot_btnAdd or slot_btnSave creates it
    // on demand.
    m_pCurAction = action;
    m_btnEmap->setChecked(action && action->Emap);
    m_btnAlarmCap->setChecked(action && action->Capture);
    m_btnSound->setChecked(action && action->Sound);
    m_ckLinkSave->setChecked(action && action->AlarmRecord);
    // Without an action the post-alarm time falls back to 20, the first list entry.
    m_cmbTimeAfter->setCurrentIndex(m_cmbTimeAfter->findText(QString::number(action ? action->TimeAfter : 20)));
}

void CAlarmLinkagePage::slot_selectAlarmTypeChanged(int index)
{
    // Recording options appear only for the first type in the combo: motion for video sources,
    // sensor for the others.
    m_widgetLinkSave->setVisible(index == 0);
}

// ---- link table -------------------------------------------------------------------

void CAlarmLinkagePage::AddRow(int32_t devId, int channel, int window, int stayTime, int preset, int decoder,
                               int decoderChannel)
{
    // Appends at the end. Columns 0 and 1 carry the device id and channel under kDataRole;
    // together they are the key RowPolicy looks up.
    const int row = m_tableAlarm->rowCount();
    m_tableAlarm->insertRow(row);
    auto* name = new QTableWidgetItem(DeviceName(devId));
    name->setData(kDataRole, qlonglong(devId));
    // Channels are 0-based in the policy and 1-based on screen: channel 0 shows as "1".
    // slot_DelbtnClicked undoes this by subtracting 1.
    auto* number = new QTableWidgetItem(QString::number(channel + 1));
    number->setData(kDataRole, channel);
    m_tableAlarm->setItem(row, 0, name);
    m_tableAlarm->setItem(row, 1, number);
    m_tableAlarm->setItem(row, 2, new QTableWidgetItem(QString::number(window + 1)));
    m_tableAlarm->setItem(row, 3, new QTableWidgetItem(QString::number(stayTime)));
    m_tableAlarm->setItem(row, 4, new QTableWidgetItem(preset == 0 ? Text("Alarm.NoLink") : QString::number(preset)));
    SetDecoderCell(row, decoder, decoderChannel);
    // An empty item under the button keeps item(row, 6) present.
    m_tableAlarm->setItem(row, 6, new QTableWidgetItem);
    auto* del = new QPushButton(Text("Alarm.Delete"), m_tableAlarm);
    del->setFlat(true);
    del->setStyleSheet(QStringLiteral("QPushButton{border:0px solid white;color:#666666;}"));
    // The button finds its row by its position at click time, because row numbers shift after any
    // removal.
    connect(del, &QPushButton::clicked, this, &CAlarmLinkagePage::slot_DelbtnClicked);
    m_tableAlarm->setCellWidget(row, 6, del);
}

void CAlarmLinkagePage::SetDecoderCell(int row, int decoder, int decoderChannel)
{
    bool known = false;
    // A zero or unknown decoder shows as "no link". The id is still stored so the row keeps what
    // the policy holds.
    const QString name = decoder != 0 ? DeviceName(decoder, &known) : QString();
    auto* cell = new QTableWidgetItem(known ? CameraLabel(name, decoderChannel)
                                            : Text("Alarm.NoLink"));
    // The decoder travels as its id, never recovered from the shown text.
    cell->setData(kDataRole, decoder);
    // The decoder channel goes in UserRole; slot_CellClicked adds 1 to it to get the channel combo
    // index.
    cell->setData(Qt::UserRole, decoderChannel);
    m_tableAlarm->setItem(row, 5, cell);
}

void CAlarmLinkagePage::slot_CellClicked(int row, int)
{
    // Out-of-range rows leave m_nCurRow unchanged.
    if (row < 0 || row >= m_tableAlarm->rowCount())
        return;
    m_nCurRow = row;
    if (QTableWidgetItem* w = m_tableAlarm->item(row, 2))
        m_cmbWndNo->setCurrentIndex(w->text().toInt());
    if (QTableWidgetItem* s = m_tableAlarm->item(row, 3))
        m_editStayTime->setText(s->text());
    if (QTableWidgetItem* p = m_tableAlarm->item(row, 4))
        m_spPreset->setCurrentIndex(std::max(0, m_spPreset->findText(p->text(), Qt::MatchExactly | Qt::MatchCaseSensitive)));
    QTableWidgetItem* wall = m_tableAlarm->item(row, 5);
    const int decoder = wall ? wall->data(kDataRole).toInt() : 0;
    // Index 0 is the "no link" entry, so only a match above it counts. A decoder that left the
    // list resets both combos.
    const int entry = decoder != 0 ? m_cmbDecoder->findData(decoder) : -1;
    if (entry > 0) {
        // Setting the decoder first refills the channel list through slot_decoderChanged, so the
        // channel index below addresses the right list.
        m_cmbDecoder->setCurrentIndex(entry);
        // Stored channel 2 selects index 3, because index 0 is "no link".
        m_cmbDecoderChannel->setCurrentIndex(wall->data(Qt::UserRole).toInt() + 1);
    } else {
        m_cmbDecoder->setCurrentIndex(0);
        m_cmbDecoderChannel->setCurrentIndex(0);
    }
}

bool CAlarmLinkagePage::RowPolicy(int row, ALARM_LINK_POLICY* out) const
{
    // With no current action there is no policy, so every row editor quietly does nothing.
    if (row < 0 || !m_pCurAction)
        return false;
    QTableWidgetItem* device = m_tableAlarm->item(row, 0);
    QTableWidgetItem* channel = m_tableAlarm->item(row, 1);
    if (!device || !channel)
        return false;
    // The action reports a match by returning 0. The row's device id and channel select the
    // policy.
    return m_pCurAction->FindPolicy(device->data(kDataRole).toInt(), channel->data(kDataRole).toInt(), out) == 0;
}

void CAlarmLinkagePage::UpdateRowPolicy(const ALARM_LINK_POLICY& policy)
{
    // Writes into the working copy only; the source list sees it after Save.
    if (m_pCurAction)
        m_pCurAction->UpdatePolicy(policy);
}

// ---- device tree and add ----------------------------------------------------------

CAlarmLinkagePage::TREE_ENTRY CAlarmLinkagePage::EntryAt(const QModelIndex& index) const
{
    TREE_ENTRY entry;
    auto* model = qobject_cast<CDeviceTreeModelBase*>(m_treeDevice->model());
    const TREE_NODE_INFO* node = model ? model->NodeInfo(model->itemFromIndex(index)) : nullptr;
    if (node) {
        // Level 1 is a device and level 2 a channel; any other level gives kind 0. Values are
        // copied so that no model node is kept.
        entry.kind = node->nLevel == 1 || node->nLevel == 2 ? node->nLevel : 0;
        entry.devId = node->lDevID;
        // A level-1 entry keeps channel 0, the channel slot_btnAdd uses for a single-camera
        // device.
        entry.channel = node->nLevel == 2 ? node->nIndex : 0;
    }
    return entry;
}

void CAlarmLinkagePage::slot_ClickDeviceTree(const QModelIndex& index)
{
    m_treeEntry = EntryAt(index);
    // The flag stays set after this, so a later Add reuses the last click.
    m_hasTreeEntry = true;
}

void CAlarmLinkagePage::slot_DbClickDeviceTree(const QModelIndex& index)
{
    slot_ClickDeviceTree(index);
    // A double click selects the entry and adds it in one step.
    slot_btnAdd();
}

void CAlarmLinkagePage::slot_btnAdd()
{
    // Adding needs a source loaded with state 1 by slot_ShowCurrentAlarmLinkInfo.
    if (m_nSourceState != 1) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please first set the alarm source!");
        return;
    }
    if (!m_hasTreeEntry || m_treeEntry.kind == 0)
        return;
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(m_treeEntry.devId);
    if (!info)
        return;
    // A channel entry is always accepted. A device entry is accepted only when its DevType is 2.
    if (!(m_treeEntry.kind == 2 || (m_treeEntry.kind == 1 && info->DevType == 2)))
        return;
    // A single-camera device entry stands for its channel 0.
    const int channel = m_treeEntry.kind == 2 ? m_treeEntry.channel : 0;

    const QString stay = m_editStayTime->text();
    if (stay.isEmpty()) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Stay time can't be empty!");
        return;
    }
    bool number = false;
    int stayTime = stay.toInt(&number, 10);
    // Non-numeric text becomes 0 and so fails the range check below. For example, "5" is rejected
    // and "20" is accepted.
    if (!number)
        stayTime = 0;
    if (stayTime < 10 || stayTime > 43200) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.The stay time should be between 10 seconds and 12 hours!");
        return;
    }
    if (!m_pCurAction) {
        const int type = SelectedType();
        if (type < 0 || !m_pEditSource)
            return;
        // The first addition for a type that has no action yet creates one in the clone.
        m_pCurAction = m_pEditSource->AddAction(short(type));
    }
    if (m_pCurAction->IsLinked(m_treeEntry.devId, channel)) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.This policy is exist!");
        return;
    }
    // Picks the lowest free window. With windows 0, 1 and 3 taken, the new policy gets window 2,
    // shown as "3". When all nine are taken, adding is refused.
    bool used[kWindows] = {};
    for (const ALARM_LINK_POLICY& p : m_pCurAction->Policies())
        if (p.window >= 0 && p.window < kWindows)
            used[p.window] = true;
    int window = -1;
    for (int w = 0; w < kWindows && window < 0; ++w)
        if (!used[w])
            window = w;
    if (window < 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.All windows are exist!");
        return;
    }
    ALARM_LINK_POLICY policy{};
    policy.DevID = m_treeEntry.devId;
    policy.Channel = short(channel);
    policy.window = short(window);
    // Preset index equals preset number; -1 (nothing selected) becomes 0, "no link".
    policy.Prepoint = short(std::max(0, m_spPreset->currentIndex()));
    policy.stayTime = stayTime;
    // New rows start with no decoder; a decoder channel of -1 means none.
    policy.Decoder = 0;
    policy.DecoderChanner = -1;
    m_pCurAction->AddPolicy(policy);
    AddRow(policy.DevID, policy.Channel, policy.window, policy.stayTime, policy.Prepoint, 0, -1);
}

// ---- row edits ----------------------------------------------------------------------

void CAlarmLinkagePage::slot_decoderChanged(int index)
{
    // Rebuilds the channel list. Item 0 is "no link", followed by one item per channel of the
    // decoder. Every item's data is 0, so only the position identifies the channel.
    m_cmbDecoderChannel->clear();
    if (index < 0)
        return;
    m_cmbDecoderChannel->addItem(Text("Alarm.NoLink"), 0);
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(m_cmbDecoder->itemData(index).toInt());
    // When the store has no device for the selected id, only "no link" remains.
    if (!info)
        return;
    for (int n = 1; n <= info->TotalChannel; ++n)
        m_cmbDecoderChannel->addItem(Text("Alarm.Channel") + QString::number(n), 0);
}

void CAlarmLinkagePage::slot_decoderActived(int)
{
    // Any user pick of a decoder, even the same one, unlinks the row's decoder. A channel must
    // then be chosen to link again.
    ALARM_LINK_POLICY policy{};
    if (!RowPolicy(m_nCurRow, &policy))
        return;
    policy.Decoder = 0;
    policy.DecoderChanner = -1;
    UpdateRowPolicy(policy);
    SetDecoderCell(m_nCurRow, 0, -1);
}

void CAlarmLinkagePage::slot_decoderChannelChanged(int index)
{
    ALARM_LINK_POLICY policy{};
    if (!RowPolicy(m_nCurRow, &policy))
        return;
    const int decoder = m_cmbDecoder->currentData().toInt();
    // Index 0 or a decoder missing from the store clears the link for the row.
    if (index <= 0 || !CDataManage::GetInstance()->GetDeviceInfo(decoder)) {
        policy.Decoder = 0;
        policy.DecoderChanner = -1;
        UpdateRowPolicy(policy);
        SetDecoderCell(m_nCurRow, 0, -1);
        return;
    }
    // The row's own device and channel are passed along with the output. On a clash the combo
    // keeps the pick, but the policy and cell stay unchanged.
    if (m_pCurAction->IsDecoderChannelUsed(policy.DevID, policy.Channel, decoder, index - 1)) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.The decorder channel is used!");
        return;
    }
    policy.Decoder = decoder;
    // Combo index 1 is decoder channel 0.
    policy.DecoderChanner = short(index - 1);
    UpdateRowPolicy(policy);
    SetDecoderCell(m_nCurRow, decoder, index - 1);
}

void CAlarmLinkagePage::slot_wndnoChanged(int index)
{
    ALARM_LINK_POLICY policy{};
    // Picking "auto" (index 0) changes nothing; a row always keeps a concrete window.
    if (index <= 0 || !RowPolicy(m_nCurRow, &policy))
        return;
    if (m_pCurAction->IsWindowUsed(policy.DevID, policy.Channel, index - 1)) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Current window exits!");
        return;
    }
    policy.window = short(index - 1);
    UpdateRowPolicy(policy);
    // Combo index 4 stores window 3 and shows "4", the same numbering AddRow uses.
    m_tableAlarm->item(m_nCurRow, 2)->setText(QString::number(index));
}

// Runs on each keystroke.
void CAlarmLinkagePage::slot_stayTimeChanged(const QString& text)
{
    ALARM_LINK_POLICY policy{};
    if (!RowPolicy(m_nCurRow, &policy))
        return;
    bool number = false;
    const int value = text.toInt(&number, 10);
    // Empty, non-numeric or non-positive text leaves the policy and the cell unchanged.
    if (!number || value <= 0)
        return;
    policy.stayTime = value;
    UpdateRowPolicy(policy);
    m_tableAlarm->item(m_nCurRow, 3)->setText(text);
}

void CAlarmLinkagePage::slot_presetChanged(int index)
{
    ALARM_LINK_POLICY policy{};
    if (index < 0 || !RowPolicy(m_nCurRow, &policy))
        return;
    policy.Prepoint = short(index);
    UpdateRowPolicy(policy);
    // Preset 0 shows "no link", the same text AddRow uses.
    m_tableAlarm->item(m_nCurRow, 4)->setText(index == 0 ? Text("Alarm.NoLink") : QString::number(index));
}

void CAlarmLinkagePage::slot_DelbtnClicked()
{
    auto* button = qobject_cast<QWidget*>(sender());
    // The button's position gives its cell, so the row is correct even after earlier rows were
    // removed.
    const int row = button ? m_tableAlarm->indexAt(button->pos()).row() : -1;
    if (row >= 0 && m_pCurAction) {
        QTableWidgetItem* device = m_tableAlarm->item(row, 0);
        QTableWidgetItem* channel = m_tableAlarm->item(row, 1);
        if (device && channel)
            m_pCurAction->RemovePolicy(device->data(kDataRole).toInt(), channel->text().toInt() - 1);
        m_tableAlarm->removeRow(row);
        // The selection is cleared so the editors stop writing to a row that no longer exists.
        m_nCurRow = -1;
    }
    m_tableAlarm->setCurrentCell(-1, -1);
}

// ---- save and cancel --------------------------------------------------------------------

void CAlarmLinkagePage::slot_btnSave()
{
    // Needs both a working copy and the list's source.
    if (!m_pEditSource || !m_pAlarmSource)
        return;
    if (!m_pCurAction) {
        const int type = SelectedType();
        if (type < 0) {
            halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select one alarm type!");
            return;
        }
        m_pCurAction = m_pEditSource->AddAction(short(type));
    }
    // Counts table rows, not policies, so policies of missing devices alone do not satisfy this
    // check.
    if (m_tableAlarm->rowCount() == 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please add at least one linkage object!");
        return;
    }
    m_pCurAction->Capture = m_btnAlarmCap->isChecked() ? 1 : 0;
    m_pCurAction->Emap = m_btnEmap->isChecked() ? 1 : 0;
    m_pCurAction->Sound = m_btnSound->isChecked() ? 1 : 0;
    m_pCurAction->AlarmRecord = m_ckLinkSave->isChecked() ? 1 : 0;
    // Record times are written only when recording is enabled; otherwise the action keeps its
    // earlier times.
    if (m_ckLinkSave->isChecked()) {
        // The post-alarm time is parsed from the selected text, for example "40" becomes 40
        // seconds. Nothing selected gives -1 and a warning.
        const int after = m_cmbTimeAfter->currentIndex() < 0 ? -1 : m_cmbTimeAfter->currentText().toInt();
        if (after == -1) {
            halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select the true alarm link record save time!");
            return;
        }
        m_pCurAction->TimeAfter = short(after);
        // No pre-alarm time is offered: the hidden selector's only entry.
        m_pCurAction->TimeBefore = 0;
    }
    // The list's source gets the edits before the write is attempted, so it holds them even when
    // the write fails.
    m_pAlarmSource->CopyFrom(m_pEditSource.get());
    // The list writes alarmlink.xml and answers through slot_alarmSourceSaved;
    // without a list nothing was written.
    m_saveResult = -1;
    emit sig_saveAlarmSource();
    // Any reply other than 0, including no reply at all, ends the save without offering a backup
    // restart.
    if (m_saveResult != 0)
        return;
    // The backup process reads the file when it restarts: offer that only
    // once the file holds the new rules.
    if (CRuntimeRegistry::GetInstance()->m_systemState.nBackupState.load() != 0 &&
        halvex3::AskKeys(this, "System.Prompt",
                         "Tip.The alarmlink record configure is changed,to restart the backup progress to use "
                         "the new configure?"))
        emit sig_sendBackProgressInfo(4);
}

void CAlarmLinkagePage::slot_alarmSourceSaved(int result)
{
    // Only useful while sig_saveAlarmSource is being emitted; slot_btnSave resets the value to -1
    // before each save.
    m_saveResult = result;
}

void CAlarmLinkagePage::slot_btnCancel()
{
    if (!m_pAlarmSource)
        return;
    // Cleared first because reset below frees the clone this pointer points into. The reload then
    // points it at the fresh clone.
    m_pCurAction = nullptr;
    m_pEditSource.reset(m_pAlarmSource->Clone());
    // Reloads the rows and toggles of the current type from the restored copy.
    slot_AlarmTypeChanged(m_cmbAlarmType->currentIndex());
}

// ---- decoders -----------------------------------------------------------------------

void CAlarmLinkagePage::slot_updateDecoder()
{
    // clear() and the first addItem refill the channel list through slot_decoderChanged. Item 0 is
    // "no link" with id 0.
    m_cmbDecoder->clear();
    m_cmbDecoder->addItem(Text("Alarm.NoLink"), 0);
    CDataManage* store = CDataManage::GetInstance();
    for (const auto& [id, monitor] : store->GetTvWallDecoders()) {
        (void)monitor;
        // Only decoders whose name is known get an entry, with the decoder id as item data.
        // slot_CellClicked finds entries by that id.
        bool known = false;
        const QString name = DeviceName(id, &known);
        if (known)
            m_cmbDecoder->addItem(name, id);
    }
}
