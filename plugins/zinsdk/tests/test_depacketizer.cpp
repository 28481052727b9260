// The depacketizer and frame builder on packets built by hand: ordering,
// wrap, duplicates, loss, NAL unit forms, the frame header, and packets that
// are malformed or too large.
#include "PacketManager.h"
#include "RtpPipeline.h"
#include "RtpLog.h"

#include "rtp_test_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using namespace rtptest;

namespace {

// x264's 1280x720 baseline set and a matching picture parameter set.
const Bytes kSps720 = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01, 0x40, 0x16, 0xec, 0x04, 0x40, 0x00,
                       0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0c, 0x83, 0xc6, 0x0c, 0xa8};
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};
constexpr uint32_t kTick = 3600; // 25 fps at 90 kHz

// Installed by Receiver so that the depacketizer's log output does not clutter the test run.
void QuietLog(int, const char*) {}

// The fill sets bit 0x10 in every byte after the header. A zero pair could read as a start code,
// and then SplitAnnexB and the payload comparisons would no longer match.
Bytes Nal(uint8_t header, size_t size, uint8_t seed)
{
    Bytes nal(size);
    nal[0] = header;
    for (size_t i = 1; i < size; ++i)
        nal[i] = static_cast<uint8_t>(seed + i * 7 + 1) | 0x10; // never 00 00
    return nal;
}
Bytes PSlice(size_t size, uint8_t seed = 1) { return Nal(0x41, size, seed); }
Bytes IdrSlice(size_t size, uint8_t seed = 2) { return Nal(0x65, size, seed); }

// Splits one NAL unit into FU-A payloads. The header byte itself is not sent; the receiver
// rebuilds it from the indicator (the NRI bits plus type 28) and the FU header (the original type,
// plus S on the first fragment and E on the last). A 3000-byte unit with fragment 700 leaves 2999
// bytes, sent as 700, 700, 700, 700 and 199. A one-byte unit yields no packet.
std::vector<Bytes> FuA(const Bytes& nal, size_t fragment)
{
    std::vector<Bytes> out;
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
    for (size_t pos = 1; pos < nal.size(); pos += fragment) {
        const size_t n = std::min(fragment, nal.size() - pos);
        uint8_t header = nal[0] & 0x1F;
        if (pos == 1)
            header |= 0x80;
        if (pos + n == nal.size())
            header |= 0x40;
        Bytes p = {indicator, header};
        p.insert(p.end(), nal.begin() + static_cast<long>(pos),
                 nal.begin() + static_cast<long>(pos + n));
        out.push_back(p);
    }
    return out;
}

