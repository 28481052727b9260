#include "data/textfield.h"
#include "base/translatedbox.h"
#include "media/sdkmanager.h"
#include "media/medialog.h"

#include "data/datamanage.h"
#include "media/netsdk.h"
#include "media/playsdk.h"
#include "base/language.h"

#include <tinyxml2.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>


// Why a listed library failed to load; QT_LOGGING_RULES can silence it.
Q_LOGGING_CATEGORY(lcPluginLoad, "halvex.pluginload")

namespace {

CLazyInstance<CSDKManager> g_instance;

// Set before the instance exists; read by its constructor on the same thread.
QString& ApplicationFolderOverride()
{
    static QString folder;
    return folder;
}

// The current directory belongs to the whole process: every change of it for
// a library load goes through this lock.
std::mutex& CurrentDirMutex()
{
    static std::mutex m;
    return m;
}

// Decimal text as the list file gives it: leading digits count, anything else
// reads as 0; values beyond int are clamped so that they stay out of range.
long ReadNumber(const char* text)
{
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return v;
}

// Library and folder names go into 256-byte fields; a longer one would name a
// different file once cut, so it refuses the entry instead.
bool CopyPath(char (&out)[256], const char* text)
{
    const size_t n = std::strlen(text);
    if (n > 255)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

bool InKeyRange(long key) { return key >= 0 && key < CSDKManager::kKeyCount; }

} // namespace

// ---- the singleton ---------------------------------------------------------------------

CSDKManager* CSDKManager::GetInstance()
{
    return g_instance.Get();
}

void CSDKManager::ReleaseInstance()
{
    g_instance.Release();
}

void CSDKManager::SetApplicationFolder(const QString& folder) { ApplicationFolderOverride() = folder; }

CSDKManager::CSDKManager()
{
    const QString folder = ApplicationFolderOverride().isEmpty() ? QCoreApplication::applicationDirPath()
                                                                 : ApplicationFolderOverride();
    m_appFolder = QDir(folder).absolutePath();
    m_sdkFolder = m_appFolder + QStringLiteral("/SDK");
    m_xmlPath = m_sdkFolder + QStringLiteral("/SDKInfo.xml");
    for (int& d : m_decodeTable)
        d = -1;
    m_netCursor = m_netSdks.end();
    m_playCursor = m_playSdks.end();
    m_parseResult = ParseSdkInfo();
}

CSDKManager::~CSDKManager() { UnloadAll(); }

// ---- parsing ---------------------------------------------------------------------------

namespace {

// The Filepath children name files the library needs; each must exist.
bool DependenciesPresent(const tinyxml2::XMLElement* entry, const QString& sdkFolder)
{
    for (const auto* dep = entry->FirstChildElement("Filepath"); dep; dep = dep->NextSiblingElement("Filepath")) {
        const char* path = dep->Attribute("path");
        if (!path || !QFileInfo::exists(sdkFolder + QLatin1Char('/') + QString::fromUtf8(path)))
            return false;
    }
    return true;
}

} // namespace

int CSDKManager::ParseSdkInfo()
{
    m_netInfo.clear();
    m_playInfo.clear();
    if (m_xmlPath.isEmpty())
        return 0;

    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(QFile::encodeName(m_xmlPath).constData()) != tinyxml2::XML_SUCCESS) {
        qCDebug(lcMedia) << "SDKInfo.xml not read:" << m_xmlPath << doc.ErrorStr();
        return 0;
    }
    // Two elements directly under the document, without a common root.
    const tinyxml2::XMLElement* net = doc.FirstChildElement("NetSDK");
    const tinyxml2::XMLElement* play = doc.FirstChildElement("PlaySDK");
    if (!net || !play)
        return kResultNoSection;

    int result = 0;
    auto libraryExists = [this](const char* path) {
        return QFileInfo::exists(m_sdkFolder + QLatin1Char('/') + QString::fromUtf8(path));
    };
    auto refuse = [this](const char* what, const tinyxml2::XMLElement* e) {
        qCDebug(lcMedia) << "SDKInfo.xml: entry refused at line" << e->GetLineNum() << ":" << what;
        m_allValid = false;
    };

