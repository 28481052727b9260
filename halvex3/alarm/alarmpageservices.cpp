#include "alarm/alarmpageservices.h"

#include "mainwindow/mainwidget.h"
#include "shell/language.h"

#include <QMessageBox>
#include <QPushButton>

namespace alarmpages {

ALARM_PAGE_SERVICES& Services()
{
    static ALARM_PAGE_SERVICES services;
    return services;
}

void Warn(QWidget* parent, const char* textKey)
{
    const QString title = Text("System.Prompt");
    const QString text = Text(textKey);
    if (Services().warning) {
        Services().warning(parent, title, text);
        return;
    }
    // Inside the program the main window's message sink answers for us.
    if (const auto& windowWarning = CMainWidget::Services().warning) {
        windowWarning(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool Ask(QWidget* parent, const char* textKey)
{
    const QString title = Text("System.Prompt");
    const QString text = Text(textKey);
    if (Services().question)
        return Services().question(parent, title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.addButton(Text("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok;
}

QDateTime Now()
{
    if (Services().now)
        return Services().now();
    if (const auto& windowNow = CMainWidget::Services().now)
        return windowNow();
    return QDateTime::currentDateTime();
}

} // namespace alarmpages
