// Downloads through the playback module: written under "<name>.part" and
// renamed only when complete, the file's pictures equal to the recording's
// (frame count and per-frame checksums by ffprobe and ffmpeg), and no file
// left under either name by a cancel, a write failure or a full disk.
#include "playback_fixture.h"

#include <QFile>

#include <sys/mount.h>

using namespace pbt;

namespace {

// Fixture helpers that turn a downloaded file into things comparable with the source recording:
// Strip gives its picture stream, FrameCount counts those pictures, Md5s checksums each one, and
// Tools decides whether the test can run at all.
class PlaybackDownload : public PlaybackFixture {
protected:
    // The stream file with its frame headers stripped: the H.264 elementary
    // stream of its pictures (audio frames dropped).
    std::string Strip(const std::string& path)
    {
        // Written next to the download, so the temporary folder holds it alongside the file it
        // came from.
        const std::string out = path + ".stripped.h264";
        // The script walks the file frame by frame: each frame starts with 00 00 01 and a code
        // byte. For code FD the header is 16 bytes with a little-endian 32-bit length at offset
        // 12; for FC it is 8 bytes with a 32-bit length at offset 4; for F0 it is 8 bytes with a
        // 16-bit length at offset 6. For example, an FC frame at i with length 1000 copies bytes
        // i+8 to i+1008, and the next frame starts at i+1008.
        const char* script = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
i = 0
while i + 8 <= len(data):
    assert data[i:i+3] == b'\x00\x00\x01', i
    code = data[i+3]
    if code == 0xFD:
        n = struct.unpack_from('<I', data, i + 12)[0]; h = 16
    elif code == 0xFC:
        n = struct.unpack_from('<I', data, i + 4)[0]; h = 8
    elif code == 0xF0:
        n = struct.unpack_from('<H', data, i + 6)[0]; h = 8
    else:
        raise SystemExit('bad frame at %d' % i)
    if code != 0xF0:
        out.write(data[i+h:i+h+n])
    i += h + n
assert i == len(data), (i, len(data))
)";
        // Any other code, or bytes left over after the last whole frame, makes the script exit
        // non-zero.
        const auto r = RunCommand({"python3", "-c", script, path, out});
        // Not fatal, so the path is still returned; the frame count and checksum checks that
        // follow then report the mismatch.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return out;
    }
    static int FrameCount(const std::string& h264)
    {
        // -count_frames makes ffprobe decode the stream and count its pictures, and csv=p=0 prints
        // that number alone.
        const auto r = RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0",
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", h264});
        // -1 on failure never equals an expected count; output that is not a number reads as 0.
        return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
    }
    // The checksums of the decoded pictures, in order.
    static std::vector<std::string> Md5s(const std::vector<std::string>& input)
    {
        // The caller's input arguments go before the output options, so any forced format applies
        // to the input.
        std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
        argv.insert(argv.end(), input.begin(), input.end());
        // Only the first video stream is checksummed, one framemd5 line per picture, written to
        // standard output.
        for (const char* a : {"-map", "0:v:0", "-f", "framemd5", "-"})
            argv.push_back(a);
        // Allowed 60 seconds, longer than the other commands, because it decodes whole recordings.
        const auto r = RunCommand(argv, {}, std::chrono::seconds(60));
        std::vector<std::string> out;
        size_t at = 0;
        while (at < r.output.size()) {
            const size_t nl = r.output.find('\n', at);
            const std::string line = r.output.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? r.output.size() : nl + 1;
            // Blank lines and the framemd5 header lines, which start with '#', carry no checksum.
            if (line.empty() || line[0] == '#')
                continue;
            // The checksum is the last comma-separated field; a line with no comma is kept whole,
            // since rfind's npos plus one is 0.
            out.push_back(line.substr(line.rfind(',') + 1));
        }
        return out;
    }
    // A missing tool skips the test locally but also counts as a non-fatal failure under CI.
    bool Tools()
    {
        for (const char* t : {"ffmpeg", "ffprobe", "python3"})
            if (!halvex::test::HasProgram(t)) {
                if (halvex::test::UnderCi())
                    ADD_FAILURE() << t << " missing";
                return false;
            }
        return true;
    }
    static bool Exists(const std::string& p) { return QFile::exists(QString::fromStdString(p)); }
};

}  // namespace

