// The player library as the device library uses it: loaded by name, fed
// with streams ffmpeg made, judged by ffprobe/ffmpeg.
#include "glim_api.h"

#include <algorithm>
#include <cstring>
#include <set>

using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// 2 MiB (2 × 1024 × 1024) is the stream buffer size passed to OpenStream in most tests. The
// overflow test uses GLIM4_STREAM_BUF_MIN instead, and a 1024-byte buffer is refused.
constexpr uint32_t kStreamBuf = 2097152;

// These globals outlive any single test, so each test that checks them sets them to zero before
// registering OnDraw.
std::atomic<int> g_draws{0};
std::atomic<int> g_drawsWithContext{0};
// Draw hook registered through Glim4_RigisterDrawFun; it counts every call, and separately the
// calls that pass a non-null drawing context.
void OnDraw(int32_t, void* dc, void*)
{
    ++g_draws;
    if (dc)
        ++g_drawsWithContext;
}
// A 40-byte header starting with 'TEST' and zero after that. It is not the media layout's magic,
// so the header is opaque and the stream's own bytes decide the format.
const uint8_t kHeader[40] = {'T', 'E', 'S', 'T'};

// Each test gets a fresh GlimApi, which loads and binds the library again, plus one port with both
// callbacks already set and a temporary directory for sample files.
class GlimmerPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test before any call goes through a null entry pointer.
        ASSERT_NE(api.lib, nullptr);
        // The same port number may have been used by an earlier test, so its Seen slot is cleared
        // right after it is obtained.
        ASSERT_TRUE(api.Glim4_GetPort(&port));
        ResetSeen(port);
        // Both callbacks are set before any stream is opened, so the first picture and the first
        // audio frame are both caught.
        api.Glim4_SetDisplayCallBack(port, &OnDisplay);
        api.Glim4_SetDecCallBack(port, &OnDecode);
    }
    // gtest runs TearDown after the body even when an assertion ends it early, so the port always
    // goes back to the pool.
    void TearDown() override { api.Glim4_FreePort(port); }

    // Feeds every block, waiting for room when the stream buffer is full,
    // then waits until the worker took all and stops (which shows the rest).
    void FeedAndStop(const std::vector<std::string>& blocks, bool audio = false)
    {
        // An ASSERT inside this void helper returns only from the helper; the calling test keeps
        // running, with the failure recorded.
        for (const auto& b : blocks) {
            // Audio-only input goes through InputAudioData; every other block, RTP audio packets
            // included, goes through InputData.
            auto in = audio ? api.Glim4_InputAudioData : api.Glim4_InputData;
            // Input returns 0 while the buffer lacks room, so the call is retried until the worker
            // has drained enough space, for up to 20 s.
            bool ok = WaitUntil([&] {
                return in(port, reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size())) != 0;
            }, 20s);
            // If the block is still refused after 20 s, the library's last error code for the port
            // is reported.
            ASSERT_TRUE(ok) << "refused for good, error " << api.Glim4_GetLastError(port);
        }
        // Stop is issued only once the buffer reports 0 bytes remaining, so every fed byte has
        // left the buffer before the counts are checked.
        ASSERT_TRUE(WaitUntil([&] { return api.Glim4_GetSourceBufferRemain(port) == 0; }, 30s));
        ASSERT_TRUE(api.Glim4_Stop(port));
    }

    // chunk must be above zero, or the loop never advances. For example, 2500 bytes with chunk 997
    // give pieces of 997, 997 and 506 bytes; an empty string gives no pieces.
    static std::vector<std::string> Split(const std::string& s, size_t chunk)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < s.size(); i += chunk)
            out.push_back(s.substr(i, chunk));
        return out;
    }

    // api is declared first so the library is loaded before SetUp runs. port stays -1 until
    // GetPort fills it in.
    GlimApi api;
    int32_t port = -1;
    TempDir dir;
};

