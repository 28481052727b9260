// The backup-process client against a python3 line server started as the
// backup program (it records every connection's bytes) and against the real
// least Vaultron: the command words, one per connection, the state from the
// answers, quit, the watchdog with an injected clock, failed and broken
// starts.
#include "data/datamanage.h"
#include "logic/backupclient.h"
#include "logic/runtimeregistry.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RuntimeDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

constexpr const char* kServer = R"PY(#!/usr/bin/env python3
import os, socket, sys, time
LOG, READY, ANSWERS, MODE = sys.argv[0] + '.log', sys.argv[0] + '.ready', %ANSWERS%, '%MODE%'
def log(text):
    with open(LOG, 'a') as f:
        f.write(text + '\n')
log('argv ' + ' '.join(sys.argv[1:]))
if MODE == 'die':
    sys.exit(3)
if MODE == 'deaf':
    open(READY, 'w').write(str(os.getpid()))
    time.sleep(120)
    sys.exit(0)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 9800))
s.listen(8)
open(READY, 'w').write(str(os.getpid()))
answers = list(ANSWERS)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    data = b''
    try:
        while not data.endswith(b'\n'):
            b = c.recv(256)
            if not b:
                break
            data += b
        c.sendall((answers.pop(0) if answers else data.decode('latin1')).encode('latin1'))
        # whatever else comes on this connection until the client closes it
        while True:
            b = c.recv(256)
            if not b:
                break
            data += b
    except OSError:
        pass
    c.close()
    log('conn ' + data.hex())
    if data.startswith(b'qprocess::quite\n'):
        if MODE == 'hang':
            s.close()
            while True:
                time.sleep(1)
        sys.exit(0)
)PY";

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the event loop until `pred` holds (bounded).
bool Pump(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool PortOpen()
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), CClient::kPort);
    const bool open = probe.waitForConnected(1000);
    probe.abort();
    return open;
}

class BackupClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataManage::GetInstance()->SetUserName("Velum");
        client = std::make_unique<CClient>();
        QObject::connect(client.get(), &CClient::sig_BackStatusChange, [this] { ++statusSignals; });
        QObject::connect(client.get(), &CClient::sig_Warning,
                         [this](const QString& key) { warnings.push_back(key.toStdString()); });
        QObject::connect(client.get(), &CClient::sig_QuitWaiting, [this](bool w) { waiting.push_back(w); });
    }
    void TearDown() override
    {
        client.reset();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }

    // The line server as the backup program: answers taken in order (then
    // each line echoed); mode "exit" ends after quit, "hang" stays after
    // answering quit, "deaf" never listens, "die" ends at once.
    void UseServer(const std::vector<std::string>& answers, const std::string& mode = "exit")
    {
        if (!HasProgram("python3"))
            HALVEX_PEER_MISSING("python3");
        std::string list = "[";
        for (const auto& a : answers) {
            list += "'";
            for (char c : a)
                list += c == '\n' ? std::string("\\n") : std::string(1, c);
            list += "',";
        }
        list += "]";
        std::string text = kServer;
        text.replace(text.find("%ANSWERS%"), 9, list);
        text.replace(text.find("%MODE%"), 6, mode);
        script = dir.file("backup.py");
        WriteFile(script, text);
        ::fchmodat(AT_FDCWD, script.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
        client->SetProgram(QString::fromStdString(script));
    }
    bool ServerReady()
    {
        return Pump([&] { return !ReadFile(script + ".ready").empty(); });
    }
    pid_t ServerPid() { return static_cast<pid_t>(std::stoi(ReadFile(script + ".ready"))); }
    std::vector<std::string> Log(const std::string& kind)
    {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(script + ".log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind + " ", 0) == 0)
                out.push_back(kind == "conn" ? Unhex(line.substr(5)) : line.substr(kind.size() + 1));
        return out;
    }
    int State() { return CRuntimeRegistry::GetInstance()->m_systemState.nBackupState; }

    using V = std::vector<std::string>;
    TempDir dir;
    std::string script;
    std::unique_ptr<CClient> client;
    int statusSignals = 0;
    V warnings;
    std::vector<bool> waiting;
};

} // namespace

// The exact command words, each on a connection of its own; the socket is
// made only by the first command; quit waits for the program's end.
TEST_F(BackupClient, SendsEachCommandWordOnItsOwnConnection)
{
    UseServer({});
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(client->StartProcess(false));
    EXPECT_EQ(State(), 3);
    EXPECT_TRUE(client->HasProcess());
    ASSERT_TRUE(ServerReady());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(Log("argv"), V{"velum NoTimeRecord"});

    ASSERT_TRUE(client->SendStart());
    ASSERT_TRUE(Pump([&] { return State() == 2; }));
    ASSERT_TRUE(client->SendPause());
    ASSERT_TRUE(Pump([&] { return State() == 3; }));
    // Back to back, before the first answer: still one line per connection.
    ASSERT_TRUE(client->SendRestart());
    ASSERT_TRUE(client->SendStart());
    ASSERT_TRUE(Pump([&] { return State() == 2; }));
    ASSERT_TRUE(Pump([&] { return Log("conn").size() == 4; }));

    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_EQ(Log("conn"), (V{"qprocess::start\n", "qprocess::pause\n", "qprocess::restart\n", "qprocess::start\n",
                              "qprocess::quite\n"}));
    EXPECT_EQ(waiting, (std::vector<bool>{true, false}));
    EXPECT_TRUE(warnings.empty());
    EXPECT_GE(statusSignals, 4);  // start, two answers, quit
}

