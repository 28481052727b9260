// Record queries, playback, downloads and talk through the plug-in against
// devsim's device of the family.
#include "plugin_fixture.h"
#include "queryworker.h"

#include <quorlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace kelsdk_test;
using halvex::test::TempDir;
using halvex::test::WaitUntil;

namespace {

struct QueryResult {
    std::mutex lock;
    std::vector<RECORD_FILE_INFO> items;
    std::vector<int> counts;

    static void Callback(RECORD_FILE_INFO* items, int count, void* user)
    {
        auto* self = static_cast<QueryResult*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->counts.push_back(count);
        if (count > 0)
            self->items.assign(items, items + count);
    }
    size_t Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return counts.size();
    }
};

RECORD_QUERY_PARAM Query(int login, int channel, int kind, time_t from, time_t to, int maxItems)
{
    RECORD_QUERY_PARAM q{};
    q.login = login;
    q.channel = 70 + channel;
    q.queryChannel = channel;
    q.startTime = int32_t(from);
    q.endTime = int32_t(to);
    q.recordKind = kind;
    q.maxItems = maxItems;
    return q;
}

// The bytes the common frame format gives for a recording's frames.
Bytes ExpectedFile(const devsim::quor::Recording& r)
{
    Bytes out;
    int video = 0;
    for (const auto& f : devsim::quor::RecordingFrames(r)) {
        const uint32_t n = uint32_t(f.payload.size());
        if (f.type == 1) {
            const uint32_t t = PackedTime(r.start + video / 25);
            out.insert(out.end(), {0, 0, 1, 0xFD, 2, 25, 44, 36, uint8_t(t), uint8_t(t >> 8),
                                   uint8_t(t >> 16), uint8_t(t >> 24), uint8_t(n),
                                   uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        } else if (f.type == 2) {
            out.insert(out.end(),
                       {0, 0, 1, 0xFC, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        } else {
            out.insert(out.end(), {0, 0, 1, 0xF0, 14, 2, uint8_t(n), uint8_t(n >> 8)});
        }
        out.insert(out.end(), f.payload.begin(), f.payload.end());
        if (f.type != 3)
            ++video;
    }
    return out;
}

} // namespace

// Under two time zones: the device keeps its recordings at local times,
// and both ends convert the records' local times.
TEST_F(KelsdkPlugin, RecordQueryMatchesTheDeviceIndex)
{
    const char* const before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    for (const char* tz : {"UTC", "XST-8"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        auto device = StartDevice();
        const int login = Login(*device);
        ASSERT_GT(login, 0);
        const auto recordings = device->Recordings();
        struct Case {
            int channel, kind, maxItems;
        };
        for (const Case& c : {Case{1, 2, 10}, Case{2, 0, 10}, Case{3, 0xFF, 2}, Case{0, 0xFF, 10}}) {
            SCOPED_TRACE(testing::Message() << "channel " << c.channel << " kind " << c.kind);
            std::vector<devsim::quor::Recording> expected;
            time_t from = 0, to = 0;
            for (const auto& r : recordings)
                if (r.channel == c.channel) {
                    from = from == 0 ? r.start - 5 : std::min(from, r.start - 5);
                    to = std::max(to, r.end + 5);
                    if (c.kind == 0xFF || r.kind == c.kind)
                        expected.push_back(r);
                }
            if (int(expected.size()) > c.maxItems)
                expected.resize(size_t(c.maxItems));
            QueryResult result;
            RECORD_QUERY_PARAM q = Query(login, c.channel, c.kind, from, to, c.maxItems);
            ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&q, &QueryResult::Callback, &result), 0);
            ASSERT_TRUE(WaitUntil([&] { return result.Calls() == 1; }));
            ASSERT_EQ(result.counts[0], int(expected.size()));
            for (size_t i = 0; i < expected.size(); ++i) {
                const RECORD_FILE_INFO& item = result.items[i];
                EXPECT_EQ(item.channel, 70 + c.channel);
                EXPECT_EQ(item.deviceChannel, c.channel);
                EXPECT_EQ(item.recordType, uint8_t(c.kind));
                EXPECT_EQ(item.otherKind, c.kind > 10 ? 1 : 0);
                EXPECT_EQ(item.startTime, int32_t(expected[i].start));
                EXPECT_EQ(item.endTime, int32_t(expected[i].end));
                EXPECT_EQ(item.size, expected[i].size);
                EXPECT_STREQ(item.fileName, expected[i].name.c_str());
            }
        }
        // Picture kinds 9 and 10 are listed as pictures (otherKind 1).
        for (int kind : {9, 10}) {
            SCOPED_TRACE(kind);
            QueryResult pictures;
            RECORD_QUERY_PARAM q = Query(login, 2, kind, 0, 0x7FFFFFFF, 4);
            ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&q, &QueryResult::Callback, &pictures), 0);
            ASSERT_TRUE(WaitUntil([&] { return pictures.Calls() == 1; }));
            ASSERT_EQ(pictures.counts[0], 1);
            EXPECT_EQ(pictures.items[0].otherKind, 1);
            EXPECT_EQ(pictures.items[0].recordType, kind);
            EXPECT_STREQ(pictures.items[0].fileName, "ch2_pic.jpg");
        }
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(KelsdkPlugin, FailedQueryCallsBackOnceAndASecondQueryIsRefused)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    device->SetStall(true); // the query gets no answer
    QueryResult first, second;
    RECORD_QUERY_PARAM q = Query(login, 0, 0, 0, 0x7FFFFFFF, 5);
    ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&q, &QueryResult::Callback, &first), 0);
    EXPECT_EQ(plugin.Orvo_QueryRecrodFile(&q, &QueryResult::Callback, &second), -1);
    ASSERT_TRUE(WaitUntil([&] { return first.Calls() == 1; }, std::chrono::seconds(8)));
    EXPECT_EQ(first.counts[0], -1);
    EXPECT_EQ(second.Calls(), 0u);
    // The query thread is free again.
    QueryResult third;
    RECORD_QUERY_PARAM bad = Query(login + 1000, 0, 0, 0, 0x7FFFFFFF, 5);
    ASSERT_TRUE(WaitUntil([&] {
        return plugin.Orvo_QueryRecrodFile(&bad, &QueryResult::Callback, &third) == 0;
    }));
    ASSERT_TRUE(WaitUntil([&] { return third.Calls() == 1; }));
    EXPECT_EQ(third.counts[0], -1);
    EXPECT_EQ(second.Calls(), 0u);
}