// This is a plain test without the fixture: it lists the library's defined dynamic symbols with nm
// and compares them to the expected set.
TEST(GlimmerExports, ExactlyTheBoundEntries)
{
    // The names the device library binds, and nothing else.
    const std::set<std::string> expected = {
        "Glim4_GetCaps", "Glim4_OpenFile", "Glim4_CloseFile", "Glim4_Play", "Glim4_Stop", "Glim4_Pause",
        "Glim4_Fast", "Glim4_Slow", "Glim4_OneByOne", "Glim4_SetPlayPos", "Glim4_GetPlayPos",
        "Glim4_SetVolume", "Glim4_StopSound", "Glim4_PlaySound", "Glim4_PlaySoundShare",
        "Glim4_StopSoundShare", "Glim4_OpenStream", "Glim4_OpenStreamEx", "Glim4_InputData",
        "Glim4_CloseStream", "Glim4_CloseStreamEx", "Glim4_InputAudioData", "Glim4_InputVideoData",
        "Glim4_GetFileTime", "Glim4_GetPlayedTime", "Glim4_GetPlayedFrames", "Glim4_GetPort",
        "Glim4_FreePort", "Glim4_SetStreamOpenMode", "Glim4_RefreshPlay", "Glim4_SetDisplayBuf",
        "Glim4_GetDisplayBuf", "Glim4_ThrowBFrameNum", "Glim4_CheckDiscontinuousFrameNum",
        "Glim4_SetDecodeFrameType", "Glim4_SyncToAudio", "Glim4_GetSourceBufferRemain",
        "Glim4_ResetSourceBuffer", "Glim4_ResetBuffer", "Glim4_GetFileTotalFrames",
        "Glim4_SetFileEndCallback", "Glim4_ConvertToBmpFile", "Glim4_ConvertToJpegFile",
        "Glim4_OneByOneBack", "Glim4_SetDecCallBack", "Glim4_SetDisplayCallBack", "Glim4_SetOverlayMode",
        "Glim4_GetSpecialData", "Glim4_GetPictureSize", "Glim4_RigisterDrawFun", "Glim4_GetLastError",
        "Glim4_InitDDrawDevice", "Glim4_ReleaseDDrawDevice", "Glim4_GetDDrawDeviceTotalNums",
        "Glim4_SetDDrawDevice", "Glim4_GetBMP", "Glim4_GetJPEG", "Glim4_SetSecretKey", "Glim4_ReversePlay",
        "Glim4_GetSystemTime", "Glim4_SetPlayedTimeEx", "Glim4_GetSdkVersion", "Glim4_GetVolume",
        "Glim4_SetTimerType"};
    // A duplicate name in the set literal would collapse into one entry, so this count catches a
    // repeated or dropped name in the list.
    ASSERT_EQ(expected.size(), 64u);
    auto names = mediatest::ExportedNames("libGlimmer.so");
    std::set<std::string> got(names.begin(), names.end());
    // Set equality fails on an extra export as well as on a missing one.
    EXPECT_EQ(got, expected);
}

TEST_F(GlimmerPlayer, VolumeAndTimerTypeOnValidPortsOnly)
{
    // A port that has never had its volume set reports 0xFFFF.
    EXPECT_EQ(api.Glim4_GetVolume(port), 0xFFFF);
    ASSERT_TRUE(api.Glim4_SetVolume(port, 0x1234));
    EXPECT_EQ(api.Glim4_GetVolume(port), 0x1234);
    EXPECT_TRUE(api.Glim4_SetTimerType(port, 2, 0));
    // 512 is GLIM4_MAX_PORT, the first index past the last valid port. For a bad port, the getter
    // returns 0 and its error is still readable through GetLastError.
    for (int32_t bad : {-1, 512}) {
        EXPECT_EQ(api.Glim4_GetVolume(bad), 0);
        EXPECT_EQ(api.Glim4_GetLastError(bad), uint32_t(GLIM4_ERR_PARA_OVER));
        EXPECT_FALSE(api.Glim4_SetTimerType(bad, 2, 0));
    }
}

