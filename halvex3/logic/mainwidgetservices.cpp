/*
 * Holds the one process-wide services set, built on first use.
 */
#include "logic/mainwidgetservices.h"

MAINWIDGET_SERVICES& MainWidgetServices()
{
    static MAINWIDGET_SERVICES services;
    return services;
}