// A STAP-A payload of type 24: each unit is preceded by its 16-bit big-endian size, so units must
// stay below 65536 bytes.
Bytes StapA(const std::vector<Bytes>& units)
{
    Bytes p = {0x18};
    for (const Bytes& u : units) {
        p.push_back(static_cast<uint8_t>(u.size() >> 8));
        p.push_back(static_cast<uint8_t>(u.size()));
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

// The expected depacketizer output: every unit behind a four-byte start code.
Bytes AnnexB(const std::vector<Bytes>& nals)
{
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Builds RTP packets with running sequence numbers and feeds them.
class Stream {
public:
    // Sequence numbers run on across frames and wrap through the uint16_t; the time stamp advances
    // by tick once per frame and wraps through the uint32_t.
    explicit Stream(uint16_t firstSeq = 1000, uint32_t firstTs = 90000)
        : seq_(firstSeq), ts_(firstTs)
    {
    }

    // The packets of one frame; the last carries the marker.
    std::vector<Bytes> Frame(const std::vector<Bytes>& payloads, int payloadType = 96)
    {
        std::vector<Bytes> out;
        for (size_t i = 0; i < payloads.size(); ++i)
            out.push_back(RtpPacket(seq_++, ts_, i + 1 == payloads.size(), payloads[i],
                                    payloadType));
        ts_ += tick;
        return out;
    }
    // seed_ changes with each frame, so consecutive frames have different bytes and a misplaced
    // one is detected.
    std::vector<Bytes> PFrame(size_t size = 300) { return Frame({PSlice(size, seed_++)}); }
    // The parameter sets go as single-unit packets and the IDR slice in 1000-byte FU-A fragments.
    // The default 3000 bytes gives 2 + 3 = 5 packets.
    std::vector<Bytes> KeyFrame(size_t size = 3000)
    {
        std::vector<Bytes> payloads = {kSps720, kPps};
        for (const Bytes& f : FuA(IdrSlice(size, seed_++), 1000))
            payloads.push_back(f);
        return Frame(payloads);
    }

    // Public, so that a test can change the frame spacing before building frames.
    uint32_t tick = kTick;

private:
    uint16_t seq_;
    uint32_t ts_;
    uint8_t seed_ = 1;
};

// A pipeline with its collecting listener and the log sink silenced for its lifetime.
struct Receiver {
    Receiver() { SetRtpLogSink(QuietLog); }
    ~Receiver() { SetRtpLogSink(nullptr); }

    int Feed(const Bytes& p)
    {
        // An empty vector may hand out a null data pointer. "" keeps the pointer non-null, so an
        // empty packet tests the size check (-2) and not the null check (-1).
        const char* data = p.empty() ? "" : reinterpret_cast<const char*>(p.data());
        // The return code is passed back so that tests can check refusals.
        return pipeline.Input(4, data, static_cast<int>(p.size()));
    }
    void FeedAll(const std::vector<Bytes>& packets)
    {
        for (const Bytes& p : packets)
            Feed(p);
    }

    // Declared before pipeline, so the listener is built first and destroyed after the pipeline
    // that calls it.
    FrameCollector sink;
    CRtpPipeline pipeline{&sink};
};

std::vector<Bytes> Concat(const std::vector<std::vector<Bytes>>& frames)
{
    std::vector<Bytes> out;
    for (const auto& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

// A frame is delivered only once a packet of the next frame shows it has ended. The date is
// checked against each second between before and after, because the clock may tick while the
// packets are fed. The expected 160 and 90 are 1280/8 and 720/8.
TEST(Depacketizer, KeyFrameFromFragmentsCarriesParameterSetsAndHeader)
{
    Stream s;
    Receiver r;
    const Bytes idr = IdrSlice(3000, 9);
    std::vector<Bytes> payloads = {kSps720, kPps};
    for (const Bytes& f : FuA(idr, 700))
        payloads.push_back(f);
    const std::time_t before = std::time(nullptr);
    r.FeedAll(s.Frame(payloads));
    EXPECT_TRUE(r.sink.frames.empty()) << "a frame waits for a packet of the next one";
    r.FeedAll(s.PFrame());
    const std::time_t after = std::time(nullptr);

    ASSERT_EQ(r.sink.frames.size(), 1u);
    const Frame& f = r.sink.frames[0];
    EXPECT_TRUE(f.key);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.rate, 0x40 | 25);
    EXPECT_EQ(f.width8, 160);
    EXPECT_EQ(f.height8, 90);
    EXPECT_EQ(f.payload, AnnexB({kSps720, kPps, idr}));
    bool timeMatches = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        timeMatches |= f.dateTime == OrvoPackFrameTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                       tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    EXPECT_TRUE(timeMatches) << f.dateTime;
    EXPECT_EQ(r.sink.errors, 0);
}

// Without any sequence parameter set seen, the size fields are expected to be 0.
TEST(Depacketizer, KeyFrameBeforeAnySequenceParameterSetHasNoSize)
{
    Stream s;
    Receiver r;
    r.FeedAll(s.Frame(FuA(IdrSlice(2000), 500)));
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 1u);
    EXPECT_TRUE(r.sink.frames[0].key);
    EXPECT_EQ(r.sink.frames[0].width8, 0);
    EXPECT_EQ(r.sink.frames[0].height8, 0);
}

// However the key picture is packetized, it is announced as a key frame
// with the parameter sets in front.
TEST(Depacketizer, KeyPictureFormsAllGiveKeyFramesWithParameterSets)
{
    const Bytes idr = IdrSlice(400, 5);
    const Bytes sei = Nal(0x06, 40, 3);
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        Bytes expected;
    } cases[] = {
        {"single units", {kSps720, kPps, idr}, AnnexB({kSps720, kPps, idr})},
        {"aggregate led by the sequence parameter set", {StapA({kSps720, kPps}), idr},
         AnnexB({kSps720, kPps, idr})},
        {"all in one aggregate", {StapA({kSps720, kPps, sei, idr})},
         AnnexB({kSps720, kPps, sei, idr})},
        {"aggregate then fragments", {StapA({kSps720, kPps})}, {}},
    };
    // The case with an empty expected value is completed here by appending the FU-A fragments of
    // idr. Each case gets a fresh Stream and Receiver, so no parameter set carries over between
    // them.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.empty()) {
            for (const Bytes& f : FuA(idr, 150))
                c.payloads.push_back(f);
            c.expected = AnnexB({kSps720, kPps, idr});
        }
        Stream s;
        Receiver r;
        r.FeedAll(s.Frame(c.payloads));
        r.FeedAll(s.PFrame());
        ASSERT_EQ(r.sink.frames.size(), 1u);
        EXPECT_TRUE(r.sink.frames[0].key);
        EXPECT_EQ(r.sink.frames[0].width8, 160);
        EXPECT_EQ(r.sink.frames[0].height8, 90);
        EXPECT_EQ(r.sink.frames[0].payload, c.expected);
    }
}

