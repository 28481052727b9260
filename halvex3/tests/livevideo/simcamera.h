// The simulated device as the live-view tests log in to it: the device on a
// loopback port, its RTSP server streaming a sample and the preview service
// that tells the client where the stream is.
#pragma once

#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace lv {

inline ::testing::AssertionResult StartSimCamera(uint16_t port, const std::string& h264Sample,
                                                 std::unique_ptr<devsim::Device>* device,
                                                 std::unique_ptr<devsim::RtspServer>* rtsp,
                                                 std::unique_ptr<devsim::PreviewService>* service)
{
    devsim::Config c;
    c.port = port;
    *device = std::make_unique<devsim::Device>(c);
    devsim::RtspConfig rc;
    rc.mainSample = h264Sample;
    *rtsp = std::make_unique<devsim::RtspServer>(rc);
    std::string error;
    if (!(*rtsp)->Start(&error))
        return ::testing::AssertionFailure() << "RTSP server: " << error;
    devsim::PreviewConfig pc;
    pc.rtspPort = (*rtsp)->Port();
    *service = std::make_unique<devsim::PreviewService>(**device, pc);
    if (!(*device)->Start(&error))
        return ::testing::AssertionFailure() << "device: " << error;
    return ::testing::AssertionSuccess();
}

} // namespace lv
