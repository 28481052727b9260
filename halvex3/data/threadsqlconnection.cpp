#include "data/threadsqlconnection.h"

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

CThreadSqlConnection::~CThreadSqlConnection()
{
    if (m_name.isEmpty())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}
