/*
 * Searches locally stored record or picture files for one chosen channel over part of a single
 * day, and lists them in the result table with a play button each. setupUi builds the form and
 * BindForm ties it to the page base. The record/picture choice and the type radios feed SetKind
 * and TypeToggled, and a tree click is kept in m_chosen. A search fills m_items from the index and
 * the table from m_items; a play click opens pictures through the system or plays videos through
 * the playback controller. A timer reads the current window's play position and sends it on
 * through sig_setWndPose.
 */
#include "playback/localrecordsearchwidget.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "data/devicename.h"
#include "data/storyageinfodb.h"
#include "logic/runtimeregistry.h"
#include "playback/playbackcommon.h"
#include "playback/playbackdlg.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"
#include "playback/searchresultframe.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimerEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Added to a window index to give the port that PlayPos reads.
constexpr int kPlaybackPortBase = 64;

void Warn(QWidget* parent, const char* textKey)
{
    // Both the title and the text are keys, passed on for translation.
    halvex3::WarnKeys(parent, QStringLiteral("System.Prompt"), QString::fromUtf8(textKey));
}

} // namespace

void Ui::CLocalRecordSearchWidget::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("CLocalRecordSearchWidget"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(2, 2, 2, 2);

    m_gbDevice = new QGroupBox(form);
    m_gbDevice->setObjectName(QStringLiteral("m_gbDevice"));
    auto* deviceLayout = new QVBoxLayout(m_gbDevice);
    m_deviceTree = pbui::NewDeviceTree(m_gbDevice);
    deviceLayout->addWidget(m_deviceTree);
    // Stretch 1 gives the device tree all spare height, while the other groups keep their size.
    layout->addWidget(m_gbDevice, 1);

    m_gbParam = new QGroupBox(form);
    m_gbParam->setObjectName(QStringLiteral("m_gbParam"));
    auto* grid = new QGridLayout(m_gbParam);
    m_lbDate = new QLabel(m_gbParam);
    m_lbDate->setObjectName(QStringLiteral("m_lbDate"));
    m_date = pbui::NewDateEdit(m_gbParam, "m_date");
    m_date->setCalendarPopup(true);
    m_lbStartTime = new QLabel(m_gbParam);
    m_lbStartTime->setObjectName(QStringLiteral("m_lbStartTime"));
    m_timeBeg = pbui::NewTimeEdit(m_gbParam, "m_timeBeg");
    m_lbEndTime = new QLabel(m_gbParam);
    m_lbEndTime->setObjectName(QStringLiteral("m_lbEndTime"));
    m_timeEnd = pbui::NewTimeEdit(m_gbParam, "m_timeEnd");
    grid->addWidget(m_lbDate, 0, 0);
    grid->addWidget(m_date, 0, 1);
    grid->addWidget(m_lbStartTime, 1, 0);
    grid->addWidget(m_timeBeg, 1, 1);
    grid->addWidget(m_lbEndTime, 2, 0);
    grid->addWidget(m_timeEnd, 2, 1);
    layout->addWidget(m_gbParam);

    m_groupType = new QGroupBox(form);
    m_groupType->setObjectName(QStringLiteral("m_groupType"));
    auto* typeLayout = new QVBoxLayout(m_groupType);
    // Creates the record and picture radios that BindForm later ties to the page kind.
    pbui::AddKindRow(m_groupType, typeLayout, &m_radioRecord, &m_radioPicture);
    auto* typeBox = new QWidget(m_groupType);
    auto* typeGrid = new QGridLayout(typeBox);
    typeGrid->setContentsMargins(0, 0, 0, 0);
    m_rbRecord = pbui::NewRadio(typeBox, "m_rbRecord");
    m_rbAlarm = pbui::NewRadio(typeBox, "m_rbAlarm");
    m_rbMotion = pbui::NewRadio(typeBox, "m_rbMotion");
    m_rbHandRecord = pbui::NewRadio(typeBox, "m_rbHandRecord");
    typeGrid->addWidget(m_rbRecord, 0, 0);
    typeGrid->addWidget(m_rbAlarm, 0, 1);
    typeGrid->addWidget(m_rbMotion, 1, 0);
    typeGrid->addWidget(m_rbHandRecord, 1, 1);
    typeLayout->addWidget(typeBox);
    layout->addWidget(m_groupType);

    m_btnSearch = new QToolButton(form);
    m_btnSearch->setObjectName(QStringLiteral("m_btnSearch"));
    layout->addWidget(m_btnSearch, 0, Qt::AlignHCenter);
}

