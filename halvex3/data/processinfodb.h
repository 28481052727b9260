// ProcessInfo.db: the log of received alarms and operator actions, one pair
// of tables per user ("<user>alarm", "<user>operater"), times stored as local
// text "yyyy-MM-dd hh:mm:ss", old rows purged once a day.
//
// Notices arrive in storms, so the log queues their rows (QueueAlarm,
// QueueOperation) and writes them in one transaction: on the owning thread's
// event loop at most kFlushDelay after the first row of a batch, at once when
// kMaxQueuedRows wait (the queue never holds more), and before every search,
// deletion, drop and close, so that a search sees every row queued before it
// and a clean exit loses none. Rows keep their queue order, and so their ids.
// InsertAlarm and InsertOperation write one row at once, after the queue.
//
// Every value is bound, never spliced into the SQL. User names become table
// names only when they are plain letters and digits, and are quoted. Each
// thread uses its own SQLite connection: the opening thread the named
// connection "ProcessInfo", any other thread (the purge thread included) a
// short-lived connection of its own to the same file.
#pragma once

#include "data/alarmrecord.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CMyThread;
class QObject;
class QThread;

struct ALARM_LOG_QUERY {
    QString strUser;        // owner of the tables; empty for the logged-in user
    int32_t lDevID = 0;     // 0 every device
    int32_t nChannel = -1;  // -1 every channel of the device
    int32_t nAlarmType = 0;
    int64_t tBegin = 0;     // included; read as unsigned 32-bit seconds
    int64_t tEnd = 0;       // excluded
    int32_t nLimit = 0;
    ALARM_RECORD* pResult = nullptr;  // room for nLimit records
};

struct OPERATION_LOG_ITEM {
    ALARM_RECORD* pRecord;  // receives the row's time
    char szText[256];       // the description, zero-terminated UTF-8
};

struct OPERATION_LOG_QUERY {
    QString strUser;
    int64_t tBegin = 0;
    int64_t tEnd = 0;
    OPERATION_LOG_ITEM* pResult = nullptr;  // room for nLimit entries
    int32_t nLimit = 0;
};

class CProcessInfoDB {
public:
    static constexpr const char* kConnectionName = "ProcessInfo";
    static constexpr int64_t kPurgePeriodSeconds = 86400;
    static constexpr size_t kMaxQueuedRows = 1000;
    static constexpr std::chrono::milliseconds kFlushDelay{100};

    // Alarm keep days, operation keep days.
    using KeepDaysFn = std::function<std::pair<int, int>()>;
    using ClockFn = std::function<int64_t()>;

    CProcessInfoDB();
    ~CProcessInfoDB();
    CProcessInfoDB(const CProcessInfoDB&) = delete;
    CProcessInfoDB& operator=(const CProcessInfoDB&) = delete;

    // Opens ../User/ProcessInfo.db of the program folder (no name when that
    // folder is missing) and starts the purge thread either way.
    bool Open();
    bool OpenFile(const QString& path);
    void Close();
    bool IsOpen() const;
    QString FilePath() const;

    // The logged-in user whose tables the operations use by default.
    void SetUserName(const QString& name);
    QString UserName() const;

    void CreateTables();
    bool InsertAlarm(ALARM_RECORD record);
    bool DeleteDeviceAlarms(long devId);
    int QueryAlarms(const ALARM_LOG_QUERY& query);
    // `text` is read up to its terminator or 256 bytes.
    bool InsertOperation(const ALARM_RECORD* record, const char* text);
    // The same rows, queued for the next batch. False when the logged-in
    // user names no table (nothing is queued then).
    bool QueueAlarm(const ALARM_RECORD& record);
    bool QueueOperation(const ALARM_RECORD* record, const char* text);
    // Writes every queued row in one transaction, in queue order. False when
    // the batch could not be written (its rows are dropped, as a failed
    // insert's row would be).
    bool Flush();
    size_t QueuedRows() const;
    int QueryOperations(const OPERATION_LOG_QUERY& query);
    void DropUserTables(const QString& user);

    // Purge settings; the keep days are asked afresh before every purge.
    void SetKeepDays(KeepDaysFn fn);
    void SetClock(ClockFn fn);
    // How often the purge thread checks whether a purge is due (10 s).
    void SetPurgeCheckInterval(std::chrono::milliseconds interval);
    // Purges when more than a day has passed since the last purge (the first
    // check always purges). True when it purged.
    bool PurgeIfDue();
    int64_t LastPurgeTime() const;

    // Only plain letters and digits may name tables.
    static bool IsValidUserName(const QString& name);
    static QString FormatTime(int64_t secs);
    static int64_t ParseTime(const QString& text);

private:
    class Connection;
    void StartPurgeThread();
    void StopPurgeThread();
    static int PurgeThreadProc(void* self);
    QString TableFor(const QString& user, const char* suffix) const;
    // One row waiting for the next batch; the table is fixed when queued.
    struct QueuedRow {
        QString table;
        bool alarm = true;
        qulonglong devId = 0;
        int channel = 0;
        int type = 0;
        QString time;
        QString text;
    };
    void Enqueue(QueuedRow row);
    void ArmFlush();

    mutable std::mutex m_mutex;  // guards the fields below
    QString m_path;
    QString m_userName;
    bool m_open = false;
    QThread* m_ownerThread = nullptr;
    KeepDaysFn m_keepDays;
    ClockFn m_clock;
    int64_t m_lastPurge = 0;
    std::chrono::milliseconds m_checkInterval{10000};

    std::mutex m_flushMutex;     // one batch at a time, so ids keep the queue order
    mutable std::mutex m_queueMutex;  // guards the two below
    std::vector<QueuedRow> m_queue;
    bool m_flushArmed = false;
    // Lives on the owning thread; the delayed flush runs in its event loop.
    std::unique_ptr<QObject> m_flushContext;

    std::unique_ptr<CMyThread> m_purgeThread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
};
