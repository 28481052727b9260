// The plan runner and the live view with everything real behind them (the
// live page's stack against the simulated device, device 1). The runner's
// clock and period are stepped by the test; the device's RTSP server shows
// which streams were opened and closed. A derived fixture may list more
// devices in the store (`moreDevices`, device records of data.xml) before
// SetUp.
#pragma once

#include "livepage/devsim_live_fixture.h"

#include "../logic/runner_time.h"

#include "base/channelkey.h"
#include "data/monitorscheme.h"
#include "devsim/rtsp_server.h"
#include "logic/monitorproject.h"
#include "media/decodechannel.h"
#include "media/decodechannelmanager.h"

#include <atomic>

namespace plantest {

using namespace devsimlive;

class DevsimRunnerFixture : public DevsimLiveFixture {
protected:
    void SetUp() override
    {
        DevsimLiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        runner = CProjectCommandHandler::GetInstance()->GetRunner();
        RunOnSteppedTime(runner, now, timer);
    }
    void TearDown() override
    {
        CProjectCommandHandler::ReleaseInstance();
        DevsimLiveFixture::TearDown();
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

    CProcessMonitorProject* runner = nullptr;
    CManualWorkerTimer* timer = nullptr;
    std::atomic<time_t> now{1'000'000};
};

} // namespace plantest