TEST_F(GlimmerPlayer, AnnexBStreamDecodesEveryFrameAsI420)
{
    // The frame count is taken from ffprobe's decoding rather than assumed from 1 s at 25 fps.
    std::string h264 = mediatest::MakeH264(dir, "bars.h264", 160, 120, 1.0);
    int frames = mediatest::ProbeFrames(h264);
    ASSERT_GT(frames, 0);
    std::string reference = mediatest::DecodeFirstFrame(dir, h264);

    g_draws = 0;
    g_drawsWithContext = 0;
    ASSERT_TRUE(api.Glim4_RigisterDrawFun(port, &OnDraw, nullptr));
    // The header is opaque, so the library detects Annex B from the bytes themselves.
    ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, sizeof kHeader, kStreamBuf));
    ASSERT_TRUE(api.Glim4_Play(port, nullptr));
    FeedAndStop(Split(ReadFile(h264), 997)); // chunks cut anywhere, as TCP delivers them

    Seen& s = g_seen[port];
    // The display callback counts each shown picture exactly once, so this must equal ffprobe's
    // count.
    EXPECT_EQ(s.pictures.load(), frames);
    EXPECT_EQ(g_draws.load(), frames);          // once per shown picture
    EXPECT_EQ(g_drawsWithContext.load(), 0);    // nothing to draw on here
    EXPECT_EQ(int(api.Glim4_GetPlayedFrames(port)), frames);
    EXPECT_EQ(s.width, 160);
    EXPECT_EQ(s.height, 120);
    EXPECT_EQ(s.type, GLIM4_T_I420);
    // An I420 frame is a full-size Y plane plus two quarter-size planes: 19200 + 4800 + 4800 =
    // 28800 bytes for 160 × 120.
    ASSERT_EQ(s.first.size(), size_t(160 * 120 * 3 / 2));
    EXPECT_TRUE(s.first == reference) << "first picture differs from ffmpeg's decoding";
    // Second bar of the SMPTE pattern is 75% yellow: Y 162, U 44, V 142.
    auto px = [&](size_t off) { return int(uint8_t(s.first[off])); };
    // The Y offset is row 10, column 30. With seven bars across 160 pixels, each bar is about 22.9
    // pixels wide, so column 30 lies in the second bar.
    EXPECT_NEAR(px(10 * 160 + 30), 162, 6);
    // The U plane starts at 160 × 120 = 19200 and is 80 × 60 bytes. Row 5, column 15 there is the
    // chroma sample for luma pixel (30, 10).
    EXPECT_NEAR(px(160 * 120 + 5 * 80 + 15), 44, 6);
    // The V plane starts 80 × 60 = 4800 bytes after U, at the same row and column.
    EXPECT_NEAR(px(160 * 120 + 80 * 60 + 5 * 80 + 15), 142, 6);

    int32_t w = 0, h = 0;
    EXPECT_TRUE(api.Glim4_GetPictureSize(port, &w, &h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // The value is non-zero once a picture exists; before any picture the error test expects
    // GLIM4_ERR_ORDER.
    EXPECT_NE(api.Glim4_GetSpecialData(port), 0);
    // After Stop returned nothing more arrives.
    int after = s.pictures.load();
    EXPECT_TRUE(api.Glim4_CloseStream(port));
    EXPECT_EQ(s.pictures.load(), after);
}

TEST_F(GlimmerPlayer, RtpStreamWithFragmentsAndG711Audio)
{
    std::string h264 = mediatest::MakeH264(dir, "bars.h264", 176, 144, 1.0);
    int frames = mediatest::ProbeFrames(h264);
    // 300-byte packets force FU-A fragments of every picture.
    auto video = mediatest::CaptureRtp({"-f", "h264", "-i", h264, "-c", "copy"}, 300, "96");
    ASSERT_FALSE(video.empty());

    // The audio as G.711 mu-law, and ffmpeg's own expansion of the same bytes.
    std::string ul = dir.file("tone.ul"), pcm = dir.file("tone.s16");
    // A 440 Hz tone at 8000 Hz lasting 1 s, stored as mu-law bytes.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                          "-t", "1", "-c:a", "pcm_mulaw", "-f", "mulaw", ul}).exitCode, 0);
    // ffmpeg's own expansion of the same bytes to s16le is the reference for the decoded audio.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", ul,
                          "-f", "s16le", pcm}).exitCode, 0);
    auto audio = mediatest::CaptureRtp({"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", ul, "-c", "copy"}, 400, "");
    ASSERT_FALSE(audio.empty());

    std::vector<std::string> blocks;
    // Video and audio packets alternate, as one connection would carry them; the tail of the
    // longer list follows on its own.
    for (size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
        if (i < video.size())
            blocks.emplace_back(video[i].begin(), video[i].end());
        if (i < audio.size())
            blocks.emplace_back(audio[i].begin(), audio[i].end());
    }
    ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, sizeof kHeader, kStreamBuf));
    ASSERT_TRUE(api.Glim4_Play(port, nullptr));
    // Audio packets also go through InputData, so the library itself must separate the two RTP
    // streams.
    FeedAndStop(blocks);

    Seen& s = g_seen[port];
    EXPECT_EQ(s.pictures.load(), frames);
    EXPECT_EQ(s.width, 176);
    EXPECT_EQ(s.height, 144);
    std::string expected = ReadFile(pcm);
    // The byte lengths must match exactly. Comparing int16 memory with an s16le file assumes a
    // little-endian host.
    ASSERT_EQ(s.audio.size() * 2, expected.size());
    EXPECT_EQ(std::memcmp(s.audio.data(), expected.data(), expected.size()), 0);
}

