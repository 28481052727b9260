#include "logic/backupclient.h"

#include "data/datamanage.h"
#include "logic/runtimeregistry.h"
#include "base/globalfunc.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr const char* kStartError = "Tip.Start backup error!";
constexpr const char* kBrokeDown = "Tip.The backup progress brake down!";
// How long a killed program may take to be reaped (it cannot refuse).
constexpr int kKillWaitMs = 5000;

std::atomic<int32_t>& BackupState()
{
    return CRuntimeRegistry::GetInstance()->m_systemState.nBackupState;
}

// Two or more command words read at once answer no command in particular:
// they change nothing (a text that is no command word at all still counts
// as start).
bool SeveralWords(const QString& text)
{
    if (!text.endsWith(QLatin1Char('\n')))
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return false;
    for (const QString& line : lines) {
        int code = -1;
        ParseBackupCommand(line + QLatin1Char('\n'), &code);
        if (code < 0)
            return false;
    }
    return true;
}

} // namespace

CClient::CClient(QObject* parent) : QObject(parent), m_clock(SystemWallClock()) {}

CClient::~CClient()
{
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(kKillWaitMs);
        }
    }
}

void CClient::SetProgram(const QString& path)
{
    m_program = path;
}

void CClient::SetClock(WallClock clock)
{
    m_clock = clock ? std::move(clock) : SystemWallClock();
}

void CClient::SetWatchdogPeriod(std::chrono::milliseconds period)
{
    m_watchdogPeriod = period;
}

time_t CClient::Now() const
{
    return m_clock();
}

void CClient::SetState(int state)
{
    BackupState() = state;
}

bool CClient::StartProcess(bool timeRecord)
{
    m_quitting = false;
    if (m_process)
        return true;
    const QStringList args{CDataManage::GetInstance()->GetUserName(),
                           timeRecord ? QStringLiteral("TimeRecord") : QStringLiteral("NoTimeRecord")};
    const QString program =
        m_program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/Vaultron") : m_program;

    m_process = new QProcess(this);
    // Its error reports reach the program's own stderr.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::finished, this, &CClient::slot_Finished);
    m_process->start(program, args, QIODevice::ReadWrite);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        // Dropped, so that a later start tries again.
        DropProcess();
        emit sig_Warning(QString::fromLatin1(kStartError));
        return true;
    }
    SetState(timeRecord ? 2 : 3);
    emit sig_BackStatusChange();

    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 0);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        connect(m_socket, &QTcpSocket::readyRead, this, &CClient::slot_OnDataReceive);
        connect(m_socket, &QTcpSocket::disconnected, this, &CClient::slot_OnDisconnect);
    }
    return true;
}

void CClient::DropProcess()
{
    if (!m_process)
        return;
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
    m_process->deleteLater();
    m_process = nullptr;
}

bool CClient::SendStart()
{
    return SendCommand(BACKUP_START);
}

bool CClient::SendPause()
{
    return SendCommand(BACKUP_PAUSE);
}

bool CClient::SendRestart()
{
    return SendCommand(BACKUP_RESTART);
}

bool CClient::Connect()
{
    if (!m_socket)
        return false;
    // A connection still open waits for the answer to an earlier command:
    // it is closed after its line has gone out (the program reads one line
    // per connection, so a second line on it would be lost).
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState
            && !m_socket->waitForDisconnected(kConnectTimeoutMs))
            m_socket->abort();
    }
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), kPort, QIODevice::ReadWrite);
    if (!m_socket->waitForConnected(kConnectTimeoutMs)) {
        m_socket->abort();
        return false;
    }
    m_connected = true;
    return true;
}

bool CClient::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_connected;
}

void CClient::slot_sessionOpened()
{
    Connect();
}

bool CClient::SendCommand(int code)
{
    QString line;
    GetBackupCommand(code, &line);
    // Without a socket the program was never started: nothing is sent, and
    // that is not reported as sent.
    if (!m_socket)
        return false;
    // Always a connection of its own.
    if (!Connect())
        return false;
    if (m_socket->write(line.toLatin1()) < 0)
        return false;
    m_socket->flush();
    return true;
}

void CClient::slot_OnDataReceive()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        socket = m_socket;
    if (!socket)
        return;
    const QString text = QString::fromLatin1(socket->readAll());
    int code = BACKUP_START;  // an answer that is no command word counts as start
    if (SeveralWords(text))
        code = -1;
    else
        ParseBackupCommand(text, &code);
    bool changed = false;
    if (code == BACKUP_START || code == BACKUP_RESUME) {
        SetState(2);
        changed = true;
    } else if (code == BACKUP_PAUSE) {
        SetState(3);
        changed = true;
    }
    // Every answer ends its connection; the next command connects again.
    socket->close();
    if (changed)
        emit sig_BackStatusChange();
}

void CClient::slot_OnDisconnect()
{
    if (m_socket)
        m_socket->close();
    m_connected = false;
}

void CClient::slot_Finished(int, QProcess::ExitStatus)
{
    if (!m_process)
        return;
    SetState(0);
    const bool expected = m_quitting || CRuntimeRegistry::GetInstance()->m_systemState.bCloseRequested.load() != 0;
    if (!m_quitting) {
        disconnect(m_process, nullptr, this, nullptr);
        m_process->deleteLater();
        m_process = nullptr;
    }
    emit sig_BackStatusChange();
    if (m_quitLoop)
        m_quitLoop->quit();
    if (!expected)
        emit sig_Warning(QString::fromLatin1(kBrokeDown));
}

void CClient::WatchdogCheck()
{
    if (static_cast<uint32_t>(Now()) - m_stopTime <= kQuitGraceSeconds)
        return;
    if (BackupState() == 0 || !m_process)
        return;
    m_quitting = true;
    m_process->kill();
    // SIGKILL cannot be refused: the wait ends with the finished signal,
    // which ends Quit's loop.
    m_process->waitForFinished(kKillWaitMs);
}

bool CClient::Quit()
{
    m_quitting = true;
    if (!m_process) {
        SetState(0);
        emit sig_BackStatusChange();
        return false;
    }
    if (!SendCommand(BACKUP_QUIT)) {
        DropProcess();
        SetState(0);
        emit sig_BackStatusChange();
        return false;
    }
    m_stopTime = static_cast<uint32_t>(Now());
    emit sig_QuitWaiting(true);
    {
        QEventLoop loop;
        QTimer watchdog;
        watchdog.setInterval(int(m_watchdogPeriod.count()));
        connect(&watchdog, &QTimer::timeout, this, [this] { WatchdogCheck(); });
        m_quitLoop = &loop;
        watchdog.start();
        if (m_process->state() != QProcess::NotRunning)
            loop.exec();
        m_quitLoop = nullptr;
    }
    emit sig_QuitWaiting(false);
    DropProcess();
    SetState(0);
    emit sig_BackStatusChange();
    return true;
}
