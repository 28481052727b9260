// The recording engine with an injected clock, free-space reader and a fake
// device access: which cameras record when (periods, commands, ports, unknown
// devices, alarms with their time after), files cut at the pack interval on
// key frames with their bytes unchanged and indexed, the free-space limit
// with and without overwriting, a restart taking up changed files; and the
// frame tracker on split and broken streams.
#include "engine.h"
#include "frames.h"

#include "framed_h264.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;
using vaultron::Engine;

namespace {

// Monday 14 December 2026, 00:00:00 UTC (the tests run under TZ=UTC).
constexpr time_t kMonday = 1797206400;

struct ForceUtc {
    ForceUtc()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
} g_utc;

// A 352x288 key frame at 25 frames a second with a zero time word.
std::string KeyFrame(const std::string& payload)
{
    return halvex::test::KeyFrame(payload, 25, 352, 288, 0);
}

using halvex::test::VideoFrame;

class FakeAccess : public vaultron::DeviceAccess {
public:
    int Login(const vaultron::Device& d) override
    {
        logins.push_back(d.id);
        if (refuse.count(d.id))
            return 0;
        loggedIn.insert(d.id);
        return 100 + static_cast<int>(d.id);
    }
    void Logout(const vaultron::Device& d, int) override { loggedIn.erase(d.id); }
    int StartStream(const vaultron::Device& d, int, int channel, uint64_t token) override
    {
        const int h = next++;
        streams[h] = {d.id, channel, token};
        return h;
    }
    void StopStream(const vaultron::Device&, int stream) override { streams.erase(stream); }

    // The token of the open stream of (device, channel); 0 when none.
    uint64_t Token(uint32_t dev, int channel) const
    {
        for (const auto& [h, s] : streams)
            if (s.dev == dev && s.channel == channel)
                return s.token;
        return 0;
    }

    struct Stream {
        uint32_t dev;
        int channel;
        uint64_t token;
    };
    std::map<int, Stream> streams;
    std::vector<uint32_t> logins;
    std::set<uint32_t> loggedIn;
    std::set<uint32_t> refuse;
    int next = 1;
};

constexpr const char* kData = R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceInfo>
    <GlobalID ID="3"/>
    <Device ID="1" DevName="Gate cam/1" Adress="127.0.0.1" Port="5000" UserName="admin" PassWord="pw" TotalChannel="4" DevFac="0" DevType="1"/>
    <Device ID="2" DevName="Yard" Adress="127.0.0.1" Port="5001" UserName="admin" PassWord="pw" TotalChannel="4" DevFac="3" DevType="1"/>
</DeviceInfo>
)";

std::string BackupXml(int packetTime, const std::string& channels, int cover = 0)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BackupManager>\n  <Maininfo Name=\"plan\" PacketTime=\"" +
           std::to_string(packetTime) + "\" Cover=\"" + std::to_string(cover) +
           "\" Reservetime=\"5\" Linkpackettime=\"1\"/>\n  <ChannelS>" + channels + "</ChannelS>\n</BackupManager>\n";
}

std::string Channel(int dev, int ch, int type = 2)
{
    return "<Channel DevID=\"" + std::to_string(dev) + "\" ChannelNo=\"" + std::to_string(ch) + "\" Name=\"Channel" +
           std::to_string(ch) + "\" channeltype=\"" + std::to_string(type) + "\"/>";
}

// Monday 01:00-02:00 and all of Sunday.
constexpr const char* kPeriods = R"(<?xml version="1.0" encoding="UTF-8"?>
<BackupManager><Weeks>
  <Week WeekNo="0"><Period Status="2" StartTime="3600" EndTime="7200"/></Week>
  <Week WeekNo="6"><Period Status="2" StartTime="0" EndTime="86400"/></Week>
