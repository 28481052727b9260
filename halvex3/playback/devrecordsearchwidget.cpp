/*
 * Builds the device-record search form, then runs searches from it. The span and the chosen
 * channels (m_chosen) become one record query each (m_queryParam, or the m_multiQuery list in
 * multi-channel mode). Each query is stored in the playback data store under a fresh request id
 * and posted as a query command: the first by slot_btnSearch, the rest one by one through
 * QueryNext. Returned records land in m_items and the result table. Rows of that table then drive
 * file play, synchronized multi-channel play, picture opening or download tasks. The search button
 * stays disabled while a sequence is in flight.
 */
#include "playback/devrecordsearchwidget.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "logic/runtimeregistry.h"
#include "playback/playbackcommon.h"
#include "playback/playbackdlg.h"
#include "playback/playbackrecords.h"
#include "playback/playbackservices.h"
#include "playback/searchresultframe.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QLoggingCategory>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

// Quiet unless switched on (QT_LOGGING_RULES="halvex.playback.search.debug=true").
Q_LOGGING_CATEGORY(lcRecordSearch, "halvex.playback.search", QtWarningMsg)

namespace {

// Channel limit in multi-channel mode: the tree click limit and the number of panes StartMultiPlay
// fills.
constexpr int kMaxMultiChannels = 4;
// Record kind that replaces the chosen type on picture queries in multi-channel mode.
constexpr int kMultiPictureType = 9;

} // namespace

void Ui::CDevRecordSearchWidget::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("CDevRecordSearchWidget"));
    // Every widget below is parented to `form`, so Qt deletes them with the page; the ui struct
    // only holds pointers to them.
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(2, 2, 2, 2);

    m_gpDevice = new QGroupBox(form);
    m_gpDevice->setObjectName(QStringLiteral("m_gpDevice"));
    auto* deviceLayout = new QVBoxLayout(m_gpDevice);
    m_checkMulti = new QCheckBox(m_gpDevice);
    m_checkMulti->setObjectName(QStringLiteral("m_checkMulti"));
    deviceLayout->addWidget(m_checkMulti, 0, Qt::AlignRight);
    m_deviceTree = pbui::NewDeviceTree(m_gpDevice);
    m_deviceTree->setFocusPolicy(Qt::NoFocus);
    deviceLayout->addWidget(m_deviceTree);
    // Stretch 1 gives the device tree all spare height; the other groups keep their natural size.
    layout->addWidget(m_gpDevice, 1);

    m_group2 = new QGroupBox(QStringLiteral("Time"), form);
    m_group2->setObjectName(QStringLiteral("m_group2"));
    auto* timeGrid = new QGridLayout(m_group2);
    m_lbDate = new QLabel(m_group2);
    m_lbDate->setObjectName(QStringLiteral("m_lbDate"));
    m_dateBeg = pbui::NewDateEdit(m_group2, "m_dateBeg");
    m_timeBeg = pbui::NewTimeEdit(m_group2, "m_timeBeg");
    m_lbTime = new QLabel(m_group2);
    m_lbTime->setObjectName(QStringLiteral("m_lbTime"));
    m_dateEnd = pbui::NewDateEdit(m_group2, "m_dateEnd");
    m_timeEnd = pbui::NewTimeEdit(m_group2, "m_timeEnd");
    // Rows 1 and 2 hold the start and end date/time; grid row 0 stays empty.
    timeGrid->addWidget(m_lbDate, 1, 0);
    timeGrid->addWidget(m_dateBeg, 1, 1);
    timeGrid->addWidget(m_timeBeg, 1, 2);
    timeGrid->addWidget(m_lbTime, 2, 0);
    timeGrid->addWidget(m_dateEnd, 2, 1);
    timeGrid->addWidget(m_timeEnd, 2, 2);
    layout->addWidget(m_group2);

    groupBox = new QGroupBox(form);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* typeLayout = new QVBoxLayout(groupBox);
    // AddKindRow creates the record/picture pair and returns it through the two out pointers.
    pbui::AddKindRow(groupBox, typeLayout, &m_radioRecord, &m_radioPicture);
    auto* typeGrid = new QGridLayout();
    // The type buttons are exclusive among themselves, apart from the
    // record/picture pair.
    auto* typeBox = new QWidget(groupBox);
    typeGrid->setContentsMargins(0, 0, 0, 0);
    typeBox->setLayout(typeGrid);
    m_radioBtn = pbui::NewRadio(typeBox, "m_radioBtn");
    m_radioBtn1 = pbui::NewRadio(typeBox, "m_radioBtn1");
    m_radioBtn2 = pbui::NewRadio(typeBox, "m_radioBtn2");
    m_radioBtn3 = pbui::NewRadio(typeBox, "m_radioBtn3");
    m_radioBtn4 = pbui::NewRadio(typeBox, "m_radioBtn4");
    // Grid places Record All alone on row 1, Normal beside Alarm on row 2 and Manual beside Motion
    // on row 3.
    typeGrid->addWidget(m_radioBtn, 1, 0);
    typeGrid->addWidget(m_radioBtn1, 2, 0);
    typeGrid->addWidget(m_radioBtn3, 2, 1);
    typeGrid->addWidget(m_radioBtn2, 3, 0);
    typeGrid->addWidget(m_radioBtn4, 3, 1);
    typeLayout->addWidget(typeBox);
    layout->addWidget(groupBox);

    m_btnSearch = new QToolButton(form);
    m_btnSearch->setObjectName(QStringLiteral("m_btnSearch"));
    m_btnSearch->setFixedSize(76, 20);
    layout->addWidget(m_btnSearch, 0, Qt::AlignHCenter);
}

