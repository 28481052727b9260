// libMURSDK.so loaded by path and bound by name, as the host does, against
// the simulated Pallnet-family device with recordings made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Orvo_Plugin.h"
#include "pallnet.h"
#include "devsim/pallnet_device.h"
#include "testsupport.h"

using namespace halvex::test;

namespace {

struct Api {
#define MURSDK_TEST_FIELD(n, name) PFN_##name name = nullptr;
    ORVO_EXPORTS(MURSDK_TEST_FIELD)
#undef MURSDK_TEST_FIELD
};

Api g_api;
void* g_lib = nullptr;
// The recordings, made once per build folder and shared by the test
// processes (made under a file lock, remade when the script changes).
struct Media {
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};
Media* g_media = nullptr;

bool PrepareMedia(Media* media, std::string* error)
{
    const std::string script = SourceDir() + "/tools/devsim/src/pallnet/make_pallnet_media.sh";
    media->path = RuntimeDir() + "/../tests/pallnet_media";
    const int lock = ::open((media->path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the media folder";
        return false;
    }
    struct stat made {}, source {};
    const bool fresh = ::stat((media->path + "/index.txt").c_str(), &made) == 0 &&
                       ::stat(script.c_str(), &source) == 0 && made.st_mtime >= source.st_mtime;
    bool ok = true;
    if (!fresh) {
        RunCommand({"rm", "-rf", media->path});
        const CommandResult r = RunCommand({"sh", script, media->path, "4", "4"}, {}, std::chrono::seconds(120));
        ok = r.exitCode == 0;
        if (!ok) {
            *error = r.output;
            RunCommand({"rm", "-rf", media->path});
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}
devsim::pallnet::Device* g_device = nullptr;

struct IndexItem {
    int channel, kind;
    int64_t start, end;
    uint64_t size;
    std::string file;
};

// The device's index, read here on its own.
std::vector<IndexItem> ReadIndexFile()
{
    std::vector<IndexItem> out;
    std::istringstream in(ReadFile(g_media->file("index.txt")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        IndexItem i;
        if (s >> i.channel >> i.kind >> i.start >> i.end >> i.size >> i.file)
            out.push_back(i);
    }
    return out;
}

std::string Basename(const std::string& p)
{
    return p.substr(p.rfind('/') + 1);
}

// Collects a stream of the common frame format from the data callback.
struct Collector {
    std::mutex mu;
    std::string bytes;
    std::vector<unsigned> positions;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    std::atomic<size_t> size{0};
};

void OnData(int, int, char* buffer, int length, void* user)
{
    auto* c = static_cast<Collector*>(user);
    if (c->stopped)
        ++c->afterStop;
    std::lock_guard<std::mutex> lock(c->mu);
    c->bytes.append(buffer, size_t(length));
    c->size = c->bytes.size();
}

void OnPosition(int, unsigned, unsigned current, void* user)
{
    auto* c = static_cast<Collector*>(user);
    if (c->stopped)
        ++c->afterStop;
    std::lock_guard<std::mutex> lock(c->mu);
    c->positions.push_back(current);
}

struct Frame {
    uint8_t code;
    std::vector<uint8_t> header;
    std::string payload;
};

// Splits the collected bytes into frames; false when they are not well formed.
bool Split(const std::string& bytes, std::vector<Frame>* frames)
{
    size_t off = 0;
    while (off < bytes.size()) {
        if (off + 8 > bytes.size())
            return false;
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + off);
        if (b[0] != 0 || b[1] != 0 || b[2] != 1)
            return false;
        size_t header = 8, length;
        if (b[3] == 0xFD) {
            header = 16;
            if (off + 16 > bytes.size())
                return false;
            length = size_t(b[12]) | size_t(b[13]) << 8 | size_t(b[14]) << 16 | size_t(b[15]) << 24;
        } else if (b[3] == 0xFC) {
            length = size_t(b[4]) | size_t(b[5]) << 8 | size_t(b[6]) << 16 | size_t(b[7]) << 24;
        } else if (b[3] == 0xF0) {
            length = size_t(b[6]) | size_t(b[7]) << 8;
        } else {
            return false;
        }
        if (off + header + length > bytes.size())
            return true; // the last frame may still be on its way
        frames->push_back({b[3], std::vector<uint8_t>(b, b + header), bytes.substr(off + header, length)});
        off += header + length;
    }
    return true;
}

std::vector<std::string> Md5s(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

std::vector<std::string> FrameMd5OfH264(const std::string& h264)
{
    TempDir d;
    WriteFile(d.file("v.h264"), h264);
    const CommandResult r = RunCommand({"ffmpeg", "-loglevel", "error", "-f", "h264", "-i", d.file("v.h264"),
                                        "-f", "framemd5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return Md5s(r.output);
}

std::vector<std::string> FrameMd5OfRecording(const std::string& file)
{
    const CommandResult r = RunCommand({"ffmpeg", "-loglevel", "error", "-i", file, "-map", "0:v", "-f",
                                        "framemd5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return Md5s(r.output);
}

std::string AudioOfRecording(const std::string& file)
{
    const CommandResult r = RunCommand({"ffmpeg", "-loglevel", "error", "-i", file, "-map", "0:a", "-c", "copy",
                                        "-f", "alaw", "-"});
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
}

class Mursdk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
        if (!HasProgram("ffmpeg")) {
            if (ci)
                FAIL() << "ffmpeg missing";
            return;
        }
        g_media = new Media();
        std::string mediaError;
        ASSERT_TRUE(PrepareMedia(g_media, &mediaError)) << mediaError;
        devsim::pallnet::Config config;
        config.mediaDir = g_media->path;
        config.pace = 4;
        g_device = new devsim::pallnet::Device(config);
        std::string error;
        ASSERT_TRUE(g_device->Start(&error)) << error;

        g_lib = dlopen((RuntimeDir() + "/libMURSDK.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_lib, nullptr) << dlerror();
#define MURSDK_TEST_BIND(n, name) g_api.name = reinterpret_cast<PFN_##name>(dlsym(g_lib, #name));
        ORVO_EXPORTS(MURSDK_TEST_BIND)
#undef MURSDK_TEST_BIND
        ASSERT_TRUE(g_api.Orvo_InitSDK(3));
    }

    static void TearDownTestSuite()
    {
        if (g_api.Orvo_UnInitSDK)
            g_api.Orvo_UnInitSDK();
        delete g_device;
        g_device = nullptr;
        delete g_media;
        g_media = nullptr;
    }

    void SetUp() override
    {
        if (!g_device)
            GTEST_SKIP() << "no simulated device (ffmpeg missing)";
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // A login to a peer that never answers, on its own thread: the call
    // holds the plug-in's manager until the peer goes.
    static std::jthread LoginThatHangs(SilentPeer& silent)
    {
        std::jthread login([&silent] {
            LOGIN_DEVICE_INFO info{};
            EXPECT_EQ(g_api.Orvo_LoginDevice("127.0.0.1", silent.Port(), "admin", "12345", &info, 0), 0);
        });
        EXPECT_TRUE(WaitUntil([&] { return silent.Accepted() >= 1; }, std::chrono::seconds(5)));
        return login;
    }

    int Login(LOGIN_DEVICE_INFO* info = nullptr)
    {
        LOGIN_DEVICE_INFO local{};
        return g_api.Orvo_LoginDevice("127.0.0.1", 0x10000 | g_device->Port(), "admin", "12345",
                                      info ? info : &local, 0);
    }
};

TEST(MursdkExports, ExactlyTheInterfaceAndTheEntriesLeaveTheLibraries)
{
    struct Case {
        const char* file;
        size_t count;
        const char* prefix;
    };
    for (const Case& c : {Case{"libMURSDK.so", 25, "Orvo_"}, Case{"libPallnet.so", 26, "Pallnet_"},
                          Case{"libTovrin.so", 4, "Tovrin_"}}) {
        const CommandResult r = RunCommand({"nm", "-D", "--defined-only", RuntimeDir() + "/" + c.file});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::istringstream in(r.output);
        std::string line;
        std::set<std::string> names;
        while (std::getline(in, line)) {
            const std::string name = line.substr(line.rfind(' ') + 1);
            EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << c.file << ": " << name;
            names.insert(name);
        }
        EXPECT_EQ(names.size(), c.count) << c.file;
    }
}

TEST_F(Mursdk, LoginFillsWhatTheDeviceReportsAndAFailedOneZeroes)
{
    LOGIN_DEVICE_INFO info{};
    info.deviceClass = 77;
    info.ipChannels = 5;
    info.hostFlags[0] = 9;
    const int login = Login(&info);
    ASSERT_GT(login, 0);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.alarmIn, 4);
    EXPECT_EQ(info.alarmOut, 2);
    EXPECT_EQ(info.deviceClass, 77);
    EXPECT_EQ(info.ipChannels, 5);
    EXPECT_EQ(info.hostFlags[0], 9);
    EXPECT_TRUE(g_api.Orvo_Logout(login));

    LOGIN_DEVICE_INFO bad{};
    bad.channels = 8;
    bad.alarmIn = 8;
    bad.deviceClass = 3;
    EXPECT_EQ(g_api.Orvo_LoginDevice("127.0.0.1", g_device->Port(), "admin", "wrong", &bad, 0), 0);
    EXPECT_EQ(bad.channels, 0);
    EXPECT_EQ(bad.alarmIn, 0);
    EXPECT_EQ(bad.deviceClass, 3);
    EXPECT_EQ(g_api.Orvo_LoginDevice("127.0.0.1", FreeTcpPort(), "admin", "12345", &bad, 0), 0);
}

TEST_F(Mursdk, LiveVideoInTheCommonFrameFormat)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const std::vector<IndexItem> index = ReadIndexFile();
    // Stream 7 opens channel - 1: channel 0 has no channel -1.
    Collector none;
    EXPECT_EQ(g_api.Orvo_StartRealPlay(login, 0, 7, 0, &OnData, &none), 0);

    struct Case {
        int channel, stream;
    };
    for (const Case& c : {Case{0, 0}, Case{0, 2}, Case{1, 0}, Case{1, 3}, Case{2, 7}}) {
        SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.stream));
        const int deviceChannel = c.stream == 7 ? c.channel - 1 : c.channel;
        Collector col;
        const time_t before = std::time(nullptr);
        const int real = g_api.Orvo_StartRealPlay(login, c.channel, c.stream, 0, &OnData, &col);
        ASSERT_GT(real, 0);
        ASSERT_TRUE(WaitUntil([&] { return col.size.load() > 60000; }, std::chrono::seconds(10)));
        ASSERT_TRUE(g_api.Orvo_StopRealPlay(real, 0, 0));
        col.stopped = true;
        std::vector<Frame> frames;
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(col.mu);
            bytes = col.bytes;
        }
        ASSERT_TRUE(Split(bytes, &frames));
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().code, 0xFD);
        std::string h264, audio;
        for (const Frame& f : frames) {
            if (f.code == 0xFD) {
                EXPECT_EQ(f.header[4], 2);
                EXPECT_EQ(f.header[5], 25);
                EXPECT_EQ(f.header[6], 352 / 8);
                EXPECT_EQ(f.header[7], 288 / 8);
                const uint32_t packed = uint32_t(f.header[8]) | uint32_t(f.header[9]) << 8 |
                                        uint32_t(f.header[10]) << 16 | uint32_t(f.header[11]) << 24;
                // Dated at the start of the link, in local time.
                tm t{};
                const time_t ts = before;
                localtime_r(&ts, &t);
                EXPECT_EQ(packed >> 26, uint32_t(t.tm_year - 100));
                EXPECT_EQ((packed >> 22) & 0xF, uint32_t(t.tm_mon + 1));
            }
            if (f.code == 0xF0) {
                EXPECT_EQ(f.header[4], 14); // A-law
                audio += f.payload;
            } else {
                h264 += f.payload;
            }
        }
        std::string sample;
        for (const IndexItem& i : index)
            if (i.channel == deviceChannel && i.kind == 0)
                sample = i.file;
        const std::vector<std::string> ours = FrameMd5OfH264(h264);
        const std::vector<std::string> theirs = FrameMd5OfRecording(sample);
        ASSERT_GT(ours.size(), 5u);
        for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
            EXPECT_EQ(ours[i], theirs[i]) << i;
        const std::string g711 = AudioOfRecording(sample);
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(audio.substr(0, std::min(audio.size(), g711.size())), g711.substr(0, std::min(audio.size(), g711.size())));
        EXPECT_EQ(col.afterStop.load(), 0);
    }
    EXPECT_TRUE(g_api.Orvo_Logout(login));
}

TEST_F(Mursdk, PtzCommandsPassUnchangedInBothModesAndOthersAreRefused)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    PTZ_CTRL_PARAM p{};
    p.p0 = 11;
    p.p4 = 22;
    p.p8 = 33;
    std::vector<int> passed;
    for (int c = 0; c <= 14; ++c)
        passed.push_back(c);
    for (int c = 39; c <= 48; ++c)
        passed.push_back(c);
    size_t expected = g_device->PtzLog().size();
    for (int mode : {0, 1}) {
        for (int c : passed) {
            p.stop = uint8_t(c & 1);
            ASSERT_TRUE(g_api.Orvo_SendPtzCtrl(login, 2, c, &p, nullptr, mode, false)) << c;
            const auto log = g_device->PtzLog();
            ASSERT_EQ(log.size(), ++expected);
            const auto& call = log.back();
            EXPECT_EQ(call.channel, 2);
            EXPECT_EQ(call.command, c);
            EXPECT_EQ(call.p1, 22); // (p4, p0, p8)
            EXPECT_EQ(call.p2, 11);
            EXPECT_EQ(call.p3, 33);
            EXPECT_EQ(call.stop, c & 1);
        }
        for (int c : {-1, 15, 31, 32, 33, 34, 35, 38, 49, 52, 53, 100})
            EXPECT_FALSE(g_api.Orvo_SendPtzCtrl(login, 2, c, &p, nullptr, mode, false)) << c;
        EXPECT_EQ(g_device->PtzLog().size(), expected);
    }
    // A command the device refuses is false too.
    EXPECT_FALSE(g_api.Orvo_SendPtzCtrl(login, 9, 0, &p, nullptr, 0, false));
    EXPECT_TRUE(g_api.Orvo_Logout(login));
}

struct QueryResult {
    std::mutex mu;
    std::vector<RECORD_FILE_INFO> items;
    std::atomic<int> calls{0};
    int count = 0;
};

void OnQuery(RECORD_FILE_INFO* items, int count, void* user)
{
    auto* r = static_cast<QueryResult*>(user);
    {
        std::lock_guard<std::mutex> lock(r->mu);
        r->count = count;
        if (count > 0)
            r->items.assign(items, items + count);
    }
    ++r->calls; // last: the test may drop the result as soon as it sees it
}

TEST_F(Mursdk, RecordSearchMatchesTheIndexInTwoTimeZones)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const std::vector<IndexItem> index = ReadIndexFile();
    for (const char* tz : {"UTC", "XST-8"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        for (int kind : {0xFF, 1, 4}) {
            RECORD_QUERY_PARAM q{};
            q.login = login;
            q.channel = 21;
            q.queryChannel = 1;
            q.startTime = int32_t(index.front().start - 100000);
            q.endTime = int32_t(index.back().end + 100000);
            q.recordKind = kind;
            q.maxItems = 50;
            QueryResult res;
            ASSERT_EQ(g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &res), 0);
            ASSERT_TRUE(WaitUntil([&] { return res.calls.load() == 1; }, std::chrono::seconds(6)));
            std::vector<IndexItem> want;
            for (const IndexItem& i : index)
                if (i.channel == 1 && (kind == 0xFF || kind == i.kind))
                    want.push_back(i);
            std::lock_guard<std::mutex> lock(res.mu);
            ASSERT_EQ(res.count, int(want.size()));
            for (size_t k = 0; k < want.size(); ++k) {
                const RECORD_FILE_INFO& it = res.items[k];
                EXPECT_EQ(it.channel, 21);
                EXPECT_EQ(it.deviceChannel, 1);
                EXPECT_EQ(it.otherKind, want[k].kind == 4 ? 1 : 0);
                EXPECT_EQ(it.recordType, want[k].kind == 4 ? 0 : want[k].kind);
                EXPECT_EQ(it.startTime, int32_t(want[k].start));
                EXPECT_EQ(it.endTime, int32_t(want[k].end));
                EXPECT_EQ(it.size, uint32_t((want[k].size + 1023) / 1024));
                EXPECT_EQ(std::string(it.fileName), Basename(want[k].file));
            }
        }
    }
    setenv("TZ", "UTC", 1);
    tzset();

    // More items than maxItems: clamped.
    RECORD_QUERY_PARAM q{};
    q.login = login;
    q.queryChannel = 0;
    q.startTime = 0;
    q.endTime = 0x7FFFFFFF;
    q.recordKind = 0xFF;
    q.maxItems = 2;
    QueryResult few;
    ASSERT_EQ(g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &few), 0);
    ASSERT_TRUE(WaitUntil([&] { return few.calls.load() == 1; }, std::chrono::seconds(6)));
    EXPECT_EQ(few.count, 2);

    // A device that does not answer: one callback with -1; a second query
    // meanwhile is refused and never called back.
    g_device->Stall(true);
    QueryResult failed, refused;
    ASSERT_EQ(g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &failed), 0);
    EXPECT_EQ(g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &refused), -1);
    ASSERT_TRUE(WaitUntil([&] { return failed.calls.load() == 1; }, std::chrono::seconds(8)));
    g_device->Stall(false);
    EXPECT_EQ(failed.count, -1);
    // Positive control for the refused one: the next query runs and calls back.
    QueryResult after;
    ASSERT_TRUE(WaitUntil([&] { return g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &after) == 0; },
                          std::chrono::seconds(3)));
    ASSERT_TRUE(WaitUntil([&] { return after.calls.load() == 1; }, std::chrono::seconds(6)));
    EXPECT_EQ(refused.calls.load(), 0);
    g_api.Orvo_Logout(login);
}

