// The re-framer against a scripted reader (header bytes, what is taken out,
// progress, disk full, stall) and against the real reader on real bytes
// (a download file holds exactly the callback stream).
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "StreamReframer.h"
#include "testsupport.h"

using namespace halvex::test;

namespace {

// A reader whose frames the test scripts.
struct Scripted {
    // Each call to FakeNext hands out the next scripted frame, oldest first, until the queue is
    // empty.
    std::deque<TOVRIN_FRAME> frames;
    // 0x20000 bytes is more than the largest scripted length, 0x12345. Every frame can therefore
    // point at this one buffer.
    std::vector<uint8_t> payload = std::vector<uint8_t>(0x20000, 0xAB); // covers every scripted length
    TOVRIN_FRAME current{};
    // Counts calls to FakeFeed. The Input tests use it to check that the bytes were fed even when
    // no frame was pulled.
    int feeds = 0;
    int nexts = 0;
    // FakeFeed returns this value. Setting it to -1 makes the reader refuse its input.
    int feedResult = 0;
};
// The fake entry points ignore the handle they get and use this global instead. It is valid only
// between the fixture's SetUp and TearDown.
Scripted* g_script = nullptr;

void* FakeCreate(int, int) { return g_script; }
void FakeDestroy(void*) {}
int FakeFeed(void*, const uint8_t*, int)
{
    ++g_script->feeds;
    return g_script->feedResult;
}
const TOVRIN_FRAME* FakeNext(void*)
{
    ++g_script->nexts;
    if (g_script->frames.empty())
        return nullptr;
    // The front frame is copied into current before it is popped. The returned pointer then stays
    // valid until the next FakeNext call.
    g_script->current = g_script->frames.front();
    g_script->frames.pop_front();
    return &g_script->current;
}
// Both tables have the same shape, so CStreamReframer runs unchanged against the scripted reader
// or the real one.
const TovrinEntries kFake{&FakeCreate, &FakeDestroy, &FakeFeed, &FakeNext};
const TovrinEntries kReal{&Tovrin_Create, &Tovrin_Destroy, &Tovrin_Feed, &Tovrin_NextFrame};

// Every frame gets the same clock (2012-01-02 03:04:05), size (704x576) and rate (25). The
// key-header bytes expected in the first test are built from these values.
TOVRIN_FRAME MakeFrame(int kind, int subtype, uint32_t length, const uint8_t* data)
{
    TOVRIN_FRAME f{};
    f.kind = kind;
    f.subtype = subtype;
    f.length = length;
    f.data = data;
    f.year = 2012;
    f.month = 1;
    f.day = 2;
    f.hour = 3;
    f.minute = 4;
    f.second = 5;
    f.width = 704;
    f.height = 576;
    f.frameRate = 25;
    f.audioCodeA = TOVRIN_AUDIO_ALAW;
    f.audioCodeB = TOVRIN_AUDIO_CODE_B;
    return f;
}

// Each data call is stored twice: as a copy of its bytes and as the raw buffer pointer. Tests can
// then check both the content and that the payload was passed on without copying.
struct Sink {
    struct Call {
        int handle;
        std::vector<uint8_t> bytes;
        const char* pointer;
    };
    std::vector<Call> data;
    std::vector<unsigned> positions;
    std::vector<unsigned> totals;
};

void OnData(int handle, int, char* buffer, int length, void* user)
{
    static_cast<Sink*>(user)->data.push_back(
        {handle, std::vector<uint8_t>(buffer, buffer + length), buffer});
}

// Positions and totals are appended together, so the same index in each belongs to the same call.
void OnPosition(int, unsigned total, unsigned current, void* user)
{
    static_cast<Sink*>(user)->positions.push_back(current);
    static_cast<Sink*>(user)->totals.push_back(total);
}

class Reframer : public ::testing::Test {
protected:
    void SetUp() override { g_script = &script; }
    void TearDown() override { g_script = nullptr; }
    Scripted script;
    Sink sink;
};

// Five frames come in but only six calls go out. The three known frames each give a header call
// followed by a payload call. The frames with an unknown kind or an unknown subtype give nothing.
TEST_F(Reframer, FrameHeadersInTheirOwnCallbackCall)
{
    const uint8_t* p = script.payload.data();
    script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, TOVRIN_VIDEO_KEY, 1000, p),
                     MakeFrame(TOVRIN_KIND_VIDEO, TOVRIN_VIDEO_OTHER, 300, p),
                     MakeFrame(TOVRIN_KIND_AUDIO, 0, 0x12345, p),
                     MakeFrame(3, 0, 10, p),                      // unknown kind
                     MakeFrame(TOVRIN_KIND_VIDEO, 7, 10, p)};     // unknown subtype
    CStreamReframer r(kFake);
    r.Init(&OnData, &OnPosition, &sink);
    const char in[4] = {};
    r.Input(42, 9, in, 4);

    // The clock is packed into one 32-bit word, low bits first: second in 6 bits, minute in 6 bits
    // at bit 6, hour in 5 bits at bit 12, day in 5 bits at bit 17, month in 4 bits at bit 22. The
    // year sits at bit 26 as its offset from 2000, so 2012 becomes 12.
    const uint32_t packed = (12u << 26) | (1u << 22) | (2u << 17) | (3u << 12) | (4u << 6) | 5u;
    // Bytes 5–7 are the rate 25, then 704/8 = 88 and 576/8 = 72. Next comes the packed time in
    // little-endian order. The last four bytes are the length 1000 = 0x03E8, little-endian.
    const std::vector<uint8_t> key = {0, 0, 1, 0xFD, 2, 25, 88, 72,
        uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24),
        0xE8, 0x03, 0, 0};
    // The non-key header is the start code followed by a 4-byte little-endian length: 300 =
    // 0x012C.
    const std::vector<uint8_t> other = {0, 0, 1, 0xFC, 0x2C, 0x01, 0, 0};
    // The audio length field has only two bytes. The length 0x12345 is therefore written as its
    // low 16 bits, 0x2345, which appear as 0x45 0x23.
    const std::vector<uint8_t> audio = {0, 0, 1, 0xF0, 14, 2, 0x45, 0x23};
    ASSERT_EQ(sink.data.size(), 6u);
    EXPECT_EQ(sink.data[0].bytes, key);
    EXPECT_EQ(sink.data[2].bytes, other);
    EXPECT_EQ(sink.data[4].bytes, audio);
    // The odd-numbered calls are the payloads; the even-numbered calls are headers.
    for (int i : {1, 3, 5}) {
        EXPECT_EQ(sink.data[size_t(i)].handle, 42);
        // The payload goes out straight from the reader's record.
        EXPECT_EQ(sink.data[size_t(i)].pointer, reinterpret_cast<const char*>(p));
    }
    EXPECT_EQ(sink.data[1].bytes.size(), 1000u);
    EXPECT_EQ(sink.data[3].bytes.size(), 300u);
    EXPECT_TRUE(sink.positions.empty()); // a stream without a file reports no progress
}

