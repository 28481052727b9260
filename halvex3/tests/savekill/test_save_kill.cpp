// A save killed at any moment leaves the user file as it was before or as
// the save meant it, never cut off, and readable by its owner only. The
// helper saves the file in a loop, alternating a small and a large content;
// each round kills it at a different moment and then reads the file back
// through the program's own loader.
#include "data/alarmlinkconfig.h"
#include "data/backupplan.h"
#include "data/datamanage.h"
#include "data/monitorscheme.h"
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
#include <set>
#include <string>
#include <thread>

using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

constexpr int kRounds = 8;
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
};

class SaveKill : public ::testing::TestWithParam<Kind> {};

// Starts the helper; its stdout is returned in `out`.
pid_t StartHelper(const char* kind, const std::string& folder, int* out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(SAVE_LOOP, SAVE_LOOP, kind, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    *out = fds[0];
    return pid;
}

// Waits (bounded) for the helper's first finished save. A settings writer
// killed in the previous round can leave its lock file behind; the next save
// must not wait for it (Qt alone would wait 30 s for an empty one).
bool WaitSaving(int fd)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

} // namespace

TEST_P(SaveKill, AKilledSaveLeavesTheOldOrTheNewFileWhole)
{
    const Kind& kind = GetParam();
    TempDir tmp;
    const std::string folder = tmp.file("User/velum");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(tmp.file("bin"));
    // The preview is saved only for a user who wants it restored.
    if (std::string(kind.file) == "preview.xml")
        WriteFile(folder + "/Config.ini", "[Basic]\nRecoverPreview=true\n");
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

INSTANTIATE_TEST_SUITE_P(UserFiles, SaveKill, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             std::string name;
                             for (const char* c = info.param.file; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
