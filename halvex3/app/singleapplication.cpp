#include "app/singleapplication.h"

#include <QAbstractSocket>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>

#include <cstdlib>

namespace {
constexpr QLatin1String kAutoArg("-Auto");
// A word sent by another start is short; anything longer is not ours.
constexpr qint64 kMaxWordBytes = 256;
}

CInstanceChannel::CInstanceChannel(const QString& serverName, QObject* parent)
    : QObject(parent), m_name(serverName)
{
}

CInstanceChannel::~CInstanceChannel() = default;

CInstanceChannel::Outcome CInstanceChannel::Announce(const QStringList& args)
{
    QLocalSocket probe;
    probe.connectToServer(m_name, QIODevice::ReadWrite);
    if (!probe.waitForConnected(kConnectWaitMs))
        return FirstInstance;

    if (args.size() < 2) {
        // The running instance shows its window once it sees the empty word.
        QTextStream out(&probe);
        out << QString();
        out.flush();
        probe.flush();
        probe.disconnectFromServer();
        return SecondStartEnds;
    }
    for (const QString& a : args) {
        if (a == kAutoArg) {
            QTextStream out(&probe);
            out << args.last();
            out.flush();
            probe.flush();
        }
    }
    if (probe.bytesToWrite() > 0)
        probe.waitForBytesWritten(kConnectWaitMs);
    probe.disconnectFromServer();
    return SecondStartGoesOn;
}

bool CInstanceChannel::Listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Only the same user's starts may wake or command this instance.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this,
                &CInstanceChannel::newLocalSocketConnection);
    }
    if (m_server->isListening())
        return true;
    if (m_server->listen(m_name))
        return true;
    // A name still taken by an ending instance: remove its file (when there
    // is one) and try once more.
    if (m_server->serverError() == QAbstractSocket::AddressInUseError &&
        QLocalServer::removeServer(m_name))
        return m_server->listen(m_name);
    return false;
}

QString CInstanceChannel::FullServerName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void CInstanceChannel::newLocalSocketConnection()
{
    if (!m_server)
        return;
    QLocalSocket* conn = m_server->nextPendingConnection();
    if (!conn)
        return;
    if (conn->bytesAvailable() == 0)
        conn->waitForReadyRead(kReadWaitMs);
    const QByteArray bytes = conn->read(kMaxWordBytes);
    QString text = QString::fromUtf8(bytes);
    QTextStream in(&text, QIODevice::ReadOnly);
    QString word;
    in >> word;
    if (word != kAutoArg)
        emit resetApp(word);
    delete conn;
}

CMyApplication::CMyApplication(int& argc, char** argv, const QString& appName)
    : QApplication(argc, argv)
{
    setApplicationName(appName);
    m_channel = new CInstanceChannel(applicationName(), this);
    connect(m_channel, &CInstanceChannel::resetApp, this, &CMyApplication::resetApp);

    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (m_channel->Announce(args) == CInstanceChannel::SecondStartEnds) {
        // Nothing of this instance is to run; leave before any window exists.
        std::_Exit(kSecondStartExitCode);
    }
    m_channel->Listen();
}

CMyApplication::~CMyApplication() = default;

void CMyApplication::newLocalSocketConnection()
{
    m_channel->newLocalSocketConnection();
}
