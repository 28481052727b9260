#include "base/filenamepart.h"

QString SafeFileComponent(const QString& in)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        // Other_Control: U+0000 to U+001F and U+007F to U+009F.
        out += (c.category() == QChar::Other_Control || refused.contains(c)) ? QChar(u'_') : c;
    }
    // Dots alone name this folder or the one above, and some file systems
    // drop trailing dots, leaving no name at all.
    bool dotsOnly = !out.isEmpty();
    for (QChar c : out)
        dotsOnly = dotsOnly && c == QLatin1Char('.');
    return dotsOnly ? QStringLiteral("_") : out;
}
