// The depacketizer against independent packetizers: ffmpeg's RTP muxer
// (received from a loopback UDP socket) and GStreamer's rtph264pay (written
// as RFC 4571 framed packets). The frames it builds, with their headers
// stripped, must decode with ffmpeg to exactly the frames of the source,
// whether the packets come in order, reordered, duplicated, across a
// sequence and time-stamp wrap, or with a loss.
#include "RtpPipeline.h"
#include "RtpLog.h"

#include "rtp_test_util.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace rtptest;
using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

void QuietLog(int, const char*) {}

struct ClipParams {
    int width;
    int height;
    int fps;
    int frames;
    int gop;
    bool bFrames;
};

// A test clip from x264 in Matroska (so both packetizers get real time
// stamps) and the MD5 of every decoded frame of it.
struct Clip {
    std::string path;
    ClipParams params;
    std::vector<std::string> md5;
};

std::vector<std::string> FrameMd5(const std::vector<std::string>& input)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> hashes;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string hash = line.substr(comma + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        hashes.push_back(hash);
    }
    return hashes;
}

Clip MakeClip(const TempDir& dir, const ClipParams& params)
{
    Clip clip{dir.file("src.mkv"), params, {}};
    std::vector<std::string> argv = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(params.width) + "x" + std::to_string(params.height) +
            ":rate=" + std::to_string(params.fps),
        "-frames:v", std::to_string(params.frames), "-c:v", "libx264", "-preset", "veryfast",
        "-g", std::to_string(params.gop), "-keyint_min", std::to_string(params.gop),
        "-sc_threshold", "0"};
    if (!params.bFrames)
        argv.insert(argv.end(), {"-bf", "0"});
    argv.push_back(clip.path);
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    clip.md5 = FrameMd5({"-i", clip.path});
    EXPECT_EQ(clip.md5.size(), static_cast<size_t>(params.frames));
    return clip;
}

bool Contiguous(const std::vector<Bytes>& packets)
{
    for (size_t i = 1; i < packets.size(); ++i)
        if (static_cast<uint16_t>(SeqOf(packets[i - 1]) + 1) != SeqOf(packets[i]))
            return false;
    return !packets.empty();
}

// ffmpeg sends the clip as RTP to a UDP socket of ours on 127.0.0.1.
std::vector<Bytes> FfmpegRtp(const Clip& clip, int packetSize)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return {};
        int buffer = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(fd);
            return {};
        }
        const int port = ntohs(addr.sin_port);

        std::atomic<bool> senderDone{false};
        std::vector<Bytes> packets;
        std::thread reader([&] {
            uint8_t buf[65536];
            // Ends once the sender has exited and the socket is drained;
            // the packet cap bounds it as well.
            while (packets.size() < 200000) {
                pollfd pfd{fd, POLLIN, 0};
                const int ready = poll(&pfd, 1, 20);
                if (ready <= 0) {
                    if (senderDone.load())
                        break;
                    continue;
                }
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0)
                    packets.emplace_back(buf, buf + n);
            }
        });
        const std::string url = "rtp://127.0.0.1:" + std::to_string(port) +
                                "?rtcpport=" + std::to_string(port);
        const auto result = RunCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i",
                                        clip.path, "-an", "-c:v", "copy",
                                        // parameter sets in band, as a camera sends them
                                        "-bsf:v", "h264_mp4toannexb", "-payload_type", "96",
                                        "-pkt_size", std::to_string(packetSize), "-f", "rtp", url});
        senderDone = true;
        reader.join();
        close(fd);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Keep the video packets; sender reports (RTCP) share the port.
        std::vector<Bytes> video;
        for (Bytes& p : packets)
            if (p.size() >= 12 && (p[1] & 0x7F) == 96)
                video.push_back(std::move(p));
        if (Contiguous(video))
            return video;
    }
    ADD_FAILURE() << "no complete capture of ffmpeg's RTP stream";
    return {};
}

