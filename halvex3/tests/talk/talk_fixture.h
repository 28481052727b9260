// Shared set-up of the talk tests: an application folder whose SDKInfo.xml
// names the two device plug-ins of the simulated families (keys 0 and 3),
// the talk-only fake plug-in (key 5) and the real player library under each
// key; the real router with the login and talk modules; a collector of what
// reaches the GUI; the player library's microphone file and sound sink.
#pragma once

#include "testsupport.h"

#include "data/datamanage.h"
#include "logic/busmsg.h"
#include "logic/devtalkmdl.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/workertimer.h"
#include "media/decodechannelmanager.h"
#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include "../router_fixture.h"
#include "../sdk_folder.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talktest {

using halvex::test::TempDir;
using halvex::test::WriteFile;

constexpr int kKelKey = 0;
constexpr int kMurKey = 3;
constexpr int kFakeKey = 5;
constexpr const char* kMicVariable = "PLAYSDK_MIC_FILE";
constexpr const char* kSinkVariable = "PLAYSDK_SOUND_SINK";

using halvex3test::WaitUntil;

// What the router handed to the GUI callback, in order.
class GuiCollector : public halvex3test::GuiCollectorBase<GuiCollector> {};

// The application folder, made once per process (the host reads its list once).
struct AppFolder : halvex3test::ProcessShared<AppFolder> {
    TempDir dir;
    std::string fake;

    AppFolder()
    {
        const std::string sdk = halvex3test::LinkSdkFolder(dir, TALK_FAKE_DIR);
        fake = sdk + "/fakes/libhalvex3_talk_plugin.so";
        std::string xml = "<NetSDK><Total Number=\"3\">\n"
                          "  <NetSDKName path=\"bin/libKELSDK.so\" fac=\"0\" Dirpath=\"bin\" Info=\"KELSDK\" decode=\"0\"/>\n"
                          "  <NetSDKName path=\"bin/libMURSDK.so\" fac=\"3\" Dirpath=\"bin\" Info=\"MURSDK\" decode=\"0\"/>\n"
                          "  <NetSDKName path=\"fakes/libhalvex3_talk_plugin.so\" fac=\"5\" Dirpath=\"fakes\" "
                          "Info=\"Talk\" decode=\"0\"/>\n"
                          "</Total></NetSDK>\n<PlaySDK><Total Number=\"3\">\n";
        for (int id : {kKelKey, kMurKey, kFakeKey})
            xml += "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"" + std::to_string(id) + "\" Dirpath=\"bin\"/>\n";
        xml += "</Total></PlaySDK>\n";
        WriteFile(sdk + "/SDKInfo.xml", xml);
        halvex3test::LoadPluginHost(dir.path());
    }
    ~AppFolder()
    {
        CSDKManager::ReleaseInstance();
        CSDKManager::SetApplicationFolder({});
    }
};

using AppEnv = halvex3test::ProcessEnv<AppFolder>;

template <class Fn>
Fn FakeHook(const char* name)
{
    void* h = dlopen(AppFolder::Get().fake.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
    dlclose(h);
    return fn;
}

// The player library as the program loaded it, bound by name.
template <class Fn>
Fn PlayerFn(const char* name)
{
    void* h = dlopen((halvex::test::RuntimeDir() + "/libPlaySDK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
    dlclose(h);
    return fn;
}

// True when the player library's microphone is free: it opens a capture of
// its own and closes it again.
inline bool MicrophoneFree()
{
    auto open = PlayerFn<bool (*)(void (*)(char*, int, void*), int, int, int, int, void*)>("PlayApi_OpenAudioRecord");
    auto close = PlayerFn<bool (*)()>("PlayApi_CloseAudioRecord");
    static int user;
    if (!open || !close || !open([](char*, int, void*) {}, 16, 8000, 320, 0, &user))
        return false;
    return close();
}

// True when the talk port is closed: the test can open a stream on it.
inline bool TalkPortFree(int port)
{
    auto open = PlayerFn<bool (*)(int, unsigned char*, int, int)>("PlayApi_OpenStream");
    auto close = PlayerFn<bool (*)(int)>("PlayApi_CloseStream");
    if (!open || !close || !open(port, nullptr, 0, 1000))
        return false;
    return close(port);
}

inline DEVICE_INFO MakeDevice(const char* name, int port, int fac, const char* address = "127.0.0.1")
{
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
    std::snprintf(d.Adress, sizeof d.Adress, "%s", address);
    std::snprintf(d.UserName, sizeof d.UserName, "admin");
    std::snprintf(d.PassWord, sizeof d.PassWord, "12345");
    d.Port = port;
    d.DevFac = fac;
    d.TotalChannel = 4;
    d.AlarmChannel = 2;
    d.DevType = 1;
    return d;
}

// The router with the login and talk modules, and the GUI collector.
class TalkBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are read by the player library's threads: set
        // before any of them runs.
        setenv(kMicVariable, "", 1);
        setenv(kSinkVariable, "", 1);
        AppFolder::Get();
        GuiCollector::Get().Clear();
        store = CDataManage::GetInstance();
        logic = std::make_unique<CLogicMdl>([](int id, CLogicMdl* r) -> CProcessBase* {
            if (id == MDL_LOGINDEV)
                return halvex3test::NewLoginModule(r);
            if (id == MDL_DEVTALK)
                return new CDevTalkMdl(r);
            return nullptr;
        });
        logic->SetGuiCallback(&GuiCollector::Callback, nullptr);
    }
    void TearDown() override
    {
        logic.reset();
        CDataManage::ReleaseInstance();
    }
    // Posts a request from the GUI and waits for its reply's result
    // (-100 when none came).
    int Request(int code, int32_t device, int32_t word0 = 0)
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_REQUEST);
        m.nSeqNo = ++seq;
        m.nPayload[6] = device;
        m.nPayload[0] = word0;
        return halvex3test::PostAndAwait(*logic, GuiCollector::Get(), m);
    }
    void Notify(int code, int32_t device)
    {
        CMD_MSG m = MakeCmdMsg(code, MSG_NOTIFY);
        m.nPayload[6] = device;
        logic->PostFromGui(&m);
    }

    CDataManage* store = nullptr;
    std::unique_ptr<CLogicMdl> logic;
    int seq = 0;
};

} // namespace talktest