RECORD_FILE_INFO ItemOf(const IndexItem& i)
{
    RECORD_FILE_INFO item{};
    item.deviceChannel = uint8_t(i.channel);
    item.otherKind = i.kind == 4 ? 1 : 0;
    item.startTime = int32_t(i.start);
    item.endTime = int32_t(i.end);
    std::snprintf(item.fileName, sizeof item.fileName, "%s", Basename(i.file).c_str());
    item.size = uint32_t((i.size + 1023) / 1024);
    return item;
}

TEST_F(Mursdk, PlaybackByFileAndTimeWithPauseAndNoPositions)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const std::vector<IndexItem> index = ReadIndexFile();
    const IndexItem& rec = index[1]; // channel 0, alarm recording
    for (int byTime : {0, 1}) {
        SCOPED_TRACE(byTime);
        Collector col;
        const RECORD_FILE_INFO item = ItemOf(rec);
        RECORD_FILE_INFO copy = item;
        const int h = byTime ? g_api.Orvo_PlaybackByTime(login, rec.channel, rec.start, rec.end, &OnPosition,
                                                         &OnData, &col)
                             : g_api.Orvo_PlaybackByRecordFile(login, 0, &copy, &OnPosition, &OnData, &col);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(WaitUntil([&] { return col.size.load() > 20000; }, std::chrono::seconds(10)));
        ASSERT_TRUE(g_api.Orvo_PausePlayback(h, 0, 0, true));
        EXPECT_EQ(g_device->PausedStreams(), 1);
        ASSERT_TRUE(g_api.Orvo_PausePlayback(h, 0, 0, false));
        EXPECT_EQ(g_device->PausedStreams(), 0);
        // The whole recording arrives: its frames match the source.
        const size_t want = size_t(rec.size) * 9 / 10;
        ASSERT_TRUE(WaitUntil([&] { return col.size.load() > want; }, std::chrono::seconds(15)));
        const std::vector<std::string> theirs = FrameMd5OfRecording(rec.file);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(col.mu);
            std::vector<Frame> frames;
            Split(col.bytes, &frames);
            return std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.code != 0xF0; }) ==
                   std::ptrdiff_t(theirs.size());
        }, std::chrono::seconds(15)));
        ASSERT_TRUE(g_api.Orvo_StopPlayback(h, 0, 0));
        col.stopped = true;
        std::vector<Frame> frames;
        ASSERT_TRUE(Split(col.bytes, &frames));
        std::string h264;
        for (const Frame& f : frames)
            if (f.code != 0xF0)
                h264 += f.payload;
        EXPECT_EQ(FrameMd5OfH264(h264), theirs);
        EXPECT_TRUE(col.positions.empty()); // playbacks report no position
        EXPECT_EQ(col.afterStop.load(), 0);
    }
    EXPECT_FALSE(g_api.Orvo_StopPlayback(0, 0, 0));
    // A file the device does not have.
    RECORD_FILE_INFO missing = ItemOf(rec);
    std::snprintf(missing.fileName, sizeof missing.fileName, "nope.mkv");
    Collector col;
    EXPECT_EQ(g_api.Orvo_PlaybackByRecordFile(login, 0, &missing, &OnPosition, &OnData, &col), 0);
    g_api.Orvo_Logout(login);
}