// A media header that declares an RTP stream tells which payload types are
// the picture and which the sound: a dynamic type for A-law audio is heard,
// packets of an undeclared type (metadata here) never reach the decoder.
TEST_F(GlimmerPlayer, DeclaredRtpPayloadTypesSteerThePackets)
{
    std::string h264 = mediatest::MakeH264(dir, "bars.h264", 176, 144, 1.0);
    const int frames = mediatest::ProbeFrames(h264);
    const std::string reference = mediatest::DecodeFirstFrame(dir, h264);
    // Video goes out on 96 and audio on 97, the two payload types the header below declares.
    auto video = mediatest::CaptureRtp({"-f", "h264", "-i", h264, "-c", "copy"}, 300, "96");
    ASSERT_FALSE(video.empty());
    std::string al = dir.file("tone.al"), pcm = dir.file("tone.s16");
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000",
                          "-t", "1", "-c:a", "pcm_alaw", "-f", "alaw", al}).exitCode, 0);
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", al,
                          "-f", "s16le", pcm}).exitCode, 0);
    auto audio = mediatest::CaptureRtp({"-f", "alaw", "-ar", "8000", "-ac", "1", "-i", al, "-c", "copy"}, 400, "97");
    ASSERT_FALSE(audio.empty());

    // Kind 4 (RTP), H.264 on 96, A-law on 97, little-endian as devices send it.
    uint8_t header[40] = {'M', 'V', 'X', 'S', 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 96, 97};
    // A packet of type 107 whose payload would read as the start of a
    // fragmented IDR slice.
    std::string junk = std::string("\x80\x6B\x00\x01\x00\x00\x00\x10\x11\x22\x33\x44", 12) + "\x7C\x85" +
                       std::string(200, '\xAB');
    std::vector<std::string> blocks;
    for (size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
        if (i < video.size())
            blocks.emplace_back(video[i].begin(), video[i].end());
        if (i < audio.size())
            blocks.emplace_back(audio[i].begin(), audio[i].end());
        // The junk packet goes in at i = 0, 5, 10 and so on, after that index's video and audio
        // packets.
        if (i % 5 == 0)
            blocks.push_back(junk);
    }
    ASSERT_TRUE(api.Glim4_OpenStream(port, header, sizeof header, kStreamBuf));
    ASSERT_TRUE(api.Glim4_Play(port, nullptr));
    FeedAndStop(blocks);

    Seen& s = g_seen[port];
    // An exact picture count, a matching first picture and identical audio show that none of the
    // junk packets reached the decoder.
    EXPECT_EQ(s.pictures.load(), frames);
    EXPECT_TRUE(s.first == reference) << "first picture differs from ffmpeg's decoding";
    const std::string expected = ReadFile(pcm);
    ASSERT_EQ(s.audio.size() * 2, expected.size());
    EXPECT_EQ(std::memcmp(s.audio.data(), expected.data(), expected.size()), 0);
}

