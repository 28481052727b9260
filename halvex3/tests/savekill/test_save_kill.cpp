// A save killed at any moment leaves the user file as it was before or as
// the save meant it, never cut off, and readable by its owner only. The
// helper saves the file in a loop, alternating a small and a large content;
// each round kills it at a different moment and then reads the file back
// through the program's own loader.
#include "data/alarmlinkconfig.h"
#include "data/backupplan.h"
#include "data/datamanage.h"
#include "data/monitorscheme.h"
#include "data/userfiles.h"
#include "data/xmldeviceinfo.h"
#include "emap/emapdocument.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <tinyxml2.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

constexpr int kRounds = 8;
constexpr char kRememberedPassword[] = "A0868DB1A65EC587";
const std::set<size_t> kCounts{2, 400};  // the helper's small and large contents

struct Kind {
    const char* file;         // the kind the helper saves, and the file's name
    const char* relative;     // where it lies under the user folder
    // Empty when the file is whole; else what is wrong with it.
    std::function<std::string(const std::string& path)> check;
};

std::string CountIs(size_t n)
{
    return kCounts.count(n) ? std::string() : "holds " + std::to_string(n) + " entries";
}

size_t Children(const tinyxml2::XMLElement* parent, const char* name)
{
    size_t n = 0;
    for (auto* e = parent ? parent->FirstChildElement(name) : nullptr; e; e = e->NextSiblingElement(name))
        ++n;
    return n;
}