TEST_F(PlaybackDownload, DownloadsAreRenamedWhenCompleteAndHoldTheRecordingsPictures)
{
    if (!Tools())
        GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing";
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    const auto items = Items(kel, 1);
    ASSERT_GE(items.size(), 2u);
    struct Case {
        const char* name;
        int32_t dev;
        int mode;
        int flag;
        size_t item;
    };
    std::vector<Case> cases = {
        {"kel_by_file", kel, pbbus::MODE_DOWNLOAD_FILE, 0, 0},  // the plug-in writes the file
        {"kel_by_time", kel, pbbus::MODE_DOWNLOAD_TIME, 0, 1},  // the session writes what arrives
    };
    std::vector<RECORD_FILE_INFO> mitems;
    if (pallnet) {
        mitems = Items(mur, 2);
        ASSERT_FALSE(mitems.empty());
        cases.push_back({"mur_by_file", mur, pbbus::MODE_DOWNLOAD_FILE, 0, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(std::string(c.name) + ".h264");
        // An older, longer file of the name must not leave its tail behind.
        WriteFile(path, std::string(8 << 20, 'x'));
        const auto& list = c.dev == kel ? items : mitems;
        const RECORD_FILE_INFO& item = list[c.item];
        // A by-file download names the item by its index in the stored list; a by-time download
        // names only the item's time span.
        const int32_t id = c.mode == pbbus::MODE_DOWNLOAD_FILE
                               ? StoreFileRecord(c.dev, c.dev == kel ? 1 : 2, list, int(c.item))
                               : StoreTimeRecord(c.dev, 1, item.startTime, item.endTime);
        ASSERT_EQ(Start(id, c.mode, c.flag, path), 0);
        // Waits up to 30 seconds for the progress event that carries the end value.
        ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_PROGRESS, pbbus::kEndValue, std::chrono::seconds(30)));
        // Complete, not yet stopped: still under its temporary name.
        EXPECT_TRUE(Exists(path + ".part"));
        // The 8 MiB placeholder is still intact under the final name, so the data went only to the
        // .part file.
        EXPECT_EQ(halvex::test::ReadFile(path).size(), size_t(8 << 20));
        for (const CMD_MSG& n : Progress(id)) {
            EXPECT_EQ(n.nPayload[pbbus::kNtfEvent], pbbus::EVENT_PROGRESS);
            const int v = n.nPayload[pbbus::kNtfValue];
            // Progress is reported from 0 to 1000, with the end value marking completion.
            EXPECT_TRUE((v >= 0 && v <= 1000) || v == pbbus::kEndValue) << v;
        }
        // Stopping a completed download renames the .part file over the placeholder.
        ASSERT_EQ(Stop(id, c.mode), 0);
        EXPECT_FALSE(Exists(path + ".part"));
        ASSERT_TRUE(Exists(path));

        const std::string stripped = Strip(path);
        const int seconds = item.endTime - item.startTime;
        // 25 pictures per second of recording: a 60-second item must give 1500 pictures.
        EXPECT_EQ(FrameCount(stripped), seconds * 25);
        std::vector<std::string> source;
        if (c.dev == kel) {
            std::string file;
            for (const auto& r : quor->Recordings())
                if (r.channel == 1 && r.start == item.startTime)
                    file = r.file + ".h264";
            ASSERT_FALSE(file.empty());
            // The kel recording is a raw H.264 file, so its format is forced, as it is for the
            // stripped download.
            source = Md5s({"-f", "h264", "-i", file});
        } else {
            std::string file;
            for (const auto& r : pallnetIndex)
                if (r.channel == 2 && r.start == item.startTime)
                    file = r.file;
            ASSERT_FALSE(file.empty());
            // The format is left to ffmpeg to probe here, since the mur source is not forced to
            // raw H.264.
            source = Md5s({"-i", file});
        }
        const auto got = Md5s({"-f", "h264", "-i", stripped});
        EXPECT_EQ(got.size(), size_t(seconds * 25));
        // Equal checksum lists mean the same pictures in the same order.
        EXPECT_EQ(got, source);
    }
}

