// Live preview over the private protocol's UDP data link against the
// simulated device: the stream header first, then every byte the device
// sent, in order; the keep-alives on the command link; a dropped link that
// goes silent and reconnects; nothing delivered after stop. The device's RTP
// form (0x30003), which the session never asks for (it runs RTP as UDP), is
// read here with a plain socket client.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/preview_rig.h"
#include "devsim/preview_service.h"
#include "devsim/rtsp_server.h"
#include "globalctrl/GlobalCtrl.h"
#include "messcallback/MessCallBack.h"
#include "preview/NetPreview.h"
#include "rawclient.h"
#include "stream_sink.h"
#include "testsupport.h"

namespace {

using halvex::test::WaitUntil;
using Sink = halvex::test::StreamSink;
using namespace std::chrono_literals;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

struct Exceptions {
    std::mutex mu;
    std::vector<uint32_t> seen;

    static void Callback(uint32_t type, int32_t, int32_t, void* user)
    {
        auto* self = static_cast<Exceptions*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->seen.push_back(type);
    }
    int Count(uint32_t type)
    {
        std::lock_guard<std::mutex> lock(mu);
        int n = 0;
        for (uint32_t t : seen)
            n += t == type;
        return n;
    }
};

std::string Sample(bool sub) { return halvex::test::ReadFile(devsim::RtspServer::DefaultSample(sub)); }

// Checks what a raw callback got: exactly one header (type 1) first, then
// stream data (type 2) that is `expected` from its start (or, for a looping
// device, `expected` over and over).
void ExpectHeaderThenStream(const std::vector<std::pair<uint32_t, std::string>>& blocks,
                            const std::vector<uint8_t>& header, const std::string& expected, bool loops)
{
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().first, 1u);
    EXPECT_EQ(blocks.front().second, std::string(header.begin(), header.end()));
    std::string stream;
    for (size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].first, 2u) << "block " << i;
        stream += blocks[i].second;
    }
    if (!loops) {
        ASSERT_EQ(stream.size(), expected.size()) << "bytes lost or added on the UDP link";
        EXPECT_TRUE(stream == expected) << "stream bytes differ from what the device sent";
        return;
    }
    ASSERT_FALSE(expected.empty());
    for (size_t at = 0; at < stream.size(); at += expected.size()) {
        const size_t n = std::min(expected.size(), stream.size() - at);
        ASSERT_TRUE(stream.compare(at, n, expected, 0, n) == 0) << "pass starting at byte " << at << " differs";
    }
}

class UdpPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        GlobalCtrlInstance::SetSdkDirectoryForTest(halvex::test::RuntimeDir().c_str());
        GetGlobalCtrl()->SetReconnect(1, 200);
        GetMsgCallBackInstance()->SetExceptionCallBack(0, nullptr, &Exceptions::Callback, &exceptions);
    }
    void TearDown() override
    {
        GetGlobalCtrl()->Fini();
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
        rig.Stop();
    }

    void StartDevice(devsim::PreviewConfig config)
    {
        std::string error;
        ASSERT_TRUE(rig.StartPrivate(&error, std::move(config))) << error;
    }
    int Login() { return ZAN_Login("127.0.0.1", rig.device.Port(), "admin", "12345", nullptr); }

    // A non-blocking start, as the plug-ins make it.
    int Start(int user, uint32_t linkMode, int channel, Sink* sink)
    {
        ZXR_PREVIEW_PARAM in = {channel, linkMode, 0, nullptr};
        PREVIEW_PARA para;
        if (FillPreviewPara(user, &in, &Sink::Callback, sink, 0, &para) != 0)
            return -1;
        CNetPreviewEngine* engine = GetNetPreviewEngine();
        engine->Init();
        const int handle = engine->PreviewStart(&para);
        if (handle < 0)
            engine->Fini();
        return handle;
    }

    devsim::PreviewRig rig;
    Exceptions exceptions;
};

constexpr uint32_t kPortOffset = 7;