// By time the device plays the span asked for, from the key frame at or
// before its start to the one at or after its end, and then ends.
TEST_F(Mursdk, PlaybackByTimePlaysTheRequestedSpan)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const IndexItem rec = ReadIndexFile()[0]; // channel 0, 4 s, a key frame every second
    ASSERT_GE(rec.end - rec.start, 4);
    struct Case {
        int64_t from, to;     // seconds from the recording's start
        size_t first, count;  // its pictures that play
    };
    const size_t all = size_t(rec.end - rec.start) * 25;
    const Case cases[] = {{1, 3, 25, 50}, {-60, 1, 0, 25}, {2, 60, 50, all - 50}};
    const std::vector<std::string> theirs = FrameMd5OfRecording(rec.file);
    ASSERT_EQ(theirs.size(), all);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        Collector col;
        const int h = g_api.Orvo_PlaybackByTime(login, rec.channel, time_t(rec.start + c.from),
                                                time_t(rec.start + c.to), &OnPosition, &OnData, &col);
        ASSERT_GT(h, 0);
        auto pictures = [&] {
            std::lock_guard<std::mutex> lock(col.mu);
            std::vector<Frame> frames;
            Split(col.bytes, &frames);
            return size_t(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.code != 0xF0; }));
        };
        // The device sends the span and its end; then the pictures are in.
        ASSERT_TRUE(WaitUntil([&] { return g_device->EndedStreams() == 1; }, std::chrono::seconds(15)));
        ASSERT_TRUE(WaitUntil([&] { return pictures() >= c.count; }, std::chrono::seconds(15))) << pictures();
        ASSERT_TRUE(g_api.Orvo_StopPlayback(h, 0, 0));
        col.stopped = true;
        std::vector<Frame> frames;
        ASSERT_TRUE(Split(col.bytes, &frames));
        std::string h264;
        for (const Frame& f : frames)
            if (f.code != 0xF0)
                h264 += f.payload;
        EXPECT_EQ(FrameMd5OfH264(h264), std::vector<std::string>(theirs.begin() + std::ptrdiff_t(c.first),
                                                                  theirs.begin() + std::ptrdiff_t(c.first + c.count)));
    }
    g_api.Orvo_Logout(login);
}

TEST_F(Mursdk, SeekReachesTheDeviceInKilobytes)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const IndexItem rec = ReadIndexFile()[0];
    RECORD_FILE_INFO item = ItemOf(rec);
    Collector col;
    const int h = g_api.Orvo_PlaybackByRecordFile(login, 0, &item, &OnPosition, &OnData, &col);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(g_api.Orvo_SeekPlayBack(h, -1, int(item.size / 2), 0, 0));
    const auto seeks = g_device->SeekLog();
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks.back(), std::make_pair(-1, int(item.size / 2)));
    EXPECT_TRUE(g_api.Orvo_StopPlayback(h, 0, 0));
    EXPECT_FALSE(g_api.Orvo_SeekPlayBack(h, -1, 1, 0, 0)); // stopped
    g_api.Orvo_Logout(login);
}