TEST(Depacketizer, FragmentedSeiIsReassembledNotSpilledIntoTheFrame)
{
    Stream s;
    Receiver r;
    // 650 bytes in 280-byte fragments gives three fragments (280, 280, 89). All of them must be
    // joined back into one SEI unit inside the key frame.
    const Bytes sei = Nal(0x06, 650, 4);
    const Bytes idr = IdrSlice(900, 8);
    std::vector<Bytes> payloads = {StapA({kSps720, kPps})};
    for (const Bytes& f : FuA(sei, 280))
        payloads.push_back(f);
    for (const Bytes& f : FuA(idr, 280))
        payloads.push_back(f);
    r.FeedAll(s.Frame(payloads));
    const std::vector<Bytes> p = s.PFrame();
    r.FeedAll(p);
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 2u);
    EXPECT_EQ(r.sink.frames[0].payload, AnnexB({kSps720, kPps, sei, idr}));
    // The second frame is the single P slice, that is, the packet after its 12-byte header.
    EXPECT_EQ(r.sink.frames[1].payload, AnnexB({Bytes(p[0].begin() + 12, p[0].end())}));
}

TEST(Depacketizer, AggregatedSlicesAndStaticPayloadTypes)
{
    Stream s;
    Receiver r;
    const Bytes a = PSlice(100, 1);
    const Bytes b = PSlice(120, 2);
    r.FeedAll(s.KeyFrame());
    // Type 9 is an access unit delimiter; the expected output holds only slices a and b.
    r.FeedAll(s.Frame({StapA({a, Nal(0x09, 2, 0), b})})); // the delimiter is dropped
    const Bytes raw = {0x11, 0x22, 0x33};
    // Payload type 33 is expected to pass through as raw bytes, with no start code added.
    r.FeedAll(s.Frame({raw}, 33));
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 3u);
    EXPECT_FALSE(r.sink.frames[1].key);
    EXPECT_EQ(r.sink.frames[1].payload, AnnexB({a, b}));
    EXPECT_EQ(r.sink.frames[2].payload, raw);
}

TEST(Depacketizer, PaddingIsNotPayload)
{
    Stream s;
    Receiver r;
    r.FeedAll(s.KeyFrame());
    const Bytes slice = PSlice(90, 4);
    // The built packet is kept only for its header, so that sequence number and time stamp stay in
    // step with the stream. The P bit is set, and four trailing bytes are added whose last byte
    // gives the padding count 4.
    Bytes padded = s.PFrame(90)[0];
    padded.resize(12);
    padded[0] |= 0x20;
    padded.insert(padded.end(), slice.begin(), slice.end());
    padded.insert(padded.end(), {0, 0, 0, 4});
    r.Feed(padded);
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 2u);
    EXPECT_EQ(r.sink.frames[1].payload, AnnexB({slice}));
}

