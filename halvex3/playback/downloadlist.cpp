/*
 * Keeps a queue of download rows, each bound through its kRoleTask id to a DOWNLOAD_TASK owned by
 * the m_tasks map, and feeds them to the playback controller one at a time. AddTask stores a task
 * and adds its row. A timer, or a direct call, runs Tick, which marks the first eligible waiting
 * task loading and starts it through StartTask. Progress comes back as queued position reports,
 * matched by handle against the loading row, and states come back through SetTaskStatus; either
 * can end the run and free the queue for the next Tick. The stop and delete buttons of a row reach
 * the list as the pause and remove signals.
 */
#include "playback/downloadlist.h"

#include "base/channelkey.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "logic/runtimeregistry.h"
#include "playback/playbackfilenames.h"
#include "playback/playbackservices.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QProgressBar>
#include <QTimerEvent>
#include <QToolButton>

#include <atomic>
#include <cstring>

namespace {

// Task identifiers: one process-wide counter, first task 1, never reused.
std::atomic<int> g_taskSeq{0};

} // namespace

// ---- one row ------------------------------------------------------------------------

CDownloadListItem::CDownloadListItem(QWidget* parent)
    : CMyListItem(parent)
{
    setFixedHeight(70);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    m_lbIcon = new QLabel(this);
    m_lbIcon->setObjectName(QStringLiteral("m_lbIcon"));
    m_lbIcon->setPixmap(QPixmap(QStringLiteral(":/resources/images/camera_gray.png")));
    m_lbCamera = new QLabel(this);
    m_lbCamera->setObjectName(QStringLiteral("m_lbCamera"));
    QFont cameraFont = m_lbCamera->font();
    cameraFont.setPointSize(10);
    m_lbCamera->setFont(cameraFont);
    m_btnStop = new QToolButton(this);
    m_btnStop->setObjectName(QStringLiteral("m_btnStop"));
    // Checked means paused: the clicked handler passes the checked flag on as the paused flag of
    // the pause signal.
    m_btnStop->setCheckable(true);
    m_btnStop->setIcon(QIcon(QStringLiteral(":/resources/images/stop.png")));
    // Only setData enables it, and only while the row's state is loading or stopped.
    m_btnStop->setEnabled(false);
    m_btnDelete = new QToolButton(this);
    m_btnDelete->setObjectName(QStringLiteral("m_btnDelete"));
    m_btnDelete->setIcon(QIcon(QStringLiteral(":/resources/images/close_gray.png")));
    m_lbSartTime = new QLabel(this);
    m_lbSartTime->setObjectName(QStringLiteral("m_lbSartTime"));
    QFont timeFont = m_lbSartTime->font();
    timeFont.setPointSize(9);
    m_lbSartTime->setFont(timeFont);
    m_lbTo = new QLabel(QStringLiteral("-"), this);
    m_lbTo->setObjectName(QStringLiteral("m_lbTo"));
    m_lbEndTime = new QLabel(this);
    m_lbEndTime->setObjectName(QStringLiteral("m_lbEndTime"));
    m_lbComplete = new QLabel(QStringLiteral("\u2713"), this);
    m_lbComplete->setObjectName(QStringLiteral("m_lbComplete"));
    m_lbPercentage = new QLabel(QStringLiteral("0%"), this);
    m_lbPercentage->setObjectName(QStringLiteral("m_lbPercentage"));
    m_ProgressBar = new QProgressBar(this);
    m_ProgressBar->setObjectName(QStringLiteral("m_ProgressBar"));
    m_ProgressBar->setRange(0, 1000);
    m_ProgressBar->setValue(0);
    m_ProgressBar->setTextVisible(false);
    m_ProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk{background-color:rgb(60,170,80);}"));

    grid->addWidget(m_lbIcon, 0, 0, 2, 1);
    grid->addWidget(m_lbCamera, 0, 1, 1, 3);
    grid->addWidget(m_btnStop, 0, 4);
    grid->addWidget(m_btnDelete, 0, 5);
    grid->addWidget(m_lbSartTime, 1, 1);
    grid->addWidget(m_lbTo, 1, 2);
    grid->addWidget(m_lbEndTime, 1, 3);
    grid->addWidget(m_lbComplete, 1, 4);
    grid->addWidget(m_lbPercentage, 1, 5);
    // The progress bar has row 2 to itself across all six columns, while the icon spans the two
    // rows above it.
    grid->addWidget(m_ProgressBar, 2, 0, 1, 6);

    connect(m_btnStop, &QToolButton::clicked, this, &CDownloadListItem::on_m_btnStop_clicked);
    // The delete button is watched rather than connected, so a left press removes the row, not a
    // full click.
    m_btnDelete->installEventFilter(this);
}

