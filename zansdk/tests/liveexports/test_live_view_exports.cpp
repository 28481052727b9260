// Live-view exports of the shipped library against the simulated device: a
// preview over the private stream link with the raw callbacks, a preview
// over RTSP with the standard callback, stop, and the refusals of the frame.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_rig.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::WaitUntil;
using namespace std::chrono_literals;

using Sink = halvex::test::StreamSink;

// The type-2 bytes after the leading type-1 header, which must equal `header`.
std::string StreamAfterHeader(Sink& sink, const std::vector<uint8_t>& header)
{
    auto blocks = sink.Take();
    EXPECT_FALSE(blocks.empty());
    if (blocks.empty())
        return {};
    EXPECT_EQ(blocks.front().first, 1u);
    EXPECT_EQ(blocks.front().second, std::string(header.begin(), header.end()));
    std::string stream;
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, 2u) << i;
        stream += blocks[i].second;
    }
    return stream;
}

class LiveViewExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(200, 1), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        rig.Stop();
    }
    void StartPrivateDevice()
    {
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error)) << error;
    }
    void StartRtspDevice()
    {
        std::string error;
        ASSERT_TRUE(rig.StartRtsp(&error)) << error;
    }
    int32_t Login() { return ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr); }

    Sink raw;
    Sink raw2;
    Sink standard;
    devsim::PreviewRig rig;
    devsim::Device& device = rig.device;
    devsim::RtspServer& rtsp = rig.rtsp;
    std::unique_ptr<devsim::PreviewService>& service = rig.service;
};

// Private link: the raw callback given to ZAN_RealPlay and a second one set
// later both get the header first and then the device's bytes unchanged; the
// standard callback is refused on a device without RTSP; after stop nothing
// more arrives and the handle is gone.
TEST_F(LiveViewExports, PrivateLinkRawCallbacksAndStop)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {3, 0x80000000u, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, &Sink::Callback, &raw, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    ASSERT_EQ(ZAN_SetRealDataCallBack(handle, &Sink::Callback, &raw2), 1) << ZAN_GetLastError();
    // A blocking start has the header already: the new callback gets it at once.
    EXPECT_EQ(raw2.Count(1), 1u);

    const std::string sample = halvex::test::ReadFile(devsim::RtspServer::DefaultSample(true));
    ASSERT_FALSE(sample.empty());
    ASSERT_TRUE(WaitUntil([&] { return raw.Bytes(2) >= sample.size(); }, 20s)) << raw.Bytes(2);
    EXPECT_EQ(StreamAfterHeader(raw, service->StreamHeader()), sample);
    ASSERT_EQ(service->StreamRequests().size(), 1u);
    EXPECT_EQ(service->StreamRequests()[0], std::make_pair(3u, 1u));   // channel, sub stream
    EXPECT_EQ(raw2.Take().front().first, 1u);

    EXPECT_EQ(ZAN_SetStandardDataCallBack(handle, &Sink::Callback, &standard), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);

    raw.closed = true;
    raw2.closed = true;
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return service->StreamsRunning() == 0; }, 5s));
    EXPECT_EQ(raw.afterClose.load(), 0);
    EXPECT_EQ(raw2.afterClose.load(), 0);
    EXPECT_EQ(ZAN_StopRealPlay(handle), 0);
    EXPECT_EQ(ZAN_SetRealDataCallBack(handle, &Sink::Callback, &raw2), 0);

    // A logout closes the user's previews: their handles are gone with it.
    const int32_t second = ZAN_RealPlay(user, &param, nullptr, nullptr, 0);
    ASSERT_GE(second, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_Logout(user), 1);
    EXPECT_EQ(ZAN_StopRealPlay(second), 0);
    EXPECT_NE(ZAN_GetLastError(), 0u);
    EXPECT_EQ(ZAN_RealPlay(user, &param, nullptr, nullptr, 0), -1) << "the user is gone";
}

