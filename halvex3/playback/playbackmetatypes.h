// The record-search result as a value of queued signals. Declared once,
// before any signal or slot that carries it is seen.
#pragma once

#include "data/playbackdatamanage.h"

#include <QMetaType>

Q_DECLARE_METATYPE(QH_Record_Result_Info)
