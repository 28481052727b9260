// The player library loaded by name, fed with H.264 samples from ffmpeg in
// the common frame format, and judged with ffprobe/ffmpeg and python3.
#include "playsdk_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

using namespace playtest;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

namespace {

// What the decode callback saw.
struct Pictures {
    // Guards every field below, since the callback runs on the port's worker thread.
    std::mutex mu;
    int count = 0;
    int badArgs = 0;
    int width = 0, height = 0;
    // Kept in order, so the step tests can compare a repeated picture with an earlier one.
    std::vector<std::size_t> hashes; // one per picture, in order
    // The newest picture's bytes, compared whole with ffmpeg's decode.
    std::string last;

    // Counts a call as bad when the port differs, the picture is null or the length is not the
    // I420 size. At 176x144 that size is 25344 + 2 * 6336 = 38016 bytes.
    static void Callback(int port, unsigned char* pic, int len, int w, int h, int, int, void* user)
    {
        auto* self = static_cast<Pictures*>(user);
        std::lock_guard lk(self->mu);
        if (port != self->expectPort || !pic || len != w * h * 3 / 2)
            ++self->badArgs;
        // A negative length is copied as empty instead of turning into a huge size_t.
        std::string bytes(reinterpret_cast<char*>(pic), size_t(std::max(len, 0)));
        self->hashes.push_back(std::hash<std::string>{}(bytes));
        self->last = std::move(bytes);
        self->width = w;
        self->height = h;
        ++self->count;
    }
    int Count()
    {
        std::lock_guard lk(mu);
        return count;
    }
    // Set by each test before the port opens, so a picture from another port counts as bad.
    int expectPort = -1;
};

// Pictures received plane by plane, packed here from their rows.
struct PlanePictures {
    std::mutex mu;
    int count = 0;
    int badArgs = 0;
    std::string last;

    // Refuses strides narrower than their plane. It then copies ph rows of pw bytes from each
    // plane, dropping any padding past the width. Chroma planes round up: a width of 175 gives 88.
    static void Callback(int, const unsigned char* const* planes, const int* strides, int w, int h, int, void* user)
    {
        auto* self = static_cast<PlanePictures*>(user);
        std::lock_guard lk(self->mu);
        if (!planes || !strides || strides[0] < w || strides[1] < (w + 1) / 2 || strides[2] < (w + 1) / 2) {
            ++self->badArgs;
            return;
        }
        self->last.clear();
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            for (int r = 0; r < ph; ++r)
                self->last.append(reinterpret_cast<const char*>(planes[p]) + size_t(r) * size_t(strides[p]),
                                  size_t(pw));
        }
        ++self->count;
    }
    int Count()
    {
        std::lock_guard lk(mu);
        return count;
    }
};

// Input goes in pieces of `cut` bytes and stops at the first refused piece. A refusal means false,
// even if earlier pieces were taken.
bool Feed(int port, const std::string& data, size_t cut)
{
    for (size_t i = 0; i < data.size(); i += cut) {
        size_t n = std::min(cut, data.size() - i);
        if (!api().InputData(port, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data() + i)), int(n)))
            return false;
    }
    return true;
}

std::string Probe(const std::string& path)
{
    auto r = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                         "csv=p=0", path});
    // The first csv line, such as "mjpeg,176,144". A failure carries ffprobe's output after
    // "failed: ", so the comparison shows why.
    return r.exitCode == 0 ? r.output.substr(0, r.output.find('\n')) : "failed: " + r.output;
}

// Strips the frame headers with an independent reader, keeping video only.
const char* kStrip = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(); i = 0; frames = 0
while i + 8 <= len(data):
    if data[i:i+3] != b'\x00\x00\x01': sys.exit('bad start at %d' % i)
    t = data[i+3]
    if t == 0xFD: n = struct.unpack_from('<I', data, i+12)[0]; h = 16
    elif t == 0xFC: n = struct.unpack_from('<I', data, i+4)[0]; h = 8
    elif t == 0xF0: n = struct.unpack_from('<H', data, i+6)[0]; h = 8
    else: sys.exit('bad type')
    if t != 0xF0: out += data[i+h:i+h+n]; frames += 1
    i += h + n