</Weeks></BackupManager>
)";

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        user = dir.file("User/velum");
        std::filesystem::create_directories(user);
        backup = dir.file("BackRecord");
        WriteFile(user + "/data.xml", kData);
        WriteFile(user + "/backupPeriod.xml", kPeriods);
        WriteConfig(1, 15, false);
    }
    void WriteConfig(int64_t limitMb, int timePack, bool timeCover)
    {
        WriteFile(user + "/Config.ini", "[Basic]\nRecoverPreview=true\n\n[Storage]\nBackupRecordPath=\"" + backup +
                                            "\"\nMiniLimitSpace=" + std::to_string(limitMb) +
                                            "\nTimePackInterval=" + std::to_string(timePack) +
                                            "\nisTimeCover=" + (timeCover ? "true" : "false") + "\n");
    }
    Engine& Make()
    {
        vaultron::EnginePaths paths{user, dir.file("DefaultBackRecord"), dir.file("User/StoryageInfo.db")};
        vaultron::EngineHooks hooks;
        hooks.clock = [this] { return now.load(); };
        hooks.freeSpaceMb = [this](const std::string&) { return freeMb(); };
        hooks.log = [this](const std::string& line) { logs.push_back(line); };
        engine = std::make_unique<Engine>(&access, paths, hooks);
        engine->Reload();
        return *engine;
    }
    std::set<Engine::Active> Active() const { return engine->ActiveRecordings(); }
    void Feed(uint32_t dev, int ch, const std::string& bytes)
    {
        const uint64_t token = access.Token(dev, ch);
        ASSERT_NE(token, 0u) << dev << ":" << ch;
        engine->OnData(token, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // One timed recording of channel 0 into `backup`, under a permissive
    // umask: the modes must come from the program.
    void RecordOneFile()
    {
        const mode_t old = ::umask(022);
        WriteConfig(1, 15, false);
        WriteFile(user + "/backup.xml", BackupXml(1, Channel(1, 0)));
        Engine& e = Make();
        e.SetTimedRecording(true);
        now = kMonday + 3600;
        e.Tick();
        Feed(1, 0, KeyFrame(std::string(3000, 'a')) + VideoFrame("b1"));
        now = kMonday + 3700;
        e.SetTimedRecording(false);
        e.Tick();
        ::umask(old);
        ASSERT_EQ(Files().size(), 1u);
    }
    static unsigned ModeOf(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 01000u;
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        if (std::filesystem::exists(backup))
            for (const auto& e : std::filesystem::directory_iterator(backup))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Rows of TimeRecord as "devID ip channelNo startTime endTime recordType filesize filePath".
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dir.file("User/StoryageInfo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT devID||' '||ip||' '||channelNo||' '||startTime||' '||endTime||' '||recordType||"
                               "' '||filesize||' '||filePath FROM TimeRecord ORDER BY id",
                               -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    TempDir dir;
    std::string user;
    std::string backup;
    FakeAccess access;
    std::atomic<time_t> now{kMonday};
    std::function<int64_t()> freeMb = [] { return int64_t(100000); };
    std::vector<std::string> logs;
    std::unique_ptr<Engine> engine;
};

using A = Engine::Active;
using S = std::set<A>;

} // namespace

// The plan's cameras record while timed recording is on and the time lies in
// a period of its weekday; ports and cameras of unknown devices never do.
TEST_F(EngineTest, TimedRecordingFollowsPeriodsAndTheSwitch)
{
    WriteFile(user + "/backup.xml",
              BackupXml(15, Channel(1, 0) + Channel(1, 1) + Channel(1, 2, 3) + Channel(9, 0) + Channel(2, 3)));
    Engine& e = Make();
    const S plan{{1, 0, 3}, {1, 1, 3}, {2, 3, 3}};
    struct Row {
        time_t at;
        bool timed;
        S expected;
    };
    const Row rows[] = {
        {kMonday + 3599, true, {}},          // a second before the period
        {kMonday + 3600, true, plan},        // its start
        {kMonday + 5000, false, {}},         // paused
        {kMonday + 5001, true, plan},        // resumed
        {kMonday + 7200, true, {}},          // its end is outside
        {kMonday + 86400, true, {}},         // Tuesday: no period
        {kMonday - 1, true, plan},           // Sunday 23:59:59
    };
    for (const Row& r : rows) {
        now = r.at;
        e.SetTimedRecording(r.timed);
        e.Tick();
        EXPECT_EQ(Active(), r.expected) << r.at - kMonday;
        EXPECT_EQ(access.streams.size(), r.expected.size()) << r.at - kMonday;
    }
    // Nothing recorded any more: nothing logged in.
    e.SetTimedRecording(false);
    e.Tick();
    EXPECT_TRUE(access.streams.empty());
    EXPECT_TRUE(access.loggedIn.empty());
}

// Files start at a key frame, hold the stream's bytes unchanged, are cut at
// the first key frame after the pack interval and become index rows.
TEST_F(EngineTest, CutsFilesAtKeyFramesAndIndexesThem)
{
    WriteFile(user + "/backup.xml", BackupXml(1, Channel(1, 0)));
    Engine& e = Make();
    e.SetTimedRecording(true);
    now = kMonday + 3600;
    e.Tick();
    ASSERT_EQ(Active(), (S{{1, 0, 3}}));

    const std::string before = VideoFrame("lost");  // no key frame yet: not kept
    const std::string first = KeyFrame(std::string(3000, 'a')) + VideoFrame("b1");
    Feed(1, 0, before);
    // Split anywhere: headers and payloads in pieces.
    for (size_t i = 0; i < first.size(); i += 7)
        Feed(1, 0, first.substr(i, 7));
    now = kMonday + 3660;
    e.Tick();  // the interval is over: cut at the next key frame
    const std::string late = VideoFrame("b2");
    Feed(1, 0, late);
    const std::string second = KeyFrame("k2") + VideoFrame("c1");
    Feed(1, 0, second);
    now = kMonday + 3700;
    e.SetTimedRecording(false);
    e.Tick();

    const std::vector<std::string> names{"00_Gate_cam_1_1_20261214_010000.h264", "00_Gate_cam_1_1_20261214_010100.h264"};
    ASSERT_EQ(Files(), names);
    EXPECT_EQ(ReadFile(backup + "/" + names[0]), first + late);
    EXPECT_EQ(ReadFile(backup + "/" + names[1]), second);
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "1 127.0.0.1 0 1797210000 1797210060 3 2 " + backup + "/" + names[0],
                          "1 127.0.0.1 0 1797210060 1797210100 3 0 " + backup + "/" + names[1]}));
}