void CDownloadListItem::setData(int role, const QVariant& value)
{
    // Waiting, done and failed rows get a disabled stop button. The value is then handed to the
    // base class, from which TaskOf reads the task id back.
    if (role == kRoleState) {
        const int state = value.toInt();
        m_btnStop->setEnabled(state == CDownloadList::StateLoading || state == CDownloadList::StateStopped);
    }
    CMyListItem::setData(role, value);
}

void CDownloadListItem::SetCameraText(const QString& text)
{
    m_lbCamera->setText(text);
}

void CDownloadListItem::SetStartTime(const QString& text)
{
    m_lbSartTime->setText(text);
}

void CDownloadListItem::SetEndTime(const QString& text)
{
    m_lbEndTime->setText(text);
}

void CDownloadListItem::SetProgress(int position)
{
    m_lbPercentage->setText(pbname::ProgressText(position));
    // ProgressText gets the raw position, but the bar gets it clamped to the maximum of 1000 set
    // in the constructor.
    m_ProgressBar->setValue(std::min(position, m_ProgressBar->maximum()));
}

void CDownloadListItem::SetStatusText(const QString& text)
{
    m_lbPercentage->setText(text);
    // Only the exact text 100% also fills the bar; any other status text leaves the bar where it
    // is.
    if (text == QLatin1String("100%"))
        m_ProgressBar->setValue(m_ProgressBar->maximum());
}

void CDownloadListItem::on_m_btnStop_clicked(bool checked)
{
    m_btnStop->setIcon(QIcon(checked ? QStringLiteral(":/resources/images/block.png")
                                     : QStringLiteral(":/resources/images/stop.png")));
    // Sends the row itself so the list can find its task without an index.
    emit pause(checked, this);
}

bool CDownloadListItem::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the press, so the delete button never sees it; other events and
    // other watched objects go on to the base filter.
    if (watched == m_btnDelete && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit remove(this);
        return true;
    }
    return CMyListItem::eventFilter(watched, event);
}

void CDownloadListItem::mousePressEvent(QMouseEvent* event)
{
    // Calls QToolButton's handler directly, passing over CMyListItem's own; the four handlers
    // below do the same.
    QToolButton::mousePressEvent(event);
}

void CDownloadListItem::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
}

void CDownloadListItem::mouseMoveEvent(QMouseEvent* event)
{
    QToolButton::mouseMoveEvent(event);
}

void CDownloadListItem::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
}

void CDownloadListItem::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
}

// ---- the list ---------------------------------------------------------------------------

CDownloadList::CDownloadList(QWidget* parent)
    : CMyCtrlList(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The connection is queued because EmitDownLoadPose may run on any thread; slot_DownLoadPose
    // then runs on this object's thread.
    connect(this, &CDownloadList::sig_downLoadPose, this, &CDownloadList::slot_DownLoadPose, Qt::QueuedConnection);
    // With a period of zero or less, no timer starts and m_timerId stays 0, so only direct calls
    // to Tick run the queue.
    const int period = pbsvc::Services().schedulerMs;
    if (period > 0)
        m_timerId = startTimer(period);
}

CDownloadList::~CDownloadList()
{
    if (m_timerId)
        killTimer(m_timerId);
}

DOWNLOAD_TASK* CDownloadList::TaskOf(const CDownloadListItem* row) const
{
    // Callers hold m_mutex. A null row, or a row whose id is no longer in m_tasks, gives nullptr.
    if (!row)
        return nullptr;
    const auto it = m_tasks.find(row->data(CDownloadListItem::kRoleTask).toInt());
    return it == m_tasks.end() ? nullptr : it->second.get();
}

CDownloadListItem* CDownloadList::Row(int row) const
{
    return qobject_cast<CDownloadListItem*>(item(row));
}