if i != len(data): sys.exit('trailing bytes')
if frames and data[3] != 0xFD: sys.exit('does not start with a key frame')
open(sys.argv[2], 'wb').write(out)
)";

class PlaySdk : public ::testing::Test {
protected:
    // The sample is built once for the whole suite. frames_ comes from ffprobe's own count rather
    // than from the duration and rate.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        sample_ = new Sample(MakeSample(*dir_, "s.h264", 176, 144, 2.0));
        auto r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                             "-of", "csv=p=0", sample_->path});
        // atoi gives 0 when ffprobe printed nothing usable. The tests that need frames_ check it
        // with ASSERT_GT.
        frames_ = std::atoi(r.output.c_str());
    }
    static void TearDownTestSuite()
    {
        delete sample_;
        delete dir_;
    }
    static TempDir* dir_;
    static Sample* sample_;
    static int frames_;
    // The time written into every key header. QueryInfo must give it back.
    const uint32_t when_ = PackTime(2024, 5, 3, 14, 5, 9);
};
TempDir* PlaySdk::dir_ = nullptr;
Sample* PlaySdk::sample_ = nullptr;
int PlaySdk::frames_ = 0;

} // namespace

TEST_F(PlaySdk, ExportsExactlyTheFortyThreeEntries)
{
    // Lists only the symbols the library defines, so imported ones do not count.
    auto r = RunCommand({"nm", "-D", "--defined-only", halvex::test::RuntimeDir() + "/libPlaySDK.so"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line))
        names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names.size(), 43u) << r.output;
    for (const char* n : {"PlayApi_PlayOneByOneForhead", "PlayApi_SetNeedDecodePasswordCallbackFun",
                          "PlayApi_OpenStreamEx", "PlayApi_StopSound", "PlayApi_SetDecodePlanesCallBack"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const std::string& n : names)
        EXPECT_EQ(n.rfind("PlayApi_", 0), 0u) << n;
}

TEST_F(PlaySdk, LiveStreamDeliversEveryPictureLikeFfmpegDecodesIt)
{
    ASSERT_GT(frames_, 0);
    const int port = 3;
    Pictures pics;
    pics.expectPort = port;
    ASSERT_TRUE(api().OpenStreamEx(port, 7680000, 0, &Pictures::Callback, 1, &pics));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    // Audio frames between the pictures and cuts that split headers.
    ASSERT_TRUE(Feed(port, Framed(*sample_, when_, true), 1000));
    // Waits for every picture. The exact count after the stop also shows that no extra pictures
    // came.
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() >= frames_; }, std::chrono::seconds(20)));

    // Snapshots of the last picture, checked by ffprobe.
    std::string jpg = dir_->file("snap.jpg"), bmp = dir_->file("snap.bmp");
    // Type 0 gives the JPEG and type 1 the BMP, as ffprobe confirms below.
    EXPECT_TRUE(api().CatchPic(port, jpg.c_str(), 0));
    EXPECT_TRUE(api().CatchPic(port, bmp.c_str(), 1));
    EXPECT_EQ(Probe(jpg), "mjpeg,176,144");
    EXPECT_EQ(Probe(bmp), "bmp,176,144");

    // The shown picture's time comes from the key frame header, advanced by
    // the pictures since (the sample ends 9 pictures after a key frame).
    int32_t t[6] = {};
    int ret = 0;
    // 8 bytes cannot hold six int32 fields. The call fails but reports the 24 bytes it needs.
    EXPECT_FALSE(api().QueryInfo(port, 1, reinterpret_cast<char*>(t), 8, &ret));
    EXPECT_EQ(ret, 24);
    ASSERT_TRUE(api().QueryInfo(port, 1, reinterpret_cast<char*>(t), 24, &ret));
    // The 9 pictures since the key frame add 0.36 s at rate 25. This stays within second 9, so the
    // fields equal when_.
    EXPECT_EQ(std::vector<int>(t, t + 6), std::vector<int>({2024, 5, 3, 14, 5, 9}));

    ASSERT_TRUE(api().StopPlay(port));
    ASSERT_TRUE(api().CloseStream(port));
    // Safe to read without waiting: after StopPlay returns, no callback runs.
    std::lock_guard lk(pics.mu);
    EXPECT_EQ(pics.count, frames_);
    EXPECT_EQ(pics.badArgs, 0);
    EXPECT_EQ(pics.width, 176);
    EXPECT_EQ(pics.height, 144);

    // The last picture equals ffmpeg's decode of the raw sample.
    std::string yuv = dir_->file("all.yuv");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", sample_->path, "-f", "rawvideo", "-pix_fmt",
                         "yuv420p", yuv});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string all = halvex::test::ReadFile(yuv);
    // 38016 bytes per picture, the I420 size of 176x144.
    size_t pic = 176 * 144 * 3 / 2;
    ASSERT_EQ(all.size(), pic * size_t(frames_));
    // ffmpeg's last frame must match the delivered picture byte for byte.
    EXPECT_TRUE(all.substr(all.size() - pic) == pics.last);
}

