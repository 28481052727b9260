// The library's own text lookup: one language file per process, read with
// the program's INI reader.
#pragma once

#include <QString>

// Loads the table from path when no path is stored yet; later calls change
// nothing.
void PaneSetLanguageFile(const QString& path);
// The text of "String/<key>" when a table exists and the text is not empty,
// else the key itself.
QString PaneTr(const QString& key);
