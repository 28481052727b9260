// The stream converter loaded by name, fed with streams ffmpeg made; its
// output judged by ffprobe and played by the player library.
#include "glim_api.h"
#include "morphex.h"

#include <cstring>
#include <set>

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Tests a converter library that is loaded at run time and reached only through entry points bound
// by name. Convert runs one whole session: create, start, optionally register a callback, feed
// blocks, stop, release. The fixture makes a short 176x144 H.264 clip and counts its frames, and
// most tests check that this count comes back out unchanged. The other tests cover file switching,
// the header that callback output begins with, the error codes for bad handles, arguments and call
// order, and damaged input.
struct MorphexApi {
    // Declared first because members are initialised in declaration order, and every Bind below
    // reads lib.
    void* lib = mediatest::LoadLibrary("libMorphex.so");
    decltype(&MORVEX_Create) Create = mediatest::Bind<decltype(Create)>(lib, "MORVEX_Create");
    decltype(&MORVEX_Start) Start = mediatest::Bind<decltype(Start)>(lib, "MORVEX_Start");
    decltype(&MORVEX_RegisterOutputDataCallBack) Register =
        mediatest::Bind<decltype(Register)>(lib, "MORVEX_RegisterOutputDataCallBack");
    decltype(&MORVEX_InputData) Input = mediatest::Bind<decltype(Input)>(lib, "MORVEX_InputData");
    decltype(&MORVEX_Stop) Stop = mediatest::Bind<decltype(Stop)>(lib, "MORVEX_Stop");
    decltype(&MORVEX_Release) Release = mediatest::Bind<decltype(Release)>(lib, "MORVEX_Release");
    decltype(&MORVEX_ManualSwitch) Switch = mediatest::Bind<decltype(Switch)>(lib, "MORVEX_ManualSwitch");
    decltype(&MORVEX_AutoSwitch) AutoSwitch = mediatest::Bind<decltype(AutoSwitch)>(lib, "MORVEX_AutoSwitch");
    // Runs only if the load succeeded. After dlclose, every bound pointer in this struct points
    // into unmapped code.
    ~MorphexApi()
    {
        if (lib)
            dlclose(lib);
    }
};

using Blocks = std::vector<std::string>;

// Cuts s into consecutive pieces of chunk bytes, with a shorter last piece: 2500 bytes at 1111
// give 1111, 1111 and 278. An empty string gives no blocks. A chunk of zero would keep the loop
// from advancing.
Blocks Split(const std::string& s, size_t chunk)
{
    Blocks out;
    for (size_t i = 0; i < s.size(); i += chunk)
        out.push_back(s.substr(i, chunk));
    return out;
}

// Forty bytes with only the first three set and the rest zero. Every converter in these tests is
// created with it and the length 40.
const uint8_t kSourceHeader[40] = {'S', 'R', 'C'};

// Runs one conversion; returns the result of Stop.
int32_t Convert(MorphexApi& m, uint32_t format, const Blocks& in, const char* target, MORVEX_OUTPUT_CB cb = nullptr,
                void* user = nullptr)
{
    // The fourth field is left at 0 in every create here.
    MORVEX_CREATE_PARAM param{kSourceHeader, 40, format, 0};
    void* h = nullptr;
    EXPECT_EQ(m.Create(&h, &param), MORVEX_OK);
    // The second argument is null. A null target is also accepted, and is how callback-only output
    // is requested below.
    EXPECT_EQ(m.Start(h, nullptr, target), MORVEX_OK);
    if (cb) {
        // Registered after Start, so registration is checked on a started converter.
        EXPECT_EQ(m.Register(h, cb, user), MORVEX_OK);
    }
    // The results of Input are ignored, so damaged input can be fed and judged only by what Stop
    // returns.
    for (const auto& b : in)
        m.Input(h, 0, reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()));
    // Release still runs after a failing Stop, so the handle is freed whatever Stop reports.
    int32_t r = m.Stop(h);
    EXPECT_EQ(m.Release(h), MORVEX_OK);
    return r;
}

