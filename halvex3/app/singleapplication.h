// Keeps one running instance of the program per user. A new start looks for
// a running instance through a local socket named after the application
// name: a plain second start wakes the running one and ends (exit code 123);
// a restart ("-Auto") tells it so and goes on. The first instance listens on
// that name and answers later starts.
#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// The single-instance channel, apart from the application object so that two
// of them can meet inside one process.
class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        FirstInstance,      // nobody answered: this start is the first
        SecondStartEnds,    // plain second start: the running one was woken
        SecondStartGoesOn,  // another instance runs, this start continues
    };

    explicit CInstanceChannel(const QString& serverName, QObject* parent = nullptr);
    ~CInstanceChannel() override;

    // Looks for a running instance and tells it about this start. `args` is
    // the whole command line, program name first.
    Outcome Announce(const QStringList& args);
    // Listens on the server name; a name left over by an ending instance is
    // taken over once. False when the instance runs without a server.
    bool Listen();
    QString FullServerName() const;

    static constexpr int kConnectWaitMs = 500;
    static constexpr int kReadWaitMs = 1000;

signals:
    void resetApp(QString word);

public slots:
    void newLocalSocketConnection();

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};

class CMyApplication : public QApplication {
    Q_OBJECT
public:
    static constexpr int kSecondStartExitCode = 123;

    // Ends the process with exit code 123 on a plain second start.
    CMyApplication(int& argc, char** argv, const QString& appName = QStringLiteral("Halvex3.0"));
    ~CMyApplication() override;

    CInstanceChannel* Channel() const { return m_channel; }

signals:
    void resetApp(QString word);

public slots:
    void newLocalSocketConnection();

private:
    CInstanceChannel* m_channel = nullptr;
};
