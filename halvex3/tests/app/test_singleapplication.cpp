// One running instance per user: two channels meet inside this process, an
// independent client (python3) talks to the listener, and the application
// object itself is started as a child process to see its exit code.
#include "app/singleapplication.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QUuid>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::WaitUntil;

namespace {

// When this test program is started as the child of a test, it is a bare
// application start and nothing else: it builds the application object under
// the given name (exiting 123 if it finds a running instance) and ends with 0.
const bool kChildRan = [] {
    const char* name = std::getenv("HALVEX_SINGLEAPP_CHILD");
    if (!name)
        return false;
    static char prog[] = "halvex3";
    static char autoArg[] = "-Auto";
    static char otherArg[] = "-Other";
    char* argv[3] = {prog, nullptr, nullptr};
    int argc = 1;
    const std::string extra = std::getenv("HALVEX_SINGLEAPP_ARG") ? std::getenv("HALVEX_SINGLEAPP_ARG") : "";
    if (extra == "-Auto")
        argv[argc++] = autoArg;
    else if (!extra.empty())
        argv[argc++] = otherArg;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool listening = false;
    {
        CMyApplication app(argc, argv, QString::fromUtf8(name));
        listening = !app.Channel()->FullServerName().isEmpty();
    }
    std::_Exit(listening ? 7 : 8);  // went on, with or without a server
}();

QString UniqueName()
{
    return QStringLiteral("halvex-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    return WaitUntil([&] {
        QCoreApplication::processEvents();
        return pred();
    }, timeout);
}

// Records the words of every resetApp.
struct WakeLog {
    QStringList words;
    explicit WakeLog(CInstanceChannel* ch)
    {
        QObject::connect(ch, &CInstanceChannel::resetApp, [this](const QString& w) { words << w; });
    }
    int count() const { return int(words.size()); }
};

QStringList Args(std::initializer_list<const char*> extra)
{
    QStringList l{QStringLiteral("halvex3")};
    for (const char* a : extra)
        l << QString::fromUtf8(a);
    return l;
}

} // namespace

TEST(SingleInstance, FirstStartFindsNobodyAndListens)
{
    const QString name = UniqueName();
    CInstanceChannel first(name);
    EXPECT_EQ(first.Announce(Args({})), CInstanceChannel::FirstInstance);
    ASSERT_TRUE(first.Listen());
    EXPECT_FALSE(first.FullServerName().isEmpty());
}

TEST(SingleInstance, SecondStartsWakeOrInformTheRunningOne)
{
    struct Case {
        std::initializer_list<const char*> args;
        CInstanceChannel::Outcome outcome;
        bool wakes;
    };
    const Case cases[] = {
        {{}, CInstanceChannel::SecondStartEnds, true},            // plain second start
        {{"-Auto"}, CInstanceChannel::SecondStartGoesOn, false},  // restart: accepted silently
        {{"-Other"}, CInstanceChannel::SecondStartGoesOn, true},  // nothing sent: wakes with ""
    };
    for (const Case& c : cases) {
        const QString name = UniqueName();
        CInstanceChannel first(name);
        ASSERT_TRUE(first.Listen());
        WakeLog spy(&first);
        {
            CInstanceChannel second(name);
            EXPECT_EQ(second.Announce(Args(c.args)), c.outcome);
        }
        if (!c.wakes) {
            // Connections are served in order: once a plain start that
            // follows has woken the instance, the first one was served too.
            CInstanceChannel(name).Announce(Args({}));
        }
        ASSERT_TRUE(PumpUntil([&] { return spy.count() >= 1; }));
        PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.words.at(0), QString());
    }
}

TEST(SingleInstance, ListenerAnswersAnIndependentClient)
{
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3 missing");
    const QString name = UniqueName();
    CInstanceChannel first(name);
    ASSERT_TRUE(first.Listen());
    WakeLog spy(&first);
    const std::string path = first.FullServerName().toStdString();
    const char* script =
        "import socket,sys\n"
        "for word in sys.argv[2:]:\n"
        "    s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
        "    s.sendall(word.encode()); s.close()\n";
    auto r = RunCommand({"python3", "-c", script, path, "-Auto", "show me", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(PumpUntil([&] { return spy.count() == 2; }));
    EXPECT_EQ(spy.words.at(0), QStringLiteral("show"));  // one word only
    EXPECT_EQ(spy.words.at(1), QStringLiteral("x"));
}

TEST(SingleInstance, LeftOverNameIsTakenOver)
{
    const QString name = UniqueName();
    // A stale socket file of an instance that ended without cleaning up.
    QLocalServer stale;
    ASSERT_TRUE(stale.listen(name));
    const QString path = stale.fullServerName();
    stale.close();
    ASSERT_FALSE(QFile::exists(path));
    ASSERT_EQ(RunCommand({"python3", "-c",
                          "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])",
                          path.toStdString()}).exitCode, 0);
    ASSERT_TRUE(QFile::exists(path));

    CInstanceChannel next(name);
    EXPECT_EQ(next.Announce(Args({})), CInstanceChannel::FirstInstance);
    EXPECT_TRUE(next.Listen());
}

TEST(SingleInstance, ApplicationEndsWith123OnAPlainSecondStart)
{
    const QString name = UniqueName();
    CInstanceChannel first(name);
    ASSERT_TRUE(first.Listen());
    WakeLog spy(&first);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string env = "HALVEX_SINGLEAPP_CHILD=" + name.toStdString();

    auto plain = RunCommand({"/usr/bin/env", env, self});
    EXPECT_EQ(plain.exitCode, CMyApplication::kSecondStartExitCode) << plain.output;
    ASSERT_TRUE(PumpUntil([&] { return spy.count() == 1; }));

    auto restart = RunCommand({"/usr/bin/env", env, "HALVEX_SINGLEAPP_ARG=-Auto", self});
    EXPECT_EQ(restart.exitCode, 7) << restart.output;  // went on and took over the name
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(spy.count(), 1);

    // With nobody listening any more, a plain start is the first instance.
    auto alone = RunCommand({"/usr/bin/env", env, self});
    EXPECT_EQ(alone.exitCode, 7) << alone.output;
}
