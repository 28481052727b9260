/*
 * Logs alarms and operator actions into SQLite tables named after a user, and runs a background
 * thread that deletes rows older than the keep days. Rows reach the tables in two ways: at once
 * through the Insert methods, or through a queue that Flush writes in one transaction. Flush is
 * triggered by a delayed timer on the opening thread's event loop, by a full queue, or by
 * searches, deletions, drops and closing, which flush before touching the tables. Each database
 * access builds a short-lived Connection from a snapshot of path, open flag and owner thread taken
 * under m_mutex. Before OpenFile there is no timer context, so each queued row is flushed on the
 * spot.
 */
#include "data/processinfodb.h"

#include "data/threadsqlconnection.h"

#include "data/datapaths.h"
#include "data/textfield.h"
#include "base/workerthread.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// The fixed-width, zero-padded form makes string order match time order, which every receiveTime
// comparison in the queries and the purge relies on.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

} // namespace

class CProcessInfoDB::Connection : public CThreadSqlConnection {
public:
    explicit Connection(const CProcessInfoDB& owner) : CThreadSqlConnection(State(owner), kConnectionName, "ProcessInfo") {}

private:
    static SQL_OWNER_STATE State(const CProcessInfoDB& owner)
    {
        // The three fields are read under one lock and passed on as a single snapshot, so a
        // concurrent Close or OpenFile is never seen half done.
        std::lock_guard lock(owner.m_mutex);
        return {owner.m_path, owner.m_open, owner.m_ownerThread};
    }
};

// Both logs are kept 10 days and the clock is std::time until SetKeepDays or SetClock replace
// them.
CProcessInfoDB::CProcessInfoDB()
    : m_keepDays([] { return std::pair{10, 10}; })
    , m_clock([] { return static_cast<int64_t>(std::time(nullptr)); })
{
}

CProcessInfoDB::~CProcessInfoDB()
{
    // The purge thread is joined first, so no purge is running while the connection is removed.
    StopPurgeThread();
    Close();
}

bool CProcessInfoDB::IsValidUserName(const QString& name)
{
    // The expression is compiled once. An empty name fails because + needs at least one character,
    // and so does any space, quote or non-ASCII letter.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]+$"));
    return re.match(name).hasMatch();
}

QString CProcessInfoDB::FormatTime(int64_t secs)
{
    // Converts in local time, so the stored text depends on the machine's time zone.
    return QDateTime::fromSecsSinceEpoch(secs).toString(kTimeFormat);
}

int64_t CProcessInfoDB::ParseTime(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, kTimeFormat);
    // Text that does not match the format gives 0.
    return t.isValid() ? t.toSecsSinceEpoch() : 0;
}

bool CProcessInfoDB::Open()
{
    QDir dir(halvex3::ProgramDir());
    // When ../User is missing the path is empty, and OpenFile still runs so the purge thread
    // starts.
    const QString path = dir.cd(QStringLiteral("../User")) ? dir.absolutePath() + QStringLiteral("/ProcessInfo.db") : QString();
    return OpenFile(path);
}

bool CProcessInfoDB::OpenFile(const QString& path)
{
    // Reopening first closes, which flushes the queue into the previous file.
    Close();
    // The context is created on the calling thread, whose event loop then runs the delayed
    // flushes.
    m_flushContext = std::make_unique<QObject>();
    // Operator actions are nobody else's business: the opener limits the file
    // before SQLite opens it.
    const bool opened = CThreadSqlConnection::OpenNamed(kConnectionName, path);
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_open = opened;
        m_ownerThread = QThread::currentThread();
    }
    // Started whether or not the open succeeded.
    StartPurgeThread();
    return opened;
}

void CProcessInfoDB::Close()
{
    {
        std::lock_guard lock(m_mutex);
        // Nothing has been opened since the last close, so there is nothing to flush or remove.
        if (!m_open && m_path.isEmpty())
            return;
    }
    // The queue is written while the file is still marked open, so a clean close loses no queued
    // row.
    Flush();
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // Only its own thread may delete it; elsewhere it goes with that
    // thread's next turn.
    if (m_flushContext && m_flushContext->thread() != QThread::currentThread())
        m_flushContext.release()->deleteLater();
    // After release() the pointer is null and this does nothing. On the owning thread it deletes
    // the context at once, and Qt then drops its pending single-shot timer.
    m_flushContext.reset();
    CThreadSqlConnection::RemoveNamed(kConnectionName);
}

