// The reader against ffprobe's view of the same bytes, fed in chunks of
// several sizes, and against malformed input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tovrin.h"
#include "tovrin_reader.h"

using namespace halvex::test;

namespace {

// One packet as ffprobe lists it: its stream kind, its key flag, its presentation time rounded to
// whole milliseconds, and the payload bytes read back from the hex dump.
struct Packet {
    bool video = false;
    bool key = false;
    int64_t ptsMs = 0;
    std::vector<uint8_t> data;
};

// A frame copied out of the reader. The payload goes into data and rec.data is cleared, so nothing
// kept here points into the reader.
struct Frame {
    TOVRIN_FRAME rec{};
    std::vector<uint8_t> data;
};

// Without ffmpeg and ffprobe a test skips. When CI is set to "true", the missing tools also record
// a failure, so such a run cannot pass by skipping.
bool NeedTools()
{
    if (HasProgram("ffmpeg") && HasProgram("ffprobe"))
        return true;
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
        ADD_FAILURE() << "ffmpeg/ffprobe missing";
    return false;
}

// Writes three seconds of a 352x288, 25 fps test pattern in H.264 and 8 kHz sine audio in the
// given codec, with a fixed creation time. A group size of 25 and no B-frames give 75 video
// frames, with a key frame each second. Extra options come after these and before the output.
std::string MakeSample(const TempDir& dir, const std::string& name, const std::string& audio,
                       const std::vector<std::string>& extra = {})
{
    const std::string path = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
        "-t", "3", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
        "-c:a", audio, "-metadata", "creation_time=2012-01-02T03:04:05Z"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", "matroska", path});
    const CommandResult r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Parses ffprobe's default -show_packets -show_data output.
std::vector<Packet> Probe(const std::string& path)
{
    const CommandResult r = RunCommand({"ffprobe", "-v", "error", "-show_packets", "-show_data", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<Packet> out;
    Packet cur;
    bool inData = false;
    size_t start = 0;
    const std::string& t = r.output;
    // Splits the output at newlines. A last line without one still counts, because end falls back
    // to the text size.
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        if (end == std::string::npos)
            end = t.size();
        const std::string line = t.substr(start, end - start);
        start = end + 1;
        if (line == "[PACKET]") {
            cur = Packet{};
            inData = false;
        } else if (line == "[/PACKET]") {
            out.push_back(cur);
        } else if (line.rfind("codec_type=", 0) == 0) {
            cur.video = line == "codec_type=video";
        } else if (line.rfind("flags=", 0) == 0) {
            // A key packet's flags start with 'K': "flags=K__" gives true and "flags=___" gives
            // false.
            cur.key = line.size() > 6 && line[6] == 'K';
        } else if (line.rfind("pts_time=", 0) == 0) {
            // Seconds become rounded milliseconds: "pts_time=0.040000" gives 40.
            cur.ptsMs = std::llround(std::strtod(line.c_str() + 9, nullptr) * 1000);
        } else if (line.rfind("data=", 0) == 0) {
            inData = true;
        } else if (inData && line.size() > 10 && line[8] == ':') {
            const std::string hex = line.substr(10, 40);
            // Reads two digits at a time and skips the spaces between groups. The i + 1 bound
            // never reads past the text.
            for (size_t i = 0; i + 1 < hex.size();) {
                if (hex[i] == ' ') {
                    ++i;
                    continue;
                }
                cur.data.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
                i += 2;
            }
        } else {
            // Any other line ends the dump, so later fields are not taken for payload.
            inData = false;
        }
    }
    return out;
}

// Length-prefixed NAL units (4-byte lengths, as x264 writes them) to start codes.
std::vector<uint8_t> AnnexB(const std::vector<uint8_t>& avcc)
{
    // Each 4-byte big-endian length becomes the start code 00 00 00 01. For example, 00 00 00 02
    // 65 88 becomes 00 00 00 01 65 88. A length running past the end is clipped, and fewer than 4
    // trailing bytes are dropped.
    std::vector<uint8_t> out;
    size_t off = 0;
    while (off + 4 <= avcc.size()) {
        const size_t n = size_t(avcc[off]) << 24 | size_t(avcc[off + 1]) << 16 |
                         size_t(avcc[off + 2]) << 8 | avcc[off + 3];
        off += 4;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), avcc.begin() + std::ptrdiff_t(off),
                   avcc.begin() + std::ptrdiff_t(std::min(off + n, avcc.size())));
        off += n;
    }
    return out;
}

// Feeds the bytes in pieces of chunk, the last one possibly shorter: 10 bytes at chunk 4 go in as
// 4, 4 and 2. After each piece it drains every ready frame, expects Feed to accept the piece, and
// expects the unparsed backlog to stay within kMaxBuffered. A caller may pass its own reader
// instead of the local one.
std::vector<Frame> ReadAll(const std::vector<uint8_t>& bytes, size_t chunk, tovrin::Reader* reader = nullptr)
{
    tovrin::Reader local;
    tovrin::Reader& r = reader ? *reader : local;
    std::vector<Frame> frames;
    for (size_t off = 0; off < bytes.size(); off += chunk) {
        const size_t n = std::min(chunk, bytes.size() - off);
        EXPECT_TRUE(r.Feed(bytes.data() + off, n));
        while (const TOVRIN_FRAME* f = r.Next()) {
            Frame fr;
            fr.rec = *f;
            fr.data.assign(f->data, f->data + f->length);
            fr.rec.data = nullptr;
            frames.push_back(std::move(fr));
        }
        EXPECT_LE(r.Buffered(), tovrin::Reader::kMaxBuffered);
    }
    return frames;
}

class TovrinReader : public ::testing::Test {
protected:
    // Fixing the process time zone to UTC makes any local-time conversion agree with the UTC clock
    // values the tests expect.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// At every chunk size, down to one byte at a time, the frames must match ffprobe's packets one for
// one and in order. Sequence numbers count from zero.
TEST_F(TovrinReader, FramesEqualFfprobePacketsInEveryChunkSize)
{
    if (!NeedTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    const std::string path = MakeSample(dir, "a.mkv", "pcm_alaw");
    const std::vector<uint8_t> bytes = Bytes(ReadFile(path));
    const std::vector<Packet> packets = Probe(path);
    // 75 video packets plus the audio ones must exceed 90, which shows both streams were read.
    ASSERT_GT(packets.size(), 90u);

    std::vector<uint8_t> parameterSets;
    // parameterSets lives across the chunk sizes, so the key-frame prefix must also be the same
    // from one chunk size to the next.
    for (size_t chunk : {size_t(1), size_t(7), size_t(188), size_t(4096)}) {
        SCOPED_TRACE(chunk);
        const std::vector<Frame> frames = ReadAll(bytes, chunk);
        ASSERT_EQ(frames.size(), packets.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Packet& p = packets[i];
            const Frame& f = frames[i];
            ASSERT_EQ(f.rec.kind, p.video ? TOVRIN_KIND_VIDEO : TOVRIN_KIND_AUDIO);
            EXPECT_EQ(f.rec.timeMs, p.ptsMs);
            EXPECT_EQ(f.rec.sequence, int32_t(i));
            // The stream is dated 2012-01-02 03:04:05 UTC at its start.
            const int64_t secs = 3 * 3600 + 4 * 60 + 5 + p.ptsMs / 1000;
            EXPECT_EQ(f.rec.year, 2012);
            EXPECT_EQ(f.rec.month, 1);
            EXPECT_EQ(f.rec.day, 2);
            // Compares seconds of the day. A packet at 2040 ms expects 11045 + 2 = 11047.
            EXPECT_EQ(f.rec.hour * 3600 + f.rec.minute * 60 + f.rec.second, secs);
            EXPECT_EQ(f.rec.audioCodeB, TOVRIN_AUDIO_CODE_B);
            if (p.video) {
                EXPECT_EQ(f.rec.subtype, p.key ? TOVRIN_VIDEO_KEY : TOVRIN_VIDEO_OTHER);
                EXPECT_EQ(f.rec.width, 352);
                EXPECT_EQ(f.rec.height, 288);
                EXPECT_EQ(f.rec.frameRate, 25);
                std::vector<uint8_t> expected = AnnexB(p.data);
                std::vector<uint8_t> got = f.data;
                if (p.key) {
                    // Key frames carry the parameter sets in front, the same each time.
                    ASSERT_GT(got.size(), expected.size());
                    // Whatever comes before the last expected.size() bytes is taken as the
                    // parameter-set prefix.
                    std::vector<uint8_t> prefix(got.begin(), got.end() - std::ptrdiff_t(expected.size()));
                    if (parameterSets.empty())
                        parameterSets = prefix;
                    EXPECT_EQ(prefix, parameterSets);
                    got.erase(got.begin(), got.end() - std::ptrdiff_t(expected.size()));
                }
                EXPECT_EQ(got, expected);
            } else {
                EXPECT_EQ(f.rec.audioCodeA, TOVRIN_AUDIO_ALAW);
                EXPECT_EQ(f.rec.sampleRate, 8000);
                EXPECT_EQ(f.data, p.data);
            }
        }
    }
    ASSERT_FALSE(parameterSets.empty());
    // Byte 4 is the first NAL header, right after the first 4-byte start code.
    EXPECT_EQ(parameterSets[4] & 0x1F, 7); // SPS first
}

// The video frames joined in order must decode to the same per-frame MD5s as the Matroska file
// decoded directly. Every audio frame must name mu-law.
TEST_F(TovrinReader, VideoFramesDecodeLikeTheSourceAndAudioLawsAreNamed)
{
    if (!NeedTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    // A live-style stream (unknown segment and cluster sizes) with mu-law audio.
    const std::string path = MakeSample(dir, "m.mkv", "pcm_mulaw", {"-live", "1"});
    const std::vector<Frame> frames = ReadAll(Bytes(ReadFile(path)), 1000);
    std::string h264;
    int audio = 0;
    for (const Frame& f : frames) {
        if (f.rec.kind == TOVRIN_KIND_VIDEO) {
            h264.append(f.data.begin(), f.data.end());
        } else {
            EXPECT_EQ(f.rec.audioCodeA, TOVRIN_AUDIO_MULAW);
            ++audio;
        }
    }
    EXPECT_GT(audio, 0);
    WriteFile(dir.file("v.h264"), h264);
    const CommandResult ours = RunCommand({"ffmpeg", "-loglevel", "error", "-f", "h264", "-i",
                                           dir.file("v.h264"), "-f", "framemd5", "-"});
    const CommandResult ref = RunCommand({"ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:v",
                                          "-f", "framemd5", "-"});
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    // Keeps the text after the last comma of each non-comment line of framemd5 output, which is
    // the frame's hash.
    auto md5s = [](const std::string& text) {
        std::vector<std::string> out;
        size_t s = 0;
        while (s < text.size()) {
            size_t e = text.find('\n', s);
            if (e == std::string::npos)
                e = text.size();
            const std::string line = text.substr(s, e - s);
            if (!line.empty() && line[0] != '#')
                out.push_back(line.substr(line.rfind(',') + 1));
            s = e + 1;
        }
        return out;
    };
    // 75 is 3 seconds at 25 fps; fewer would mean lost or undecodable frames.
    EXPECT_EQ(md5s(ours.output).size(), 75u);
    EXPECT_EQ(md5s(ours.output), md5s(ref.output));
}

// Malformed input: never a crash, bounded memory, and the reader finds its
// way back to whole frames at the next cluster or stream header.
TEST_F(TovrinReader, MalformedInputDropsFramesAndResynchronises)
{
    if (!NeedTools())
        GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    const std::vector<uint8_t> good = Bytes(ReadFile(MakeSample(dir, "g.mkv", "pcm_alaw")));
    // Frame count of the untouched file, the baseline for every case's bounds.
    const size_t total = ReadAll(good, 4096).size();
    ASSERT_GT(total, 90u);

    // Offset of the n-th cluster id.
    auto cluster = [&](int n) {
        for (size_t i = 0; i + 4 <= good.size(); ++i)
            if (good[i] == 0x1F && good[i + 1] == 0x43 && good[i + 2] == 0xB6 && good[i + 3] == 0x75 && n-- == 0)
                return i;
        return size_t(0);
    };
    // Returns the first 0xA3 byte at or after from, or 0 if there is none.
    auto firstBlock = [&](size_t from) {
        for (size_t i = from; i < good.size(); ++i)
            if (good[i] == 0xA3)
                return i;
        return size_t(0);
    };
    const size_t c1 = cluster(1);
    ASSERT_GT(c1, 0u);
    const size_t b0 = firstBlock(cluster(0) + 12);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t minFrames, maxFrames;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
        // Half the file must yield some frames but not all of them.
        cases.push_back({"truncated", b, 1, total - 1});
    }
    {
        std::vector<uint8_t> b = good;
        // A block claiming 2^56 - 2 bytes.
        b[b0 + 1] = 0x01;
        for (int i = 2; i <= 8; ++i)
            b[b0 + size_t(i)] = i == 8 ? 0xFE : 0xFF;
        // At least a third of the frames must still come out, so the reader must drop the block
        // and resync instead of waiting for its claimed size.
        cases.push_back({"oversized block", b, total / 3, total - 1});
    }
    {
        std::vector<uint8_t> b = good;
        b[b0 + 1] = 0xFF; // unknown size on a block
        cases.push_back({"unknown-size block", b, total / 3, total - 1});
    }
    {
        // 5000 bytes of seeded noise before the second cluster must cost no frame at all: the
        // minimum and maximum are both total.
        std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(c1));
        std::mt19937 rng(7);
        for (int i = 0; i < 5000; ++i)
            b.push_back(uint8_t(rng()));
        b.insert(b.end(), good.begin() + std::ptrdiff_t(c1), good.end());
        cases.push_back({"garbage between clusters", b, total, total});
    }
    {
        // After the first cluster the whole file starts over from its header. Frames from both
        // copies are expected, between total + 1 and 2 × total.
        std::vector<uint8_t> b(good.begin(), good.begin() + std::ptrdiff_t(c1));
        b.insert(b.end(), good.begin(), good.end());
        cases.push_back({"second header mid-stream", b, total + 1, 2 * total});
    }
    const std::vector<uint8_t> live = Bytes(ReadFile(MakeSample(dir, "l.mkv", "pcm_alaw", {"-live", "1"})));
    {
        // Elements that claim more than their kind can hold, inside a live
        // cluster: a codec id of 1 MB, a block of a track the stream lacks.
        const std::vector<std::vector<uint8_t>> claims = {{0x86, 0x30, 0x00, 0x00},
                                                          {0xA3, 0x30, 0x00, 0x00, 0x85, 0, 0, 0x80}};
        // Right after the first cluster's header and time code, where an
        // element starts.
        size_t at = 0;
        // Finds the first cluster id and sizes its length field by the leading one bit: a first
        // byte of 0x01 gives width 8. It then skips a CRC element of 6 bytes if present. A
        // following time code element, read with a one-byte size, puts at just past it.
        for (size_t i = 0; i + 32 < live.size() && at == 0; ++i) {
            if (!(live[i] == 0x1F && live[i + 1] == 0x43 && live[i + 2] == 0xB6 && live[i + 3] == 0x75))
                continue;
            size_t j = i + 4;
            int width = 1;
            while (width <= 8 && !(live[j] & (0x80 >> (width - 1))))
                ++width;
            j += size_t(width);
            if (live[j] == 0xBF) // CRC-32
                j += 6;
            if (live[j] == 0xE7)
                at = j + 2 + (live[j + 1] & 0x7F);
        }
        ASSERT_GT(at, 0u);
        ASSERT_EQ(live[at], 0xA3); // a block starts here
        // Both claims carry the three-byte size 30 00 00, that is 0x100000 or 1 MiB. Each is
        // inserted before the block, and the whole stream follows again, so at least one frame
        // beyond total proves the reader recovered.
        for (const auto& claim : claims) {
            std::vector<uint8_t> b(live.begin(), live.begin() + std::ptrdiff_t(at));
            b.insert(b.end(), claim.begin(), claim.end());
            b.insert(b.end(), live.begin() + std::ptrdiff_t(at), live.end());
            b.insert(b.end(), live.begin(), live.end());
            cases.push_back({"element claiming too much", b, total + 1, 2 * total});
        }
    }
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // Noise over 8 KB inside a cluster of a live stream, then the stream
        // again: random bytes that look like an element must not make the
        // reader wait for what they claim.
        std::vector<uint8_t> b = live;
        std::mt19937 rng(seed);
        // The noise starts at 24576 for seed 1, 16384 for seed 2, 40960 for seed 3, and so on,
        // moving it between clusters.
        const size_t at = 8192 * (2 + seed % 4);
        for (size_t i = at; i < at + 8192 && i < b.size(); ++i)
            b[i] = uint8_t(rng());
        b.insert(b.end(), live.begin(), live.end());
        cases.push_back({"garbage inside a cluster", b, total + 1, 2 * total});
    }
    {
        std::vector<uint8_t> b = good;
        b[0] = 0x00; // not a stream header: nothing until the first cluster
        cases.push_back({"wrong magic", b, 0, total});
    }
    {
        std::mt19937 rng(11);
        // 3 MiB of seeded noise must yield no frame at all.
        std::vector<uint8_t> b(3u << 20);
        for (auto& c : b)
            c = uint8_t(rng());
        cases.push_back({"noise", b, 0, 0});
    }
    // Every case runs at 7- and 4096-byte chunks with a fresh reader, and every frame returned
    // must be video or audio.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t(7), size_t(4096)}) {
            tovrin::Reader r;
            const std::vector<Frame> frames = ReadAll(c.bytes, chunk, &r);
            EXPECT_GE(frames.size(), c.minFrames);
            EXPECT_LE(frames.size(), c.maxFrames);
            for (const Frame& f : frames)
                EXPECT_TRUE(f.rec.kind == TOVRIN_KIND_VIDEO || f.rec.kind == TOVRIN_KIND_AUDIO);
        }
    }
}

