// The live preview through the shipped library and its RTSP client against
// an independent RTSP server (GStreamer's, run by a small Python script):
// the simulated device answers the login and names the server's port in its
// RTSP port query; the stream then comes from the real server over
// interleaved TCP or UDP, with Basic or Digest authentication.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_service.h"
#include "interop_support.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using Sink = halvex::test::StreamSink;
using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";

std::string Script()
{
    return halvex::test::SourceDir() + "/zansdk/tests/interop/gst_rtsp_server.py";
}

class GstRtspInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZAN_Init(), 1);
        ASSERT_EQ(ZAN_SetReconnect(200, 1), 1);
        ASSERT_EQ(ZAN_SetExceptionCallBack(0, nullptr, &interop::Exceptions::Callback, &exceptions), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(ZAN_Cleanup(), 1);
        service.reset();
        device.Stop();
        server.Kill();
    }

    // Starts the server; skips the test when GStreamer's RTSP bindings are absent.
    void StartServer(const std::vector<std::string>& options, uint16_t port = 0)
    {
        std::vector<std::string> argv{kPython, Script(), "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(server.Start(argv));
        const std::string line = server.WaitForLine("PORT ", 20s);
        if (line.empty()) {
            if (server.Wait(5s) == 3)
                HALVEX_PEER_MISSING("GStreamer's RTSP server bindings for Python (python3-gi, "
                                    "gir1.2-gst-rtsp-server-1.0) are not installed: "
                                    << server.Output());
            FAIL() << "the RTSP server did not start: " << server.Output();
        }
        serverPort = uint16_t(std::stoi(line.substr(5)));
    }

    // A device that logs admin/12345 in and points its port query at the server.
    void StartDevice()
    {
        devsim::PreviewConfig config;
        config.rtspPort = serverPort;
        service = std::make_unique<devsim::PreviewService>(device, config);
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }

    // A non-blocking start with the standard callback set before the link
    // exists, so every packet from the first one on reaches it.
    int32_t Open(uint32_t mode, Sink* sink)
    {
        ZXR_PREVIEW_PARAM param = {1, mode, 0, nullptr};
        const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 0);
        if (handle >= 0) {
            EXPECT_EQ(ZAN_SetStandardDataCallBack(handle, &Sink::Callback, sink), 1) << ZAN_GetLastError();
        }
        return handle;
    }

    interop::Peer server;
    uint16_t serverPort = 0;
    devsim::Device device;
    std::unique_ptr<devsim::PreviewService> service;
    int32_t user = -1;
    interop::Exceptions exceptions;
};

// Main stream over interleaved TCP behind Basic, sub stream over UDP behind
// Digest: every packet the server's payloader sent (counted on its side)
// arrives once and in order as type 4, one per call, after the 40-byte
// header; the H.264 rebuilt from them decodes to every frame it sent;
// nothing arrives after stop.
TEST_F(GstRtspInterop, EveryPacketArrivesInOrderAndDecodes)
{
    if (!halvex::test::HasProgram("ffprobe"))
        HALVEX_PEER_MISSING("ffprobe is not installed");
    constexpr int kFrames = 60;
    const struct {
        const char* name;
        const char* auth;
        const char* kind;
        uint32_t mode;   // 0: promoted to interleaved RTSP; 1: RTSP over UDP
    } cases[] = {
        {"main, interleaved, basic", "basic", "main", 0},
        {"sub, udp, digest", "digest", "sub", 1 | 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartServer({"--auth", c.auth, "--frames", std::to_string(kFrames), "--udp-base",
                                             std::to_string(halvex::test::FreeTcpPort())}));
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        Sink sink;
        const int32_t handle = Open(c.mode, &sink);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        // The server tells what its payloader sent once the stream ends.
        const std::string sentLine = server.WaitForLine("SENT ", 60s);
        ASSERT_FALSE(sentLine.empty()) << server.Output();
        std::istringstream sentFields(sentLine.substr(5));
        std::string kind;
        size_t sentPackets = 0, sentFrames = 0;
        int firstSeq = -1;
        sentFields >> kind >> sentPackets >> sentFrames >> firstSeq;
        EXPECT_EQ(kind, c.kind);
        ASSERT_GE(sentFrames, size_t(kFrames - 2)) << sentLine;
        EXPECT_TRUE(WaitUntil([&] { return sink.Count(4) >= sentPackets; }, 10s)) << sink.Count(4);

        const interop::Delivered got = interop::Split(sink);
        EXPECT_TRUE(got.headerFirst);
        EXPECT_TRUE(got.otherTypes.empty()) << got.otherTypes.size() << " blocks of other types";
        EXPECT_EQ(interop::CheckSequence(got.packets), "");
        ASSERT_FALSE(got.packets.empty());
        EXPECT_EQ(uint8_t(got.packets[0][2]) << 8 | uint8_t(got.packets[0][3]), firstSeq) << "first packet";
        EXPECT_EQ(got.packets.size(), sentPackets);
        EXPECT_EQ(interop::Markers(got.packets), sentFrames);
        TempDir dir;
        halvex::test::WriteFile(dir.file("got.h264"), interop::ToAnnexB(got.packets));
        EXPECT_EQ(interop::DecodedFrames(dir.file("got.h264")), int(sentFrames));

        sink.closed = true;
        ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
        EXPECT_EQ(sink.afterClose.load(), 0);
        EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
        ASSERT_EQ(ZAN_Logout(user), 1);
        service.reset();
        device.Stop();
        server.Kill();
    }
}

