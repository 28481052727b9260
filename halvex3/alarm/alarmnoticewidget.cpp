/*
 * Runs the information dialog: a table that has two columns under six page buttons, fed by live
 * insert slots, and a search panel that reuses the same table. Each insert copies its record from
 * the registry by id. It shows a row only if the record belongs to the open page, logs the record
 * to the process-info store, and appends it to a mutex-guarded list. RefreshTable rebuilds the
 * table from those lists. A click on a row marks its record read in the registry and recolours the
 * row. When a list grows large, a worker thread runs ReleasePass, which frees records and trims
 * the lists under the same mutexes.
 */
#include "alarm/alarmnoticewidget.h"

#include "base/translatedbox.h"
#include "alarm/alarmpageservices.h"
#include "data/alarmrecord.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "logic/runtimeregistry.h"
#include "base/workerthread.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

// The built-in administrator account, whose name the data store compares
// without regard to case.
const QString kAdminName = QStringLiteral("velum");

// Gives the local time of day only; the date is dropped.
QString TimeOfDay(int64_t secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("hh:mm:ss"));
}

// Copies the record; it is false when the registry has no record for the id.
bool ReadRecord(uint32_t id, ALARM_RECORD* out)
{
    return CRuntimeRegistry::GetInstance()->ReadAlarmRecord(int(id), out);
}

// Both cells of a row get the same colour: red while the record is unread, black once its byFree
// is 1.
void Colour(QTableWidgetItem* a, QTableWidgetItem* b, bool handled)
{
    const QBrush brush(handled ? Qt::black : Qt::red);
    a->setForeground(brush);
    b->setForeground(brush);
}

} // namespace

// BuildForm must run first because it creates widget_2, which BuildSearchPanel lays out. The
// worker only has its procedure set here; it is not started.
CAlarmNoticeWidget::CAlarmNoticeWidget(QWidget* parent)
    : CTitleDialog(parent), m_releaseThread(std::make_unique<CMyThread>())
{
    BuildForm();
    BuildSearchPanel();
    m_releaseThread->SetThreadProc(&CAlarmNoticeWidget::ReleaseThreadProc, this);
}

CAlarmNoticeWidget::~CAlarmNoticeWidget()
{
    // The pass walks the lists; it must end before they go.
    m_releaseThread->wait();
}

// Page numbers follow the header button order. For example, class 1 goes to page 0 and class 0 to
// page 1, while classes 2 and 4 to 7 share page 3.
int CAlarmNoticeWidget::PageOfClass(int alarmClass)
{
    switch (alarmClass) {
    case 1: return 0;
    case 0: return 1;
    case 3: return 2;
    case 2: case 4: case 5: case 6: case 7: return 3;
    case 10: return 4;
    default: return -1;
    }
}

// Callers test the first character, because any class outside 0 to 7 gets an empty string.
const char* CAlarmNoticeWidget::ClassKey(int alarmClass)
{
    static const char* const keys[] = {"Alarm.AlarmSensor", "Alarm.Motion",    "Alarm.Shelter",     "Alarm.Lost",
                                       "Alarm.DiskFul",     "Alarm.DiskError", "Alarm.SoundDetect", "Alarm.Disconnect"};
    return alarmClass >= 0 && alarmClass < 8 ? keys[alarmClass] : "";
}

