// CSDKManager: the process-wide owner of every library Halvex3 loads at run
// time: the device plug-ins (Orvo_*) and the player libraries (PlayApi_*)
// listed in "SDKInfo.xml" of the "SDK" folder beside the program.
//
// Created on the GUI thread at start-up (parsing the list), filled by LoadAll
// before any module thread exists and emptied when released after the modules
// stopped; in between the tables are only read, so they need no lock. The two
// iteration cursors are shared by every caller.
//
// Plug-in keys and player ids lie in 0-9: entries outside that range are
// refused like any other broken entry, and lookups outside it find nothing.
#pragma once

#include "base/lazyinstance.h"
#include <QString>

#include <functional>
#include <map>

class CNetSDK;
class CPlaySDK;

// One accepted NetSDKName entry.
struct NETSDK_INFO {
    int fac = 0;
    int decode = -1;       // player id that decodes this plug-in's streams; -1 none named
    char path[256] = {};    // library, relative to the SDK folder
    char Dirpath[256] = {}; // current directory while the library loads, relative to the SDK folder
    char Info[256] = {};    // display name of the device family (UTF-8)
};

// One accepted PlaySDKName entry.
struct PLAYSDK_INFO {
    int fac = 0; // player id
    char path[256] = {};
    char Dirpath[256] = {};
};

class CSDKManager {
public:
    static constexpr int kKeyCount = 10; // plug-in keys and player ids are 0..kKeyCount-1
    static constexpr int kResultNoSection = -201;
    static constexpr int kResultNoNumber = -1;

    static CSDKManager* GetInstance();
    static void ReleaseInstance();

    // The folder that holds the program; empty (the default) means Qt's
    // application folder. Read when the instance is created.
    static void SetApplicationFolder(const QString& folder);

    CSDKManager(const CSDKManager&) = delete;
    CSDKManager& operator=(const CSDKManager&) = delete;

    // Loads every parsed plug-in, then every parsed player library, each in
    // ascending key order. The result carries no meaning.
    int LoadAll();
    // Orvo_UnInitSDK and close each plug-in, then close each player library.
    // Every library stays mapped after its close (see LoadAll): a thread
    // still in one returns through its code.
    void UnloadAll();

    CNetSDK* GetNetSDK(int fac);
    CPlaySDK* GetPlaySDK(int playerId);
    CNetSDK* GetFirstNetSDK();
    CNetSDK* GetNextNetSDK();
    CPlaySDK* GetFirstPlaySDK();
    CPlaySDK* GetNextPlaySDK();
    // Player id named by plug-in `fac`'s decode attribute; -1 when none was
    // named (callers then use the key itself) or the key is out of range.
    int GetDecodeSDK(int fac);

    // What parsing found: 0, kResultNoSection or kResultNoNumber.
    int GetParseResult() const { return m_parseResult; }
    // False once any entry was refused.
    bool IsAllValid() const { return m_allValid; }
    QString GetApplicationFolder() const { return m_appFolder; }
    QString GetSdkFolder() const { return m_sdkFolder; }
    QString GetSdkInfoPath() const { return m_xmlPath; }
    const std::map<int, NETSDK_INFO>& GetNetSdkTable() const { return m_netInfo; }
    const std::map<int, PLAYSDK_INFO>& GetPlaySdkTable() const { return m_playInfo; }

private:
    friend class CLazyInstance<CSDKManager>;
    CSDKManager();
    ~CSDKManager();

    int ParseSdkInfo();
    void ShowLoadWarning();
    // dlopen by absolute path with Dirpath as the current directory for the
    // duration; null when the library did not load. `keepMapped`: the code
    // stays mapped after dlclose.
    void* LoadLibraryFrom(const char* path, const char* dirpath, bool keepMapped) const;

    QString m_xmlPath;
    bool m_allValid = true;
    int m_parseResult = 0;
    std::map<int, NETSDK_INFO> m_netInfo;
    std::map<int, PLAYSDK_INFO> m_playInfo;
    std::map<int, CNetSDK*> m_netSdks;
    std::map<int, CPlaySDK*> m_playSdks;
    std::map<int, CNetSDK*>::iterator m_netCursor;
    std::map<int, CPlaySDK*>::iterator m_playCursor;
    QString m_appFolder;
    QString m_sdkFolder;
    int m_decodeTable[kKeyCount];
};