TEST_F(PlaySdk, DataRecordStartsAtAKeyFrameAndDecodesWithFfmpeg)
{
    const int port = 4;
    Pictures pics;
    pics.expectPort = port;
    ASSERT_TRUE(api().OpenStreamEx(port, 7680000, 0, &Pictures::Callback, 1, &pics));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    std::string framed = Framed(*sample_, when_, true);
    // Three pictures arrive before the recording starts: it begins at the
    // next key frame (the sample has one every 10).
    size_t firstThree = 0;
    // Unit 0 has the 16-byte key header and the others the 8-byte video header. Each is followed
    // by an 8-byte audio header and 320 samples, so unit 0 takes 16 + its size + 328 bytes.
    for (int i = 0; i < 3; ++i)
        firstThree += (i == 0 ? 16 : 8) + sample_->units[size_t(i)].bytes.size() + 8 + 320;
    ASSERT_TRUE(Feed(port, framed.substr(0, firstThree), 4096));
    std::string rec = dir_->file("manual.h264");
    ASSERT_TRUE(api().StartDataRecord(port, rec.c_str(), 1));
    // A second recording cannot start while one runs.
    EXPECT_FALSE(api().StartDataRecord(port, rec.c_str(), 1));
    ASSERT_TRUE(Feed(port, framed.substr(firstThree), 4096));
    ASSERT_TRUE(api().StopDataRecord(port));
    // With nothing recording, the stop fails.
    EXPECT_FALSE(api().StopDataRecord(port));
    ASSERT_TRUE(api().CloseStream(port));

    std::string es = dir_->file("manual.es");
    auto r = RunCommand({"python3", "-c", kStrip, rec, es});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                    "stream=nb_read_frames,width,height", "-of", "csv=p=0", es});
    // Units 0 to 2 went by before the start, so the record begins at unit 10's key frame. It holds
    // frames_ - 10 pictures.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "176,144," + std::to_string(frames_ - 10));
}

TEST_F(PlaySdk, InputBeyondTheSourceBufferIsRefusedNotQueued)
{
    const int port = 5;
    const int cap = 8192;
    // No decode callback and no StartPlay, so nothing drains the queue.
    ASSERT_TRUE(api().OpenStreamEx(port, cap, 0, nullptr, 1, nullptr));
    EXPECT_EQ(api().GetSourceBufferRemain(port), cap);
    std::string framed = Framed(*sample_, when_);
    unsigned char* p = reinterpret_cast<unsigned char*>(framed.data());
    // A block larger than the whole buffer is refused even while the buffer is empty.
    EXPECT_FALSE(api().InputData(port, p, cap + 1)); // one block larger than the buffer
    int accepted = 0;
    size_t off = 0;
    // Nobody plays the port, so the buffer fills and must then refuse.
    for (int i = 0; i < 100 && off + 1000 <= framed.size(); ++i, off += 1000) {
        if (!api().InputData(port, p + off, 1000))
            break;
        accepted += 1000;
    }
    // Eight blocks (8000 bytes) fit in 8192 and a ninth would make 9000. This bounds what is
    // accepted to between 7193 and 8192.
    EXPECT_LE(accepted, cap);
    EXPECT_GT(accepted, cap - 1000);
    // Type 1 reports the bytes held, which match what was accepted since nothing was played.
    EXPECT_EQ(api().GetBufferValue(port, 1), accepted);
    EXPECT_EQ(api().GetSourceBufferRemain(port), cap - accepted);
    // The full buffer keeps refusing. The refusal holds the bound and does not queue a tail.
    EXPECT_FALSE(api().InputData(port, p + off, 1000));
    ASSERT_TRUE(api().ResetBuffer(port, 3));
    // With both types reset, the full capacity is free again and input is taken.
    ASSERT_TRUE(api().ResetBuffer(port, 1));
    EXPECT_EQ(api().GetSourceBufferRemain(port), cap);
    EXPECT_TRUE(api().InputData(port, p, 1000));
    EXPECT_TRUE(api().CloseStream(port));
}

