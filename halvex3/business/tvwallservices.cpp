#include "business/tvwallservices.h"

#include "data/textfield.h"
#include "logic/busmsg.h"
#include "logic/runtimeregistry.h"
#include "logic/mainwidgetservices.h"
#include "base/language.h"
#include "base/translatedbox.h"
#include "logic/operationnotice.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>

namespace tvwall {

TVWALL_SERVICES& Services()
{
    static TVWALL_SERVICES services;
    return services;
}

void Warn(QWidget* parent, const char* titleKey, const QString& textKey)
{
    halvex3::ShowBox(parent, QMessageBox::Warning, Text(titleKey), Text(textKey), Services().warning,
                     MainWidgetServices().warning);
}

void Critical(QWidget* parent, const char* titleKey, const QString& textKey)
{
    halvex3::ShowBox(parent, QMessageBox::Critical, Text(titleKey), Text(textKey), Services().critical,
                     MainWidgetServices().warning);
}

bool Ask(QWidget* parent, const char* titleKey, const QString& textKey)
{
    return halvex3::AskBox(parent, Text(titleKey), Text(textKey), Services().question);
}

void PostNotice(const char* key)
{
    halvex3::PostOperationNotice(Text(key));
}

} // namespace tvwall
