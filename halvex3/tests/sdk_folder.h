// The program folder the plug-in host reads in tests: SDKInfo.xml naming the
// plug-ins and players under the test's keys, loaded once per process (the
// host reads its list once) and released after the last test.
#pragma once

#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

namespace halvex3test {

struct SdkPlugin {
    std::string path;     // relative to the SDK folder
    int key;
    std::string dir;      // the plug-in's own folder, relative to the SDK folder
    std::string info;
    int decode = 0;       // its player's key
};

struct SdkPlayer {
    std::string path;
    int key;
    std::string dir;
};

inline std::string SdkInfoXml(const std::vector<SdkPlugin>& plugins, const std::vector<SdkPlayer>& players)
{
    std::string xml = "<NetSDK><Total Number=\"" + std::to_string(plugins.size()) + "\">\n";
    for (const SdkPlugin& p : plugins)
        xml += "  <NetSDKName path=\"" + p.path + "\" fac=\"" + std::to_string(p.key) + "\" Dirpath=\"" + p.dir +
               "\" Info=\"" + p.info + "\" decode=\"" + std::to_string(p.decode) + "\"/>\n";
    xml += "</Total></NetSDK>\n<PlaySDK><Total Number=\"" + std::to_string(players.size()) + "\">\n";
    for (const SdkPlayer& p : players)
        xml += "  <PlaySDKName path=\"" + p.path + "\" fac=\"" + std::to_string(p.key) + "\" Dirpath=\"" + p.dir +
               "\"/>\n";
    return xml + "</Total></PlaySDK>\n";
}

// Points the host at `programFolder` (whose SDK/SDKInfo.xml is written) and
// loads every plug-in and player it names, without warning boxes.
inline void LoadPluginHost(const std::string& programFolder)
{
    CSDKManager::SetApplicationFolder(QString::fromStdString(programFolder));
    CSDKManager::GetInstance()->LoadAll();
}

// One T per process, made at its first use; ProcessEnv<T> deletes it after the
// last test, while the application object still exists.
template <class T>
struct ProcessShared {
    static T*& Instance()
    {
        static T* app = nullptr;
        return app;
    }
    static T& Get()
    {
        if (!Instance())
            Instance() = new T;
        return *Instance();
    }
};

template <class T>
class ProcessEnv : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete T::Instance();
        T::Instance() = nullptr;
    }
};

} // namespace halvex3test