CLocalRecordSearchWidget::CLocalRecordSearchWidget(QWidget* parent)
    : CRecordSearchPage(parent, 3)
    , ui(new Ui::CLocalRecordSearchWidget)
{
    ui->setupUi(this);
    BindForm(ui->m_deviceTree, ui->m_radioRecord, ui->m_radioPicture);
    // The default span is the whole current day, 00:00:00 to 23:59:59.
    ui->m_date->setDate(pbsvc::Now().date());
    ui->m_timeBeg->setTime(QTime(0, 0, 0));
    ui->m_timeEnd->setTime(QTime(23, 59, 59));
    // The radio is checked before the toggled signals are connected, so no TypeToggled call
    // happens for it here.
    ui->m_rbRecord->setChecked(true);
    InitLanguageText();

    for (const DEVICE_INFO& device : CDataManage::GetInstance()->GetDevices()) {
        QTreeWidgetItem* item = pbui::AddDeviceItem(ui->m_deviceTree, device.ID);
        pbui::RefreshChannels(item);
        // After RefreshChannels, channel items are relabelled with 1-based numbers: the first
        // reads the translated channel word followed by 1.
        for (int k = 0; item && k < item->childCount(); ++k)
            item->child(k)->setText(0, QStringLiteral("%1%2").arg(Text("Playback.Channel")).arg(k + 1));
    }

    const int period = pbsvc::Services().positionMs;
    // With a period of zero or less, the timer stays off and m_nTimerId stays 0.
    if (period > 0)
        m_nTimerId = startTimer(period);

    connect(m_kindGroup, &QButtonGroup::idClicked, this, &CLocalRecordSearchWidget::slot_btnRecordOrPic);
    connect(ui->m_rbRecord, &QRadioButton::toggled, this, &CLocalRecordSearchWidget::slot_toggledTime);
    connect(ui->m_rbAlarm, &QRadioButton::toggled, this, &CLocalRecordSearchWidget::slot_toggledAlarm);
    connect(ui->m_rbMotion, &QRadioButton::toggled, this, &CLocalRecordSearchWidget::slot_toggledMotion);
    connect(ui->m_rbHandRecord, &QRadioButton::toggled, this, &CLocalRecordSearchWidget::slot_toggledHandle);
    connect(ui->m_btnSearch, &QToolButton::clicked, this, &CLocalRecordSearchWidget::slot_btnSearch);
    connect(ui->m_deviceTree, &QTreeWidget::itemClicked, this, &CLocalRecordSearchWidget::slot_OnClickTree);
}

CLocalRecordSearchWidget::~CLocalRecordSearchWidget()
{
    if (m_nTimerId)
        killTimer(m_nTimerId);
    delete ui;
}

void CLocalRecordSearchWidget::InitLanguageText()
{
    ui->m_gbDevice->setTitle(Text("Playback.Device"));
    ui->m_gbParam->setTitle(Text("Playback.Parameters"));
    ui->m_lbDate->setText(Text("Playback.Date"));
    ui->m_lbStartTime->setText(Text("Playback.StartTime"));
    ui->m_lbEndTime->setText(Text("Playback.EndTime"));
    ui->m_groupType->setTitle(Text("Playback.Type"));
    ui->m_radioRecord->setText(Text("Playback.Record"));
    ui->m_radioPicture->setText(Text("Playback.Picture"));
    ui->m_rbRecord->setText(Text("Playback.Normal"));
    ui->m_rbAlarm->setText(Text("Playback.Alarm"));
    ui->m_rbMotion->setText(Text("Playback.Motion"));
    ui->m_rbHandRecord->setText(Text("Playback.Manual"));
    ui->m_btnSearch->setText(Text("Playback.Query"));
}

void CLocalRecordSearchWidget::SetPlayBackDlg(CPlayBackDlg* dlg)
{
    m_pPlayBackDlg = dlg;
    // UniqueConnection stops repeated calls with the same dialog from connecting twice. A null
    // dialog only clears the pointer.
    if (dlg)
        connect(this, &CLocalRecordSearchWidget::sig_setWndPose, dlg, &CPlayBackDlg::slot_SetWndPose,
                Qt::UniqueConnection);
}

// ---- device tree -----------------------------------------------------------------------------

