// The real plug-in host with the three built device plug-ins: a list file
// names them under keys 0, 3 and 6, CSDKManager::LoadAll loads them, and
// through CNetSDK the plug-ins of keys 0 and 3 log in to simulated devices of
// their families and deliver live video in the common frame format.
#include "media/netsdk.h"
#include "base/translatedbox.h"
#include "media/sdkmanager.h"

#include "devsim/pallnet_device.h"
#include "devsim/quorlib_device.h"
#include "line_client.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include "../pallnet_media.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace halvex::test;

// Passed to posix_spawn, so the devsim child inherits this process's environment.
extern char** environ;

namespace {

using halvex3test::PreparePallnetMedia;

// Gathers the stream bytes passed to the data callback. Once stopped is set, every later callback
// also increments afterStop, so a test can prove that no data arrived after its stop call
// returned.
struct Collector {
    std::mutex mu;
    std::string bytes;
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};

    // Bytes are still appended after stop. Only the count of such late callbacks is checked.
    static void Data(int, int, char* buffer, int length, void* user)
    {
        auto* c = static_cast<Collector*>(user);
        if (c->stopped)
            ++c->afterStop;
        std::lock_guard<std::mutex> lock(c->mu);
        c->bytes.append(buffer, size_t(length));
    }
    // Returns a copy taken under the lock, so Split parses a stable buffer while callbacks keep
    // appending.
    std::string Snapshot()
    {
        std::lock_guard<std::mutex> lock(mu);
        return bytes;
    }
};

// code is the fourth byte of the start code (0xFD, 0xFC or 0xF0). header holds the frame's header
// bytes, and payload is the length that follows them.
struct Frame {
    uint8_t code;
    std::vector<uint8_t> header;
    size_t payload;
};

uint32_t Le32(const uint8_t* p)
{
    // Little-endian read: the bytes 01 02 00 00 give 0x0201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Splits bytes of the common frame format; false at the first byte that does
// not start a well-formed frame. A trailing partial frame is left.
bool Split(const std::string& text, std::vector<Frame>* frames)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    size_t off = 0;
    // Eight bytes is the shortest header. Fewer remaining bytes are treated as a trailing partial
    // frame.
    while (off + 8 <= text.size()) {
        const uint8_t* p = b + off;
        // Every frame starts 00 00 01. Anything else means the stream is misaligned or corrupt.
        if (p[0] != 0 || p[1] != 0 || p[2] != 1)
            return false;
        size_t header = 8, length = 0;
        // A 0xFD frame has a 16-byte header with its payload length at bytes 12–15. The extra
        // check keeps the Le32 read inside the buffer.
        if (p[3] == 0xFD) {
            if (off + 16 > text.size())
                break;
            header = 16;
            length = Le32(p + 12);
        } else if (p[3] == 0xFC) {
            length = Le32(p + 4);
        } else if (p[3] == 0xF0) {
            length = size_t(p[6]) | size_t(p[7]) << 8;
        } else {
            return false;
        }
        // A payload that is not fully present ends parsing without error. The caller gets the
        // complete frames before it.
        if (off + header + length > text.size())
            break;
        frames->push_back({p[3], std::vector<uint8_t>(p, p + header), length});
        off += header + length;
    }
    return true;
}

class DevicePlugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built plug-ins and the player library must sit in the runtime folder, or every test
        // here fails at once.
        const std::string bin = RuntimeDir();
        for (const char* lib : {"libKELSDK.so", "libMURSDK.so", "libZINSDK.so", "libPlaySDK.so"})
            ASSERT_TRUE(std::filesystem::exists(bin + "/" + lib)) << lib;
        // When CI is "true", a missing ffmpeg is a failure rather than a skip.
        const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
        if (!HasProgram("ffmpeg")) {
            if (ci)
                FAIL() << "ffmpeg missing";
            GTEST_SKIP() << "ffmpeg missing: no recordings for the Pallnet-family device";
        }
        std::string error;
        ASSERT_TRUE(PreparePallnetMedia(&media, &error)) << error;

        // A program folder of its own whose list names the built libraries
        // where they are, by paths relative to its SDK folder.
        const std::string app = root.file("bin");
        const std::string sdk = app + "/SDK";
        std::filesystem::create_directories(sdk);
        // The list names the libraries by paths relative to the SDK folder. This checks that the
        // host resolves relative paths from there.
        const std::string rel = std::filesystem::relative(bin, sdk).string();
        auto net = [&](const std::string& name, int key) {
            const std::string k = std::to_string(key);
            return "    <NetSDKName path=\"" + rel + "/lib" + name + ".so\" fac=\"" + k + "\" Dirpath=\"" + rel +
                   "\" Info=\"" + name + "\" decode=\"0\"/>\n";
        };
        auto play = [&](int key) {
            return "    <PlaySDKName path=\"" + rel + "/libPlaySDK.so\" fac=\"" + std::to_string(key) +
                   "\" Dirpath=\"" + rel + "\"/>\n";
        };
        // The net entries are listed in the order 6, 3, 0. All three play entries point at the
        // same player library, one per key.
        WriteFile(sdk + "/SDKInfo.xml", "<NetSDK>\n  <Total Number=\"3\">\n" + net("ZINSDK", 6) + net("MURSDK", 3) +
                                            net("KELSDK", 0) + "  </Total>\n</NetSDK>\n<PlaySDK>\n  <Total Number=\"3\">\n" +
                                            play(0) + play(3) + play(6) + "  </Total>\n</PlaySDK>\n");
        // Points the host at this temporary program folder, so LoadAll reads the list written
        // above.
        CSDKManager::SetApplicationFolder(QString::fromStdString(app));
        // Warning boxes are recorded instead of shown, so the test can require that loading raised
        // none.
        halvex3::BoxAnswers().warn = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            warnings.push_back(text.toStdString());
        };
    }

    void TearDown() override
    {
        // The plug-ins are released before the devices stop, so no broken
        // link is reported into a finished test.
        CSDKManager::ReleaseInstance();
        // Restores the default box answers and program folder, so the next test starts from a
        // clean host setup.
        halvex3::BoxAnswers() = {};
        CSDKManager::SetApplicationFolder({});
        quor.reset();
        pallnet.reset();
    }

    TempDir root;
    std::string media;
    std::vector<std::string> warnings;
    std::unique_ptr<devsim::quor::Device> quor;
    std::unique_ptr<devsim::pallnet::Device> pallnet;
};

} // namespace

