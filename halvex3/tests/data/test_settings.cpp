#include "data/systemconfig.h"
#include "data/settingslock.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::SourceDir;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// <root>/bin is the program folder, <root>/User the shared folder.
struct Install {
    TempDir root;
    std::string bin = root.file("bin");
    std::string users = root.file("User");
    std::string user = root.file("User/admin");
    explicit Install(bool withUserRoot = true)
    {
        std::filesystem::create_directories(bin);
        if (withUserRoot)
            std::filesystem::create_directories(user);
    }
};

unsigned Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

TEST(ClientSettings, DefaultsOfANewUser)
{
    Install in;
    SYSTEM_CONFIG config;
    EXPECT_EQ(config.Storage.TimePackInterval, 15);  // before the first read
    EXPECT_EQ(config.Storage.MiniLimitSpace, 1024);
    ASSERT_TRUE(halvex3::ReadSystemConfig(config, Q(in.user), Q(in.bin)));
    const QString above = QDir::cleanPath(Q(in.root.path()));
    EXPECT_EQ(config.Language, "English");
    EXPECT_EQ(config.Storage.MiniLimitSpace, 1024);  // MB: the 1 GB default
    EXPECT_EQ(config.AlarmLogSaveTime, 10);
    EXPECT_EQ(config.SystemLogSaveTime, 10);
    EXPECT_EQ(config.Storage.TimePackInterval, 0);
    EXPECT_EQ(config.Storage.PicturePath, Q(in.user) + "/Picture");
    EXPECT_EQ(config.Storage.HandleRecordPath, Q(in.user) + "/ManuRecord");
    EXPECT_EQ(config.Storage.RemoteRecordPath, Q(in.user) + "/RemoteRecord");
    EXPECT_EQ(config.Storage.BackupRecordPath, above + "/BackRecord");
    EXPECT_TRUE(config.CheckTime.isNull());
    EXPECT_FALSE(config.AutoLogin);
}

// Hand-written files, as set-up or an operator would leave them.
TEST(ClientSettings, ReadsHandWrittenFiles)
{
    Install in;
    const std::string fixtures = SourceDir() + "/halvex3/tests/data/fixtures/User";
    std::filesystem::copy_file(fixtures + "/Config.ini", in.users + "/Config.ini");
    std::filesystem::copy_file(fixtures + "/admin/Config.ini", in.user + "/Config.ini");
    SYSTEM_CONFIG config;
    config.Language = "Deutsch";
    halvex3::ReadSystemConfig(config, Q(in.user), Q(in.bin));
    EXPECT_EQ(config.Language, "English");
    EXPECT_TRUE(config.AutoStart);
    EXPECT_FALSE(config.AutoLogin);
    EXPECT_TRUE(config.StartRecordPlan);
    EXPECT_FALSE(config.RecoverPreview);
    EXPECT_TRUE(config.Sound);
    EXPECT_EQ(config.SoundFile, "/usr/share/sounds/alarm.wav");
    EXPECT_TRUE(config.PopDialog);
    EXPECT_EQ(config.WindowsCount, 4);
    EXPECT_TRUE(config.PopEmap);
    EXPECT_EQ(config.isCheck, 5);
    EXPECT_EQ(config.CheckTime, QTime(3, 30, 15));
    EXPECT_EQ(config.Storage.PicturePath, "/srv/halvex/pictures");
    EXPECT_EQ(config.Storage.HandleRecordPath, Q(in.user) + "/ManuRecord");  // empty key: default
    EXPECT_EQ(config.Storage.MiniLimitSpace, 1024);                          // 0 reads as 1 GB in MB
    EXPECT_EQ(config.Storage.HandlePackInterval, 30);
    EXPECT_TRUE(config.Storage.isCover);
    EXPECT_EQ(config.Storage.TimePackInterval, 60);
    EXPECT_EQ(config.AlarmLogSaveTime, 7);
    EXPECT_EQ(config.SystemLogSaveTime, 10);  // 0 reads as 10

    // Language present but empty, or absent, keeps the current one.
    for (const char* global : {"[Basic]\nLanguage=\n", "[Login]\nAutoLogin=true\n"}) {
        WriteFile(in.users + "/Config.ini", global);
        SYSTEM_CONFIG c;
        c.Language = "Deutsch";
        halvex3::ReadSystemConfig(c, Q(in.user), Q(in.bin));
        EXPECT_EQ(c.Language, "Deutsch") << global;
    }
    // A time that is not a time is a null time.
    WriteFile(in.user + "/Config.ini", "[Time]\nCheckTime=25:99:00\n");
    halvex3::ReadSystemConfig(config, Q(in.user), Q(in.bin));
    EXPECT_TRUE(config.CheckTime.isNull());
}

