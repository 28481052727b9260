#include "data/threadsqlconnection.h"

#include "data/datapaths.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<int> g_connectionSerial{0};

} // namespace

CThreadSqlConnection::CThreadSqlConnection(const SQL_OWNER_STATE& owner, const char* ownerConnection,
                                           const char* privatePrefix)
{
    if (!owner.open)
        return;
    if (QThread::currentThread() == owner.ownerThread) {
        m_db = QSqlDatabase::database(QString::fromLatin1(ownerConnection), false);
        return;
    }
    m_name = QStringLiteral("%1-%2").arg(QString::fromLatin1(privatePrefix)).arg(g_connectionSerial.fetch_add(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(owner.path);
    m_db.setConnectOptions(QString::fromLatin1(kBusyTimeout));
    m_db.open();
}

bool CThreadSqlConnection::OpenNamed(const char* name, const QString& path)
{
    const QString connection = QString::fromLatin1(name);
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false)
                                                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QString::fromLatin1(kBusyTimeout));
    if (path.isEmpty())
        return false;
    // SQLite keeps the mode of a database it finds and gives its journals that
    // mode; left to itself it would create the file readable by others, and
    // an earlier installation's file would stay as open as it was.
    if (path != QLatin1String(":memory:"))
        halvex3::CreatePrivateFile(path);
    return db.open();
}

void CThreadSqlConnection::RemoveNamed(const char* name)
{
    const QString connection = QString::fromLatin1(name);
    if (!QSqlDatabase::contains(connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

CThreadSqlConnection::~CThreadSqlConnection()
{
    if (m_name.isEmpty())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}