// The header's stream kind is taken at its word: a program stream declared
// in front of a raw H.264 stream shows nothing. A header that is not of the
// media layout (short, another magic or version, an unknown kind) is opaque
// and the stream's own bytes tell what it is.
TEST_F(GlimmerPlayer, OnlyAWellFormedMediaHeaderIsBelieved)
{
    const std::string h264 = mediatest::MakeH264(dir, "bars.h264", 160, 120, 1.0);
    const int frames = mediatest::ProbeFrames(h264);
    ASSERT_GT(frames, 0);
    // Bytes 8–11 hold the kind in little-endian order; here it is 1, the program stream.
    const std::vector<uint8_t> declaresPs = {'M', 'V', 'X', 'S', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Copies the valid header with one byte changed, so each case differs from it in a single
    // field.
    auto with = [&](size_t at, uint8_t v) {
        auto h = declaresPs;
        h[at] = v;
        return h;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        bool believed;
    };
    // In "kind in the high byte", bytes 8–9 become 1, 1, which gives a kind of 1 + 256 = 257. In
    // "one byte short", the header is 39 bytes.
    const Case cases[] = {
        {"program stream declared", declaresPs, true},
        {"one byte short", std::vector<uint8_t>(declaresPs.begin(), declaresPs.end() - 1), false},
        {"another magic", with(3, 'Z'), false},
        {"version 2", with(4, 2), false},
        {"kind 6", with(8, 6), false},
        {"kind in the high byte", with(9, 1), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same port is reused for every case, so the counts are cleared each time.
        ResetSeen(port);
        // An empty header goes in as a null pointer with length 0; a null pointer with length 40
        // is refused in the argument test.
        ASSERT_TRUE(api.Glim4_OpenStream(port, c.header.empty() ? nullptr : c.header.data(),
                                         uint32_t(c.header.size()), kStreamBuf));
        ASSERT_TRUE(api.Glim4_Play(port, nullptr));
        FeedAndStop(Split(ReadFile(h264), 4096));
        // A believed program-stream header in front of raw H.264 shows no pictures. An opaque
        // header lets the bytes be detected, so every frame shows.
        EXPECT_EQ(g_seen[port].pictures.load(), c.believed ? 0 : frames);
        // Closing is required before the next case, because opening a stream on an already open
        // port fails with GLIM4_ERR_ORDER.
        ASSERT_TRUE(api.Glim4_CloseStream(port));
    }
}

TEST_F(GlimmerPlayer, InputBeyondTheStreamBufferIsRefused)
{
    std::vector<uint8_t> block(4096, 0x11);
    ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, sizeof kHeader, GLIM4_STREAM_BUF_MIN));
    int accepted = 0;
    for (int i = 0; i < 100; ++i) { // not playing: nothing drains the buffer
        if (!api.Glim4_InputData(port, block.data(), uint32_t(block.size())))
            break;
        ++accepted;
    }
    // The first block that would not fit is refused, so the count is the number of whole 4096-byte
    // blocks that fit in the buffer.
    EXPECT_EQ(accepted, GLIM4_STREAM_BUF_MIN / 4096);
    EXPECT_EQ(api.Glim4_GetLastError(port), uint32_t(GLIM4_ERR_BUF_OVER));
    // The remaining count is expected to equal the buffer size, meaning it counts bytes held
    // rather than free space. With the count above, that holds when the minimum is a whole number
    // of 4096-byte blocks.
    EXPECT_EQ(api.Glim4_GetSourceBufferRemain(port), uint32_t(GLIM4_STREAM_BUF_MIN));
    // One block larger than the whole buffer never fits.
    std::vector<uint8_t> huge(GLIM4_STREAM_BUF_MIN + 1, 0);
    // The buffer is emptied first, so the next refusal comes from the block's size alone and not
    // from a full buffer.
    ASSERT_TRUE(api.Glim4_ResetSourceBuffer(port));
    EXPECT_FALSE(api.Glim4_InputData(port, huge.data(), uint32_t(huge.size())));
    EXPECT_EQ(api.Glim4_GetLastError(port), uint32_t(GLIM4_ERR_BUF_OVER));
    // Once drained there is room again.
    EXPECT_TRUE(api.Glim4_InputData(port, block.data(), uint32_t(block.size())));
}

