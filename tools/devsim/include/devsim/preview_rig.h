// A simulated device with its preview service, and an RTSP server it can
// point clients to: the two set-ups every preview test starts from.
#pragma once

#include <memory>
#include <string>

#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"

namespace devsim {

struct PreviewRig {
    Device device;
    RtspServer rtsp;
    std::unique_ptr<PreviewService> service;

    // A device without RTSP: streams come over the private protocol (on the
    // command connection, or over UDP on the data port the request names).
    bool StartPrivate(std::string* error, PreviewConfig config = {})
    {
        DeviceInfo info;
        info.protocol = 0;
        info.capabilities = {0, 0, 0, 0};
        device.SetDeviceInfo(info);
        service = std::make_unique<PreviewService>(device, std::move(config));
        return device.Start(error);
    }

    // A device whose port query names the RTSP server.
    bool StartRtsp(std::string* error)
    {
        if (!rtsp.Start(error))
            return false;
        PreviewConfig config;
        config.rtspPort = rtsp.Port();
        service = std::make_unique<PreviewService>(device, config);
        return device.Start(error);
    }

    void Stop()
    {
        service.reset();
        device.Stop();
        rtsp.Stop();
    }
};

} // namespace devsim