bool CDownloadList::TaskOfRow(int row, DOWNLOAD_TASK* out) const
{
    // The task is copied under the lock, so the caller keeps a snapshot that later reports cannot
    // change.
    QMutexLocker lock(&m_mutex);
    const DOWNLOAD_TASK* task = TaskOf(Row(row));
    if (!task)
        return false;
    *out = *task;
    return true;
}

int CDownloadList::LoadingRow() const
{
    QMutexLocker lock(&m_mutex);
    return m_loadingRow;
}

bool CDownloadList::IsRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

void CDownloadList::AddRow(int taskId, const QString& devName, int channel, int64_t start, int64_t end)
{
    auto* row = new CDownloadListItem();
    row->SetCameraText(CameraLabel(devName, channel));
    row->setData(CDownloadListItem::kRoleTask, taskId);
    row->SetStartTime(pbname::RowDateText(start));
    row->SetEndTime(pbname::RowDateText(end));
    row->SetStatusText(Text("Playback.Waiting"));
    // 0 is StateWaiting, which also disables the stop button through setData.
    row->setData(CDownloadListItem::kRoleState, 0);
    addItem(row);
    connect(row, &CDownloadListItem::pause, this, &CDownloadList::slot_itemPause);
    // Queued: the row emits from its own event filter, and removing deletes it.
    connect(row, &CDownloadListItem::remove, this, &CDownloadList::slot_itemRemoved, Qt::QueuedConnection);
}

bool CDownloadList::AddTask(DOWNLOAD_TASK* task)
{
    // A null task is ignored, yet the call still reports success.
    if (!task)
        return true;
    QMutexLocker lock(&m_mutex);
    // Pre-increment makes the first id 1.
    const int id = ++g_taskSeq;
    // The map owns the task from here on, whether or not a row is added below.
    m_tasks[id].reset(task);
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(task->lDevId);
    // A by-file task of type 2 needs at least one file and shows its first file's start and end. A
    // time task shows tStart to tEnd. Any other by-file task, or one whose device is unknown, gets
    // no row, and Tick, which walks rows, never reaches it.
    if (task->bByFile && task->nType == 2) {
        if (device && !task->vecFiles.empty()) {
            const RECORD_FILE_INFO& first = task->vecFiles.front();
            AddRow(id, DeviceName(*device), task->nChannel, pbrec::ItemStart(first), pbrec::ItemEnd(first));
        }
    } else if (!task->bByFile && device) {
        AddRow(id, DeviceName(*device), task->nChannel, task->tStart, task->tEnd);
    }
    return true;
}

void CDownloadList::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        Tick();
    else
        CMyCtrlList::timerEvent(event);
}

void CDownloadList::Tick()
{
    DOWNLOAD_TASK* next = nullptr;
    int nextRow = -1;
    {
        QMutexLocker lock(&m_mutex);
        // Only one download runs at a time; while one runs, each tick returns here.
        if (m_running)
            return;
        // Rows are scanned in display order and the first eligible task wins, so queue order is
        // row order.
        for (int i = 0; i < count() && !next; ++i) {
            DOWNLOAD_TASK* task = TaskOf(Row(i));
            if (!task || task->nState != StateWaiting)
                continue;
            const auto device = CDataManage::GetInstance()->GetDeviceInfo(task->lDevId);
            // A device that is missing or has LoginHandle 0 holds its tasks back until a later
            // tick.
            if (!device || device->LoginHandle == 0)
                continue;
            bool playing = false;
            if (CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance()) {
                auto slotLock = registry->LockSlots();
                const CPlayWndInfo* wnd = registry->FindPlaybackWndInfo(task->lDevId, task->nChannel);
                // A task is skipped while the playback window of its device and channel is in
                // state 2.
                playing = wnd && wnd->nState == 2;
            }
            if (playing)
                continue;
            next = task;
            nextRow = i;
        }
        if (!next)
            return;
        // Taken before the controller is called, so that a report it makes
        // at once finds the task loading.
        next->nState = StateLoading;
        m_running = true;
        // Position reports are matched against m_loadingRow, and remove and pause keep it in step
        // with the rows.
        m_loadingRow = nextRow;
    }
    QString failText;
    // StartTask runs without the mutex and locks it only briefly, to store the handle.
    if (!StartTask(next, &failText)) {
        QMutexLocker lock(&m_mutex);
        // The task may have been reported on meanwhile; only a task still
        // loading is marked failed.
        if (next->nState == StateLoading) {
            ApplyState(nextRow, next, StateFailed);
            // A refused path puts its own text in place of the generic failed text that ApplyState
            // just set.
            if (!failText.isEmpty() && Row(nextRow))
                Row(nextRow)->SetStatusText(failText);
        }
        // A failed start frees the queue. The failed task is no longer waiting, so the next tick
        // moves on to another row.
        m_running = false;
        m_loadingRow = -1;
        return;
    }
    QMutexLocker lock(&m_mutex);
    // The task state may have moved on during the start, for example to StateDone through
    // SetTaskStatus. The row's state role, and with it the stop button, follows the current state.
    if (CDownloadListItem* row = Row(nextRow))
        row->setData(CDownloadListItem::kRoleState, next->nState);
}