TEST_F(DevicePlugins, HostLoadsThemAndEachLogsInAndStreamsLiveVideo)
{
    devsim::quor::Config quorConfig;
    // The simulated devices are configured in code here. The second test instead starts them as a
    // separate program.
    quorConfig.pace = 4;
    quor = std::make_unique<devsim::quor::Device>(quorConfig);
    devsim::pallnet::Config pallnetConfig;
    pallnetConfig.mediaDir = media;
    pallnetConfig.pace = 4;
    pallnet = std::make_unique<devsim::pallnet::Device>(pallnetConfig);
    std::string error;
    ASSERT_TRUE(quor->Start(&error)) << error;
    ASSERT_TRUE(pallnet->Start(&error)) << error;

    CSDKManager* host = CSDKManager::GetInstance();
    // LoadAll, GetParseResult and IsAllValid must all report success for the list written in
    // SetUp.
    EXPECT_EQ(host->LoadAll(), 0);
    EXPECT_EQ(host->GetParseResult(), 0);
    EXPECT_TRUE(host->IsAllValid());
    EXPECT_TRUE(warnings.empty());
    for (int key : {0, 3, 6}) {
        ASSERT_NE(host->GetNetSDK(key), nullptr) << key;
        EXPECT_EQ(host->GetNetSDK(key)->GetFac(), key);
        // Matches decode="0" in every net entry.
        EXPECT_EQ(host->GetDecodeSDK(key), 0);
        EXPECT_NE(host->GetPlaySDK(key), nullptr) << key;
    }

    struct Case {
        int key;
        uint16_t port;
        int channels; // what the plug-in reports at login (KELSDK: analog + IP)
    };
    // Only keys 0 and 3 log in and stream; key 6 is checked above only for being loaded.
    const Case cases[] = {
        {0, quor->Port(), quorConfig.analogChannels + quorConfig.ipChannels},
        {3, pallnet->Port(), pallnetConfig.channels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        CNetSDK* net = host->GetNetSDK(c.key);
        LOGIN_DEVICE_INFO bad{};
        // A wrong password must give login handle 0.
        EXPECT_EQ(net->LoginDevice("127.0.0.1", c.port, "admin", "wrong", &bad, 0), 0);
        LOGIN_DEVICE_INFO info{};
        const int login = net->LoginDevice("127.0.0.1", c.port, "admin", "12345", &info, 0);
        ASSERT_GT(login, 0);
        EXPECT_EQ(info.channels, c.channels);

        Collector col;
        const time_t before = std::time(nullptr);
        const int real = net->StartRealPlay(login, 1, 0, 0, &Collector::Data, &col);
        ASSERT_GT(real, 0);
        // Waits for two key frames (0xFD), so the stream has run past its first key frame. The
        // result of Split is ignored here because a mid-stream snapshot can end anywhere; the full
        // check comes after the stop.
        ASSERT_TRUE(WaitUntil([&] {
            std::vector<Frame> seen;
            Split(col.Snapshot(), &seen);
            return std::count_if(seen.begin(), seen.end(), [](const Frame& f) { return f.code == 0xFD; }) >= 2;
        }, std::chrono::seconds(15)));
        EXPECT_NE(net->StopRealPlay(real, login, 1), 0);
        // Set only after StopRealPlay returns, so any later callback counts as data after the
        // stop.
        col.stopped = true;
        const time_t after = std::time(nullptr);

        std::vector<Frame> frames;
        ASSERT_TRUE(Split(col.Snapshot(), &frames));
        ASSERT_FALSE(frames.empty());
        int keys = 0, video = 0;
        // 0xF0 frames are skipped; every other frame counts as video. Only key frames (0xFD) carry
        // the 16-byte header checked below.
        for (const Frame& f : frames) {
            if (f.code == 0xF0)
                continue;
            ++video;
            if (f.code != 0xFD)
                continue;
            ++keys;
            EXPECT_EQ(f.header[4], 2);
            EXPECT_EQ(f.header[5], 25);
            // Bytes 6 and 7 hold the picture width and height in 8-pixel units: 352/8 = 44 and
            // 288/8 = 36.
            EXPECT_EQ(f.header[6], 352 / 8);
            EXPECT_EQ(f.header[7], 288 / 8);
            // Local date of the live link (packed: years since 2000 from bit 26, month from bit 22).
            const uint32_t packed = Le32(f.header.data() + 8);
            tm lo{}, hi{};
            localtime_r(&before, &lo);
            localtime_r(&after, &hi);
            // Both ends of the streaming window are accepted, so a year or month change during the
            // test still passes. tm_year−100 gives years since 2000 (124 → 24), and tm_mon+1 gives
            // a 1-based month.
            EXPECT_TRUE(packed >> 26 == uint32_t(lo.tm_year - 100) || packed >> 26 == uint32_t(hi.tm_year - 100));
            EXPECT_TRUE(((packed >> 22) & 0xF) == uint32_t(lo.tm_mon + 1) ||
                        ((packed >> 22) & 0xF) == uint32_t(hi.tm_mon + 1));
        }
        // At least one key frame, plus some non-key video frames.
        EXPECT_GE(keys, 1);
        EXPECT_GT(video, keys);
        net->Logout(login);
        // Read after Logout, so callbacks arriving between the stop and the logout are counted
        // too.
        EXPECT_EQ(col.afterStop.load(), 0) << "stream data after StopRealPlay returned";
    }
}

namespace {

// The devsim program with a control port, its ports read from the lines it
// prints; killed when the test ends.
class DevsimProgram {
public:
    // Port 0 for both the device ports and the control port lets the program choose free ports.
    // They are then read from the lines it prints.
    bool Start(const std::vector<std::string>& extra, std::string* text)
    {
        std::vector<std::string> args = {RuntimeDir() + "/devsim", "--port", "0", "--control", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The argv pointers point into args, which must stay alive until posix_spawn returns.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps the pipe out of other children. The dup2 onto fd 1 in the child yields a
        // descriptor without that flag, so the child's stdout stays open.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, devnull, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(devnull);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            return false;
        }
        bool ended = false;
        // Reads in 100 ms polls until the control line is complete (up to its newline) or the
        // child's stdout closes. The limit is 15 seconds.
        WaitUntil([&] {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t k = ::read(out[0], buf, sizeof buf);
                if (k > 0)
                    text->append(buf, size_t(k));
                else
                    ended = true;
            }
            const size_t at = text->find("control listening");
            return ended || (at != std::string::npos && text->find('\n', at) != std::string::npos);
        }, std::chrono::seconds(15));
        ::close(out[0]);
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            unsigned port = 0, search = 0;
            // Each recognised line sets one port. The search port is parsed so that the format
            // matches, but it is not kept.
            if (std::sscanf(line.c_str(), "devsim quorlib listening on 127.0.0.1:%u search %u", &port, &search) == 2)
                quorPort = uint16_t(port);
            else if (std::sscanf(line.c_str(), "devsim pallnet listening on 127.0.0.1:%u search %u", &port, &search) == 2)
                pallnetPort = uint16_t(port);
            else if (std::sscanf(line.c_str(), "devsim control listening on 127.0.0.1:%u", &port) == 1)
                controlPort = uint16_t(port);
        }
        // All three ports must have been printed and the control connection must succeed.
        // Otherwise the caller gets false together with the text that was read.
        return quorPort && pallnetPort && controlPort && Connect();
    }

    ~DevsimProgram()
    {
        // The control connection is closed before the child is signalled.
        control_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Gives SIGTERM up to 10 seconds. After that, SIGKILL and a blocking waitpid make sure
            // the child is reaped.
            if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }

    // One command line over the control port; its answer line.
    std::string Command(const std::string& line) { return control_ ? control_->Ask(line) : "(not connected)"; }

    // Each port stays 0 until its line is parsed in Start.
    uint16_t quorPort = 0, pallnetPort = 0, controlPort = 0;

private:
    bool Connect()
    {
        control_ = std::make_unique<halvex::test::LineClient>(controlPort);
        return control_->connected();
    }

    // -1 means no child; the destructor signals only a positive pid.
    pid_t pid_ = -1;
    std::unique_ptr<halvex::test::LineClient> control_;
};

