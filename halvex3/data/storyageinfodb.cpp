/*
 * Keeps an SQLite index of the files the client writes, keyed by device address, channel, type and
 * time span, plus a background cleanup that removes the oldest manual recordings. Each SQL call
 * builds a Connection, which copies the path, open flag and opening thread under m_mutex and
 * passes them to CThreadSqlConnection. Rows come back through ReadRow into IndexRow and are then
 * copied out, or deleted by path or id. StartCleanup, RunCleanup and WaitForCleanup share
 * m_requested, m_running and m_stop under m_mutex, and m_idle is signalled when the cleanup thread
 * leaves its loop.
 */
#include "data/storyageinfodb.h"

#include "data/threadsqlconnection.h"

#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "base/globalfunc.h"
#include "base/workerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The type the index treats as manual. Any other type without the picture flag goes to TimeRecord,
// on insert and on query alike.
constexpr int32_t kManualRecordType = 4;
constexpr size_t kQueryAddressOffset = 40;
// ReleaseInstance resets this to null, so a later GetInstance builds a fresh index.
CStoryageInfoDB* g_instance = nullptr;
// The recording controller reaches the index from the dispatcher thread.
std::mutex g_instanceLock;

// Device address of a search: zero-terminated text from byte 40 to the end
// of the record.
QString QueryAddress(const RECORD_QUERY_PARAM& query)
{
    // The length passed is the rest of the record after the offset, so the read never runs past
    // the struct.
    const char* base = reinterpret_cast<const char*>(&query);
    return FieldString(base + kQueryAddressOffset, sizeof(RECORD_QUERY_PARAM) - kQueryAddressOffset);
}

// Keeps the id and the full path beside the record copy, so a row can later be deleted by id
// (cleanup) or by path (query).
struct IndexRow {
    int64_t id = 0;
    RECORD_FILE_INFO info{};
    QString path;
};

// Reads the columns of a row as the index hands them out. False for a path
// that does not fit the record: cut, it would name another file.
bool ReadRow(const QSqlQuery& q, IndexRow* row)
{
    // Clearing first leaves the fields the row does not fill (otherKind, reserved) at zero, and
    // keeps fileName zero-terminated after the shorter memcpy.
    std::memset(&row->info, 0, sizeof row->info);
    row->id = q.value(0).toLongLong();
    // Columns follow the CREATE TABLE order that SELECT * returns: 0 id, 1 devID, 2 ip, 3
    // channelNo, 4 startTime, 5 endTime, 6 recordType, 7 filesize, 8 fileDriver, 9 filePath. ip
    // and fileDriver are not read.
    row->info.channel = q.value(1).toInt();  // the device id
    row->info.deviceChannel = static_cast<uint8_t>(q.value(3).toInt());
    row->info.startTime = static_cast<int32_t>(q.value(4).toLongLong());
    row->info.endTime = static_cast<int32_t>(q.value(5).toLongLong());
    row->info.recordType = static_cast<uint8_t>(q.value(6).toInt());
    row->info.size = static_cast<uint32_t>(q.value(7).toLongLong());
    row->path = q.value(9).toString();
    const QByteArray bytes = row->path.toUtf8();
    // The >= keeps the last byte for the terminating zero, so a path exactly as long as fileName
    // is refused. row->path is already set at this point, and CleanupPass still uses it.
    if (bytes.size() >= static_cast<qsizetype>(sizeof row->info.fileName))
        return false;
    std::memcpy(row->info.fileName, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// A false return from GetDiskFreeSpace becomes -1, which RunCleanup reads as "space unknown" and
// then deletes nothing.
int64_t DefaultFreeSpace(const QString& folder)
{
    uint32_t freeMiB = 0;
    const QByteArray bytes = folder.toUtf8();
    return GetDiskFreeSpace(&freeMiB, bytes.constData(), 1) ? static_cast<int64_t>(freeMiB) : -1;
}

// This is called at the start of every cleanup round, so a changed folder or limit applies from
// the next round on.
CStoryageInfoDB::CleanupTarget DefaultTarget()
{
    STORAGE_CONFIG storage;
    CDataManage::GetInstance()->GetStorageConfig(&storage);
    return {storage.HandleRecordPath, storage.MiniLimitSpace};
}

} // namespace

class CStoryageInfoDB::Connection : public CThreadSqlConnection {
public:
    // Each instance is built per call and lives only for that call, so every use sees the current
    // path and open state.
    explicit Connection(const CStoryageInfoDB& owner) : CThreadSqlConnection(State(owner), kConnectionName, "StoryageInfo") {}

private:
    static SQL_OWNER_STATE State(const CStoryageInfoDB& owner)
    {
        // The three fields are copied under one lock, so a concurrent OpenFile or Close is seen
        // either entirely or not at all.
        std::lock_guard lock(owner.m_mutex);
        return {owner.m_path, owner.m_open, owner.m_ownerThread};
    }
};

CStoryageInfoDB* CStoryageInfoDB::GetInstance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CStoryageInfoDB;
    return g_instance;
}