CDevRecordSearchWidget::CDevRecordSearchWidget(QWidget* parent)
    : CRecordSearchPage(parent, 0)
    , ui(new Ui::CDevRecordSearchWidget)
{
    ui->setupUi(this);
    // Hands the tree and the kind pair to the base page, which keeps the chosen channels and the
    // kind state.
    BindForm(ui->m_deviceTree, ui->m_radioRecord, ui->m_radioPicture);
    ui->m_gpDevice->setTitle(Text("Playback.Device"));
    ui->m_checkMulti->setText(Text("Playback.Multi-Channel"));
    ui->m_lbDate->setText(Text("Playback.Date"));
    ui->m_lbTime->setText(Text("Playback.Time"));
    ui->groupBox->setTitle(Text("Playback.Type"));
    ui->m_radioRecord->setText(Text("Playback.Record"));
    ui->m_radioPicture->setText(Text("Playback.Picture"));
    ui->m_radioBtn->setText(Text("Playback.Record All"));
    ui->m_radioBtn3->setText(Text("Playback.Alarm"));
    ui->m_radioBtn4->setText(Text("Playback.Motion"));
    ui->m_radioBtn1->setText(Text("Playback.Normal"));
    ui->m_radioBtn2->setText(Text("Playback.Manual"));
    ui->m_btnSearch->setText(Text("Playback.Query"));

    // Default span is the whole current day, 00:00:00 to 23:59:59.
    const QDate today = pbsvc::Now().date();
    ui->m_dateBeg->setDate(today);
    ui->m_timeBeg->setTime(QTime(0, 0, 0));
    ui->m_dateEnd->setDate(today);
    ui->m_timeEnd->setTime(QTime(23, 59, 59));

    // Checked before the toggled signals are connected, so this initial check calls no type slot.
    ui->m_radioBtn->setChecked(true);

    connect(m_kindGroup, &QButtonGroup::idClicked, this, &CDevRecordSearchWidget::slot_btnRecordOrPic);
    connect(ui->m_btnSearch, &QToolButton::clicked, this, &CDevRecordSearchWidget::slot_btnSearch);
    connect(ui->m_radioBtn, &QRadioButton::toggled, this, &CDevRecordSearchWidget::slot_toggled);
    connect(ui->m_radioBtn1, &QRadioButton::toggled, this, &CDevRecordSearchWidget::slot_toggled1);
    connect(ui->m_radioBtn2, &QRadioButton::toggled, this, &CDevRecordSearchWidget::slot_toggled2);
    connect(ui->m_radioBtn3, &QRadioButton::toggled, this, &CDevRecordSearchWidget::slot_toggled3);
    connect(ui->m_radioBtn4, &QRadioButton::toggled, this, &CDevRecordSearchWidget::slot_toggled4);
    connect(ui->m_checkMulti, &QCheckBox::toggled, this, &CDevRecordSearchWidget::slot_MultiChecked);
    connect(ui->m_deviceTree, &QTreeWidget::itemClicked, this, &CDevRecordSearchWidget::slot_OnClickTree);
    // StartQuery drives this signal to disable the button for a running query sequence; the end of
    // the sequence re-enables it.
    connect(this, &CDevRecordSearchWidget::sig_EnableSearch, ui->m_btnSearch, &QToolButton::setEnabled);
}

