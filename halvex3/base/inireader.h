// The INI reader shared by the program and the pane grid library. It depends
// on Qt Core only, so the library can link it without the rest of the shell.
#pragma once

#include <QHash>
#include <QString>

// Reader of a text file of "[section]" lines and "key=text" lines into one
// table under "section/key". Kept deliberately simple: nothing is trimmed, a
// line with both brackets anywhere is a section line, and a key line keeps
// only the piece between its first and second "=" as the text.
class CIniReader {
public:
    explicit CIniReader(const QString& path);

    QString GetValue(const QString& key) const;
    void SetValue(const QString& key, const QString& text);
    const QString& Path() const { return m_path; }

private:
    void ReadFile();

    QString m_path;
    QHash<QString, QString> m_table;
};