bool CProcessInfoDB::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

QString CProcessInfoDB::FilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void CProcessInfoDB::SetUserName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_userName = name;
}

QString CProcessInfoDB::UserName() const
{
    std::lock_guard lock(m_mutex);
    return m_userName;
}

QString CProcessInfoDB::TableFor(const QString& user, const char* suffix) const
{
    const QString owner = user.isEmpty() ? UserName() : user;
    if (!IsValidUserName(owner))
        return {};
    // For owner "op1" and suffix "alarm" this yields the quoted identifier "op1alarm". An invalid
    // owner yields an empty string, which every caller treats as failure.
    return QLatin1Char('"') + owner + QLatin1String(suffix) + QLatin1Char('"');
}

void CProcessInfoDB::CreateTables()
{
    const QString alarm = TableFor({}, "alarm");
    const QString oper = TableFor({}, "operater");
    Connection c(*this);
    // Only alarm is checked because both names come from the same owner, so they are valid or
    // empty together.
    if (alarm.isEmpty() || !c.ok())
        return;
    QSqlQuery q(c.db());
    // A table that exists already keeps its rows; the failing CREATE is harmless.
    q.exec(QStringLiteral("CREATE TABLE %1(id INTEGER PRIMARY KEY AUTOINCREMENT, devID INTEGER NOT NULL, "
                          "channelNo INTEGER NOT NULL, alarmType INTEGER NOT NULL, receiveTime datetime)").arg(alarm));
    q.exec(QStringLiteral("CREATE TABLE %1(id INTEGER PRIMARY KEY AUTOINCREMENT, receiveTime datetime, "
                          "description VARCHAR(256) NOT NULL)").arg(oper));
}

bool CProcessInfoDB::InsertAlarm(ALARM_RECORD record)
{
    // Flushing first gives queued rows lower ids than this row, keeping ids in arrival order.
    Flush();
    const QString table = TableFor({}, "alarm");
    Connection c(*this);
    if (table.isEmpty() || !c.ok())
        return false;
    QSqlQuery q(c.db());
    if (!q.prepare(QStringLiteral("INSERT INTO %1(devID,channelNo,alarmType,receiveTime)VALUES(?,?,?,?)").arg(table)))
        return false;
    // The id is read as unsigned 32-bit, so -1 is stored as 4294967295, never as a negative
    // number.
    q.addBindValue(qulonglong(static_cast<uint32_t>(record.lDevId)));
    q.addBindValue(int(record.byChannel));
    q.addBindValue(int(record.byAlarmType));
    q.addBindValue(FormatTime(record.tTime));
    return q.exec();
}

bool CProcessInfoDB::DeleteDeviceAlarms(long devId)
{
    Flush();
    const QString table = TableFor({}, "alarm");
    Connection c(*this);
    if (table.isEmpty() || !c.ok())
        return false;
    QSqlQuery q(c.db());
    if (!q.prepare(QStringLiteral("DELETE from %1 where devID=?").arg(table)))
        return false;
    q.addBindValue(qlonglong(devId));
    return q.exec();
}

