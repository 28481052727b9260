// The backup-process client with the real recording Vaultron in a prepared
// installation and devsim as the camera: the states and their signal for
// start, pause and resume, each answer closing its connection, a restart
// taking up a changed plan while keeping the state, quit, and a program
// killed from outside.
#include "data/datamanage.h"
#include "logic/backupclient.h"
#include "logic/runtimeregistry.h"

#include "vaultron_rig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <dirent.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::WriteFile;
using namespace vaultron_rig;

namespace {

// Runs the event loop until `pred` holds (bounded).
bool Pump(const std::function<bool()>& pred, int timeoutMs = 15000)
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

// The process running `program`, found by its command line; 0 when none.
pid_t FindProcess(const std::string& program)
{
    DIR* proc = ::opendir("/proc");
    pid_t found = 0;
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string cmdline = ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) == 0) {
            found = pid;
            break;
        }
    }
    if (proc)
        ::closedir(proc);
    return found;
}

class BackupWithVaultron : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataManage::GetInstance()->SetUserName("velum");
        client = std::make_unique<CClient>();
        client->SetProgram(QString::fromStdString(install.Program()));
        QObject::connect(client.get(), &CClient::sig_BackStatusChange, [this] { ++statusSignals; });
        QObject::connect(client.get(), &CClient::sig_Warning,
                         [this](const QString& key) { warnings.push_back(key.toStdString()); });
    }
    void TearDown() override
    {
        client.reset();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
    }
    int State() { return CRuntimeRegistry::GetInstance()->m_systemState.nBackupState; }
    size_t Count(const std::string& part)
    {
        const auto files = install.Files();
        return size_t(std::count_if(files.begin(), files.end(),
                                    [&](const std::string& f) { return f.find(part) != std::string::npos; }));
    }
    // Sends with `send` once the program listens; true when the state then
    // becomes `state` with one more signal and the answer's connection closed.
    bool Step(bool (CClient::*send)(), int state)
    {
        const int before = statusSignals;
        if (!Pump([&] { return (client.get()->*send)(); }))
            return false;
        return Pump([&] { return State() == state && statusSignals == before + 1 && !client->IsConnected(); });
    }

    Installation install;
    std::unique_ptr<CClient> client;
    int statusSignals = 0;
    std::vector<std::string> warnings;
};

} // namespace

TEST_F(BackupWithVaultron, StatesSignalsRestartAndQuit)
{
    Devsim devsim(install.dir.path());
    ASSERT_TRUE(devsim.Start());
    install.WriteDevices(devsim.quorPort);
    WriteFile(install.user + "/backup.xml", Installation::Plan(15, {{1, 0, 2}}));
    WriteFile(install.user + "/backupPeriod.xml", Installation::Periods(true));

    ASSERT_TRUE(client->StartProcess(false));
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(statusSignals, 1);
    ASSERT_TRUE(Step(&CClient::SendStart, 2));
    ASSERT_TRUE(Pump([&] { return Count("Gate_1_1_") == 1; }));
    ASSERT_TRUE(Step(&CClient::SendPause, 3));
    ASSERT_TRUE(Step(&CClient::SendStart, 2));
    ASSERT_TRUE(Pump([&] { return Count("Gate_1_1_") == 2; }));

    // Restart with channel 1 in the plan instead: the recorded channel
    // changes, the state stays, no signal.
    WriteFile(install.user + "/backup.xml", Installation::Plan(15, {{1, 1, 2}}));
    const int before = statusSignals;
    ASSERT_TRUE(client->SendRestart());
    ASSERT_TRUE(Pump([&] { return Count("Gate_1_2_") == 1 && !client->IsConnected(); }));
    EXPECT_EQ(Count("Gate_1_1_"), 2u);
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(statusSignals, before);
    const auto r = halvex::test::RunCommand(
        {"sqlite3", install.IndexFile(), "SELECT count(*) FROM TimeRecord WHERE channelNo=0 AND recordType=3"});
    if (HasProgram("sqlite3")) {
        EXPECT_EQ(r.output, "2\n");  // both closed files of channel 0 indexed
    }

    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(client->HasProcess());
    EXPECT_FALSE(CommandPortOpen());
    EXPECT_TRUE(warnings.empty());
}

// Killed from outside: the breakdown warning, state 0, and a later start
// starts it again.
TEST_F(BackupWithVaultron, KilledProgramWarnsOfTheBreakdown)
{
    ASSERT_TRUE(client->StartProcess(true));
    EXPECT_EQ(State(), 2);
    ASSERT_TRUE(Pump([&] { return client->SendStart(); }));
    ASSERT_TRUE(Pump([&] { return !client->IsConnected(); }));
    const pid_t pid = FindProcess(install.Program());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(Pump([&] { return State() == 0 && !client->HasProcess(); }));
    EXPECT_EQ(warnings, std::vector<std::string>{"Tip.The backup progress brake down!"});

    ASSERT_TRUE(client->StartProcess(false));
    EXPECT_EQ(State(), 3);
    ASSERT_TRUE(Step(&CClient::SendStart, 2));
    EXPECT_TRUE(client->Quit());
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(warnings.size(), 1u);
}
