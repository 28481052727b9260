/*
 * Defines the media logging category, showing warnings and above by default.
 */
#include "media/medialog.h"

Q_LOGGING_CATEGORY(lcMedia, "halvex.media", QtWarningMsg)