// GStreamer packetizes the clip; rtpstreampay frames each packet with a
// 16-bit length so that a file keeps the packet boundaries.
std::vector<Bytes> GstreamerRtp(const TempDir& dir, const Clip& clip, const std::string& mode,
                                int mtu)
{
    const std::string out = dir.file("gst.rtps");
    const auto result = RunCommand(
        {"gst-launch-1.0", "-q", "filesrc", "location=" + clip.path, "!", "matroskademux", "!",
         "h264parse", "!", "rtph264pay", "pt=96", "mtu=" + std::to_string(mtu),
         "config-interval=-1", "aggregate-mode=" + mode, "!", "rtpstreampay", "!", "filesink",
         "location=" + out});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string data = ReadFile(out);
    std::vector<Bytes> packets;
    for (size_t pos = 0; pos + 2 <= data.size();) {
        const size_t n = (static_cast<uint8_t>(data[pos]) << 8) | static_cast<uint8_t>(data[pos + 1]);
        pos += 2;
        if (pos + n > data.size())
            break;
        packets.emplace_back(data.begin() + static_cast<long>(pos),
                             data.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    EXPECT_TRUE(Contiguous(packets)) << "the packetizer skipped sequence numbers";
    return packets;
}

// A packet after the last one, with a later time stamp, so that the last
// frame of the clip is delivered too. Its access unit delimiter adds nothing.
void AppendTerminator(std::vector<Bytes>& packets)
{
    const Bytes& last = packets.back();
    Bytes t = RtpPacket(static_cast<uint16_t>(SeqOf(last) + 1), TsOf(last) + 90000, true,
                        {0x09, 0xF0});
    // The sender's source: another one would be a new stream, which starts over.
    std::copy(last.begin() + 8, last.begin() + 12, t.begin() + 8);
    packets.push_back(t);
}

struct Result {
    FrameCollector sink;
    std::vector<std::string> md5;
    std::string annexB;
};

void Depacketize(const TempDir& dir, const std::vector<Bytes>& packets, Result& result)
{
    SetRtpLogSink(QuietLog);
    {
        CRtpPipeline pipeline(&result.sink);
        for (const Bytes& p : packets)
            pipeline.Input(4, reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
    }
    SetRtpLogSink(nullptr);
    EXPECT_EQ(result.sink.errors, 0);
    EXPECT_TRUE(result.sink.pending.empty());
    result.annexB = result.sink.AnnexB();
    const std::string out = dir.file("out.h264");
    WriteFile(out, result.annexB);
    result.md5 = FrameMd5({"-f", "h264", "-i", out});
}

// Variants of a capture.
std::vector<Bytes> Shuffled(std::vector<Bytes> packets, size_t window, unsigned seed)
{
    // The first frame stays in order: before anything was delivered there is
    // no sequence number to measure "earlier" against.
    size_t start = 0;
    while (start < packets.size() && TsOf(packets[start]) == TsOf(packets[0]))
        ++start;
    std::mt19937 rng(seed);
    for (size_t i = start; i < packets.size(); i += window)
        std::shuffle(packets.begin() + static_cast<long>(i),
                     packets.begin() + static_cast<long>(std::min(i + window, packets.size())), rng);
    return packets;
}

std::vector<Bytes> Duplicated(const std::vector<Bytes>& packets)
{
    std::vector<Bytes> out;
    for (size_t i = 0; i < packets.size(); ++i) {
        out.push_back(packets[i]);
        if (i % 5 == 0)
            out.push_back(packets[i]); // at once
        if (i % 7 == 0 && i >= 20)
            out.push_back(packets[i - 20]); // long after
    }
    return out;
}

// Renumbers so that the sequence numbers wrap after `afterPackets` packets and
// the time stamps after about a second.
std::vector<Bytes> Wrapped(std::vector<Bytes> packets, int afterPackets)
{
    const uint16_t seq0 = SeqOf(packets[0]);
    const uint32_t ts0 = TsOf(packets[0]);
    for (Bytes& p : packets) {
        SetSeq(p, static_cast<uint16_t>(SeqOf(p) - seq0 + 65536 - afterPackets));
        SetTs(p, TsOf(p) - ts0 + (0xFFFFFFFFu - 90000u));
    }
    return packets;
}

// Frame index of every packet (frames in order of their first packet).
std::vector<size_t> FrameIndex(const std::vector<Bytes>& packets)
{
    std::vector<size_t> index;
    size_t frame = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i > 0 && TsOf(packets[i]) != TsOf(packets[i - 1]))
            ++frame;
        index.push_back(frame);
    }
    return index;
}

void ExpectKeyFramesAsDecoderSeesThem(const TempDir& dir, const Result& r, const Clip& clip)
{
    const auto probe = RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-show_entries",
                                   "packet=flags", "-of", "csv=p=0", dir.file("out.h264")});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    std::vector<bool> keys;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            keys.push_back(line[0] == 'K');
    ASSERT_EQ(keys.size(), r.sink.frames.size());
    size_t keyCount = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Frame& f = r.sink.frames[i];
        EXPECT_EQ(f.key, keys[i]) << "frame " << i;
        if (!f.key)
            continue;
        ++keyCount;
        const auto nals = SplitAnnexB(f.payload);
        ASSERT_GE(nals.size(), 3u);
        EXPECT_EQ(NalType(nals[0]), 7) << "frame " << i;
        EXPECT_EQ(NalType(nals[1]), 8) << "frame " << i;
        EXPECT_EQ(NalType(nals.back()), 5) << "frame " << i;
        EXPECT_EQ(f.width8, clip.params.width / 8) << "frame " << i;
        EXPECT_EQ(f.height8, clip.params.height / 8) << "frame " << i;
        EXPECT_EQ(f.version, 2);
        // The estimate needs 11 frames; until then the rate reads 25.
        if (i > 11) {
            EXPECT_EQ(f.rate, 0x40 | clip.params.fps) << "frame " << i;
        }
    }
    EXPECT_EQ(keyCount, static_cast<size_t>((clip.params.frames + clip.params.gop - 1) / clip.params.gop));
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasProgram("ffmpeg") || !HasProgram("ffprobe"))
            HALVEX_PEER_MISSING("ffmpeg not installed");
    }
    TempDir dir_;
};