class MorphexConvert : public ::testing::Test {
protected:
    // Any ASSERT failing here ends the test before its body runs. frames is what the probe counts
    // in the one-second clip, and later checks compare against it.
    void SetUp() override
    {
        ASSERT_NE(m.lib, nullptr);
        h264 = mediatest::MakeH264(dir, "bars.h264", 176, 144, 1.0);
        frames = mediatest::ProbeFrames(h264);
        ASSERT_GT(frames, 0);
    }
    MorphexApi m;
    TempDir dir;
    std::string h264;
    int frames = 0;
};

// The exported set must equal these eight names exactly, which are also the eight names MorphexApi
// binds.
TEST(MorphexExports, ExactlyTheBoundEntries)
{
    const std::set<std::string> expected = {"MORVEX_Create", "MORVEX_Start", "MORVEX_RegisterOutputDataCallBack",
                                            "MORVEX_InputData", "MORVEX_Stop", "MORVEX_Release",
                                            "MORVEX_ManualSwitch", "MORVEX_AutoSwitch"};
    auto names = mediatest::ExportedNames("libMorphex.so");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

TEST_F(MorphexConvert, ManualSwitchSplitsTheRecordingWithoutLosingAPicture)
{
    // Key pictures every 10 of 50: most bytes are theirs, so the switch at
    // three quarters of the bytes falls well inside the stream.
    const std::string clip = mediatest::MakeH264(dir, "long.h264", 176, 144, 2.0);
    const int clipFrames = mediatest::ProbeFrames(clip);
    // Asserted, because the three-quarter split and the sum below both depend on this exact clip.
    ASSERT_EQ(clipFrames, 50);
    // Split ignores content, so these blocks cut through NAL units at arbitrary byte offsets.
    const Blocks annexB = Split(ReadFile(clip), 1111);
    struct Format {
        uint32_t code;
        const char* ext;
        const char* probeFormat;
    } formats[] = {{MORVEX_FORMAT_PS, "mpg", "mpeg"}, {MORVEX_FORMAT_TS, "ts", "mpegts"},
                   {MORVEX_FORMAT_MP4, "mp4", "mp4"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string first = dir.file(std::string("first.") + f.ext);
        const std::string second = dir.file(std::string("second.") + f.ext);
        MORVEX_CREATE_PARAM param{kSourceHeader, 40, f.code, 0};
        void* h = nullptr;
        ASSERT_EQ(m.Create(&h, &param), MORVEX_OK);
        // Before the start there is nothing to switch.
        EXPECT_EQ(m.Switch(h, second.c_str()), MORVEX_ERR_ORDER);
        ASSERT_EQ(m.Start(h, nullptr, first.c_str()), MORVEX_OK);
        // An empty path is a parameter error, and a path inside a missing folder is an open error.
        // Neither ends the session, because the first file still receives frames afterwards.
        EXPECT_EQ(m.Switch(h, ""), MORVEX_ERR_PARAM);
        EXPECT_EQ(m.Switch(h, dir.file("no/such/folder/x").c_str()), MORVEX_ERR_OPEN);
        for (size_t i = 0; i < annexB.size(); ++i) {
            // The switch comes just before the block at three quarters of the count. With 40
            // blocks it comes before block 30.
            if (i == annexB.size() * 3 / 4)
                ASSERT_EQ(m.Switch(h, second.c_str()), MORVEX_OK);
            m.Input(h, 0, reinterpret_cast<const uint8_t*>(annexB[i].data()), uint32_t(annexB[i].size()));
        }
        EXPECT_EQ(m.Stop(h), MORVEX_OK);
        // Once stopped, switching is an order error again, as it was before Start.
        EXPECT_EQ(m.Switch(h, second.c_str()), MORVEX_ERR_ORDER);
        EXPECT_EQ(m.Release(h), MORVEX_OK);
        const int a = mediatest::ProbeFrames(first, f.probeFormat);
        const int b = mediatest::ProbeFrames(second, f.probeFormat);
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0);
        // The two files together must hold exactly the 50 input pictures, so none is lost or
        // duplicated at the split.
        EXPECT_EQ(a + b, clipFrames);
    }
    // A converter writing to the callback has no file to switch.
    MORVEX_CREATE_PARAM param{kSourceHeader, 40, MORVEX_FORMAT_TS, 0};
    void* h = nullptr;
    ASSERT_EQ(m.Create(&h, &param), MORVEX_OK);
    ASSERT_EQ(m.Start(h, nullptr, nullptr), MORVEX_OK);
    EXPECT_EQ(m.Switch(h, dir.file("cb.ts").c_str()), MORVEX_ERR_ORDER);
    // Switching by size or time is not offered; a stranger handle is refused.
    EXPECT_EQ(m.AutoSwitch(h, 1, 1024), MORVEX_ERR_FORMAT);
    // The address of a local int that Create never returned. It must be rejected by the handle
    // check, not dereferenced.
    int stranger = 0;
    EXPECT_EQ(m.AutoSwitch(&stranger, 1, 1024), MORVEX_ERR_HANDLE);
    EXPECT_EQ(m.Stop(h), MORVEX_OK);
    EXPECT_EQ(m.Release(h), MORVEX_OK);
}

// Holds each callback delivery as its type and its bytes, in order of arrival.
struct Collected {
    std::vector<std::pair<uint32_t, std::string>> records;
    void* user = nullptr;
};

// Builds a string from d->len bytes, so each record keeps its own copy after the callback returns.
void Collect(MORVEX_OUTPUT_DATA* d, void* user)
{
    auto* c = static_cast<Collected*>(user);
    c->records.emplace_back(d->type, std::string(reinterpret_cast<char*>(d->data), d->len));
}

TEST_F(MorphexConvert, EveryRecordingFormatPlaysWithTheInputsFrameCount)
{
    // The same clip is fed in two forms: raw byte blocks and captured RTP packets.
    Blocks annexB = Split(ReadFile(h264), 1111);
    Blocks rtp;
    for (auto& p : mediatest::CaptureRtp({"-f", "h264", "-i", h264, "-c", "copy"}, 600, "96"))
        rtp.emplace_back(p.begin(), p.end());
    ASSERT_FALSE(rtp.empty());

    struct Format {
        uint32_t code;
        const char* file;
        const char* probeFormat;
    } formats[] = {{MORVEX_FORMAT_PS, "out.mpg", "mpeg"}, {MORVEX_FORMAT_TS, "out.ts", "mpegts"},
                   {MORVEX_FORMAT_MP4, "out.mp4", "mp4"}};
    struct Input {
        const char* name;
        const Blocks* blocks;
    } inputs[] = {{"annex-b", &annexB}, {"rtp", &rtp}};
    for (const auto& f : formats) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(f.file) + " from " + in.name);
            // The input name goes in front of the format's file name, for example "rtp.out.ts", so
            // all six runs write distinct files.
            std::string out = dir.file(std::string(in.name) + "." + f.file);
            // A callback beside the file hears of every block written into it.
            Collected written;
            EXPECT_EQ(Convert(m, f.code, *in.blocks, out.c_str(), &Collect, &written), MORVEX_OK);
            EXPECT_EQ(mediatest::ProbeFrames(out, f.probeFormat), frames);
            EXPECT_EQ(mediatest::ProbeSize(out), "176x144");
            size_t bytes = 0;
            for (const auto& [type, data] : written.records) {
                // When a file is the target, every delivery is stream data and none is a header,
                // unlike the callback-only run below.
                EXPECT_EQ(type, uint32_t(MORVEX_DATA_STREAM));
                bytes += data.size();
            }
            // For PS and TS, the bytes reported through the callback must add up to exactly the
            // file's size.
            const size_t fileSize = ReadFile(out).size();
            if (f.code == MORVEX_FORMAT_MP4) {
                EXPECT_GE(bytes, fileSize);   // the finished MP4 rewrites a few bytes it wrote before
            } else {
                EXPECT_EQ(bytes, fileSize);
            }
        }
    }
}