TEST_F(PlaySdk, MalformedStreamNeverCrashesAndGoodFramesStillDecode)
{
    const int port = 6;
    Pictures pics;
    pics.expectPort = port;
    ASSERT_TRUE(api().OpenStreamEx(port, 1 << 20, 0, &Pictures::Callback, 1, &pics));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    std::mt19937 rng(11);
    std::string framed = Framed(*sample_, when_);
    for (int round = 0; round < 300; ++round) {
        // A random slice of up to 600 bytes from anywhere in the sample, so frames start
        // mid-header as often as not.
        std::string junk = framed.substr(rng() % framed.size(), 1 + rng() % 600);
        for (int k = 0; k < 8 && !junk.empty(); ++k)
            junk[rng() % junk.size()] = char(rng()); // flip bytes inside headers and payloads alike
        // Refusals are allowed here, so the result is ignored.
        Feed(port, junk, 1 + rng() % 200);
    }
    // A key frame with a huge declared length is skipped, not waited for.
    std::string bad("\x00\x00\x01\xFD\x02\x59\x16\x12", 8);
    PutLe32(bad, 0);
    // Bytes 12 to 15 of a key header hold the payload length, read at offset 12 as kStrip does.
    // This claims almost 4 GiB.
    PutLe32(bad, 0xFFFFFFF0u);
    Feed(port, bad, bad.size());
    // The held bytes fall below 4096 only once the worker skips the bad header instead of waiting
    // for its payload.
    ASSERT_TRUE(WaitUntil([&] { return api().GetBufferValue(port, 1) < 4096; }, std::chrono::seconds(20)));
    int before = pics.Count();
    ASSERT_TRUE(Feed(port, framed, 4096));
    // A clean pass after the junk must still give every one of its pictures.
    EXPECT_TRUE(WaitUntil([&] { return pics.Count() >= before + frames_; }, std::chrono::seconds(20)));
    EXPECT_TRUE(api().StopPlay(port));
    EXPECT_TRUE(api().CloseStream(port));
    std::lock_guard lk(pics.mu);
    EXPECT_EQ(pics.badArgs, 0);
}

namespace {
// Atomic, since the file-end callback runs on the worker thread while the test thread polls it.
std::atomic<int> g_fileEnds{0};
void OnFileEnd(int, void*) { ++g_fileEnds; }
} // namespace