TEST_F(KelsdkPlugin, PlaybackPositionsControlsAndStop)
{
    devsim::quor::Config config;
    config.pace = 2;
    auto device = StartDevice(config);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    const auto rec = device->Recordings()[0];
    Collected data;
    const int h = plugin.Orvo_PlaybackByTime(login, rec.channel, rec.start, rec.end, &Collected::Pos,
                                             &Collected::Data, &data);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] { return data.calls > 20; }));

    // Pause stops delivery at the device; resume continues.
    ASSERT_TRUE(plugin.Orvo_PausePlayback(h, 0, 0, true));
    size_t settled = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const size_t now = data.Snapshot().size();
        const bool same = now == settled;
        settled = now;
        if (same)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return same && data.Snapshot().size() == now;
    }));
    ASSERT_TRUE(plugin.Orvo_PausePlayback(h, 0, 0, false));
    ASSERT_TRUE(WaitUntil([&] { return data.Snapshot().size() > settled; }));

    // Faster and slower reach the device as actions 3 and 4 with the level.
    ASSERT_TRUE(plugin.Orvo_PlaybackControl(h, 1, 2));
    EXPECT_DOUBLE_EQ(device->CurrentPace(), 8.0);
    ASSERT_TRUE(plugin.Orvo_PlaybackControl(h, 0, 1));
    EXPECT_DOUBLE_EQ(device->CurrentPace(), 1.0);
    ASSERT_TRUE(plugin.Orvo_PlaybackControl(h, 1, 3));

    // Seek: one position must be -1, otherwise nothing reaches the device.
    const size_t controls = device->ControlCalls().size();
    EXPECT_FALSE(plugin.Orvo_SeekPlayBack(h, 10, 20, 0, 0));
    EXPECT_EQ(device->ControlCalls().size(), controls);
    ASSERT_TRUE(plugin.Orvo_SeekPlayBack(h, -1, int(rec.size / 2), 0, 0));
    const auto calls = device->ControlCalls();
    ASSERT_EQ(calls.size(), controls + 1);
    EXPECT_EQ(calls.back().action, 2u);
    EXPECT_EQ(calls.back().value, int32_t(rec.size / 2));
    const std::vector<uint32_t> actions = [&] {
        std::vector<uint32_t> a;
        for (const auto& c : calls)
            a.push_back(c.action);
        return a;
    }();
    EXPECT_EQ(actions, (std::vector<uint32_t>{0, 1, 3, 4, 3, 2}));

    // Positions rise to the end mark.
    ASSERT_TRUE(WaitUntil([&] {
        const auto p = data.Positions();
        return !p.empty() && p.back().second == unsigned(-1);
    }, std::chrono::seconds(15)));
    const auto positions = data.Positions();
    EXPECT_EQ(positions.front().first, rec.size);
    std::vector<Frame> frames;
    EXPECT_TRUE(SplitFrames(data.Snapshot(), &frames));
    EXPECT_EQ(frames.front().kind, 0xFD);
    const int calls2 = data.calls;
    ASSERT_TRUE(plugin.Orvo_StopPlayback(h, 0, 0));
    EXPECT_EQ(data.calls, calls2);
    EXPECT_FALSE(plugin.Orvo_StopPlayback(h, 0, 0));
}