TEST_F(Mursdk, DownloadsWriteTheRecordingAndThePicture)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    const std::vector<IndexItem> index = ReadIndexFile();
    TempDir out;
    {
        const IndexItem& rec = index[0];
        RECORD_FILE_INFO item = ItemOf(rec);
        Collector col;
        const std::string path = out.file("video.bin");
        const int h = g_api.Orvo_DownLoadByRecordFile(login, 0, &item, path.c_str(), &OnPosition, &col);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(col.mu);
            return !col.positions.empty() && col.positions.back() == ORVO_PLAY_POS_FINISHED;
        }, std::chrono::seconds(20)));
        // The end is reported after the last byte is on disk.
        const std::string file = ReadFile(path);
        ASSERT_TRUE(g_api.Orvo_StopDownLoad(h, 0, 0));
        EXPECT_EQ(ReadFile(path), file);
        {
            std::lock_guard<std::mutex> lock(col.mu);
            for (size_t i = 1; i + 1 < col.positions.size(); ++i)
                EXPECT_LE(col.positions[i - 1], col.positions[i]);
            EXPECT_EQ(std::count(col.positions.begin(), col.positions.end(), ORVO_PLAY_POS_FINISHED), 1);
        }
        std::vector<Frame> frames;
        ASSERT_TRUE(Split(file, &frames));
        std::string h264;
        size_t video = 0;
        for (const Frame& f : frames)
            if (f.code != 0xF0) {
                h264 += f.payload;
                ++video;
            }
        EXPECT_EQ(video, size_t(rec.end - rec.start) * 25);
        EXPECT_EQ(FrameMd5OfH264(h264), FrameMd5OfRecording(rec.file));
    }
    {
        const IndexItem* pic = nullptr;
        for (const IndexItem& i : index)
            if (i.kind == 4)
                pic = &i;
        ASSERT_NE(pic, nullptr);
        RECORD_FILE_INFO item = ItemOf(*pic);
        Collector col;
        const std::string path = out.file("pic.jpg");
        const int h = g_api.Orvo_DownLoadByRecordFile(login, 0, &item, path.c_str(), &OnPosition, &col);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(col.mu);
            return !col.positions.empty() && col.positions.back() == ORVO_PLAY_POS_FINISHED;
        }, std::chrono::seconds(10)));
        EXPECT_EQ(ReadFile(path), ReadFile(pic->file));
        EXPECT_TRUE(g_api.Orvo_StopDownLoad(h, 0, 0));
    }
    // Paths that cannot be opened or do not fit fail the start.
    RECORD_FILE_INFO item = ItemOf(index[0]);
    Collector col;
    EXPECT_EQ(g_api.Orvo_DownLoadByRecordFile(login, 0, &item, out.file("no/such/dir.bin").c_str(), &OnPosition,
                                              &col), 0);
    const std::string longPath = out.path() + "/" + std::string(300, 'x');
    EXPECT_EQ(g_api.Orvo_DownLoadByRecordFile(login, 0, &item, longPath.c_str(), &OnPosition, &col), 0);
    g_api.Orvo_Logout(login);
}

TEST_F(Mursdk, DownloadToAFullDiskReportsOnceAndStops)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const int login = Login();
    ASSERT_GT(login, 0);
    RECORD_FILE_INFO item = ItemOf(ReadIndexFile()[0]);
    Collector col;
    const int h = g_api.Orvo_DownLoadByRecordFile(login, 0, &item, "/dev/full", &OnPosition, &col);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(col.mu);
        return !col.positions.empty();
    }, std::chrono::seconds(10)));
    // Positive control: the stream goes on at the device until stopped.
    const int active = g_device->ActiveStreams();
    EXPECT_GE(active, 1);
    ASSERT_TRUE(g_api.Orvo_StopDownLoad(h, 0, 0));
    std::lock_guard<std::mutex> lock(col.mu);
    EXPECT_EQ(col.positions, (std::vector<unsigned>{ORVO_PLAY_POS_DISK_FULL}));
    g_api.Orvo_Logout(login);
}

struct TalkSink {
    std::mutex mu;
    std::string frames;
    std::atomic<size_t> size{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
};

void OnTalk(int, char* buffer, int length, uint8_t, void* user)
{
    auto* t = static_cast<TalkSink*>(user);
    if (t->stopped)
        ++t->afterStop;
    std::lock_guard<std::mutex> lock(t->mu);
    t->frames.append(buffer, size_t(length));
    t->size = t->frames.size();
}

TEST_F(Mursdk, TalkFormatsAndAudioBothWays)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    TALK_FORMAT_LIST list{};
    ASSERT_TRUE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_TALK_FORMAT, 0, &list, 0, 0, false));
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.entries[0].encodeType, 1);
    EXPECT_EQ(list.entries[0].word1, 0);
    EXPECT_EQ(list.entries[0].sampleRate, 8000);
    EXPECT_EQ(list.entries[0].word3, 8);
    EXPECT_EQ(list.entries[2].word3, 16);

    CHANNEL_NAME_CONFIG names{};
    ASSERT_TRUE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_CHANNEL_NAME, 0, &names, 0, 0, false));
    EXPECT_EQ(names.entries[3].index, 3);
    EXPECT_STREQ(names.entries[0].name, "Channel 1");
    EXPECT_STREQ(names.entries[3].name, "Channel 4");
    EXPECT_FALSE(g_api.Orvo_GetDevConfig(login, 3, 0, &names, 0, 0, false));
    EXPECT_FALSE(g_api.Orvo_SetDevConfig(login, 1, 0, &names, 0, false));
    EXPECT_FALSE(g_api.Orvo_MakeKeyFrame(login, 0, 0));
    EXPECT_FALSE(g_api.Orvo_SynDeviceTime(login));
    EXPECT_TRUE(g_api.Orvo_PlaybackControl(1, 1, 3));

    for (int entry : {0, 1}) {
        SCOPED_TRACE(entry);
        const std::string law = entry == 0 ? "alaw" : "mulaw";
        TalkSink sink;
        const int talk = g_api.Orvo_StartTalk(login, &list.entries[entry], &OnTalk, &sink);
        ASSERT_GT(talk, 0);
        // Our audio, made by ffmpeg, in F0 frames.
        const CommandResult made = RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
            "sine=frequency=300:sample_rate=8000", "-t", "0.5", "-f", law, "-"});
        ASSERT_EQ(made.exitCode, 0);
        const size_t before = g_device->TalkReceived().size();
        for (size_t off = 0; off < made.output.size(); off += 320) {
            const std::string part = made.output.substr(off, 320);
            std::string frame = {0, 0, 1, char(0xF0), char(entry == 0 ? 14 : 10), 2, char(part.size() & 0xFF),
                                 char(part.size() >> 8)};
            frame += part;
            EXPECT_EQ(g_api.Orvo_SendTalkData(talk, frame.data(), int(frame.size())), int(part.size()));
        }
        ASSERT_TRUE(WaitUntil([&] { return g_device->TalkReceived().size() >= before + made.output.size(); }));
        const std::vector<uint8_t> got = g_device->TalkReceived();
        EXPECT_EQ(std::string(got.begin() + std::ptrdiff_t(before), got.end()), made.output);

        // The device's tone, as F0 frames of the chosen law.
        ASSERT_TRUE(WaitUntil([&] { return sink.size.load() > 2000; }, std::chrono::seconds(5)));
        ASSERT_TRUE(g_api.Orvo_StopTalk(talk, 0));
        sink.stopped = true;
        std::vector<Frame> frames;
        ASSERT_TRUE(Split(sink.frames, &frames));
        std::string payload;
        for (const Frame& f : frames) {
            EXPECT_EQ(f.code, 0xF0);
            EXPECT_EQ(f.header[4], entry == 0 ? 14 : 10);
            payload += f.payload;
        }
        // The device repeats its tone while the talk runs.
        const std::string tone = ReadFile(g_media->file("tone." + law));
        ASSERT_FALSE(tone.empty());
        std::string expected;
        while (expected.size() < payload.size())
            expected += tone;
        EXPECT_TRUE(payload == expected.substr(0, payload.size()));
        EXPECT_EQ(sink.afterStop.load(), 0);
    }
    g_api.Orvo_Logout(login);
}

struct Alarms {
    std::mutex mu;
    std::vector<std::pair<int, std::vector<uint8_t>>> states;
    std::vector<std::array<int, 3>> exceptions;
};

void OnAlarm(int login, int alarmClass, uint8_t* states, int length, void* user)
{
    auto* a = static_cast<Alarms*>(user);
    std::lock_guard<std::mutex> lock(a->mu);
    EXPECT_EQ(alarmClass, 0);
    EXPECT_EQ(length, 32);
    a->states.emplace_back(login, std::vector<uint8_t>(states, states + length));
}

void OnException(int login, int x, int y, void* user)
{
    auto* a = static_cast<Alarms*>(user);
    std::lock_guard<std::mutex> lock(a->mu);
    a->exceptions.push_back({login, x, y});
}