// What each answer does to the state: start and resume 2, pause 3, another
// command word nothing, a text that is no command word counts as start, and
// two command words read together change nothing.
TEST_F(BackupClient, AnswersSetTheState)
{
    struct Row {
        bool (CClient::*send)();
        const char* answer;
        int state;
    };
    const Row rows[] = {
        {&CClient::SendStart, "qprocess::resum\n", 2},   {&CClient::SendPause, "qprocess::pause\n", 3},
        {&CClient::SendPause, "maybe\n", 2},             {&CClient::SendPause, "qprocess::pause\n", 3},
        {&CClient::SendStart, "qprocess::pause", 2},     {&CClient::SendPause, "qprocess::restart\n", 2},
        {&CClient::SendRestart, "qprocess::pause\n", 3}, {&CClient::SendStart, "qprocess::quite\n", 3},
        // Two words in one read: neither counts.
        {&CClient::SendStart, "qprocess::start\nqprocess::start\n", 3},
        {&CClient::SendPause, "qprocess::resum\nqprocess::pause\n", 3},
    };
    V answers;
    for (const Row& r : rows)
        answers.push_back(r.answer);
    UseServer(answers);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(client->StartProcess(false));
    ASSERT_TRUE(ServerReady());
    size_t n = 0;
    for (const Row& r : rows) {
        ASSERT_TRUE((client.get()->*r.send)()) << n;
        ++n;
        // The server logs a connection once the client has closed it, which
        // it does after handling the answer.
        ASSERT_TRUE(Pump([&] { return Log("conn").size() == n; })) << n;
        EXPECT_EQ(State(), r.state) << r.answer;
    }
    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(State(), 0);
}

// The real least Vaultron: started with time recording, paused and resumed,
// ended by quit (the port is free again).
TEST_F(BackupClient, DrivesTheRealVaultron)
{
    client->SetProgram(QString::fromStdString(RuntimeDir() + "/Vaultron"));
    ASSERT_TRUE(client->StartProcess(true));
    ASSERT_EQ(State(), 2);
    // The first command that finds the port listening.
    ASSERT_TRUE(Pump([&] { return client->SendPause(); }));
    ASSERT_TRUE(Pump([&] { return State() == 3; }));
    ASSERT_TRUE(client->SendStart());
    ASSERT_TRUE(Pump([&] { return State() == 2; }));
    ASSERT_TRUE(client->SendRestart());
    ASSERT_TRUE(client->SendPause());
    ASSERT_TRUE(Pump([&] { return State() == 3; }));
    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_FALSE(PortOpen());
    EXPECT_TRUE(warnings.empty());
}

// A program that answers quit but never ends is killed once more than 59 s
// (of the injected clock) have passed since the quit command, not before.
TEST_F(BackupClient, WatchdogKillsAProgramThatDoesNotEnd)
{
    UseServer({}, "hang");
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(client->StartProcess(true));
    ASSERT_TRUE(ServerReady());
    const pid_t pid = ServerPid();
    const time_t t0 = 1'000'000;
    int calls = 0;
    std::vector<bool> aliveAt59;
    client->SetClock([&]() -> time_t {
        ++calls;
        if (calls == 1)
            return t0;  // the stop time
        if (calls <= 6) {
            aliveAt59.push_back(::kill(pid, 0) == 0);
            return t0 + 59;
        }
        return t0 + 61;
    });
    client->SetWatchdogPeriod(std::chrono::milliseconds(10));
    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(aliveAt59, std::vector<bool>(5, true));
    EXPECT_GE(calls, 7);
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
    EXPECT_EQ(Log("conn"), V{"qprocess::quite\n"});
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_TRUE(warnings.empty());
}

// A program that cannot start warns once per start and leaves the state 0;
// nothing is sent; a later start tries again.
TEST_F(BackupClient, FailedStartWarnsOnce)
{
    client->SetProgram(QString::fromStdString(dir.file("missing/Vaultron")));
    ASSERT_TRUE(client->StartProcess(true));
    EXPECT_EQ(warnings, V{"Tip.Start backup error!"});
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_FALSE(client->SendStart());
    EXPECT_FALSE(client->SendPause());
    EXPECT_FALSE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(warnings.size(), 1u);

    client->SetProgram(QString::fromStdString(RuntimeDir() + "/Vaultron"));
    ASSERT_TRUE(client->StartProcess(false));
    EXPECT_TRUE(client->HasProcess());
    EXPECT_EQ(State(), 3);
    ASSERT_TRUE(Pump([&] { return client->SendStart(); }));
    ASSERT_TRUE(Pump([&] { return State() == 2; }));
    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(warnings.size(), 1u);
}

// A program that ends by itself warns that it broke down; one that never
// listens is killed at once by quit, which then reports the command unsent.
TEST_F(BackupClient, ProgramThatDiesOrNeverListens)
{
    UseServer({}, "die");
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(client->StartProcess(true));
    ASSERT_TRUE(Pump([&] { return State() == 0; }));
    EXPECT_EQ(warnings, V{"Tip.The backup progress brake down!"});
    EXPECT_FALSE(client->HasProcess());

    warnings.clear();
    UseServer({}, "deaf");
    ASSERT_TRUE(client->StartProcess(true));
    ASSERT_TRUE(ServerReady());
    const pid_t pid = ServerPid();
    EXPECT_FALSE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(waiting.empty());
}
