// The program entry: its start order, the cancelled login, the restart after
// exit code 773, and the crash report of a child killed by a fatal signal.
#include "testsupport.h"

#include "data/datapaths.h"
#include "app/crashhandler.h"
#include "base/language.h"
#include "app/programentry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QThread>

#include <signal.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

struct EntryRun {
    TempDir tmp;
    std::vector<std::string> steps;
    std::vector<std::pair<QString, QStringList>> started;
    bool windowBuilt = false;
    QString styleAtLogin;
    QString nameAtLogin;
    QString languageAtApplication;

    halvex3::PROGRAM_ENTRY Entry(int loginResult, int exitCode)
    {
        std::filesystem::create_directories(tmp.file("bin"));
        std::filesystem::create_directories(tmp.file("User"));
        std::filesystem::create_directories(tmp.file("Resources"));
        std::filesystem::create_directories(tmp.file("Language"));
        WriteFile(tmp.file("Resources/Style.conf"), "QWidget{color:red;}\n");
        WriteFile(tmp.file("Language/Test.ini"), "[Info]\nLanguage=Testish\n[String]\nTab.Monitor=Watch\n");
        WriteFile(tmp.file("User/Config.ini"), "[Basic]\nLanguage=Testish\n");
        halvex3::PROGRAM_ENTRY e;
        e.programFolder = [this] { return QString::fromStdString(tmp.file("bin")); };
        e.createApplication = [this](int&, char**) {
            languageAtApplication = Text("Tab.Monitor");
            return qApp;
        };
        e.ownsApplication = false;
        e.installCrashHandler = false;
        e.login = [this, loginResult] {
            styleAtLogin = qApp->styleSheet();
            nameAtLogin = QCoreApplication::applicationName();
            return loginResult;
        };
        e.openMainWindow = [this](CLanguageManage*, QApplication*) {
            windowBuilt = true;
            return std::make_unique<QObject>();
        };
        e.exec = [exitCode](QApplication*) { return exitCode; };
        e.startDetached = [this](const QString& program, const QStringList& args) {
            started.emplace_back(program, args);
            return true;
        };
        e.trace = [this](const char* step) { steps.push_back(step); };
        return e;
    }
};

int RunEntry(const halvex3::PROGRAM_ENTRY& e)
{
    char arg0[] = "Halvex3";
    char* argv[] = {arg0, nullptr};
    const QString oldName = QCoreApplication::applicationName();
    const QString oldStyle = qApp->styleSheet();
    const int code = halvex3::RunProgram(1, argv, e);
    QCoreApplication::setApplicationName(oldName);
    qApp->setStyleSheet(oldStyle);
    halvex3::SetProgramDir({});
    return code;
}

} // namespace

TEST(ProgramEntry, StartsInOrderAndRestartsOnlyAfter773)
{
    struct Case {
        int exitCode;
        size_t restarts;
    };
    for (const Case& c : {Case{773, 1}, Case{0, 0}, Case{5, 0}}) {
        SCOPED_TRACE(c.exitCode);
        EntryRun run;
        EXPECT_EQ(RunEntry(run.Entry(1, c.exitCode)), c.exitCode);
        std::vector<std::string> order = {"language", "ddns", "application", "crash-handler", "name", "style",
                                          "language-manager", "login", "main-window", "event-loop"};
        if (c.restarts)
            order.push_back("restart");
        EXPECT_EQ(run.steps, order);
        // The language was current before the application object existed.
        EXPECT_EQ(run.languageAtApplication, "Watch");
        EXPECT_EQ(run.nameAtLogin, "Halvex3.0");
        const QString rule = QStringLiteral("QDialog#LoginDialog{background-image:url(%1/../Resources/loginDlg_back.png);}")
                                 .arg(QString::fromStdString(run.tmp.file("bin")));
        EXPECT_EQ(run.styleAtLogin, "QWidget{color:red;}\n" + rule);
        EXPECT_TRUE(run.windowBuilt);
        ASSERT_EQ(run.started.size(), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(run.started[0].first, QCoreApplication::applicationFilePath());
            EXPECT_EQ(run.started[0].second, QStringList{"-Auto"});
        }
    }
}