void CStoryageInfoDB::ReleaseInstance()
{
    std::lock_guard lock(g_instanceLock);
    // The destructor runs while g_instanceLock is held, so a concurrent GetInstance blocks until
    // the cleanup thread has been joined.
    delete g_instance;
    g_instance = nullptr;
}

CStoryageInfoDB::CStoryageInfoDB()
    : CStoryageInfoDB([] {
        QDir dir(halvex3::ProgramDir());
        // When ../User is missing, the path is empty. OpenFile is still called with it, and
        // CreateTables then stops because the connection is not ok.
        return dir.cd(QStringLiteral("../User")) ? dir.absolutePath() + QStringLiteral("/StoryageInfo.db") : QString();
    }())
{
}

CStoryageInfoDB::CStoryageInfoDB(const QString& path)
    : m_freeSpace(&DefaultFreeSpace)
    , m_target(&DefaultTarget)
{
    // OpenFile must come first: the Connection in CreateTables reads the m_path and m_open it
    // sets.
    OpenFile(path);
    CreateTables();
}

CStoryageInfoDB::~CStoryageInfoDB()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting m_stop under the lock also keeps StartCleanup from launching a new thread from
        // here on.
        m_stop = true;
    }
    if (m_thread)
        m_thread->wait();  // the cleanup ends after its current pass
    m_thread.reset();
    // Close runs only after the cleanup thread has been joined.
    Close();
}

bool CStoryageInfoDB::OpenFile(const QString& path)
{
    // The open runs outside m_mutex. A Connection built in the meantime still sees the previous
    // path and flag.
    const bool opened = CThreadSqlConnection::OpenNamed(kConnectionName, path);
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_open = opened;
    m_ownerThread = QThread::currentThread();
    return opened;
}

void CStoryageInfoDB::Close()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is cleared before the named connection is removed, so any Connection built
        // afterwards sees the index as closed.
        m_open = false;
    }
    CThreadSqlConnection::RemoveNamed(kConnectionName);
}

bool CStoryageInfoDB::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

QString CStoryageInfoDB::FilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

QString CStoryageInfoDB::TableName(int kind)
{
    switch (kind) {
    case TableManualRecord: return QStringLiteral("ManualRecord");
    case TableTimeRecord: return QStringLiteral("TimeRecord");
    case TablePicture: return QStringLiteral("Picture");
    // Callers pass only the three kinds. Any other value leaves the SQL with no table name.
    default: return QString();
    }
}

void CStoryageInfoDB::CreateTables()
{
    Connection c(*this);
    if (!c.ok())
        return;
    // TimeRecord is not created here. Until it exists, InsertRecordFile returns false and
    // QueryRecordFiles returns -1 for time recordings.
    QSqlQuery q(c.db());
    // An existing table makes its CREATE fail, which keeps its rows.
    for (int kind : {TableManualRecord, TablePicture})
        q.exec(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY AUTOINCREMENT,devID INTEGER NOT NULL, "
                              "ip VARCHAR(256) NOT NULL,channelNo INTEGER NOT NULL, startTime INTEGER NOT NULL, "
                              "endTime INTEGER NOT NULL, recordType INTEGER NOT NULL, filesize INTEGER NOT NULL, "
                              "fileDriver VARCHAR(256) NOT NULL,filePath VARCHAR(256) NOT NULL)")
                   .arg(TableName(kind)));
}

