// The live page with everything real behind it: the decode channels, the
// router with the login, configuration and live-view modules, the dispatcher
// with the controllers' receivers, the plug-in host with the device plug-in
// and the player library, and the simulated device on loopback (device 1),
// logged in; every question box is answered OK. Before SetUp a derived
// fixture may give the user's Config.ini (`configIni`), more device records
// of data.xml (`moreDevices`) and the clock of the live-view controller and
// module (`clock`); it shows its own windows beside the page before the bus
// starts (AddWindows) and takes them down once the bus stopped
// (RemoveWindows).
#pragma once

#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"
#include "livevideo/simcamera.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"
#include "devsim_program_folder.h"

#include "data/storyageinfodb.h"
#include "logic/configurehandle.h"
#include "logic/realplayhandle.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"
#include "logic/workertimer.h"
#include "mainwindow/busdispatcher.h"
#include "mainwindow/displaywidget.h"
#include "media/decodechannelmanager.h"

#include <chrono>
#include <memory>
#include <string>

namespace devsimlive {

using namespace mods;

constexpr int kDevW = 320, kDevH = 240;
constexpr int32_t kSim = 1;

class DevsimLiveFixture : public lv::SimCameraTest {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        ASSERT_NO_FATAL_FAILURE(StartCamera(kDevW, kDevH));

        store = halvex3test::LoadOneDeviceStore(tmp, port, kZinKey, 1, configIni, moreDevices);
        ASSERT_EQ(store->GetDevices().size(), 1u + size_t(Count(moreDevices, "<Device ")));

        registry = CRuntimeRegistry::GetInstance();
        CMainWindowOps::SetInstance(&ops);
        page = std::make_unique<CDisplayWidget>(nullptr);
        // Every question is answered OK.
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        halvex3::BoxAnswers().ask = [](QWidget*, const QString&, const QString&) { return true; };
        page->resize(2 * (kDevW + 8), 2 * (kDevH + 8) + 30);
        page->show();
        AddWindows();

        dispatcher = std::make_unique<CBusDispatcher>(&ops, ControllerReceivers());
        dispatcher->Start();
        handle = CRealPlayHandle::GetInstance();
        if (clock)
            handle->SetClock(clock);
        handle->SetRecordIndex({[](const RECORD_FILE_INFO&) { return 0; }, [] {}});

        halvex3test::DeviceModules modules;
        modules.live.emplace().clock = clock;
        modules.liveMade = &live;
        CLogicMdl* logic = halvex3test::NewDeviceRouter(modules);
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
        handle->LoginDevice(kSim);
        ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(kSim) == 2; }, std::chrono::seconds(20)));
    }
    void TearDown() override
    {
        halvex3::BoxAnswers() = {};
        if (dispatcher)
            dispatcher->StopDispatcher();
        if (registry)
            registry->DeleteLogicMdl();
        dispatcher.reset();
        RemoveWindows();
        page.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
        StopDevice();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    virtual void AddWindows() {}
    virtual void RemoveWindows() {}

    std::string configIni;
    std::string moreDevices;
    WallClock clock;  // empty: the system clock
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    std::unique_ptr<CDisplayWidget> page;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CRealPlayMdl* live = nullptr;
    CRealPlayHandle* handle = nullptr;
};

} // namespace devsimlive