bool CDownloadList::StartTask(DOWNLOAD_TASK* task, QString* failText)
{
    CPlaybackControl* control = pbsvc::Control();
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(task->lDevId);
    if (!control || !device)
        return false;
    // Only a by-file type 2 task whose first file is a picture gets a picture file name; every
    // other task gets a video name.
    const bool picture = task->bByFile && task->nType == 2 && !task->vecFiles.empty() &&
                         pbrec::ItemIsPicture(task->vecFiles.front());
    // The time in the name is the first file's start for type 2 tasks with files, and tStart
    // otherwise.
    const int64_t start = (task->nType == 2 && !task->vecFiles.empty()) ? pbrec::ItemStart(task->vecFiles.front())
                                                                        : task->tStart;
    const QString folder = pbsvc::Folder(pbsvc::FolderDownload);
    halvex3::MakePrivateDir(folder);
    const QString path = pbname::JoinInside(
        folder, pbname::DownloadFileName(device->DevFac, DeviceName(*device), task->nChannel, start, picture));
    // The path travels in a 256-byte text: one that does not fit is refused,
    // never cut (cut, it would name another file).
    if (path.isEmpty() || path.toUtf8().size() > 255) {
        *failText = Text("Tip.Path too long!");
        return false;
    }
    bool asked = false;
    int32_t handle = 0;
    // Type 2 downloads by file list and anything else by time span; both return the controller's
    // handle in nPlayId.
    if (task->nType == 2) {
        PLAYBACK_FILE_INFO info;
        info.lDevID = task->lDevId;
        info.nChannel = task->nChannel;
        info.items = task->vecFiles;
        asked = control->DownloadByFile(&info, path);
        handle = info.nPlayId;
    } else {
        PLAYBACK_TIME_INFO info{};
        info.nPartnerWindow = -1;
        info.nWindow = -1;
        info.tStart = static_cast<int32_t>(task->tStart);
        info.tEnd = static_cast<int32_t>(task->tEnd);
        info.lDevID = task->lDevId;
        info.nChannel = task->nChannel;
        asked = control->DownloadByTime(&info, path);
        handle = info.nPlayId;
    }
    QMutexLocker lock(&m_mutex);
    // The handle is stored even when the request failed, and later reports are matched by it.
    task->lHandle = handle;
    return asked;
}

void CDownloadList::StopTask(const DOWNLOAD_TASK& task)
{
    CPlaybackControl* control = pbsvc::Control();
    if (!control)
        return;
    if (task.nType == 2)
        control->StopDownloadByFile(task.lHandle);
    else
        control->StopDownloadByTime(task.lHandle);
}

void CDownloadList::ApplyState(int rowIndex, DOWNLOAD_TASK* task, int state)
{
    // The task state changes even when the row index no longer exists.
    task->nState = state;
    CDownloadListItem* row = Row(rowIndex);
    if (!row)
        return;
    row->setData(CDownloadListItem::kRoleState, state);
    switch (state) {
    case StateWaiting: row->SetStatusText(Text("Playback.Waiting")); break;
    case StateStopped: row->SetStatusText(Text("Playback.Stop")); break;
    case StateDone: row->SetStatusText(QStringLiteral("100%")); break;
    case StateFailed: row->SetStatusText(Text("Playback.Failed")); break;
    // StateLoading sets no text here; progress reports fill the label instead.
    default: break;
    }
}

void CDownloadList::EmitDownLoadPose(ulong handle, int position)
{
    emit sig_downLoadPose(handle, position);
}

