/*
 * Loads the language tables and applies language-dependent style sheets. Init records the program
 * folder and lists the files in ../Language that carry an Info/Language name. LoadLanguage then
 * reads the wanted name from the config and opens the matching file as the text table, so Init
 * must run first or nothing can match. GetString and the Text wrappers look keys up under String/
 * behind a shared lock. CLanguageManage sets the application style sheet and emits the type to
 * every CTranslationBase connected to it.
 */
#include "base/language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTextStream>

#include <mutex>

CInitLanguage::~CInitLanguage() = default;

CInitLanguage* CInitLanguage::GetInstance()
{
    // Never deleted; the local static is initialised once even when first called from several
    // threads.
    static CInitLanguage* instance = new CInitLanguage;  // lives until the process ends
    return instance;
}

bool CInitLanguage::Init(const QString& folder)
{
    std::unique_lock lock(m_mutex);
    m_programDir = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    ScanLanguages();
    return true;
}

void CInitLanguage::ScanLanguages()
{
    m_languages.clear();
    m_current = -1;
    QDir dir(m_programDir);
    if (!dir.cd(QStringLiteral("../Language")))
        return;  // no languages: every text shows as its key
    // The pattern has no dot, so any name ending in "ini" matches; Unsorted keeps the directory's
    // own order.
    const QStringList names = dir.entryList(QStringList{QStringLiteral("*ini")},
                                            QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString& name : names) {
        const QString path = m_programDir + QStringLiteral("/../Language/") + name;
        QSettings ini(path, QSettings::IniFormat);
        LANGUAGE_INFO info;
        info.path = path;
        info.name = ini.value(QStringLiteral("Info/Language")).toString();
        info.author = ini.value(QStringLiteral("Info/Author")).toString();
        // Files without a language name are left out and cannot be selected.
        if (!info.name.isEmpty())
            m_languages.append(info);
    }
}

bool CInitLanguage::LoadLanguage(const QString& configPath)
{
    const QString path = configPath.isEmpty()
        ? QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../User/Config.ini"))
        : configPath;
    // The config is read before the lock is taken, so file input does not hold up readers.
    const CIniReader config(path);
    const QString wanted = config.GetValue(QStringLiteral("Basic/Language"));

    std::unique_lock lock(m_mutex);
    m_languageName = wanted;
    // With no match, m_current and m_reader keep their earlier values.
    for (int i = 0; i < m_languages.size(); ++i) {
        if (m_languages.at(i).name == wanted) {
            m_current = i;
            m_reader = std::make_unique<CIniReader>(m_languages.at(i).path);
            break;
        }
    }
    return m_current >= 0;
}

QString CInitLanguage::GetString(const QString& key) const
{
    std::shared_lock lock(m_mutex);
    if (!m_reader)
        return key;
    const QString text = m_reader->GetValue(QStringLiteral("String/") + key);
    // An empty text falls back to the key as well as a missing one.
    return text.isEmpty() ? key : text;
}

QString Text(const QString& key)
{
    return CInitLanguage::GetInstance()->GetString(key);
}

QString Text(const char* key)
{
    return Text(QString::fromUtf8(key));
}

QString CInitLanguage::GetLanguageFile() const
{
    std::shared_lock lock(m_mutex);
    return m_current >= 0 ? m_languages.at(m_current).path : QString();
}

QList<LANGUAGE_INFO> CInitLanguage::GetLanguageList() const
{
    std::shared_lock lock(m_mutex);
    return m_languages;
}

QString CInitLanguage::GetCurrentLanguageName() const
{
    std::shared_lock lock(m_mutex);
    return m_languageName;
}

CLanguageManage* CLanguageManage::GetInstance()
{
    static CLanguageManage* instance = new CLanguageManage;  // lives until the process ends
    return instance;
}

QString CLanguageManage::StyleSheetFor(LanguageType type)
{
    if (type == LanguageTypeCjk)
        return QString::fromUtf8("QWidget{font-family:\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91;font-size:12;}"
                                 "QWidget#checked{font:bold }");
    return QStringLiteral("QWidget{font-family:arial;font-size:12;}");
}

void CLanguageManage::translationUI(LanguageType type)
{
    // qobject_cast gives null when the application is not a QApplication; then only the signal is
    // emitted.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(StyleSheetFor(type));
    emit translation(type);
}

CTranslationBase::CTranslationBase(CLanguageManage* manager)
    : QFrame(nullptr, Qt::WindowFlags())
{
    // With a null manager nothing is connected, and the signal never calls translation.
    if (manager)
        connect(manager, &CLanguageManage::translation, this, &CTranslationBase::translation);
}
