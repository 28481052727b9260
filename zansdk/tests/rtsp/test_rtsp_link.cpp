// The RTSP link with the real client library, played from the simulated
// device's RTSP server, and its re-framing and source filter fed directly.
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/rtsp_server.h"
#include "globalctrl/GlobalCtrl.h"
#include "rtsp/RtspProtocolInstance.h"
#include "rtsp/TransUnitMgr.h"
#include "testsupport.h"

namespace {

using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

// Gathers what the link delivers through its data callback, with the Receiver as the user pointer.
// The callback and the test's reads can run on different threads (the paused-link test feeds from
// its own thread), so every access takes the lock.
struct Receiver {
    std::mutex lock;
    std::vector<std::string> packets;
    int lost = 0;

    static int OnData(void* user, char* data, uint32_t length, uint32_t status)
    {
        auto* self = static_cast<Receiver*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        // A loss report is a connection-lost status with zero length; status 0 stores the bytes as
        // one packet; any other status is ignored. Either way it returns 0.
        if (status == kRtspConnectionLost && length == 0)
            ++self->lost;
        else if (status == 0)
            self->packets.emplace_back(data, length);
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }
    int Lost()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lost;
    }
    // Returns a copy taken under the lock, so the caller can walk the packets without holding it.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets;
    }
};

