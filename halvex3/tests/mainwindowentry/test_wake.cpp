// A plain second start brings the running program's window back from the task
// bar. The single-instance application object can exist once per process and
// the test program already has its own, so the check runs in a child start of
// this program: it builds the application, a minimised window and a real
// second start through the instance channel, and reports by exit code.
#include "app/mainwindowentry.h"
#include "app/singleapplication.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <QCoreApplication>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <string>

using halvex::test::RunCommand;
using halvex::test::WaitUntil;

namespace {

enum ChildExit { kRestored = 20, kStayedMinimised = 21, kNotMinimised = 22, kNoServer = 23 };

// Child: HALVEX_WAKE_CHILD holds the instance name, HALVEX_WAKE_CONNECT says
// whether the window is connected to the wake-up.
const bool kChildRan = [] {
    const char* name = std::getenv("HALVEX_WAKE_CHILD");
    if (!name)
        return false;
    const bool connect = std::string(std::getenv("HALVEX_WAKE_CONNECT") ? std::getenv("HALVEX_WAKE_CONNECT") : "") == "1";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char prog[] = "halvex3";
    char* argv[2] = {prog, nullptr};
    int argc = 1;
    int code = kNoServer;
    {
        CMyApplication app(argc, argv, QString::fromUtf8(name));
        if (!app.Channel()->FullServerName().isEmpty()) {
            QWidget window;
            if (connect)
                BringBackOnWake(&app, &window);
            window.showMinimized();
            QCoreApplication::processEvents();
            if (!window.isMinimized()) {
                code = kNotMinimised;
            } else {
                bool woken = false;
                QObject::connect(app.Channel(), &CInstanceChannel::resetApp, [&woken] { woken = true; });
                // The second start is the same step a new program start takes.
                CInstanceChannel second(QString::fromUtf8(name));
                second.Announce({QStringLiteral("halvex3")});
                // The wake word itself arriving is the positive control: the
                // window's state is judged only after it was delivered.
                WaitUntil([&] {
                    QCoreApplication::processEvents();
                    return woken;
                }, std::chrono::seconds(5));
                QCoreApplication::processEvents();
                code = !woken ? kNoServer : window.isMinimized() ? kStayedMinimised : kRestored;
            }
        }
    }
    std::_Exit(code);
}();

int RunChild(bool connect)
{
    const std::string name =
        "halvex-wake-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const auto r = RunCommand({"/usr/bin/env", "HALVEX_WAKE_CHILD=" + name,
                               std::string("HALVEX_WAKE_CONNECT=") + (connect ? "1" : "0"), self},
                              {}, std::chrono::seconds(30));
    return r.exitCode;
}

} // namespace

TEST(WakeOnSecondStart, MinimisedWindowComesBackOnlyWhenConnected)
{
    EXPECT_EQ(RunChild(true), kRestored);
    // Without the connection the same wake-up leaves the window minimised:
    // the restore above is the connection's doing.
    EXPECT_EQ(RunChild(false), kStayedMinimised);
}
