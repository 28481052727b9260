// End to end through the shipped library against the simulated device: every
// packet the device's RTSP server sent reaches the standard callback once and
// in order, on the main and the sub stream, interleaved and over UDP, and the
// H.264 rebuilt from them decodes (by ffmpeg) to exactly the frames sent; the
// private-protocol main stream arrives byte for byte. Nothing is delivered
// after ZAN_StopRealPlay returns.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "interop_support.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using Sink = halvex::test::StreamSink;
using namespace std::chrono_literals;

// SetUp initialises the library, sets reconnection and records every exception in `exceptions`.
// TearDown cleans up the library before it destroys the service and stops the device.
class DevsimPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These exports return 1 on success.
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(200, 1), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &interop::Exceptions::Callback, &exceptions), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        service.reset();
        device.Stop();
    }

    interop::Exceptions exceptions;
    devsim::Device device;
    // Held by pointer so each case can build a service with its own configuration, here the port
    // of that case's RTSP server.
    std::unique_ptr<devsim::PreviewService> service;
};

TEST_F(DevsimPreview, RtspEveryPacketOnceInOrderAndEveryFrameDecodes)
{
    if (!halvex::test::HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg is not installed");
    // The two sub cases also set bit 31 of mode. The SETUP check below expects a mode whose low
    // byte is 1 to ask for "RTP/AVP;unicast" and the others to ask for "interleaved=".
    const struct {
        const char* name;
        int channel;
        uint32_t mode;
        bool sub;
    } cases[] = {
        {"main, interleaved", 1, 0, false},
        {"main, udp", 3, 1, false},
        {"sub, interleaved", 2, 0x80000000u, true},
        {"sub, udp", 4, 1 | 0x80000000u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One pass over the sample and no more, so the count sent is known.
        devsim::RtspConfig config;
        // Without looping, PacketsPerPass is the exact count sent, which the equality check below
        // relies on.
        config.loop = false;
        config.frameInterval = 10ms;
        config.maxPayload = 600;   // large pictures travel as FU-A fragments
        devsim::RtspServer rtsp(config);
        std::string error;
        ASSERT_TRUE(rtsp.Start(&error)) << error;
        devsim::PreviewConfig pc;
        // The RTSP server must be started first so its port is known when the service is built.
        pc.rtspPort = rtsp.Port();
        service = std::make_unique<devsim::PreviewService>(device, pc);
        ASSERT_TRUE(device.Start(&error)) << error;
        const int32_t user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();

        Sink sink;
        ZXR_PREVIEW_PARAM param = {c.channel, c.mode, 0, nullptr};
        // No raw callback; the packets reach the test only through the standard callback set next.
        const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 0);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        ASSERT_EQ(ZAN_SetStandardDataCallBack(handle, &Sink::Callback, &sink), 1) << ZAN_GetLastError();

        const size_t perPass = rtsp.PacketsPerPass(c.sub);
        // Waits first for the server to finish its single pass, then for the sink to have as many
        // type-4 blocks.
        ASSERT_TRUE(WaitUntil([&] { return rtsp.PacketsSent() >= perPass; }, 60s)) << rtsp.PacketsSent();
        ASSERT_TRUE(WaitUntil([&] { return sink.Count(4) >= perPass; }, 20s)) << sink.Count(4) << " of " << perPass;
        EXPECT_EQ(rtsp.PacketsSent(), perPass);

        const interop::Delivered got = interop::Split(sink);
        EXPECT_TRUE(got.headerFirst);
        EXPECT_TRUE(got.otherTypes.empty());
        EXPECT_EQ(got.packets.size(), perPass);
        EXPECT_EQ(interop::CheckSequence(got.packets), "");
        // One marker per frame checks that access units were delimited exactly as sent.
        EXPECT_EQ(interop::Markers(got.packets), rtsp.FramesPerPass(c.sub));
        TempDir dir;
        halvex::test::WriteFile(dir.file("got.h264"), interop::ToAnnexB(got.packets));
        // The reference hashes come from decoding the sample file directly, so equal lists mean
        // the same frames in the same order.
        const auto sent = interop::FrameMd5(devsim::RtspServer::DefaultSample(c.sub));
        EXPECT_EQ(sent.size(), rtsp.FramesPerPass(c.sub));
        EXPECT_EQ(interop::FrameMd5(dir.file("got.h264")), sent);

        // closed is set before the stop, so any callback after it counts in afterClose; zero means
        // nothing was delivered after ZAN_StopRealPlay returned.
        sink.closed = true;
        ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
        EXPECT_EQ(sink.afterClose.load(), 0);
        EXPECT_TRUE(WaitUntil([&] { return rtsp.PlayingSessions() == 0; }, 10s));
        const auto setups = rtsp.Requests();
        bool sawTransport = false;
        for (const auto& r : setups) {
            if (r.method != "SETUP")
                continue;
            const std::string t = r.Header("Transport");
            sawTransport = true;
            EXPECT_NE(t.find((c.mode & 0xFF) == 1 ? "RTP/AVP;unicast" : "interleaved="), std::string::npos) << t;
            EXPECT_NE(r.uri.find(c.sub ? "/sub/" : "/main/"), std::string::npos) << r.uri;
            // Channels 1 to 4 are single digits, so the URI carries "/ch01/" to "/ch04/".
            EXPECT_NE(r.uri.find("/ch0" + std::to_string(c.channel) + "/"), std::string::npos) << r.uri;
        }
        EXPECT_TRUE(sawTransport);
        // Everything is torn down per case so the next case can start the device again with a
        // fresh service.
        ASSERT_EQ(ZAN_Logout(user), 1);
        service.reset();
        device.Stop();
        rtsp.Stop();
    }
    // Checked once after all four cases.
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0);
}

