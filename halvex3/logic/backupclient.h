// CClient: the client of the backup program (Vaultron), which does the
// time-plan recording to the backup storage in a process of its own. The
// client starts it beside the program with the user's name and
// "TimeRecord"/"NoTimeRecord", sends it one-line commands, one per connection
// to 127.0.0.1:9800, keeps the registry's backup state (0 not running, 2
// recording by time plan, 3 paused) from the answers, and stops it on quit,
// killing it when it has not ended a minute after the quit command.
//
// The port is not authenticated: a local process that binds it first
// receives the commands.
//
// Threads: the GUI thread only (the watchdog is a timer of that thread).
// Nothing here shows a widget; the main window connects the signals:
// sig_BackStatusChange after every state change; sig_Warning with the
// language key of a warning box titled "System.Prompt":
//   "Tip.Start backup error!" once per failed start,
//   "Tip.The backup progress brake down!" when the program ends by itself;
// and sig_QuitWaiting around Quit's wait, meanwhile showing
//   "Tip.Waite for backup process to quit!".
#pragma once

#include "logic/workertimer.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <cstdint>

class QEventLoop;
class QTcpSocket;

class CClient : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 9800;
    static constexpr int kStartTimeoutMs = 30000;
    static constexpr int kConnectTimeoutMs = 5000;
    // The watchdog kills the program once more than this many seconds have
    // passed since the quit command.
    static constexpr uint32_t kQuitGraceSeconds = 59;

    explicit CClient(QObject* parent = nullptr);
    // Kills a program still running (bounded wait).
    ~CClient() override;

    // Starts the program unless a process object exists; always true. A
    // failed start drops the process object (a later call tries again).
    bool StartProcess(bool timeRecord);
    bool SendStart();
    bool SendPause();
    bool SendRestart();
    // Sends the quit command and waits (running the event loop) until the
    // program has ended, killing it when it outlives the grace time. True
    // when the command was sent; false without a process, or when no
    // connection could be made (the program is then killed at once). The
    // state is 0 afterwards in every case.
    bool Quit();
    bool Connect();
    bool IsConnected() const;
    bool HasProcess() const { return m_process != nullptr; }

    // Default: "Vaultron" in the program's folder.
    void SetProgram(const QString& path);
    // The watchdog's clock and its check period (default 1000 ms).
    void SetClock(WallClock clock);
    void SetWatchdogPeriod(std::chrono::milliseconds period);

signals:
    void sig_BackStatusChange();
    void sig_Warning(const QString& textKey);
    void sig_QuitWaiting(bool waiting);

public slots:
    void slot_sessionOpened();
    void slot_OnDataReceive();
    void slot_OnDisconnect();
    void slot_Finished(int exitCode, QProcess::ExitStatus status);

private:
    bool SendCommand(int code);
    void SetState(int state);
    void WatchdogCheck();
    void DropProcess();
    time_t Now() const;

    QTcpSocket* m_socket = nullptr;
    QProcess* m_process = nullptr;
    bool m_quitting = false;
    bool m_connected = true;
    uint32_t m_stopTime = 0;
    QEventLoop* m_quitLoop = nullptr;

    QString m_program;
    WallClock m_clock;
    std::chrono::milliseconds m_watchdogPeriod{1000};
};
