#include "base/translatedbox.h"

#include "base/language.h"

#include <QPushButton>

namespace halvex3 {

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const BoxAnswer& answer, const WindowWarning& window)
{
    if (answer) {
        answer(parent, title, text);
        return;
    }
    if (window) {
        window(title, text);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.addButton(Text("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool AskBox(QWidget* parent, const QString& title, const QString& text, const QuestionAnswer& answer,
            QMessageBox::Icon icon)
{
    if (answer)
        return answer(parent, title, text);
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(Text("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(Text("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

} // namespace halvex3