uint32_t LastError()
{
    uint32_t code = 0;
    // If GetLastError fails, code keeps its initial 0.
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

// RTP (H.264, RFC 6184) back to Annex-B, from the first sequence parameter set on.
std::string ToAnnexB(const std::vector<std::string>& packets)
{
    // Each extracted NAL unit is written behind this four-byte Annex-B start code.
    static const std::string kStart("\0\0\0\1", 4);
    std::string out;
    bool started = false;
    for (const std::string& p : packets) {
        // A packet needs more than the 12-byte fixed RTP header to carry even one payload byte.
        if (p.size() < 13)
            continue;
        // The payload starts after the 12 fixed bytes plus 4 bytes for each CSRC counted in the
        // low nibble of byte 0. With the extension bit (0x10) set, the 4-byte extension head is
        // skipped too, along with its length in 32-bit words from the head's last two bytes.
        // Example: byte 0 = 0x91 gives offset 16; an extension length of 2 then gives 16 + 4 + 8 =
        // 28.
        size_t offset = 12 + 4 * (uint8_t(p[0]) & 0x0F);
        if ((uint8_t(p[0]) & 0x10) != 0 && p.size() >= offset + 4)
            offset += 4 + 4 * ((uint8_t(p[offset + 2]) << 8) | uint8_t(p[offset + 3]));
        if (offset >= p.size())
            continue;
        const std::string payload = p.substr(offset);
        const int type = uint8_t(payload[0]) & 0x1F;
        auto emit = [&](const std::string& nal) {
            // Output begins at the first sequence parameter set (type 7), so the decoder never
            // sees slices before their parameters.
            if ((uint8_t(nal[0]) & 0x1F) == 7)
                started = true;
            if (started)
                out += kStart + nal;
        };
        // Types 1 to 23 are single NAL units; 24 packs several units, each behind a 16-bit
        // big-endian size; 28 is one fragment of a unit.
        if (type >= 1 && type <= 23) {
            emit(payload);
        } else if (type == 24) {
            // Starts at 1 to skip the aggregation's own NAL header. It stops at a zero size or at
            // a size that runs past the payload.
            for (size_t i = 1; i + 2 <= payload.size();) {
                const size_t n = (uint8_t(payload[i]) << 8) | uint8_t(payload[i + 1]);
                if (n == 0 || i + 2 + n > payload.size())
                    break;
                emit(payload.substr(i + 2, n));
                i += 2 + n;
            }
        } else if (type == 28 && payload.size() > 2) {
            // On a start fragment the original NAL header is rebuilt from the indicator's top
            // three bits and the fragment header's type. Example: 0x7C and 0x85 give 0x60 | 0x05 =
            // 0x65. Later fragments are appended raw, without a start code.
            if ((uint8_t(payload[1]) & 0x80) != 0)
                emit(std::string(1, char((uint8_t(payload[0]) & 0xE0) | (uint8_t(payload[1]) & 0x1F))) + payload.substr(2));
            else if (started)
                out += payload.substr(2);
        }
    }
    return out;
}

// The frame checksums ffmpeg computes for an H.264 file.
std::vector<std::string> FrameMd5(const std::string& file)
{
    // framemd5 prints one line per decoded frame. Lines starting with '#' are comments, and the
    // checksum is the last comma-separated field.
    auto result = RunCommand({"ffmpeg", "-v", "error", "-f", "h264", "-i", file, "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

class RtspLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetGlobalCtrl()->Init(), 0);
        // Points the SDK at the test runtime directory, from which the link loads its client
        // library.
        GlobalCtrlInstance::SetSdkDirectoryForTest(halvex::test::RuntimeDir().c_str());
    }
    void TearDown() override
    {
        GetGlobalCtrl()->Fini();   // unloads the client library
        // Resets the directory so later tests do not inherit it.
        GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr);
    }

    devsim::RtspConfig Config()
    {
        devsim::RtspConfig config;
        // A 10 ms frame interval keeps the stream fast, so a full pass arrives well inside the
        // waits below.
        config.frameInterval = std::chrono::milliseconds(10);
        config.sessionTimeout = 60;
        return config;
    }

    // Opens and starts a link; true when the stream header came.
    static int Start(IRtspProtocolInstance& link, uint32_t linkType, const std::string& url, const char* credentials,
                     Receiver& receiver, CommandRecvParam* recv, char* buffer, uint32_t size)
    {
        // linkType picks the transport (see the values the play test is instantiated with). The
        // same 0x30000 goes in as the link's command and the header command.
        LinkParam param{};
        param.linkType = linkType;
        param.command = 0x30000;
        LUX_MakeAddrByString(2, "127.0.0.1", 554, &param.deviceAddr);
        if (link.OpenConnection(&param) != 0)
            return -1;
        link.SetRecvDataCallBack(&Receiver::OnData, &receiver);
        std::string text = url;
        SendBuffer send{text.data(), uint32_t(text.size())};
        std::memset(buffer, 0, size);
        // The buffer carries the "user:password" text in and the stream header out. It is zeroed
        // first, so everything after the credentials is clear.
        std::strcpy(buffer, credentials);
        *recv = {};
        recv->buffer = buffer;
        recv->bufferSize = size;
        recv->timeout = 5000;
        // Returns 0 when the stream header arrived, and -1 otherwise.
        return link.SendHeaderWithRecv(0x30000, &send, recv);
    }
};

class RtspLinkPlayTest : public RtspLinkTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RtspLinkPlayTest, DeliversEveryPacketInOrderAndTheStreamDecodesToTheSourceFrames)
{
    devsim::RtspServer server(Config());
    ASSERT_TRUE(server.Start());
    // Waiting for 40 packets beyond one pass proves the stream runs on past a full round of the
    // sample.
    const size_t wanted = server.PacketsPerPass();

    Receiver receiver;
    auto* link = new IRtspProtocolInstance;
    ASSERT_NE(link, nullptr);
    char buffer[512];
    CommandRecvParam recv{};
    ASSERT_EQ(Start(*link, GetParam(), server.Url(1), "admin:12345", receiver, &recv, buffer, sizeof(buffer)), 0)
        << LastError();
    // The header fills exactly kRtspHeaderLength bytes; the loop below checks that nothing else
    // was left in the buffer.
    EXPECT_EQ(recv.received, kRtspHeaderLength);
    EXPECT_EQ(std::string(buffer, 4), "MVXS");
    for (uint32_t i = kRtspHeaderLength; i < sizeof(buffer); ++i)
        ASSERT_EQ(buffer[i], 0) << "the rest of the buffer is cleared";