TEST(ProgramEntry, CancelledLoginEndsWithZeroAndNoWindow)
{
    EntryRun run;
    EXPECT_EQ(RunEntry(run.Entry(0, 773)), 0);
    EXPECT_FALSE(run.windowBuilt);
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.steps.back(), "login");
}

TEST(ProgramEntry, MissingStyleFileLeavesOnlyTheLoginRule)
{
    TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("bin"));
    EXPECT_EQ(halvex3::LoadStyleSheet(folder),
              QStringLiteral("QDialog#LoginDialog{background-image:url(%1/../Resources/loginDlg_back.png);}").arg(folder));
}

TEST(ProgramEntry, TheShippedStyleSheetIsBesideTheProgram)
{
    const QString style = halvex3::LoadStyleSheet(QString::fromStdString(halvex::test::RuntimeDir()));
    EXPECT_TRUE(style.startsWith("QWidget{")) << style.left(80).toStdString();
    EXPECT_TRUE(style.endsWith("loginDlg_back.png);}"));
    EXPECT_TRUE(std::filesystem::exists(halvex::test::RuntimeDir() + "/../Resources/loginDlg_back.png"));
    EXPECT_TRUE(std::filesystem::exists(halvex::test::RuntimeDir() + "/../Resources/NVRLogoText_English.png"));
}

TEST(ProgramEntry, RestartStartsExactlyOneDetachedProcessWithTheSingleArgumentAuto)
{
    TempDir tmp;
    const std::string script = tmp.file("program.sh");
    const std::string log = tmp.file("started.log");
    // Writes its argument count and arguments, one line per start.
    WriteFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" + log + "'\n");
    ::fchmodat(AT_FDCWD, script.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    ASSERT_TRUE(halvex3::StartRestarted(QString::fromStdString(script)));
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return std::filesystem::exists(log) && !ReadFile(log).empty(); }));
    EXPECT_EQ(ReadFile(log), "1|-Auto\n");
}

TEST(ProgramEntry, ExecutableFolderIsTheFolderOfTheRunningProgram)
{
    EXPECT_EQ(halvex3::ExecutableFolder(), QCoreApplication::applicationDirPath());
}

// A child installs the handler in its own folder and is killed by the signal
// (or faults); the report replaces an older, longer one and the child still
// ends by that signal. The fault is a store into a page without access: a
// null store would be stopped by the undefined-behaviour sanitizer before
// any signal, while this one reaches the handler in every build.
TEST(CrashHandler, FatalSignalLeavesTestDmpAndEndsByTheSignal)
{
    struct Case {
        int sig;
        bool fault;  // a real invalid access instead of a signal from outside
        const char* name;
    };
    for (const Case& c : {Case{SIGSEGV, false, "SIGSEGV (11)"}, Case{SIGABRT, false, "SIGABRT (6)"},
                          Case{SIGSEGV, true, "SIGSEGV (11)"}, Case{SIGFPE, false, "SIGFPE (8)"}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string report = tmp.file("Test.dmp");
        WriteFile(report, std::string(20000, 'x'));
        void* closed = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(closed, MAP_FAILED);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            if (chdir(tmp.path().c_str()) != 0)
                _exit(90);
            halvex3::InstallCrashHandler();
            if (write(ready[1], "r", 1) != 1)
                _exit(91);
            if (c.fault)
                *static_cast<volatile int*>(closed) = 1;
            for (int i = 0; i < 3000; ++i)
                usleep(10000);
            _exit(92);
        }
        munmap(closed, 4096);
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        if (!c.fault)
            kill(child, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        const std::string text = ReadFile(report);
        EXPECT_EQ(text.rfind(std::string("Signal: ") + c.name + "\n", 0), 0u) << text.substr(0, 200);
        EXPECT_NE(text.find("\nThread: "), std::string::npos);
        EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
        EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos);  // the older, longer report is gone
        EXPECT_LT(text.size(), 20000u);
        struct stat st{};
        ASSERT_EQ(stat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.fault) {
            std::ostringstream address;
            address << "\nAddress: 0x" << std::hex << reinterpret_cast<uintptr_t>(closed) << "\n";
            EXPECT_NE(text.find(address.str()), std::string::npos) << text.substr(0, 200);
        } else {
            EXPECT_NE(text.find("\nSent by process: " + std::to_string(getpid()) + "\n"), std::string::npos);
        }
    }
}