TEST_F(Reframer, KeyFrameTimeOfAnUnsetOrOddDeviceClockStaysInItsFields)
{
    struct Case {
        int year, month, day, hour, minute, second;
        uint32_t packed;
    } cases[] = {
        {2012, 1, 2, 3, 4, 5, (12u << 26) | (1u << 22) | (2u << 17) | (3u << 12) | (4u << 6) | 5u},
        {1970, 1, 1, 0, 0, 0, 0},  // clock never set
        {1999, 12, 31, 23, 59, 59, 0},
        {0, 0, 0, 0, 0, 0, 0},
        // Out-of-range fields are cut to their width, not carried over.
        {2012, 1, 2, 3, 64 + 4, 64 + 5, (12u << 26) | (1u << 22) | (2u << 17) | (3u << 12) | (4u << 6) | 5u},
    };
    for (const Case& c : cases) {
        TOVRIN_FRAME f = MakeFrame(TOVRIN_KIND_VIDEO, TOVRIN_VIDEO_KEY, 10, script.payload.data());
        f.year = c.year;
        f.month = c.month;
        f.day = c.day;
        f.hour = c.hour;
        f.minute = c.minute;
        f.second = c.second;
        uint8_t header[16] = {};
        // A key frame's header is always the 16-byte form, whatever its clock holds.
        ASSERT_EQ(BuildFrameHeader(f, header), size_t{ORVO_KEY_FRAME_HEADER_SIZE});
        const uint32_t packed = uint32_t(header[8]) | uint32_t(header[9]) << 8 |
                                uint32_t(header[10]) << 16 | uint32_t(header[11]) << 24;
        EXPECT_EQ(packed, c.packed) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST_F(Reframer, TakesFramesOnlyWithACallbackOrAFile)
{
    const uint8_t* p = script.payload.data();
    script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, TOVRIN_VIDEO_KEY, 10, p)};
    CStreamReframer r(kFake);
    r.SetTotal(0);
    const char in[100] = {};
    // No Init has run, so there is no data callback and no file. The bytes are fed to the reader,
    // but no frame is pulled from it.
    r.Input(1, 0, in, 100);
    EXPECT_EQ(script.feeds, 1);
    EXPECT_EQ(script.nexts, 0);
    EXPECT_EQ(script.frames.size(), 1u);
    EXPECT_EQ(r.Received(), 0u); // a playback (total 0) keeps received at 0

    // Refused bytes give no frames.
    r.Init(&OnData, nullptr, &sink);
    // When FakeFeed returns -1, the reframer must not ask for frames even though it now has a
    // callback.
    script.feedResult = -1;
    r.Input(1, 0, in, 100);
    EXPECT_EQ(script.nexts, 0);
    EXPECT_TRUE(sink.data.empty());
}