TEST_F(PlaySdk, FilePlaysToTheEndThenSeeksAndStepsBothWays)
{
    std::string file = dir_->file("local.h264");
    halvex::test::WriteFile(file, Framed(*sample_, when_, true));
    const int port = 64;
    Pictures pics;
    pics.expectPort = port;
    g_fileEnds = 0;
    // A missing file opens nothing. The next open on the same port then succeeds.
    EXPECT_FALSE(api().OpenFileEx(port, dir_->file("missing").c_str(), &OnFileEnd, &Pictures::Callback, &pics));
    ASSERT_TRUE(api().OpenFileEx(port, file.c_str(), &OnFileEnd, &Pictures::Callback, &pics));
    // A port with a file already open refuses a second open.
    EXPECT_FALSE(api().OpenFileEx(port, file.c_str(), &OnFileEnd, &Pictures::Callback, &pics));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    // Each PlayFast doubles the speed, so four steps from normal reach 2^4 = 16x.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(api().PlayFast(port));
    EXPECT_FALSE(api().PlayFast(port)); // 16x is the fastest
    // The end is reported once. The check at the close shows that seeking and stepping do not
    // report it again.
    ASSERT_TRUE(WaitUntil([&] { return g_fileEnds.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_FLOAT_EQ(api().GetPlayPos(port), 1.0f);
    std::vector<std::size_t> played;
    {
        std::lock_guard lk(pics.mu);
        EXPECT_EQ(pics.count, frames_);
        // Hashes of the full play, indexed by picture order, for placing the step pictures below.
        played = pics.hashes;
    }

    // Seek to the middle while paused, step forward twice, then back once:
    // the step back shows the picture before the current one again.
    ASSERT_TRUE(api().PlayPause(port, true));
    ASSERT_TRUE(api().SetPlayPos(port, 0.5f));
    // Positions run from 0 to 1, so 1.5 is refused.
    EXPECT_FALSE(api().SetPlayPos(port, 1.5f));
    ASSERT_TRUE(api().PlayOneByOneForhead(port));
    // Each step delivers exactly one picture, so counting calls tracks the steps.
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == frames_ + 1; }));
    ASSERT_TRUE(api().PlayOneByOneForhead(port));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == frames_ + 2; }));
    ASSERT_TRUE(api().PlayOneByOneBack(port));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == frames_ + 3; }));
    {
        std::lock_guard lk(pics.mu);
        size_t n = pics.hashes.size();
        // The pictures are n-3 for the first step, n-2 for the second and n-1 for the step back.
        // The step back shows the first step's picture again.
        EXPECT_EQ(pics.hashes[n - 1], pics.hashes[n - 3]);
        // The first step lands on the key frame at or before the middle.
        auto at = std::find(played.begin(), played.end(), pics.hashes[n - 3]);
        ASSERT_NE(at, played.end());
        // The sample was made with -g 10 and -bf 0, so key frames sit at picture 0, 10, 20 and so
        // on.
        EXPECT_EQ((at - played.begin()) % 10, 0);
    }
    // A refresh re-delivers the shown picture without new input.
    ASSERT_TRUE(api().RefreshPlay(port));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == frames_ + 4; }));
    EXPECT_TRUE(api().CloseFile(port));
    // The port is already closed, so the second close fails.
    EXPECT_FALSE(api().CloseFile(port));
    EXPECT_EQ(g_fileEnds.load(), 1);
}

TEST_F(PlaySdk, ColourChangesThePictureAndBadValuesAreRefused)
{
    const int port = 7;
    Pictures pics;
    pics.expectPort = port;
    ASSERT_TRUE(api().OpenStreamEx(port, 7680000, 0, &Pictures::Callback, 1, &pics));
    int b = 0, c = 0, s = 0, h = 0;
    // Every component starts at 64.
    ASSERT_TRUE(api().GetColor(port, 0, &b, &c, &s, &h));
    EXPECT_EQ(std::vector<int>({b, c, s, h}), std::vector<int>({64, 64, 64, 64}));
    // 129 is refused while 128 is accepted below. -1 and 1000 lie outside on either side.
    for (auto bad : {std::vector<int>{-1, 64, 64, 64}, {64, 129, 64, 64}, {64, 64, 64, 1000}})
        EXPECT_FALSE(api().SetColor(port, 0, bad[0], bad[1], bad[2], bad[3]));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    // Only the first unit, a key frame, so exactly one picture comes before the colour change.
    std::string first = KeyFrame(sample_->units[0].bytes, 176, 144, when_);
    ASSERT_TRUE(Feed(port, first, first.size()));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == 1; }));
    ASSERT_TRUE(api().SetColor(port, 0, 128, 64, 0, 64)); // brighter, no colour
    // The refresh applies the new colour to the kept picture without new input.
    ASSERT_TRUE(api().RefreshPlay(port));
    ASSERT_TRUE(WaitUntil([&] { return pics.Count() == 2; }));
    ASSERT_TRUE(api().GetColor(port, 0, &b, &c, &s, &h));
    EXPECT_EQ(std::vector<int>({b, c, s, h}), std::vector<int>({128, 64, 0, 64}));
    EXPECT_TRUE(api().CloseStream(port));
    std::lock_guard lk(pics.mu);
    ASSERT_EQ(pics.hashes.size(), 2u);
    const std::string& pic = pics.last;
    // The luma plane's size. The two 88x72 chroma planes follow it.
    size_t ySize = 176 * 144;
    // Saturation 0 leaves both chroma planes flat grey.
    EXPECT_TRUE(std::all_of(pic.begin() + long(ySize), pic.end(), [](char v) { return uint8_t(v) == 128; }));
}