TEST_F(MorphexConvert, CallbackOutputStartsWithItsHeaderAndPlaysInThePlayer)
{
    // Only TS and PS are checked here.
    for (uint32_t code : {uint32_t(MORVEX_FORMAT_TS), uint32_t(MORVEX_FORMAT_PS)}) {
        SCOPED_TRACE(code);
        Collected c;
        ASSERT_EQ(Convert(m, code, Split(ReadFile(h264), 1500), nullptr, &Collect, &c), MORVEX_OK);
        // There must be more than one record: the header and at least one stream record.
        ASSERT_GT(c.records.size(), 1u);
        ASSERT_EQ(c.records[0].first, uint32_t(MORVEX_DATA_HEADER));
        const std::string& head = c.records[0].second;
        // The header has the same 40-byte length as the source header passed to Create.
        ASSERT_EQ(head.size(), 40u);
        EXPECT_EQ(head.substr(0, 4), "MVXS");
        // Byte 8 of the header must hold the container code the converter was created with.
        EXPECT_EQ(uint8_t(head[8]), code);
        // Everything after the header is joined into one body. It is written to disk and must
        // probe as the chosen container with the clip's frame count.
        std::string body;
        for (size_t i = 1; i < c.records.size(); ++i) {
            EXPECT_EQ(c.records[i].first, uint32_t(MORVEX_DATA_STREAM));
            body += c.records[i].second;
        }
        std::string file = dir.file("cb.bin");
        halvex::test::WriteFile(file, body);
        EXPECT_EQ(mediatest::ProbeFrames(file, code == MORVEX_FORMAT_TS ? "mpegts" : "mpeg"), frames);

        // The player recognises the container from the header.
        GlimApi g;
        int32_t port = -1;
        ASSERT_TRUE(g.Glim4_GetPort(&port));
        ResetSeen(port);
        g.Glim4_SetDisplayCallBack(port, &OnDisplay);
        // The player is opened with the converter's header alone, and stream records are fed
        // afterwards.
        ASSERT_TRUE(g.Glim4_OpenStream(port, reinterpret_cast<const uint8_t*>(head.data()), 40, 2097152));
        ASSERT_TRUE(g.Glim4_Play(port, nullptr));
        for (size_t i = 1; i < c.records.size(); ++i) {
            const auto& r = c.records[i].second;
            ASSERT_TRUE(WaitUntil([&] {
                return g.Glim4_InputData(port, reinterpret_cast<const uint8_t*>(r.data()), uint32_t(r.size())) != 0;
            }, 20s));
        }
        ASSERT_TRUE(WaitUntil([&] { return g.Glim4_GetSourceBufferRemain(port) == 0; }, 30s));
        ASSERT_TRUE(g.Glim4_Stop(port));
        EXPECT_EQ(g_seen[port].pictures.load(), frames);
        EXPECT_EQ(g_seen[port].width, 176);
        g.Glim4_FreePort(port);
    }
}