    // Links open paused; PauseRecv(1) lets packets through to the callback.
    EXPECT_EQ(link->PauseRecv(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return receiver.Count() >= wanted + 40; }, std::chrono::seconds(30)))
        << receiver.Count() << " of " << wanted;
    // Closed while the stream still runs: nothing arrives after the close.
    EXPECT_EQ(link->CloseConnection(), 0);
    const size_t atClose = receiver.Count();
    delete link;

    const std::vector<std::string> packets = receiver.Take();
    EXPECT_EQ(packets.size(), atClose);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_GE(packets[i].size(), 12u);
        // The payload type sits in the low 7 bits of byte 1; the marker bit is masked off.
        EXPECT_EQ(uint8_t(packets[i][1]) & 0x7F, 96);
        if (i > 0) {
            // Sequence numbers must rise by one, with uint16 wrap-around: 65535 is followed by 0.
            const uint16_t prev = uint16_t(uint8_t(packets[i - 1][2]) << 8 | uint8_t(packets[i - 1][3]));
            const uint16_t seq = uint16_t(uint8_t(packets[i][2]) << 8 | uint8_t(packets[i][3]));
            ASSERT_EQ(uint16_t(prev + 1), seq) << "packet " << i;
        }
    }

    TempDir dir;
    halvex::test::WriteFile(dir.file("out.h264"), ToAnnexB(packets));
    const std::vector<std::string> got = FrameMd5(dir.file("out.h264"));
    const std::vector<std::string> source = FrameMd5(devsim::RtspServer::DefaultSample(false));
    ASSERT_FALSE(source.empty());
    // A set is used because the server repeats the sample, so frames repeat and their order is not
    // checked. At least half the source frames must decode.
    ASSERT_GE(got.size(), source.size() / 2) << "too few frames decoded";
    const std::set<std::string> known(source.begin(), source.end());
    for (size_t i = 0; i + 1 < got.size(); ++i)   // the last frame may be cut short
        EXPECT_TRUE(known.count(got[i]) == 1) << "frame " << i << " is not a source frame";
}

// 7: interleaved, one packet per call; 4: interleaved as marked frames; 5: UDP.
INSTANTIATE_TEST_SUITE_P(Transports, RtspLinkPlayTest, ::testing::Values(7u, 4u, 5u));

TEST_F(RtspLinkTest, WrongCredentialsFailWithTheRtspError)
{
    devsim::RtspServer server(Config());
    ASSERT_TRUE(server.Start());
    Receiver receiver;
    IRtspProtocolInstance link;
    char buffer[512];
    CommandRecvParam recv{};
    EXPECT_EQ(Start(link, 7, server.Url(1), "admin:wrong", receiver, &recv, buffer, sizeof(buffer)), -1);
    // The failure status is reported in the RTSP range 401..446 and is also set as the SDK's last
    // error.
    EXPECT_GE(recv.status, 401u);
    EXPECT_LE(recv.status, 446u);
    EXPECT_EQ(LastError(), recv.status);
    // Closing succeeds even though the start failed.
    EXPECT_EQ(link.CloseConnection(), 0);
}

TEST_F(RtspLinkTest, DroppedAndStalledServersReportTheLostConnection)
{
    // Both ways of losing the server, a closed socket and silence with the socket still open, must
    // reach the callback as a lost-connection report.
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalled" : "dropped");
        devsim::RtspConfig config = Config();
        devsim::RtspServer server(config);
        ASSERT_TRUE(server.Start());
        Receiver receiver;
        IRtspProtocolInstance link;
        char buffer[512];
        CommandRecvParam recv{};
        ASSERT_EQ(Start(link, 7, server.Url(2), "admin:12345", receiver, &recv, buffer, sizeof(buffer)), 0);
        link.PauseRecv(1);
        ASSERT_TRUE(WaitUntil([&] { return receiver.Count() > 10; }, std::chrono::seconds(10)));
        if (stall)
            server.SetStalled(true);
        else
            server.DropConnections();
        // The wait is long because a stalled server sends nothing and closes nothing.
        EXPECT_TRUE(WaitUntil([&] { return receiver.Lost() >= 1; }, std::chrono::seconds(25)));
        EXPECT_EQ(link.CloseConnection(), 0);
    }
}