void CAlarmNoticeWidget::BuildForm()
{
    setWindowTitle(Text("Alarm.Show Information"));
    setTitle(Text("Alarm.Show Information"));
    resize(660, 350);
    QVBoxLayout* content = contentLayout();

    widget = new QWidget(contentFrame());
    widget->setObjectName(QStringLiteral("widget"));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setStyleSheet(QStringLiteral(
        "QWidget#widget{background:rgb(67,67,67);}"
        "QToolButton{border:0px;color:white;min-width:100px;}"
        "QToolButton:hover,QToolButton:checked{background:qradialgradient(cx:0.5, cy:0.5, radius:0.6, "
        "fx:0.5, fy:0.5, stop:0 rgba(0,255,255,200), stop:1 rgba(0,255,255,0));}"));
    auto* header = new QHBoxLayout(widget);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    m_pageGroup = new QButtonGroup(this);
    m_pageGroup->setExclusive(true);
    static const char* const names[] = {"m_btnDyDetect", "m_btnOutAlarm", "m_btnvideoLose",
                                        "m_btnOtherAlarm", "m_btnSysInfo", "m_btnSearch"};
    static const char* const keys[] = {"Alarm.DynamicDetect", "Alarm.OutAlarm", "Alarm.VideoLose",
                                       "Alarm.OtherAlarm", "Alarm.SysInfo", "Alarm.InfoSearch"};
    // Each button's group id is its page number, which idClicked hands to slot_ChangeBtnSelect.
    // The search button (index 5) is not checkable.
    for (int i = 0; i < 6; ++i) {
        auto* b = new QToolButton(widget);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setText(Text(keys[i]));
        b->setCheckable(i < 5);
        b->setAutoRaise(true);
        header->addWidget(b);
        m_pageGroup->addButton(b, i);
        m_pageButtons[i] = b;
    }
    header->addStretch();
    // This matches m_curPage's initial value of 0.
    m_pageButtons[0]->setChecked(true);
    content->addWidget(widget);

    // This holds the search panel and stays hidden except on page 5.
    widget_2 = new QWidget(contentFrame());
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->hide();
    content->addWidget(widget_2);

    // The time cell of each live row keeps the record id under kRecordIdRole, which
    // slot_CellClicked reads back.
    m_tableAlarm = new QTableWidget(0, 2, contentFrame());
    m_tableAlarm->setObjectName(QStringLiteral("m_tableAlarm"));
    m_tableAlarm->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableAlarm->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableAlarm->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableAlarm->setAlternatingRowColors(true);
    m_tableAlarm->verticalHeader()->setDefaultSectionSize(21);
    m_tableAlarm->verticalHeader()->hide();
    m_tableAlarm->setColumnWidth(0, 150);
    m_tableAlarm->horizontalHeader()->setStretchLastSection(true);
    m_tableAlarm->setHorizontalHeaderLabels({Text("Alarm.Alarm time"), Text("Alarm.Event Description")});
    content->addWidget(m_tableAlarm, 1);

    connect(m_pageGroup, &QButtonGroup::idClicked, this, &CAlarmNoticeWidget::slot_ChangeBtnSelect);
    connect(m_tableAlarm, &QTableWidget::cellClicked, this, &CAlarmNoticeWidget::slot_CellClicked);
}

// Returns null for any page outside 0 to 5.
QToolButton* CAlarmNoticeWidget::pageButton(int page) const
{
    return page >= 0 && page < 6 ? m_pageButtons[page] : nullptr;
}

// ---- live lists --------------------------------------------------------------------

void CAlarmNoticeWidget::InsertAlarmRow(const ALARM_RECORD& record)
{
    // The description is filled only when the device is known. For example, class 1 on channel
    // byte 0 gives the Device text, "[name].", the Channel text, "[1]." and the class text.
    // Classes above 3 skip the channel part.
    const int cls = record.byAlarmType;
    bool known = false;
    const QString name = DeviceName(record.lDevId, &known);
    QString description;
    if (known) {
        description = Text("Alarm.Device") + QStringLiteral("[%1].").arg(name);
        if (cls <= 3)
            description += Text("Alarm.Channel") + QStringLiteral("[%1].").arg(int(record.byChannel) + 1);
        const char* key = ClassKey(cls);
        if (*key)
            description += Text(key);
    }
    // New rows go to the top, so the newest record is shown first.
    m_tableAlarm->insertRow(0);
    auto* time = new QTableWidgetItem(TimeOfDay(record.tTime));
    time->setData(kRecordIdRole, qlonglong(record.nId));
    auto* text = new QTableWidgetItem(description);
    Colour(time, text, record.byFree == 1);
    m_tableAlarm->setItem(0, 0, time);
    m_tableAlarm->setItem(0, 1, text);
}

// The time comes from the pooled record and the text from the kept message.
void CAlarmNoticeWidget::InsertOperateRow(const OPERATE_INFO& info, const ALARM_RECORD& record)
{
    m_tableAlarm->insertRow(0);
    auto* time = new QTableWidgetItem(TimeOfDay(record.tTime));
    time->setData(kRecordIdRole, qlonglong(info.recordId));
    auto* text = new QTableWidgetItem(FieldString(info.text));
    Colour(time, text, record.byFree == 1);
    m_tableAlarm->setItem(0, 0, time);
    m_tableAlarm->setItem(0, 1, text);
}