TEST_F(GlimmerPlayer, SnapshotsOpenInFfprobeAtThePictureSize)
{
    // 0.4 s at 25 fps gives about 10 frames, fed below as a single block.
    std::string h264 = mediatest::MakeH264(dir, "bars.h264", 320, 240, 0.4);
    ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, sizeof kHeader, kStreamBuf));
    ASSERT_TRUE(api.Glim4_Play(port, nullptr));
    FeedAndStop({ReadFile(h264)});
    ASSERT_GT(g_seen[port].pictures.load(), 0);

    // The capture path sizes its buffer as width x height x 4 + 100.
    std::vector<uint8_t> buf(320 * 240 * 4 + 100);
    uint32_t size = 0;
    struct Case {
        const char* name;
        // Both entries are stored as GetBMP's pointer type, so GetJPEG must have the same
        // signature.
        decltype(api.Glim4_GetBMP) get;
    } cases[] = {{"snap.bmp", api.Glim4_GetBMP}, {"snap.jpg", api.Glim4_GetJPEG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On success, size receives the number of bytes written.
        ASSERT_TRUE(c.get(port, buf.data(), uint32_t(buf.size()), &size));
        halvex::test::WriteFile(dir.file(c.name), std::string(buf.begin(), buf.begin() + size));
        EXPECT_EQ(mediatest::ProbeSize(dir.file(c.name)), "320x240");
        uint32_t need = size;
        // One byte too little is refused, and size still reports the full length needed so the
        // caller can grow its buffer.
        EXPECT_FALSE(c.get(port, buf.data(), need - 1, &size));
        EXPECT_EQ(api.Glim4_GetLastError(port), uint32_t(GLIM4_ERR_BUF_OVER));
        EXPECT_EQ(size, need);
    }

    // Conversion of a display-callback picture to files, as capture does.
    std::string& pic = g_seen[port].first;
    std::string bmp = dir.file("conv.bmp"), jpg = dir.file("conv.jpg");
    ASSERT_TRUE(api.Glim4_ConvertToBmpFile(pic.data(), int32_t(pic.size()), 320, 240, GLIM4_T_I420, bmp.c_str()));
    ASSERT_TRUE(api.Glim4_ConvertToJpegFile(pic.data(), int32_t(pic.size()), 320, 240, GLIM4_T_I420, jpg.c_str()));
    EXPECT_EQ(mediatest::ProbeSize(bmp), "320x240");
    EXPECT_EQ(mediatest::ProbeSize(jpg), "320x240");
    // Bottom-up 24-bit rows: row 10 from the top, x = 60 lies in the yellow bar.
    std::string b = ReadFile(bmp);
    // 320 × 3 = 960 bytes is already a multiple of 4, so the rows carry no padding.
    size_t stride = 320 * 3;
    // 54 bytes is the 14-byte file header plus the 40-byte info header; the total is 54 + 960 ×
    // 240 = 230454.
    ASSERT_EQ(b.size(), 54 + stride * 240);
    // Rows are stored bottom-up, so row 10 from the top is stored row 229. The offset is 54 + 229
    // × 960 + 60 × 3 = 220074.
    size_t off = 54 + (239 - 10) * stride + 60 * 3;
    // 75% yellow is about (191, 191, 0) in RGB, and the pixel is stored in B, G, R order.
    EXPECT_NEAR(uint8_t(b[off]), 0, 20);       // blue
    EXPECT_NEAR(uint8_t(b[off + 1]), 191, 20); // green
    EXPECT_NEAR(uint8_t(b[off + 2]), 191, 20); // red
    // A buffer shorter than the picture it claims is refused.
    EXPECT_FALSE(api.Glim4_ConvertToBmpFile(pic.data(), int32_t(pic.size() - 1), 320, 240, GLIM4_T_I420, bmp.c_str()));
    // 42 is not a picture type the converter accepts, and a width of 0 is refused as well.
    EXPECT_FALSE(api.Glim4_ConvertToJpegFile(pic.data(), int32_t(pic.size()), 320, 240, 42, jpg.c_str()));
    EXPECT_FALSE(api.Glim4_ConvertToJpegFile(pic.data(), int32_t(pic.size()), 0, 240, GLIM4_T_I420, jpg.c_str()));
}