// Recordings and the folders made for them are the user's alone, and so is
// the index the program creates, whatever the umask.
TEST_F(EngineTest, RecordingsTheirFoldersAndTheIndexAreTheUsersAlone)
{
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } permissive;
    backup = dir.file("Media/BackRecord");
    RecordOneFile();
    EXPECT_EQ(ModeOf(dir.file("Media")), 0700u);
    EXPECT_EQ(ModeOf(backup), 0700u);
    EXPECT_EQ(ModeOf(backup + "/" + Files()[0]), 0600u);
    EXPECT_EQ(ModeOf(dir.file("User/StoryageInfo.db")), 0600u);
}

// An earlier installation's index and folders, open to others, become the
// user's alone once the program writes into them; a parent it only passes
// through keeps its mode.
TEST_F(EngineTest, AnEarlierInstallationsIndexAndFoldersBecomeTheUsersAlone)
{
    backup = dir.file("Media/BackRecord");
    std::filesystem::create_directories(backup);
    const std::string index = dir.file("User/StoryageInfo.db");
    WriteFile(index, "");
    for (const std::string& folder : {dir.file("Media"), backup, dir.file("User")})
        ::fchmodat(AT_FDCWD, folder.c_str(), 0755, AT_SYMLINK_NOFOLLOW);
    ::fchmodat(AT_FDCWD, index.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
    RecordOneFile();
    EXPECT_EQ(ModeOf(dir.file("Media")), 0755u);
    EXPECT_EQ(ModeOf(backup), 0700u);
    EXPECT_EQ(ModeOf(backup + "/" + Files()[0]), 0600u);
    EXPECT_EQ(ModeOf(dir.file("User")), 0700u);
    EXPECT_EQ(ModeOf(index), 0600u);
}

// The cut interval: the plan's PacketTime, else the storage setting's, else
// 15 minutes.
TEST_F(EngineTest, PackIntervalFallsBackToTheStorageSetting)
{
    struct Row {
        int packetTime;
        int timePack;
        int minutes;
    };
    for (const Row r : {Row{2, 5, 2}, Row{0, 5, 5}, Row{0, 0, 15}}) {
        WriteFile(user + "/backup.xml", BackupXml(r.packetTime, Channel(1, 0)));
        WriteConfig(1, r.timePack, false);
        std::filesystem::remove_all(backup);
        Engine& e = Make();
        e.SetTimedRecording(true);
        now = kMonday + 3600;
        e.Tick();
        Feed(1, 0, KeyFrame("x"));
        for (int minute : {r.minutes - 1, r.minutes}) {
            now = kMonday + 3600 + minute * 60;
            e.Tick();
            Feed(1, 0, KeyFrame("y"));
        }
        EXPECT_EQ(Files().size(), 2u) << r.packetTime << "/" << r.timePack;
        engine.reset();
    }
}

// An alarm start records the source camera (video source) or the policies'
// cameras (alarm input) until the rule's time after the end; actions
// without recording, other rules' channels and malformed reports do nothing.
TEST_F(EngineTest, AlarmsRecordUntilTheTimeAfterTheirEnd)
{
    WriteFile(user + "/alarmlink.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<AlarmLink>
  <AlarmDevice DevID="1" Channel="0" ChannelType="0">
    <MotionDetecet AlarmRecord="1" TimeBefore="0" TimeAfter="3" Emap="0" Capture="1" Sound="1"/>
    <VideoLost AlarmRecord="0" TimeBefore="0" TimeAfter="3" Emap="0" Capture="0" Sound="0"/>
  </AlarmDevice>
  <AlarmDevice DevID="1" Channel="1" ChannelType="1">
    <AlarmSensor AlarmRecord="1" TimeBefore="0" TimeAfter="5" Emap="0" Capture="0" Sound="0">
      <Policy DevID="2" Channel="2" window="0" Prepoint="0" stayTime="10" Decoder="0" DecoderChanner="-1"/>
    </AlarmSensor>
  </AlarmDevice>
</AlarmLink>
)");
    WriteFile(user + "/backup.xml", BackupXml(15, ""));
    Engine& e = Make();
    now = kMonday + 100;  // no period, timed recording off
    e.Tick();
    EXPECT_EQ(access.loggedIn, (std::set<uint32_t>{1}));  // the alarm source, to hear its alarms
    EXPECT_TRUE(Active().empty());

    uint8_t states[32] = {};
    states[0] = 1;
    e.OnAlarmState(1, 1, states, 32);  // motion on channel 0
    e.OnAlarmState(1, 3, states, 32);  // video loss: no recording set
    e.OnAlarmState(1, 7, states, 32);  // no such class
    e.OnAlarmState(1, 1, nullptr, 32);
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 0, 2}}));
    Feed(1, 0, KeyFrame("m"));

    states[0] = 0;
    e.OnAlarmState(1, 1, states, 32);  // motion ends at +100
    e.Tick();
    now = kMonday + 102;
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 0, 2}}));
    now = kMonday + 103;
    e.Tick();
    EXPECT_TRUE(Active().empty());

    states[1] = 1;  // alarm input 1: the policy's camera 2:2, as "other alarm"
    e.OnAlarmState(1, 0, states, 32);
    e.Tick();
    EXPECT_EQ(Active(), (S{{2, 2, 1}}));
    states[1] = 0;
    e.OnAlarmState(1, 0, states, 32);  // ends at +103
    e.Tick();
    now = kMonday + 107;
    e.Tick();
    EXPECT_EQ(Active(), (S{{2, 2, 1}}));
    now = kMonday + 108;
    e.Tick();
    EXPECT_TRUE(Active().empty());
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].rfind("1 127.0.0.1 0 1797206500 1797206503 2 0 ", 0), 0u) << Rows()[0];
}