// Links opened against the library without starting: the test plays the
// library's part and calls the link's callbacks itself.
class RtspLinkFeedTest : public RtspLinkTest {
protected:
    // Opens a link with only a link type and lets packets through. Fed data then goes straight to
    // the Receiver.
    void Open(IRtspProtocolInstance& link, uint32_t linkType)
    {
        LinkParam param{};
        param.linkType = linkType;
        ASSERT_EQ(link.OpenConnection(&param), 0);
        link.SetRecvDataCallBack(&Receiver::OnData, &receiver);
        link.PauseRecv(1);
    }
    // Builds a marked frame of the given total length (at least 16). Byte 0 is 3, byte 1 is 0,
    // bytes 2..3 hold the length little-endian, and the 4-byte marker sits at offset 12. Example:
    // Frame(100) has 0x64, 0x00 at bytes 2..3, and the link delivers 96 bytes, 4 fewer than the
    // frame.
    static std::string Frame(uint16_t length, char fill = 'x')
    {
        std::string f(length, fill);
        f[0] = 3;
        f[1] = 0;
        f[2] = char(length & 0xFF);
        f[3] = char(length >> 8);
        const char marker[4] = {0x55, 0x66, 0x77, char(0x88)};
        std::memcpy(&f[12], marker, 4);
        return f;
    }
    static void Feed(IRtspProtocolInstance& link, const std::string& piece)
    {
        std::string copy = piece;
        // Calls the static data callback with the link's session number, as the library would. The
        // piece is copied because the callback takes a writable pointer.
        EXPECT_EQ(IRtspProtocolInstance::DataCallBack(link.Session(), 0, 0, copy.data(), int(copy.size())), 0);
    }
    Receiver receiver;
};

TEST_F(RtspLinkFeedTest, MarkedFramesAreReframedAndGarbageSkipped)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<size_t> delivered;   // packet lengths
        uint32_t buffered;
    } cases[] = {
        {"smallest frame", {Frame(16)}, {12}, 0},
        {"two frames in one piece", {Frame(100) + Frame(20)}, {96, 16}, 0},
        {"split frame", {Frame(300).substr(0, 50), Frame(300).substr(50)}, {296}, 0},
        {"garbage before a head", {"garbage" + Frame(30)}, {26}, 0},
        {"no head at all", {std::string(40, 'g')}, {}, 15},
        {"length below a header", {Frame(16).substr(0, 4).replace(2, 2, std::string(2, '\0')) + Frame(16).substr(4) + Frame(20)},
         {16}, 0},
        {"partial frame waits", {Frame(64).substr(0, 20)}, {}, 20},
    };
    // Each case shows the delivered lengths are always the frame length minus 4. A head whose
    // length is below 16 is skipped and re-framing picks up the next head. With no head found, 15
    // of the 40 bytes stay buffered, and an incomplete frame waits whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared between cases so each case counts only its own packets.
        receiver.packets.clear();
        IRtspProtocolInstance link;
        Open(link, 4);
        for (const std::string& piece : c.pieces)
            Feed(link, piece);
        const auto packets = receiver.Take();
        ASSERT_EQ(packets.size(), c.delivered.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i].size(), c.delivered[i]);
        EXPECT_EQ(link.Buffered(), c.buffered);
        link.CloseConnection();
    }
}