TEST_F(GlimmerPlayer, MalformedStreamsNeverCrash)
{
    std::string h264 = ReadFile(mediatest::MakeH264(dir, "bars.h264", 160, 120, 0.4));
    // A fixed seed makes the noise identical on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential step; each byte is taken from bits 16–23 of the new state.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    std::string noise(200000, '\0');
    for (auto& c : noise)
        c = char(rnd());
    auto rtp = [](std::initializer_list<uint8_t> head, std::string payload) {
        return std::string(head.begin(), head.end()) + payload;
    };
    const std::string rtpHead = "\x80\x60\x00\x01\x00\x00\x00\x10\x55\x66\x77\x88";
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
    } cases[] = {
        {"truncated mid-picture", {h264.substr(0, h264.size() / 2 + 7)}},
        {"noise", Split(noise, 1400)},
        {"start codes only", {std::string("\0\0\0\1\0\0\0\1\0\0\1", 11)}},
        {"stream with bytes flipped",
         [&] {
             // Every 97th byte from offset 40 onwards is XORed, spreading damage through the whole
             // stream.
             std::string s = h264;
             for (size_t i = 40; i < s.size(); i += 97)
                 s[i] = char(s[i] ^ 0x5A);
             return Split(s, 1000);
         }()},
        {"rtp: csrc count past the end", {rtp({0x8F, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "\x65")}},
        {"rtp: extension length past the end",
         {rtp({0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0xFF, 0xFF}, "")}},
        {"rtp: padding larger than packet", {rtp({0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "\x65\xFF")}},
        {"rtp: STAP-A size beyond payload", {rtpHead + std::string("\x18\xFF\xFF\x67", 4)}},
        {"rtp: FU-A middle without start", {rtpHead + std::string("\x7C\x05\x11\x22", 4),
                                            rtpHead + std::string("\x7C\x45\x33", 3)}},
        {"rtp: header only", {rtpHead, rtpHead.substr(0, 12)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSeen(port);
        ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, sizeof kHeader, kStreamBuf));
        ASSERT_TRUE(api.Glim4_Play(port, nullptr));
        FeedAndStop(c.blocks);
        // The clip has about 10 pictures, so the truncated case may still show some of them, while
        // noise must not produce more.
        EXPECT_LE(g_seen[port].pictures.load(), 10);
        ASSERT_TRUE(api.Glim4_CloseStream(port));
    }
}

TEST_F(GlimmerPlayer, RefusesBadArgumentsAndCallsOutOfOrder)
{
    uint8_t b[4] = {0, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        // An errPort of -1 skips the last-error check for that case.
        int32_t errPort;
        uint32_t err;
    } cases[] = {
        {"input before open", [&] { return api.Glim4_InputData(port, b, 4); }, port, GLIM4_ERR_ORDER},
        {"play before open", [&] { return api.Glim4_Play(port, nullptr); }, port, GLIM4_ERR_ORDER},
        {"buffer too small", [&] { return api.Glim4_OpenStream(port, kHeader, 40, 1024); }, port, GLIM4_ERR_PARA_OVER},
        {"header length without header", [&] { return api.Glim4_OpenStream(port, nullptr, 40, kStreamBuf); }, port,
         GLIM4_ERR_PARA_OVER},
        {"display buffers 0", [&] { return api.Glim4_SetDisplayBuf(port, 0); }, port, GLIM4_ERR_PARA_OVER},
        {"B frames 3", [&] { return api.Glim4_ThrowBFrameNum(port, 3); }, port, GLIM4_ERR_PARA_OVER},
        {"picture before any", [&] { return api.Glim4_GetSpecialData(port); }, port, GLIM4_ERR_ORDER},
        {"seek in a stream-less port", [&] { return api.Glim4_SetPlayPos(port, 0.5f); }, port,
         GLIM4_ERR_SUPPORT_FILE_ONLY},
        {"missing file", [&] { return api.Glim4_OpenFile(port, "/nonexistent/x.mp4"); }, port, GLIM4_ERR_OPEN_FILE},
        {"free port", [&] { return api.Glim4_OpenStream(port + 1, kHeader, 40, kStreamBuf); }, port + 1,
         GLIM4_ERR_PARA_OVER},
        {"port 512", [&] { return api.Glim4_Stop(512); }, -1, 0},
        {"port -1", [&] { return api.Glim4_Stop(-1); }, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0);
        if (c.errPort >= 0) {
            EXPECT_EQ(api.Glim4_GetLastError(c.errPort), c.err);
        }
    }
    // The first open on a fresh port succeeds; the second fails with GLIM4_ERR_ORDER because a
    // stream is already open.
    ASSERT_TRUE(api.Glim4_OpenStream(port, kHeader, 40, kStreamBuf));
    EXPECT_FALSE(api.Glim4_OpenStream(port, kHeader, 40, kStreamBuf));
    EXPECT_EQ(api.Glim4_GetLastError(port), uint32_t(GLIM4_ERR_ORDER));
}

TEST_F(GlimmerPlayer, PortsAreBoundedTo512)
{
    std::vector<int32_t> ports{port};
    int32_t p = -1;
    // The bound of 600 lies past 512, so a library handing out too many ports would show up in the
    // count rather than in an endless loop.
    for (int i = 0; i < 600 && api.Glim4_GetPort(&p); ++i) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, GLIM4_MAX_PORT);
        ports.push_back(p);
    }
    // The fixture's own port counts too, so the list must hold exactly GLIM4_MAX_PORT ports.
    EXPECT_EQ(ports.size(), size_t(GLIM4_MAX_PORT));
    // Freeing the same port a second time fails, and the next GetPort hands that freed port back.
    EXPECT_TRUE(api.Glim4_FreePort(ports.back()));
    EXPECT_FALSE(api.Glim4_FreePort(ports.back()));
    EXPECT_TRUE(api.Glim4_GetPort(&p));
    EXPECT_EQ(p, ports.back());
    // Index 0 is the fixture's port, which TearDown frees.
    for (size_t i = 1; i < ports.size(); ++i)
        api.Glim4_FreePort(ports[i]);
}