// Below the limit with overwriting on, its own oldest recordings go (files
// and rows; a row pointing outside the folder stays); with it off,
// recording stops until there is room again.
TEST_F(EngineTest, FreeSpaceLimit)
{
    WriteFile(user + "/backup.xml", BackupXml(1, Channel(1, 0), 1));
    WriteConfig(50, 15, false);
    Engine& e = Make();
    e.SetTimedRecording(true);
    // Three one-minute files.
    for (int m = 0; m < 4; ++m) {
        now = kMonday + 3600 + m * 60;
        e.Tick();
        Feed(1, 0, KeyFrame(std::string(2048, 'z')));
    }
    ASSERT_EQ(Files().size(), 4u);
    ASSERT_EQ(Rows().size(), 2u);  // the third closed file is indexed at the next tick
    {
        vaultron::RecordIndex other(dir.file("User/StoryageInfo.db"));
        vaultron::IndexRow row;
        row.startTime = 1;  // older than all
        row.filePath = dir.file("elsewhere.h264");
        ASSERT_EQ(other.Insert(row), "");
        WriteFile(row.filePath, "keep");
    }
    // Room comes back with each deleted file.
    freeMb = [this] { return int64_t(52 - Files().size()); };  // 48 with 4 files: 2 must go
    e.Tick();
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_EQ(Rows().size(), 2u);  // the outside row and the third file's
    EXPECT_EQ(ReadFile(dir.file("elsewhere.h264")), "keep");
    EXPECT_EQ(Active(), (S{{1, 0, 3}}));

    // Without overwriting: stop, log, and start again once there is room.
    WriteFile(user + "/backup.xml", BackupXml(1, Channel(1, 0), 0));
    e.Reload();
    int64_t free = 10;
    freeMb = [&free] { return free; };
    e.Tick();
    EXPECT_TRUE(Active().empty());
    EXPECT_TRUE(e.StoppedForSpace());
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string& l) { return l.find("recording stopped") != std::string::npos; }),
              logs.end());
    free = 60;
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 0, 3}}));
}

