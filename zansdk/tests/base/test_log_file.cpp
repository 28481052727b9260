/*
 * Exercises CLogFile, which writes log lines into a working file marked with a _W suffix inside a
 * log directory and archives that file once it reaches the size limit. Each test works in its own
 * TempDir. The third Enable argument picks numbered cyclic archives (1) or time-stamped ones (0).
 * The other cases cover directory normalisation, the length limit, switching off, retrying after a
 * failed open, and how DefaultLogDirectory builds its folder from XDG_STATE_HOME and HOME.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/LogFile.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using halvex::test::ReadFile;
using halvex::test::TempDir;
using halvex::test::WriteFile;

namespace {

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    // Directory iteration order is unspecified, so the names are sorted before being compared with
    // an expected list sorted the same way.
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for one scope and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string because a later setenv may change the storage
        // getenv returned. An empty optional means the variable was unset, so the destructor
        // removes it again.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(LogFile, CyclicRotationKeepsAtMostTenArchives)
{
    TempDir tmp;
    CLogFile file;
    ASSERT_EQ(file.Enable(tmp.path().c_str(), 100, 1), 0);
    // A leftover working file of an earlier run is truncated when reopened.
    WriteFile(tmp.file("PrivateSdkLog_1_W.log"), "stale bytes from before");

    // Two 50-byte writes fill a file; 60 writes make 30 files. Numbers run
    // 1, 2..10, 2..10, 2..10, 2, 3: the working file ends as number 3, and
    // opening it removed archive 3.
    for (int i = 0; i < 60; ++i) {
        // 48 letters plus CRLF make exactly 50 bytes, so with the 100-byte limit each file holds
        // two writes and every archive ends at exactly 100 bytes. The cycling letters let the
        // first archive's content be checked.
        std::string chunk(48, static_cast<char>('A' + i % 26));
        chunk += "\r\n";
        ASSERT_EQ(file.Write(chunk.data(), chunk.size()), 0);
    }
    std::vector<std::string> expected = {"PrivateSdkLog_10.log", "PrivateSdkLog_1.log",   "PrivateSdkLog_2.log",
                                         "PrivateSdkLog_3_W.log", "PrivateSdkLog_4.log",  "PrivateSdkLog_5.log",
                                         "PrivateSdkLog_6.log",   "PrivateSdkLog_7.log",  "PrivateSdkLog_8.log",
                                         "PrivateSdkLog_9.log"};
    // The list above is not in string order: '.' sorts before '0', so "_1.log" comes before
    // "_10.log". Hence the sort.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(tmp.path()), expected);

    // Archive 1 holds the first file and is never reused.
    EXPECT_EQ(ReadFile(tmp.file("PrivateSdkLog_1.log")), std::string(48, 'A') + "\r\n" + std::string(48, 'B') + "\r\n");
    for (const auto& name : expected)
        EXPECT_EQ(fs::file_size(tmp.file(name)), 100u) << name;
}

TEST(LogFile, TimeStampedArchivesAreNumberedOnwards)
{
    TempDir tmp;
    CLogFile file;
    ASSERT_EQ(file.Enable(tmp.path().c_str(), 100, 0), 0);
    // Two 60-byte writes (120) exceed the 100-byte limit, so each write lands in its own file.
    // Three writes leave archives 1 and 2 plus working file 3.
    const std::string chunk(60, 'x');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(file.Write(chunk.data(), chunk.size()), 0);

    const auto names = ListDir(tmp.path());
    ASSERT_EQ(names.size(), 3u);
    // "PrivateSdkLog_<n>_MMDD_hhmmss" + microseconds (3 to 6 digits) + ".log"
    for (int n = 1; n <= 2; ++n) {
        const std::string& name = names[static_cast<size_t>(n - 1)];
        const std::string prefix = "PrivateSdkLog_" + std::to_string(n) + "_";
        ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
        const std::string rest = name.substr(prefix.size());
        // MMDD (4) + '_' + hhmmss (6) + 3 to 6 microsecond digits + ".log" (4), so rest is 18 to
        // 21 characters long.
        ASSERT_GE(rest.size(), 4u + 1 + 6 + 3 + 4) << name;
        ASSERT_LE(rest.size(), 4u + 1 + 6 + 6 + 4) << name;
        EXPECT_EQ(rest[4], '_') << name;
        EXPECT_EQ(rest.substr(rest.size() - 4), ".log") << name;
        // Skips the '_' at index 4 and the ".log" suffix. The 9 is the 5 leading characters plus
        // the 4-character suffix, so an 18-character rest yields 4 + 9 digits.
        const std::string digits = rest.substr(0, 4) + rest.substr(5, rest.size() - 9);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
        const int month = std::stoi(rest.substr(0, 2)), day = std::stoi(rest.substr(2, 2));
        const int hour = std::stoi(rest.substr(5, 2)), minute = std::stoi(rest.substr(7, 2));
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59) << name;
    }
    EXPECT_EQ(names[2], "PrivateSdkLog_3_W.log");
}

TEST(LogFile, DirectoryIsNormalisedCreatedAndLimited)
{
    TempDir tmp;
    CLogFile file;
    const std::string nested = tmp.path() + "\\a\\b";
    ASSERT_EQ(file.Enable(nested.c_str(), 0, 1), 0);
    // Backslashes become slashes and a trailing slash is appended. The nested folders already
    // exist before any Write, so Enable creates them.
    EXPECT_EQ(file.Directory(), tmp.path() + "/a/b/");
    EXPECT_TRUE(fs::is_directory(tmp.path() + "/a/b"));
    ASSERT_EQ(file.Write("hi\r\n", 4), 0);
    EXPECT_EQ(ReadFile(tmp.path() + "/a/b/PrivateSdkLog_1_W.log"), "hi\r\n");

    const std::string tooLong(CLogFile::kMaxDirectoryLength + 1, 'd');
    // A directory one character over kMaxDirectoryLength is refused with -6, and the previous
    // setting stays in force.
    EXPECT_EQ(file.Enable(tooLong.c_str(), 0, 1), -6);
    EXPECT_EQ(file.Directory(), tmp.path() + "/a/b/");  // unchanged

    file.Disable();
    EXPECT_FALSE(file.IsOn());
    EXPECT_EQ(file.Directory(), "");
    EXPECT_EQ(file.Write("gone\r\n", 6), 0);  // off: nothing written
    EXPECT_EQ(ReadFile(tmp.path() + "/a/b/PrivateSdkLog_1_W.log"), "hi\r\n");
}

TEST(LogFile, UncreatableFileLosesTheLineAndTheNextOneTriesAgain)
{
    TempDir tmp;
    // A plain file stands where the folder should be.
    WriteFile(tmp.file("blocked"), "");
    CLogFile file;
    ASSERT_EQ(file.Enable(tmp.file("blocked").c_str(), 0, 1), 0);
    // A regular file stands at the directory path, so the log file cannot be opened. Write returns
    // -8 and the line is dropped, not kept for later.
    EXPECT_EQ(file.Write("lost\r\n", 6), -8);

    fs::remove(tmp.file("blocked"));
    fs::create_directory(tmp.file("blocked"));
    // The failure is not remembered: the next Write tries the open again and succeeds once the
    // folder exists.
    EXPECT_EQ(file.Write("kept\r\n", 6), 0);
    EXPECT_EQ(ReadFile(tmp.file("blocked/PrivateSdkLog_1_W.log")), "kept\r\n");
}

TEST(LogFile, DefaultDirectoryFollowsTheStateFolder)
{
    struct Case {
        const char* state;
        const char* home;
        const char* expected;
    };
    // The state folder gets "halvex/sdklog/" appended, and a trailing slash on it is not doubled.
    // An unset, empty or relative value falls back to HOME plus ".local/state".
    const Case cases[] = {
        {"/var/tmp/state", "/home/op", "/var/tmp/state/halvex/sdklog/"},
        {"/var/tmp/state/", "/home/op", "/var/tmp/state/halvex/sdklog/"},
        {nullptr, "/home/op", "/home/op/.local/state/halvex/sdklog/"},
        {"", "/home/op", "/home/op/.local/state/halvex/sdklog/"},
        // A relative value is not a valid state folder and is ignored.
        {"relative/state", "/home/op", "/home/op/.local/state/halvex/sdklog/"},
    };
    for (const auto& c : cases) {
        // Both variables are restored when each iteration's ScopedEnv objects go out of scope, so
        // no case leaks into the next or into later tests.
        ScopedEnv state("XDG_STATE_HOME", c.state);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultLogDirectory(), c.expected) << (c.state ? c.state : "(unset)");
    }
}

TEST(LogFile, NullDirectoryUsesTheDefaultFolder)
{
    TempDir tmp;
    ScopedEnv state("XDG_STATE_HOME", tmp.path().c_str());
    CLogFile file;
    // A null directory makes Enable use DefaultLogDirectory, which here resolves under the
    // temporary state folder.
    ASSERT_EQ(file.Enable(nullptr, 0, 1), 0);
    ASSERT_EQ(file.Write("x\r\n", 3), 0);
    EXPECT_EQ(ReadFile(tmp.path() + "/halvex/sdklog/PrivateSdkLog_1_W.log"), "x\r\n");
}