TEST_F(RtspLinkFeedTest, OversizedAndHugePiecesNeverOverrunTheBuffer)
{
    IRtspProtocolInstance link;
    Open(link, 4);
    // A piece as large as the whole reassembly buffer is dropped entirely rather than stored in
    // part.
    Feed(link, std::string(kRtspReassemblySize, 'g'));   // does not fit: dropped
    EXPECT_EQ(link.Buffered(), 0u);
    // A head announcing 65535 bytes waits; data piles up without overflow.
    std::string head = Frame(16);
    head[2] = char(0xFF);
    head[3] = char(0xFF);
    Feed(link, head);
    // 16 + 10 * 8000 = 80016 bytes exceed the announced 65535, so exactly one frame completes; the
    // trailing 'a' bytes hold no head.
    for (int i = 0; i < 10; ++i)
        Feed(link, std::string(8000, 'a'));
    EXPECT_LE(link.Buffered(), kRtspReassemblySize);
    EXPECT_EQ(receiver.Count(), 1u) << "the 65535-byte frame completes";
    link.CloseConnection();
}

TEST_F(RtspLinkFeedTest, MulticastFiltersBySourceOnceAnnouncedAndStopDeliversNothing)
{
    IRtspProtocolInstance link;
    Open(link, 6);
    // Link type 6 selects transport 3.
    ASSERT_EQ(link.Transport(), 3);
    // Builds a 20-byte RTP packet with version 2 and payload type 96, and its source number
    // big-endian in bytes 8..11.
    auto packet = [](uint32_t ssrc) {
        std::string p(20, '\0');
        p[0] = char(0x80);
        p[1] = 96;
        p[8] = char(ssrc >> 24);
        p[9] = char(ssrc >> 16);
        p[10] = char(ssrc >> 8);
        p[11] = char(ssrc);
        return p;
    };
    Feed(link, packet(0x33333333));
    EXPECT_EQ(receiver.Count(), 1u) << "before an announcement every packet passes";
    char first[] = "11111111";
    char second[] = "2222222A";
    // Message 11 announces a source as eight hex characters. After two announcements, only packets
    // from those sources pass.
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 11, first, 0, 0, 0), 0);
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 11, second, 0, 0, 0), 0);
    Feed(link, packet(0x11111111));
    Feed(link, packet(0x2222222A));
    // Of the last four pieces, only the two from announced sources count, so the total goes from 1
    // to 3.
    Feed(link, packet(0x33333333));
    Feed(link, std::string(5, 'x'));   // too short to carry a source
    EXPECT_EQ(receiver.Count(), 3u);

    // Message 31 is accepted. Message 99, message 1 with no record, and data for an unknown
    // session 700 are all refused with -1.
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 31, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 99, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 1, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(IRtspProtocolInstance::DataCallBack(700, 0, 0, nullptr, 0), -1);

    // Once the socket is destroyed, fed packets are dropped, and message 62 neither delivers
    // anything nor reports a lost connection.
    EXPECT_EQ(link.DestroySocket(), 0);
    Feed(link, packet(0x11111111));
    EXPECT_EQ(IRtspProtocolInstance::MessageCallBack(link.Session(), 62, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(receiver.Count(), 3u);
    EXPECT_EQ(receiver.Lost(), 0);
    EXPECT_EQ(link.CloseConnection(), 0);
}

TEST_F(RtspLinkFeedTest, PausedLinkHoldsPacketsAndResumeReleasesThem)
{
    IRtspProtocolInstance link;
    LinkParam param{};
    param.linkType = 5;
    // Opened without PauseRecv(1), the link holds fed data instead of delivering it.
    ASSERT_EQ(link.OpenConnection(&param), 0);   // opens paused
    link.SetRecvDataCallBack(&Receiver::OnData, &receiver);
    // Fed on its own thread, since the callback may hold while the link is paused.
    std::thread feeder([&] { Feed(link, std::string(20, 'p')); });
    EXPECT_FALSE(WaitUntil([&] { return receiver.Count() > 0; }, std::chrono::milliseconds(200)));
    // Resuming releases the held packet, after which the feeder can finish.
    EXPECT_EQ(link.PauseRecv(1), 0);
    EXPECT_TRUE(WaitUntil([&] { return receiver.Count() == 1; }, std::chrono::seconds(3)));
    feeder.join();
    link.CloseConnection();
}

} // namespace