void CAlarmNoticeWidget::slot_InsertOneAlarmToTalbe(long id)
{
    ALARM_RECORD record{};
    if (id <= 0 || id > long(UINT32_MAX) || !ReadRecord(uint32_t(id), &record))
        return;
    // The row is shown only on a category page (0 to 3) whose class matches. The record is still
    // logged and kept on every page.
    if (m_curPage < 4 && PageOfClass(record.byAlarmType) == m_curPage)
        InsertAlarmRow(record);
    CDataManage::GetInstance()->GetProcessInfoDB().QueueAlarm(record);
    bool start = false;
    {
        QMutexLocker lock(&m_alarmMutex);
        m_alarmRecords.append(record.nId);
        // The decision to start is taken under the lock, but StartRelease runs after the lock is
        // released.
        start = m_alarmRecords.size() >= kReleaseAt;
    }
    if (start)
        StartRelease();
}

void CAlarmNoticeWidget::slot_InsertOneSysInfo(long id, QString text)
{
    ALARM_RECORD record{};
    if (id <= 0 || id > long(UINT32_MAX) || !ReadRecord(uint32_t(id), &record))
        return;
    OPERATE_INFO info{};
    info.recordId = record.nId;
    // The text is stored in the fixed 256-byte field of the kept entry.
    halvex3::SetField(info.text, text.toUtf8().toStdString());
    if (m_curPage == 4)
        InsertOperateRow(info, record);
    // Only class-10 records go into the operation log; the message is kept in the list whatever
    // its class.
    if (record.byAlarmType == 10)
        CDataManage::GetInstance()->GetProcessInfoDB().QueueOperation(&record, info.text);
    bool start = false;
    {
        QMutexLocker lock(&m_operateMutex);
        m_operateRecords.append(info);
        start = m_operateRecords.size() >= kReleaseAt;
    }
    if (start)
        StartRelease();
}

void CAlarmNoticeWidget::slot_ChangeBtnSelect(int page)
{
    m_curPage = page;
    RefreshTable(page);
}

// The table is rebuilt on each show so that read marks and released records made while hidden are
// reflected.
void CAlarmNoticeWidget::showEvent(QShowEvent* event)
{
    CTitleDialog::showEvent(event);
    RefreshTable(m_curPage);
}

void CAlarmNoticeWidget::RefreshTable(int page)
{
    // Clearing and resetting the headers also wipes any search results shown in the same table.
    m_tableAlarm->setRowCount(0);
    m_tableAlarm->setHorizontalHeaderLabels({Text("Alarm.Time"), Text("Alarm.Event Description")});
    widget_2->hide();
    // Holding the mutex while reading makes a release pass wait. An id whose record the pass
    // already freed simply fails to read and is skipped. Because rows are inserted at the top, the
    // oldest-first list comes out newest-first.
    if (page >= 0 && page <= 3) {
        QMutexLocker lock(&m_alarmMutex);
        for (uint32_t id : std::as_const(m_alarmRecords)) {
            ALARM_RECORD record{};
            if (ReadRecord(id, &record) && PageOfClass(record.byAlarmType) == page)
                InsertAlarmRow(record);
        }
    } else if (page == 4) {
        QMutexLocker lock(&m_operateMutex);
        for (const OPERATE_INFO& info : std::as_const(m_operateRecords)) {
            ALARM_RECORD record{};
            if (ReadRecord(info.recordId, &record))
                InsertOperateRow(info, record);
        }
    } else if (page == 5) {
        widget_2->show();
    }
}

void CAlarmNoticeWidget::slot_CellClicked(int row, int)
{
    QTableWidgetItem* time = m_tableAlarm->item(row, 0);
    if (!time)
        return;
    // Search result rows carry no id, so a click on them does nothing.
    const QVariant v = time->data(kRecordIdRole);
    if (!v.isValid())
        return;
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    ALARM_RECORD record{};
    if (!registry->ReadAlarmRecord(int(v.toLongLong()), &record))
        return;
    record.byFree = 1;
    // The row is recoloured only after the registry accepts the write.
    if (!registry->WriteAlarmRecord(int(record.nId), record))
        return;
    if (QTableWidgetItem* text = m_tableAlarm->item(row, 1))
        Colour(time, text, true);
}