// Modes 1 and 3 (which runs as 1) on main and sub stream: the request goes
// out as 0x30001, the data link to the device port + X + 6·ch + 200 opens
// with the single byte 0x55, the header is delivered first and then every
// byte of the device's datagrams in order; after stop nothing arrives.
TEST_F(UdpPreview, UdpLinkDeliversHeaderThenEveryByte)
{
    devsim::PreviewConfig config;
    config.portOffset = kPortOffset;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const std::vector<uint8_t> header = rig.service->StreamHeader();

    struct Case {
        uint32_t mode;
        bool sub;
        int channel;
    } cases[] = {{PRT_UDP, false, 0}, {PRT_UDP, true, 2}, {PRT_RTP, false, 1}, {PRT_RTP, true, 3}};
    size_t links = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.sub ? " sub" : " main") + " channel " +
                     std::to_string(c.channel));
        const std::string sample = Sample(c.sub);
        ASSERT_FALSE(sample.empty());
        auto sink = std::make_unique<Sink>();
        const int handle = Start(user, c.mode | (c.sub ? kPreviewSubStreamBit : 0u), c.channel, sink.get());
        ASSERT_GE(handle, 0) << LastError();
        const bool whole = WaitUntil([&] { return sink->Bytes(2) >= sample.size(); }, 15s);
        EXPECT_TRUE(whole) << "got " << sink->Bytes(2) << " of " << sample.size()
                           << " bytes: datagrams lost on loopback";
        ExpectHeaderThenStream(sink->Take(), header, sample, false);

        ++links;
        const auto data = rig.service->DataLinks();
        ASSERT_EQ(data.size(), links);
        const devsim::DataLink& link = data.back();
        EXPECT_EQ(link.command, devsim::kCmdStreamUdp);
        EXPECT_EQ(link.channel, uint32_t(c.channel));
        EXPECT_EQ(link.streamType, c.sub ? 1u : 0u);
        EXPECT_EQ(link.port, uint16_t(rig.device.Port() + kPortOffset + 6 * c.channel + 200));
        EXPECT_EQ(link.hello, std::vector<uint8_t>{0x55});

        ASSERT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
        sink->closed = true;
        EXPECT_TRUE(WaitUntil([&] { return rig.service->StreamsRunning() == 0; }, 5s));
        EXPECT_EQ(sink->afterClose.load(), 0);
    }
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0);
}

// A device that keeps streaming until it drops the link: the client sends
// 0x30006 on the command link meanwhile; after the drop the data link goes
// silent, one watch period later the session reconnects (0x8005, 0x8015),
// opens the data link anew with 0x55 and delivers the header before the
// data again. A stop in the middle of the stream delivers nothing after it
// returns.
TEST_F(UdpPreview, DroppedUdpLinkReconnectsAndStopEndsDelivery)
{
    devsim::PreviewConfig config;
    config.portOffset = kPortOffset;
    config.loop = true;
    config.datagram = 500;
    config.chunkInterval = 5ms;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    // One silent 10 s watch period is enough to give the link up.
    GetGlobalCtrl()->SetRecvTimeOut(1000);
    const int user = Login();
    ASSERT_GE(user, 0) << LastError();
    const std::string sample = Sample(true);
    const std::vector<uint8_t> header = rig.service->StreamHeader();

    Sink sink;
    const int handle = Start(user, PRT_UDP | kPreviewSubStreamBit, 1, &sink);
    ASSERT_GE(handle, 0) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(2) >= sample.size(); }, 15s)) << sink.Bytes(2);
    EXPECT_TRUE(rig.service->WaitForKeepAlives(1, 12s));
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_RECONNECT), 0) << "a streaming link was given up";
    ExpectHeaderThenStream(sink.Take(), header, sample, true);

    sink.Clear();
    rig.service->DropStreams();
    // The attempt and the success may reach the callback in either order.
    ASSERT_TRUE(WaitUntil([&] {
        return exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) == 1 &&
               exceptions.Count(ZAN_EXCEPTION_RECONNECT) >= 1;
    }, 30s)) << exceptions.Count(ZAN_EXCEPTION_PREVIEW_RECONNECTSUCCESS) << " " << exceptions.Count(ZAN_EXCEPTION_RECONNECT);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Bytes(2) >= sample.size() / 2; }, 15s)) << sink.Bytes(2);
    // Datagrams the old link had already received may still be delivered
    // after the clear; the new link starts at its header.
    auto blocks = sink.Take();
    const auto head = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.first == 1u; });
    ASSERT_NE(head, blocks.end()) << "no header after the reconnection";
    EXPECT_LE(std::distance(blocks.begin(), head), 64) << "old-link data long after the drop";
    blocks.erase(blocks.begin(), head);
    ExpectHeaderThenStream(blocks, header, sample, true);
    const auto data = rig.service->DataLinks();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].port, data[0].port);
    EXPECT_EQ(data[1].hello, std::vector<uint8_t>{0x55});
    EXPECT_NE(data[1].peerPort, 0);

    ASSERT_EQ(rig.service->StreamsRunning(), 1u) << "the device stream should still be running";
    ASSERT_EQ(GetNetPreviewEngine()->PreviewStop(handle), 0);
    sink.closed = true;
    ASSERT_TRUE(WaitUntil([&] { return rig.service->StreamsRunning() == 0; }, 5s));
    EXPECT_EQ(sink.afterClose.load(), 0);
    EXPECT_EQ(exceptions.Count(ZAN_EXCEPTION_PREVIEW), 0);
}

