/*
 * Fills the program-entry record's window step: build the main window, connect a second start to
 * showNormal, show it, then bring back the saved live layout.
 */
#include "mainwindow/mainwindowentry.h"

#include "mainwindow/mainwidget.h"
#include "shell/singleapplication.h"

#include <QApplication>

halvex3::PROGRAM_ENTRY MainWindowEntry()
{
    halvex3::PROGRAM_ENTRY entry;
    entry.openMainWindow = [](CLanguageManage* manager, QApplication* app) -> std::unique_ptr<QObject> {
        auto window = std::make_unique<CMainWidget>(manager);
        // qobject_cast gives null when app is not a CMyApplication; the window is then shown
        // without that connection.
        if (auto* single = qobject_cast<CMyApplication*>(app))
            QObject::connect(single, &CMyApplication::resetApp, window.get(), &QWidget::showNormal);
        window->show();
        // The layout is restored only after the window is shown.
        window->RestorePreview();
        return window;
    };
    return entry;
}