TEST_F(MorphexConvert, RefusesBadHandlesArgumentsAndOrder)
{
    MORVEX_CREATE_PARAM good{kSourceHeader, 40, MORVEX_FORMAT_PS, 0};
    // 3 is not an accepted format. The create fails with a format error and h stays null.
    MORVEX_CREATE_PARAM badFormat{kSourceHeader, 40, 3, 0};
    void* h = nullptr;
    EXPECT_EQ(m.Create(&h, &badFormat), MORVEX_ERR_FORMAT);
    EXPECT_EQ(h, nullptr);
    // A null out-pointer is refused as a parameter error, even when the parameters themselves are
    // good.
    EXPECT_EQ(m.Create(nullptr, &good), MORVEX_ERR_PARAM);

    ASSERT_EQ(m.Create(&h, &good), MORVEX_OK);
    uint8_t b[8] = {0, 0, 0, 1, 0x67};
    // Input and Stop before Start are order errors. b holds 8 bytes with only the first five set.
    EXPECT_EQ(m.Input(h, 0, b, sizeof b), MORVEX_ERR_ORDER);
    EXPECT_EQ(m.Stop(h), MORVEX_ERR_ORDER);
    // Start here accepts only a null second argument. A string there is a parameter error.
    EXPECT_EQ(m.Start(h, "source.bin", nullptr), MORVEX_ERR_PARAM);
    // A failed open leaves the converter unstarted, so the next Start can still succeed.
    EXPECT_EQ(m.Start(h, nullptr, "/nonexistent-dir/out.mpg"), MORVEX_ERR_OPEN);
    std::string out = dir.file("x.mpg");
    ASSERT_EQ(m.Start(h, nullptr, out.c_str()), MORVEX_OK);
    // A second Start on a running converter is an order error.
    EXPECT_EQ(m.Start(h, nullptr, out.c_str()), MORVEX_ERR_ORDER);
    EXPECT_EQ(m.Register(h, nullptr, nullptr), MORVEX_ERR_PARAM);
    // A second argument of 1 is refused, while 0 is accepted elsewhere in this file.
    EXPECT_EQ(m.Input(h, 1, b, sizeof b), MORVEX_ERR_PARAM);
    EXPECT_EQ(m.Input(h, 0, nullptr, 8), MORVEX_ERR_PARAM);
    EXPECT_EQ(m.Stop(h), MORVEX_OK);
    // Stop ends input: feeding data afterwards is an order error, yet Release still succeeds.
    EXPECT_EQ(m.Input(h, 0, b, sizeof b), MORVEX_ERR_ORDER);
    EXPECT_EQ(m.Release(h), MORVEX_OK);
    // A released or made-up handle is refused, not followed.
    EXPECT_EQ(m.Release(h), MORVEX_ERR_HANDLE);
    EXPECT_EQ(m.Stop(h), MORVEX_ERR_HANDLE);
    int notAHandle = 0;
    EXPECT_EQ(m.Input(&notAHandle, 0, b, sizeof b), MORVEX_ERR_HANDLE);
}

