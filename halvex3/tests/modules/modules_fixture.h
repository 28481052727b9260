// Shared set-up of the module tests: an application folder whose
// SDK/SDKInfo.xml names the scripted plug-in (key 1), the real device plug-in
// (key 6, when built) and the real player library (players 0, 3, 6); a
// collector of what the router hands to the GUI; the scripted plug-in's hooks.
#pragma once

#include "testsupport.h"

#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "logic/configuremdl.h"
#include "logic/logicmdl.h"
#include "media/newplayer.h"
#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include "../router_fixture.h"
#include "../sdk_folder.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mods {

using halvex::test::TempDir;
using halvex::test::WriteFile;

using halvex3test::WaitUntil;

constexpr int kScriptedKey = 1;
constexpr int kZinKey = 6;

// What the router handed to the GUI callback, in order.
class GuiCollector : public halvex3test::GuiCollectorBase<GuiCollector> {
public:
    std::vector<CMD_MSG> Find(int code, int kind) const
    {
        std::vector<CMD_MSG> out;
        for (const CMD_MSG& m : All())
            if (m.nCmdCode == code && m.nMsgKind == kind)
                out.push_back(m);
        return out;
    }
    bool WaitFor(int code, int kind, size_t count = 1) const
    {
        return WaitUntil([&] { return Find(code, kind).size() >= count; });
    }
};

// The router with the login and configuration modules; what it hands to
// the GUI goes to the collector.
inline std::unique_ptr<CLogicMdl> NewConfigureRouter()
{
    std::unique_ptr<CLogicMdl> logic(halvex3test::NewDeviceRouter());
    logic->SetGuiCallback(&GuiCollector::Callback, nullptr);
    return logic;
}

// Set before the first AppFolder::Get() to list the Quorlib-family device
// plug-in under key 0 as well.
inline bool& AppWithKelsdk()
{
    static bool with = false;
    return with;
}

// The application folder, made once per process (the host reads its list once).
struct AppFolder : halvex3test::ProcessShared<AppFolder> {
    TempDir dir;
    std::string scripted;

    AppFolder()
    {
        const std::string sdk = halvex3test::LinkSdkFolder(dir, HALVEX_SCRIPTED_ORVO_DIR);
        scripted = sdk + "/fakes/libhalvex3_scripted_orvo.so";
        std::string net = "<NetSDK><Total Number=\"" + std::string(AppWithKelsdk() ? "3" : "2") + "\">\n";
        if (AppWithKelsdk())
            net += "  <NetSDKName path=\"bin/libKELSDK.so\" fac=\"0\" Dirpath=\"bin\" Info=\"KELSDK\" decode=\"0\"/>\n";
        net += "  <NetSDKName path=\"fakes/libhalvex3_scripted_orvo.so\" fac=\"1\" Dirpath=\"fakes\" "
               "Info=\"Scripted\" decode=\"0\"/>\n";
        net += "  <NetSDKName path=\"bin/libZINSDK.so\" fac=\"6\" Dirpath=\"bin\" Info=\"ZINSDK\" decode=\"0\"/>\n";
        net += "</Total></NetSDK>\n";
        std::string play = "<PlaySDK><Total Number=\"3\">\n";
        for (int id : {0, 3, 6})
            play += "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"" + std::to_string(id) +
                    "\" Dirpath=\"bin\"/>\n";
        play += "</Total></PlaySDK>\n";
        WriteFile(sdk + "/SDKInfo.xml", net + play);
        halvex3test::LoadPluginHost(dir.path());
        // The renderer lives on the GUI thread, as the main window makes it.
        NewPlayer::GetInstance();
    }
    ~AppFolder() { CSDKManager::ReleaseInstance(); }

};

using AppEnv = halvex3test::ProcessEnv<AppFolder>;

template <class Fn>
Fn Hook(const char* name)
{
    void* h = dlopen(AppFolder::Get().scripted.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
    dlclose(h);
    return fn;
}

inline std::string ScriptedLog()
{
    auto read = Hook<int (*)(char*, int)>("Scripted_ReadLog");
    if (!read)
        return {};
    std::string out(size_t(read(nullptr, 0)) + 1, '\0');
    read(out.data(), int(out.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}

inline void ClearScriptedLog()
{
    if (auto clear = Hook<void (*)()>("Scripted_ClearLog"))
        clear();
}

// The record the scripted plug-in was last asked to set.
inline std::vector<unsigned char> ScriptedLastSet()
{
    auto read = Hook<int (*)(void*, int)>("Scripted_LastSetConfig");
    std::vector<unsigned char> out(size_t(read(nullptr, 0)));
    read(out.data(), int(out.size()));
    return out;
}

inline void ScriptLogin(int channels, int alarmIn, int refuse)
{
    if (auto set = Hook<void (*)(int, int, int)>("Scripted_SetLogin"))
        set(channels, alarmIn, refuse);
}

// Every next login waits `ms` and then fails, as against a device that
// never answers; 0 ends it. False without the hook.
inline bool StallLogins(int ms)
{
    auto set = Hook<void (*)(int)>("Scripted_SetLoginStall");
    if (set)
        set(ms);
    return set != nullptr;
}

inline void RaiseException(int login)
{
    if (auto raise = Hook<void (*)(int)>("Scripted_RaiseException"))
        raise(login);
}

inline void RaiseAlarm(int login, int alarmClass, const std::vector<uint8_t>& states, int count)
{
    if (auto raise = Hook<void (*)(int, int, const uint8_t*, int)>("Scripted_RaiseAlarm"))
        raise(login, alarmClass, states.data(), count);
}

inline int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A device record for the store.
inline DEVICE_INFO MakeDevice(const char* name, const char* address, int port, int fac, int channels = 4)
{
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
    std::snprintf(d.Adress, sizeof d.Adress, "%s", address);
    std::snprintf(d.UserName, sizeof d.UserName, "admin");
    std::snprintf(d.PassWord, sizeof d.PassWord, "12345");
    d.Port = port;
    d.DevFac = fac;
    d.TotalChannel = channels;
    d.AlarmChannel = 2;
    d.DevType = 1;
    return d;
}

} // namespace mods
