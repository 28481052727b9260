/*
 * Tests the file and directory layer against the real file system, each test working inside its
 * own TempDir. Handles from LUX_OpenFile are checked for open flags, append, seek, read, end of
 * file, info, and delete on close. Path operations cover copy, move, delete and access, and every
 * one refuses null arguments with -1. Directories are read through LUX_OpenDir and then
 * LUX_FindFile until it fails, then LUX_CloseDir, with optional wildcard patterns in the last path
 * part. Exists and List check results with stat and a full listing, independent of the API under
 * test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "lux_file.h"
#include "testsupport.h"

using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

// True when stat succeeds; used to see whether a call created or removed a path.
bool Exists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Collects every name the directory handle yields; an open that fails gives an empty set, and the
// 1000-entry cap stops the loop if FindFile never reports the end.
std::set<std::string> List(const std::string& path)
{
    std::set<std::string> names;
    LUX_DIR_T d = LUX_OpenDir(path.c_str());
    if (!d)
        return names;
    LUX_DIR_ENTRY e;
    for (int i = 0; i < 1000 && LUX_FindFile(d, &e) == 0; ++i)
        names.insert(e.name);
    EXPECT_EQ(LUX_CloseDir(d), 0);
    return names;
}

} // namespace

TEST(LuxFile, OpenFlagsCreateTruncateAndExclusive)
{
    TempDir dir;
    const std::string existing = dir.file("existing");
    const std::string missing = dir.file("missing");
    struct Case {
        const char* what;
        bool onExisting;
        uint32_t flags;
        bool opens;
        // A negative sizeAfter means the path must not exist afterwards; otherwise it is the
        // expected byte size.
        long sizeAfter; // -1: the file must not exist afterwards
    } cases[] = {
        {"read+write+create keeps content", true, 0x1 | 0x2 | 0x4, true, 5},
        {"create+exclusive on existing fails", true, 0x4 | 0x40, false, 5},
        {"exclusive alone fails, touches nothing", false, 0x40 | 0x2, false, -1},
        {"create+truncate empties", true, 0x2 | 0x4 | 0x10, true, 0},
        {"truncate alone empties existing", true, 0x2 | 0x10, true, 0},
        {"truncate alone on missing fails", false, 0x2 | 0x10, false, -1},
        {"truncate without write fails", true, 0x1 | 0x10, false, 5},
        {"read on missing fails", false, 0x1, false, -1},
        {"create on missing makes it", false, 0x2 | 0x4 | 0x20, true, 0},
        {"create+exclusive on missing makes it", false, 0x2 | 0x4 | 0x40, true, 0},
    };
    // Flag meanings follow the case texts: 0x1 read, 0x2 write, 0x4 create, 0x10 truncate, 0x40
    // exclusive. Before every case "existing" is reset to the 5 bytes "hello" and "missing" is
    // removed, so no case sees what an earlier one left.
    for (const auto& c : cases) {
        WriteFile(existing, "hello");
        ::unlink(missing.c_str());
        const std::string path = c.onExisting ? existing : missing;
        const LUX_FILE_T f = LUX_OpenFile(path.c_str(), c.flags, 0);
        EXPECT_EQ(f >= 0, c.opens) << c.what;
        if (f >= 0) {
            EXPECT_EQ(LUX_CloseFile(f), 0);
        }
        struct stat st {};
        if (c.sizeAfter < 0) {
            EXPECT_FALSE(Exists(path)) << c.what;
        } else {
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_size, c.sizeAfter) << c.what;
        }
    }
    EXPECT_EQ(LUX_OpenFile(nullptr, 0x1, 0), -1);
    EXPECT_EQ(LUX_OpenFile("", 0x1, 0), -1);
    EXPECT_EQ(LUX_CloseFile(-1), -1);
}

TEST(LuxFile, AppendWritesAtEndAndWriteStartsAtZeroOtherwise)
{
    TempDir dir;
    const std::string p = dir.file("log");
    WriteFile(p, "abc");
    // 0x8 adds append, so "DEF" lands after "abc" instead of at offset 0.
    LUX_FILE_T f = LUX_OpenFile(p.c_str(), 0x2 | 0x4 | 0x8, 0x2000);
    ASSERT_GE(f, 0);
    uint32_t done = 0;
    ASSERT_EQ(LUX_WriteFile(f, "DEF", 3, &done), 0);
    EXPECT_EQ(done, 3u);
    ASSERT_EQ(LUX_CloseFile(f), 0);
    EXPECT_EQ(ReadFile(p), "abcDEF");

    // The writing mode of the session modules (0x26) keeps the content and
    // writes from offset 0.
    f = LUX_OpenFile(p.c_str(), 0x26, 0x2000);
    ASSERT_GE(f, 0);
    ASSERT_EQ(LUX_WriteFile(f, "xy", 2, nullptr), 0);
    ASSERT_EQ(LUX_CloseFile(f), 0);
    // "xy" overwrote only the first two bytes of "abcDEF", which shows the mode neither truncates
    // nor appends.
    EXPECT_EQ(ReadFile(p), "xycDEF");
}

TEST(LuxFile, SeekReadAndEndOfFile)
{
    TempDir dir;
    const std::string p = dir.file("data");
    WriteFile(p, "0123456789");
    LUX_FILE_T f = LUX_OpenFile(p.c_str(), 0x21, 0x1000);
    ASSERT_GE(f, 0);
    int64_t pos = -1;
    struct {
        int64_t offset;
        int32_t origin;
        int rc;
        int64_t pos;
    } seeks[] = {{4, 0, 0, 4}, {2, 1, 0, 6}, {-3, 2, 0, 7}, {-100, 0, -1, 7}, {0, 3, -1, 7}, {0, -1, -1, 7}};
    for (auto& s : seeks) {
        EXPECT_EQ(LUX_SeekFile(f, s.offset, s.origin, &pos), s.rc) << s.offset << "," << s.origin;
        if (s.rc == 0) {
            EXPECT_EQ(pos, s.pos);
        }
    }
    char buf[16] = {};
    uint32_t done = 0;
    // Reading 16 bytes from position 7 returns only the 3 left; the end flag is not set until a
    // read returns 0 bytes.
    ASSERT_EQ(LUX_ReadFile(f, buf, sizeof buf, &done), 0);
    EXPECT_EQ(std::string(buf, done), "789");
    EXPECT_EQ(LUX_FileIsEOF(f), 0);
    ASSERT_EQ(LUX_ReadFile(f, buf, sizeof buf, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(LUX_FileIsEOF(f), 1);
    // An invalid handle reports 0, not end of file.
    EXPECT_EQ(LUX_FileIsEOF(-1), 0);
    EXPECT_EQ(LUX_WriteFile(f, "z", 1, &done), -1) << "opened for reading only";
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(LUX_CloseFile(f), 0);

    // Preset to 123 to show that a failing read resets the count to 0.
    done = 123;
    EXPECT_EQ(LUX_ReadFile(-1, buf, 1, &done), -1);
    EXPECT_EQ(done, 0u);
    // f is closed by now and the buffer is null, so the call must fail.
    EXPECT_EQ(LUX_ReadFile(f, nullptr, 4, &done), -1);
    EXPECT_EQ(LUX_WriteFile(-1, "a", 1, nullptr), -1);
    EXPECT_EQ(LUX_SeekFile(-1, 0, 0, nullptr), -1);
    EXPECT_EQ(LUX_FlushFile(-1), -1);
}

TEST(LuxFile, InfoOfFilesPipesAndDevices)
{
    TempDir dir;
    const std::string p = dir.file("info");
    WriteFile(p, std::string(1234, 'x'));
    LUX_FILE_T f = LUX_OpenFile(p.c_str(), 0x3, 0);
    ASSERT_GE(f, 0);
    LUX_FILE_INFO info;
    ASSERT_EQ(LUX_GetFileInfo(f, &info), 0);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(info.type, 2u);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.mode, 0x6000u);
    EXPECT_EQ(info.links, 1u);
    EXPECT_EQ(info.index, st.st_ino);
    EXPECT_EQ(info.owner, st.st_uid);
    // lastWrite is in microseconds: whole seconds times 1000000 plus nanoseconds divided by 1000.
    EXPECT_EQ(info.lastWrite, int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000);
    EXPECT_EQ(LUX_FlushFile(f), 0);
    LUX_CloseFile(f);

    // Made read-only and hidden.
    const std::string hidden = dir.file(".ro");
    f = LUX_OpenFile(hidden.c_str(), 0x2 | 0x4, 0x1000);
    ASSERT_GE(f, 0);
    ASSERT_EQ(LUX_GetFileInfo(f, &info), 0);
    // The 0x1000 given at open comes back in mode, and the leading dot in ".ro" adds 0x8000; the
    // 0x6000 seen for the plain file is not set.
    EXPECT_EQ(info.mode, 0x1000u | 0x8000u);
    LUX_CloseFile(f);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(LUX_GetFileInfo(fds[0], &info), 0);
    EXPECT_EQ(info.type, 4u);
    ::close(fds[0]);
    ::close(fds[1]);

    f = LUX_OpenFile("/dev/null", 0x2, 0);
    ASSERT_GE(f, 0);
    ASSERT_EQ(LUX_GetFileInfo(f, &info), 0);
    EXPECT_EQ(info.type, 1u);
    LUX_CloseFile(f);

    // Filled with 0xAB so that size reading 0 proves the failing call cleared the struct before
    // giving up.
    memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(LUX_GetFileInfo(-1, &info), -1);
    EXPECT_EQ(info.size, 0u) << "zeroed first";
    EXPECT_EQ(LUX_GetFileInfo(0, nullptr), -1);
}

TEST(LuxFile, CopyMoveDeleteAndAccess)
{
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    const std::string payload(200000, 'q');
    WriteFile(a, payload);

    ASSERT_EQ(LUX_CopyFile(a.c_str(), b.c_str(), 1), 0);
    EXPECT_EQ(ReadFile(b), payload);
    WriteFile(b, "other");
    // A third argument of 1 refuses an existing destination and leaves it untouched; 0 overwrites
    // it.
    EXPECT_EQ(LUX_CopyFile(a.c_str(), b.c_str(), 1), -1) << "fail-if-exists";
    EXPECT_EQ(ReadFile(b), "other");
    EXPECT_EQ(LUX_CopyFile(a.c_str(), b.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(b), payload);
    // Copying onto itself is refused and must not truncate the source.
    EXPECT_EQ(LUX_CopyFile(a.c_str(), a.c_str(), 0), -1) << "onto itself";
    EXPECT_EQ(ReadFile(a), payload) << "source intact";
    EXPECT_EQ(LUX_CopyFile(dir.file("none").c_str(), c.c_str(), 0), -1);
    EXPECT_FALSE(Exists(c));
    EXPECT_EQ(LUX_CopyFile(dir.path().c_str(), c.c_str(), 0), -1) << "a directory is not copied";

    // A move never replaces an existing destination.
    EXPECT_EQ(LUX_MoveFile(a.c_str(), b.c_str()), -1) << "destination exists";
    EXPECT_EQ(ReadFile(b), payload);
    ASSERT_EQ(LUX_MoveFile(a.c_str(), c.c_str()), 0);
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadFile(c), payload);

    EXPECT_EQ(LUX_AccessFile(c.c_str(), 0), 0);
    EXPECT_EQ(LUX_AccessFile(c.c_str(), 4), 0);
    EXPECT_EQ(LUX_AccessFile(c.c_str(), 6), 0);
    // Modes 1 and 5 both include the execute bit, so both are refused; 0, 4 and 6 pass.
    EXPECT_EQ(LUX_AccessFile(c.c_str(), 1), -1) << "execute is never granted";
    EXPECT_EQ(LUX_AccessFile(c.c_str(), 5), -1);
    EXPECT_EQ(LUX_AccessFile(a.c_str(), 0), -1);

    EXPECT_EQ(LUX_DeleteFile(c.c_str()), 0);
    EXPECT_EQ(LUX_DeleteFile(c.c_str()), -1);
    // Each call in the list is made while the list is built, and every one must return -1 for its
    // null argument.
    for (auto rc : {LUX_DeleteFile(nullptr), LUX_CopyFile(nullptr, b.c_str(), 0), LUX_CopyFile(b.c_str(), nullptr, 0),
                    LUX_MoveFile(nullptr, b.c_str()), LUX_MoveFile(b.c_str(), nullptr), LUX_AccessFile(nullptr, 0),
                    LUX_MakeDir(nullptr), LUX_RemoveDir(nullptr), LUX_CloseDir(nullptr)})
        EXPECT_EQ(rc, -1);
}

TEST(LuxFile, DeleteOnCloseRemovesFileAtClose)
{
    TempDir dir;
    const std::string p = dir.file("temp");
    // 0x200 marks the file for deletion at close: it exists while open and is gone once closed.
    LUX_FILE_T f = LUX_OpenFile(p.c_str(), 0x2 | 0x4, 0x200);
    ASSERT_GE(f, 0);
    EXPECT_TRUE(Exists(p)) << "still there while open";
    ASSERT_EQ(LUX_CloseFile(f), 0);
    EXPECT_FALSE(Exists(p));
}

TEST(LuxDir, MakeListWithPatternsAndRemove)
{
    TempDir dir;
    const std::string d = dir.file("d");
    ASSERT_EQ(LUX_MakeDir(d.c_str()), 0);
    EXPECT_EQ(LUX_MakeDir(d.c_str()), -1) << "exists already";
    EXPECT_EQ(LUX_MakeDir(dir.file("x/y").c_str()), -1) << "parent missing";
    WriteFile(d + "/a.log", "1");
    WriteFile(d + "/b.log", "22");
    WriteFile(d + "/c.txt", "333");
    WriteFile(d + "/.hidden", "");
    ASSERT_EQ(LUX_MakeDir((d + "/sub").c_str()), 0);
    ASSERT_EQ(::symlink("a.log", (d + "/link").c_str()), 0);

    // The full listing includes ".", "..", dot files and the symlink itself.
    EXPECT_EQ(List(d), (std::set<std::string>{".", "..", "a.log", "b.log", "c.txt", ".hidden", "sub", "link"}));
    EXPECT_EQ(List(d + "/"), List(d));
    EXPECT_EQ(List(d + "/*.log"), (std::set<std::string>{"a.log", "b.log"}));
    EXPECT_EQ(List(d + "/?.txt"), (std::set<std::string>{"c.txt"}));
    // A pattern that matches nothing fails at open instead of giving an empty listing.
    EXPECT_EQ(LUX_OpenDir((d + "/*.none").c_str()), nullptr) << "nothing matches";
    EXPECT_EQ(LUX_OpenDir(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(LUX_OpenDir(nullptr), nullptr);

    LUX_DIR_T list = LUX_OpenDir(d.c_str());
    ASSERT_NE(list, nullptr);
    LUX_DIR_ENTRY e;
    int seen = 0;
    while (seen < 100 && LUX_FindFile(list, &e) == 0) {
        ++seen;
        const std::string name = e.name;
        if (name == "sub") {
            EXPECT_EQ(e.type, 256u);
        }
        if (name == "link") {
            // The link reports its own type, 64, not the regular-file type 512 of its target
            // a.log; directories report 256.
            EXPECT_EQ(e.type, 64u);
        }
        if (name == "c.txt") {
            EXPECT_EQ(e.type, 512u);
            EXPECT_EQ(e.size, 3u);
            EXPECT_EQ(e.mode, 0x6000u);
            EXPECT_GT(e.lastWrite, 0);
        }
        if (name == ".hidden") {
            EXPECT_EQ(e.mode & 0x8000u, 0x8000u);
        }
    }
    // Eight entries, the same as the full set listed above.
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(LUX_FindFile(list, &e), -1) << "stays at the end";
    EXPECT_EQ(LUX_FindFile(list, nullptr), -1);
    EXPECT_EQ(LUX_FindFile(nullptr, &e), -1);
    EXPECT_EQ(LUX_CloseDir(list), 0);

    EXPECT_EQ(LUX_RemoveDir(d.c_str()), -1) << "not empty";
    EXPECT_EQ(LUX_RemoveDir((d + "/sub").c_str()), 0);
    EXPECT_FALSE(Exists(d + "/sub"));
}