// A device that stops reading while talk audio goes out: the send that
// runs out of time part way ends the link, so the device, reading again,
// finds every message sent whole and then the link's end, never a message
// continued by what was sent next.
TEST_F(Mursdk, TalkSendCutPartWayEndsTheLink)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    TALK_FORMAT_LIST list{};
    ASSERT_TRUE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_TALK_FORMAT, 0, &list, 0, 0, false));
    const int streams = g_device->ActiveStreams();
    TalkSink sink;
    const int talk = g_api.Orvo_StartTalk(login, &list.entries[0], &OnTalk, &sink);
    ASSERT_GT(talk, 0);
    ASSERT_TRUE(WaitUntil([&] { return g_device->ActiveStreams() > streams; }));
    const size_t before = g_device->TalkReceived().size();
    g_device->Stall(true);
    // Raw bytes go as one message each, each far more than one socket send
    // takes once the buffers are full; every message a run of its own.
    constexpr size_t kMessage = 512 << 10;
    std::string sent;
    bool cut = false;
    for (int i = 0; i < 64 && !cut; ++i) {
        std::string chunk(kMessage, char('a' + i % 26));
        if (g_api.Orvo_SendTalkData(talk, chunk.data(), int(chunk.size())) == int(chunk.size()))
            sent += chunk;
        else
            cut = true;
    }
    g_device->Stall(false);
    ASSERT_TRUE(cut) << "the device's buffers never filled";
    std::string next(kMessage, 'Z');
    if (g_api.Orvo_SendTalkData(talk, next.data(), int(next.size())) == int(next.size()))
        sent += next;
    // The device reads on: what was queued arrives, and then the link ends.
    ASSERT_TRUE(WaitUntil([&] { return g_device->TalkReceived().size() >= before + sent.size(); },
                          std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return g_device->ActiveStreams() == streams; }, std::chrono::seconds(20)));
    const std::vector<uint8_t> got = g_device->TalkReceived();
    const std::string received(got.begin() + std::ptrdiff_t(before), got.end());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the device read a message continued by the next";
    g_api.Orvo_Logout(login);
}

// The bounds of a send: the wait for room in the socket, and the wait for
// another message of the link to go out first.
constexpr std::chrono::seconds kSendBound{5};

// Lets the shared device read again however a test ends: calls still
// blocked on it then return and their threads join.
struct ReadingResumed {
    ~ReadingResumed() { g_device->PauseReading(false); }
};

// Sends the host's exceptions to `a` until the test ends, however it ends.
struct ExceptionsCleared {
    explicit ExceptionsCleared(Alarms* a)
    {
        g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&OnException), a);
    }
    ~ExceptionsCleared() { g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr); }
};

// Waits up to `within` for the first exception; then it must be the only
// one, the lost link of `login`.
void ExpectReportedLostOnce(Alarms& a, int login, std::chrono::seconds within, const char* never)
{
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return !a.exceptions.empty();
    }, within)) << never;
    std::lock_guard<std::mutex> lock(a.mu);
    ASSERT_EQ(a.exceptions.size(), 1u);
    EXPECT_EQ(a.exceptions[0][0], login);
    EXPECT_EQ(a.exceptions[0][1], PALLNET_LINK_TIMEOUT);
}

// Talk audio sent as fast as it goes, by default raw bytes of 512 KiB (one
// message each, far more than one socket send takes once the buffers are
// full), to a device that stopped reading: a send soon finds no room and
// stays stuck until something ends it; the sending stops at the first
// failure, or after `count` messages.
class TalkFlood {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMessage = 512 << 10;

    explicit TalkFlood(int talk, size_t message = kMessage, int count = 64)
        : sender_(std::async(std::launch::async, [this, talk, message, count] { Run(talk, message, count); }))
    {
    }

    // How long the send under way has run (zero when none runs).
    Clock::duration StuckFor() const
    {
        const int64_t since = sendingSince_;
        return since == 0 ? Clock::duration{} : Clock::now() - Clock::time_point(Clock::duration(since));
    }
    bool Ended(Clock::duration within) { return sender_.wait_for(within) == std::future_status::ready; }
    // After Ended: what went out whole, when the failed send began and returned.
    const std::string& Sent() const { return sent_; }
    Clock::time_point FailedSendStart() const { return failedStart_; }
    Clock::time_point FailedSendEnd() const { return failedEnd_; }

private:
    void Run(int talk, size_t message, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::string chunk(message, char('a' + i % 26));
            const auto start = Clock::now();
            sendingSince_ = start.time_since_epoch().count();
            const bool whole = g_api.Orvo_SendTalkData(talk, chunk.data(), int(chunk.size())) == int(chunk.size());
            sendingSince_ = 0;
            if (!whole) {
                failedStart_ = start;
                failedEnd_ = Clock::now();
                return;
            }
            sent_ += chunk;
        }
    }

    std::atomic<int64_t> sendingSince_{0}; // steady clock ns, 0: no send runs
    std::string sent_;
    Clock::time_point failedStart_{}, failedEnd_{};
    std::future<void> sender_; // last: joined before the rest goes
};

// Starts channel 0's live stream of `login` into `live` and a talk with the
// device's first format into `sink`, and waits for the first live data;
// false, with the failed step reported, when one failed.
bool StartLiveAndTalk(int login, Collector& live, TalkSink& sink, int* real, int* talk)
{
    TALK_FORMAT_LIST list{};
    if (!g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_TALK_FORMAT, 0, &list, 0, 0, false)) {
        ADD_FAILURE() << "no talk formats";
        return false;
    }
    *real = g_api.Orvo_StartRealPlay(login, 0, 0, 0, &OnData, &live);
    *talk = g_api.Orvo_StartTalk(login, &list.entries[0], &OnTalk, &sink);
    if (*real <= 0 || *talk <= 0 || !WaitUntil([&] { return live.size.load() > 0; }, std::chrono::seconds(10))) {
        ADD_FAILURE() << "live " << *real << ", talk " << *talk << ", live data " << live.size.load();
        return false;
    }
    return true;
}

// A login of the shared device streaming channel 0 and talking, its
// exceptions collected in `alarms`; all of it ends with the test.
struct StreamingLogin {
    // False, with the failed step reported, when one failed.
    bool Start(int l)
    {
        login = l;
        return login > 0 && StartLiveAndTalk(login, live, sink, &real, &talk);
    }
    ~StreamingLogin()
    {
        if (real > 0)
            g_api.Orvo_StopRealPlay(real, 0, 0);
        if (talk > 0)
            g_api.Orvo_StopTalk(talk, 0);
        if (login > 0)
            g_api.Orvo_Logout(login);
    }

    Alarms alarms;
    ExceptionsCleared cleared{&alarms};
    int login = 0, real = 0, talk = 0;
    Collector live;
    TalkSink sink;
};

// A talk send stuck on a device that stopped reading while its live stream
// goes on: the link keeps receiving, a second sender gives up within the
// bound, and once the stuck send ends the link's sending at its time limit
// the login is reported lost within the dead-link time although the device
// never stops sending; calls on it fail at once. The device, reading again,
// finds every message sent whole and then the link's end.
TEST_F(Mursdk, DeviceThatStopsReadingMidMessageKeepsTheLinkReceivingAndIsReportedLost)
{
    using Clock = std::chrono::steady_clock;
    StreamingLogin s;
    ASSERT_TRUE(s.Start(Login()));
    const int login = s.login, talk = s.talk;
    const Collector& live = s.live;
    const size_t before = g_device->TalkReceived().size();

    ReadingResumed resumed;
    g_device->PauseReading(true);
    TalkFlood flood(talk);
    ASSERT_TRUE(WaitUntil([&] { return flood.StuckFor() > std::chrono::seconds(1); }, std::chrono::seconds(60)))
        << "the device's buffers never filled";
    const auto stuckSince = Clock::now() - flood.StuckFor();

    std::string frame = {0, 0, 1, char(0xF0), 14, 2, char(160), 0};
    frame.resize(8 + 160, char(0xD5));
    const auto secondStart = Clock::now();
    auto second = std::async(std::launch::async, [&] {
        const int r = g_api.Orvo_SendTalkData(talk, frame.data(), int(frame.size()));
        return std::make_pair(r, Clock::now());
    });
    const size_t liveAtStuck = live.size.load();
    EXPECT_TRUE(WaitUntil([&] { return flood.StuckFor() > Clock::duration{} && live.size.load() > liveAtStuck + 20000; },
                          std::chrono::seconds(2)))
        << "the link stopped receiving while a send found no room";

    ASSERT_TRUE(second.wait_for(kSendBound + std::chrono::seconds(3)) == std::future_status::ready)
        << "a second sender waited past the bound behind a send that found no room";
    const auto [secondResult, secondEnd] = second.get();
    EXPECT_NE(secondResult, int(frame.size()));
    EXPECT_LT(secondEnd - secondStart, kSendBound + std::chrono::seconds(1));
    ASSERT_TRUE(flood.Ended(kSendBound + std::chrono::seconds(3))) << "a send that found no room never returned";
    EXPECT_LT(flood.FailedSendEnd() - stuckSince, kSendBound + std::chrono::seconds(2));

    // The device goes on sending after the cut; the login is lost all the same.
    const size_t liveAtCut = live.size.load();
    ASSERT_NO_FATAL_FAILURE(ExpectReportedLostOnce(s.alarms, login, std::chrono::seconds(8),
                                                   "a login that can send no more was never reported lost"));
    const auto reportedAfter = Clock::now() - flood.FailedSendEnd();
    EXPECT_LT(reportedAfter, std::chrono::seconds(3 + 2)); // the dead-link time the plug-in sets, and slack
    EXPECT_GT(live.size.load(), liveAtCut) << "the device stopped sending after the cut";
    const auto callStart = Clock::now();
    CHANNEL_NAME_CONFIG names{};
    EXPECT_FALSE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_CHANNEL_NAME, 0, &names, 0, 0, false));
    EXPECT_LT(Clock::now() - callStart, std::chrono::milliseconds(500)) << "a call on the lost login waited";

    g_device->PauseReading(false);
    const std::string& sent = flood.Sent();
    ASSERT_TRUE(WaitUntil([&] { return g_device->TalkReceived().size() >= before + sent.size(); },
                          std::chrono::seconds(20)));
    const std::vector<uint8_t> got = g_device->TalkReceived();
    const std::string received(got.begin() + std::ptrdiff_t(before), got.end());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the device read a message continued by the next";
}