TEST_F(PlaybackDownload, ACancelledOrFailedDownloadLeavesNoFileUnderEitherName)
{
    std::atomic<int> writes{0};
    std::atomic<bool> failWrites{false};
    CPlaybackSession::Options so;
    // Passes every write through to the file until failWrites is set, then reports -1 as a failed
    // write.
    so.writer = [&](QFile& f, const char* d, qint64 n) -> qint64 {
        ++writes;
        return failWrites.load() ? -1 : f.write(d, n);
    };
    ASSERT_NO_FATAL_FAILURE(StartAll(1.0, so));
    const auto items = Items(kel, 1);
    ASSERT_GE(items.size(), 2u);

    // Stopped half way.
    const std::string cancelled = tmp.file("cancelled.h264");
    const int32_t a = StoreTimeRecord(kel, 1, items[0].startTime, items[0].endTime);
    ASSERT_EQ(Start(a, pbbus::MODE_DOWNLOAD_TIME, 0, cancelled), 0);
    // The first progress event shows the download is under way, so the .part file exists by then.
    ASSERT_TRUE(WaitEvent(a, pbbus::EVENT_PROGRESS));
    EXPECT_TRUE(Exists(cancelled + ".part"));
    ASSERT_EQ(Stop(a, pbbus::MODE_DOWNLOAD_TIME), 0);
    EXPECT_FALSE(Exists(cancelled));
    EXPECT_FALSE(Exists(cancelled + ".part"));

    // A write that fails: reported failed once, nothing left after the stop.
    failWrites = true;
    const std::string failed = tmp.file("failed.h264");
    const int32_t b = StoreTimeRecord(kel, 1, items[1].startTime, items[1].endTime);
    ASSERT_EQ(Start(b, pbbus::MODE_DOWNLOAD_TIME, 0, failed), 0);
    ASSERT_TRUE(WaitEvent(b, pbbus::EVENT_FAILED));
    ASSERT_EQ(Stop(b, pbbus::MODE_DOWNLOAD_TIME), 0);
    EXPECT_EQ(CountEvent(b, pbbus::EVENT_FAILED), 1);
    // If any progress was reported, the last one must not be the end value: a failed download is
    // never reported as complete.
    EXPECT_EQ(CountEvent(b, pbbus::EVENT_PROGRESS) > 0 &&
                  Progress(b).back().nPayload[pbbus::kNtfValue] == pbbus::kEndValue,
              false);
    EXPECT_FALSE(Exists(failed));
    EXPECT_FALSE(Exists(failed + ".part"));

    // A folder that cannot take the file: refused with -9, no session kept.
    const int32_t c = StoreTimeRecord(kel, 1, items[1].startTime, items[1].endTime);
    EXPECT_EQ(Start(c, pbbus::MODE_DOWNLOAD_TIME, 0, tmp.file("no/such/folder/x.h264")), pbbus::kResultOpenFile);
    // An empty path is refused in the same way as a folder that does not exist.
    EXPECT_EQ(Start(c, pbbus::MODE_DOWNLOAD_TIME, 0, ""), pbbus::kResultOpenFile);
}

TEST_F(PlaybackDownload, AFullDiskFailsTheDownloadAndRemovesThePartialFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string small = tmp.file("small");
    std::filesystem::create_directories(small);
    // A 64 KiB tmpfs, too small to hold the download, so writing fills the disk part way through.
    if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small}).exitCode != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // The destructor unmounts on every way out of the test, including a failed ASSERT; -l detaches
    // the mount even if it is still busy.
    struct Unmount {
        std::string at;
        ~Unmount() { RunCommand({"umount", "-l", at}); }
    } unmount{small};
    ASSERT_NO_FATAL_FAILURE(StartAll(8.0));
    const auto items = Items(kel, 1);
    ASSERT_FALSE(items.empty());
    struct Case {
        int mode;
        const char* name;
    };
    // Both modes run against the same full disk, each with its own file name.
    for (const Case& c : {Case{pbbus::MODE_DOWNLOAD_FILE, "by_file.h264"}, Case{pbbus::MODE_DOWNLOAD_TIME, "by_time.h264"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = small + "/" + c.name;
        const int32_t id = c.mode == pbbus::MODE_DOWNLOAD_FILE
                               ? StoreFileRecord(kel, 1, items, 0)
                               : StoreTimeRecord(kel, 1, items[0].startTime, items[0].endTime);
        ASSERT_EQ(Start(id, c.mode, 0, path), 0);
        ASSERT_TRUE(WaitEvent(id, pbbus::EVENT_FAILED, -1, std::chrono::seconds(30)));
        ASSERT_EQ(Stop(id, c.mode), 0);
        // The full disk is reported as failed exactly once.
        EXPECT_EQ(CountEvent(id, pbbus::EVENT_FAILED), 1);
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(Exists(path + ".part"));
    }
}