bool CStoryageInfoDB::InsertRecordFile(RECORD_FILE_INFO info)
{
    // For example, otherKind 1 selects Picture whatever the type; otherwise type 4 selects
    // ManualRecord, and type 0 selects TimeRecord.
    const int kind = info.otherKind ? TablePicture
                                    : (info.recordType == kManualRecordType ? TableManualRecord : TableTimeRecord);
    // fileDriver is taken from this path through GetPathDriver. RunCleanup derives its drive the
    // same way, so the cleanup's WHERE matches these rows.
    const QString path = FieldString(info.fileName, sizeof info.fileName);
    Connection c(*this);
    if (!c.ok())
        return false;
    QSqlQuery q(c.db());
    if (!q.prepare(QStringLiteral("INSERT INTO %1 (devID,ip,channelNo,startTime,endTime,recordType,fileSize,"
                                  "fileDriver,filePath)VALUES(?,?,?,?,?,?,?,?,?)")
                       .arg(TableName(kind))))
        return false;
    // The bind order must follow the column list above. Only the table name is spliced into the
    // SQL, and it comes from TableName.
    q.addBindValue(info.channel);  // the device id
    q.addBindValue(FieldString(reinterpret_cast<const char*>(info.reserved), sizeof info.reserved));
    q.addBindValue(static_cast<int>(info.deviceChannel));
    q.addBindValue(static_cast<qlonglong>(info.startTime));
    q.addBindValue(static_cast<qlonglong>(info.endTime));
    q.addBindValue(static_cast<int>(info.recordType));
    q.addBindValue(static_cast<qlonglong>(info.size));
    q.addBindValue(GetPathDriver(path));
    q.addBindValue(path);
    return q.exec();
}

int CStoryageInfoDB::QueryRecordFiles(RECORD_QUERY_PARAM query, RECORD_FILE_INFO* out, int capacity)
{
    const bool picture = query.hostData[0] != 0;
    const int kind = picture ? TablePicture
                             : (query.recordKind == kManualRecordType ? TableManualRecord : TableTimeRecord);
    const QString table = TableName(kind);
    // For example, maxItems 50 with capacity 20 gives 20, and maxItems -3 gives 0. The upper bound
    // is never negative, which std::clamp requires.
    const int limit = std::clamp(query.maxItems, 0, std::max(capacity, 0));
    Connection c(*this);
    if (!c.ok())
        return -1;
    // The SELECT lives in its own scope, so it is finished before any DELETE runs on the same
    // table.
    std::vector<IndexRow> rows;
    {
        QSqlQuery q(c.db());
        q.setForwardOnly(true);
        // This is an overlap test: a search over 100..200 matches files 150..300 and 50..100, but
        // not 201..250.
        if (!q.prepare(QStringLiteral("SELECT * from %1 where ip = ? and channelNo = ? and recordType=? and "
                                      "startTime<=? and endTime>= ? limit ?")
                           .arg(table)))
            return -1;
        q.addBindValue(QueryAddress(query));
        q.addBindValue(query.queryChannel);
        q.addBindValue(query.recordKind);
        // Bound end then start, matching the placeholders, which compare the stored start with the
        // search end.
        q.addBindValue(static_cast<qlonglong>(query.endTime));
        q.addBindValue(static_cast<qlonglong>(query.startTime));
        q.addBindValue(limit);
        if (!q.exec())
            return -1;
        while (q.next()) {
            IndexRow row;
            // A row whose path is too long is skipped but kept in the table.
            if (ReadRow(q, &row))
                rows.push_back(std::move(row));
        }
    }
    // The SELECT already stops at limit rows, so files found missing make the result shorter;
    // later rows do not take their place.
    int count = 0;
    QSqlQuery del(c.db());
    for (IndexRow& row : rows) {
        if (!QFile::exists(row.path)) {
            // The file is gone: its row goes too, lazily.
            del.prepare(QStringLiteral("DELETE from %1 where filePath=?").arg(table));
            del.addBindValue(row.path);
            del.exec();
            continue;
        }
        // With a null out, gone files are still purged, and 0 is returned.
        if (!out || count >= limit)
            continue;
        // ReadRow zeroed otherKind, so the picture flag is restored here from the search.
        row.info.otherKind = picture ? 1 : 0;
        out[count++] = row.info;
    }
    return count;
}

void CStoryageInfoDB::SetFreeSpaceReader(FreeSpaceFn fn)
{
    std::lock_guard lock(m_mutex);
    // RunCleanup copies these at the start of each round, so a new function takes effect from the
    // next round.
    m_freeSpace = std::move(fn);
}

void CStoryageInfoDB::SetCleanupTarget(TargetFn fn)
{
    std::lock_guard lock(m_mutex);
    m_target = std::move(fn);
}

