#include "base/filenamepart.h"

QString SafeFileComponent(const QString& in)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        const char16_t u = c.unicode();
        out += (u < 0x20 || u == 0x7F || refused.contains(c)) ? QChar(u'_') : c;
    }
    // Dots alone name this folder or the one above, and some file systems
    // drop trailing dots, leaving no name at all.
    bool dotsOnly = !out.isEmpty();
    for (QChar c : out)
        dotsOnly = dotsOnly && c == QLatin1Char('.');
    return dotsOnly ? QStringLiteral("_") : out;
}