const Kind kKinds[] = {
    {"data.xml", "data.xml",
     [](const std::string& path) {
         XMLDeviceInfo file;
         if (file.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         size_t n = 0;
         DEVICE_INFO d{};
         for (int r = file.GetFirstDevice(&d); r == 0; r = file.GetNextDevice(&d))
             ++n;
         return CountIs(n);
     }},
    {"preview.xml", "preview.xml",
     [](const std::string& path) {
         tinyxml2::XMLDocument doc;
         if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
             return std::string("does not parse");
         const tinyxml2::XMLElement* monitor =
             doc.RootElement() ? doc.RootElement()->FirstChildElement("monitor") : nullptr;
         if (!monitor)
             return std::string("has no monitor");
         const size_t screens = size_t(monitor->IntAttribute("ScreenNumber"));
         if (screens != 4 && screens != 36)
             return "shows " + std::to_string(screens) + " panes";
         const size_t n = Children(monitor, "Wnd");
         return n == screens ? std::string() : "keeps " + std::to_string(n) + " of " + std::to_string(screens);
     }},
    {"TVWall.xml", "TVWall.xml",
     [](const std::string& path) {
         tinyxml2::XMLDocument doc;
         if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
             return std::string("does not parse");
         const int width = doc.RootElement()->IntAttribute("WIDTH");
         return width == 602 || width == 1000 ? std::string() : "is " + std::to_string(width) + " wide";
     }},
    {"alarmlink.xml", "alarmlink.xml",
     [](const std::string& path) {
         CAlarmLinkConfig config;
         if (config.Load(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(config.SourceCount());
     }},
    {"MonitorScheme.xml", "MonitorScheme.xml",
     [](const std::string& path) {
         XMLMonitorScheme scheme;
         if (scheme.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(scheme.TaskCount());
     }},
    {"backup.xml", "backup.xml",
     [](const std::string& path) {
         CXmlBackUpManager plan;
         if (plan.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(plan.ChannelCount());
     }},
    {"userinfo.xml", "userinfo.xml",
     [](const std::string& path) {
         XMLUserInfo info;
         if (info.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(info.Devices().size());
     }},
    {"userlist.xml", "userlist.xml",
     [](const std::string& path) {
         XMLUserList list;
         if (list.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(list.Count());
     }},
    {"backupPeriod.xml", "backupPeriod.xml",
     [](const std::string& path) {
         CXmlBackupPeriodTimeManager periods;
         if (periods.LoadFile(path.c_str()) != 0)
             return std::string("does not load");
         return CountIs(periods.Weeks().size());
     }},
    {"map.info", "maps/map.info",
     [](const std::string& path) {
         CEMapDocument doc;
         if (doc.Load(QString::fromStdString(path)) != CEMapDocument::Parsed)
             return std::string("does not load");
         return CountIs(Children(doc.ImgInfo(), "IMG"));
     }},
    {"Config.ini", "Config.ini",
     [](const std::string& path) {
         QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
         if (ini.status() != QSettings::NoError)
             return std::string("does not read");
         const QString sound = ini.value(QStringLiteral("Alarm/SoundFile")).toString();
         const uint check = ini.value(QStringLiteral("Time/isCheck")).toUInt();
         const qsizetype dash = sound.indexOf(QLatin1Char('-'));
         bool ok = false;
         const uint pass = dash > 4 ? sound.mid(4, dash - 4).toUInt(&ok) : 0;
         if (!ok || (pass | 1) != check)
             return "names pass " + sound.left(12).toStdString() + " but checks " + std::to_string(check);
         return CountIs(size_t(sound.size() - dash - 1) / 8);
     }},
    // The program-wide file beside the user folders; besides what the save
    // writes it holds the remembered login, which must survive every kill.
    {"global Config.ini", "../Config.ini",
     [](const std::string& path) {
         QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
         if (ini.status() != QSettings::NoError)
             return std::string("does not read");
         if (ini.value(QStringLiteral("Login/User")).toString() != QLatin1String("velum") ||
             ini.value(QStringLiteral("Login/PW")).toString() != QLatin1String(kRememberedPassword))
             return std::string("lost the remembered login");
         const QString language = ini.value(QStringLiteral("Basic/Language")).toString();
         const qsizetype dash = language.indexOf(QLatin1Char('-'));
         if (!language.startsWith(QLatin1String("pass")) || dash < 0)
             return "names no pass: " + language.left(12).toStdString();
         return CountIs(size_t(language.size() - dash - 1) / 8);
     }},
};

class SaveKill : public ::testing::TestWithParam<Kind> {};

// Starts the helper (for `passes` saves, or until killed); its stdout is
// returned in `out`.
pid_t StartHelper(const char* kind, const std::string& folder, int* out, const char* passes = nullptr,
                  const std::string& stopTarget = {}, const char* stopAt = "2")
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::umask(022);  // permissive: the modes checked must come from the program
        if (!stopTarget.empty()) {
            // Stopped before the rename of its save number `stopAt`.
            ::setenv("HALVEX_SAVE_STOP_TARGET", stopTarget.c_str(), 1);
            ::setenv("HALVEX_SAVE_STOP_AT", stopAt, 1);
        }
        ::execl(SAVE_LOOP, SAVE_LOOP, kind, folder.c_str(), passes, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    *out = fds[0];
    return pid;
}

// Waits (bounded) for the helper's first finished save. A settings writer
// killed in the previous round can leave its lock file behind; the next save
// must not wait for it (Qt alone would wait 30 s for an empty one). The bound
// is the start of a Qt program and one save on a loaded machine under the
// sanitizers; a stale lock would still be caught, as every round waits again.
bool WaitSaving(int fd)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (got.find("saving\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
    }
    return got.find("saving\n") != std::string::npos;
}

// An entry of `dir` named "<name>." and more, not in `known`, that holds
// data: a save of the file that has begun to write and not yet renamed.
std::string WrittenEntryBeside(const std::string& dir, const std::string& name, const std::set<std::string>& known)
{
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        std::error_code ec;
        if (n.size() > name.size() + 1 && n.compare(0, name.size() + 1, name + ".") == 0 && !known.count(n) &&
            std::filesystem::file_size(e.path(), ec) > 0 && !ec)
            return n;
    }
    return {};
}

// Runs the helper until one of its saves is caught in the middle: the helper
// is stopped while a new temporary of the file holds data. Returns the
// stopped helper and that temporary's name, or -1 when no save was caught in
// time.
pid_t CatchMidSave(const Kind& kind, const std::string& folder, const std::string& dir, const std::string& name,
                   const std::set<std::string>& known, std::string* temporary)
{
    int out = -1;
    const pid_t pid = StartHelper(kind.file, folder, &out);
    if (pid <= 0)
        return -1;
    const bool saving = WaitSaving(out);
    ::close(out);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (saving && std::chrono::steady_clock::now() < end) {
        if (WrittenEntryBeside(dir, name, known).empty())
            continue;
        int status = 0;
        if (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
            break;
        *temporary = WrittenEntryBeside(dir, name, known);
        if (!temporary->empty())
            return pid;
        ::kill(pid, SIGCONT);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The user folder a save helper writes into, with the program folder beside
// it.
std::string MakeUserFolder(TempDir& tmp, const Kind& kind)
{
    const std::string folder = tmp.file("User/velum");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(tmp.file("bin"));
    // The preview is saved only for a user who wants it restored.
    if (std::string(kind.file) == "preview.xml")
        WriteFile(folder + "/Config.ini", "[Basic]\nRecoverPreview=true\n");
    // A login remembered before the saves.
    if (std::string(kind.file) == "global Config.ini")
        WriteFile(tmp.file("User/Config.ini"),
                  std::string("[Login]\nUser=velum\nRemeberPW=true\nPW=") + kRememberedPassword + "\n");
    return folder;
}

} // namespace

TEST_P(SaveKill, AKilledSaveLeavesTheOldOrTheNewFileWhole)
{
    const Kind& kind = GetParam();
    TempDir tmp;
    const std::string folder = MakeUserFolder(tmp, kind);
    const std::string path = folder + "/" + kind.relative;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int out = -1;
        const pid_t pid = StartHelper(kind.file, folder, &out);
        ASSERT_GT(pid, 0);
        const bool saving = WaitSaving(out);
        if (saving)
            std::this_thread::sleep_for(std::chrono::microseconds(700 + round * 3700));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(out);
        ASSERT_TRUE(saving) << "the helper never finished a save";
        // Killed, not ended: the kill came while it was still saving.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << kind.file;
        EXPECT_EQ(kind.check(path), "") << kind.file;
    }
}

// The certain case: the helper stops itself right before the rename of its
// second save, when the temporary holds the new content in full; killed
// there, it leaves the first save's file as it was, whole and owner-only.
TEST_P(SaveKill, AWriterKilledWithItsTemporaryFullLeavesTheOldFile)
{
    const Kind& kind = GetParam();
    TempDir tmp;
    const std::string folder = MakeUserFolder(tmp, kind);
    const std::filesystem::path path = folder + "/" + kind.relative;
    // The very first save, stopped before its rename: the temporary that is
    // about to become the file is already the owner's alone.
    std::set<std::string> known{path.filename().string() + ".lock"};
    {
        int first = -1;
        const pid_t pid = StartHelper(kind.file, folder, &first, nullptr, path.string(), "1");
        ASSERT_GT(pid, 0);
        int status = 0;
        const bool stopped = halvex::test::WaitUntil(
            [&] { return ::waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status); },
            std::chrono::seconds(20));
        const std::string dir = path.parent_path().string();
        // What is there at that moment: a named temporary, the file itself
        // (Qt names a new file's unnamed temporary in one step), or both.
        std::map<std::string, unsigned> modes;
        const std::string temporary = stopped ? WrittenEntryBeside(dir, path.filename().string(), known) : "";
        for (const std::string& p : {temporary.empty() ? std::string() : dir + "/" + temporary, path.string()}) {
            struct stat st {};
            if (!p.empty() && ::stat(p.c_str(), &st) == 0)
                modes[p] = st.st_mode & 0777;
        }
        known.insert(temporary);
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(first);
        ASSERT_TRUE(stopped) << "the helper never reached its first save's rename";
        EXPECT_FALSE(modes.empty()) << "neither a temporary nor " << path;
        for (const auto& [p, mode] : modes)
            EXPECT_EQ(mode, 0600u) << p;
    }
    int out = -1;
    const pid_t pid = StartHelper(kind.file, folder, &out, nullptr, path.string());
    ASSERT_GT(pid, 0);
    const bool saving = WaitSaving(out);
    ::close(out);
    int status = 0;
    const bool stopped = halvex::test::WaitUntil(
        [&] { return ::waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status); },
        std::chrono::seconds(20));
    std::string temporary, held, before;
    if (stopped) {
        before = ReadFile(path.string());
        const std::string dir = path.parent_path().string();
        temporary = WrittenEntryBeside(dir, path.filename().string(), known);
        if (!temporary.empty())
            held = ReadFile(dir + "/" + temporary);
    }
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(saving) << "the helper never finished a save";
    ASSERT_TRUE(stopped) << "the helper never reached its second rename";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Caught in the act: the new content waited in the temporary.
    ASSERT_FALSE(temporary.empty()) << "no temporary beside " << path;
    EXPECT_NE(held, before) << temporary << " holds the old content";

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << kind.file;
    EXPECT_EQ(ReadFile(path.string()), before) << kind.file << " changed after the kill";
    EXPECT_EQ(kind.check(path.string()), "") << kind.file;
}

namespace {
std::string KindName(const ::testing::TestParamInfo<Kind>& kind)
{
    std::string name;
    for (const char* c = kind.param.file; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(UserFiles, SaveKill, ::testing::ValuesIn(kKinds), KindName);

// A save killed in the middle leaves its temporary beside the file. The next
// complete save of that file removes it once it is old, but never the
// temporary of a writer that still runs (here one stopped in the middle of
// its save, whose temporary is as old), nor a file of the user's that only
// looks like one.
class SaveTemporaries : public ::testing::TestWithParam<Kind> {};

TEST_P(SaveTemporaries, TheNextSaveRemovesAKilledSavesTemporaryButNoLiveWritersOne)
{
    const Kind& kind = GetParam();
    TempDir tmp;
    const std::string folder = MakeUserFolder(tmp, kind);
    const std::filesystem::path path = folder + "/" + kind.relative;
    const std::string dir = path.parent_path().string();
    const std::string name = path.filename().string();
    std::filesystem::create_directories(dir);
    const std::string lookAlike = name + ".backup";
    WriteFile(dir + "/" + lookAlike, "the user's own copy");
    std::set<std::string> known{lookAlike};

    std::string killed;
    const pid_t victim = CatchMidSave(kind, folder, dir, name, known, &killed);
    ASSERT_GT(victim, 0) << "no save caught in the middle";
    ::kill(victim, SIGKILL);
    ASSERT_EQ(::waitpid(victim, nullptr, 0), victim);
    ASSERT_TRUE(std::filesystem::exists(dir + "/" + killed)) << "the killed save left nothing behind";
    known.insert(killed);

    std::string live;
    const pid_t writer = CatchMidSave(kind, folder, dir, name, known, &live);
    ASSERT_GT(writer, 0) << "no save caught in the middle";
    // All as old as if the kill had come long ago.
    for (const std::string& n : {killed, live, lookAlike})
        std::filesystem::last_write_time(dir + "/" + n,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10));

    int out = -1;
    const pid_t once = StartHelper(kind.file, folder, &out, "1");
    ASSERT_GT(once, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(once, &status, 0), once);
    ::close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next save failed";
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + killed)) << "the killed save's " << killed << " is still there";
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + live)) << "the live writer's " << live << " was removed";
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + lookAlike));
    EXPECT_EQ(kind.check(path.string()), "");

    // The stopped writer goes on: its temporary becomes the file, and it saves
    // on (killed below, not ended by a failed save).
    ::kill(writer, SIGCONT);
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return !std::filesystem::exists(dir + "/" + live); },
                                        std::chrono::seconds(10)));
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer ended";
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(kind.check(path.string()), "");
}

// The files saved through a temporary of their own (the settings files are
// written by Qt, which names no temporary).
namespace {
std::vector<Kind> OwnTemporaryKinds()
{
    std::vector<Kind> out;
    for (const Kind& k : kKinds)
        if (std::filesystem::path(k.relative).filename() != "Config.ini")
            out.push_back(k);
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(UserFiles, SaveTemporaries, ::testing::ValuesIn(OwnTemporaryKinds()), KindName);
