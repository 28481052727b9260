#include "business/tvwallservices.h"

#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/mainwidget.h"
#include "shell/language.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>

namespace tvwall {

TVWALL_SERVICES& Services()
{
    static TVWALL_SERVICES services;
    return services;
}

namespace {

QString Lookup(const QString& key)
{
    return CInitLanguage::GetInstance()->GetString(key);
}

void Box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace

void Warn(QWidget* parent, const char* titleKey, const QString& textKey)
{
    const QString title = Text(titleKey);
    const QString text = Lookup(textKey);
    if (Services().warning) {
        Services().warning(parent, title, text);
        return;
    }
    if (const auto& windowWarning = CMainWidget::Services().warning) {
        windowWarning(title, text);
        return;
    }
    Box(QMessageBox::Warning, parent, title, text);
}

void Critical(QWidget* parent, const char* titleKey, const QString& textKey)
{
    const QString title = Text(titleKey);
    const QString text = Lookup(textKey);
    if (Services().critical) {
        Services().critical(parent, title, text);
        return;
    }
    if (const auto& windowWarning = CMainWidget::Services().warning) {
        windowWarning(title, text);
        return;
    }
    Box(QMessageBox::Critical, parent, title, text);
}

bool Ask(QWidget* parent, const char* titleKey, const QString& textKey)
{
    const QString title = Text(titleKey);
    const QString text = Lookup(textKey);
    if (Services().question)
        return Services().question(parent, title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.addButton(Text("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box.exec();
    return box.clickedButton() == ok;
}

void PostNotice(const char* key)
{
    CMD_MSG msg = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    msg.nPayload[1] = ALARM_CLASS_OPERATION;
    msg.nPayload[7] = int32_t(uint32_t(QDateTime::currentSecsSinceEpoch()));
    halvex3::SetField(msg.szText1, Text(key).toUtf8().toStdString());
    CRuntimeRegistry::GetInstance()->PostGuiMessage(&msg);
}

} // namespace tvwall