// RTSP: mode 0 on a device with the RTSP protocol bits; the standard
// callback gets the 40-byte header, then one RTP packet per call as type 4
// with consecutive sequence numbers; nothing arrives after stop.
TEST_F(LiveViewExports, RtspStandardCallback)
{
    ASSERT_NO_FATAL_FAILURE(StartRtspDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM param = {1, 0, 0, nullptr};
    const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 1);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_EQ(ZAN_SetStandardDataCallBack(handle, &Sink::Callback, &standard), 1) << ZAN_GetLastError();
    ASSERT_GE(standard.Count(1), 1u);
    EXPECT_EQ(standard.Take().front().second.size(), 40u);

    const size_t wanted = rtsp.PacketsPerPass();
    ASSERT_TRUE(WaitUntil([&] { return standard.Count(4) >= wanted; }, 30s)) << standard.Count(4);
    std::vector<std::string> packets;
    for (auto& b : standard.Take()) {
        if (b.first == 1)
            continue;
        EXPECT_EQ(b.first, 4u);
        packets.push_back(b.second);
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_GE(packets[i].size(), 12u) << i;
        EXPECT_EQ(uint8_t(packets[i][0]) >> 6, 2) << "RTP version, packet " << i;
        EXPECT_EQ(uint8_t(packets[i][1]) & 0x7F, 96) << "payload type, packet " << i;
        if (i == 0)
            continue;
        const uint16_t a = uint16_t(uint8_t(packets[i - 1][2]) << 8 | uint8_t(packets[i - 1][3]));
        const uint16_t b = uint16_t(uint8_t(packets[i][2]) << 8 | uint8_t(packets[i][3]));
        ASSERT_EQ(uint16_t(a + 1), b) << i;
    }

    standard.closed = true;
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
    EXPECT_TRUE(WaitUntil([&] { return rtsp.PlayingSessions() == 0; }, 10s));
    EXPECT_EQ(standard.afterClose.load(), 0);
    EXPECT_EQ(ZAN_Logout(user), 1);
}

// The frame: error 3 before ZAN_Init, error 17 for bad arguments, and a
// failed start leaves no session and no engine use behind.
TEST_F(LiveViewExports, RefusalsOfTheFrame)
{
    ASSERT_NO_FATAL_FAILURE(StartPrivateDevice());
    const int32_t user = Login();
    ASSERT_GE(user, 0) << ZAN_GetLastError();
    ZXR_PREVIEW_PARAM good = {1, 0, 0, nullptr};
    ZXR_PREVIEW_PARAM negative = {-1, 0, 0, nullptr};
    ZXR_PREVIEW_PARAM badMode = {1, 9, 0, nullptr};

    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t failure;
        uint32_t error;
    };
    const Case cases[] = {
        {"null parameter", [&] { return ZAN_RealPlay(user, nullptr, nullptr, nullptr, 1); }, -1, 17},
        {"negative channel", [&] { return ZAN_RealPlay(user, &negative, nullptr, nullptr, 1); }, -1, 17},
        {"user out of range", [&] { return ZAN_RealPlay(-1, &good, nullptr, nullptr, 1); }, -1, 17},
        {"mode above 8", [&] { return ZAN_RealPlay(user, &badMode, nullptr, nullptr, 1); }, -1, 17},
        {"stop out of range", [] { return int32_t(ZAN_StopRealPlay(512)); }, 0, 17},
        {"raw callback out of range", [] { return int32_t(ZAN_SetRealDataCallBack(-1, nullptr, nullptr)); }, 0, 17},
        {"standard callback out of range",
         [] { return int32_t(ZAN_SetStandardDataCallBack(512, nullptr, nullptr)); }, 0, 17},
    };
    // Keep the engine in use so that range checks, not the unused engine, answer.
    const int32_t open = ZAN_RealPlay(user, &good, nullptr, nullptr, 1);
    ASSERT_GE(open, 0) << ZAN_GetLastError();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_EQ(ZAN_GetLastError(), c.error) << c.what;
    }
    ASSERT_EQ(ZAN_StopRealPlay(open), 1);
    // Failed starts gave their engine use back: with nothing open the engine
    // is unused again and a stop is out of order.
    EXPECT_EQ(ZAN_StopRealPlay(open), 0);
    EXPECT_EQ(ZAN_GetLastError(), 12u);

    // Not initialised: every export answers error 3 with its failure value.
    ASSERT_EQ(ZAN_Cleanup(), 1);
    EXPECT_EQ(ZAN_RealPlay(user, &good, nullptr, nullptr, 1), -1);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_StopRealPlay(open), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_SetRealDataCallBack(open, nullptr, nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_SetStandardDataCallBack(open, nullptr, nullptr), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    ASSERT_EQ(ZAN_Init(), 1);   // for TearDown's cleanup
}

} // namespace