CDevRecordSearchWidget::~CDevRecordSearchWidget()
{
    if (m_pResultTable)
        m_pResultTable->setRowCount(0);
    // Deletes only the pointer struct; the widgets it names belong to this page as Qt children.
    delete ui;
}

void CDevRecordSearchWidget::SetPlayBackDlg(CPlayBackDlg* dlg)
{
    m_pPlayBackDlg = dlg;
}

// ---- device tree -----------------------------------------------------------------------------

void CDevRecordSearchWidget::DeleteDevice(long devId)
{
    // Narrowed to the 32-bit id type the playback windows store.
    const int32_t id = static_cast<int32_t>(devId);
    RemoveDeviceItem(devId);
    CPlaybackControl* control = pbsvc::Control();
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    if (!control || !registry)
        return;
    // Stops every playback window that is in state 2 and shows the removed device.
    for (int w = 0; w < CRuntimeRegistry::kPlaybackWndCount; ++w) {
        bool shows = false;
        {
            // The registry lock is held only while the window slot is read; the stop calls below
            // run after it is released.
            auto lock = registry->LockSlots();
            const CPlayWndInfo* wnd = registry->GetPlaybackWndInfo(w);
            shows = wnd && wnd->nState == 2 && wnd->lDevId == id;
        }
        if (!shows)
            continue;
        // In synchronized play one StopAll ends every window, so the scan stops there.
        if (control->IsSyncPlay()) {
            control->StopAll();
            break;
        }
        control->StopWindow(w);
    }
}

void CDevRecordSearchWidget::slot_OnClickTree(QTreeWidgetItem* item, int)
{
    // Single mode allows one chosen channel, multi-channel mode up to kMaxMultiChannels.
    const size_t limit = ui->m_checkMulti->isChecked() ? kMaxMultiChannels : 1;
    switch (m_chosen.OnClick(item, limit)) {
    // A channel that is already chosen shows its stored results again; a channel over the limit
    // only gets the warning.
    case CChosenChannels::Again:
        slot_chanelListChange(item);
        break;
    case CChosenChannels::Refused:
        halvex3::WarnKeys(this, QStringLiteral("Prompt"),
                          QStringLiteral("Tip.You can only add 4 channels to the list!"));
        break;
    default:
        break;
    }
}

void CDevRecordSearchWidget::slot_MultiChecked(bool on)
{
    emit sig_MultiChecked(on);
    if (on) {
        if (!m_pResultTable)
            return;
        // Turning multi-channel on keeps only the first checked row; e.g. with rows 0, 2 and 3
        // checked, rows 2 and 3 are unchecked.
        bool first = true;
        for (int r = 0; r < m_pResultTable->rowCount(); ++r) {
            QTableWidgetItem* cell = m_pResultTable->item(r, 0);
            if (!cell || cell->checkState() != Qt::Checked)
                continue;
            if (!first)
                cell->setCheckState(Qt::Unchecked);
            first = false;
        }
        return;
    }
    // Turning it off empties the chosen channel list, since single mode allows one channel.
    m_chosen.Clear();
}

// ---- kind and type ---------------------------------------------------------------------------

