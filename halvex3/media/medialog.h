// Debug lines of the plug-in host, the decode channels and the sessions.
// Off unless QT_LOGGING_RULES switches "halvex.media.debug" on.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)