// A device that stops reading between two messages and streams on: talk
// audio in messages of 1 KiB, whole ones back to back, fills the link's
// buffers until a message finds no room at all. Getting no byte out within
// its limit ends the link as a cut does: the login is reported lost within
// the dead-link time although the device never stops sending, where before
// every later request would have waited its limit and failed.
TEST_F(Mursdk, DeviceThatStopsReadingBetweenMessagesIsReportedLost)
{
    using Clock = std::chrono::steady_clock;
    StreamingLogin s;
    ASSERT_TRUE(s.Start(Login()));
    const int login = s.login, talk = s.talk;
    const Collector& live = s.live;

    ReadingResumed resumed;
    g_device->PauseReading(true);
    // 20-byte header, 4-byte stream id, 1000 bytes of audio.
    TalkFlood flood(talk, 1000, 1 << 20);
    ASSERT_TRUE(flood.Ended(std::chrono::seconds(60))) << "the device's buffers never filled";
    const size_t liveAtFail = live.size.load();
    ASSERT_NO_FATAL_FAILURE(ExpectReportedLostOnce(s.alarms, login, std::chrono::seconds(3 + 5),
                                                   "a login whose device takes nothing more was never reported lost"));
    EXPECT_LT(Clock::now() - flood.FailedSendEnd(), std::chrono::seconds(3 + 2)); // the plug-in's dead-link time
    EXPECT_GT(live.size.load(), liveAtFail) << "the device stopped sending";
    g_device->PauseReading(false);
}

// Logging out while a talk send is stuck on a device that stopped reading:
// the logout waits its own short limit for the link and then closes it,
// which cuts the stuck send at once instead of waiting out its time limit.
TEST_F(Mursdk, LogoutCutsASendStuckOnADeviceThatStoppedReading)
{
    using Clock = std::chrono::steady_clock;
    const int login = Login();
    ASSERT_GT(login, 0);
    TALK_FORMAT_LIST list{};
    ASSERT_TRUE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_TALK_FORMAT, 0, &list, 0, 0, false));
    TalkSink sink;
    const int talk = g_api.Orvo_StartTalk(login, &list.entries[0], &OnTalk, &sink);
    ASSERT_GT(talk, 0);
    // Pallnet's own logout, the call the plug-in's logout ends with, timed
    // without the plug-in's alarm unsubscription before it.
    void* pallnet = dlopen((RuntimeDir() + "/libPallnet.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(pallnet, nullptr);
    auto logout = reinterpret_cast<PFN_Pallnet_Logout>(dlsym(pallnet, "Pallnet_Logout"));
    ASSERT_NE(logout, nullptr);

    ReadingResumed resumed;
    g_device->PauseReading(true);
    TalkFlood flood(talk);
    ASSERT_TRUE(WaitUntil([&] { return flood.StuckFor() > std::chrono::seconds(1); }, std::chrono::seconds(60)))
        << "the device's buffers never filled";
    const auto start = Clock::now();
    EXPECT_EQ(logout(login), 1);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500))
        << "logout took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms behind a stuck send";
    ASSERT_TRUE(flood.Ended(std::chrono::seconds(1))) << "the stuck send outlived the logout";
    EXPECT_LT(flood.FailedSendEnd() - flood.FailedSendStart(), kSendBound)
        << "the stuck send ran to its own time limit";
    g_api.Orvo_StopTalk(talk, 0);
    g_api.Orvo_Logout(login);
    dlclose(pallnet);
}

TEST_F(Mursdk, AlarmsAndABrokenLink)
{
    Alarms a, other;
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&OnAlarm), &a);
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&OnException), &a);
    for (int kind : {1, 2, 4})
        g_api.Orvo_SetMessageCallback(kind, reinterpret_cast<void*>(&OnAlarm), &other);
    const int login = Login();
    ASSERT_GT(login, 0);
    std::vector<uint8_t> shortMsg = {1, 0, 1, 1};
    std::vector<uint8_t> longMsg(40);
    for (size_t i = 0; i < longMsg.size(); ++i)
        longMsg[i] = uint8_t(i + 1);
    g_device->RaiseAlarm(7, shortMsg);
    g_device->RaiseAlarm(8, longMsg);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return a.states.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(a.mu);
        std::vector<uint8_t> padded(32, 0);
        std::copy(shortMsg.begin(), shortMsg.end(), padded.begin());
        EXPECT_EQ(a.states[0], std::make_pair(login, padded));
        EXPECT_EQ(a.states[1].second, std::vector<uint8_t>(longMsg.begin(), longMsg.begin() + 32));
    }
    EXPECT_TRUE(other.states.empty());

    g_device->DropLinks();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return !a.exceptions.empty();
    }));
    // A second login, dropped by silence: noticed by the keep-alive.
    const int second = Login();
    ASSERT_GT(second, 0);
    g_device->Stall(true);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return a.exceptions.size() >= 2;
    }, std::chrono::seconds(8)));
    g_device->Stall(false);
    {
        std::lock_guard<std::mutex> lock(a.mu);
        ASSERT_EQ(a.exceptions.size(), 2u);
        EXPECT_EQ(a.exceptions[0][0], login);
        EXPECT_EQ(a.exceptions[1][0], second);
        EXPECT_EQ(a.exceptions[1][1], 2); // keep-alive time-out
    }
    // Null clears.
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr);
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
    g_api.Orvo_Logout(login);
    g_api.Orvo_Logout(second);
}

// Bad device input through the plug-in: a clear failure or a recovery, no
// hang beyond the time-outs, no crash.
// A download whose link drops part-way: the exception callback, whole
// frames on disk, never the end mark, and a clean stop.
TEST_F(Mursdk, DownloadCutOffPartWayKeepsWholeFramesAndNeverEnds)
{
    Alarms a;
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&OnException), &a);
    const int login = Login();
    ASSERT_GT(login, 0);
    const IndexItem rec = ReadIndexFile()[0];
    RECORD_FILE_INFO item = ItemOf(rec);
    TempDir out;
    const std::string path = out.file("cut.bin");
    Collector col;
    const int h = g_api.Orvo_DownLoadByRecordFile(login, 0, &item, path.c_str(), &OnPosition, &col);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(col.mu);
        return !col.positions.empty();
    }, std::chrono::seconds(10)));
    // Hold the device still, so the cut falls inside the transfer.
    g_device->Stall(true);
    {
        std::lock_guard<std::mutex> lock(col.mu);
        ASSERT_EQ(std::count(col.positions.begin(), col.positions.end(), ORVO_PLAY_POS_FINISHED), 0)
            << "the download ended before the cut";
    }
    g_device->DropLinks();
    g_device->Stall(false);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return !a.exceptions.empty();
    }, std::chrono::seconds(6)));
    EXPECT_TRUE(g_api.Orvo_StopDownLoad(h, 0, 0));
    col.stopped = true;
    {
        std::lock_guard<std::mutex> lock(col.mu);
        EXPECT_EQ(std::count(col.positions.begin(), col.positions.end(), ORVO_PLAY_POS_FINISHED), 0);
    }
    const std::string file = ReadFile(path);
    EXPECT_GT(file.size(), 0u);
    std::vector<Frame> frames;
    ASSERT_TRUE(Split(file, &frames));
    size_t whole = 0, video = 0;
    for (const Frame& f : frames) {
        whole += f.header.size() + f.payload.size();
        video += f.code != 0xF0;
    }
    EXPECT_EQ(whole, file.size()) << "a torn frame at the end";
    EXPECT_LT(video, size_t(rec.end - rec.start) * 25);
    g_api.Orvo_Logout(login);
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
}