void CDevRecordSearchWidget::slot_btnRecordOrPic(int id)
{
    SetKind(id);
}

// Maps each type button to its record kind: Record All 0, Alarm 1, Motion 2, Normal 3, Manual 4.
void CDevRecordSearchWidget::slot_toggled(bool on) { TypeToggled(on, 0); }
void CDevRecordSearchWidget::slot_toggled1(bool on) { TypeToggled(on, 3); }
void CDevRecordSearchWidget::slot_toggled2(bool on) { TypeToggled(on, 4); }
void CDevRecordSearchWidget::slot_toggled3(bool on) { TypeToggled(on, 1); }
void CDevRecordSearchWidget::slot_toggled4(bool on) { TypeToggled(on, 2); }

// ---- search ------------------------------------------------------------------------------------

bool CDevRecordSearchWidget::ReadSpan(uint32_t* start, uint32_t* end)
{
    // Kept in members for the range text that sig_Searched carries, here and when a channel is
    // clicked again.
    m_startTime = QDateTime(ui->m_dateBeg->date(), ui->m_timeBeg->time());
    m_endTime = QDateTime(ui->m_dateEnd->date(), ui->m_timeEnd->time());
    *start = static_cast<uint32_t>(m_startTime.toSecsSinceEpoch());
    *end = static_cast<uint32_t>(m_endTime.toSecsSinceEpoch());
    // An empty or reversed span is refused; e.g. start and end both 10:00:00 give start == end.
    if (*start >= *end) {
        halvex3::WarnKeys(this, QStringLiteral("Prompt"), QStringLiteral("Tip.The set time is error!"));
        return false;
    }
    if (m_chosen.List().empty()) {
        halvex3::WarnKeys(this, QStringLiteral("Prompt"),
                          ui->m_checkMulti->isChecked() ? QStringLiteral("Tip.Please select channel to search!")
                                                        : QStringLiteral("Tip.Please select one channel to search!"));
        return false;
    }
    // Also cleared for a single search; GetSearchId falls back to m_queryParam only when this list
    // is empty.
    m_multiQuery.vecQuery.clear();
    return true;
}

RECORD_QUERY_PARAM CDevRecordSearchWidget::NewQuery(const SEARCH_CHANNEL& entry, uint32_t start, uint32_t end) const
{
    RECORD_QUERY_PARAM q{};
    // Any nonzero m_nPicOrRecord makes this a picture query.
    pbrec::SetPicture(q, m_nPicOrRecord != 0);
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(entry.lDevId);
    // The device's capability byte 0 is used as the login flag, or 0 when the device is no longer
    // known.
    pbrec::SetLoginFlag(q, device ? device->byCapability[0] : 0);
    q.channel = entry.lDevId;
    q.queryChannel = entry.nChannel;
    q.startTime = static_cast<int32_t>(start);
    q.endTime = static_cast<int32_t>(end);
    q.recordKind = m_nRecordType;
    q.maxItems = pbrec::kMaxItems;
    pbrec::SetOwner(q, pbrec::kOwnerDevicePage);
    return q;
}

bool CDevRecordSearchWidget::MakeQuery()
{
    uint32_t start = 0, end = 0;
    if (!ReadSpan(&start, &end))
        return false;
    // Only the first chosen channel is queried; single mode allows one anyway.
    m_queryParam = NewQuery(m_chosen.List().front(), start, end);
    return true;
}

bool CDevRecordSearchWidget::MakeMultiQuery()
{
    uint32_t start = 0, end = 0;
    if (!ReadSpan(&start, &end))
        return false;
    // Channels whose device is no longer known are skipped, so the list may be shorter than the
    // choice or empty. An empty list makes StartQuery(0) fall out of range and re-enable the
    // button.
    for (const SEARCH_CHANNEL& entry : m_chosen.List()) {
        if (!CDataManage::GetInstance()->GetDeviceInfo(entry.lDevId))
            continue;
        RECORD_QUERY_PARAM q = NewQuery(entry, start, end);
        if (m_nPicOrRecord == 1)
            q.recordKind = kMultiPictureType;
        m_multiQuery.vecQuery.push_back(q);
    }
    m_multiQuery.nCurIndex = 0;
    return true;
}