// The device's RTP stream (0x30003): the reply, then RTP packets (version 2,
// payload type 96, one SSRC, sequence numbers one apart across the 16-bit
// wrap, the marker on the last) sent to whoever sent the first datagram to
// port + 2X + 12·ch + 400; their payloads are the sample. A request without
// its channel and stream type is refused.
TEST_F(UdpPreview, DeviceRtpStreamCarriesTheSample)
{
    devsim::PreviewConfig config;
    config.portOffset = kPortOffset;
    ASSERT_NO_FATAL_FAILURE(StartDevice(config));
    ASSERT_GE(Login(), 0) << LastError();
    const auto users = rig.device.ActiveUsers();
    ASSERT_EQ(users.size(), 1u);

    rawtest::RawClient tcp(rig.device.Port());
    ASSERT_TRUE(tcp.connected());
    ASSERT_TRUE(tcp.Send(rawtest::NormalRequest(devsim::kCmdStreamRtp, users[0], {0, 0, 0, 2})));
    rawtest::Bytes reply = tcp.ReadReply();
    ASSERT_GE(reply.size(), 16u);
    EXPECT_EQ(reply[11], devsim::kStatusUnsupported);

    rawtest::RawClient link(rig.device.Port());
    ASSERT_TRUE(link.connected());
    ASSERT_TRUE(link.Send(rawtest::NormalRequest(devsim::kCmdStreamRtp, users[0], {0, 0, 0, 2, 0, 0, 0, 1})));
    reply = link.ReadReply();
    ASSERT_EQ(reply.size(), 16u + 4 + 40 + 4);
    EXPECT_EQ(reply[11], devsim::kStatusOk);
    EXPECT_EQ(rawtest::Bytes(reply.begin() + 16, reply.begin() + 20), (rawtest::Bytes{0, 0, 0, 40}));
    EXPECT_EQ(rawtest::Bytes(reply.begin() + 20, reply.begin() + 60), rig.service->StreamHeader());
    EXPECT_EQ(rawtest::Bytes(reply.begin() + 60, reply.end()), (rawtest::Bytes{0, 0, 0, kPortOffset}));

    const uint16_t port = uint16_t(rig.device.Port() + 2 * kPortOffset + 12 * 2 + 400);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(udp, "hi", 2, 0), 2);

    const std::string sample = Sample(true);
    std::string payloads;
    std::vector<rawtest::Bytes> packets;
    for (int i = 0; i < 10000 && payloads.size() < sample.size(); ++i) {
        pollfd p{udp, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        uint8_t buf[2048];
        const ssize_t k = recv(udp, buf, sizeof buf, 0);
        ASSERT_GE(k, 13) << "datagram " << i;
        packets.emplace_back(buf, buf + k);
        payloads.append(reinterpret_cast<char*>(buf) + 12, size_t(k) - 12);
    }
    close(udp);
    ASSERT_EQ(payloads.size(), sample.size()) << "RTP packets lost on loopback";
    EXPECT_TRUE(payloads == sample);
    bool wrapped = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const rawtest::Bytes& p = packets[i];
        EXPECT_EQ(p[0], 0x80) << i;
        EXPECT_EQ(p[1] & 0x7F, 96) << i;
        EXPECT_EQ((p[1] & 0x80) != 0, i + 1 == packets.size()) << "marker of packet " << i;
        EXPECT_EQ(rawtest::Bytes(p.begin() + 8, p.begin() + 12), rawtest::Bytes(packets[0].begin() + 8,
                                                                                 packets[0].begin() + 12));
        if (i > 0) {
            const uint16_t a = uint16_t(packets[i - 1][2] << 8 | packets[i - 1][3]);
            const uint16_t b = uint16_t(p[2] << 8 | p[3]);
            EXPECT_EQ(uint16_t(a + 1), b) << i;
            wrapped = wrapped || b == 0;
        }
    }
    EXPECT_TRUE(wrapped) << "the sequence never crossed 65535";

    // Keep-alives on the stream connection are read and counted.
    const size_t before = rig.service->KeepAlives();
    ASSERT_TRUE(link.Send(rawtest::NormalRequest(devsim::kCmdStreamKeepAlive, users[0])));
    EXPECT_TRUE(rig.service->WaitForKeepAlives(before + 1, 5s));
    const auto data = rig.service->DataLinks();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].command, devsim::kCmdStreamRtp);
    EXPECT_EQ(data[0].port, port);
    EXPECT_EQ(data[0].hello, (std::vector<uint8_t>{'h', 'i'}));
}

} // namespace
