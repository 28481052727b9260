// The simulated device as the live-view tests log in to it: the device on a
// loopback port, its RTSP server streaming a sample and the preview service
// that tells the client where the stream is; and a fixture around one such
// camera. Its includers define LIVEVIDEO_FAKE_DIR, as livevideo_fixture.h
// asks.
#pragma once

#include "livevideo_fixture.h"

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

// A test against one simulated camera on a free loopback port, streaming a
// sample made in the test's temporary folder.
class SimCameraTest : public ::testing::Test {
protected:
    // Makes a `w`x`h` sample and starts the camera on a free port.
    void StartCamera(int w, int h)
    {
        port = halvex::test::FreeTcpPort();
        sample = MakeSample(tmp, w, h, 2);
        StartDevice();
    }
    // Starts the camera on `port` (again, after StopDevice).
    void StartDevice() { ASSERT_TRUE(StartSimCamera(port, sample.h264Path, &device, &rtsp, &service)); }
    void StopDevice()
    {
        service.reset();
        if (device)
            device->Stop();
        if (rtsp)
            rtsp->Stop();
    }

    TempDir tmp;
    uint16_t port = 0;
    Sample sample;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::RtspServer> rtsp;
    std::unique_ptr<devsim::PreviewService> service;
};

} // namespace lv
