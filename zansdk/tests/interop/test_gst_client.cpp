// GStreamer's RTSP client accepts the simulated device's RTSP server: the
// fixture every preview test relies on speaks standard RTSP and RTP, not
// merely what our own client expects.
#include <string>

#include <gtest/gtest.h>

#include "devsim/rtsp_server.h"
#include "testsupport.h"

namespace {

using halvex::test::RunCommand;

// What the device was asked and what it answered, per connection: on a
// failure this tells which request met a closed connection.
std::string RequestLog(const devsim::RtspServer& server)
{
    std::string out = "device requests:\n";
    for (const auto& r : server.Requests())
        out += "  #" + std::to_string(r.connection) + " " + r.method + " -> " + std::to_string(r.status) + "\n";
    return out;
}

TEST(GstClientAgainstDevsim, RtspsrcPlaysBothTransportsWithDigest)
{
    if (!halvex::test::HasProgram("gst-launch-1.0"))
        HALVEX_PEER_MISSING("gst-launch-1.0 is not installed");
    devsim::RtspConfig config;
    config.auth = devsim::RtspAuth::Digest;
    config.frameInterval = std::chrono::milliseconds(10);
    devsim::RtspServer server(config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        std::string url = server.Url(1);
        url.insert(7, "admin:12345@");
        // The pipeline ends by itself once 50 parsed frames went through.
        const auto r = RunCommand({"gst-launch-1.0", "-q", "rtspsrc", "location=" + url,
                                   std::string("protocols=") + transport, "latency=0", "!", "rtph264depay", "!",
                                   "h264parse", "!", "video/x-h264,width=320,height=240", "!", "identity",
                                   "eos-after=50", "!", "fakesink"},
                                  {}, std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, 0) << r.output << RequestLog(server);
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output << RequestLog(server);
    }
    EXPECT_GE(server.CountRequests("PLAY"), 2u);
    EXPECT_GE(server.CountRequests("TEARDOWN"), 1u);
}

} // namespace