void CDownloadList::slot_DownLoadPose(ulong handle, int position)
{
    // Filled only on completion, because StopTask needs it after the lock is released.
    DOWNLOAD_TASK stop;
    {
        QMutexLocker lock(&m_mutex);
        // Only the loading row takes a report; reports that arrive while no download runs are
        // dropped.
        if (!m_running || m_loadingRow < 0)
            return;
        CDownloadListItem* row = Row(m_loadingRow);
        DOWNLOAD_TASK* task = TaskOf(row);
        // Handles are compared on their low 32 bits: an lHandle of -1 becomes 4294967295 and
        // matches a report of that value.
        if (!task || static_cast<ulong>(static_cast<uint32_t>(task->lHandle)) != handle)
            return;
        // Positions 0 to 9999 only move the progress and 10000 means complete; anything negative
        // or above 10000 is ignored.
        if (position >= 0 && position < 10000) {
            row->SetProgress(position);
            return;
        }
        if (position != 10000)
            return;
        row->SetProgress(10000);
        row->SetStatusText(QStringLiteral("100%"));
        task->nState = StateDone;
        row->setData(CDownloadListItem::kRoleState, StateDone);
        m_running = false;
        m_loadingRow = -1;
        // The task is copied while still valid, since the row can be removed once the lock is
        // gone.
        stop = *task;
    }
    // The device session is closed.
    StopTask(stop);
}

void CDownloadList::SetTaskStatus(ulong handle, int state, const QString&)
{
    // The text argument is unused; the row's text comes from ApplyState.
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < count(); ++i) {
        DOWNLOAD_TASK* task = TaskOf(Row(i));
        // The first row whose handle matches takes the state, and a report for an unknown handle
        // changes nothing.
        if (!task || static_cast<ulong>(static_cast<uint32_t>(task->lHandle)) != handle)
            continue;
        // Any state other than loading frees the queue, even when the matched row is not the
        // loading row.
        if (state != StateLoading) {
            m_running = false;
            m_loadingRow = -1;
        }
        ApplyState(i, task, state);
        return;
    }
}

void CDownloadList::slot_itemPause(bool paused, CDownloadListItem* row)
{
    if (!row)
        return;
    DOWNLOAD_TASK stop;
    bool stopIt = false;
    {
        QMutexLocker lock(&m_mutex);
        const int index = indexOf(row);
        DOWNLOAD_TASK* task = TaskOf(row);
        if (!task)
            return;
        if (paused) {
            // A task never started has no handle, so the click changes nothing in the list.
            if (task->lHandle == 0)
                return;
            task->nState = StateStopped;
            row->setData(CDownloadListItem::kRoleState, StateStopped);
            // Pausing the loading row frees the queue for the next tick, while pausing any other
            // started task only marks it stopped.
            if (m_loadingRow == index) {
                m_running = false;
                m_loadingRow = -1;
            }
            stop = *task;
            stopIt = true;
        } else {
            // Resuming only sets the task back to waiting; a later tick starts it again through
            // StartTask, which asks the controller anew.
            task->nState = StateWaiting;
            row->setData(CDownloadListItem::kRoleState, StateWaiting);
        }
    }
    if (stopIt)
        StopTask(stop);
}

void CDownloadList::slot_itemRemoved(CDownloadListItem* row)
{
    // The row is still alive because the remove signal is queued; indexOf gives -1 for a row no
    // longer in the list.
    const int index = indexOf(row);
    if (!row || index < 0)
        return;
    bool loading = false;
    {
        QMutexLocker lock(&m_mutex);
        const DOWNLOAD_TASK* task = TaskOf(row);
        if (!task)
            return;
        loading = task->nState == StateLoading;
    }
    // A loading task is stopped at the device first.
    if (loading)
        slot_itemPause(true, row);
    // The lock is taken only after slot_itemPause returns, since that slot locks the same mutex
    // itself.
    QMutexLocker lock(&m_mutex);
    const int id = row->data(CDownloadListItem::kRoleTask).toInt();
    // A task already gone from the map leaves its row in place.
    if (m_tasks.erase(id) == 0)
        return;
    removeItem(index);
    // Rows after the removed one shift up by one, so the loading index follows: if row 3 is
    // loading and row 1 is removed, it becomes 2.
    if (m_loadingRow == index)
        m_loadingRow = -1;
    else if (m_loadingRow > index)
        --m_loadingRow;
}