// Playback gives the recording's pictures, by file all of them, by time
// the span asked for from the key frame at or before its start; the
// positions end with the end mark.
TEST_F(KelsdkPlugin, PlaybackGivesThePicturesOfTheSpanAsked)
{
    devsim::quor::Config config;
    config.pace = 8;
    auto device = StartDevice(config);
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    const auto rec = device->Recordings()[4]; // channel 1, normal
    std::vector<Bytes> pictures;
    for (const auto& f : devsim::quor::RecordingFrames(rec))
        if (f.type != 3)
            pictures.push_back(f.payload);
    ASSERT_EQ(pictures.size(), size_t(rec.end - rec.start) * 25);
    struct Case {
        bool byTime;
        time_t from, to;     // seconds from the recording's start
        size_t first, count; // pictures
    };
    const Case cases[] = {{false, 0, 10, 0, 250}, {true, 2, 5, 50, 75}, {true, -30, 1, 0, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.byTime << " " << c.from << ".." << c.to);
        Collected data;
        RECORD_FILE_INFO item{};
        item.startTime = int32_t(rec.start + c.from);
        item.endTime = int32_t(rec.start + c.to);
        const int h = c.byTime ? plugin.Orvo_PlaybackByTime(login, rec.channel, rec.start + c.from, rec.start + c.to,
                                                            &Collected::Pos, &Collected::Data, &data)
                               : plugin.Orvo_PlaybackByRecordFile(login, rec.channel, &item, &Collected::Pos,
                                                                  &Collected::Data, &data);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(WaitUntil([&] {
            const auto p = data.Positions();
            return !p.empty() && p.back().second == unsigned(-1);
        }, std::chrono::seconds(15)));
        ASSERT_TRUE(plugin.Orvo_StopPlayback(h, 0, 0));
        std::vector<Frame> frames;
        ASSERT_TRUE(SplitFrames(data.Snapshot(), &frames));
        std::vector<Bytes> got;
        for (const Frame& f : frames)
            if (f.kind != 0xF0)
                got.push_back(f.payload);
        EXPECT_TRUE(got == std::vector<Bytes>(pictures.begin() + long(c.first),
                                              pictures.begin() + long(c.first + c.count)))
            << got.size() << " pictures";
    }
}

TEST_F(KelsdkPlugin, PlaybackByFileAndStopEndsCallbacks)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    const auto rec = device->Recordings()[5];
    RECORD_FILE_INFO item{};
    item.startTime = int32_t(rec.start);
    item.endTime = int32_t(rec.end);
    Collected data;
    const int h = plugin.Orvo_PlaybackByRecordFile(login, rec.channel, &item, &Collected::Pos,
                                                   &Collected::Data, &data);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] { return data.calls > 10; }));
    ASSERT_TRUE(plugin.Orvo_StopPlayback(h, 0, 0));
    const int calls = data.calls;
    const size_t positions = data.Positions().size();
    // A second stream shows the device still sends; the stopped one stays quiet.
    Collected other;
    const int h2 = plugin.Orvo_PlaybackByRecordFile(login, rec.channel, &item, &Collected::Pos,
                                                    &Collected::Data, &other);
    ASSERT_GT(h2, 0);
    ASSERT_TRUE(WaitUntil([&] { return other.calls > 10; }));
    EXPECT_EQ(data.calls, calls);
    EXPECT_EQ(data.Positions().size(), positions);
    EXPECT_TRUE(plugin.Orvo_StopPlayback(h2, 0, 0));
    // A span without recordings fails the start.
    item.startTime = 1000;
    item.endTime = 2000;
    EXPECT_EQ(plugin.Orvo_PlaybackByRecordFile(login, 0, &item, nullptr, &Collected::Data, &data), 0);
}