// ---- release pass ------------------------------------------------------------------

void CAlarmNoticeWidget::StartRelease()
{
    // A request made while a pass is running is dropped; the next insert that still finds a list
    // at kReleaseAt or above asks again.
    if (!m_releaseThread->isRunning())
        m_releaseThread->start(QThread::InheritPriority);
}

bool CAlarmNoticeWidget::ReleaseRunning() const
{
    return m_releaseThread->isRunning();
}

bool CAlarmNoticeWidget::WaitRelease(int ms) const
{
    // QDeadlineTimer(ms) bounds the wait to ms milliseconds.
    return m_releaseThread->wait(QDeadlineTimer(ms));
}

int CAlarmNoticeWidget::ReleaseThreadProc(void* self)
{
    // self is the widget handed to SetThreadProc in the constructor.
    static_cast<CAlarmNoticeWidget*>(self)->ReleasePass();
    return 0;
}

namespace {

// Removes up to `count` entries, read (or already released) records first,
// then the oldest, returning each record to the pool.
template <typename T, typename IdOf>
void ReleaseEntries(QList<T>& list, int count, IdOf idOf)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    int removed = 0;
    // The first sweep frees entries whose record is read or no longer readable. i is not advanced
    // after a removal because removeAt shifts the next entry into place.
    for (qsizetype i = 0; i < list.size() && removed < count;) {
        ALARM_RECORD r{};
        const uint32_t id = idOf(list[i]);
        if (!registry->ReadAlarmRecord(int(id), &r) || r.byFree == 1) {
            registry->FreeAlarmRecord(int(id));
            list.removeAt(i);
            ++removed;
        } else {
            ++i;
        }
    }
    // The second sweep makes up the count from the front, which holds the oldest entries. For
    // example, 500 entries with 100 read lose those 100 first, then the 150 oldest.
    while (removed < count && !list.isEmpty()) {
        registry->FreeAlarmRecord(int(idOf(list.front())));
        list.removeFirst();
        ++removed;
    }
}

} // namespace

void CAlarmNoticeWidget::ReleasePass()
{
    if (m_releaseBefore)
        m_releaseBefore();
    {
        QMutexLocker lock(&m_alarmMutex);
        // The size is checked again under each lock, because only one list may have crossed the
        // limit, or a list may have shrunk since the pass was started.
        if (m_alarmRecords.size() >= kReleaseAt)
            ReleaseEntries(m_alarmRecords, kReleaseCount, [](uint32_t id) { return id; });
    }
    {
        QMutexLocker lock(&m_operateMutex);
        if (m_operateRecords.size() >= kReleaseAt)
            ReleaseEntries(m_operateRecords, kReleaseCount, [](const OPERATE_INFO& o) { return o.recordId; });
    }
    // The count goes up even when neither list was trimmed.
    ++m_releasePasses;
    if (m_releaseAfter)
        m_releaseAfter();
}

int CAlarmNoticeWidget::alarmCount() const
{
    QMutexLocker lock(&m_alarmMutex);
    return int(m_alarmRecords.size());
}

int CAlarmNoticeWidget::operateCount() const
{
    QMutexLocker lock(&m_operateMutex);
    return int(m_operateRecords.size());
}

// The list is returned by value, so the caller's copy is detached from the lock.
QList<uint32_t> CAlarmNoticeWidget::alarmIds() const
{
    QMutexLocker lock(&m_alarmMutex);
    return m_alarmRecords;
}

// ---- search page -------------------------------------------------------------------