QTreeWidgetItem* CLocalRecordSearchWidget::CurrentItem() const
{
    // Only the first chosen channel counts. The result is nullptr when nothing is chosen or the
    // chosen tree item is gone.
    const std::vector<SEARCH_CHANNEL>& chosen = m_chosen.List();
    return chosen.empty() ? nullptr : pbui::FindChannelItem(ui->m_deviceTree, chosen.front().lDevId, chosen.front().nChannel);
}

bool CLocalRecordSearchWidget::CurrentChannel(int32_t* devId, int* channel) const
{
    // The choice holds only while its item exists.
    if (!CurrentItem())
        return false;
    *devId = m_chosen.List().front().lDevId;
    *channel = m_chosen.List().front().nChannel;
    return true;
}

void CLocalRecordSearchWidget::DeleteDevice(long devId)
{
    RemoveDeviceItem(devId);
}

void CLocalRecordSearchWidget::UpdateDevice(long devId)
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(static_cast<int32_t>(devId));
    QTreeWidgetItem* item = pbui::FindDeviceItem(ui->m_deviceTree, static_cast<int32_t>(devId));
    // Nothing happens when the device has left the data or has no tree item.
    if (!device || !item)
        return;
    item->setText(0, DeviceName(*device));
    slot_refreshChannel(item);
}

void CLocalRecordSearchWidget::slot_OnClickTree(QTreeWidgetItem* item, int)
{
    m_chosen.OnClick(item, 1);
}

// ---- kind and type ---------------------------------------------------------------------------

void CLocalRecordSearchWidget::slot_toggledTime(bool on) { TypeToggled(on, 3); }
// The type radios pass codes: normal 3 above, alarm 1, motion 2, manual 4. Each radio reports both
// its on and its off toggle.
void CLocalRecordSearchWidget::slot_toggledAlarm(bool on) { TypeToggled(on, 1); }
void CLocalRecordSearchWidget::slot_toggledMotion(bool on) { TypeToggled(on, 2); }
void CLocalRecordSearchWidget::slot_toggledHandle(bool on) { TypeToggled(on, 4); }

void CLocalRecordSearchWidget::slot_btnRecordOrPic(int id)
{
    // Pictures have no normal recording type: manual takes its place.
    ui->m_rbRecord->setEnabled(id != 1);
    // Returning to records enables normal again but leaves manual checked.
    if (id == 1)
        ui->m_rbHandRecord->setChecked(true);
    SetKind(id);
}

// ---- search -------------------------------------------------------------------------------------

void CLocalRecordSearchWidget::slot_btnSearch()
{
    // The table is cleared first, so a rejected search leaves no stale rows.
    if (m_pResultTable)
        m_pResultTable->setRowCount(0);
    m_startTime = QDateTime(ui->m_date->date(), ui->m_timeBeg->time());
    m_endTime = QDateTime(ui->m_date->date(), ui->m_timeEnd->time());
    const int64_t start = m_startTime.toSecsSinceEpoch();
    const int64_t end = m_endTime.toSecsSinceEpoch();
    // Both times share one date, so the span stays within a day: 10:00 to 09:00 is refused, and so
    // are equal times.
    if (start >= end) {
        Warn(this, "Tip.The set time is error!");
        return;
    }
    int32_t devId = 0;
    int channel = 0;
    if (!CurrentChannel(&devId, &channel)) {
        Warn(this, "Tip.Please select one channel to search!");
        return;
    }
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(devId);
    // If the channel's device has since left the data, the search ends without a warning.
    if (!device)
        return;
    RECORD_QUERY_PARAM q{};
    pbrec::SetPicture(q, m_nPicOrRecord == 1);
    pbrec::SetSearchId(q, CRuntimeRegistry::GetInstance()->NextRequestSeq());
    // channel carries the device id and queryChannel the channel number.
    q.channel = devId;
    q.queryChannel = channel;
    q.startTime = static_cast<int32_t>(start);
    q.endTime = static_cast<int32_t>(end);
    q.recordKind = m_nRecordType;
    q.maxItems = pbrec::kMaxItems;
    pbrec::SetOwner(q, pbrec::kOwnerLocalPage);
    // The address is copied up to its first NUL, or the whole array when it has none.
    pbrec::SetAddress(q, QByteArray(device->Adress, static_cast<qsizetype>(qstrnlen(device->Adress, sizeof device->Adress))));
    m_queryParam = q;

    // A new block for this search; the previous one goes with it.
    std::vector<RECORD_FILE_INFO> found(pbrec::kMaxItems);
    // The buffer holds at most kMaxItems, and a count of zero or less leaves m_items empty.
    const int count = pbsvc::Index()->QueryRecordFiles(q, found.data(), static_cast<int>(found.size()));
    found.resize(count > 0 ? static_cast<size_t>(count) : 0);
    for (RECORD_FILE_INFO& item : found)
        item.channel = devId;
    m_items = std::move(found);
    if (m_pResultTable)
        m_pResultTable->setRowCount(0);
    // Each cell's play signal, with its row, leads to slot_btnPlay.
    if (!m_items.empty() && m_pResultTable) {
        for (COpratingCell* cell : pbui::FillRows(m_pResultTable, m_items, false))
            connect(cell, &COpratingCell::play, this, &CLocalRecordSearchWidget::slot_btnPlay);
    } else if (m_items.empty()) {
        // An empty result still emits sig_Searched below, after the warning.
        Warn(this, m_nPicOrRecord == 1 ? "Tip.There is no picture!" : "Tip.There is no record!");
    }
    emit sig_Searched(devId, channel, pbui::RangeText(m_startTime, m_endTime));
}