TEST(ClientSettings, TimeSyncWeekdays)
{
    // bit 0 switches it on, bits 1..7 select Monday..Sunday
    const std::pair<int, std::vector<int>> cases[] = {
        {5, {2}}, {4, {}}, {0xFF, {1, 2, 3, 4, 5, 6, 7}}, {1, {}}, {0x81, {7}},
    };
    for (const auto& [isCheck, days] : cases) {
        std::vector<int> on;
        for (int day = 0; day <= 8; ++day)
            if (halvex3::TimeCheckOnDay(isCheck, day))
                on.push_back(day);
        EXPECT_EQ(on, days) << isCheck;
    }
}

// Written and read back field for field; another INI reader sees plain keys,
// "true"/"false" and the time as "hh:mm:ss"; keys the record does not own
// stay; both files are for the owner only.
TEST(ClientSettings, WriteAndReadBack)
{
    Install in;
    WriteFile(in.users + "/Config.ini", "[Login]\nUser=Admin\nPW=A0868DB1A65EC587\n[DDNS]\nLoginPwd=s\n");
    SYSTEM_CONFIG config;
    config.Language = "简体中文";
    config.AutoStart = true;
    config.AutoLogin = false;
    config.StartRecordPlan = true;
    config.Sound = true;
    config.SoundFile = "/snd/a b.wav";
    config.PopDialog = true;
    config.WindowsCount = 9;
    config.AcceptAll = true;
    config.isCheck = 0x85;
    config.CheckTime = QTime(23, 5, 9);
    config.Storage.PicturePath = "/pics";
    config.Storage.HandleRecordPath = "/rec/manual";
    config.Storage.RemoteRecordPath = "/rec/remote";
    config.Storage.BackupRecordPath = "/rec/backup";
    config.Storage.MiniLimitSpace = 3;
    config.Storage.HandlePackInterval = 20;
    config.Storage.PictureFormat = 1;
    config.Storage.isCover = true;
    config.Storage.TimePackInterval = 45;
    config.Storage.isTimeCover = true;
    config.AlarmLogSaveTime = 30;
    config.SystemLogSaveTime = 60;
    ASSERT_TRUE(halvex3::WriteSystemConfig(config, Q(in.user), Q(in.bin)));

    SYSTEM_CONFIG back;
    halvex3::ReadSystemConfig(back, Q(in.user), Q(in.bin));
    EXPECT_EQ(back.Storage.PictureFormat, 0);  // not stored: JPEG after a restart
    back.Storage.PictureFormat = 1;
    EXPECT_TRUE(back == config);

    EXPECT_EQ(Mode(in.users + "/Config.ini"), 0600u);
    EXPECT_EQ(Mode(in.user + "/Config.ini"), 0600u);
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3 missing");
    const auto py = RunCommand({"python3", "-c",
                                "import sys, configparser\n"
                                "for f in sys.argv[1:]:\n"
                                "  c = configparser.ConfigParser(interpolation=None)\n"
                                "  c.optionxform = str\n"
                                "  c.read(f, encoding='utf-8')\n"
                                "  for s in c.sections():\n"
                                "    for k, v in c.items(s): print(s + '/' + k + '=' + v)\n",
                                in.users + "/Config.ini", in.user + "/Config.ini"});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    for (const char* line : {"Login/User=Admin", "Login/PW=A0868DB1A65EC587", "DDNS/LoginPwd=s",
                             "Login/AutoStart=true", "Login/AutoLogin=false", "Basic/Language=简体中文",
                             "Time/CheckTime=23:05:09", "Time/isCheck=133", "Alarm/Sound=true",
                             "Storage/isTimeCover=true", "Storage/MiniLimitSpace=3", "Others/SystemLogSaveTime=60",
                             "Storage/HandleRecordPath=/rec/manual"})
        EXPECT_NE(py.output.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << py.output;
}

TEST(ClientSettings, WithoutUserRootOnlyThePerUserFile)
{
    Install in(false);
    const std::string user = in.root.file("elsewhere/admin");
    SYSTEM_CONFIG config;
    config.AutoLogin = true;
    config.WindowsCount = 4;
    halvex3::WriteSystemConfig(config, Q(user), Q(in.bin));
    EXPECT_FALSE(std::filesystem::exists(in.users));
    EXPECT_EQ(Mode(user), 0700u);  // a folder we had to create is private
    SYSTEM_CONFIG back;
    back.AutoLogin = true;
    halvex3::ReadSystemConfig(back, Q(user), Q(in.bin));
    EXPECT_EQ(back.WindowsCount, 4);
    EXPECT_TRUE(back.AutoLogin);  // the global file is not read
    EXPECT_EQ(back.Storage.BackupRecordPath, QDir::cleanPath(Q(in.root.path())) + "/BackRecord");
}

namespace {

// A lock file as a settings writer leaves it: `content` as written, its time
// set `age` back, optionally held (flock) by a live writer until destroyed.
struct LeftLock {
    std::string path;
    int fd = -1;
    LeftLock(const std::string& file, const std::string& content, std::chrono::seconds age, bool held)
        : path(file + ".lock")
    {
        WriteFile(path, content);
        if (age.count() > 0) {
            const timespec t[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
            ::utimensat(AT_FDCWD, path.c_str(), t, 0);
        }
        if (held) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
    }
    ~LeftLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

double SecondsOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A writer killed after creating the lock file but before writing its
// process number into it leaves an empty lock; the next save of both files
// goes ahead at once (Qt alone would wait 30 s) and keeps what it saves.
TEST(ClientSettings, ASaveGoesPastTheEmptyLockOfAKilledWriter)
{
    Install in;
    // Just killed: the lock is as new as the kill.
    LeftLock user(in.user + "/Config.ini", "", std::chrono::seconds(0), false);
    LeftLock global(in.users + "/Config.ini", "", std::chrono::seconds(0), false);
    SYSTEM_CONFIG config;
    config.WindowsCount = 16;
    config.Language = "Deutsch";
    const double took = SecondsOf([&] { EXPECT_TRUE(halvex3::WriteSystemConfig(config, Q(in.user), Q(in.bin))); });
    EXPECT_LT(took, 5.0);
    SYSTEM_CONFIG back;
    halvex3::ReadSystemConfig(back, Q(in.user), Q(in.bin));
    EXPECT_EQ(back.WindowsCount, 16);
    EXPECT_EQ(back.Language, "Deutsch");
    EXPECT_FALSE(std::filesystem::exists(user.path));
    EXPECT_FALSE(std::filesystem::exists(global.path));
}

// Only a lock that names no process and that no process holds is removed;
// any other is left to Qt, which waits for a live writer. The look is
// bounded either way.
TEST(ClientSettings, OnlyAnAbandonedSettingsLockIsRemoved)
{
    const std::string live = std::to_string(::getpid()) + "\nHalvex3\n\n";
    struct Case {
        const char* what;
        std::string content;
        int ageSeconds;
        bool held;
        bool removed;
    };
    const Case cases[] = {
        {"empty, old", "", 60, false, true},
        {"empty, new", "", 0, false, true},
        {"no process number", "Halvex3\n", 60, false, true},
        {"empty, held by a live writer", "", 60, true, false},
        {"naming a live process, held", live, 60, true, false},
        {"naming a process, not held", live, 60, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.file("Config.ini");
        LeftLock lock(file, c.content, std::chrono::seconds(c.ageSeconds), c.held);
        const double took = SecondsOf([&] { halvex3::ClearAbandonedSettingsLock(Q(file)); });
        EXPECT_EQ(!std::filesystem::exists(lock.path), c.removed) << c.what;
        EXPECT_LT(took, 3.0) << c.what;
    }
    halvex3::ClearAbandonedSettingsLock(QString());  // nothing to look at
}