TEST_F(KelsdkPlugin, DownloadWritesTheFramesAndEndsAfterTheLastByte)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    TempDir dir;
    const auto rec = device->Recordings()[6];
    RECORD_FILE_INFO item{};
    item.deviceChannel = uint8_t(rec.channel);
    item.size = rec.size;
    item.startTime = int32_t(rec.start);
    item.endTime = int32_t(rec.end);
    std::strncpy(item.fileName, rec.name.c_str(), sizeof item.fileName - 1);
    const std::string path = dir.file("clip.bin");

    struct Progress {
        std::mutex lock;
        std::vector<unsigned> current;
        std::string path;
        size_t sizeAtEnd = 0;
    } progress;
    progress.path = path;
    auto cb = [](int, unsigned total, unsigned current, void* user) {
        auto* p = static_cast<Progress*>(user);
        std::lock_guard<std::mutex> g(p->lock);
        (void)total;
        p->current.push_back(current);
        if (current == unsigned(-1))
            p->sizeAtEnd = halvex::test::ReadFile(p->path).size();
    };
    const int h = plugin.Orvo_DownLoadByRecordFile(login, 99, &item, path.c_str(), cb, &progress);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(progress.lock);
        return !progress.current.empty() && progress.current.back() == unsigned(-1);
    }, std::chrono::seconds(10)));
    const Bytes expected = ExpectedFile(rec);
    {
        std::lock_guard<std::mutex> g(progress.lock);
        EXPECT_EQ(progress.sizeAtEnd, expected.size());
        for (size_t i = 1; i + 1 < progress.current.size(); ++i)
            EXPECT_LE(progress.current[i - 1], progress.current[i]);
        EXPECT_EQ(progress.current[progress.current.size() - 2], rec.size);
        EXPECT_EQ(std::count(progress.current.begin(), progress.current.end(), unsigned(-1)), 1);
    }
    const std::string file = halvex::test::ReadFile(path);
    EXPECT_TRUE(Bytes(file.begin(), file.end()) == expected);

    // With the frame headers stripped the file holds the recording's
    // pictures: ffmpeg finds all of them with the same frame digests.
    ASSERT_FALSE(rec.file.empty()) << "the device has no recordings made by ffmpeg";
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    if (ci || halvex::test::HasProgram("ffmpeg")) {
        std::vector<Frame> frames;
        ASSERT_TRUE(SplitFrames(Bytes(file.begin(), file.end()), &frames));
        std::string video;
        for (const Frame& f : frames)
            if (f.kind != 0xF0)
                video.append(f.payload.begin(), f.payload.end());
        halvex::test::WriteFile(dir.file("clip.h264"), video);
        auto digests = [](const std::string& h264) {
            const auto r = halvex::test::RunCommand(
                {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "h264", "-i", h264, "-f", "framemd5", "-"});
            EXPECT_EQ(r.exitCode, 0) << r.output;
            std::vector<std::string> lines;
            std::istringstream in(r.output);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line[0] != '#')
                    lines.push_back(line);
            return lines;
        };
        const auto got = digests(dir.file("clip.h264"));
        EXPECT_EQ(got.size(), size_t(rec.end - rec.start) * 25);
        EXPECT_EQ(got, digests(rec.file + ".h264"));
    }
    EXPECT_TRUE(plugin.Orvo_StopDownLoad(h, 0, 0));
    EXPECT_FALSE(plugin.Orvo_StopPlayback(h, 0, 0)); // another kind's handle

    // A path that cannot be opened fails the start.
    EXPECT_EQ(plugin.Orvo_DownLoadByRecordFile(login, 0, &item, "/nonexistent/dir/x.bin", cb,
                                               &progress),
              0);
}

TEST_F(KelsdkPlugin, DownloadToAFullDiskReportsOnceAndStops)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    const auto rec = device->Recordings()[2];
    RECORD_FILE_INFO item{};
    item.deviceChannel = uint8_t(rec.channel);
    item.size = rec.size;
    item.startTime = int32_t(rec.start);
    item.endTime = int32_t(rec.end);
    std::strncpy(item.fileName, rec.name.c_str(), sizeof item.fileName - 1);
    Collected progress;
    const int h = plugin.Orvo_DownLoadByRecordFile(login, 0, &item, "/dev/full", &Collected::Pos,
                                                   &progress);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] {
        const auto p = progress.Positions();
        return std::any_of(p.begin(), p.end(),
                           [](const auto& x) { return x.second == unsigned(-2); });
    }));
    // The device finishes sending; still one -2 and never the end mark.
    ASSERT_TRUE(WaitUntil([&] { return device->OpenStreams() == 1; }));
    ASSERT_TRUE(plugin.Orvo_StopDownLoad(h, 0, 0));
    const auto p = progress.Positions();
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.second == unsigned(-2); }), 1);
    EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.second == unsigned(-1); }), 0);
}

