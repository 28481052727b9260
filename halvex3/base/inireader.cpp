/*
 * Reads an INI-style file once, at construction, into a flat hash keyed "section/key". GetValue
 * only reads that table, and SetValue can add or replace entries afterwards. An empty path or an
 * unreadable file leaves the table empty, so every lookup returns an empty string.
 */
#include "base/inireader.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

CIniReader::CIniReader(const QString& path)
    : m_path(path)
{
    ReadFile();
}

void CIniReader::ReadFile()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A byte-order mark selects UTF-8/16/32; without one the text is UTF-8.
    QTextStream in(&file);
    in.setAutoDetectUnicode(true);
    QString section;
    QString line;
    while (in.readLineInto(&line)) {
        // readLineInto drops the line feed; this also drops the carriage return of CRLF files.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.contains(QLatin1Char('[')) && line.contains(QLatin1Char(']'))) {
            section = line;
            section.remove(QLatin1Char('['));
            section.remove(QLatin1Char(']'));
        } else if (line.contains(QLatin1Char('='))) {
            const QStringList pieces = line.split(QLatin1Char('='));
            // A key seen twice keeps its later text, and key lines before any section line get
            // keys starting with "/".
            SetValue(section + QLatin1Char('/') + pieces.at(0), pieces.size() > 1 ? pieces.at(1) : QString());
        }
    }
}

QString CIniReader::GetValue(const QString& key) const
{
    return m_table.value(key);
}

void CIniReader::SetValue(const QString& key, const QString& text)
{
    m_table.insert(key, text);
}
