// StoryageInfo.db: the index of the recordings and snapshots the client writes
// to the local disk (tables ManualRecord and Picture; TimeRecord is searched
// and cleaned when another program made it), one for all users, in ../User.
//
// Every value is bound, never spliced into the SQL. Each thread uses its own
// SQLite connection with a busy timeout: the opening thread the named
// connection "StoryageInfo", any other thread (the cleanup included) a
// private one to the same file.
//
// The cleanup frees the recording drive: while the free space of the manual
// recording folder is not above Storage/MiniLimitSpace (MB), it deletes the
// oldest indexed manual recordings of that drive, ten per pass. It tests the
// space before it deletes anything (and deletes nothing when the space cannot
// be read), stops after a pass that removed nothing, and never makes the GUI
// thread wait for it.
#pragma once

#include "Orvo_Plugin.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CMyThread;
class QThread;

class CStoryageInfoDB {
public:
    static constexpr const char* kConnectionName = "StoryageInfo";
    static constexpr int kCleanupBatch = 10;

    enum TableKind { TableManualRecord = 0, TableTimeRecord = 1, TablePicture = 2 };

    // Free MiB at a folder, or a negative value when it cannot be read.
    using FreeSpaceFn = std::function<int64_t(const QString& folder)>;
    // The manual-recording folder and the free space (MB) it must keep.
    struct CleanupTarget {
        QString folder;
        int32_t limitMiB = 0;
    };
    using TargetFn = std::function<CleanupTarget()>;

    // Created on first use (the main window's constructor), on ../User.
    static CStoryageInfoDB* GetInstance();
    // Stops the cleanup (after its current pass) and deletes the instance.
    static void ReleaseInstance();

    // Opens ../User/StoryageInfo.db of the program folder (no name when that
    // folder is missing) and creates ManualRecord and Picture.
    CStoryageInfoDB();
    // The same on the given file.
    explicit CStoryageInfoDB(const QString& path);
    ~CStoryageInfoDB();
    CStoryageInfoDB(const CStoryageInfoDB&) = delete;
    CStoryageInfoDB& operator=(const CStoryageInfoDB&) = delete;

    bool IsOpen() const;
    QString FilePath() const;
    static QString TableName(int kind);

    // Adds a row for a written file. The record's fields as the index reads
    // them: `channel` the device id, `otherKind` the picture flag,
    // `recordType`, `deviceChannel` the channel, start and end seconds,
    // `fileName` the path (UTF-8), `size` (KB), `reserved` the device address.
    // Table: Picture with the picture flag, else ManualRecord for type 4,
    // else TimeRecord. True when the row was added.
    bool InsertRecordFile(RECORD_FILE_INFO info);
    // Files whose span overlaps the search's (ends included) on the search's
    // device address, channel and type: at most min(maxItems, capacity)
    // entries written to `out`, in row order. Rows whose file is gone are
    // deleted on the way and left out. -1 when the statement failed.
    // The search record as the index reads it: hostData[0] the picture flag,
    // `queryChannel`, start, end, `recordKind`, `maxItems`, and the device
    // address as text from byte 40.
    int QueryRecordFiles(RECORD_QUERY_PARAM query, RECORD_FILE_INFO* out, int capacity);

    // Asks for a cleanup and starts the cleanup thread when it does not run.
    // A request made while the thread finishes is not lost: the thread runs
    // again. `wait` blocks until the cleanup ends, except on the GUI thread,
    // which is never made to wait.
    void StartCleanup(bool request, bool wait);
    bool IsCleanupRunning() const;
    // Bounded wait for the cleanup to end; true when it is idle.
    bool WaitForCleanup(int timeoutMs);

    // Injection points; the defaults measure the folder with statvfs and read
    // the data store's storage settings (a limit of 0 meaning 1024).
    void SetFreeSpaceReader(FreeSpaceFn fn);
    void SetCleanupTarget(TargetFn fn);

private:
    class Connection;
    bool OpenFile(const QString& path);
    void Close();
    void CreateTables();
    static int CleanupThreadProc(void* self);
    void RunCleanup();
    // One pass: deletes at most ten of the oldest rows of the drive. The
    // number of rows deleted, or -1 when no row is left.
    int CleanupPass(Connection& c, const QString& drive);

    mutable std::mutex m_mutex;  // guards everything below
    QString m_path;
    bool m_open = false;
    QThread* m_ownerThread = nullptr;
    FreeSpaceFn m_freeSpace;
    TargetFn m_target;
    bool m_requested = false;
    bool m_running = false;
    bool m_stop = false;
    std::condition_variable m_idle;
    std::unique_ptr<CMyThread> m_thread;
};
