// The frame reader against hand-built frames: frames cut anywhere come out
// whole, and malformed input is skipped without ever being trusted.
#include "frame_stream.h"
#include "playsdk_fixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace playsdk;
using namespace playtest;

namespace {

// Puts a four-byte Annex-B start code before the text, so a video payload passes the check that
// drops "VideoFrame("plain")" in the malformed cases.
std::string Nal(const std::string& text)
{
    return std::string("\x00\x00\x00\x01", 4) + text;
}

// One frame as the reader handed it out, copied out of the Frame, because the Frame is moved into
// the callback.
struct Out {
    FrameKind kind;
    std::string payload;
};

// Feeds the input in pieces of `cut` bytes, with the last piece shorter: 10 bytes with cut 3 go in
// as 3, 3, 3 and 1. Frames from every piece collect in the order the reader emits them.
std::vector<Out> ReadAll(FrameReader& r, const std::string& in, size_t cut)
{
    std::vector<Out> out;
    for (size_t i = 0; i < in.size(); i += cut) {
        size_t n = std::min(cut, in.size() - i);
        r.Feed(reinterpret_cast<const uint8_t*>(in.data() + i), n, [&](Frame&& f) {
            out.push_back({f.kind, std::string(reinterpret_cast<const char*>(f.payload()), f.payloadSize())});
        });
    }
    return out;
}

} // namespace

TEST(PlaySdkFrames, KeyHeaderFieldsAndEveryCutGiveTheSameFrames)
{
    const uint32_t when = PackTime(2013, 7, 4, 10, 20, 30);
    std::string in = KeyFrame(Nal("KEY"), 1920, 1080, when, 25) + VideoFrame(Nal(std::string(300, 'v'))) +
                     AudioFrame("aud", kAudioAlaw) + VideoFrame(Nal("x"));
    // Cuts of 1, 3, 7 and 16 split the 16-byte key header and the 8-byte headers at different
    // offsets. The whole input in one piece must give the same four frames.
    for (size_t cut : {size_t(1), size_t(3), size_t(7), size_t(16), in.size()}) {
        FrameReader r(1 << 20);
        std::vector<Out> got = ReadAll(r, in, cut);
        ASSERT_EQ(got.size(), 4u) << "cut " << cut;
        EXPECT_EQ(got[0].payload, Nal("KEY"));
        EXPECT_EQ(got[1].payload, Nal(std::string(300, 'v')));
        EXPECT_EQ(got[2].kind, FrameKind::Audio);
        EXPECT_EQ(got[2].payload, "aud");
        EXPECT_EQ(got[3].payload, Nal("x"));
        // No bytes stay held once the input ends on a frame boundary.
        EXPECT_EQ(r.pending(), 0u);
    }
    FrameReader r(1 << 20);
    Frame key;
    std::string k = KeyFrame(Nal("p"), 1920, 1080, when, 25);
    // A lone key frame, so its header fields can be checked apart from the frames around it.
    r.Feed(reinterpret_cast<const uint8_t*>(k.data()), k.size(), [&](Frame&& f) { key = std::move(f); });
    EXPECT_EQ(key.kind, FrameKind::Key);
    EXPECT_EQ(key.width, 1920);
    EXPECT_EQ(key.height, 1080);
    EXPECT_EQ(key.rate, 25);
    FrameTime t = UnpackFrameTime(key.dateTime);
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
              std::vector<int>({2013, 7, 4, 10, 20, 30}));
    // A packed time of zero unpacks to year 0 instead of a date.
    EXPECT_EQ(UnpackFrameTime(0).year, 0);
}

TEST(PlaySdkFrames, MalformedInputIsSkippedAndGoodFramesAfterItSurvive)
{
    const std::string good = VideoFrame(Nal("GOOD"));
    // A length that runs past the frame's end into the next one.
    std::string tooLong("\x00\x00\x01\xFC", 4);
    // Declares 600 payload bytes where only the 9 of Nal("short") belong. The declared length
    // swallows the good frames that follow, yet both are still expected to come out.
    PutLe32(tooLong, 600);
    tooLong += Nal("short");
    std::string oversized("\x00\x00\x01\xFC", 4);
    // A length far past the reader's 1024-byte limit. The header must be dropped rather than
    // waited on.
    PutLe32(oversized, 0x7FFFFFFF);
    std::string zero("\x00\x00\x01\xFC\x00\x00\x00\x00", 8);
    struct Case {
        const char* name;
        std::string in;
        // How many frames come out. Each one must be Nal("GOOD"), so junk that slips through as a
        // frame fails the test.
        size_t frames; // good frames expected
    } cases[] = {
        {"garbage before", std::string("\x12\x00\x00\x01\x42junk", 9) + good, 1},
        {"wrong magic", std::string("\x00\x00\x02\xFD", 4) + std::string(12, '\0') + good, 1},
        {"oversized length", oversized + good, 1},
        {"zero length", zero + good, 1},
        {"start code inside garbage", std::string("\x00\x00\x01\x00\x00\x01", 6) + good + good, 2},
        {"length runs into the next frame", tooLong + good + good, 2},
        {"length runs into a later frame", tooLong + good + std::string(700, 'p') + good, 2},
        {"video payload not Annex-B", VideoFrame("plain") + good, 1},
        {"truncated header", std::string("\x00\x00\x01\xFD\x02", 5), 0},
        {"truncated payload", good.substr(0, good.size() - 1), 0},
    };
    for (const Case& c : cases) {
        // Limit of 1024 bytes. Pieces of 5 bytes split every header, so recovery must also work
        // across piece boundaries.
        FrameReader r(1024);
        std::vector<Out> got = ReadAll(r, c.in, 5);
        EXPECT_EQ(got.size(), c.frames) << c.name;
        for (const Out& o : got)
            EXPECT_EQ(o.payload, Nal("GOOD")) << c.name;
        // Held bytes stay within one frame at the limit plus a 16-byte header, whatever the junk.
        EXPECT_LE(r.pending(), 1024u + 16u) << c.name;
    }
}

TEST(PlaySdkFrames, RandomBytesStayBounded)
{
    // Fixed seed, so a failing round repeats exactly.
    std::mt19937 rng(7);
    FrameReader r(4096);
    size_t frames = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string chunk(1 + rng() % 64, '\0');
        for (char& ch : chunk) {
            // With 8 choices, zero comes up 2 times in 8, and 1, FC, FD and F0 once each. This
            // makes the start code 00 00 01 and the type bytes frequent.
            uint32_t v = rng() % 8;
            // Many start codes so that headers with random fields come up often.
            ch = v < 2 ? '\0' : v == 2 ? '\x01' : v == 3 ? '\xFC' : v == 4 ? '\xFD' : v == 5 ? '\xF0' : char(rng());
        }
        r.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), [&](Frame&& f) {
            ++frames;
            EXPECT_LE(f.payloadSize(), 4096u);
            // A frame's bytes hold exactly its header and its payload.
            EXPECT_EQ(f.bytes.size(), f.headerSize + f.payloadSize());
        });
        // Bound: the 4096 limit, a 16-byte header and one chunk of at most 64 bytes not yet
        // consumed.
        ASSERT_LE(r.pending(), 4096u + 16u + 64u);
    }
    // Shows that the random input actually went through the skip path.
    EXPECT_GT(r.skippedBytes(), 0u);
}