// 3840x2160 does not fit the one-byte width/8 and height/8: the header says
// "not known" (0) rather than a wrapped, wrong size.
TEST(Depacketizer, PictureSizeTheHeaderCannotHoldIsWrittenAsUnknown)
{
    const Bytes spsUhd = {0x67, 0x42, 0xc0, 0x33, 0xda, 0x00, 0xf0, 0x01, 0x0f, 0xb0, 0x11, 0x00, 0x00,
                          0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x18, 0x32, 0xa0};
    Stream s;
    Receiver r;
    r.FeedAll(s.Frame({spsUhd, kPps, IdrSlice(500)}));
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 1u);
    // The decoder still reports the full size; only the header's one-byte fields hold 0.
    EXPECT_EQ(r.pipeline.Decoder().Width(), 3840);
    EXPECT_EQ(r.pipeline.Decoder().Height(), 2160);
    EXPECT_EQ(r.sink.frames[0].width8, 0);
    EXPECT_EQ(r.sink.frames[0].height8, 0);
}

TEST(Depacketizer, SequenceNumbersWrapInOrder)
{
    // 65534, 65535, 0, 1 form one ordered run, also when the packets after
    // the first arrive mixed.
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {0, 2, 1, 4, 3}, {0, 3, 2, 1, 4}};
    // Sequence numbers 65534, 65535, 0, 1, 2. Packet 0 always comes first, and the last packet
    // only releases frame 3, so four frames come out.
    for (const auto& order : orders) {
        Stream s(65534);
        std::vector<Bytes> packets;
        std::vector<Bytes> slices;
        for (int i = 0; i < 5; ++i) {
            const auto f = s.PFrame(50 + static_cast<size_t>(i));
            packets.push_back(f[0]);
            slices.emplace_back(f[0].begin() + 12, f[0].end());
        }
        Receiver r;
        for (int i : order)
            r.Feed(packets[static_cast<size_t>(i)]);
        ASSERT_EQ(r.sink.frames.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.sink.frames[i].payload, AnnexB({slices[i]})) << i;
    }
}

TEST(Depacketizer, TimeStampWrapKeepsFramesApart)
{
    // The start time stamp is three ticks below the wrap, so frame 3 sits at 0xFFFFFFFF and frame
    // 4 at 3599. Each frame has two packets that must neither merge with nor split from their
    // neighbours at the wrap. Eight frames give seven, because the newest is held.
    Stream s(100, 0xFFFFFFFFu - 3 * kTick);
    Receiver r;
    std::vector<std::vector<Bytes>> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(s.Frame({PSlice(200, static_cast<uint8_t>(i)), PSlice(200, static_cast<uint8_t>(i + 50))}));
    r.FeedAll(Concat(frames));
    EXPECT_EQ(r.sink.frames.size(), 7u);
}

TEST(Depacketizer, ReorderedDuplicatedAndLatePacketsDeliverEveryFrameOnce)
{
    Stream s;
    std::vector<std::vector<Bytes>> frames = {s.KeyFrame(4000)};
    for (int i = 0; i < 12; ++i)
        frames.push_back(s.Frame({PSlice(300, static_cast<uint8_t>(i)), PSlice(200, static_cast<uint8_t>(i + 9))}));
    // The reference run: every packet in order, each frame but the last delivered.
    Receiver inOrder;
    inOrder.FeedAll(Concat(frames));
    ASSERT_EQ(inOrder.sink.frames.size(), frames.size() - 1);

    // Packets of each later frame before those of the frame ahead of it,
    // every packet twice, and stale copies of delivered packets.
    Receiver r;
    r.FeedAll(frames[0]);
    // Feeds frame i+1 before frame i, every packet of frame i twice, and then the very first
    // packet again, which must be refused as late (-1).
    for (size_t i = 1; i + 1 < frames.size(); i += 2) {
        for (const Bytes& p : frames[i + 1])
            r.Feed(p);
        for (const Bytes& p : frames[i]) {
            r.Feed(p);
            r.Feed(p);
        }
        EXPECT_EQ(r.Feed(frames[0][0]), -1) << "late";
    }
    // The last frame was already fed in the loop, so this whole frame arrives again as duplicates.
    r.FeedAll(frames.back());
    // A copy of the last delivered packet must not hold the stream up.
    const size_t before = r.sink.frames.size();
    r.Feed(frames[frames.size() - 2].back());
    r.FeedAll(s.PFrame());
    EXPECT_EQ(r.sink.frames.size(), before + 1);

    // r may hold one more frame than the reference, because of the extra P frame fed at the end.
    ASSERT_GE(r.sink.frames.size(), inOrder.sink.frames.size());
    for (size_t i = 0; i < inOrder.sink.frames.size(); ++i)
        EXPECT_EQ(r.sink.frames[i].payload, inOrder.sink.frames[i].payload) << i;
    EXPECT_EQ(r.sink.errors, 0);
}

