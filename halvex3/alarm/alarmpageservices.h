// What the alarm and business pages reach through replaceable calls: their
// message boxes and the clock. Tests answer the boxes and set the time. An
// empty member falls back to the main window's warning sink and clock when
// it has them, else to a modal box and the system clock.
#pragma once

#include "base/language.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

struct ALARM_PAGE_SERVICES {
    // A modal warning box (parent, title, text) with one "OK" button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    // A question with "OK" (first, default) and "Cancel"; true for "OK".
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
    std::function<QDateTime()> now;
};

namespace alarmpages {

ALARM_PAGE_SERVICES& Services();

// Warning box titled with the text of "System.Prompt".
void Warn(QWidget* parent, const char* textKey);
// Question titled with the text of "System.Prompt"; true for "OK".
bool Ask(QWidget* parent, const char* textKey);
QDateTime Now();

} // namespace alarmpages