// ---- play and open -------------------------------------------------------------------------------

void CLocalRecordSearchWidget::slot_btnPlay(int row)
{
    // The row decides between picture and video, and sig_PlayeMode(0) follows either way.
    if (IsPictureRow(row))
        OpenPictures(row);
    else
        PlayVideo(row);
    emit sig_PlayeMode(0);
}

void CLocalRecordSearchWidget::PlayVideo(int row)
{
    PLAYBACK_FILE_INFO info;
    // BeginFilePlay supplies the controller, or null, in which case nothing is played.
    CPlaybackControl* control = BeginFilePlay(&info);
    if (!control)
        return;
    // All chosen items go into one request. Its device, channel and nReserved fields come from the
    // last item whose device still exists.
    for (int index : pbui::ChosenItems(m_pResultTable, row, m_items.size())) {
        const RECORD_FILE_INFO& item = m_items[static_cast<size_t>(index)];
        const auto device = CDataManage::GetInstance()->GetDeviceInfo(pbrec::ItemDevId(item));
        if (!device)
            continue;
        info.lDevID = pbrec::ItemDevId(item);
        info.nChannel = pbrec::ItemChannel(item);
        info.nReserved = device->DevFac;
        info.items.push_back(item);
    }
    // When no item was chosen or every chosen item's device is gone, nothing is played.
    if (info.items.empty()) {
        Warn(this, "Tip.Please select one record!");
        return;
    }
    control->PlayLocalFile(info, true);
}

void CLocalRecordSearchWidget::OpenPictures(int row)
{
    if (!m_pResultTable)
        return;
    for (int index : pbui::ChosenItems(m_pResultTable, row, m_items.size())) {
        const QString path = pbrec::ItemName(m_items[static_cast<size_t>(index)]);
        // With a negative row, opening stops after the first file that opens; otherwise every
        // chosen file is tried.
        if (pbsvc::OpenUrl(QUrl::fromLocalFile(path)) && row < 0)
            break;
    }
}

// ---- position ------------------------------------------------------------------------------------

void CLocalRecordSearchWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nTimerId)
        PositionTick();
    else
        QWidget::timerEvent(event);
}

void CLocalRecordSearchWidget::PositionTick()
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    int port = -1;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* wnd = registry->GetPlaybackWndInfo(m_nCurWnd);
        // Only a window in state 3 is polled; in any other state nothing is sent.
        if (!wnd || wnd->nState != 3)
            return;
        int window = m_nCurWnd;
        // The stream of a pair is carried by its primary window.
        if (wnd->pPartner && !wnd->bPrimary)
            window = wnd->pPartner->nWndIndex;
        // For example, a secondary window 2 paired with window 1 reads port 64 + 1 = 65.
        port = kPlaybackPortBase + window;
    }
    // The registry lock is released before PlayPos is called.
    const float pos = pbsvc::PlayPos(port);
    // The position is sent in thousandths, so 0.25 becomes 250; the fraction is cut off, not
    // rounded.
    emit sig_setWndPose(m_nCurWnd, static_cast<int>(pos * 1000.0f));
}