TEST_F(Mursdk, BadDeviceInputFailsCleanly)
{
    using devsim::pallnet::Fault;
    Alarms a;
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&OnException), &a);
    auto exceptions = [&] {
        std::lock_guard<std::mutex> lock(a.mu);
        return a.exceptions.size();
    };
    PTZ_CTRL_PARAM p{};
    struct Case {
        const char* name;
        Fault fault;
        bool ptzResult;
        bool linkLost;
        int reason; // of the exception callback, when lost
    };
    const Case cases[] = {
        {"truncated reply", Fault::Truncated, false, true, 1},
        {"oversized length", Fault::Oversized, false, true, 3},
        {"wrong magic", Fault::WrongMagic, false, true, 3},
        {"unknown kind", Fault::UnknownKind, true, false, 0},
        {"reply to an unknown request", Fault::UnknownRequest, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int login = Login();
        ASSERT_GT(login, 0);
        const size_t before = exceptions();
        g_device->SetFault(c.fault);
        EXPECT_EQ(g_api.Orvo_SendPtzCtrl(login, 0, 1, &p, nullptr, 0, false), c.ptzResult);
        if (c.linkLost) {
            ASSERT_TRUE(WaitUntil([&] { return exceptions() == before + 1; }, std::chrono::seconds(6)));
            std::lock_guard<std::mutex> lock(a.mu);
            EXPECT_EQ(a.exceptions.back()[0], login);
            EXPECT_EQ(a.exceptions.back()[1], c.reason);
        } else {
            // The link still works.
            EXPECT_TRUE(g_api.Orvo_SendPtzCtrl(login, 0, 2, &p, nullptr, 0, false));
            EXPECT_EQ(exceptions(), before);
        }
        g_api.Orvo_Logout(login);
        g_device->SetFault(Fault::None);
    }

    const int login = Login();
    ASSERT_GT(login, 0);
    {
        // A count beyond the records sent: the query fails.
        g_device->SetFault(Fault::CountBeyond);
        RECORD_QUERY_PARAM q{};
        q.login = login;
        q.startTime = 0;
        q.endTime = 0x7FFFFFFF;
        q.recordKind = 0xFF;
        q.maxItems = 50;
        QueryResult res;
        ASSERT_EQ(g_api.Orvo_QueryRecrodFile(&q, &OnQuery, &res), 0);
        ASSERT_TRUE(WaitUntil([&] { return res.calls.load() == 1; }, std::chrono::seconds(6)));
        EXPECT_EQ(res.count, -1);
        g_device->SetFault(Fault::None);
    }
    {
        // Garbage in a stream: frames are dropped, the stream recovers.
        Collector col;
        const int real = g_api.Orvo_StartRealPlay(login, 1, 0, 0, &OnData, &col);
        ASSERT_GT(real, 0);
        ASSERT_TRUE(WaitUntil([&] { return col.size.load() > 10000; }, std::chrono::seconds(10)));
        g_device->SetFault(Fault::Garbage);
        const size_t mark = col.size.load();
        ASSERT_TRUE(WaitUntil([&] { return col.size.load() > mark + 100000; }, std::chrono::seconds(10)));
        ASSERT_TRUE(g_api.Orvo_StopRealPlay(real, 0, 0));
        std::vector<Frame> frames;
        std::lock_guard<std::mutex> lock(col.mu);
        EXPECT_TRUE(Split(col.bytes, &frames));
    }
    {
        // A download meeting a silent device fails its start (0, no file
        // left); the link dropped in the middle of a live stream: the
        // exception callback once, and the stop still returns.
        Collector live, download;
        const int real = g_api.Orvo_StartRealPlay(login, 0, 0, 0, &OnData, &live);
        ASSERT_GT(real, 0);
        RECORD_FILE_INFO item = ItemOf(ReadIndexFile()[3]);
        TempDir out;
        g_device->Stall(true);
        const int before = int(exceptions());
        const int dl = g_api.Orvo_DownLoadByRecordFile(login, 0, &item, out.file("d.bin").c_str(), &OnPosition,
                                                       &download);
        g_device->Stall(false);
        EXPECT_EQ(dl, 0);
        EXPECT_NE(access(out.file("d.bin").c_str(), F_OK), 0);
        g_device->DropLinks();
        ASSERT_TRUE(WaitUntil([&] { return int(exceptions()) == before + 1; }, std::chrono::seconds(6)));
        g_api.Orvo_StopRealPlay(real, 0, 0);
        if (dl > 0)
            g_api.Orvo_StopDownLoad(dl, 0, 0);
        live.stopped = true;
        download.stopped = true;
        std::lock_guard<std::mutex> lock(download.mu);
        EXPECT_EQ(std::count(download.positions.begin(), download.positions.end(), ORVO_PLAY_POS_FINISHED), 0);
    }
    g_api.Orvo_Logout(login);
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
}

TEST_F(Mursdk, LanSearchListsTheDevicesOnLoopback)
{
    devsim::pallnet::Config config;
    config.typeText = "IPC-NVR";
    config.mac = "AA:BB:CC:DD:EE:FF";
    devsim::pallnet::Device second(config);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    const std::string targets = "127.0.0.1:" + std::to_string(g_device->SearchPort()) + ",127.0.0.1:" +
                                std::to_string(second.SearchPort());
    setenv("PALLNET_SEARCH_TARGETS", targets.c_str(), 1);
    std::vector<SEARCH_DEVICE_INFO> items(ORVO_SEARCH_MAX_ITEMS);
    int count = -5;
    ASSERT_TRUE(g_api.Orvo_SearchDevice(items.data(), &count, 100));
    ASSERT_EQ(count, 2);
    std::set<int> ports;
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(items[size_t(i)].address, "127.0.0.1");
        EXPECT_STREQ(items[size_t(i)].address2, "127.0.0.1");
        EXPECT_EQ(items[size_t(i)].fac, 3);
        ports.insert(items[size_t(i)].port);
        if (items[size_t(i)].port == second.Port()) {
            EXPECT_EQ(items[size_t(i)].deviceClass, ORVO_DEVICE_CLASS_IP_CAMERA);
            EXPECT_STREQ(items[size_t(i)].mac, "AA:BB:CC:DD:EE:FF");
        } else {
            EXPECT_EQ(items[size_t(i)].deviceClass, ORVO_DEVICE_CLASS_NVS_NVR);
        }
    }
    EXPECT_EQ(ports, (std::set<int>{g_device->Port(), second.Port()}));
    second.Stop();

    // Nobody answers: false, count unchanged.
    const std::string silent = "127.0.0.1:" + std::to_string(FreeTcpPort());
    setenv("PALLNET_SEARCH_TARGETS", silent.c_str(), 1);
    count = -5;
    EXPECT_FALSE(g_api.Orvo_SearchDevice(items.data(), &count, 100));
    EXPECT_EQ(count, -5);
    unsetenv("PALLNET_SEARCH_TARGETS");
}

} // namespace