TEST(Depacketizer, MissingMarkersStillDeliverOneFrameBehind)
{
    Stream s;
    Receiver r;
    // Without markers, frame i only ends when a packet of frame i+1 arrives, so after i packets
    // exactly i frames are out.
    for (int i = 0; i < 5; ++i) {
        Bytes p = s.PFrame(100)[0];
        p[1] &= 0x7F; // no marker
        r.Feed(p);
        EXPECT_EQ(r.sink.frames.size(), static_cast<size_t>(i));
    }
    // Fragments without a marker bit: the end fragment closes the frame.
    Receiver f;
    Stream t;
    for (int i = 0; i < 4; ++i) {
        auto packets = t.Frame(FuA(PSlice(900, static_cast<uint8_t>(i)), 300));
        for (Bytes& p : packets)
            p[1] &= 0x7F;
        f.FeedAll(packets);
    }
    // Four fragmented frames without markers are still expected to give three frames, one behind.
    EXPECT_EQ(f.sink.frames.size(), 3u);
}

TEST(Depacketizer, LossHoldsFramesUntilTheLimitThenResumesAtAKeyFrame)
{
    Stream s;
    Receiver r;
    std::vector<std::vector<Bytes>> frames;
    // Key frames at 0, 30, 60 and 90. A P slice of 450 bytes in 150-byte fragments gives 150, 150
    // and 149 bytes, so k == 1 is the middle fragment.
    for (int i = 0; i < 100; ++i)
        frames.push_back(i % 30 == 0 ? s.KeyFrame(1500)
                                     : s.Frame(FuA(PSlice(450, static_cast<uint8_t>(i)), 150)));
    // Frames 0..4 arrive whole; frame 5 loses its middle fragment.
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t k = 0; k < frames[i].size(); ++k)
            if (!(i == 5 && k == 1))
                r.Feed(frames[i][k]);

    // Frames 0-4, then nothing until 64 frames wait behind the broken one,
    // then only from the next key frame (30) on; the newest stays held.
    std::vector<size_t> expected;
    for (size_t i = 0; i < 5; ++i)
        expected.push_back(i);
    // Frames 30..98: together with 0..4 that makes 74 frames; frame 99 stays held.
    for (size_t i = 30; i + 1 < frames.size(); ++i)
        expected.push_back(i);
    ASSERT_EQ(r.sink.frames.size(), expected.size());
    // Index 5 is frame 30, the key frame the stream resumes at.
    EXPECT_TRUE(r.sink.frames[5].key);

    // Before the limit nothing after the loss is delivered.
    Receiver held;
    // Feeding only 60 frames leaves 54 frames (6..59) behind the broken one, below the 64 that
    // release the hold.
    for (size_t i = 0; i < 60; ++i)
        for (size_t k = 0; k < frames[i].size(); ++k)
            if (!(i == 5 && k == 1))
                held.Feed(frames[i][k]);
    EXPECT_EQ(held.sink.frames.size(), 5u);
    EXPECT_LE(held.pipeline.Decoder().StoredFrames(), 64u);
}