void CAlarmNoticeWidget::BuildSearchPanel()
{
    auto* grid = new QGridLayout(widget_2);
    grid->setContentsMargins(4, 4, 4, 4);
    m_radioAlarm = new QRadioButton(Text("Alarm.AlarmInfo"), widget_2);
    m_radioAlarm->setObjectName(QStringLiteral("m_radioAlarm"));
    m_radioAlarm->setChecked(true);
    m_radioOperate = new QRadioButton(Text("Alarm.SysInfo"), widget_2);
    m_radioOperate->setObjectName(QStringLiteral("m_radioOperate"));
    m_btSearch = new QToolButton(widget_2);
    m_btSearch->setObjectName(QStringLiteral("m_btSearch"));
    m_btSearch->setText(Text("Alarm.Search"));
    m_lbUser = new QLabel(Text("Alarm.User"), widget_2);
    m_cmbUser = new QComboBox(widget_2);
    m_cmbUser->setObjectName(QStringLiteral("m_cmbUser"));
    auto* lbType = new QLabel(Text("Alarm.AlarmType"), widget_2);
    m_cmbAlarmType = new QComboBox(widget_2);
    m_cmbAlarmType->setObjectName(QStringLiteral("m_cmbAlarmType"));
    auto* lbDevice = new QLabel(Text("Alarm.Device"), widget_2);
    m_cmbDevice = new QComboBox(widget_2);
    m_cmbDevice->setObjectName(QStringLiteral("m_cmbDevice"));
    auto* lbChannel = new QLabel(Text("Alarm.ChannelNo"), widget_2);
    m_cmbChannel = new QComboBox(widget_2);
    m_cmbChannel->setObjectName(QStringLiteral("m_cmbChannel"));
    auto* lbStart = new QLabel(Text("Alarm.StartTime"), widget_2);
    m_timeBeg = new QDateTimeEdit(widget_2);
    m_timeBeg->setObjectName(QStringLiteral("m_timeBeg"));
    auto* lbEnd = new QLabel(Text("Alarm.EndTime"), widget_2);
    m_timeEnd = new QDateTimeEdit(widget_2);
    m_timeEnd->setObjectName(QStringLiteral("m_timeEnd"));
    m_timeBeg->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    m_timeEnd->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));

    grid->addWidget(m_radioAlarm, 0, 0);
    grid->addWidget(m_radioOperate, 0, 1, 1, 2);
    grid->addWidget(m_btSearch, 0, 5);
    grid->addWidget(m_lbUser, 1, 0);
    grid->addWidget(m_cmbUser, 1, 1);
    grid->addWidget(lbType, 1, 2);
    grid->addWidget(m_cmbAlarmType, 1, 3);
    grid->addWidget(lbDevice, 1, 4);
    grid->addWidget(m_cmbDevice, 1, 5);
    grid->addWidget(lbChannel, 1, 6);
    grid->addWidget(m_cmbChannel, 1, 7);
    grid->addWidget(lbStart, 2, 0);
    grid->addWidget(m_timeBeg, 2, 1, 1, 3);
    grid->addWidget(lbEnd, 2, 4);
    grid->addWidget(m_timeEnd, 2, 5, 1, 3);

    // Group id 0 searches alarms and id 1 searches operations; the id goes to slot_btnSearchInfo
    // as the kind.
    m_searchGroup = new QButtonGroup(this);
    m_searchGroup->addButton(m_radioAlarm, 0);
    m_searchGroup->addButton(m_radioOperate, 1);

    // Each entry's data is the class number from 0 to 7.
    for (int cls = 0; cls < 8; ++cls)
        m_cmbAlarmType->addItem(Text(ClassKey(cls)), cls);
    m_cmbAlarmType->setCurrentIndex(0);

    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO info{};
    // Each device's ID is stored as its item data; the walk stops when the store reports no
    // further device.
    for (bool ok = store->GetFirstDevice(&info); ok; ok = store->GetNextDevice(&info))
        m_cmbDevice->addItem(DeviceName(info),
                             info.ID);

    // The default range covers today, from 00:00:00 to 23:59:59.
    const QDate today = alarmpages::Now().date();
    m_timeBeg->setDateTime(QDateTime(today, QTime(0, 0, 0)));
    m_timeEnd->setDateTime(QDateTime(today, QTime(23, 59, 59)));

    InitUserList();

    connect(m_searchGroup, &QButtonGroup::idClicked, this, &CAlarmNoticeWidget::slot_btnSearchInfo);
    connect(m_btSearch, &QToolButton::clicked, this, &CAlarmNoticeWidget::slot_btnSearchClicked);
    // activated fires only on a user choice, whereas currentIndexChanged below also fires when the
    // index is changed in code.
    connect(m_cmbDevice, &QComboBox::activated, this, &CAlarmNoticeWidget::slot_cmbDevChange);
    connect(m_cmbAlarmType, &QComboBox::currentIndexChanged, this, &CAlarmNoticeWidget::slot_cmgTypeChange);
}