// A report named by a link (to a file elsewhere, e.g. a system file) is
// written through it, and the file it points at keeps its mode: run as root,
// a mode change through the link would reach any file of the system.
TEST(CrashHandler, AReportThroughALinkKeepsTheModeOfItsTarget)
{
    TempDir tmp;
    const std::string target = tmp.file("elsewhere.log");
    WriteFile(target, "");
    ASSERT_EQ(::fchmodat(AT_FDCWD, target.c_str(), 0644, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(mkdir(tmp.file("bin").c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), tmp.file("bin/Test.dmp").c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(tmp.file("bin").c_str()) != 0)
            _exit(90);
        halvex3::InstallCrashHandler();
        raise(SIGABRT);
        _exit(92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(ReadFile(target).rfind("Signal: SIGABRT (6)\n", 0), 0u);
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

namespace {

// Recurses until the thread's stack is gone; the frame's use after the call
// keeps the compiler from turning it into a loop.
int Overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth < 0)
        return 0;
    return Overflow(depth + 1) + frame[0];
}

} // namespace

// A stack overflow on a thread other than the one that installed the handler
// still leaves the report: each thread started by a standard thread or a
// QThread runs the handler on its own alternate stack.
TEST(CrashHandler, StackOverflowOnAWorkerThreadLeavesTestDmp)
{
    struct Case {
        const char* kind;
        bool qthread;
    };
    for (const Case& c : {Case{"std::thread", false}, Case{"QThread", true}}) {
        SCOPED_TRACE(c.kind);
        TempDir tmp;
        const std::string report = tmp.file("Test.dmp");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(tmp.path().c_str()) != 0)
                _exit(90);
            halvex3::InstallCrashHandler();
            volatile int start = 1;
            if (c.qthread) {
                std::unique_ptr<QThread> t(QThread::create([&] { Overflow(start); }));
                t->start();
                t->wait();
            } else {
                std::thread t([&] { Overflow(start); });
                t.join();
            }
            _exit(92);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const std::string text = ReadFile(report);
        EXPECT_EQ(text.rfind("Signal: SIGSEGV (11)\n", 0), 0u) << text.substr(0, 200);
        EXPECT_NE(text.find("\nThread: "), std::string::npos);
        EXPECT_EQ(text.find("\nThread: " + std::to_string(child) + "\n"), std::string::npos)
            << "reported from the main thread, not the worker";
        EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
    }
}

// Every text key the main window and the entry show is in each shipped
// language file.
TEST(LanguageFiles, HoldEveryKeyOfTheMainWindow)
{
    const char* keys[] = {"Tab.Monitor",      "Tab.Playback",   "Tab.UserManage", "Tab.DeviceManage",
                          "Tab.Business",     "Tab.SystemManage", "Tab.FullScreen", "Tab.ExitFullScreen",
                          "Tip.Login System", "System.Prompt",  "Tip.Can't find the user!", "OK"};
    for (const char* file : {"English.ini", "Chinese.ini"}) {
        const std::string text = ReadFile(halvex::test::SourceDir() + "/halvex3/resources/Language/" + file);
        for (const char* key : keys)
            EXPECT_NE(text.find("\n" + std::string(key) + "="), std::string::npos) << file << " " << key;
    }
}