TEST(Depacketizer, FrameRateIsEstimatedFromTimeStamps)
{
    Stream s;
    // 90000 / 6000 = 15 frames per second. Key frames come every 12 frames (0, 12, 24, 36), so
    // four are delivered. rates[1] is not checked.
    s.tick = 6000; // 15 fps
    Receiver r;
    for (int i = 0; i < 40; ++i)
        r.FeedAll(i % 12 == 0 ? s.KeyFrame(800) : s.PFrame(80));
    std::vector<int> rates;
    for (const Frame& f : r.sink.frames)
        if (f.key)
            rates.push_back(f.rate);
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_EQ(rates[0], 0x40 | 25); // not estimated yet
    EXPECT_EQ(rates[2], 0x40 | 15);
    EXPECT_EQ(rates[3], 0x40 | 15);
    EXPECT_EQ(r.pipeline.Decoder().FrameRate(), 15);

    // 50 fps is outside 1-31: the estimate is refused, the rate stays.
    Stream fast;
    // 90000 / 1800 = 50 frames per second.
    fast.tick = 1800;
    Receiver q;
    for (int i = 0; i < 30; ++i)
        q.FeedAll(fast.PFrame(60));
    EXPECT_EQ(q.pipeline.Decoder().FrameRate(), 25);
}

TEST(Depacketizer, LargeFramesArriveInSeveralBuffersWithTheRightLength)
{
    Stream s;
    Receiver r;
    // About 1.2 MB over buffers of at most 512 KB needs at least three callbacks. An empty pending
    // buffer at the end shows the header lengths matched the bytes sent.
    const Bytes idr = IdrSlice(1'200'000, 7);
    std::vector<Bytes> payloads = {kSps720, kPps};
    for (const Bytes& f : FuA(idr, 1400))
        payloads.push_back(f);
    r.FeedAll(s.Frame(payloads));
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 1u);
    EXPECT_GE(r.sink.calls, 3); // buffers of at most 512 KB
    EXPECT_EQ(r.sink.frames[0].payload, AnnexB({kSps720, kPps, idr}));
    EXPECT_TRUE(r.sink.pending.empty());
}

TEST(Depacketizer, MalformedPacketsAreRefusedAndTheStreamGoesOn)
{
    Stream s;
    Receiver r;
    const auto frames = Concat({s.KeyFrame(), s.PFrame(), s.PFrame(), s.PFrame()});
    const Bytes base = frames[0];

    // A fixed 12-byte header whose first byte is chosen per case; the payload follows it.
    auto header = [](uint8_t b0, const Bytes& rest) {
        Bytes p = {b0, 0xE0, 0x03, 0xE8, 0, 1, 0x5F, 0x90, 1, 2, 3, 4};
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    };
    struct Bad {
        const char* what;
        Bytes packet;
        int code;
    } bad[] = {
        {"empty", {}, -2},
        {"shorter than a header", Bytes(base.begin(), base.begin() + 11), -2},
        {"version 1", header(0x40, {0x41, 1}), -3},
        {"CSRC list past the end", header(0x8F, Bytes(20, 0x41)), -3},
        {"extension header past the end", header(0x90, {0x12, 0x34}), -3},
        {"extension length past the end", header(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 0x41, 1}), -3},
        {"padding longer than the payload", header(0xA0, {0x41, 0x50}), -3},
        {"padding count zero", header(0xA0, {0x41, 0x00}), -3},
        {"no payload", header(0x80, {}), -4},
        {"fragment of one byte", header(0x80, {0x7C}), -4},
        {"aggregate without units", header(0x80, {0x18}), -4},
        {"aggregate unit size past the end", header(0x80, {0x18, 0x00, 0x20, 0x67, 0x42}), -4},
        {"aggregate size cut in half", header(0x80, {0x18, 0x00, 0x02, 0x41, 0x9a, 0x00}), -4},
        {"aggregate unit of size zero", header(0x80, {0x18, 0x00, 0x00, 0x00, 0x01, 0x41}), -4},
    };
    // All the bad packets go in before each good one, so a refusal must leave the stream state
    // untouched. Four frames are fed and three come out, the newest being held.
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const Bad& b : bad)
            EXPECT_EQ(r.Feed(b.packet), b.code) << b.what;
        r.Feed(frames[i]);
    }
    // A null pointer is refused with -1. Data type 2 is accepted with 0 and produces nothing.
    EXPECT_EQ(r.pipeline.Input(4, nullptr, 100), -1);
    EXPECT_EQ(r.pipeline.Input(2, "ignored", 7), 0);
    EXPECT_EQ(r.sink.frames.size(), 3u);
    EXPECT_EQ(r.sink.errors, 0);

    // Every cut of every packet of the stream is survivable.
    Receiver cuts;
    // Every prefix of every packet, from zero bytes up to its full length. Only format errors in
    // the delivered output are checked.
    for (const Bytes& p : frames)
        for (size_t n = 0; n <= p.size(); ++n)
            cuts.Feed(Bytes(p.begin(), p.begin() + static_cast<long>(n)));
    EXPECT_EQ(cuts.sink.errors, 0);
}