void CDevRecordSearchWidget::slot_btnSearch()
{
    // The old results and queries are dropped before m_bMultiSearch is overwritten, because the
    // old mode decides which stored queries to drop.
    if (m_pResultTable)
        m_pResultTable->setRowCount(0);
    m_items.clear();
    // The previous search's stored queries and results go: nothing refers
    // to them any more.
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    const auto drop = [store](int32_t id) {
        store->DelRecordResult(id);
        store->DelRecordQuery(id);
    };
    if (m_bMultiSearch) {
        for (const RECORD_QUERY_PARAM& q : m_multiQuery.vecQuery)
            drop(pbrec::SearchId(q));
    } else {
        drop(pbrec::SearchId(m_queryParam));
    }
    m_bMultiSearch = ui->m_checkMulti->isChecked();
    if (!(m_bMultiSearch ? MakeMultiQuery() : MakeQuery()))
        return;
    // Posts only the first query; the following ones start through QueryNext.
    StartQuery(0);
    // ReadSpan has already refused an empty choice, so front() is valid here.
    const SEARCH_CHANNEL first = m_chosen.List().front();
    if (QTreeWidgetItem* item = pbui::FindChannelItem(ui->m_deviceTree, first.lDevId, first.nChannel))
        ui->m_deviceTree->setCurrentItem(item);
    emit sig_Searched(first.lDevId, first.nChannel, pbui::RangeText(m_startTime, m_endTime));
}

void CDevRecordSearchWidget::StartQuery(int index)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    int32_t id = 0;
    if (m_bMultiSearch) {
        // An index past the list ends the sequence: nothing is posted and the button is enabled
        // again.
        if (index < 0 || static_cast<size_t>(index) >= m_multiQuery.vecQuery.size()) {
            emit sig_EnableSearch(true);
            return;
        }
        // Each query gets a new request id. It is written into the query and registered with the
        // store under that id, so a reply can be matched to it.
        id = registry->NextRequestSeq();
        m_multiQuery.nCurIndex = index;
        pbrec::SetSearchId(m_multiQuery.vecQuery[static_cast<size_t>(index)], id);
        CPlayBackDataManage::GetInstance()->SetRecordQuery(id, &m_multiQuery.vecQuery[static_cast<size_t>(index)]);
    } else {
        id = registry->NextRequestSeq();
        pbrec::SetSearchId(m_queryParam, id);
        CPlayBackDataManage::GetInstance()->SetRecordQuery(id, &m_queryParam);
    }
    // Id of the query now in flight.
    m_lSearchId = id;
    emit sig_EnableSearch(false);
    PostQueryCmd(id, false);
}

void CDevRecordSearchWidget::PostQueryCmd(long searchId, bool flag)
{
    CMD_MSG msg{};
    msg.nCmdCode = REQ_PB_QUERY;
    msg.nMsgKind = 0;
    // Payload 0 carries the search id and payload 6 the flag, which StartQuery always passes as
    // false.
    msg.nPayload[0] = static_cast<int32_t>(searchId);
    msg.nPayload[1] = 0;
    msg.nPayload[6] = flag ? 1 : 0;
    pbsvc::Post(&msg);
}

void CDevRecordSearchWidget::QueryNext()
{
    // Moves to the next query or ends the sequence; e.g. with 3 queries, index 0 starts index 1,
    // and index 2 re-enables the button.
    if (static_cast<size_t>(m_multiQuery.nCurIndex) + 1 >= m_multiQuery.vecQuery.size()) {
        emit sig_EnableSearch(true);
        return;
    }
    StartQuery(m_multiQuery.nCurIndex + 1);
}

long CDevRecordSearchWidget::GetSearchId(unsigned index, bool multi) const
{
    // An index inside the multi list gives that query's id whatever `multi` says. The single
    // query's id is given only when `multi` is false and the list is empty; every other case
    // yields 0.
    if (index < m_multiQuery.vecQuery.size())
        return pbrec::SearchId(m_multiQuery.vecQuery[index]);
    if (!multi && m_multiQuery.vecQuery.empty())
        return pbrec::SearchId(m_queryParam);
    return 0;
}