// Callback records guarded by mu. queries is atomic and incremented outside the lock, so a waiter
// can poll it without locking.
struct Events {
    std::mutex mu;
    std::vector<std::pair<int, std::vector<uint8_t>>> alarms; // (class, states)
    std::vector<std::pair<int, int>> exceptions;              // (login, what)
    std::vector<RECORD_FILE_INFO> items;
    std::atomic<int> queries{0};
    std::vector<unsigned> positions;

    // Copies length bytes of states, because the buffer belongs to the caller only for the
    // duration of the callback.
    static void Alarm(int, int alarmClass, uint8_t* states, int length, void* user)
    {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(e->mu);
        e->alarms.emplace_back(alarmClass, std::vector<uint8_t>(states, states + length));
    }
    static void Exception(int login, int what, int, void* user)
    {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(e->mu);
        e->exceptions.emplace_back(login, what);
    }
    // Items are kept only when count > 0. queries still counts an empty answer, so a wait on it
    // ends either way.
    static void Query(RECORD_FILE_INFO* items, int count, void* user)
    {
        auto* e = static_cast<Events*>(user);
        {
            std::lock_guard<std::mutex> lock(e->mu);
            if (count > 0)
                e->items.assign(items, items + count);
        }
        ++e->queries;
    }
    static void Position(int, unsigned, unsigned current, void* user)
    {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(e->mu);
        e->positions.push_back(current);
    }
    size_t AlarmCount()
    {
        std::lock_guard<std::mutex> lock(mu);
        return alarms.size();
    }
    // The download is finished when the last position reported is unsigned(-1), the all-ones
    // value.
    bool Ended()
    {
        std::lock_guard<std::mutex> lock(mu);
        return !positions.empty() && positions.back() == unsigned(-1);
    }
};

