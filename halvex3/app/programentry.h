// The program's start-up order and its end: language and DDNS settings before
// the application object, the single-instance check, the crash handler, the
// application name, the style sheet, the language manager, the login, the
// main window with its restored layout, the event loop, and a detached new
// start after the restart exit code.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QApplication;
class QObject;
class CLanguageManage;

namespace halvex3 {

inline constexpr int kRestartExitCode = 773;
inline constexpr char kApplicationName[] = "Halvex3.0";
inline constexpr char kRestartArgument[] = "-Auto";

struct PROGRAM_ENTRY {
    // Builds the main window, shows it and restores the saved live layout;
    // the object lives until the event loop has ended. Required.
    std::function<std::unique_ptr<QObject>(CLanguageManage* manager, QApplication* app)> openMainWindow;

    // Replaceable steps (tests). Empty: the program's own.
    std::function<QString()> programFolder;                  // folder of /proc/self/exe
    std::function<QApplication*(int& argc, char** argv)> createApplication;  // the single-instance application
    bool ownsApplication = true;                             // deleted at the end
    std::function<int()> login;                              // 1 when a user logged in
    std::function<int(QApplication* app)> exec;              // the event loop
    std::function<bool(const QString& program, const QStringList& args)> startDetached;
    std::function<void(const char* step)> trace;             // each step's name as it starts
    bool installCrashHandler = true;
};

// The folder of the running executable (from /proc/self/exe); empty when it
// cannot be read.
QString ExecutableFolder();

// The style sheet of the application: ../Resources/Style.conf of the program
// folder (missing: nothing) followed by the login dialog's background rule.
QString LoadStyleSheet(const QString& programFolder);

// Starts `program` detached with the single argument "-Auto"; false when it
// could not be started.
bool StartRestarted(const QString& program,
                    const std::function<bool(const QString&, const QStringList&)>& startDetached = {});

// Runs the program; its exit code (0 when no user logged in).
int RunProgram(int argc, char** argv, const PROGRAM_ENTRY& entry);

} // namespace halvex3
