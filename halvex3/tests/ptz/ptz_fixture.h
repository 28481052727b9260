// Shared set-up of the PTZ tests: an application folder whose SDKInfo.xml
// names the scripted plug-in under key 2 and the device plug-in under key 6;
// the simulated device on a loopback port; the real router with the login
// and configuration modules; the dispatcher with a recording main window
// whose side panel hands PTZ replies to the panel under test.
#pragma once

#include "testsupport.h"

#include "mainwindow/recording_ops.h"

#include "data/datamanage.h"
#include "devsim/control_commands.h"
#include "devsim/devsim.h"
#include "logic/busmsg.h"
#include "logic/configuremdl.h"
#include "logic/logicmdl.h"
#include "logic/logindevicemdl.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "logic/workertimer.h"
#include "mainwindow/busdispatcher.h"
#include "mainwindow/ptzcontralwidget.h"
#include "media/sdkmanager.h"

#include <gtest/gtest.h>

#include "../router_fixture.h"
#include "../sdk_folder.h"

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ptztest {

using halvex::test::TempDir;
using halvex::test::WriteFile;

constexpr int kScriptedKey = 2;
constexpr int kZinKey = 6;

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return halvex::test::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        timeout);
}

// The application folder, made once per process (the host reads its list once).
struct AppFolder : halvex3test::ProcessShared<AppFolder> {
    TempDir dir;

    AppFolder()
    {
        const std::string sdk = dir.file("SDK");
        mkdir(sdk.c_str(), 0700);
        EXPECT_EQ(symlink(halvex::test::RuntimeDir().c_str(), (sdk + "/bin").c_str()), 0);
        EXPECT_EQ(symlink(HALVEX_SCRIPTED_ORVO_DIR, (sdk + "/fakes").c_str()), 0);
        std::string net = "<NetSDK><Total Number=\"2\">\n";
        net += "  <NetSDKName path=\"fakes/libhalvex3_scripted_orvo.so\" fac=\"2\" Dirpath=\"fakes\" "
               "Info=\"Scripted\" decode=\"0\"/>\n";
        net += "  <NetSDKName path=\"bin/libZINSDK.so\" fac=\"6\" Dirpath=\"bin\" Info=\"ZINSDK\" decode=\"0\"/>\n";
        net += "</Total></NetSDK>\n";
        std::string play = "<PlaySDK><Total Number=\"1\">\n";
        play += "  <PlaySDKName path=\"bin/libPlaySDK.so\" fac=\"0\" Dirpath=\"bin\"/>\n";
        play += "</Total></PlaySDK>\n";
        WriteFile(sdk + "/SDKInfo.xml", net + play);
        halvex3test::LoadPluginHost(dir.path());
    }
    ~AppFolder() { CSDKManager::ReleaseInstance(); }

};

using AppEnv = halvex3test::ProcessEnv<AppFolder>;

// The main window: records every call, posts onto the real bus, and hands
// PTZ replies to the panel the way the side panel does (on the dispatcher
// thread).
class PtzOps : public RecordingOps {
public:
    std::atomic<PTZContralWidget*> panel{nullptr};
    bool RTMonitorOnBusReply(const CMD_MSG& req, const CMD_MSG& rep) override
    {
        // The panel first: once the reply shows in the record, the panel's
        // GUI-thread work is already queued.
        if (PTZContralWidget* p = panel.load()) {
            CMD_MSG q = req, r = rep;
            p->OnBusReply(&q, &r);
        }
        RecordingOps::RTMonitorOnBusReply(req, rep);
        return true;
    }
    // Requests of `code` the GUI posted, oldest first.
    std::vector<CMD_MSG> Posted(int code) const
    {
        std::vector<CMD_MSG> out;
        for (const OpsCall& c : CallsNamed("PostCommand"))
            if (c.msg.nCmdCode == code)
                out.push_back(c.msg);
        return out;
    }
    // Replies of `code` that reached the side panel: their results.
    std::vector<int> Replies(int code) const
    {
        std::vector<int> out;
        for (const OpsCall& c : CallsNamed("RTMonitorOnBusReply"))
            if (c.msg.nCmdCode == code)
                out.push_back(c.msg.nResult);
        return out;
    }
};