TEST_F(Reframer, DownloadProgressIsClampedAndEndsOnlyAfterTheLastFrame)
{
    TempDir dir;
    const uint8_t* p = script.payload.data();
    CStreamReframer r(kFake);
    r.Init(nullptr, &OnPosition, &sink);
    // Each Input call counts 100 bytes against a total of 250. The running count goes 100, 200,
    // then 300 and 400, and the last two are held at 250.
    r.SetTotal(250);
    ASSERT_TRUE(r.OpenFile(dir.file("d.bin").c_str()));
    const char in[100] = {};
    for (int i = 0; i < 4; ++i) {
        script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, i == 0 ? 0 : 1, 50, p)};
        r.Input(5, 0, in, 100);
    }
    EXPECT_EQ(sink.positions, (std::vector<unsigned>{100, 200, 250, 250}));
    EXPECT_EQ(r.Received(), 250u);
    // Finish is called twice on purpose. Only one FINISHED report may come out.
    r.Finish(5);
    r.Finish(5);
    EXPECT_EQ(sink.positions.back(), ORVO_PLAY_POS_FINISHED);
    EXPECT_EQ(std::count(sink.positions.begin(), sink.positions.end(), ORVO_PLAY_POS_FINISHED), 1);
    r.CloseFile();
    // The first frame (subtype 0) is written with a 16-byte header and each later frame with an
    // 8-byte one: 66 + 3 × 58 = 240 bytes.
    EXPECT_EQ(ReadFile(dir.file("d.bin")).size(), 16u + 50 + 3 * (8 + 50));
}

TEST_F(Reframer, OpenFileRefusesPathsThatDoNotFitOrOpen)
{
    TempDir dir;
    CStreamReframer r(kFake);
    EXPECT_FALSE(r.OpenFile(nullptr));
    EXPECT_FALSE(r.OpenFile(""));
    EXPECT_FALSE(r.OpenFile((dir.path() + "/" + std::string(300, 'x')).c_str()));
    EXPECT_FALSE(r.OpenFile((dir.path() + "/missing/d.bin").c_str()));
    EXPECT_FALSE(r.FileOpen());
    // 255 characters and the zero fill the field; one more does not fit.
    std::string path = dir.path() + "/";
    // This keeps the padding count 255 − size positive. The path then has exactly 255 characters.
    ASSERT_LT(path.size(), 200u);
    path += std::string(255 - path.size(), 'y');
    EXPECT_FALSE(r.OpenFile((path + "z").c_str()));
    EXPECT_TRUE(r.OpenFile(path.c_str()));
    r.CloseFile();
}