// A download cut off part-way, by a disk that fills (a file size limit makes
// the write fail mid-frame, no mount needed; as root also a small tmpfs that
// really runs full) or by the device dropping the link: the file keeps whole
// frames only, the end is never reported, a full disk is reported once, and
// the stop is clean.
TEST_F(KelsdkPlugin, DownloadCutOffPartWayKeepsWholeFramesAndNeverEnds)
{
    struct Case {
        const char* name;
        bool diskFills; // else the link drops
        bool tmpfs;     // the disk is a small file system, not a size limit
    };
    for (const Case& c : {Case{"disk fills", true, false}, Case{"link drops", false, false},
                          Case{"small tmpfs fills", true, true}}) {
        SCOPED_TRACE(c.name);
        devsim::quor::Config config;
        devsim::quor::Device probe(config);
        const auto rec = probe.Recordings()[1];
        const Bytes expected = ExpectedFile(rec);
        if (!c.diskFills)
            config.cutDownloadsAfter = rec.size / 2;
        auto device = StartDevice(config);
        const int login = Login(*device);
        ASSERT_GT(login, 0);
        RECORD_FILE_INFO item{};
        item.deviceChannel = uint8_t(rec.channel);
        item.size = rec.size;
        item.startTime = int32_t(rec.start);
        item.endTime = int32_t(rec.end);
        std::strncpy(item.fileName, rec.name.c_str(), sizeof item.fileName - 1);
        TempDir dir;
        std::string path = dir.file("clip.bin");
        struct Unmount {
            std::string at;
            ~Unmount()
            {
                if (!at.empty())
                    halvex::test::RunCommand({"umount", at});
            }
        } unmount;
        if (c.tmpfs) {
            // Mounting needs root (CI runs as root); elsewhere the size
            // limit above stands in for it.
            const std::string mnt = dir.file("fs");
            std::filesystem::create_directories(mnt);
            const std::string size = "size=" + std::to_string((expected.size() / 2) / 4096 * 4096);
            if (geteuid() != 0 ||
                halvex::test::RunCommand({"mount", "-t", "tmpfs", "-o", size, "tmpfs", mnt}).exitCode != 0)
                continue;
            unmount.at = mnt;
            path = mnt + "/clip.bin";
        }

        // Room for about half the file: the write that crosses the limit
        // stops part-way through a frame (EFBIG, the signal ignored).
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (c.diskFills && !c.tmpfs) {
            rlimit small = before;
            small.rlim_cur = rlim_t(expected.size() / 2 + 7);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        Collected progress;
        const int h = plugin.Orvo_DownLoadByRecordFile(login, 0, &item, path.c_str(), &Collected::Pos, &progress);
        EXPECT_GT(h, 0);
        // The device has sent all it will: its stream is over.
        EXPECT_TRUE(WaitUntil([&] {
            const auto p = progress.Positions();
            return !p.empty() && (p.back().second == unsigned(-2) || device->OpenStreams() == 0);
        }));
        EXPECT_TRUE(WaitUntil([&] { return device->OpenStreams() == 0 || c.diskFills; }));
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldSignal);
        ASSERT_GT(h, 0);
        EXPECT_TRUE(plugin.Orvo_StopDownLoad(h, 0, 0));

        const auto p = progress.Positions();
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.second == unsigned(-1); }), 0);
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& x) { return x.second == unsigned(-2); }),
                  c.diskFills ? 1 : 0);
        const std::string file = halvex::test::ReadFile(path);
        EXPECT_GT(file.size(), 0u);
        ASSERT_LT(file.size(), expected.size());
        // A prefix of the whole file that ends at a frame boundary.
        EXPECT_TRUE(Bytes(file.begin(), file.end()) == Bytes(expected.begin(), expected.begin() + long(file.size())));
        std::vector<Frame> frames;
        ASSERT_TRUE(SplitFrames(Bytes(file.begin(), file.end()), &frames));
        size_t whole = 0;
        for (const Frame& f : frames)
            whole += f.header.size() + f.payload.size();
        EXPECT_EQ(whole, file.size()) << "a torn frame at the end";
    }
}

