// What the alarm and business pages reach through a replaceable call: the
// clock. Tests set the time. Empty, it falls back to the main window's clock
// when it has one, else to the system clock.
#pragma once

#include "base/language.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

struct ALARM_PAGE_SERVICES {
    std::function<QDateTime()> now;
};

namespace alarmpages {

ALARM_PAGE_SERVICES& Services();

QDateTime Now();

} // namespace alarmpages