TEST_F(Reframer, FullDiskReportsOnceAndWritesNothingMore)
{
    // Every write to /dev/full fails. The test needs the device to exist and be writable to open
    // it at all.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const uint8_t* p = script.payload.data();
    CStreamReframer r(kFake);
    r.Init(&OnData, &OnPosition, &sink);
    r.SetTotal(1000);
    ASSERT_TRUE(r.OpenFile("/dev/full"));
    const char in[10] = {};
    for (int i = 0; i < 3; ++i) {
        script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, 1, 20, p), MakeFrame(TOVRIN_KIND_VIDEO, 1, 20, p)};
        r.Input(1, 0, in, 10);
    }
    EXPECT_EQ(sink.positions, (std::vector<unsigned>{ORVO_PLAY_POS_DISK_FULL}));
    EXPECT_EQ(r.FramesWritten(), 0);
    // Three Input calls, each of two frames, each frame giving a header and a payload call, make
    // 12 data calls.
    EXPECT_EQ(sink.data.size(), 12u); // the live callback keeps going
    r.Finish(1);
    EXPECT_EQ(sink.positions.size(), 1u); // a failed download never ends as finished
    r.CloseFile();
}

// A disk that fills part-way (a file size limit: the write crossing it stops
// inside a frame): -2 once, the file ends after the last whole frame, and
// nothing more is written.
TEST_F(Reframer, DiskFillingPartWayLeavesNoTornFrame)
{
    TempDir dir;
    const uint8_t* p = script.payload.data();
    CStreamReframer r(kFake);
    r.Init(nullptr, &OnPosition, &sink);
    r.SetTotal(100000);
    const std::string path = dir.file("part.bin");
    ASSERT_TRUE(r.OpenFile(path.c_str()));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // 62 bytes fit one key frame (16 + 20 = 36 bytes) plus 26 bytes of the second. The write of
    // the second frame therefore crosses the limit in the middle.
    small.rlim_cur = 16 + 20 + 16 + 10; // one key frame and part of the next
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The old handler and the old limit are restored after the inputs.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const char in[10] = {};
    for (int i = 0; i < 3; ++i) {
        script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, 0, 20, p), MakeFrame(TOVRIN_KIND_VIDEO, 0, 20, p)};
        r.Input(1, 0, in, 10);
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(r.FramesWritten(), 1);
    ASSERT_FALSE(sink.positions.empty());
    EXPECT_EQ(sink.positions.back(), ORVO_PLAY_POS_DISK_FULL);
    EXPECT_EQ(std::count(sink.positions.begin(), sink.positions.end(), ORVO_PLAY_POS_DISK_FULL), 1);
    r.Finish(1);
    EXPECT_EQ(sink.positions.back(), ORVO_PLAY_POS_DISK_FULL); // never finished
    r.CloseFile();
    // The file ends at 36 bytes. The 26 bytes of the second frame that did get past the limit are
    // not left in it.
    EXPECT_EQ(ReadFile(path).size(), 16u + 20u);
}

TEST_F(Reframer, StalledDownloadStopsReportingAndIsNeverFinished)
{
    TempDir dir;
    // This is atomic because the watchdog reads it through the clock lambda while the test thread
    // moves it forward.
    std::atomic<int64_t> now{1000};
    const uint8_t* p = script.payload.data();
    CStreamReframer r(kFake);
    r.SetClock([&] { return now.load(); }, 5);
    r.Init(nullptr, &OnPosition, &sink);
    r.SetTotal(100000);
    ASSERT_TRUE(r.OpenFile(dir.file("s.bin").c_str()));
    const char in[10] = {};
    script.frames = {MakeFrame(TOVRIN_KIND_VIDEO, 0, 20, p)};
    r.Input(1, 0, in, 10);
    EXPECT_EQ(sink.positions.size(), 1u);
    now = 1000 + CStreamReframer::kStallSeconds - 1;
    // Positive control: just short of the limit the watchdog looked and kept quiet.
    const int looks = r.WatchdogLooks();
    // Three more looks prove the watchdog ran and judged kStallSeconds − 1 seconds of silence to
    // be no stall.
    ASSERT_TRUE(WaitUntil([&] { return r.WatchdogLooks() >= looks + 3; }, std::chrono::seconds(5)));
    EXPECT_FALSE(r.Stalled());
    now = 1000 + CStreamReframer::kStallSeconds;
    ASSERT_TRUE(WaitUntil([&] { return r.Stalled(); }, std::chrono::seconds(5)));
    r.CloseFile();
    // After the stall there are no further reports, and closing the file adds no FINISHED either.
    EXPECT_EQ(sink.positions.size(), 1u);
    EXPECT_NE(sink.positions.back(), ORVO_PLAY_POS_FINISHED);
}

