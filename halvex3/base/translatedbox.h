// The program's modal warning and question boxes with translated buttons,
// and the one place a test answers them instead.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace halvex3 {

// What answers the boxes in place of the operator. An empty member shows
// the box. Set and cleared on the GUI thread.
struct BOX_ANSWERS {
    // A box with one "OK": (parent, icon, title, text).
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> warn;
    // A question; true for "OK".
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
};

BOX_ANSWERS& BoxAnswers();

// A modal box with one translated "OK" button; title and text as shown.
void Warn(QWidget* parent, const QString& title, const QString& text,
          QMessageBox::Icon icon = QMessageBox::Warning);
// A modal question with translated "OK" (the default button) and "Cancel"
// (also what Escape or closing the box gives); true for "OK". The device
// and settings pages ask with the information icon, the others with the
// warning icon.
bool Ask(QWidget* parent, const QString& title, const QString& text,
         QMessageBox::Icon icon = QMessageBox::Warning);

// The same with title and text given as language keys.
void WarnKeys(QWidget* parent, const QString& titleKey, const QString& textKey,
              QMessageBox::Icon icon = QMessageBox::Warning);
bool AskKeys(QWidget* parent, const QString& titleKey, const QString& textKey,
             QMessageBox::Icon icon = QMessageBox::Warning);

} // namespace halvex3