// The main stream over the private link (the sub stream has its own test
// with the live-view exports): a non-blocking start, whose raw callback gets
// the header first and then the device's bytes unchanged.
TEST_F(DevsimPreview, PrivateMainStreamArrivesByteForByte)
{
    devsim::DeviceInfo info;
    info.protocol = 0;
    info.capabilities = {0, 0, 0, 0};
    // The device information is set before the service is built and the device starts.
    device.SetDeviceInfo(info);
    devsim::PreviewConfig pc;
    pc.chunk = 1000;
    pc.chunkInterval = 1ms;
    service = std::make_unique<devsim::PreviewService>(device, pc);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const int32_t user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0) << ZAN_GetLastError();

    Sink sink;
    ZXR_PREVIEW_PARAM param = {2, 0, 0, nullptr};
    // The raw callback is given to ZAN_RealPlay itself, so it gets the header block first.
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &sink, 0);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    const std::string sample = halvex::test::ReadFile(devsim::RtspServer::DefaultSample(false));
    ASSERT_FALSE(sample.empty());
    // Waits until the type-2 bytes reach the sample's size.
    ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(2) >= sample.size(); }, 30s)) << sink.Bytes(2);
    sink.closed = true;
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(sink.afterClose.load(), 0);

    const auto blocks = sink.Take();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().first, 1u);
    const std::vector<uint8_t> header = service->StreamHeader();
    // The first block must equal the header the service sends, byte for byte.
    EXPECT_EQ(blocks.front().second, std::string(header.begin(), header.end()));
    std::string stream;
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, 2u);
        stream += blocks[i].second;
    }
    // The type-2 blocks put together must equal the sample file exactly.
    EXPECT_EQ(stream, sample);
    // The service recorded exactly one stream request, the pair (2, 0).
    ASSERT_EQ(service->StreamRequests().size(), 1u);
    EXPECT_EQ(service->StreamRequests()[0], std::make_pair(2u, 0u));
    ASSERT_EQ(ZAN_Logout(user), 1);
}

} // namespace