// Counts frames other than 0xF0, i.e. video pictures. A trailing partial frame is not counted.
size_t Pictures(const std::string& bytes)
{
    std::vector<Frame> frames;
    Split(bytes, &frames);
    return size_t(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.code != 0xF0; }));
}

} // namespace

// The host against the devsim program, steered only through its control
// port: through CNetSDK of keys 0 and 3 a record query, playback of the
// first normal recording, its download, a PTZ command seen at the device, an
// alarm raised at the device and a dropped link.
TEST_F(DevicePlugins, HostQueriesPlaysDownloadsSteersAndHearsTheDevicesOfTheProgram)
{
    DevsimProgram sim;
    std::string text;
    // The same media folder and pace as the in-process test, passed to the program as arguments.
    ASSERT_TRUE(sim.Start({"--pallnet-media", media, "--pallnet-pace", "4", "--quorlib-pace", "4"}, &text)) << text;
    CSDKManager* host = CSDKManager::GetInstance();
    ASSERT_EQ(host->LoadAll(), 0);

    struct Case {
        int key;
        const char* family;
        uint16_t port;
        std::string alarm;        // the command that raises it
        std::vector<uint8_t> seen; // first bytes of the states the alarm callback gets
    };
    // The states buffer must begin with these seven bytes, including the terminating zero.
    const std::vector<uint8_t> motion = {'m', 'o', 't', 'i', 'o', 'n', 0};
    const Case cases[] = {
        {0, "quorlib", sim.quorPort, "quorlib alarm 3 1 1", {0, 0, 0, 1, 0}},
        {3, "pallnet", sim.pallnetPort, "pallnet alarm 3 motion", motion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        CNetSDK* net = host->GetNetSDK(c.key);
        ASSERT_NE(net, nullptr);
        Events events;
        // Both callbacks are registered before login, so the alarm and the dropped link of this
        // login reach events.
        net->SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&Events::Alarm), &events);
        net->SetMessageCallback(ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&Events::Exception), &events);
        LOGIN_DEVICE_INFO info{};
        const int login = net->LoginDevice("127.0.0.1", c.port, "admin", "12345", &info, 0);
        ASSERT_GT(login, 0);

        // Record query: channel 1, normal recordings.
        RECORD_QUERY_PARAM q{};
        q.login = login;
        // channel is an identifier that must come back unchanged in each item. queryChannel
        // selects the device channel (1), which comes back as deviceChannel.
        q.channel = 41;
        q.queryChannel = 1;
        q.startTime = 0;
        // The largest signed 32-bit time, so the range covers every recording.
        q.endTime = 0x7FFFFFFF;
        q.recordKind = 0;
        q.maxItems = 10;
        // Returns 0 at once; the results arrive through Events::Query, waited for below.
        ASSERT_EQ(net->QueryRecrodFile(&q, &Events::Query, &events), 0);
        ASSERT_TRUE(WaitUntil([&] { return events.queries.load() == 1; }, std::chrono::seconds(10)));
        RECORD_FILE_INFO item{};
        {
            std::lock_guard<std::mutex> lock(events.mu);
            ASSERT_FALSE(events.items.empty());
            item = events.items.front();
        }
        EXPECT_EQ(item.channel, 41);
        EXPECT_EQ(item.deviceChannel, 1);
        EXPECT_EQ(item.otherKind, 0);
        // 25 pictures per second of the item: a 60-second item should give 1500.
        const size_t pictures = size_t(item.endTime - item.startTime) * 25;

        // Playback of the item: well-formed frames from a key frame on.
        Collector played;
        // Each call gets its own copy of the item, because it takes a non-const pointer. item
        // stays as the query returned it.
        RECORD_FILE_INFO copy = item;
        const int play = net->PlaybackByRecordFile(login, 1, &copy, nullptr, &Collector::Data, &played);
        ASSERT_GT(play, 0);
        ASSERT_TRUE(WaitUntil([&] { return Pictures(played.Snapshot()) >= 30; }, std::chrono::seconds(15)));
        EXPECT_TRUE(net->StopPlayback(play, 0, 0));
        played.stopped = true;
        std::vector<Frame> frames;
        ASSERT_TRUE(Split(played.Snapshot(), &frames));
        ASSERT_FALSE(frames.empty());
        // Playback must begin with a key frame: the first non-0xF0 frame is 0xFD.
        EXPECT_EQ(std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.code != 0xF0; })->code,
                  0xFD);

        // Download of the item: the end only once every picture is on disk.
        const std::string path = root.file(std::string(c.family) + ".bin");
        copy = item;
        // The position callback ends the wait below once it reports the end value. The file must
        // then already hold every picture.
        const int download = net->DownLoadByRecordFile(login, 1, &copy, path.c_str(), &Events::Position, &events);
        ASSERT_GT(download, 0);
        ASSERT_TRUE(WaitUntil([&] { return events.Ended(); }, std::chrono::seconds(20)));
        EXPECT_EQ(Pictures(ReadFile(path)), pictures);
        EXPECT_TRUE(net->StopDownLoad(download, 0, 0));

        // PTZ: "up" at speed 5 on channel 2 reaches the device.
        PTZ_CTRL_PARAM ptz{};
        ptz.p4 = 5;
        EXPECT_TRUE(net->SendPtzCtrl(login, 2, ORVO_PTZ_UP, &ptz, nullptr, 0, false));
        const std::string log = sim.Command(std::string(c.family) + " ptz");
        // The device's answer starts with "ok " and contains exactly one space, so a single word
        // follows.
        EXPECT_EQ(log.rfind("ok ", 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), ' '), 1) << log;

        // An alarm raised at the device reaches the alarm callback (raised
        // again until it does: the subscription follows the login).
        ASSERT_TRUE(WaitUntil([&] {
            EXPECT_EQ(sim.Command(c.alarm), "ok");
            return WaitUntil([&] { return events.AlarmCount() > 0; }, std::chrono::milliseconds(500));
        }, std::chrono::seconds(10)));
        {
            std::lock_guard<std::mutex> lock(events.mu);
            EXPECT_EQ(events.alarms.front().first, 0);
            // The states buffer is always 32 bytes long, whatever the family.
            ASSERT_EQ(events.alarms.front().second.size(), 32u);
            EXPECT_TRUE(std::equal(c.seen.begin(), c.seen.end(), events.alarms.front().second.begin()));
        }

        // A link dropped at the device: the exception callback, once, with
        // the login first.
        EXPECT_EQ(sim.Command(std::string(c.family) + " drop"), "ok");
        // Waits for the first exception. The checks below then require that exactly one arrived
        // and that it carries this login.
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(events.mu);
            return !events.exceptions.empty();
        }, std::chrono::seconds(10)));
        {
            std::lock_guard<std::mutex> lock(events.mu);
            ASSERT_EQ(events.exceptions.size(), 1u);
            EXPECT_EQ(events.exceptions.front().first, login);
        }
        net->Logout(login);
        // The callbacks are cleared because events is destroyed at the end of this iteration.
        net->SetMessageCallback(ORVO_MESSAGE_ALARM_STATE, nullptr, nullptr);
        net->SetMessageCallback(ORVO_MESSAGE_EXCEPTION, nullptr, nullptr);
        EXPECT_EQ(played.afterStop.load(), 0);
    }
}
