/*
 * Shows the warning and question boxes with buttons translated through Text. When a test has set a
 * hook in the shared BOX_ANSWERS, the box is skipped and the hook's result is used instead.
 */
#include "base/translatedbox.h"

#include "base/language.h"

#include <QPushButton>

namespace halvex3 {

BOX_ANSWERS& BoxAnswers()
{
    // A function-local static, built on the first call and shared by Warn and Ask.
    static BOX_ANSWERS answers;
    return answers;
}

void Warn(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon)
{
    if (const auto& warn = BoxAnswers().warn) {
        warn(parent, icon, title, text);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool Ask(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon)
{
    if (const auto& ask = BoxAnswers().ask)
        return ask(parent, title, text);
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(Text("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(Text("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    // Escape and the close button both end on Cancel, so anything but OK gives false.
    return box.clickedButton() == ok;
}

void WarnKeys(QWidget* parent, const QString& titleKey, const QString& textKey, QMessageBox::Icon icon)
{
    Warn(parent, Text(titleKey), Text(textKey), icon);
}

bool AskKeys(QWidget* parent, const QString& titleKey, const QString& textKey, QMessageBox::Icon icon)
{
    return Ask(parent, Text(titleKey), Text(textKey), icon);
}

} // namespace halvex3