// Uninit while a login, stream starts and configuration calls run: the
// manager's streams stop at once (none calls the host once it returned) and
// its logins are logged out, the device library stays up until the last
// running call returned, and a plug-in initialised again meanwhile keeps playing when the
// old manager ends.
TEST_F(Mursdk, UnInitUnderRunningCallsThenInitAgainAndPlay)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    Collector old;
    ASSERT_GT(g_api.Orvo_StartRealPlay(login, 0, 0, 0, &OnData, &old), 0);
    // Positive control: the old manager's stream does call the host.
    ASSERT_TRUE(WaitUntil([&] { return old.size.load() > 0; }, std::chrono::seconds(10)));

    // A login of the test's own through the very library the plug-in opened:
    // the library's release would end it.
    void* pallnet = dlopen((RuntimeDir() + "/libPallnet.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(pallnet, nullptr);
    auto getConfig = reinterpret_cast<PFN_Pallnet_GetConfig>(dlsym(pallnet, "Pallnet_GetConfig"));
    auto pallnetLogin = reinterpret_cast<PFN_Pallnet_Login>(dlsym(pallnet, "Pallnet_Login"));
    auto pallnetLogout = reinterpret_cast<PFN_Pallnet_Logout>(dlsym(pallnet, "Pallnet_Logout"));
    ASSERT_TRUE(getConfig && pallnetLogin && pallnetLogout);
    std::vector<uint8_t> record(PALLNET_DEVICE_RECORD_SIZE);
    int loginError = 0;
    const int probe = pallnetLogin("127.0.0.1", g_device->Port(), "admin", "12345", record.data(), &loginError);
    ASSERT_GT(probe, 0) << loginError;

    SilentPeer silent;
    std::jthread slowLogin = LoginThatHangs(silent);
    std::atomic<bool> stop{false};
    std::thread starts([&] {
        Collector c;
        while (!stop) {
            const int real = g_api.Orvo_StartRealPlay(login, 1, 0, 0, &OnData, &c);
            if (real > 0)
                g_api.Orvo_StopRealPlay(real, 0, 0);
        }
    });
    std::thread configs([&] {
        CHANNEL_NAME_CONFIG names{};
        while (!stop)
            g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_CHANNEL_NAME, 0, &names, 0, 0, false);
    });

    g_api.Orvo_UnInitSDK();
    const size_t oldBytes = old.size.load();
    // The library is still up for the calls that run: the test's own login
    // goes on, while the manager's own is logged out.
    std::vector<uint8_t> records(PALLNET_CONFIG_NAMES_SIZE);
    int returned = 0;
    EXPECT_EQ(getConfig(probe, 1, 0, records.data(), int(records.size()), &returned, 2000), 1)
        << "the library was released under running calls";
    EXPECT_EQ(getConfig(login, 1, 0, records.data(), int(records.size()), &returned, 2000), 0)
        << "the old manager's login stayed open after uninit";
    g_api.Orvo_UnInitSDK(); // a second one does nothing
    stop = true;
    starts.join();
    configs.join();

    ASSERT_TRUE(g_api.Orvo_InitSDK(3));
    const int again = Login();
    ASSERT_GT(again, 0);
    Collector fresh;
    ASSERT_GT(g_api.Orvo_StartRealPlay(again, 0, 0, 0, &OnData, &fresh), 0);
    ASSERT_TRUE(WaitUntil([&] { return fresh.size.load() >= 20000; }, std::chrono::seconds(10)));
    EXPECT_EQ(old.size.load(), oldBytes) << "a stream of the old manager called the host after uninit";

    // The old manager ends with its last call; the new one keeps playing.
    silent.Close();
    slowLogin.join();
    const size_t before = fresh.size.load();
    EXPECT_TRUE(WaitUntil([&] { return fresh.size.load() >= before + 20000; }, std::chrono::seconds(10)))
        << "the old manager's end released the library under the new one";
    EXPECT_EQ(old.size.load(), oldBytes);
    EXPECT_TRUE(g_api.Orvo_Logout(again));
    EXPECT_EQ(pallnetLogout(probe), 1);
    dlclose(pallnet);
}

// A talk goes from the library straight to the host. Uninit stops it even
// while a call still holds the old manager (and so the library) up: it
// called the host before, and does not once uninit returned, while a talk of
// the plug-in initialised again delivers.
TEST_F(Mursdk, UnInitStopsTheTalkOfTheOldManager)
{
    const int login = Login();
    ASSERT_GT(login, 0);
    TALK_FORMAT_LIST list{};
    ASSERT_TRUE(g_api.Orvo_GetDevConfig(login, ORVO_CONFIG_TALK_FORMAT, 0, &list, 0, 0, false));
    TalkSink old;
    ASSERT_GT(g_api.Orvo_StartTalk(login, &list.entries[0], &OnTalk, &old), 0);
    // Positive control: the old manager's talk does call the host.
    ASSERT_TRUE(WaitUntil([&] { return old.size.load() > 0; }, std::chrono::seconds(10)));

    SilentPeer silent;
    std::jthread slowLogin = LoginThatHangs(silent);
    g_api.Orvo_UnInitSDK();
    const size_t oldBytes = old.size.load();

    ASSERT_TRUE(g_api.Orvo_InitSDK(3));
    const int again = Login();
    ASSERT_GT(again, 0);
    TalkSink fresh;
    const int talk = g_api.Orvo_StartTalk(again, &list.entries[0], &OnTalk, &fresh);
    ASSERT_GT(talk, 0);
    EXPECT_TRUE(WaitUntil([&] { return fresh.size.load() >= 4000; }, std::chrono::seconds(10)));
    EXPECT_EQ(old.size.load(), oldBytes) << "a talk of the old manager called the host after uninit";
    silent.Close();
    slowLogin.join();
    EXPECT_TRUE(g_api.Orvo_StopTalk(talk, 0));
    EXPECT_TRUE(g_api.Orvo_Logout(again));
}

// Uninit while a call still holds the old manager: nothing of that manager
// reaches the host once uninit returned. The device raises an alarm and
// drops its links afterwards; the plug-in initialised again, logged in to
// the same device, receives both reports for its own login (the positive
// control), while neither the old callbacks nor any report naming the old
// login reach the host.
TEST_F(Mursdk, NothingOfTheOldManagerReachesTheHostAfterUnInit)
{
    Alarms old, fresh;
    const auto install = [](Alarms* a) {
        g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&OnAlarm), a);
        g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&OnException), a);
    };
    const auto naming = [](Alarms& a, int login) {
        std::lock_guard<std::mutex> lock(a.mu);
        return std::count_if(a.states.begin(), a.states.end(), [&](const auto& s) { return s.first == login; }) +
               std::count_if(a.exceptions.begin(), a.exceptions.end(), [&](const auto& e) { return e[0] == login; });
    };
    const auto total = [](Alarms& a) {
        std::lock_guard<std::mutex> lock(a.mu);
        return a.states.size() + a.exceptions.size();
    };
    install(&old);
    const int login = Login();
    ASSERT_GT(login, 0);
    g_device->RaiseAlarm(7, {1});
    ASSERT_TRUE(WaitUntil([&] { return naming(old, login) > 0; }));

    SilentPeer silent;
    std::jthread slowLogin = LoginThatHangs(silent);
    g_api.Orvo_UnInitSDK();
    const size_t oldReports = total(old);
    g_device->RaiseAlarm(7, {1, 1});
    g_device->DropLinks();

    ASSERT_TRUE(g_api.Orvo_InitSDK(3));
    install(&fresh);
    const int again = Login();
    ASSERT_GT(again, 0);
    ASSERT_NE(again, login);
    g_device->RaiseAlarm(7, {1});
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(fresh.mu);
        return std::any_of(fresh.states.begin(), fresh.states.end(), [&](const auto& s) { return s.first == again; });
    }));
    g_device->DropLinks();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(fresh.mu);
        return std::any_of(fresh.exceptions.begin(), fresh.exceptions.end(), [&](const auto& e) { return e[0] == again; });
    }));
    EXPECT_EQ(total(old), oldReports) << "a callback the old manager set was called after uninit";
    EXPECT_EQ(naming(fresh, login), 0) << "a report of the old manager's login reached the host";
    silent.Close();
    slowLogin.join();
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr);
    g_api.Orvo_SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
}

// The login's user name and password fields hold 31 bytes each. One byte
// more is refused, not sent cut: a device holding the cut text would let the
// wrong credential in.
TEST_F(Mursdk, CredentialsFillTheLoginOrAreRefused)
{
    const std::string user(31, 'u'), password(31, 'p');
    devsim::pallnet::Config config;
    config.accounts = {{user, password}};
    devsim::pallnet::Device device(config);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    struct Case {
        std::string user, password;
        bool in;
    };
    const Case cases[] = {
        {user, password, true},
        {user + "u", password, false},
        {user, password + "p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user.size() << " " << c.password.size());
        LOGIN_DEVICE_INFO info{};
        const int login =
            g_api.Orvo_LoginDevice("127.0.0.1", device.Port(), c.user.c_str(), c.password.c_str(), &info, 0);
        EXPECT_EQ(login > 0, c.in);
        if (login > 0)
            EXPECT_TRUE(g_api.Orvo_Logout(login));
    }
}

// 255 in a count of the login record means "not reported": the host's value
// stays, and the log switch tells it (nothing is printed while it is off).
TEST_F(Mursdk, ACountNotReportedKeepsTheHostsValueAndIsToldThroughTheLogSwitch)
{
    devsim::pallnet::Config config;
    config.channels = 255;
    config.alarmIn = 255;
    devsim::pallnet::Device device(config);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        if (on)
            setenv("MURSDK_LOG", "1", 1);
        else
            unsetenv("MURSDK_LOG");
        testing::internal::CaptureStderr();
        LOGIN_DEVICE_INFO info{};
        info.channels = 16;
        info.alarmIn = 8;
        const int login = g_api.Orvo_LoginDevice("127.0.0.1", device.Port(), "admin", "12345", &info, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_GT(login, 0);
        EXPECT_EQ(info.channels, 16);
        EXPECT_EQ(info.alarmIn, 8);
        EXPECT_EQ(info.alarmOut, 2);
        EXPECT_EQ(err, on ? "device does not report its alarm inputs (255)\n"
                            "device does not report its channels (255)\n"
                          : "");
        EXPECT_TRUE(g_api.Orvo_Logout(login));
    }
    unsetenv("MURSDK_LOG");
}