int CProcessInfoDB::QueryAlarms(const ALARM_LOG_QUERY& query)
{
    // A negative device id or a missing result array is rejected before anything is flushed or
    // read.
    if (!query.pResult || query.lDevID < 0)
        return -1;
    const QString table = TableFor(query.strUser, "alarm");
    if (table.isEmpty())
        return -1;
    if (query.nLimit <= 0)
        return 0;  // no room in the caller's array
    // Flushing happens only after the checks pass; from here the search sees every row queued
    // before it.
    Flush();
    QString sql = QStringLiteral("SELECT id,devID,channelNo,alarmType,receiveTime from %1 where receiveTime>=? "
                                 "and receiveTime <? and alarmType = ?").arg(table);
    if (query.lDevID > 0)
        sql += QStringLiteral(" and devID=?");
    // A channel filter applies only together with a device filter: with lDevID 0, nChannel is
    // ignored.
    if (query.lDevID > 0 && query.nChannel != -1)
        sql += QStringLiteral(" and channelNo=?");
    // By id: "the oldest" whatever order the rows are stored in.
    sql += QStringLiteral(" ORDER BY id limit ?");

    Connection c(*this);
    if (!c.ok())
        return -1;
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return -1;
    // The bounds are read as unsigned 32-bit seconds, so a negative bound becomes a large positive
    // time rather than one before the epoch.
    q.addBindValue(FormatTime(static_cast<uint32_t>(query.tBegin)));
    q.addBindValue(FormatTime(static_cast<uint32_t>(query.tEnd)));
    // Binding follows the placeholders appended above, so the optional device and channel values
    // must be bound under exactly the same conditions.
    q.addBindValue(query.nAlarmType);
    if (query.lDevID > 0)
        q.addBindValue(query.lDevID);
    if (query.lDevID > 0 && query.nChannel != -1)
        q.addBindValue(query.nChannel);
    q.addBindValue(query.nLimit);
    if (!q.exec())
        return -1;
    int count = 0;
    // LIMIT already caps the rows; the count check also keeps writes inside the caller's nLimit
    // records.
    while (count < query.nLimit && q.next()) {
        ALARM_RECORD& r = query.pResult[count++];
        r.lDevId = q.value(1).toInt();
        r.byChannel = static_cast<uint8_t>(q.value(2).toInt());
        r.byAlarmType = static_cast<uint8_t>(q.value(3).toInt());
        // An unparsable time is returned as 0.
        r.tTime = static_cast<uint32_t>(ParseTime(q.value(4).toString()));
    }
    return count;
}

bool CProcessInfoDB::InsertOperation(const ALARM_RECORD* record, const char* text)
{
    if (!record || !text)
        return false;
    Flush();
    const QString table = TableFor({}, "operater");
    Connection c(*this);
    if (table.isEmpty() || !c.ok())
        return false;
    // The text is read up to its terminator and at most 256 bytes: a buffer with no zero in its
    // first 256 bytes yields exactly those 256.
    const void* end = std::memchr(text, 0, 256);
    const qsizetype length = end ? static_cast<const char*>(end) - text : 256;
    QSqlQuery q(c.db());
    if (!q.prepare(QStringLiteral("INSERT INTO %1(receiveTime , description)VALUES(?,?)").arg(table)))
        return false;
    q.addBindValue(FormatTime(record->tTime));
    q.addBindValue(QString::fromUtf8(text, length));
    return q.exec();
}

int CProcessInfoDB::QueryOperations(const OPERATION_LOG_QUERY& query)
{
    if (!query.pResult)
        return -1;
    const QString table = TableFor(query.strUser, "operater");
    if (table.isEmpty())
        return -1;
    if (query.nLimit <= 0)
        return 0;
    Flush();
    Connection c(*this);
    if (!c.ok())
        return -1;
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT id,receiveTime,description from %1 where receiveTime>=? and "
                                  "receiveTime <? ORDER BY id limit ?").arg(table)))
        return -1;
    q.addBindValue(FormatTime(static_cast<uint32_t>(query.tBegin)));
    q.addBindValue(FormatTime(static_cast<uint32_t>(query.tEnd)));
    q.addBindValue(query.nLimit);
    if (!q.exec())
        return -1;
    int count = 0;
    while (count < query.nLimit && q.next()) {
        OPERATION_LOG_ITEM& item = query.pResult[count++];
        // An entry without a record pointer still gets its text; only the time is skipped.
        if (item.pRecord)
            item.pRecord->tTime = static_cast<uint32_t>(ParseTime(q.value(1).toString()));
        // A row written by another program may be longer than the field; it
        // is cut at a character boundary instead of overrunning it.
        halvex3::SetField(item.szText, q.value(2).toString().toUtf8().toStdString());
    }
    return count;
}

void CProcessInfoDB::DropUserTables(const QString& user)
{
    if (!IsValidUserName(user))
        return;
    Flush();
    Connection c(*this);
    if (!c.ok())
        return;
    QSqlQuery q(c.db());
    // The name was checked above, so only letters and digits reach the quoted identifier. A
    // missing table just makes its DROP fail.
    q.exec(QStringLiteral("DROP TABLE \"%1alarm\"").arg(user));
    q.exec(QStringLiteral("DROP TABLE \"%1operater\"").arg(user));
}

