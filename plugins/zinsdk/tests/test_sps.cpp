// Picture size from sequence parameter sets written by a real encoder
// (x264 through ffmpeg), checked against the size the encoder was asked for;
// and sets that are cut short or invalid fail cleanly.
#include "SpsReader.h"

#include "rtp_test_util.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rtptest;
using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

Bytes HexBytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The first sequence parameter set of an encoder run, without start code.
Bytes EncodeAndTakeSps(const TempDir& dir, int width, int height,
                       const std::vector<std::string>& options)
{
    const std::string out = dir.file("sps.h264");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                                     "-frames:v", "1", "-s", size, "-preset", "superfast"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-c:v", "libx264", "-f", "h264", out});
    const auto result = RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string data = halvex::test::ReadFile(out);
    for (const Bytes& nal :
         SplitAnnexB(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        if (NalType(nal) == 7)
            return nal;
    return {};
}

struct EncoderCase {
    const char* name;
    int width;
    int height;
    std::vector<std::string> options;
};

TEST(SpsReader, SizesOfEncodedStreams)
{
    TempDir dir;
    const EncoderCase cases[] = {
        {"720p baseline", 1280, 720, {"-preset", "ultrafast"}},
        {"1080p high, bottom crop", 1920, 1080, {"-preset", "veryfast"}},
        {"odd crop right and bottom", 1918, 1078, {"-preset", "veryfast"}},
        {"CIF", 352, 288, {"-preset", "ultrafast"}},
        {"interlaced 1080", 1920, 1080, {"-x264-params", "interlaced=1"}},
        {"interlaced 576", 720, 576, {"-x264-params", "interlaced=1"}},
        {"interlaced with crop", 1918, 1076, {"-x264-params", "interlaced=1"}},
        {"scaling matrices", 640, 360, {"-x264-params", "cqm=jvt"}},
        {"4:4:4 with matrices, odd size", 641, 361, {"-pix_fmt", "yuv444p", "-x264-params", "cqm=jvt"}},
        {"4:2:2, odd height", 642, 361, {"-pix_fmt", "yuv422p"}},
        {"10 bit", 640, 360, {"-pix_fmt", "yuv420p10le"}},
        {"monochrome, odd size", 161, 121, {"-pix_fmt", "gray"}},
        {"4:4:4 interlaced", 642, 362, {"-pix_fmt", "yuv444p", "-x264-params", "interlaced=1"}},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sps = EncodeAndTakeSps(dir, c.width, c.height, c.options);
        ASSERT_FALSE(sps.empty());
        int width = -1;
        int height = -1;
        ASSERT_TRUE(ReadSpsNalPictureSize(sps.data(), sps.size(), &width, &height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        // The same set behind a start code, with the next unit after it.
        Bytes annexB = {0, 0, 0, 1};
        annexB.insert(annexB.end(), sps.begin(), sps.end());
        annexB.insert(annexB.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
        width = height = -1;
        ASSERT_TRUE(ReadSpsPictureSize(annexB.data(), annexB.size(), &width, &height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// Sets whose crop fields contain an emulation-prevention byte (00 00 03):
// x264 output of 8192x8192 with crops set by ffmpeg's h264_metadata; ffprobe
// reports the sizes given here. Read without removing the byte, the crop
// values come out wrong.
TEST(SpsReader, EmulationPreventionBytesAreRemoved)
{
    struct Case {
        const char* hex;
        int width;
        int height;
    } cases[] = {
        {"6742c03eda0020000401e00200000302001c0440000003004000000c83c2010a8000", 4098, 2},
        {"6742c03eda0020000401e00100000301001c0440000003004000000c83c2010a8000", 2, 4098},
    };
    for (const Case& c : cases) {
        const Bytes sps = HexBytes(c.hex);
        int width = 0;
        int height = 0;
        ASSERT_TRUE(ReadSpsNalPictureSize(sps.data(), sps.size(), &width, &height)) << c.hex;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(SpsReader, MalformedSetsFailWithoutChangingTheSize)
{
    // 1280x720 baseline set from x264.
    const Bytes good = HexBytes("6742c01fda014016ec0440000003004000000c83c60ca8");
    int width = 0;
    int height = 0;
    ASSERT_TRUE(ReadSpsNalPictureSize(good.data(), good.size(), &width, &height));
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 720);

    // Every prefix: either fails and leaves the output alone, or (cut inside
    // the unread VUI) gives the same size.
    for (size_t n = 0; n <= good.size(); ++n) {
        int w = -7;
        int h = -7;
        if (ReadSpsNalPictureSize(good.data(), n, &w, &h)) {
            EXPECT_EQ(w, 1280) << n;
            EXPECT_EQ(h, 720) << n;
        } else {
            EXPECT_EQ(w, -7) << n;
            EXPECT_EQ(h, -7) << n;
        }
    }

    struct Bad {
        const char* what;
        Bytes data;
    } bad[] = {
        {"not a sequence parameter set", HexBytes("68ce3880")},
        // pic_order_cnt_type 3 (ue 00100): 42 00 1e, id 1, log2 1, poc 00100
        {"unknown pic_order_cnt_type", HexBytes("6742001e" "b2" "00")},
        {"exp-Golomb code longer than 32 bits", HexBytes("6742001e" "0000000000000000")},
        {"only the header byte", HexBytes("67")},
    };
    for (const Bad& b : bad) {
        int w = -7;
        int h = -7;
        EXPECT_FALSE(ReadSpsNalPictureSize(b.data.data(), b.data.size(), &w, &h)) << b.what;
        EXPECT_EQ(w, -7) << b.what;
    }

    int w = 0;
    int h = 0;
    const Bytes noStartCode = HexBytes("6742c01fda014016ec04");
    EXPECT_FALSE(ReadSpsPictureSize(noStartCode.data(), noStartCode.size(), &w, &h));
    EXPECT_FALSE(ReadSpsPictureSize(nullptr, 0, &w, &h));
    EXPECT_FALSE(ReadSpsNalPictureSize(good.data(), good.size(), nullptr, &h));
}

} // namespace
