/*
 * Drives the program from its start to its end. RunProgram walks fixed steps and names each one to
 * the optional trace. Several of these steps can be replaced through PROGRAM_ENTRY; an empty
 * member falls back to the helpers defined here. The folder found first feeds both the language
 * files and the style sheet. The login result gates the window and the event loop.
 */
#include "app/programentry.h"

#include "data/datapaths.h"
#include "logic/ddnslookup.h"
#include "app/crashhandler.h"
#include "base/language.h"
#include "app/logindialog.h"
#include "app/singleapplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <unistd.h>

#include <climits>

namespace halvex3 {

QString ExecutableFolder()
{
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    // A failed read (-1) or an empty link gives an empty folder.
    if (n <= 0)
        return {};
    // readlink writes no terminator, so the spare byte holds the one added after the n bytes read.
    path[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(path, int(n))).absolutePath();
}

QString LoadStyleSheet(const QString& programFolder)
{
    QString style;
    // The path is not normalised: "/x/bin" gives "/x/bin/../Resources/Style.conf".
    QFile file(QDir(programFolder).absoluteFilePath(QStringLiteral("../Resources/Style.conf")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        style = in.readAll();
        file.close();
    }
    // The login rule is appended last, so it also applies when the file is missing.
    style += QStringLiteral("QDialog#LoginDialog{background-image:url(%1/../Resources/loginDlg_back.png);}")
                 .arg(programFolder);
    return style;
}

bool StartRestarted(const QString& program,
                    const std::function<bool(const QString&, const QStringList&)>& startDetached)
{
    // With "-Auto" on its command line, the new process goes on past the single-instance check
    // even while this one still listens.
    const QStringList args{QString::fromLatin1(kRestartArgument)};
    if (startDetached)
        return startDetached(program, args);
    return QProcess::startDetached(program, args);
}

int RunProgram(int argc, char** argv, const PROGRAM_ENTRY& entry)
{
    auto step = [&](const char* name) {
        if (entry.trace)
            entry.trace(name);
    };

    // The language is chosen before the application object exists, so the
    // program folder comes from the executable itself.
    step("language");
    const QString folder = entry.programFolder ? entry.programFolder() : ExecutableFolder();
    SetProgramDir(folder);
    CInitLanguage* language = CInitLanguage::GetInstance();
    language->Init(folder);
    language->LoadLanguage(QStringLiteral("%1%2").arg(folder, QStringLiteral("/../User/Config.ini")));

    step("ddns");
    GetDDNSSettings()->LoadDDNSSettings();

    // A plain second start ends inside the constructor with exit code 123.
    step("application");
    QApplication* app = entry.createApplication ? entry.createApplication(argc, argv)
                                                : new CMyApplication(argc, argv);
    // When the entry does not own the application, ownedApp stays empty and app is never deleted
    // here.
    std::unique_ptr<QApplication> ownedApp(entry.ownsApplication ? app : nullptr);

    step("crash-handler");
    if (entry.installCrashHandler)
        InstallCrashHandler();

    step("name");
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));

    step("style");
    app->setStyleSheet(LoadStyleSheet(folder));

    step("language-manager");
    CLanguageManage* manager = CLanguageManage::GetInstance();

    step("login");
    std::unique_ptr<LoginDialog> dialog;
    int loggedIn = 0;
    if (entry.login) {
        loggedIn = entry.login();
    } else {
        dialog = std::make_unique<LoginDialog>();
        loggedIn = dialog->Exec();
    }
    // Any result but 1 ends with exit code 0 before a window exists; ownedApp still deletes the
    // application.
    if (loggedIn != 1)
        return 0;

    step("main-window");
    std::unique_ptr<QObject> window = entry.openMainWindow ? entry.openMainWindow(manager, app) : nullptr;

    step("event-loop");
    const int code = entry.exec ? entry.exec(app) : app->exec();

    // The new instance is started while this process still runs.
    if (code == kRestartExitCode) {
        step("restart");
        StartRestarted(QCoreApplication::applicationFilePath(), entry.startDetached);
    }
    // Teardown runs in reverse order of creation: the window, then the dialog, then the
    // application that both need.
    window.reset();
    dialog.reset();
    ownedApp.reset();
    return code;
}

} // namespace halvex3
