// The plan runner and the live view with everything real behind them: the
// live-view controller, the router and its modules, the dispatcher, the
// plug-in host with the device plug-in and the player library, and the
// simulated device on loopback (device 1). The runner's clock and period are
// stepped by the test; the device's RTSP server shows which streams were
// opened and closed. A derived fixture may list more devices in the store
// (`moreDevices`, device records of data.xml) before SetUp.
#pragma once

#define LIVEVIDEO_FAKE_DIR ""
#include "livevideo/livevideo_fixture.h"
#include "livevideo/simcamera.h"
#include "mainwindow/recording_ops.h"
#include "modules/modules_fixture.h"
#include "devsim_program_folder.h"

#include "base/channelkey.h"
#include "data/datapaths.h"
#include "data/monitorscheme.h"
#include "data/storyageinfodb.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "logic/configurehandle.h"
#include "logic/configuremdl.h"
#include "logic/logindevicemdl.h"
#include "logic/monitorproject.h"
#include "logic/realplayhandle.h"
#include "logic/realplaymdl.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/displaywidget.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"

#include <atomic>

namespace plantest {

using namespace mods;

constexpr int kDevW = 320, kDevH = 240;
constexpr int32_t kSim = 1;

class DevsimRunnerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFolder::Get();
        ASSERT_TRUE(CDecodeChannelManager::GetInstance()->CreateChannels(80));
        port = halvex::test::FreeTcpPort();
        sample = lv::MakeSample(tmp, kDevW, kDevH, 2);
        ASSERT_TRUE(lv::StartSimCamera(port, sample.h264Path, &device, &rtsp, &service));

        store = halvex3test::LoadOneDeviceStore(tmp, port, kZinKey, 1, {}, moreDevices);
        ASSERT_EQ(store->GetDevices().size(), 1u + size_t(Count(moreDevices, "<Device ")));

        registry = CRuntimeRegistry::GetInstance();
        CMainWindowOps::SetInstance(&ops);
        page = std::make_unique<CDisplayWidget>(nullptr);
        // Every question is answered OK.
        halvex3::BoxAnswers().warn = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
        halvex3::BoxAnswers().ask = [](QWidget*, const QString&, const QString&) { return true; };
        page->resize(2 * (kDevW + 8), 2 * (kDevH + 8) + 30);
        page->show();

        DISPATCH_RECEIVERS r;
        r.realPlayReply = [](const CMD_MSG& q, const CMD_MSG& a) { CRealPlayHandle::GetInstance()->OnReply(q, a); };
        r.realPlayNotify = [](const CMD_MSG& m) { CRealPlayHandle::GetInstance()->OnNotify(m); };
        r.configureReply = [](const CMD_MSG& q, const CMD_MSG& a) { CConfigureHandle::GetInstance()->OnReply(q, a); };
        dispatcher = std::make_unique<CBusDispatcher>(&ops, r);
        dispatcher->Start();
        handle = CRealPlayHandle::GetInstance();
        handle->SetRecordIndex({[](const RECORD_FILE_INFO&) { return 0; }, [] {}});

        CLogicMdl* logic = new CLogicMdl([this](int id, CLogicMdl* router) -> CProcessBase* {
            if (id == MDL_LOGINDEV)
                return halvex3test::NewLoginModule(router);
            if (id == MDL_CONFIGURE)
                return new CConfigureMdl(router);
            if (id == MDL_REALPLAY) {
                CRealPlayMdl::Options o;
                o.diskTimer = std::make_shared<CManualWorkerTimer>();
                return live = new CRealPlayMdl(router, o);
            }
            return nullptr;
        });
        registry->SetLogicMdl(logic);
        logic->SetGuiCallback(&CBusDispatcher::OnModuleMessage, &ops);
        handle->LoginDevice(kSim);
        ASSERT_TRUE(WaitUntil([&] { return store->GetDeviceState(kSim) == 2; }, std::chrono::seconds(20)));

        runner = CProjectCommandHandler::GetInstance()->GetRunner();
        runner->SetClock([this] { return now.load(); });
        runner->SetTimerFactory([this] {
            auto t = std::make_unique<CManualWorkerTimer>();
            timer = t.get();
            return t;
        });
    }
    void TearDown() override
    {
        halvex3::BoxAnswers() = {};
        CProjectCommandHandler::ReleaseInstance();
        dispatcher->StopDispatcher();
        registry->DeleteLogicMdl();
        dispatcher.reset();
        page.reset();
        CMainWindowOps::SetInstance(nullptr);
        CRealPlayHandle::ReleaseInstance();
        CConfigureHandle::ReleaseInstance();
        CRuntimeRegistry::ReleaseInstance();
        CDataManage::ReleaseInstance();
        CDecodeChannelManager::ReleaseInstance();
        service.reset();
        device->Stop();
        rtsp->Stop();
        CStoryageInfoDB::ReleaseInstance();
        halvex3::SetProgramDir({});
    }

    // PLAY and TEARDOWN requests the device received for a channel's main
    // stream.
    size_t Requests(const char* method, int channel) const
    {
        std::string path = rtsp->Url(channel);
        path = path.substr(path.find('/', std::string("rtsp://").size()));
        size_t n = 0;
        for (const devsim::RtspRequestRecord& r : rtsp->Requests())
            if (r.method == method && r.uri.find(path) != std::string::npos)
                ++n;
        return n;
    }
    std::string Seen() const
    {
        std::string out;
        for (const devsim::RtspRequestRecord& r : rtsp->Requests())
            out += r.method + " " + r.uri + "\n";
        for (const OpsCall& c : ops.CallsNamed("PostCommand"))
            out += "posted " + std::to_string(c.msg.nCmdCode) + "\n";
        return out;
    }
    // True once the program plays `channel`: the decoder of its session has
    // made a picture of what came over the link. Only then is the link's
    // exchange with the device over, so that a close ends it with TEARDOWN;
    // the device having seen PLAY is not enough, its answer may still be on
    // the way.
    bool Plays(int channel)
    {
        auto seen = std::make_shared<std::atomic<bool>>(false);
        CDecodeChannel* armed = nullptr;
        return WaitUntil(
            [&] {
                const int port = live->SessionPort(ChannelKey(kSim, channel));
                CDecodeChannel* decoder = port >= 0 ? CDecodeChannelManager::GetInstance()->GetChannel(port) : nullptr;
                if (decoder && decoder != armed) {
                    decoder->CallOnNextPicture([seen] { seen->store(true); });
                    armed = decoder;
                }
                return seen->load();
            },
            std::chrono::seconds(20));
    }
    void Step(int seconds)
    {
        now += seconds;
        ASSERT_TRUE(timer->RunPass());
    }

    std::string moreDevices;
    TempDir tmp;
    uint16_t port = 0;
    lv::Sample sample;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::RtspServer> rtsp;
    std::unique_ptr<devsim::PreviewService> service;
    RecordingOps ops;
    std::unique_ptr<CBusDispatcher> dispatcher;
    std::unique_ptr<CDisplayWidget> page;
    CDataManage* store = nullptr;
    CRuntimeRegistry* registry = nullptr;
    CRealPlayMdl* live = nullptr;
    CRealPlayHandle* handle = nullptr;
    CProcessMonitorProject* runner = nullptr;
    CManualWorkerTimer* timer = nullptr;
    std::atomic<time_t> now{1'000'000};
};

} // namespace plantest