TEST_F(KelsdkPlugin, TalkCarriesG711BothWays)
{
    auto device = StartDevice();
    const int login = Login(*device);
    ASSERT_GT(login, 0);
    struct Talk {
        std::mutex lock;
        Bytes bytes;
        std::atomic<int> calls{0};
    } heard;
    auto cb = [](int, char* buffer, int length, uint8_t, void* user) {
        auto* t = static_cast<Talk*>(user);
        std::lock_guard<std::mutex> g(t->lock);
        t->bytes.insert(t->bytes.end(), buffer, buffer + length);
        ++t->calls;
    };
    TALK_FORMAT_ENTRY format{2, 16, 8000, 0};
    const int talk = plugin.Orvo_StartTalk(login, &format, cb, &heard);
    ASSERT_GT(talk, 0);
    ASSERT_TRUE(WaitUntil([&] { return heard.calls >= 3; }));

    // Two audio frames of the common format; the device keeps their payloads.
    Bytes payload(480);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(0xD5 ^ i);
    Bytes frames;
    for (size_t half : {size_t(0), size_t(240)}) {
        frames.insert(frames.end(), {0, 0, 1, 0xF0, 14, 2, 240, 0});
        frames.insert(frames.end(), payload.begin() + long(half), payload.begin() + long(half) + 240);
    }
    EXPECT_EQ(plugin.Orvo_SendTalkData(talk, reinterpret_cast<char*>(frames.data()), int(frames.size())), 1);
    ASSERT_TRUE(WaitUntil([&] { return device->TalkReceived().size() == payload.size(); }));
    EXPECT_EQ(device->TalkReceived(), payload);

    ASSERT_TRUE(plugin.Orvo_StopTalk(talk, 0));
    const int calls = heard.calls;
    {
        std::lock_guard<std::mutex> g(heard.lock);
        std::vector<Frame> split;
        ASSERT_TRUE(SplitFrames(heard.bytes, &split));
        // The device's tone (A-law by ffmpeg), looped from its start.
        const Bytes tone = device->TalkTone();
        ASSERT_GE(tone.size(), 320u);
        size_t at = 0;
        for (const Frame& f : split) {
            EXPECT_EQ(f.kind, 0xF0);
            ASSERT_EQ(f.payload.size(), 320u);
            EXPECT_TRUE(f.payload == Bytes(tone.begin() + long(at), tone.begin() + long(at + 320))) << at;
            at = (at + 320) % tone.size();
        }
    }
    EXPECT_EQ(plugin.Orvo_SendTalkData(talk, reinterpret_cast<char*>(frames.data()), 8), 0);
    EXPECT_FALSE(plugin.Orvo_StopTalk(talk, 0));
    EXPECT_EQ(heard.calls, calls);
}

// Raw talk bytes go out in messages the device takes: a block of exactly the
// largest message's audio and one a byte longer both arrive whole, and the
// link stays open for the next block.
TEST_F(KelsdkPlugin, RawTalkBlocksAroundTheDeviceBodyLimitArriveWhole)
{
    auto device = StartDevice();
    const int talk = StartQuietTalk(*device);
    ASSERT_GT(talk, 0);
    constexpr size_t kLargest = (1u << 20) - 20;   // body limit less the frame header
    std::string sent;
    for (size_t size : {kLargest, kLargest + 1, size_t(3 * kLargest + 7), size_t(100)}) {
        std::string block(size, '\0');
        for (size_t i = 0; i < size; ++i)
            block[i] = char(0xD5 ^ (i * 7 + sent.size()));
        ASSERT_EQ(plugin.Orvo_SendTalkData(talk, block.data(), int(block.size())), 1) << size;
        sent += block;
        ASSERT_TRUE(WaitUntil([&] { return device->TalkReceived().size() >= sent.size() || device->OpenStreams() == 0; },
                              std::chrono::seconds(20)));
        ASSERT_EQ(device->OpenStreams(), 1) << "the device ended the link after a block of " << size;
    }
    const Bytes got = device->TalkReceived();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == sent);
    EXPECT_TRUE(plugin.Orvo_StopTalk(talk, 0));
}

