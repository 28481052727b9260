#include "alarm/alarmpageservices.h"

#include "logic/mainwidgetservices.h"
#include "base/language.h"
#include "base/translatedbox.h"

namespace alarmpages {

ALARM_PAGE_SERVICES& Services()
{
    static ALARM_PAGE_SERVICES services;
    return services;
}

void Warn(QWidget* parent, const char* textKey)
{
    // Inside the program the main window's message sink answers for us.
    halvex3::ShowBox(parent, QMessageBox::Warning, Text("System.Prompt"), Text(textKey), Services().warning,
                     MainWidgetServices().warning);
}

bool Ask(QWidget* parent, const char* textKey)
{
    return halvex3::AskBox(parent, Text("System.Prompt"), Text(textKey), Services().question);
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