std::atomic<int> g_fileEnds{0};
// The user pointer given to SetFileEndCallback must come back unchanged, and each end of file
// raises the count by one.
void OnFileEnd(int32_t, void* user)
{
    EXPECT_EQ(user, &g_fileEnds);
    ++g_fileEnds;
}

TEST_F(GlimmerPlayer, FilePlaysToTheEndAndCountsItsFrames)
{
    std::string h264 = mediatest::MakeH264(dir, "bars.h264", 160, 120, 1.0);
    std::string mp4 = dir.file("bars.mp4");
    // The H.264 is remuxed into MP4 without re-encoding, so ffprobe's count of the MP4 can be
    // compared with the library's total.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-i", h264, "-c", "copy", mp4}).exitCode, 0);
    int frames = mediatest::ProbeFrames(mp4);

    ASSERT_TRUE(api.Glim4_OpenFile(port, mp4.c_str()));
    EXPECT_EQ(int(api.Glim4_GetFileTotalFrames(port)), frames);
    ASSERT_TRUE(api.Glim4_SetFileEndCallback(port, &OnFileEnd, &g_fileEnds));
    ASSERT_TRUE(api.Glim4_Play(port, nullptr));
    // Each Fast call doubles the speed: 2 to the power 4 gives 16.
    for (int i = 0; i < 4; ++i) // 16 times normal speed
        ASSERT_TRUE(api.Glim4_Fast(port));
    // The test waits up to 30 s for exactly one end-of-file callback.
    ASSERT_TRUE(WaitUntil([] { return g_fileEnds.load() == 1; }, 30s));
    EXPECT_EQ(g_seen[port].pictures.load(), frames);
    EXPECT_EQ(g_seen[port].width, 160);
    EXPECT_TRUE(api.Glim4_Stop(port));
    EXPECT_TRUE(api.Glim4_CloseFile(port));
}

} // namespace
