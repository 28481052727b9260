// Language files and text lookup. Every text shown to the operator is a key
// (usually "Group.English text") looked up in the section [String] of the
// current language file under ../Language; a key without a text shows as
// itself.
#pragma once

#include <QFrame>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "base/inireader.h"

#include <memory>
#include <shared_mutex>

struct LANGUAGE_INFO {
    QString path;    // program folder + "/../Language/" + file name
    QString name;    // Info/Language: what the settings page offers
    QString author;  // Info/Author
};

class CInitLanguage {
public:
    CInitLanguage() = default;
    virtual ~CInitLanguage();
    CInitLanguage(const CInitLanguage&) = delete;
    CInitLanguage& operator=(const CInitLanguage&) = delete;

    // The process-wide instance, created on first call and kept to the end.
    static CInitLanguage* GetInstance();

    // Keeps the program folder (empty: Qt's application folder) and lists the
    // language files in its ../Language. Always true.
    bool Init(const QString& folder);
    // Makes the language named by "Basic/Language" of the given global
    // Config.ini current (empty path: ../User/Config.ini of Qt's application
    // folder). True when a language is current afterwards.
    bool LoadLanguage(const QString& configPath);

    QString GetString(const QString& key) const;
    QString GetLanguageFile() const;
    QList<LANGUAGE_INFO> GetLanguageList() const;
    QString GetCurrentLanguageName() const;

private:
    void ScanLanguages();

    // Built on the GUI thread before other threads start; the lock keeps a
    // later reload from racing the readers.
    mutable std::shared_mutex m_mutex;
    QString m_programDir;
    QString m_languageName;
    QList<LANGUAGE_INFO> m_languages;
    int m_current = -1;
    std::unique_ptr<CIniReader> m_reader;
};

// The text of a language key (UTF-8) in the current language of the
// process-wide instance; the key itself when the language has none.
QString Text(const QString& key);
QString Text(const char* key);

// Carried by the translation signal: 0 selects the style sheet with the CJK
// font family, every other value the one with "arial".
enum LanguageType : int {
    LanguageTypeCjk = 0,
    LanguageTypeLatin = 1,
};
Q_DECLARE_METATYPE(LanguageType)

class CLanguageManage : public QObject {
    Q_OBJECT
public:
    static CLanguageManage* GetInstance();
    static QString StyleSheetFor(LanguageType type);

signals:
    void translation(LanguageType type);

public slots:
    void translationUI(LanguageType type);

private:
    CLanguageManage() = default;
};

// Base of top-level widgets that follow the language.
class CTranslationBase : public QFrame {
    Q_OBJECT
public:
    explicit CTranslationBase(CLanguageManage* manager);

public slots:
    virtual void translation(LanguageType type) = 0;
};
