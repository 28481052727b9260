// The shared helpers: result texts, calendar fields, free space (checked
// against python3's statvfs), protocol words, code mappings, channel keys and
// the code-page bridge (checked against the iconv program).
#include "base/channelkey.h"
#include "base/globalfunc.h"
#include "logic/busmsg.h"

#include <gtest/gtest.h>

#include "testsupport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mntent.h>
#include <iconv.h>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
std::atomic<int> g_iconvOpens{0};

// While set, every mount table the process opens reads as an empty one, as
// in a chroot or container whose table lacks the paths it uses.
std::atomic<bool> g_noMountTable{false};
std::atomic<int> g_mountTableOpens{0};

const char* MountTableOr(const char* path)
{
    if (!g_noMountTable || !path)
        return path;
    const std::string_view p(path);
    const bool table = p == "/etc/mtab" || (p.substr(0, 6) == "/proc/" &&
                                            (p.ends_with("/mounts") || p.ends_with("/mountinfo")));
    if (!table)
        return path;
    ++g_mountTableOpens;
    return "/dev/null";
}

// The mode argument exists only when the file may be created.
mode_t ModeOf(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

template <class Fn>
Fn Real(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" FILE* fopen(const char* path, const char* mode)
{
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
    return real(MountTableOr(path), mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode)
{
    static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
    return real(MountTableOr(path), mode);
}

extern "C" FILE* setmntent(const char* path, const char* mode) noexcept
{
    static const auto real = Real<FILE* (*)(const char*, const char*)>("setmntent");
    return real(MountTableOr(path), mode);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    static const auto real = Real<int (*)(const char*, int, ...)>("open");
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    return real(MountTableOr(path), flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    static const auto real = Real<int (*)(const char*, int, ...)>("open64");
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    return real(MountTableOr(path), flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    const mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    return real(dir, MountTableOr(path), flags, mode);
}

// Counts the converters the bridge opens; the real one does the work.
extern "C" iconv_t iconv_open(const char* to, const char* from)
{
    using Open = iconv_t (*)(const char*, const char*);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
    ++g_iconvOpens;
    return real(to, from);
}

using halvex::test::HasProgram;
using halvex::test::RunCommand;
using halvex::test::TempDir;

TEST(GlobalFunc, ResultMessagesByCodeAndResult)
{
    // No language is loaded, so every text is its key.
    struct Case { int code; int result; const char* text; };
    const Case cases[] = {
        {7, 0, "Tip.Playback or download error!"},
        {7, -3, "Tip.Playback or download error!"},
        {14, -8, "Tip.Capture error:No power!"},
        {14, -7, "Tip.Capture error:The device is removed!"},
        {14, -6, "Tip.Capture error:Login device failed!"},
        {14, -2, "Tip.Capture error:Disk full!"},
        {14, -5, "Tip.Capture error:Unknown error!"},
        {403, -10, "Tip.The channel is opened!"},
        {403, -9, "Tip.Open file failed!"},
        {403, -8, "Tip.No power!"},
        {403, -7, "Tip.The device is removed!"},
        {403, -11, "Tip.Unknown error!"},
        {403, 0, "Tip.Unknown error!"},
        {8, -1, ""},
        {402, -1, ""},
    };
    for (const Case& c : cases) {
        CMD_MSG m = MakeCmdMsg(c.code, MSG_REPLY);
        m.nResult = c.result;
        EXPECT_EQ(GetResultMessage(&m), QString::fromUtf8(c.text)) << c.code << "/" << c.result;
    }
    EXPECT_EQ(GetResultMessage(nullptr), QString());
}

TEST(GlobalFunc, CalendarFieldsFollowTheLocalZone)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Reference values from python3's time.localtime under the same zone.
    struct Case { int64_t t; DATE_TIME want; };
    const Case cases[] = {
        {0, {1970, 1, 1, 1, 0, 0}},
        {1711845000, {2024, 3, 31, 1, 30, 0}},   // before the clocks go forward
        {1711848600, {2024, 3, 31, 3, 30, 0}},   // after: summer time
        {-31536000, {1969, 1, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        DATE_TIME d;
        TimeToDateTime(&d, c.t);
        EXPECT_EQ(std::memcmp(&d, &c.want, sizeof d), 0)
            << c.t << " -> " << d.nYear << "-" << d.nMonth << "-" << d.nDay << " " << d.nHour
            << ":" << d.nMinute << ":" << d.nSecond;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(GlobalFunc, DiskSpaceAgreesWithStatvfs)
{
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3 missing");
    TempDir dir;
    auto r = RunCommand({"python3", "-c",
                         "import os,sys; s=os.statvfs(sys.argv[1]);"
                         "print(s.f_blocks*s.f_frsize>>30, s.f_bavail*s.f_frsize>>20)",
                         dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    unsigned long totalGiB = 0, freeMiB = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str(), "%lu %lu", &totalGiB, &freeMiB), 2);

    uint32_t v = 99;
    ASSERT_TRUE(GetDiskFreeSpace(&v, dir.path().c_str(), 0));
    EXPECT_EQ(v, totalGiB);
    ASSERT_TRUE(GetDiskFreeSpace(&v, dir.path().c_str(), 1));
    EXPECT_NEAR(double(v), double(freeMiB), 64.0);  // others may write meanwhile
    ASSERT_TRUE(GetDiskFreeSpace(&v, dir.path().c_str(), 7));
    EXPECT_EQ(v, 0u);
    // A folder not made yet is measured on the file system it will be on.
    const std::string later = dir.file("not/yet/made");
    ASSERT_TRUE(GetDiskFreeSpace(&v, later.c_str(), 0));
    EXPECT_EQ(v, totalGiB);

    v = 5;
    EXPECT_FALSE(GetDiskFreeSpace(&v, "", 1));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(GetDiskFreeSpace(&v, nullptr, 1));

    ASSERT_GT(freeMiB, 200u);
    const QString path = QString::fromStdString(dir.path());
    EXPECT_EQ(CheckDiskSpace(path, 1), 0);
    EXPECT_EQ(CheckDiskSpace(path, uint32_t(freeMiB - 100)), 0);
    EXPECT_EQ(CheckDiskSpace(path, uint32_t(freeMiB + 100)), -2);
    EXPECT_EQ(CheckDiskSpace(path, 0xFFFFFFFFu), -2);
    EXPECT_EQ(CheckDiskSpace(QString(), 1), -1);
}

// "Not above the limit" at the edge, on the file system of a temporary
// folder as it is: the free space is read before and after each pair of
// checks, and a pair counts only when no one changed it meanwhile.
TEST(GlobalFunc, CheckDiskSpaceEdgeIsNotAboveTheLimit)
{
    TempDir dir;
    const QString path = QString::fromStdString(dir.path());
    const auto freeMiB = [&] {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(dir.path().c_str(), &st), 0);
        return uint32_t((uint64_t(st.f_bavail) * st.f_frsize) >> 20);
    };
    bool steady = false;
    for (int attempt = 0; attempt < 50 && !steady; ++attempt) {
        const uint32_t before = freeMiB();
        ASSERT_GT(before, 1u);
        const int atTheEdge = CheckDiskSpace(path, before);
        const int below = CheckDiskSpace(path, before - 1);
        if (freeMiB() != before)
            continue;
        steady = true;
        EXPECT_EQ(atTheEdge, -2);  // as much free as the limit is not above it
        EXPECT_EQ(below, 0);
    }
    EXPECT_TRUE(steady) << "the free space kept changing";
}

TEST(GlobalFunc, PathDriver)
{
    // The mount point of the file system holding the path, found from its
    // nearest existing folder.
    EXPECT_EQ(GetPathDriver("/"), "/");
    EXPECT_EQ(GetPathDriver("/proc/self/status"), "/proc");
    EXPECT_EQ(GetPathDriver("/proc/no/such/folder"), "/proc");
    EXPECT_EQ(GetPathDriver("/dev/shm/../shm"), GetPathDriver("/dev/shm"));
    EXPECT_EQ(GetPathDriver(""), "");
    TempDir dir;
    const QString root = GetPathDriver(QString::fromStdString(dir.path()));
    EXPECT_FALSE(root.isEmpty());
    EXPECT_EQ(GetPathDriver(QString::fromStdString(dir.file("not/yet/made.h264"))), root);
    EXPECT_TRUE(QString::fromStdString(dir.path()).startsWith(root)) << root.toStdString();
}

// A mount table that lacks every mount point (a chroot or container sees its
// host's, or none): the size, the free space and the drive of a path still
// come from the file system that holds it.
TEST(GlobalFunc, SpaceAndDriveNeedNoMountTable)
{
    TempDir dir;
    const std::string later = dir.file("not/yet/made.h264");
    uint32_t totalGiB = 0, freeMiB = 0;
    ASSERT_TRUE(GetDiskFreeSpace(&totalGiB, dir.path().c_str(), 0));
    ASSERT_TRUE(GetDiskFreeSpace(&freeMiB, dir.path().c_str(), 1));
    const QString drive = GetPathDriver(QString::fromStdString(later));
    ASSERT_FALSE(drive.isEmpty());

    // The positive control: the interposed opens do hide the table.
    g_noMountTable = true;
    FILE* table = setmntent("/proc/self/mounts", "r");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(getmntent(table), nullptr);
    endmntent(table);
    ASSERT_GT(g_mountTableOpens.load(), 0);

    uint32_t v = 0;
    EXPECT_TRUE(GetDiskFreeSpace(&v, later.c_str(), 0));
    EXPECT_EQ(v, totalGiB);
    EXPECT_TRUE(GetDiskFreeSpace(&v, dir.path().c_str(), 1));
    EXPECT_NEAR(double(v), double(freeMiB), 64.0);  // others may write meanwhile
    EXPECT_EQ(CheckDiskSpace(QString::fromStdString(dir.path()), 1), freeMiB > 1 ? 0 : -2);
    EXPECT_EQ(GetPathDriver(QString::fromStdString(later)), drive);
    EXPECT_EQ(GetPathDriver("/"), "/");
    g_noMountTable = false;
}

TEST(GlobalFunc, BackupWordsAreExactAndParsedWhole)
{
    const char* words[] = {"qprocess::start\n", "qprocess::pause\n", "qprocess::resum\n",
                           "qprocess::quite\n", "qprocess::restart\n"};
    for (int code = 0; code < 5; ++code) {
        QString w = "unchanged";
        GetBackupCommand(code, &w);
        EXPECT_EQ(w, QString::fromLatin1(words[code]));
        int parsed = -7;
        ParseBackupCommand(w, &parsed);
        EXPECT_EQ(parsed, code);
    }
    QString w = "unchanged";
    GetBackupCommand(5, &w);
    GetBackupCommand(-1, &w);
    EXPECT_EQ(w, "unchanged");
    for (const char* line : {"qprocess::start", "qprocess::start\nqprocess::pause\n",
                             "QPROCESS::START\n", "qprocess::resume\n", "", "qprocess::quit\n"}) {
        int parsed = -7;
        ParseBackupCommand(QString::fromLatin1(line), &parsed);
        EXPECT_EQ(parsed, -7) << line;
    }
}

TEST(GlobalFunc, RecordCodeMappings)
{
    struct TypeCase { int kind; bool alarm; int want; };
    for (const TypeCase& c : {TypeCase{0, false, 1}, TypeCase{1, false, 2}, TypeCase{0, true, 11},
                              TypeCase{1, true, 12}, TypeCase{2, false, -7}, TypeCase{-1, true, -7}}) {
        int out = -7;
        GetRecordFileType(c.kind, &out, c.alarm);
        EXPECT_EQ(out, c.want) << c.kind << c.alarm;
    }
    struct KindCase { int code; int want; };
    for (const KindCase& c : {KindCase{1, 0}, KindCase{11, 0}, KindCase{2, 1}, KindCase{12, 1},
                              KindCase{14, -7}, KindCase{0, -7}}) {
        int out = -7;
        GetRecordKind(c.code, &out);
        EXPECT_EQ(out, c.want) << c.code;
    }
}

// The text and the number splits agree on which keys split; a key that
// splits belongs to its device.
TEST(GlobalFunc, ChannelKeySplitsAtTheFirstColon)
{
    struct Case { const char* key; int rc; const char* dev; const char* ch; int32_t devNo; int32_t chNo; };
    const Case cases[] = {
        {"12:3", 0, "12", "3", 12, 3},
        {"12:", 0, "12", "", 12, 0},
        {"12:3:4", 0, "12", "3:4", 12, 3},
        {":3", -1, "-", "-", -7, -7},
        {"", -1, "-", "-", -7, -7},
        {"123", -1, "-", "-", -7, -7},
    };
    for (const Case& c : cases) {
        QString dev = "-", ch = "-";
        EXPECT_EQ(SplitDevChannelKey(QString::fromLatin1(c.key), &dev, &ch), c.rc) << c.key;
        EXPECT_EQ(dev, QString::fromLatin1(c.dev)) << c.key;
        EXPECT_EQ(ch, QString::fromLatin1(c.ch)) << c.key;
        int32_t devNo = -7, chNo = -7;
        EXPECT_EQ(SplitChannelKey(c.key, &devNo, &chNo), c.rc == 0) << c.key;
        EXPECT_EQ(devNo, c.devNo) << c.key;
        EXPECT_EQ(chNo, c.chNo) << c.key;
        EXPECT_EQ(KeyBelongsToDevice(c.key, 12), c.rc == 0) << c.key;
    }
    EXPECT_FALSE(KeyBelongsToDevice("12:3", 1));
    EXPECT_FALSE(KeyBelongsToDevice("1:3", 12));
}

TEST(GlobalFunc, CodePageBridgeMatchesIconv)
{
    if (!HasProgram("iconv"))
        HALVEX_PEER_MISSING("iconv missing");
    // CJK, ASCII (one byte each) and double-byte characters below U+0800.
    const std::string text = "\xE9\xA2\x91\xE9\x81\x93" "1 Gate \xC3\xBC\xC2\xB7\xCE\xB1\xD0\x94 end";
    auto ref = RunCommand({"iconv", "-f", "UTF-8", "-t", "GBK"}, text);
    ASSERT_EQ(ref.exitCode, 0) << ref.output;
    const std::string gbk = ref.output;

    char out[256];
    std::memset(out, 0, sizeof out);
    const size_t n = Utf8ToAnsi(text.c_str(), out);
    EXPECT_EQ(std::string(out, n), gbk);

    QString back;
    EXPECT_EQ(AnsiToQString(back, gbk.c_str()), QString::fromStdString(text));
    EXPECT_EQ(back, QString::fromStdString(text));

    // A long text opens one converter per call, not one per character.
    std::string longText;
    for (int i = 0; i < 500; ++i)
        longText += "\xE9\xA2\x91";
    std::string longOut(2 * 500 + 1, '\0');
    const int before = g_iconvOpens.load();
    EXPECT_EQ(Utf8ToAnsi(longText.c_str(), longOut.data(), longOut.size()), 1000u);
    EXPECT_EQ(g_iconvOpens.load() - before, 1);
    QString longBack;
    AnsiToQString(longBack, longOut.c_str());
    EXPECT_EQ(longBack, QString::fromStdString(longText));
    EXPECT_EQ(g_iconvOpens.load() - before, 2);
}

TEST(GlobalFunc, CodePageBridgeSurvivesMalformedInput)
{
    struct Case { const char* utf8; const char* ansi; };
    const Case toAnsi[] = {
        {"ab\xE9\xA2", "ab"},          // sequence cut off by the end
        {"a\x80" "b\xFF" "c", "abc"},  // bytes that cannot start a sequence
        {"a\xE9x", "ax"},              // lead byte without its continuation
        {"x\xF0\x9F\x98\x80y", "x?y"}, // beyond U+FFFF: no such character in the code page
        {"", ""},
    };
    for (const Case& c : toAnsi) {
        char out[16];
        std::memset(out, 'Z', sizeof out);
        const size_t n = Utf8ToAnsi(c.utf8, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.ansi) << c.utf8;
        EXPECT_EQ(out[n], '\0');
    }

    // The output never overflows: a long name into a small buffer keeps
    // whole characters only and its terminating zero.
    std::string longName;
    for (int i = 0; i < 40; ++i)
        longName += "\xE9\xA2\x91";  // two bytes each in the code page
    char small[8];
    std::memset(small, 'Z', sizeof small);
    EXPECT_EQ(Utf8ToAnsi(longName.c_str(), small, sizeof small), 6u);
    EXPECT_EQ(small[6], '\0');
    EXPECT_EQ(small[7], 'Z');
    EXPECT_EQ(Utf8ToAnsi(nullptr, small, sizeof small), 0u);
    EXPECT_EQ(small[0], '\0');

    QString q;
    EXPECT_EQ(AnsiToQString(q, "abc\xC6"), "abc");  // lead byte cut off by the end
    EXPECT_EQ(AnsiToQString(q, "a\xFF\xFF" "b"), "a?b");  // not a character of the code page
    EXPECT_EQ(AnsiToQString(q, nullptr), "");
}

TEST(GlobalFunc, OneCharacterSteps)
{
    char enc[3];
    struct Case { uint16_t wc; int n; };
    for (const Case& c : {Case{0x41, 1}, Case{0x7F, 1}, Case{0x80, 2}, Case{0x7FF, 2},
                          Case{0x800, 3}, Case{0xFFFF, 3}}) {
        const int n = Utf8EncodeOne(c.wc, enc);
        ASSERT_EQ(n, c.n) << c.wc;
        std::string s(enc, size_t(n));
        uint16_t back = 0;
        bool valid = false;
        EXPECT_EQ(Utf8DecodeOne(reinterpret_cast<const unsigned char*>(s.c_str()), &back, &valid), n);
        EXPECT_TRUE(valid);
        EXPECT_EQ(back, c.wc);
    }
    char a[2];
    EXPECT_EQ(WideCharToAnsi(0x9891, a), 2);  // a CJK character
    EXPECT_EQ(AnsiCharToWide(static_cast<unsigned char>(a[0]), static_cast<unsigned char>(a[1])),
              0x9891);
    EXPECT_EQ(WideCharToAnsi('A', a), 1);
    EXPECT_EQ(a[0], 'A');
    EXPECT_EQ(WideCharToAnsi(0xD800, a), 1);  // a lone surrogate is no character
    EXPECT_EQ(a[0], '?');
}