// A restart takes up a changed plan; an unreadable file keeps the previous
// one; a device whose entry changed is recorded over a new login.
TEST_F(EngineTest, ReloadTakesUpChangesAndKeepsThePlanOfABrokenFile)
{
    WriteFile(user + "/backup.xml", BackupXml(15, Channel(1, 0)));
    Engine& e = Make();
    e.SetTimedRecording(true);
    now = kMonday + 3600;
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 0, 3}}));

    WriteFile(user + "/backup.xml", BackupXml(15, Channel(1, 1) + Channel(2, 0)));
    e.Reload();
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 1, 3}, {2, 0, 3}}));

    WriteFile(user + "/backup.xml", "<BackupManager><Maininfo");
    e.Reload();
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 1, 3}, {2, 0, 3}}));
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string& l) { return l.rfind("plan kept", 0) == 0; }),
              logs.end());

    const size_t loginsBefore = access.logins.size();
    std::string data = kData;
    data.replace(data.find("5001"), 4, "5002");
    WriteFile(user + "/data.xml", data);
    e.Reload();
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 1, 3}, {2, 0, 3}}));
    EXPECT_EQ(std::vector<uint32_t>(access.logins.begin() + long(loginsBefore), access.logins.end()),
              std::vector<uint32_t>{2});
}

// A device that refuses the login is tried again after the retry time, not
// at every tick.
TEST_F(EngineTest, FailedLoginIsRetriedLater)
{
    WriteFile(user + "/backup.xml", BackupXml(15, Channel(1, 0)));
    access.refuse.insert(1);
    Engine& e = Make();
    e.SetTimedRecording(true);
    now = kMonday + 3600;
    e.Tick();
    e.Tick();
    EXPECT_EQ(access.logins.size(), 1u);
    access.refuse.clear();
    now = kMonday + 3600 + Engine::kRetrySeconds;
    e.Tick();
    EXPECT_EQ(Active(), (S{{1, 0, 3}}));
}

TEST(EngineNames, CleanNameKeepsSafeTextOnly)
{
    const std::pair<std::string, std::string> rows[] = {
        {"Gate cam/1", "Gate_cam_1"},
        {"../../etc", "______etc"},
        {"\xE5\x89\x8D\xE9\x97\xA8", "\xE5\x89\x8D\xE9\x97\xA8"},  // CJK kept whole
        {"a\xE5\x89", "a__"},                                      // a broken character
        {"", "_"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "\xE5\x89\x8D", std::string(63, 'x')},  // never half a character
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(Engine::CleanName(in), out) << in;
}

// The tracker hands bytes on unchanged, marks key-frame starts however the
// stream is split, and gives up marking (but not passing) on broken input.
TEST(FrameTracker, MarksKeyFramesAndSurvivesBrokenStreams)
{
    const std::string stream = KeyFrame("abc") + VideoFrame("de") + std::string("\x00\x00\x01\xF0\x01\x02\x01\x00", 8) +
                               "A" + KeyFrame("");
    for (size_t step : {size_t(1), size_t(5), stream.size()}) {
        vaultron::FrameTracker t;
        std::string out;
        std::vector<size_t> keys;
        for (size_t i = 0; i < stream.size(); i += step)
            t.Feed(reinterpret_cast<const uint8_t*>(stream.data() + i), std::min(step, stream.size() - i),
                   [&](const uint8_t* p, size_t n, bool key) {
                       if (key)
                           keys.push_back(out.size());
                       out.append(reinterpret_cast<const char*>(p), n);
                   });
        EXPECT_EQ(out, stream) << step;
        EXPECT_EQ(keys, (std::vector<size_t>{0, stream.size() - 16})) << step;
        EXPECT_TRUE(t.Synced());
    }
    const std::string broken[] = {
        std::string("\x00\x00\x02\xFD", 4) + std::string(12, '\0') + KeyFrame("x"),           // wrong start code
        std::string("\x00\x00\x01\xFC\xFF\xFF\xFF\x7F", 8) + KeyFrame("x"),                    // length beyond bound
    };
    for (const std::string& b : broken) {
        vaultron::FrameTracker t;
        std::string out;
        int keys = 0;
        t.Feed(reinterpret_cast<const uint8_t*>(b.data()), b.size(), [&](const uint8_t* p, size_t n, bool key) {
            keys += key;
            out.append(reinterpret_cast<const char*>(p), n);
        });
        EXPECT_EQ(out, b);
        EXPECT_EQ(keys, 0);
        EXPECT_FALSE(t.Synced());
    }
}