void CDevRecordSearchWidget::EnableSearch(bool enable)
{
    emit sig_EnableSearch(enable);
}

// ---- results -----------------------------------------------------------------------------------

void CDevRecordSearchWidget::ShowItems(const std::vector<RECORD_FILE_INFO>& items)
{
    // At most pbrec::kMaxItems records are kept and shown; the rest of a longer reply is dropped.
    m_items.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min<size_t>(items.size(), pbrec::kMaxItems)));
    if (!m_pResultTable)
        return;
    // Each new row gets an operating cell whose play and download buttons are wired to this page.
    for (COpratingCell* cell : pbui::FillRows(m_pResultTable, m_items, true)) {
        connect(cell, &COpratingCell::play, this, &CDevRecordSearchWidget::slot_btnPlay);
        connect(cell, &COpratingCell::download, this, &CDevRecordSearchWidget::slot_btnDown);
    }
}

void CDevRecordSearchWidget::slot_InsertRecords(QH_Record_Result_Info info)
{
    ShowItems(info.items);
}

void CDevRecordSearchWidget::slot_chanelListChange(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const int32_t devId = item->data(0, pbui::kRoleDevice).toInt();
    const int channel = item->data(0, pbui::kRoleId).toInt();
    if (!CDataManage::GetInstance()->GetDeviceInfo(devId))
        return;
    // Only multi-channel searches leave queries in this list; after a single search nothing is
    // shown here, but the signal below still fires.
    for (const RECORD_QUERY_PARAM& q : m_multiQuery.vecQuery) {
        if (pbrec::DevId(q) != devId || pbrec::Channel(q) != channel)
            continue;
        // A query without a positive search id has not been posted yet, so the table is shown
        // empty for that channel.
        if (pbrec::SearchId(q) < 1) {
            m_items.clear();
            if (m_pResultTable)
                m_pResultTable->setRowCount(0);
            continue;
        }
        QH_Record_Result_Info result;
        // GetRecordResult returns 0 when the store holds a reply for that id.
        if (CPlayBackDataManage::GetInstance()->GetRecordResult(pbrec::SearchId(q), &result) == 0)
            ShowItems(result.items);
    }
    emit sig_Searched(devId, channel, pbui::RangeText(m_startTime, m_endTime));
}

void CDevRecordSearchWidget::slot_cellClicked(int row, int column)
{
    // Only in multi-channel mode does checking a row uncheck every other row's first column,
    // leaving one record chosen.
    if (!m_pResultTable || !ui->m_checkMulti->isChecked())
        return;
    QTableWidgetItem* cell = m_pResultTable->item(row, column);
    if (!cell || cell->checkState() != Qt::Checked)
        return;
    for (int r = 0; r < m_pResultTable->rowCount(); ++r) {
        if (r != row && m_pResultTable->item(r, 0))
            m_pResultTable->item(r, 0)->setCheckState(Qt::Unchecked);
    }
}

// ---- play, pictures, downloads --------------------------------------------------------------------

void CDevRecordSearchWidget::slot_btnPlay(int row)
{
    // Multi-channel play needs more than one chosen channel and the box still ticked; otherwise a
    // record plays alone.
    const bool multi = m_chosen.List().size() > 1 && ui->m_checkMulti->isChecked();
    const bool picture = IsPictureRow(row);
    qCDebug(lcRecordSearch, "play row %d: picture %d", row, picture ? 1 : 0);
    // A picture row opens the picture and emits no play-mode signal.
    if (picture) {
        OpenPicture(row);
        return;
    }
    if (multi)
        StartMultiPlay(row);
    else
        StartSiglePlay(row);
    emit sig_PlayeMode(0);
}