bool CProcessInfoDB::QueueAlarm(const ALARM_RECORD& record)
{
    QueuedRow row;
    // The table is fixed from the user logged in at queue time, so a later SetUserName does not
    // move rows already queued.
    row.table = TableFor({}, "alarm");
    if (row.table.isEmpty())
        return false;
    row.devId = qulonglong(static_cast<uint32_t>(record.lDevId));
    row.channel = int(record.byChannel);
    row.type = int(record.byAlarmType);
    row.time = FormatTime(record.tTime);
    Enqueue(std::move(row));
    return true;
}

bool CProcessInfoDB::QueueOperation(const ALARM_RECORD* record, const char* text)
{
    if (!record || !text)
        return false;
    QueuedRow row;
    row.table = TableFor({}, "operater");
    if (row.table.isEmpty())
        return false;
    // Same 256-byte bound as InsertOperation.
    const void* end = std::memchr(text, 0, 256);
    const qsizetype length = end ? static_cast<const char*>(end) - text : 256;
    row.alarm = false;
    row.time = FormatTime(record->tTime);
    row.text = QString::fromUtf8(text, length);
    Enqueue(std::move(row));
    return true;
}

void CProcessInfoDB::Enqueue(QueuedRow row)
{
    bool full = false, arm = false;
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(row));
        // With kMaxQueuedRows 1000, the row that brings the queue to 1000 is flushed by its own
        // caller.
        full = m_queue.size() >= kMaxQueuedRows;
        // Only the first row after a flush arms a timer; m_flushArmed, set under the same lock,
        // stops later rows from starting more.
        arm = !full && !m_flushArmed;
        if (arm)
            m_flushArmed = true;
    }
    if (full)
        Flush();  // a full queue is written at once, on the caller's thread
    else if (arm)
        ArmFlush();
}

void CProcessInfoDB::ArmFlush()
{
    // invokeMethod with AutoConnection calls the lambda directly on the context's thread and posts
    // it there from any other, so QTimer::singleShot always starts in that thread's event loop.
    QObject* context = m_flushContext.get();
    // Without a context (before OpenFile or after Close) there is no event loop to wait on, so the
    // row is written now.
    if (!context) {
        Flush();  // not opened: nothing waits for a later turn
        return;
    }
    // The timer starts on the owning thread, whichever thread queued.
    QMetaObject::invokeMethod(
        context, [this, context] { QTimer::singleShot(kFlushDelay, context, [this] { Flush(); }); },
        Qt::AutoConnection);
}

size_t CProcessInfoDB::QueuedRows() const
{
    std::lock_guard lock(m_queueMutex);
    return m_queue.size();
}

bool CProcessInfoDB::Flush()
{
    // Only one batch writes at a time, so two batches cannot interleave their ids.
    std::lock_guard flushLock(m_flushMutex);
    std::vector<QueuedRow> rows;
    {
        std::lock_guard lock(m_queueMutex);
        // Swapping takes the whole queue and frees the lock at once, so callers keep queuing while
        // the batch is written. Clearing m_flushArmed lets the next queued row arm a new timer.
        rows.swap(m_queue);
        m_flushArmed = false;
    }
    if (rows.empty())
        return true;
    Connection c(*this);
    // Without a connection the taken rows are dropped.
    if (!c.ok())
        return false;
    QSqlDatabase& db = c.db();
    // If no transaction starts, the rows are still inserted, each committed on its own.
    const bool inTransaction = db.transaction();
    QSqlQuery q(db);
    QString prepared;
    bool ok = true;
    for (const QueuedRow& row : rows) {
        const QString sql = row.alarm
            ? QStringLiteral("INSERT INTO %1(devID,channelNo,alarmType,receiveTime)VALUES(?,?,?,?)").arg(row.table)
            : QStringLiteral("INSERT INTO %1(receiveTime , description)VALUES(?,?)").arg(row.table);
        // A run of rows for the same table reuses one prepared statement. A failed prepare skips
        // its row and clears prepared, so the next row tries again.
        if (sql != prepared) {
            if (!q.prepare(sql)) {
                ok = false;
                prepared.clear();
                continue;
            }
            prepared = sql;
        }
        if (row.alarm) {
            q.addBindValue(row.devId);
            q.addBindValue(row.channel);
            q.addBindValue(row.type);
            q.addBindValue(row.time);
        } else {
            q.addBindValue(row.time);
            q.addBindValue(row.text);
        }
        // Every row is attempted; one failed insert makes the result false without stopping the
        // rest.
        ok = q.exec() && ok;
    }
    // Finishing the statement leaves none active on the connection when it commits.
    q.finish();
    // A failed commit rolls back the whole batch.
    if (inTransaction && !db.commit()) {
        db.rollback();
        return false;
    }
    return ok;
}