// Walks a file of the common frame format; returns the frames' kinds.
std::vector<uint8_t> WalkFrames(const std::string& bytes, std::string* video)
{
    std::vector<uint8_t> kinds;
    size_t off = 0;
    // The walk stops once fewer than 8 bytes remain. The check at the end then catches both a
    // trailing fragment and a length that runs past the end.
    while (off + 8 <= bytes.size()) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + off);
        EXPECT_TRUE(b[0] == 0 && b[1] == 0 && b[2] == 1) << off;
        size_t header = 8, length = 0;
        if (b[3] == 0xFD) {
            header = 16;
            length = size_t(b[12]) | size_t(b[13]) << 8 | size_t(b[14]) << 16 | size_t(b[15]) << 24;
        } else if (b[3] == 0xFC) {
            length = size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24;
        } else if (b[3] == 0xF0) {
            // Audio uses the 16-bit length at bytes 6–7, which matches the header in the first
            // test.
            length = size_t(b[6]) | size_t(b[7]) << 8;
        } else {
            ADD_FAILURE() << "bad start code at " << off;
            break;
        }
        kinds.push_back(b[3]);
        // Only video payloads are collected. Joined together, they should form a playable H.264
        // stream.
        if (b[3] != 0xF0 && video)
            video->append(bytes, off + header, length);
        off += header + length;
    }
    EXPECT_EQ(off, bytes.size());
    return kinds;
}

TEST_F(Reframer, DownloadFileHoldsTheCallbackStreamOfRealBytes)
{
    if (!HasProgram("ffmpeg")) {
        // On CI, a missing ffmpeg counts as a failure; elsewhere the test is skipped.
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "ffmpeg missing";
        GTEST_SKIP();
    }
    TempDir dir;
    // This makes 2 seconds of 25 fps H.264 with a keyframe every 25 frames and no B-frames, plus
    // A-law audio. The expected result is 50 video frames: 2 key frames and 48 others.
    const CommandResult made = RunCommand({"ffmpeg", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=8000", "-t", "2", "-c:v", "libx264", "-g", "25", "-bf", "0",
        "-pix_fmt", "yuv420p", "-c:a", "pcm_alaw", "-f", "matroska", dir.file("a.mkv")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string bytes = ReadFile(dir.file("a.mkv"));

    CStreamReframer r(kReal);
    r.Init(&OnData, &OnPosition, &sink);
    r.SetTotal(uint32_t(bytes.size()));
    ASSERT_TRUE(r.OpenFile(dir.file("d.bin").c_str()));
    // The input goes in 1500-byte pieces, so frames arrive split across several Input calls.
    for (size_t off = 0; off < bytes.size(); off += 1500)
        r.Input(3, 0, bytes.data() + off, int(std::min<size_t>(1500, bytes.size() - off)));
    r.Finish(3);
    r.CloseFile();

    std::string stream;
    for (const auto& c : sink.data)
        stream.append(c.bytes.begin(), c.bytes.end());
    const std::string file = ReadFile(dir.file("d.bin"));
    // The file must be byte-for-byte the same as everything the data callback received.
    EXPECT_EQ(file, stream);
    std::string video;
    const std::vector<uint8_t> kinds = WalkFrames(file, &video);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0xFD), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0xFC), 48);
    EXPECT_GT(std::count(kinds.begin(), kinds.end(), 0xF0), 0);
    EXPECT_EQ(kinds.front(), 0xFD);
    EXPECT_EQ(sink.positions.back(), ORVO_PLAY_POS_FINISHED);
    EXPECT_EQ(r.Received(), uint32_t(bytes.size()));
    // The entry before the final FINISHED is the last real position. It may not exceed the file
    // size.
    EXPECT_LE(sink.positions[sink.positions.size() - 2], uint32_t(bytes.size()));
    // Every report except the closing FINISHED must never go down.
    for (size_t i = 1; i + 1 < sink.positions.size(); ++i)
        EXPECT_LE(sink.positions[i - 1], sink.positions[i]);

    WriteFile(dir.file("v.h264"), video);
    const CommandResult count = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", dir.file("v.h264")});
    // ffprobe decoding all 50 frames shows that the video payloads were passed on whole and in
    // order.
    EXPECT_EQ(count.output, "50\n");
}

} // namespace