void CDevRecordSearchWidget::StartSiglePlay(int row)
{
    PLAYBACK_FILE_INFO info;
    // BeginFilePlay prepares `info` and returns the control; null means nothing can be played.
    CPlaybackControl* control = BeginFilePlay(&info);
    if (!control)
        return;
    // Every chosen record is queued; the device and channel come from the last chosen one.
    for (int index : pbui::ChosenItems(m_pResultTable, row, m_items.size())) {
        const RECORD_FILE_INFO& item = m_items[static_cast<size_t>(index)];
        info.items.push_back(item);
        info.lDevID = pbrec::ItemDevId(item);
        info.nChannel = pbrec::ItemChannel(item);
    }
    if (info.items.empty()) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"), QStringLiteral("Tip.Please select one record!"));
        return;
    }
    control->PlayByFile(&info);
}

void CDevRecordSearchWidget::StartMultiPlay(int row)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control || !m_pResultTable)
        return;
    const std::vector<int> chosen = pbui::ChosenItems(m_pResultTable, row, m_items.size());
    if (chosen.empty()) {
        halvex3::WarnKeys(this, QStringLiteral("Prompt"), QStringLiteral("Tip.Please select one record!"));
        return;
    }
    // Only the first chosen record's start and end are used; that span plays on each chosen
    // channel.
    const RECORD_FILE_INFO& record = m_items[static_cast<size_t>(chosen.front())];
    std::vector<PLAYBACK_TIME_INFO> list;
    const std::vector<SEARCH_CHANNEL>& channels = m_chosen.List();
    // Pane j is the channel's position in the choice, so a skipped unknown device leaves a gap;
    // e.g. channels A, B (unknown), C play in panes 0 and 2.
    for (size_t j = 0; j < channels.size() && j < kMaxMultiChannels; ++j) {
        const SEARCH_CHANNEL& entry = channels[j];
        if (!CDataManage::GetInstance()->GetDeviceInfo(entry.lDevId))
            continue;
        PLAYBACK_TIME_INFO info{};
        info.nReserved1 = 0;
        info.tStart = static_cast<int32_t>(pbrec::ItemStart(record));
        info.tEnd = static_cast<int32_t>(pbrec::ItemEnd(record));
        info.lDevID = entry.lDevId;
        info.nChannel = entry.nChannel;
        info.nWindow = static_cast<int32_t>(j);
        info.nPartnerWindow = -1;
        info.nWndToken = CPlayBackDlg::WindowToken(static_cast<int>(j));
        list.push_back(info);
    }
    if (list.empty()) {
        halvex3::WarnKeys(this, QStringLiteral("Prompt"), QStringLiteral("Tip.Please select channel to play!"));
        return;
    }
    control->PlayByTimeList(list);
}

void CDevRecordSearchWidget::OpenPicture(int row)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control || !m_pResultTable)
        return;
    const std::vector<int> chosen = pbui::ChosenItems(m_pResultTable, row, m_items.size());
    if (chosen.empty()) {
        halvex3::WarnKeys(this, QStringLiteral("System.Prompt"), QStringLiteral("Tip.Please select one record!"));
        return;
    }
    // Opens only the first chosen record, and only when a playback dialog is set.
    if (m_pPlayBackDlg)
        m_pPlayBackDlg->OpenDevicePicture(m_items[static_cast<size_t>(chosen.front())]);
}

void CDevRecordSearchWidget::slot_btnDown(int row)
{
    if (!m_pResultTable)
        return;
    for (int index : pbui::ChosenItems(m_pResultTable, row, m_items.size())) {
        const RECORD_FILE_INFO& item = m_items[static_cast<size_t>(index)];
        // One download task per chosen record. The task is deleted here when there is no dialog or
        // AddDownloadTask returns false; otherwise this page does not delete it.
        auto* task = new DOWNLOAD_TASK;
        task->bByFile = true;
        task->vecFiles.push_back(item);
        task->lDevId = pbrec::ItemDevId(item);
        task->nChannel = pbrec::ItemChannel(item);
        task->nType = 2;
        if (!m_pPlayBackDlg || !m_pPlayBackDlg->AddDownloadTask(task))
            delete task;
    }
}