// A device that stops reading while talk audio goes out: the send that
// finds no room returns within the bound, and as it went out part way it ends
// the link's sending, so the device, reading again, finds every message sent
// whole and then the link's end, never a message continued by the next.
// Another sender on the link meanwhile fails within the bound too.
TEST_F(KelsdkPlugin, TalkSendToADeviceThatStopsReadingEndsTheLinkWithinTheBound)
{
    using Clock = std::chrono::steady_clock;
    auto device = StartDevice();
    const int talk = StartQuietTalk(*device);
    ASSERT_GT(talk, 0);
    device->PauseReading(true);
    // Raw bytes go as one message each, each far more than one socket send
    // takes once the buffers are full.
    constexpr size_t kMessage = 512 << 10;
    std::string sent;
    std::atomic<int64_t> sendingSince{0}; // start of the send under way (ns), 0: none
    Clock::duration failedSendTook{};
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 64; ++i) {
            std::string chunk(kMessage, char('a' + i % 26));
            const auto start = Clock::now();
            sendingSince = start.time_since_epoch().count();
            const int ok = plugin.Orvo_SendTalkData(talk, chunk.data(), int(chunk.size()));
            sendingSince = 0;
            if (ok != 1) {
                failedSendTook = Clock::now() - start;
                return true;
            }
            sent += chunk;
        }
        return false;
    });
    const auto stuckFor = [&] {
        const int64_t since = sendingSince;
        return since == 0 ? Clock::duration{} : Clock::now() - Clock::time_point(Clock::duration(since));
    };
    Bytes frame{0, 0, 1, 0xF0, 14, 2, 160, 0};
    frame.resize(8 + 160, 0xD5);
    std::future<int> second;
    ReadingResumed resumed{device};
    ASSERT_TRUE(WaitUntil([&] { return stuckFor() > std::chrono::seconds(1); }, std::chrono::seconds(60)))
        << "the device's buffers never filled";
    // A second sender while the first finds no room.
    const auto secondStart = Clock::now();
    second = std::async(std::launch::async, [&] {
        return plugin.Orvo_SendTalkData(talk, reinterpret_cast<char*>(frame.data()), int(frame.size()));
    });
    ASSERT_TRUE(second.wait_for(kSendBound + std::chrono::seconds(3)) == std::future_status::ready)
        << "a second sender waited past the bound behind a send that found no room";
    EXPECT_EQ(second.get(), 0);
    EXPECT_LT(Clock::now() - secondStart, kSendBound + std::chrono::seconds(3));
    ASSERT_TRUE(sender.wait_for(kSendBound + std::chrono::seconds(3)) == std::future_status::ready)
        << "a send to a device that stopped reading never returned";
    ASSERT_TRUE(sender.get()) << "every send went out whole";
    // Its wait for room counts from the last byte the socket took; the bytes
    // that fitted went at once.
    EXPECT_LT(failedSendTook, kSendBound + std::chrono::seconds(1))
        << "the send that found no room took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(failedSendTook).count() << " ms";
    device->PauseReading(false);
    std::string next(kMessage, 'Z');
    if (plugin.Orvo_SendTalkData(talk, next.data(), int(next.size())) == 1)
        sent += next;
    // The device reads on: what was queued arrives, and then the link ends.
    ASSERT_TRUE(WaitUntil([&] { return device->TalkReceived().size() >= sent.size(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return device->OpenStreams() == 0; }, std::chrono::seconds(20)));
    const Bytes got = device->TalkReceived();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == sent) << "the device read a message continued by the next";
    EXPECT_TRUE(plugin.Orvo_StopTalk(talk, 0));
}

// A login made straight through the plug-in's device library, which no
// manager of the plug-in owns: closing a manager does not log it out. 0 on
// failure.
int LibraryLogin(const devsim::quor::Device& device)
{
    void* quorlib = dlopen((halvex::test::RuntimeDir() + "/libQuorlib.so").c_str(),
                           RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!quorlib)
        return 0;
    const auto login = reinterpret_cast<decltype(&Quor_Login)>(dlsym(quorlib, "Quor_Login"));
    uint8_t record[QUOR_DEVICE_RECORD_SIZE] = {};
    int error = 0;
    const int handle = login ? login("127.0.0.1", device.Port(), "admin", "12345", record, 0, &error) : 0;
    dlclose(quorlib);
    return handle;
}