    // Visits the first `Number` entries named `child` of a section's `Total`;
    // refused entries count. A `Total` without `Number` parses nothing.
    auto walk = [&result](const tinyxml2::XMLElement* section, const char* child, auto&& visit) {
        const auto* total = section->FirstChildElement("Total");
        if (!total)
            return;
        const char* number = total->Attribute("Number");
        if (!number) {
            result = kResultNoNumber;
            return;
        }
        const long count = ReadNumber(number);
        long visited = 0;
        for (const auto* e = total->FirstChildElement(child); e && visited < count;
             e = e->NextSiblingElement(child), ++visited)
            visit(e);
    };
    // The checks every entry shares once its key is known: both paths fit,
    // and the dependencies of an existing library are there.
    auto pathsAccepted = [&](const tinyxml2::XMLElement* e, const char* path, const char* dir, char (&pathOut)[256],
                             char (&dirOut)[256]) {
        if (!CopyPath(pathOut, path) || !CopyPath(dirOut, dir)) {
            refuse("path too long", e);
            return false;
        }
        if (libraryExists(path) && !DependenciesPresent(e, m_sdkFolder)) {
            refuse("missing dependency", e);
            return false;
        }
        return true;
    };

    walk(net, "NetSDKName", [&](const tinyxml2::XMLElement* e) {
        const char* path = e->Attribute("path");
        const char* fac = e->Attribute("fac");
        const char* dir = e->Attribute("Dirpath");
        const char* info = e->Attribute("Info");
        const char* decode = e->Attribute("decode");
        if (!path || !fac || !dir || !info || !decode) {
            refuse("missing attribute", e);
            return;
        }
        NETSDK_INFO entry;
        const long key = ReadNumber(fac);
        const long player = ReadNumber(decode);
        // The key indexes the decode table and player ids name table
        // slots too; -1 is the table's own "no player named".
        if (!InKeyRange(key) || !(player == -1 || InKeyRange(player))) {
            refuse("key out of range", e);
            return;
        }
        if (!pathsAccepted(e, path, dir, entry.path, entry.Dirpath))
            return;
        entry.fac = int(key);
        entry.decode = int(player);
        halvex3::SetField(entry.Info, info);
        m_netInfo[entry.fac] = entry;

        SDK_INFO record{};
        record.bValid = true;
        record.nSdkKey = entry.fac;
        std::memcpy(record.Info, entry.Info, sizeof record.Info);
        CDataManage::GetInstance()->SetSdkInfo(entry.fac, record);
    });

    walk(play, "PlaySDKName", [&](const tinyxml2::XMLElement* e) {
        const char* path = e->Attribute("path");
        const char* fac = e->Attribute("fac");
        const char* dir = e->Attribute("Dirpath");
        if (!path || !fac || !dir) {
            refuse("missing attribute", e);
            return;
        }
        PLAYSDK_INFO entry;
        const long id = ReadNumber(fac);
        if (!InKeyRange(id)) {
            refuse("player id out of range", e);
            return;
        }
        if (!pathsAccepted(e, path, dir, entry.path, entry.Dirpath))
            return;
        entry.fac = int(id);
        m_playInfo[entry.fac] = entry;
    });

    if (!m_allValid)
        ShowLoadWarning();
    return result;
}