TEST(Depacketizer, ParameterSetsOver1024BytesBreakOnlyTheirFrame)
{
    // 1100 and 1025 bytes: both just over the 1024 the test name gives as the limit.
    Bytes hugeSps = kSps720;
    hugeSps.resize(1100, 0x55);
    Bytes hugePps = kPps;
    hugePps.resize(1025, 0x55);
    // The oversized set arrives as a single unit, as the second set, inside an aggregate and as
    // fragments.
    const std::vector<std::vector<Bytes>> badKeyPayloads = {
        {hugeSps, kPps, IdrSlice(300)},
        {kSps720, hugePps, IdrSlice(300)},
        {StapA({hugeSps, kPps}), IdrSlice(300)},
        [&] {
            std::vector<Bytes> v = FuA(hugeSps, 400);
            v.push_back(IdrSlice(300));
            return v;
        }(),
    };
    for (const auto& payloads : badKeyPayloads) {
        Stream s;
        Receiver r;
        r.FeedAll(s.Frame(payloads));
        r.FeedAll(s.PFrame());
        r.FeedAll(s.KeyFrame());
        r.FeedAll(s.PFrame());
        // The broken key frame and the frame after it are dropped; the next
        // key frame starts the stream with the sets that fit.
        ASSERT_EQ(r.sink.frames.size(), 1u);
        EXPECT_TRUE(r.sink.frames[0].key);
        const auto nals = SplitAnnexB(r.sink.frames[0].payload);
        ASSERT_GE(nals.size(), 3u);
        // The sets come from the good key frame, not from the broken one.
        EXPECT_EQ(nals[0], kSps720);
        EXPECT_EQ(nals[1], kPps);
    }
}

TEST(Depacketizer, FrameWithoutPoolBufferIsDroppedUntilTheNextKeyFrame)
{
    Stream s;
    Receiver r;
    r.FeedAll(s.KeyFrame());
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 1u);

    // Take all of the pool but 1 KB blocks.
    std::vector<CPacket*> held;
    // Takes every free block, halving from 2 MB down to 2048 bytes, so only 1 KB blocks remain.
    for (size_t bytes = 2048u * 1024; bytes >= 2048; bytes /= 2)
        while (CPacket* p = CPacketManager::Allocate(bytes))
            held.push_back(p);
    r.FeedAll(s.Frame({PSlice(5000, 3)})); // needs a larger buffer
    // The big frame fails only when this next frame ends it. The P frame fed earlier was delivered
    // when the big frame began.
    r.FeedAll(s.PFrame());
    EXPECT_EQ(r.sink.frames.size(), 2u) << "the frame before is delivered, the big one not";
    EXPECT_TRUE(r.pipeline.WaitingForKeyFrame());
    for (CPacket* p : held)
        p->Release();

    r.FeedAll(s.PFrame());  // refers to the lost frame: dropped
    r.FeedAll(s.KeyFrame());
    r.FeedAll(s.PFrame());
    ASSERT_EQ(r.sink.frames.size(), 3u);
    EXPECT_TRUE(r.sink.frames[2].key);
    EXPECT_FALSE(r.pipeline.WaitingForKeyFrame());
    // Every unit is back in the arena, so no buffer was held by the dropped frame.
    EXPECT_EQ(CPacketManager::FreeUnits(), CPacketManager::kArenaUnits);
}