void CAlarmNoticeWidget::InitUserList()
{
    // If the user directory is missing, the user combo stays empty, so searches send an empty
    // user.
    if (!QDir(halvex3::UserRootDir()).exists()) {
        halvex3::WarnKeys(nullptr, "System.Prompt", "Tip.Can't find the user!");
        return;
    }
    CDataManage* store = CDataManage::GetInstance();
    // Users who are not administrators get no user filter. The hidden combo stays empty and the
    // queries carry an empty user.
    if (!store->IsAdmin()) {
        m_lbUser->hide();
        m_cmbUser->hide();
        return;
    }
    m_cmbUser->addItem(kAdminName);
    XMLUserList users = store->GetUserList();
    USER_LIST_INFO entry{};
    // The administrator comes first, then each listed user, for as long as the list reports 0
    // (success).
    for (int r = users.GetFirstUser(&entry); r == 0; r = users.GetNextUser(&entry, false))
        m_cmbUser->addItem(FieldString(entry.UserName));
}

void CAlarmNoticeWidget::FillChannels(int kind)
{
    m_cmbChannel->clear();
    const int index = m_cmbDevice->currentIndex();
    if (index < 0)
        return;
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(m_cmbDevice->itemData(index).toInt());
    if (!info)
        return;
    // Kind 0 uses the alarm input count; any other kind uses the total channel count. For example,
    // TotalChannel 4 yields items "1" to "4" with data 0 to 3.
    const int n = kind == 0 ? info->AlarmChannel : info->TotalChannel;
    for (int i = 0; i < n; ++i)
        m_cmbChannel->addItem(QString::number(i + 1), i);
    if (n > 0)
        m_cmbChannel->setCurrentIndex(0);
}

void CAlarmNoticeWidget::slot_cmbDevChange(int)
{
    FillChannels(m_channelKind);
}

void CAlarmNoticeWidget::slot_cmgTypeChange(int index)
{
    const int t = m_cmbAlarmType->itemData(index).toInt();
    // The list is refilled only when switching between class 0 and any other class. Going from 2
    // to 3 keeps the list and the kind unchanged, since both use the total channel count.
    if ((t == 0 || m_channelKind == 0) && t != m_channelKind) {
        FillChannels(t);
        m_channelKind = t;
    }
}

void CAlarmNoticeWidget::slot_btnSearchInfo(int kind)
{
    // An operation search uses only user and time, so the alarm filters are disabled.
    const bool alarms = kind == 0;
    m_cmbAlarmType->setEnabled(alarms);
    m_cmbDevice->setEnabled(alarms);
    m_cmbChannel->setEnabled(alarms);
    m_searchKind = kind;
}

int CAlarmNoticeWidget::FindDeviceIndex(long devId) const
{
    for (int i = 0; i < m_cmbDevice->count(); ++i)
        if (m_cmbDevice->itemData(i).toLongLong() == devId)
            return i;
    return -1;
}

void CAlarmNoticeWidget::slot_addDevice(long devId)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    // Devices the store does not know are skipped, and so are devices already in the list.
    if (!info || FindDeviceIndex(devId) >= 0)
        return;
    m_cmbDevice->addItem(DeviceName(*info),
                         info->ID);
}

void CAlarmNoticeWidget::slot_delDevice(long devId, int)
{
    const int index = FindDeviceIndex(devId);
    if (index >= 0)
        m_cmbDevice->removeItem(index);
    // The device's alarms are deleted from the log even if it was not in the combo.
    CDataManage::GetInstance()->GetProcessInfoDB().DeleteDeviceAlarms(devId);
}

void CAlarmNoticeWidget::slot_UpDateDevice(long devId)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    const int index = FindDeviceIndex(devId);
    if (!info || index < 0)
        return;
    m_cmbDevice->setItemText(index, DeviceName(*info));
    // The channel list is refilled only for the selected device, whose channel count may have
    // changed.
    if (index == m_cmbDevice->currentIndex())
        FillChannels(m_channelKind);
}

void CAlarmNoticeWidget::slot_btnSearchClicked()
{
    // Results replace the live rows until the next page switch or show rebuilds them.
    m_tableAlarm->setRowCount(0);
    if (m_searchKind == 0)
        SearchAlarmLog();
    else
        SearchOperateLog();
}