TEST_F(PlaySdk, CallsOnPortsNotOpenOrOutOfRangeFail)
{
    // None of these ports is open in this test. Every call must fail or report zero.
    for (int port : {-1, 20, 128}) {
        unsigned char byte = 0;
        int v = 0;
        EXPECT_FALSE(api().InputData(port, &byte, 1)) << port;
        EXPECT_FALSE(api().StartPlay(port, nullptr)) << port;
        EXPECT_FALSE(api().StopPlay(port)) << port;
        EXPECT_FALSE(api().PlayPause(port, true)) << port;
        EXPECT_FALSE(api().PlayOneByOneBack(port)) << port;
        EXPECT_FALSE(api().CatchPic(port, "/dev/null", 0)) << port;
        EXPECT_FALSE(api().StartDataRecord(port, "/dev/null", 1)) << port;
        EXPECT_FALSE(api().QueryInfo(port, 1, reinterpret_cast<char*>(&v), 24, &v)) << port;
        EXPECT_FALSE(api().CloseStream(port)) << port;
        EXPECT_FALSE(api().CloseFile(port)) << port;
        // Reports 0 rather than an error code for a port that is not open.
        EXPECT_EQ(api().GetSourceBufferRemain(port), 0) << port;
        EXPECT_EQ(api().GetPlayPos(port), 0.0f) << port;
    }
    // A zero-byte buffer and mode 7 are both refused.
    EXPECT_FALSE(api().OpenStreamEx(21, 0, 0, nullptr, 1, nullptr));
    EXPECT_FALSE(api().OpenStreamEx(21, 1000, 7, nullptr, 1, nullptr));
    // 65536 is refused. 19659 is stored and read back even though port 21 was never opened.
    EXPECT_FALSE(api().SetVolume(21, 65536));
    EXPECT_TRUE(api().SetVolume(21, 6553 * 3));
    EXPECT_EQ(api().GetVolume(21), 6553 * 3);
    // Type 10 with a null block is refused.
    EXPECT_FALSE(api().SetParam(21, 10, nullptr));
}

TEST_F(PlaySdk, TalkSequenceAndMicrophoneCapture)
{
    struct Mic {
        std::mutex mu;
        int calls = 0;
        int badLen = 0;
        static void Callback(char*, int len, void* user)
        {
            auto* m = static_cast<Mic*>(user);
            std::lock_guard lk(m->mu);
            if (len != 640)
                ++m->badLen;
            ++m->calls;
        }
    } mic;
    // A 12-bit sample size is refused, while 16 is accepted next.
    EXPECT_FALSE(api().OpenAudioRecord(&Mic::Callback, 12, 8000, 640, 0, &mic));
    ASSERT_TRUE(api().OpenAudioRecord(&Mic::Callback, 16, 8000, 640, 0, &mic));
    // Only one capture runs at a time.
    EXPECT_FALSE(api().OpenAudioRecord(&Mic::Callback, 16, 8000, 640, 0, &mic));
    // At least three buffers, each checked to be 640 bytes.
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard lk(mic.mu); return mic.calls >= 3; }));
    ASSERT_TRUE(api().CloseAudioRecord());
    int calls;
    {
        std::lock_guard lk(mic.mu);
        calls = mic.calls;
        EXPECT_EQ(mic.badLen, 0);
    }
    // The talk port: device audio in F0 frames, played by the library.
    const int port = 99;
    ASSERT_TRUE(api().OpenStream(port, nullptr, 0, 1024000));
    ASSERT_TRUE(api().SetStreamOpenMode(port, 0));
    ASSERT_TRUE(api().SetDisplayBuf(port, 6));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    ASSERT_TRUE(api().PlaySound(port));
    std::string audio;
    for (int i = 0; i < 5; ++i)
        audio += AudioFrame(std::string(320, '\x55'), 14);
    // Pieces of 100 bytes split the 328-byte audio frames.
    ASSERT_TRUE(Feed(port, audio, 100));
    // Type 3 falls to 0 once all queued audio has been played.
    EXPECT_TRUE(WaitUntil([&] { return api().GetBufferValue(port, 3) == 0; }));
    EXPECT_TRUE(api().StopSound());
    EXPECT_TRUE(api().StopPlay(port));
    EXPECT_TRUE(api().CloseStream(port));
    std::lock_guard lk(mic.mu);
    // The count read after CloseAudioRecord must not grow while the talk port runs.
    EXPECT_EQ(mic.calls, calls); // nothing after the close returned
}