TEST_F(MorphexConvert, MalformedInputNeverCrashes)
{
    std::string s = ReadFile(h264);
    // A fixed seed makes the noise the same on every run, so a failure can be reproduced.
    uint32_t seed = 99;
    std::string noise(100000, '\0');
    for (auto& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 16);
    std::string flipped = s;
    // XORs every 61st byte with 0xA5, starting at offset 30 (30, 91, 152 and so on), and leaves
    // the first 30 bytes untouched.
    for (size_t i = 30; i < flipped.size(); i += 61)
        flipped[i] = char(flipped[i] ^ 0xA5);
    struct Case {
        const char* name;
        Blocks blocks;
    } cases[] = {
        {"truncated", {s.substr(0, s.size() / 3)}},
        {"noise", Split(noise, 1000)},
        {"bytes flipped", Split(flipped, 900)},
        {"rtp with bad lengths", {std::string("\x8F\x60\x00\x01", 4) + std::string(8, '\0'),
                                  std::string("\x80\x60\x00\x02\0\0\0\0\0\0\0\0\x18\xFF\xFF", 15),
                                  std::string("\x80\x60\x00\x03\0\0\0\0\0\0\0\0\x7C\x45\x01", 15)}},
        {"parameter sets only", {std::string("\0\0\0\1\x67\x42\0\0\0\0\1\x68", 12)}},
    };
    // Every case writes to the same bad.mp4, so each run replaces the previous output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file("bad.mp4");
        int32_t r = Convert(m, MORVEX_FORMAT_MP4, c.blocks, out.c_str());
        // Either success or a mux error passes. Any other code fails the test and is printed in
        // hex.
        EXPECT_TRUE(r == MORVEX_OK || r == MORVEX_ERR_MUX) << std::hex << r;
    }
}

} // namespace