void CStoryageInfoDB::StartCleanup(bool request, bool wait)
{
    (void)request;  // both kinds of request ask for the same work
    {
        std::unique_lock lock(m_mutex);
        // Set even while a thread runs. RunCleanup checks it at the top of each round, so a
        // running thread does one more round.
        m_requested = true;
        if (!m_running && !m_stop) {
            // Marked running before unlocking, so a second caller in the meantime does not start
            // another thread.
            m_running = true;
            lock.unlock();
            // A thread that just left its loop may still be returning.
            if (m_thread)
                m_thread->wait();
            else
                m_thread = std::make_unique<CMyThread>();
            // Set again on each start because the same thread object is reused.
            m_thread->SetThreadProc(&CStoryageInfoDB::CleanupThreadProc, this);
            m_thread->start(QThread::InheritPriority);
        }
    }
    // A waiting GUI thread would freeze every window for as long as files
    // are deleted; it asks and goes on.
    const QThread* gui = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    // With no application object, gui is null and any thread that asks waits.
    if (wait && QThread::currentThread() != gui)
        WaitForCleanup(-1);
}

bool CStoryageInfoDB::IsCleanupRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool CStoryageInfoDB::WaitForCleanup(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto idle = [this] { return !m_running; };
    if (timeoutMs < 0) {
        // A negative timeout waits without limit. A timeout of 0 only reports whether the cleanup
        // is idle now.
        m_idle.wait(lock, idle);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

int CStoryageInfoDB::CleanupThreadProc(void* self)
{
    static_cast<CStoryageInfoDB*>(self)->RunCleanup();
    return 0;
}

void CStoryageInfoDB::RunCleanup()
{
    Connection c(*this);
    // One round per request. Clearing m_requested at the start of a round lets a request made
    // during that round trigger another. Exiting and clearing m_running share one locked block, so
    // no request falls between the check and the exit.
    for (;;) {
        FreeSpaceFn freeSpace;
        TargetFn targetFn;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop || !m_requested) {
                m_running = false;
                m_idle.notify_all();
                return;
            }
            m_requested = false;
            freeSpace = m_freeSpace;
            targetFn = m_target;
        }
        const CleanupTarget target = targetFn ? targetFn() : CleanupTarget{};
        // For example, a setting of 0 or -5 gives 1024 MiB, and a setting of 2048 is used as is.
        const int64_t limit = target.limitMiB > 0 ? target.limitMiB : kDefaultMiniLimitSpaceMiB;
        const QString drive = GetPathDriver(target.folder);
        if (drive.isEmpty() || !c.ok())
            continue;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    break;
            }
            // Room first: nothing is deleted while the drive has enough, nor
            // while its free space cannot be read (a shortage not shown is no
            // reason to delete recordings).
            const int64_t freeMiB = freeSpace ? freeSpace(target.folder) : -1;
            // For example, with limit 1024, free space of 1024 MiB still deletes (it is not above
            // the limit), while 1025 stops.
            if (freeMiB < 0 || freeMiB > limit)
                break;
            // No row left, or a pass that could remove nothing: stop rather
            // than spin on files that cannot be deleted.
            if (CleanupPass(c, drive) <= 0)
                break;
        }
    }
}

int CStoryageInfoDB::CleanupPass(Connection& c, const QString& drive)
{
    const QString table = TableName(TableManualRecord);
    std::vector<IndexRow> rows;
    {
        QSqlQuery q(c.db());
        q.setForwardOnly(true);
        // Oldest start time first; the id breaks ties, so each pass takes the same rows in a fixed
        // order.
        if (!q.prepare(QStringLiteral("SELECT * from %1 where fileDriver = ? order by startTime, id limit ?").arg(table)))
            return -1;
        q.addBindValue(drive);
        q.addBindValue(kCleanupBatch);
        if (!q.exec())
            return -1;
        while (q.next()) {
            IndexRow row;
            ReadRow(q, &row);  // a path too long for the record is still a path to delete
            rows.push_back(std::move(row));
        }
    }
    // An empty result gives -1 so that RunCleanup stops its inner loop.
    if (rows.empty())
        return -1;
    int deleted = 0;
    QSqlQuery del(c.db());
    for (const IndexRow& row : rows) {
        // exists() follows links, so a dangling link reports false. The isSymLink test makes such
        // a link itself removed, rather than only its row dropped.
        if (QFileInfo::exists(row.path) || QFileInfo(row.path).isSymLink()) {
            if (!QFile::remove(row.path))
                continue;  // stays indexed; a later cleanup tries again
        }
        // The row is deleted by id, so only this row goes even when several rows share a path. A
        // row whose file was already gone is dropped without any removal.
        del.prepare(QStringLiteral("DELETE from %1 where id=?").arg(table));
        del.addBindValue(static_cast<qlonglong>(row.id));
        if (del.exec())
            ++deleted;
    }
    // Counts rows removed from the index, including those whose file was already gone. 0 means
    // every removal failed.
    return deleted;
}
