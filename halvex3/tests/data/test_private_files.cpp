// Files and folders an earlier installation left open to others (files 0644,
// folders 0755) become the user's alone the moment a writer of the program
// opens or writes into them; what is only read, what is shared by design,
// and what a link in the user's folders points at keeps its mode.
#include "data/atomicfile.h"
#include "data/datapaths.h"
#include "data/processinfodb.h"
#include "data/settingslock.h"
#include "data/storyageinfodb.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <halvex/privatefiles.h>

#include <QSettings>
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
        ::fchmodat(AT_FDCWD, folder.c_str(), 0755, AT_SYMLINK_NOFOLLOW);
        ::fchmodat(AT_FDCWD, file.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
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
    ::fchmodat(AT_FDCWD, shared.c_str(), 01777, AT_SYMLINK_NOFOLLOW);
    ::fchmodat(AT_FDCWD, readOnly.c_str(), 0555, AT_SYMLINK_NOFOLLOW);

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
        ::fchmodat(AT_FDCWD, path.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
        ASSERT_TRUE(d.openAndWrite(QString::fromStdString(path)));
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(ModeOf(earlier.folder), 0700u);
    }
}

namespace {

// A user folder whose entries are links to a system file (0644, empty: a
// database SQLite takes as it is) and to a shared folder (0755) outside it,
// beside a real file and a real folder left open to others. Run as root, a
// mode change through a link would reach any file of the system.
struct LinkedUserFolder {
    TempDir tmp;
    std::string elsewhere = tmp.file("elsewhere");
    std::string systemFile = elsewhere + "/system.db";
    std::string sharedFolder = elsewhere + "/shared";
    std::string user = tmp.file("User");

    LinkedUserFolder()
    {
        std::filesystem::create_directories(sharedFolder);
        std::filesystem::create_directories(user + "/Real");
        WriteFile(systemFile, "");
        WriteFile(user + "/real.db", "");
        EXPECT_EQ(::symlink(systemFile.c_str(), (user + "/linked.db").c_str()), 0);
        EXPECT_EQ(::symlink(sharedFolder.c_str(), (user + "/Linked").c_str()), 0);
        for (const std::string& folder : {elsewhere, sharedFolder, user, user + "/Real"})
            ::fchmodat(AT_FDCWD, folder.c_str(), 0755, AT_SYMLINK_NOFOLLOW);
        for (const std::string& file : {systemFile, user + "/real.db"})
            ::fchmodat(AT_FDCWD, file.c_str(), 0644, AT_SYMLINK_NOFOLLOW);
    }
};

// Each writer gets the folder it writes into and the file it writes.
struct LinkWriter {
    const char* what;
    std::function<bool(const std::string& folder, const std::string& file)> write;
    bool writesThrough;  // puts data into a file it finds (not one it replaces)
    unsigned realFolderAfter, realFileAfter;
};

bool WriteThroughStream(const std::string& file)
{
    std::FILE* f = halvex::OpenPrivateStream(file.c_str(), "ab");
    return f && std::fputs("picture", f) >= 0 && std::fclose(f) == 0;
}

} // namespace

TEST(LinksInTheUserFolder, NoWriterChangesTheModeOfWhatALinkPointsAt)
{
    const LinkWriter writers[] = {
        {"CreatePrivateFile (settings, databases, downloads readied)",
         [](const std::string&, const std::string& file) {
             return halvex3::CreatePrivateFile(QString::fromStdString(file));
         },
         false, 0700, 0600},
        {"OpenPrivateFile for writing (the backup program)",
         [](const std::string&, const std::string& file) {
             const int fd = halvex::OpenPrivateFile(file.c_str(), O_WRONLY | O_CREAT | O_APPEND);
             return fd >= 0 && ::write(fd, "record", 6) == 6 && ::close(fd) == 0;
         },
         true, 0755, 0600},
        {"OpenPrivateStream (the player library's snapshots and recordings)",
         [](const std::string&, const std::string& file) { return WriteThroughStream(file); }, true, 0755, 0600},
        {"MakePrivateDir (a media folder written into)",
         [](const std::string& folder, const std::string&) {
             return halvex3::MakePrivateDir(QString::fromStdString(folder));
         },
         false, 0700, 0644},
        {"RestrictFolder",
         [](const std::string& folder, const std::string&) {
             halvex::RestrictFolder(folder.c_str());
             return true;
         },
         false, 0700, 0644},
        {"WriteFileAtomically (the XML saves)",
         [](const std::string&, const std::string& file) {
             return halvex3::WriteFileAtomically(file, "<UserList/>");
         },
         false, 0700, 0600},
        {"StoryageInfo.db",
         [](const std::string&, const std::string& file) {
             CStoryageInfoDB index(QString::fromStdString(file));
             return index.IsOpen();
         },
         true, 0700, 0600},
        {"ProcessInfo.db (opened: without a user it has no tables to write)",
         [](const std::string&, const std::string& file) {
             CProcessInfoDB log;
             if (!log.OpenFile(QString::fromStdString(file)))
                 return false;
             log.Close();
             return true;
         },
         false, 0700, 0600},
        {"a settings save",
         [](const std::string&, const std::string& file) {
             const QString path = QString::fromStdString(file);
             QSettings settings(path, QSettings::IniFormat);
             settings.setValue(QStringLiteral("Basic/Language"), QStringLiteral("English"));
             halvex3::PrepareSettingsSave(path);
             settings.sync();
             return settings.status() == QSettings::NoError;
         },
         true, 0700, 0600},
    };
    enum class Kind { LinkToFile, LinkToFolder, RealFile, RealFolder };
    struct Case {
        Kind kind;
        const char* what;
        const char* folder;  // written into, in the user folder
        const char* file;    // written, in the user folder
    };
    const Case cases[] = {
        {Kind::LinkToFile, "a link to a file", "", "/linked.db"},
        {Kind::LinkToFolder, "a link to a folder", "/Linked", "/Linked/new.db"},
        {Kind::RealFile, "a real file", "", "/real.db"},
        {Kind::RealFolder, "a real folder", "/Real", "/Real/new.db"},
    };
    for (const LinkWriter& w : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.what) + ", " + c.what);
            LinkedUserFolder u;
            const std::string folder = u.user + c.folder, file = u.user + c.file;
            ASSERT_TRUE(w.write(folder, file));
            // What the links point at, and the folder they lie in, keep
            // their modes whatever is written.
            EXPECT_EQ(ModeOf(u.systemFile), 0644u);
            EXPECT_EQ(ModeOf(u.sharedFolder), 0755u);
            EXPECT_EQ(ModeOf(u.elsewhere), 0755u);
            switch (c.kind) {
            case Kind::LinkToFile:
                if (w.writesThrough)
                    EXPECT_GT(std::filesystem::file_size(u.systemFile), 0u) << "not written through the link";
                break;
            case Kind::RealFile: EXPECT_EQ(ModeOf(file), w.realFileAfter); break;
            case Kind::RealFolder: EXPECT_EQ(ModeOf(folder), w.realFolderAfter); [[fallthrough]];
            case Kind::LinkToFolder:
                // A file the writer creates, in a linked folder too, is
                // private from creation.
                if (std::filesystem::exists(file))
                    EXPECT_EQ(ModeOf(file), 0600u);
                break;
            }
        }
    }
}