TEST_F(Interop, FfmpegFragmentsInOrderReorderedDuplicatedAndWrapped)
{
    const Clip clip = MakeClip(dir_, {320, 240, 15, 40, 12, false});
    std::vector<Bytes> packets = FfmpegRtp(clip, 300);
    ASSERT_FALSE(packets.empty());
    AppendTerminator(packets);

    Result inOrder;
    Depacketize(dir_, packets, inOrder);
    EXPECT_EQ(inOrder.md5, clip.md5);
    ExpectKeyFramesAsDecoderSeesThem(dir_, inOrder, clip);

    const struct {
        const char* name;
        std::vector<Bytes> packets;
    } variants[] = {
        {"reordered", Shuffled(packets, 8, 1)},
        {"duplicated", Duplicated(packets)},
        {"wrapped", Wrapped(packets, 50)},
        {"all at once", Shuffled(Duplicated(Wrapped(packets, 7)), 6, 2)},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        Result r;
        Depacketize(dir_, v.packets, r);
        EXPECT_EQ(r.md5, clip.md5);
        EXPECT_EQ(r.annexB, inOrder.annexB);
    }
}

TEST_F(Interop, FfmpegWithBFramesAndLargePackets)
{
    const Clip clip = MakeClip(dir_, {640, 360, 25, 30, 15, true});
    std::vector<Bytes> packets = FfmpegRtp(clip, 1200);
    ASSERT_FALSE(packets.empty());
    AppendTerminator(packets);
    for (const auto& variant : {packets, Shuffled(Wrapped(packets, 20), 5, 3)}) {
        Result r;
        Depacketize(dir_, variant, r);
        EXPECT_EQ(r.md5, clip.md5);
    }
}

TEST_F(Interop, FfmpegLossResumesAtTheNextKeyFrame)
{
    const ClipParams params{160, 120, 25, 110, 25, false};
    const Clip clip = MakeClip(dir_, params);
    std::vector<Bytes> packets = FfmpegRtp(clip, 200);
    ASSERT_FALSE(packets.empty());
    AppendTerminator(packets);
    const std::vector<size_t> frameOf = FrameIndex(packets);

    // Lose the middle packet of the first non-key frame from frame 3 on that
    // has at least three packets.
    size_t lost = packets.size();
    size_t lostFrame = 0;
    for (size_t i = 1; i + 1 < packets.size() && lost == packets.size(); ++i) {
        const size_t f = frameOf[i];
        if (f >= 3 && f % params.gop != 0 && frameOf[i - 1] == f && frameOf[i + 1] == f) {
            lost = i;
            lostFrame = f;
        }
    }
    ASSERT_LT(lost, packets.size());
    ASSERT_LT(lostFrame + 64, static_cast<size_t>(params.frames));
    packets.erase(packets.begin() + static_cast<long>(lost));

    Result r;
    Depacketize(dir_, packets, r);
    // Delivered: the frames before the loss, then from the next key frame.
    const size_t nextKey = (lostFrame / params.gop + 1) * params.gop;
    std::vector<std::string> expected(clip.md5.begin(), clip.md5.begin() + static_cast<long>(lostFrame));
    expected.insert(expected.end(), clip.md5.begin() + static_cast<long>(nextKey), clip.md5.end());
    EXPECT_EQ(r.md5, expected);
    ASSERT_GT(r.sink.frames.size(), lostFrame);
    EXPECT_TRUE(r.sink.frames[lostFrame].key);
}

TEST_F(Interop, GstreamerAggregatesAndOddPacketSizes)
{
    if (!HasProgram("gst-launch-1.0"))
        HALVEX_PEER_MISSING("GStreamer not installed");
    // An odd picture size: the parameter set crops right and bottom.
    const Clip clip = MakeClip(dir_, {478, 270, 15, 30, 10, false});
    const struct {
        const char* mode;
        int mtu;
    } cases[] = {{"zero-latency", 333}, {"max-stap", 1001}, {"none", 1400}, {"max-stap", 401}};
    // (At very small MTUs, e.g. 97, this GStreamer release skips sequence
    // numbers now and then; such a capture is a loss, covered above.)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " mtu " + std::to_string(c.mtu));
        std::vector<Bytes> packets = GstreamerRtp(dir_, clip, c.mode, c.mtu);
        ASSERT_FALSE(packets.empty());
        // The aggregation modes put the parameter sets into STAP-A packets.
        if (std::string(c.mode) != "none") {
            bool aggregate = false;
            for (const Bytes& p : packets)
                aggregate |= p.size() > 12 && (p[12] & 0x1F) == 24;
            EXPECT_TRUE(aggregate);
        }
        AppendTerminator(packets);
        Result r;
        Depacketize(dir_, packets, r);
        EXPECT_EQ(r.md5, clip.md5);
        ExpectKeyFramesAsDecoderSeesThem(dir_, r, clip);

        Result mixed;
        Depacketize(dir_, Shuffled(Duplicated(Wrapped(packets, 11)), 7, 4), mixed);
        EXPECT_EQ(mixed.md5, clip.md5);
    }
}

} // namespace