// Credentials the server refuses: a blocking start fails with the RTSP
// authorisation error; a non-blocking one reports the lost preview once and
// does not retry; stop still frees its handle.
TEST_F(GstRtspInterop, WrongPasswordFailsCleanly)
{
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        ASSERT_NO_FATAL_FAILURE(StartServer({"--auth", auth, "--password", "not-the-device-one"}));
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        ZXR_PREVIEW_PARAM param = {1, 0, 0, nullptr};
        EXPECT_EQ(ZAN_RealPlay(user, &param, nullptr, nullptr, 1), -1);
        EXPECT_EQ(ZAN_GetLastError(), 401u) << "RTSP no authorization";

        const int before = exceptions.Count(ZAN_EXCEPTION_PREVIEW);
        const int32_t handle = ZAN_RealPlay(user, &param, nullptr, nullptr, 0);
        ASSERT_GE(handle, 0) << ZAN_GetLastError();
        EXPECT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PREVIEW) == before + 1; }, 20s));
        EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0);
        EXPECT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
        ASSERT_EQ(ZAN_Logout(user), 1);
        service.reset();
        device.Stop();
        server.Kill();
    }
}

// The server goes away: the preview reports 0x8005 and keeps trying; once
// the server is back on its port the stream resumes with 0x8015 and packets
// flow again, in order.
TEST_F(GstRtspInterop, KilledServerReconnectsWhenItReturns)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({"--auth", "digest"}));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    Sink sink;
    const int32_t handle = Open(0, &sink);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return interop::MarkersIn(sink) >= 25; }, 30s));

    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_RECONNECT) >= 1; }, 30s));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS), 0);
    const size_t lost = interop::MarkersIn(sink);

    const uint16_t port = serverPort;
    ASSERT_NO_FATAL_FAILURE(StartServer({"--auth", "digest"}, port));
    ASSERT_EQ(serverPort, port);
    ASSERT_TRUE(WaitUntil([&] { return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) >= 1; }, 30s));
    EXPECT_LT(exceptions.IndexOf(ZAN_EXCEPTION_RECONNECT), exceptions.IndexOf(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
    ASSERT_TRUE(WaitUntil([&] { return interop::MarkersIn(sink) >= lost + 25; }, 30s));

    // The new session's packets follow each other again.
    sink.closed = true;
    ASSERT_EQ(ZAN_StopRealPlay(handle), 1) << ZAN_GetLastError();
    EXPECT_EQ(sink.afterClose.load(), 0);
    const auto blocks = sink.Take();
    std::vector<std::string> after;
    for (size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i].first != 4)
            break;
        after.insert(after.begin(), blocks[i].second);
    }
    EXPECT_GE(interop::Markers(after), 25u);
    EXPECT_EQ(interop::CheckSequence(after), "");
}

} // namespace