// Live streams that are opened anew (a reconnect) start with a random
// sequence number and time stamp, often a new source: the decoder starts
// over on a new source, on a jump beyond the reorder window and on the stream
// header the device library delivers again, and resumes at the new stream's
// key frame. Packets within the window of the same source stay one stream.
TEST(Depacketizer, NewStreamStartsTheDecoderOverOnlyWhenItIsOne)
{
    constexpr uint16_t kOldFirst = 30000;
    constexpr uint32_t kOldSource = 0x12345678;
    const int w = CRtpStreamDec::kReorderWindow;
    struct Case {
        const char* name;
        int seqStep;       // new first sequence number minus the old newest one
        uint32_t source;   // of the new stream
        bool header;       // the stream header comes before it
        bool restarts;
    };
    const Case cases[] = {
        {"far lower, same source", -20000, kOldSource, false, true},
        {"just beyond the window below", -w - 1, kOldSource, false, true},
        {"far higher, same source", 20000, kOldSource, false, true},
        {"just beyond the window above", w + 1, kOldSource, false, true},
        {"new source, a little lower", -100, 0xCAFEF00D, false, true},
        {"new source, next number", 1, 0xCAFEF00D, false, true},
        {"header, a little lower", -100, kOldSource, true, true},
        {"header, next number", 1, kOldSource, true, true},
        {"within the window below is late", -100, kOldSource, false, false},
        {"at the window below is late", -w, kOldSource, false, false},
        {"gap within the window", 500, kOldSource, false, false},
    };
    // Overwrites bytes 8..11, the source identifier, big-endian, in every packet of a frame.
    auto withSource = [](std::vector<Bytes> packets, uint32_t source) {
        for (Bytes& p : packets)
            for (int i = 0; i < 4; ++i)
                p[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(source >> (24 - 8 * i));
        return packets;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        Stream old(kOldFirst);
        r.FeedAll(old.KeyFrame());
        for (int i = 0; i < 4; ++i)
            r.FeedAll(old.PFrame());
        // A frame cut short by the lost connection.
        r.Feed(old.Frame(FuA(PSlice(900, 77), 300))[0]);
        const size_t oldFrames = r.sink.frames.size();
        ASSERT_EQ(oldFrames, 5u);
        // The old newest sequence number: the cut frame's first packet.
        Stream probe(kOldFirst);
        probe.KeyFrame();
        for (int i = 0; i < 4; ++i)
            probe.PFrame();
        const uint16_t newest = SeqOf(probe.Frame(FuA(PSlice(900, 77), 300))[0]);

        if (c.header) {
            EXPECT_EQ(r.pipeline.Input(CRtpPipeline::kDataTypeHeader, "hdr", 3), 0);
        }
        // newest + seqStep is cast to uint16_t, so for example -20000 wraps below zero where
        // needed.
        Stream next(static_cast<uint16_t>(newest + c.seqStep), 7'777'777);
        // Two pictures that refer to a key frame of the new stream that was
        // never received, then the key frame and three more.
        std::vector<std::vector<Bytes>> frames = {next.PFrame(), next.PFrame(), next.KeyFrame(),
                                                  next.PFrame(), next.PFrame(), next.PFrame()};
        for (const auto& f : frames)
            r.FeedAll(withSource(f, c.source));

        EXPECT_EQ(r.pipeline.Decoder().Restarts(), c.restarts ? 1 : 0);
        if (c.restarts) {
            // The key frame and the two after it; the newest stays held.
            ASSERT_EQ(r.sink.frames.size(), oldFrames + 3);
            EXPECT_TRUE(r.sink.frames[oldFrames].key);
            EXPECT_EQ(r.sink.frames.back().payload,
                      AnnexB({Bytes(frames[4][0].begin() + 12, frames[4][0].end())}));
        } else if (c.seqStep < 0) {
            EXPECT_EQ(r.sink.frames.size(), oldFrames) << "late packets delivered";
        }
        EXPECT_EQ(r.sink.errors, 0);
    }
}

TEST(Depacketizer, StoreStaysBoundedWhenFramesNeverComplete)
{
    Stream s;
    Receiver r;
    r.FeedAll(s.KeyFrame());
    // A gap, then one endless "frame" under a single time stamp.
    Bytes p = RtpPacket(2000, 5'000'000, false, PSlice(1000));
    for (int i = 0; i < 20000; ++i) {
        SetSeq(p, static_cast<uint16_t>(2000 + i));
        r.Feed(p);
    }
    // Packet count times packet size stands in for the stored bytes, since every packet fed has
    // the same size.
    EXPECT_LE(r.pipeline.Decoder().StoredPackets() * p.size(), CRtpStreamDec::kMaxStoredBytes);
}

} // namespace