// With the planes callback the pictures come plane by plane from the
// decoder (none packed through the decode callback) and equal the packed
// ones; snapshots still have the stream's full size, and a colour
// adjustment or a refresh hands out packed pictures again.
TEST_F(PlaySdk, PlanesCallbackTakesThePicturesUnpackedUntilColourNeedsACopy)
{
    ASSERT_GT(frames_, 0);
    // Port 6 was closed by the malformed-stream test, so it can be opened again.
    const int port = 6;
    // Looked up by name, since the fixture's list does not bind this entry.
    auto setPlanes = reinterpret_cast<bool (*)(int, PLAYAPI_PLANES_CB, void*)>(
        dlsym(api().lib, "PlayApi_SetDecodePlanesCallBack"));
    ASSERT_NE(setPlanes, nullptr);
    Pictures packed;
    packed.expectPort = port;
    PlanePictures planes;
    ASSERT_TRUE(api().OpenStreamEx(port, 7680000, 0, &Pictures::Callback, 1, &packed));
    ASSERT_TRUE(setPlanes(port, &PlanePictures::Callback, &planes));
    ASSERT_TRUE(api().StartPlay(port, nullptr));
    const std::string framed = Framed(*sample_, when_);
    ASSERT_TRUE(Feed(port, framed, 4096));
    ASSERT_TRUE(WaitUntil([&] { return planes.Count() >= frames_; }, std::chrono::seconds(20)));
    // While the planes callback takes the pictures, none go out packed.
    EXPECT_EQ(packed.Count(), 0);

    std::string yuv = dir_->file("planes.yuv");
    auto r = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", sample_->path, "-f", "rawvideo", "-pix_fmt",
                         "yuv420p", yuv});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string all = halvex::test::ReadFile(yuv);
    const size_t pic = 176 * 144 * 3 / 2;
    ASSERT_EQ(all.size(), pic * size_t(frames_));
    {
        std::lock_guard lk(planes.mu);
        EXPECT_EQ(planes.badArgs, 0);
        // The planes, packed here row by row, must equal ffmpeg's last frame.
        EXPECT_TRUE(all.substr(all.size() - pic) == planes.last);
    }
    const std::string bmp = dir_->file("planes.bmp");
    // A snapshot works from the held decoder picture and keeps the full 176x144.
    EXPECT_TRUE(api().CatchPic(port, bmp.c_str(), 1));
    EXPECT_EQ(Probe(bmp), "bmp,176,144");

    // A refresh repeats the kept picture, packed.
    ASSERT_TRUE(api().RefreshPlay(port));
    // Exactly one packed picture: the refresh sends the kept one through the decode callback.
    ASSERT_TRUE(WaitUntil([&] { return packed.Count() == 1; }, std::chrono::seconds(10)));
    {
        std::lock_guard lk(packed.mu);
        EXPECT_TRUE(all.substr(all.size() - pic) == packed.last);
    }

    // Brightness 80 is not the default, so pictures need a copy. A second pass must then come
    // packed only.
    ASSERT_TRUE(api().SetColor(port, 0, 80, 64, 64, 64));
    const int before = planes.Count();
    ASSERT_TRUE(Feed(port, framed, 4096));
    ASSERT_TRUE(WaitUntil([&] { return packed.Count() >= 1 + frames_; }, std::chrono::seconds(20)));
    // The planes count stays where it was.
    EXPECT_EQ(planes.Count(), before);

    ASSERT_TRUE(api().StopPlay(port));
    ASSERT_TRUE(api().CloseStream(port));
}
