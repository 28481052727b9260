// The pages' modal warning and question boxes with translated buttons, and
// the calls that answer in their place (a test's, the main window's sink).
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace halvex3 {

// Answers a box in its place: (parent, title, text).
using BoxAnswer = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
// Answers a question in its place; true for "OK".
using QuestionAnswer = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
// The main window's warning sink: (title, text).
using WindowWarning = std::function<void(const QString& title, const QString& text)>;

// A modal box with one translated "OK" button. A set `answer` takes its
// place; else a set `window`; else the box is shown.
void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const BoxAnswer& answer = {}, const WindowWarning& window = {});

// A modal question with translated "OK" (the default button) and "Cancel"
// (also what Escape or closing the box gives); true for "OK". A set
// `answer` takes its place. The device page asks with the information icon,
// the other pages with the warning icon.
bool AskBox(QWidget* parent, const QString& title, const QString& text, const QuestionAnswer& answer = {},
            QMessageBox::Icon icon = QMessageBox::Warning);

} // namespace halvex3