void CProcessInfoDB::SetKeepDays(KeepDaysFn fn)
{
    std::lock_guard lock(m_mutex);
    m_keepDays = std::move(fn);
}

void CProcessInfoDB::SetClock(ClockFn fn)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(fn);
}

void CProcessInfoDB::SetPurgeCheckInterval(std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_mutex);
    m_checkInterval = interval;
}

int64_t CProcessInfoDB::LastPurgeTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastPurge;
}

bool CProcessInfoDB::PurgeIfDue()
{
    KeepDaysFn keepDays;
    int64_t now = 0;
    {
        std::lock_guard lock(m_mutex);
        now = m_clock();
        // The gap is compared as unsigned. With the last purge at 1000, now at 87400 is not due
        // (gap 86400) and 87401 is. A clock set back before the last purge wraps to a huge gap and
        // purges.
        if (static_cast<uint64_t>(now - m_lastPurge) <= static_cast<uint64_t>(kPurgePeriodSeconds))
            return false;
        keepDays = m_keepDays;
    }
    // An empty keep-days function falls back to 10 and 10.
    const auto [alarmDays, operationDays] = keepDays ? keepDays() : std::pair{10, 10};
    const QString alarm = TableFor({}, "alarm");
    const QString oper = TableFor({}, "operater");
    {
        Connection c(*this);
        if (c.ok() && !alarm.isEmpty()) {
            const QDateTime current = QDateTime::fromSecsSinceEpoch(now);
            QSqlQuery q(c.db());
            q.prepare(QStringLiteral("DELETE from %1 where receiveTime<=?").arg(oper));
            // Rows at or before the cutoff go: with 10 days, everything up to this same time ten
            // days ago is deleted.
            q.addBindValue(current.addDays(-operationDays).toString(kTimeFormat));
            q.exec();
            q.prepare(QStringLiteral("DELETE from %1 where receiveTime<=?").arg(alarm));
            q.addBindValue(current.addDays(-alarmDays).toString(kTimeFormat));
            q.exec();
        }
    }
    std::lock_guard lock(m_mutex);
    // The time is recorded even when nothing could be deleted, so the next attempt waits another
    // day.
    m_lastPurge = now;
    return true;
}

int CProcessInfoDB::PurgeThreadProc(void* self)
{
    auto* db = static_cast<CProcessInfoDB*>(self);
    std::unique_lock lock(db->m_stopMutex);
    while (!db->m_stop) {
        // The stop lock is released during the purge so StopPurgeThread can set m_stop without
        // waiting for it.
        lock.unlock();
        db->PurgeIfDue();
        std::chrono::milliseconds interval;
        {
            std::lock_guard fieldLock(db->m_mutex);
            // Read every round, so a new interval applies from the next wait.
            interval = db->m_checkInterval;
        }
        lock.lock();
        // A stop request ends the wait at once.
        db->m_stopCv.wait_for(lock, interval, [db] { return db->m_stop; });
    }
    return 0;
}

void CProcessInfoDB::StartPurgeThread()
{
    // A thread from an earlier open is joined first, and m_stop is cleared so the new loop runs.
    StopPurgeThread();
    {
        std::lock_guard lock(m_stopMutex);
        m_stop = false;
    }
    m_purgeThread = std::make_unique<CMyThread>();
    m_purgeThread->SetThreadProc(&CProcessInfoDB::PurgeThreadProc, this);
    m_purgeThread->start(QThread::InheritPriority);
}

void CProcessInfoDB::StopPurgeThread()
{
    if (!m_purgeThread)
        return;
    {
        std::lock_guard lock(m_stopMutex);
        // Setting the flag under m_stopMutex before notifying means the thread either sees it
        // before waiting or is woken by the notify.
        m_stop = true;
    }
    m_stopCv.notify_all();
    // Joins the thread, so it no longer touches this object once this returns.
    m_purgeThread->wait();
    m_purgeThread.reset();
}