TEST(TovrinEntries, RefuseBadArgumentsAndBoundTheBuffer)
{
    // Tovrin_Create(1, 0) must be refused. Null reader, negative length and null data must each
    // make Tovrin_Feed return -1.
    EXPECT_EQ(Tovrin_Create(1, 0), nullptr);
    void* r = Tovrin_Create(0, 0);
    ASSERT_NE(r, nullptr);
    const uint8_t b[4] = {};
    EXPECT_EQ(Tovrin_Feed(nullptr, b, 4), -1);
    EXPECT_EQ(Tovrin_Feed(r, b, -1), -1);
    EXPECT_EQ(Tovrin_Feed(r, nullptr, 4), -1);
    EXPECT_EQ(Tovrin_NextFrame(nullptr), nullptr);
    // Fed without taking frames out, the reader refuses past its bound.
    std::vector<uint8_t> chunk(1 << 20, 0x42);
    int refused = 0;
    for (int i = 0; i < 12; ++i)
        refused += Tovrin_Feed(r, chunk.data(), int(chunk.size())) != 0;
    EXPECT_GT(refused, 0);
    EXPECT_EQ(Tovrin_NextFrame(r), nullptr);
    EXPECT_EQ(Tovrin_Feed(r, chunk.data(), int(chunk.size())), 0); // drained by the resync
    Tovrin_Destroy(r);
    // Destroying a null reader must be harmless.
    Tovrin_Destroy(nullptr);
}

} // namespace
