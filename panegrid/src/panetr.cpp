#include "panetr.h"

#include "base/inireader.h"

#include <memory>

namespace {

// Process-wide and kept to the end; the grid is a GUI-thread object, so only
// the GUI thread reaches it.
QString& StoredPath()
{
    static QString path;
    return path;
}

std::unique_ptr<CIniReader>& Table()
{
    static std::unique_ptr<CIniReader> table;
    return table;
}

} // namespace

void PaneSetLanguageFile(const QString& path)
{
    if (!StoredPath().isEmpty())
        return;
    StoredPath() = path;
    Table() = std::make_unique<CIniReader>(path);
}

QString PaneTr(const QString& key)
{
    if (Table()) {
        const QString text = Table()->GetValue(QStringLiteral("String/") + key);
        if (!text.isEmpty())
            return text;
    }
    return key;
}