void CSDKManager::ShowLoadWarning()
{
    const QString title = Text("System.Prompt");
    const QString text = Text("System.An error is accured on loading SDK!");
    // Without a GUI there is nobody to show a box to.
    if (!halvex3::BoxAnswers().warn && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    halvex3::Warn(nullptr, title, text);
}

// ---- loading ---------------------------------------------------------------------------

void* CSDKManager::LoadLibraryFrom(const char* path, const char* dirpath, bool keepMapped) const
{
    // Always by absolute path, never through the system's search path.
    const QByteArray library = QFile::encodeName(m_sdkFolder + QLatin1Char('/') + QString::fromUtf8(path));
    const QByteArray folder = QFile::encodeName(m_sdkFolder + QLatin1Char('/') + QString::fromUtf8(dirpath));

    std::lock_guard lock(CurrentDirMutex());
    // The library's own folder is current while it loads, so that it finds
    // files it opens by relative name. Afterwards the program's own folder is
    // current, not the start folder: from the first load on the process runs
    // from one folder, so a crash report during the later loads lands where
    // every other one does.
    const bool moved = chdir(folder.constData()) == 0;
    void* module = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    if (!module) {
        const char* error = dlerror();
        qCWarning(lcPluginLoad, "%s", error ? error : "dlopen failed");
    }
    if (moved && chdir(QFile::encodeName(m_appFolder).constData()) != 0)
        qCDebug(lcMedia) << "could not enter" << m_appFolder;
    return module;
}

int CSDKManager::LoadAll()
{
    for (const auto& [fac, entry] : m_netInfo) {
        m_decodeTable[fac] = entry.decode; // whether or not the library loads
        if (m_netSdks.count(fac))
            continue;
        // A device plug-in stays mapped once its handle is closed: a call
        // still running on another thread, or a thread of a manager that
        // outlived the plug-in's uninit, returns through its code.
        if (void* module = LoadLibraryFrom(entry.path, entry.Dirpath, true))
            m_netSdks[fac] = new CNetSDK(fac, module);
    }
    for (const auto& [id, entry] : m_playInfo) {
        if (m_playSdks.count(id))
            continue;
        // A player library stays mapped once its handle is closed: it pulls in
        // the system's codec libraries, which do not give back what their
        // initialisers allocate when they are unloaded.
        if (void* module = LoadLibraryFrom(entry.path, entry.Dirpath, true))
            m_playSdks[id] = new CPlaySDK(id, module);
    }
    // The program runs from its own folder once its libraries are in, so
    // that later relative names resolve the same on every start.
    {
        std::lock_guard lock(CurrentDirMutex());
        if (!m_appFolder.isEmpty() && chdir(QFile::encodeName(m_appFolder).constData()) != 0)
            qCDebug(lcMedia) << "could not enter" << m_appFolder;
    }
    m_netCursor = m_netSdks.end();
    m_playCursor = m_playSdks.end();
    return 0;
}

void CSDKManager::UnloadAll()
{
    for (auto& [fac, sdk] : m_netSdks) {
        sdk->UnInitSDK();
        dlclose(sdk->GetModule());
        delete sdk;
    }
    m_netSdks.clear();
    for (auto& [id, sdk] : m_playSdks) {
        dlclose(sdk->GetModule());
        delete sdk;
    }
    m_playSdks.clear();
    m_netCursor = m_netSdks.end();
    m_playCursor = m_playSdks.end();
}

// ---- lookups ---------------------------------------------------------------------------

CNetSDK* CSDKManager::GetNetSDK(int fac)
{
    const auto it = m_netSdks.find(fac);
    return it == m_netSdks.end() ? nullptr : it->second;
}

CPlaySDK* CSDKManager::GetPlaySDK(int playerId)
{
    const auto it = m_playSdks.find(playerId);
    return it == m_playSdks.end() ? nullptr : it->second;
}

CNetSDK* CSDKManager::GetFirstNetSDK()
{
    m_netCursor = m_netSdks.begin();
    return GetNextNetSDK();
}

CNetSDK* CSDKManager::GetNextNetSDK()
{
    if (m_netCursor == m_netSdks.end())
        return nullptr;
    return (m_netCursor++)->second;
}

CPlaySDK* CSDKManager::GetFirstPlaySDK()
{
    m_playCursor = m_playSdks.begin();
    return GetNextPlaySDK();
}

CPlaySDK* CSDKManager::GetNextPlaySDK()
{
    if (m_playCursor == m_playSdks.end())
        return nullptr;
    return (m_playCursor++)->second;
}

int CSDKManager::GetDecodeSDK(int fac)
{
    if (!InKeyRange(fac))
        return -1;
    return m_decodeTable[fac];
}