void CAlarmNoticeWidget::SearchAlarmLog()
{
    const int64_t begin = m_timeBeg->dateTime().toSecsSinceEpoch();
    const int64_t end = m_timeEnd->dateTime().toSecsSinceEpoch();
    const QString user = m_cmbUser->currentIndex() >= 0 ? m_cmbUser->currentText() : QString();
    if (m_cmbDevice->currentIndex() < 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select one device!");
        return;
    }
    if (m_cmbAlarmType->currentIndex() < 0) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please select the search alarm type!");
        return;
    }
    // Equal times are rejected as well as reversed ones.
    if (begin >= end) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please make sure the search time is right!");
        return;
    }
    std::vector<ALARM_RECORD> rows(kSearchRows, ALARM_RECORD{});
    ALARM_LOG_QUERY query;
    query.strUser = user;
    query.lDevID = m_cmbDevice->currentData().toInt();
    // -1 is sent when no channel is selected.
    query.nChannel = m_cmbChannel->currentIndex() >= 0 ? m_cmbChannel->currentData().toInt() : -1;
    query.nAlarmType = m_cmbAlarmType->currentData().toInt();
    query.tBegin = begin;
    query.tEnd = end;
    query.nLimit = kSearchRows;
    query.pResult = rows.data();
    const int n = CDataManage::GetInstance()->GetProcessInfoDB().QueryAlarms(query);
    if (n < 1) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.No log info!");
        return;
    }
    const QString typeText = m_cmbAlarmType->currentText();
    // n is capped at kSearchRows because the buffer holds no more. Inserting at the top reverses
    // the order the store returned.
    for (int i = 0; i < n && i < kSearchRows; ++i) {
        const ALARM_RECORD& r = rows[size_t(i)];
        bool known = false;
        const QString name = DeviceName(r.lDevId, &known);
        const QString description =
            known ? Text("Alarm.Device") + QStringLiteral("[%1].").arg(name) + Text("Alarm.Channel") +
                        QStringLiteral("[%1].").arg(int(r.byChannel) + 1) + typeText
                  : QString();
        m_tableAlarm->insertRow(0);
        auto* time = new QTableWidgetItem(
            QDateTime::fromSecsSinceEpoch(r.tTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        // Search rows are always red and carry no record id.
        time->setForeground(QBrush(Qt::red));
        m_tableAlarm->setItem(0, 0, time);
        m_tableAlarm->setItem(0, 1, new QTableWidgetItem(description));
    }
}

void CAlarmNoticeWidget::SearchOperateLog()
{
    const int64_t begin = m_timeBeg->dateTime().toSecsSinceEpoch();
    const int64_t end = m_timeEnd->dateTime().toSecsSinceEpoch();
    const QString user = m_cmbUser->currentIndex() >= 0 ? m_cmbUser->currentText() : QString();
    if (begin >= end) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.Please make sure the search time is right!");
        return;
    }
    std::vector<ALARM_RECORD> records(kSearchRows, ALARM_RECORD{});
    std::vector<OPERATION_LOG_ITEM> items(kSearchRows);
    // Each result slot points at its own record, and its text starts empty so that an unfilled
    // text reads as blank.
    for (int i = 0; i < kSearchRows; ++i) {
        items[size_t(i)].pRecord = &records[size_t(i)];
        items[size_t(i)].szText[0] = '\0';
    }
    OPERATION_LOG_QUERY query;
    query.strUser = user;
    query.tBegin = begin;
    query.tEnd = end;
    query.pResult = items.data();
    query.nLimit = kSearchRows;
    const int n = CDataManage::GetInstance()->GetProcessInfoDB().QueryOperations(query);
    if (n < 1) {
        halvex3::WarnKeys(this, "System.Prompt", "Tip.No log info!");
        return;
    }
    for (int i = 0; i < n && i < kSearchRows; ++i) {
        m_tableAlarm->insertRow(0);
        m_tableAlarm->setItem(0, 0, new QTableWidgetItem(QDateTime::fromSecsSinceEpoch(records[size_t(i)].tTime)
                                                             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        m_tableAlarm->setItem(0, 1, new QTableWidgetItem(FieldString(items[size_t(i)].szText)));
    }
}
