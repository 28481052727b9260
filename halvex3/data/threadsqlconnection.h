// A database connection for the calling thread: the named connection on the
// thread that opened the database, a private one elsewhere (Qt allows a
// connection only on the thread that created it). A private connection is
// closed and removed with this object.
#pragma once

#include <QSqlDatabase>
#include <QString>

class QThread;

// What a database object knows of its own connection, read under its lock.
struct SQL_OWNER_STATE {
    QString path;
    bool open = false;
    QThread* ownerThread = nullptr;
};

class CThreadSqlConnection {
public:
    // Waits up to five seconds for another connection's write lock.
    static constexpr const char* kBusyTimeout = "QSQLITE_BUSY_TIMEOUT=5000";

    CThreadSqlConnection(const SQL_OWNER_STATE& owner, const char* ownerConnection, const char* privatePrefix);
    ~CThreadSqlConnection();
    CThreadSqlConnection(const CThreadSqlConnection&) = delete;
    CThreadSqlConnection& operator=(const CThreadSqlConnection&) = delete;

    // The owner's named connection: opened (or reopened) on `path` by the
    // thread that owns the database, closed and removed again.
    static bool OpenNamed(const char* name, const QString& path);
    static void RemoveNamed(const char* name);

    bool ok() const { return m_db.isValid() && m_db.isOpen(); }
    QSqlDatabase& db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};