// Uninit waits for a running record query at most the worker's closing
// limit, whether another call still holds the manager (a stalled
// configuration read) or the query is the manager's last user; the query's
// answer is then dropped, and the manager ends once the query ended, not
// before the library call returned. In the second case the query runs on a
// login the manager does not own and the device leaves only the query
// unanswered: closing has no logout to run, which would hold the manager
// too (or, answered, end the query with the link it closes).
TEST_F(KelsdkPlugin, UnInitWaitsForARunningQueryAtMostItsLimit)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "a configuration read holds the manager" : "only the query runs");
        if (!held) {
            ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
        }
        auto device = StartDevice();
        const int login = held ? Login(*device) : LibraryLogin(*device);
        ASSERT_GT(login, 0);
        std::jthread config;
        if (held)
            config = StalledConfigRead(*device, login);
        else
            device->StallQueries(true);
        QueryResult result;
        RECORD_QUERY_PARAM q = Query(login, 0, 0, 0, 0x7FFFFFFF, 5);
        ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&q, &QueryResult::Callback, &result), 0);
        ASSERT_TRUE(WaitUntil([&] { return device->StalledRequests() >= (held ? 2 : 1); },
                              std::chrono::seconds(5)));

        const auto before = std::chrono::steady_clock::now();
        plugin.Orvo_UnInitSDK();
        const auto took = std::chrono::steady_clock::now() - before;
        if (!held) {
            EXPECT_EQ(device->StalledRequests(), 1) << "more than the query was left unanswered";
        }
        // The query's own limit is 5 s.
        EXPECT_LT(took, std::chrono::milliseconds(CQueryWorker::kCloseWaitMs + 1500))
            << "uninit waited "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms for the query";
        // The device going ends the query's library call at once.
        device->Stop();
        if (config.joinable())
            config.join();
        // Positive control: a query of the plug-in initialised again answers.
        ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
        auto other = StartDevice();
        const int again = Login(*other);
        ASSERT_GT(again, 0);
        QueryResult fresh;
        RECORD_QUERY_PARAM next = Query(again, 0, 0, 0, 0x7FFFFFFF, 5);
        ASSERT_EQ(plugin.Orvo_QueryRecrodFile(&next, &QueryResult::Callback, &fresh), 0);
        ASSERT_TRUE(WaitUntil([&] { return fresh.Calls() == 1; }, std::chrono::seconds(10)));
        EXPECT_EQ(result.Calls(), 0u) << "the answer of a query uninit gave up on reached the host";
        plugin.Orvo_UnInitSDK();
    }
}

// Playback and talk go from the library straight to the host. Uninit stops
// them even while a call still holds the old manager (and so the library)
// up: both called the host before, neither does once uninit returned, while
// a playback of the plug-in initialised again delivers.
TEST_F(KelsdkPlugin, UnInitStopsThePlaybackAndTalkOfTheOldManager)
{
    auto device = StartDevice();
    auto stalled = StartDevice();
    const int login = Login(*device);
    const int stalledLogin = Login(*stalled);
    ASSERT_GT(login, 0);
    ASSERT_GT(stalledLogin, 0);
    const auto rec = device->Recordings()[0];
    Collected played;
    ASSERT_GT(plugin.Orvo_PlaybackByTime(login, rec.channel, rec.start, rec.end, &Collected::Pos,
                                         &Collected::Data, &played), 0);
    std::atomic<int> heard{0};
    auto talkCallback = [](int, char*, int, uint8_t, void* user) { ++*static_cast<std::atomic<int>*>(user); };
    TALK_FORMAT_ENTRY format{2, 16, 8000, 0};
    ASSERT_GT(plugin.Orvo_StartTalk(login, &format, talkCallback, &heard), 0);
    // Positive control: both call the host.
    ASSERT_TRUE(WaitUntil([&] { return played.calls.load() > 0 && heard.load() > 0; }));

    std::jthread config = StalledConfigRead(*stalled, stalledLogin);
    plugin.Orvo_UnInitSDK();
    const int playedCalls = played.calls.load();
    const int heardCalls = heard.load();

    ASSERT_TRUE(plugin.Orvo_InitSDK(kFac));
    const int again = Login(*device);
    ASSERT_GT(again, 0);
    Collected fresh;
    const int playback = plugin.Orvo_PlaybackByTime(again, rec.channel, rec.start, rec.end, &Collected::Pos,
                                                    &Collected::Data, &fresh);
    ASSERT_GT(playback, 0);
    EXPECT_TRUE(WaitUntil([&] { return fresh.calls.load() >= 40; }, std::chrono::seconds(10)));
    EXPECT_EQ(played.calls.load(), playedCalls) << "a playback of the old manager called the host after uninit";
    EXPECT_EQ(heard.load(), heardCalls) << "a talk of the old manager called the host after uninit";
    EXPECT_TRUE(plugin.Orvo_StopPlayback(playback, 0, 0));
    config.join();
}
