/*
 * Gives the alarm pages one clock that can be replaced: Now() uses the hook in Services(), then
 * the main window's hook, then the system time.
 */
#include "alarm/alarmpageservices.h"

#include "logic/mainwidgetservices.h"
#include "base/language.h"

namespace alarmpages {

ALARM_PAGE_SERVICES& Services()
{
    static ALARM_PAGE_SERVICES services;
    return services;
}

QDateTime Now()
{
    if (Services().now)
        return Services().now();
    if (const auto& windowNow = MainWidgetServices().now)
        return windowNow();
    return QDateTime::currentDateTime();
}

} // namespace alarmpages