inline DEVICE_INFO MakeDevice(const char* name, int port, int fac, int channels = 4)
{
    DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.DevName, sizeof d.DevName, "%s", name);
    std::snprintf(d.Adress, sizeof d.Adress, "127.0.0.1");
    std::snprintf(d.UserName, sizeof d.UserName, "admin");
    std::snprintf(d.PassWord, sizeof d.PassWord, "12345");
    d.Port = port;
    d.DevFac = fac;
    d.TotalChannel = channels;
    d.DevType = 1;
    return d;
}

inline PTZ_POINT Point(int preset, const char* name = "", int speed = 0, int stay = 0, int index = 0)
{
    PTZ_POINT p;
    std::memset(&p, 0, sizeof p);
    p.preset = uint8_t(preset);
    p.speed = uint8_t(speed);
    p.stayTime = uint8_t(stay);
    p.point = uint8_t(index);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    return p;
}

// The real stack around one panel. Devices: a dome on the simulated device
// (key 6), a scripted camera (key 2), and two without a plug-in (keys 1, 4).
class PtzFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        devsim::Config c;
        c.port = halvex::test::FreeTcpPort();
        device = std::make_unique<devsim::Device>(c);
        std::string error;
        ASSERT_TRUE(device->Start(&error)) << error;

        store = CDataManage::GetInstance();
        store->SetUserName("velum");  // the administrator: every right
        DEVICE_INFO dome = MakeDevice("Dome", device->Port(), kZinKey);
        domeId = store->AddDevice(&dome);
        DEVICE_INFO scripted = MakeDevice("Scripted", 8000, kScriptedKey);
        std::snprintf(scripted.Adress, sizeof scripted.Adress, "127.0.0.2");
        scriptedId = store->AddDevice(&scripted);
        DEVICE_INFO old = MakeDevice("Old", 8001, 1);
        std::snprintf(old.Adress, sizeof old.Adress, "127.0.0.3");
        oldId = store->AddDevice(&old);
        DEVICE_INFO four = MakeDevice("Four", 8002, 4);
        std::snprintf(four.Adress, sizeof four.Adress, "127.0.0.4");
        fourId = store->AddDevice(&four);
        ASSERT_GT(fourId, 0);

        registry = CRuntimeRegistry::GetInstance();
        CMainWindowOps::SetInstance(&ops);
        dispatcher = std::make_unique<CBusDispatcher>(&ops, DISPATCH_RECEIVERS{});
        dispatcher->Start();
        CLogicMdl* logic = halvex3test::NewDeviceRouter();
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);

        panel = std::make_unique<PTZContralWidget>(nullptr);
        panel->show();
        ops.panel = panel.get();
    }
    void TearDown() override
    {
        ops.panel = nullptr;
        dispatcher->StopDispatcher();
        registry->DeleteLogicMdl();
        dispatcher.reset();
        panel.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        if (device)
            device->Stop();
    }

    // Live window slot `wnd` shows the channel (as the live page leaves it).
    void ShowLive(int wnd, int32_t dev, int channel, int state = 1)
    {
        auto lock = registry->LockSlots();
        CPlayWndInfo* w = registry->GetWndInfo(wnd);
        w->nState = state;
        w->nPlayState = state == 1 ? 1 : 0;
        w->lDevId = dev;
        w->nChannel = channel;
    }
    void Activate(int wnd)
    {
        registry->m_activeLiveWnd = wnd;
        panel->SetActiveWnd(wnd);
    }
    // Logs the device in through the bus and waits for its login state.
    bool Login(int32_t dev)
    {
        CMD_MSG m = MakeCmdMsg(REQ_LOGIN_DEVICE, MSG_REQUEST);
        m.nPayload[kPayloadDevice] = dev;
        ops.PostCommand(&m);
        return WaitUntil([&] { return store->GetDeviceState(dev) != 0; });
    }
    // Waits for the n-th reply of `code` at the side panel and lets the
    // queued GUI work run; its result.
    int WaitReply(int code, size_t n)
    {
        if (!WaitUntil([&] { return ops.Replies(code).size() >= n; }))
            return -100;
        QCoreApplication::processEvents();
        return ops.Replies(code)[n - 1];
    }
    static std::string Key(int32_t dev, int channel) { return std::to_string(dev) + ":" + std::to_string(channel); }

    std::unique_ptr<devsim::Device> device;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    PtzOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    std::unique_ptr<PTZContralWidget> panel;
    int32_t domeId = 0, scriptedId = 0, oldId = 0, fourId = 0;
};

} // namespace ptztest
