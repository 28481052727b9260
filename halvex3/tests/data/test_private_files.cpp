// Files and folders an earlier installation left open to others (files 0644,
// folders 0755) become the user's alone the moment a writer of the program
// opens or writes into them; what is only read, and what is shared by
// design, keeps its mode.
#include "data/atomicfile.h"
#include "data/datapaths.h"
#include "data/processinfodb.h"
#include "data/storyageinfodb.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <halvex/privatefiles.h>

#include <QString>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 010000u;
}

// A folder and a file in it as an earlier installation left them.
struct OpenToOthers {
    TempDir tmp;
    std::string folder = tmp.file("User");
    std::string file = folder + "/earlier.dat";

    OpenToOthers()
    {
        std::filesystem::create_directories(folder);
        WriteFile(file, "earlier");
        ::chmod(folder.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
    }
};

struct Writer {
    const char* what;
    std::function<bool(const std::string& folder, const std::string& file)> write;
    unsigned folderAfter, fileAfter;
};

} // namespace

TEST(EarlierInstallation, EveryWriterLimitsTheFileItOpensAndTheFolderItWritesInto)
{
    const Writer writers[] = {
        {"a settings file or database readied for its writer",
         [](const std::string&, const std::string& file) {
             return halvex3::CreatePrivateFile(QString::fromStdString(file));
         },
         0700, 0600},
        {"a stream appended to (the player library's recordings and pictures)",
         [](const std::string&, const std::string& file) {
             std::FILE* f = halvex::OpenPrivateStream(file.c_str(), "ab");
             return f && std::fclose(f) == 0;
         },
         0755, 0600},
        {"a file opened for writing (the backup program)",
         [](const std::string&, const std::string& file) {
             const int fd = halvex::OpenPrivateFile(file.c_str(), O_WRONLY);
             return fd >= 0 && ::close(fd) == 0;
         },
         0755, 0600},
        {"a media folder the program writes into",
         [](const std::string& folder, const std::string&) {
             return halvex3::MakePrivateDir(QString::fromStdString(folder));
         },
         0700, 0644},
        {"a user file saved whole beside the earlier one",
         [](const std::string& folder, const std::string&) {
             return halvex3::WriteFileAtomically(folder + "/userlist.xml", "<UserList/>");
         },
         0700, 0644},
        // Only read: nothing changes.
        {"a file opened for reading",
         [](const std::string&, const std::string& file) {
             const int fd = halvex::OpenPrivateFile(file.c_str(), O_RDONLY);
             return fd >= 0 && ::close(fd) == 0;
         },
         0755, 0644},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        OpenToOthers earlier;
        ASSERT_TRUE(w.write(earlier.folder, earlier.file));
        EXPECT_EQ(ModeOf(earlier.folder), w.folderAfter);
        EXPECT_EQ(ModeOf(earlier.file), w.fileAfter);
    }
}

// Limiting takes bits away and never adds one, and leaves alone what is
// shared by design: a sticky folder such as /tmp, and anything but a regular
// file (a pipe or device given as a file name). Run as root, a chmod would
// succeed on any of these: the guard must be the program's own.
TEST(EarlierInstallation, LimitingNeverWidensAndLeavesSharedThingsAlone)
{
    TempDir tmp;
    const std::string shared = tmp.file("shared");
    const std::string readOnly = tmp.file("readonly");
    const std::string pipe = tmp.file("open/pipe");
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(readOnly);
    std::filesystem::create_directories(tmp.file("open"));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ::chmod(shared.c_str(), 01777);
    ::chmod(readOnly.c_str(), 0555);

    EXPECT_TRUE(halvex3::MakePrivateDir(QString::fromStdString(shared)));
    EXPECT_TRUE(halvex3::MakePrivateDir(QString::fromStdString(readOnly)));
    EXPECT_TRUE(halvex3::CreatePrivateFile(QString::fromStdString(pipe)));
    EXPECT_EQ(ModeOf(shared), 01777u);
    EXPECT_EQ(ModeOf(readOnly), 0500u);
    EXPECT_EQ(ModeOf(pipe), 0644u);
    EXPECT_EQ(ModeOf(tmp.file("open")), 0700u);  // the pipe's folder is still written into
}

// The two databases of the program, found as an earlier installation left
// them: the file is limited before SQLite opens it (its journals take the
// database's mode), and so is the folder that receives the journals.
TEST(EarlierInstallation, TheDatabasesAndTheirFolderBecomeTheUsersAlone)
{
    struct Database {
        const char* name;
        std::function<bool(const QString& path)> openAndWrite;
    };
    const Database databases[] = {
        {"StoryageInfo.db",
         [](const QString& path) {
             CStoryageInfoDB index(path);  // creates its tables
             return index.IsOpen();
         }},
        {"ProcessInfo.db",
         [](const QString& path) {
             CProcessInfoDB log;
             if (!log.OpenFile(path))
                 return false;
             log.CreateTables();
             log.Close();
             return true;
         }},
    };
    for (const Database& d : databases) {
        SCOPED_TRACE(d.name);
        OpenToOthers earlier;
        const std::string path = earlier.folder + "/" + d.name;
        WriteFile(path, "");  // an empty file is a database SQLite takes as it is
        ::chmod(path.c_str(), 0644);
        ASSERT_TRUE(d.openAndWrite(QString::fromStdString(path)));
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(ModeOf(earlier.folder), 0700u);
    }
}
