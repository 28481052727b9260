// libRivulet.so as an outside program sees it: loaded with dlopen, every
// Ondrel_* bound by name. Each test case runs in a process of its own.
#include <dlfcn.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Rivulet.h"
#include "testsupport.h"

using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

// The library is opened by this absolute path under the build folder, so dlopen never searches the
// loader's path and always gets the freshly built copy.
const std::string kLibrary = std::string(RIVULET_BIN_DIR) + "/libRivulet.so";
const std::string kFakes = RIVULET_FAKES_DIR;

// The exact set of dynamic symbols the library must define; ExportsExactlyTheOndrelEntries
// compares nm's output with it, so adding or dropping an export means editing this table and the
// count of 43 checked there.
const char* const kExports[] = {
    "Ondrel_InitLib", "Ondrel_FiniLib", "Ondrel_Play", "Ondrel_Stop", "Ondrel_Pause", "Ondrel_Resume",
    "Ondrel_WillResetPlayWnd", "Ondrel_DidResetPlayWnd", "Ondrel_Fast", "Ondrel_Slow", "Ondrel_FrameForward",
    "Ondrel_ChangeRange", "Ondrel_RefreshPlay", "Ondrel_GetScale", "Ondrel_StartSave", "Ondrel_SwitchFile",
    "Ondrel_StopSave", "Ondrel_GetRecordFileSize", "Ondrel_JPEGCapture", "Ondrel_OpenSound",
    "Ondrel_CloseSound", "Ondrel_SetVolume", "Ondrel_GetVolume", "Ondrel_RigisterDrawFun",
    "Ondrel_SetDisplayCallBack", "Ondrel_GetPlayedTime", "Ondrel_GetOSDTime", "Ondrel_SetDisplayBuf",
    "Ondrel_SetMessageHandler", "Ondrel_GetLastError", "Ondrel_StartDownload", "Ondrel_StopDownload",
    "Ondrel_GetDownloadStatus", "Ondrel_StartUpgrade", "Ondrel_StopUpgrade", "Ondrel_UpgradeStatus",
    "Ondrel_ExportDeviceLog", "Ondrel_ExportDeviceConfig", "Ondrel_ImportDeviceConfig", "Ondrel_Upload",
    "Ondrel_StartVoiceTalk", "Ondrel_StopVoiceTalk", "Ondrel_Download"};

// Each test gets its own dlopen handle and the four entries most tests use; any other entry is
// bound inside the test through Bind.
class Rivulet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol the library needs at load time, so an unresolved import
        // fails here with dlerror's text instead of at a first call; RTLD_LOCAL keeps its symbols
        // out of the global namespace.
        m_lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << dlerror();
        Bind(InitLib, "Ondrel_InitLib");
        Bind(FiniLib, "Ondrel_FiniLib");
        Bind(LastError, "Ondrel_GetLastError");
        Bind(Play, "Ondrel_Play");
    }
    void TearDown() override
    {
        // SetUp may stop at its first assertion before the handle exists, so TearDown closes only
        // a handle it really got.
        if (m_lib)
            dlclose(m_lib);
    }
    // Bind returns void because gtest's fatal ASSERT_* macros may only appear in functions
    // returning void; Fn is deduced as the function pointer type of the member or local passed in.
    template <typename Fn>
    void Bind(Fn& fn, const char* name)
    {
        // POSIX lets the void* from dlsym be converted to a function pointer, which plain C++
        // leaves conditionally supported.
        fn = reinterpret_cast<Fn>(dlsym(m_lib, name));
        ASSERT_NE(fn, nullptr) << name;
    }
    // True when the library at `path` is mapped in this process.
    static bool Mapped(const std::string& path)
    {
        // RTLD_NOLOAD never loads anything: it returns a handle only when the file is already
        // mapped, and that handle adds a reference that is dropped again just below.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        // Only the pointer's value is compared; the handle is not used after dlclose.
        return h != nullptr;
    }

    void* m_lib = nullptr;
    // decltype takes each pointer type from the declaration in Rivulet.h, so a changed signature
    // there changes these members with it.
    decltype(&Ondrel_InitLib) InitLib = nullptr;
    decltype(&Ondrel_FiniLib) FiniLib = nullptr;
    decltype(&Ondrel_GetLastError) LastError = nullptr;
    decltype(&Ondrel_Play) Play = nullptr;
};

}  // namespace

TEST_F(Rivulet, ExportsExactlyTheOndrelEntries)
{
    // With -D and --defined-only, nm lists only the dynamic symbols the library itself defines,
    // one "address type name" per line.
    const auto nm = RunCommand({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> defined;
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // A line with fewer than three fields leaves name empty and is skipped.
        if (!name.empty())
            defined.insert(name);
    }
    const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    // The count guards the table itself: a name written twice in kExports would collapse in the
    // set and leave 42.
    EXPECT_EQ(expected.size(), 43u);
    EXPECT_EQ(defined, expected);
    // nm shows what the file declares; dlsym proves the loader also resolves each name through
    // this handle.
    for (const char* name : kExports)
        EXPECT_NE(dlsym(m_lib, name), nullptr) << name;
}

TEST_F(Rivulet, InitWithDirectoryLoadsTheOutsideLibrariesOnce)
{
    const std::string dir = kFakes + "/full";
    // The fake must not be mapped before InitLib, so the true result below proves InitLib loaded
    // it.
    ASSERT_FALSE(Mapped(dir + "/libCordline.so"));
    ASSERT_EQ(InitLib(dir.c_str()), 0);
    EXPECT_TRUE(Mapped(dir + "/libCordline.so"));
    EXPECT_TRUE(Mapped(dir + "/libGlimmer.so"));
    // The converter is only loaded for a recording.
    EXPECT_FALSE(Mapped(dir + "/libMorphex.so"));
    void* cordline = dlopen((dir + "/libCordline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // Fake_Calls reports how many times the fake's entry of that name has run.
    auto calls = reinterpret_cast<int (*)(const char*)>(dlsym(cordline, "Fake_Calls"));
    EXPECT_EQ(calls("Corvak_InitLib"), 1);

    // A second InitLib while initialised fails with ONDREL_ERR_STATE and does not reach
    // Corvak_InitLib again, as its count stays 1.
    EXPECT_EQ(InitLib(dir.c_str()), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_STATE);
    EXPECT_EQ(calls("Corvak_InitLib"), 1);

    EXPECT_EQ(FiniLib(), 0);
    EXPECT_EQ(calls("Corvak_FiniLib"), 1);
    // Not initialised any more: -1, last error untouched.
    EXPECT_EQ(FiniLib(), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_STATE);
    // And it can start again.
    EXPECT_EQ(InitLib((dir + "/").c_str()), 0);
    EXPECT_EQ(calls("Corvak_InitLib"), 2);
    EXPECT_EQ(FiniLib(), 0);
    // Drops the reference taken by the NOLOAD dlopen above.
    dlclose(cordline);
}

TEST_F(Rivulet, InitWithoutDirectoryUsesTheLibrarysOwnFolder)
{
    // With no directory the outside libraries are looked for beside libRivulet.so, which here is
    // RIVULET_BIN_DIR.
    const std::string bin = RIVULET_BIN_DIR;
    ASSERT_FALSE(Mapped(bin + "/libCordline.so"));
    ASSERT_EQ(InitLib(nullptr), 0);
    EXPECT_TRUE(Mapped(bin + "/libCordline.so"));
    EXPECT_TRUE(Mapped(bin + "/libGlimmer.so"));
    EXPECT_EQ(FiniLib(), 0);
    // An empty text counts as no directory.
    ASSERT_EQ(InitLib(""), 0);
    EXPECT_TRUE(Mapped(bin + "/libGlimmer.so"));
    EXPECT_EQ(FiniLib(), 0);
}

TEST_F(Rivulet, InitWithAFolderLackingTheLibrariesStillSucceeds)
{
    TempDir empty;
    // A folder with no libraries at all still gives 0; the failed loads show only through the last
    // error.
    ASSERT_EQ(InitLib(empty.path().c_str()), 0);
    // Both loads failed; the player came last.
    EXPECT_EQ(LastError(), ONDREL_ERR_LOAD_PLAYER);
    EXPECT_EQ(FiniLib(), 0);

    // Only the RTSP client missing.
    TempDir partial;
    // The symlink places only libGlimmer.so in the folder, so just the libCordline.so load fails,
    // giving ONDREL_ERR_LOAD_RTSP.
    ASSERT_EQ(symlink((kFakes + "/full/libGlimmer.so").c_str(), partial.file("libGlimmer.so").c_str()), 0);
    ASSERT_EQ(InitLib(partial.path().c_str()), 0);
    EXPECT_EQ(LastError(), ONDREL_ERR_LOAD_RTSP);
    // With the RTSP client not loaded, Play of an rtsp URL fails.
    EXPECT_EQ(Play("rtsp://127.0.0.1/channels/101", nullptr, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(FiniLib(), 0);
}

TEST_F(Rivulet, FiniWithoutInitLeavesTheLastError)
{
    decltype(&Ondrel_Pause) pause = nullptr;
    Bind(pause, "Ondrel_Pause");
    // 512 is out of range, so Pause fails and sets ONDREL_ERR_ARGUMENT; that code is then used to
    // show FiniLib leaves it alone.
    EXPECT_EQ(pause(512), -1);
    ASSERT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
    EXPECT_EQ(FiniLib(), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
}

TEST_F(Rivulet, StreamExportsRefuseInvalidIndices)
{
    decltype(&Ondrel_SetDisplayCallBack) setDisplay = nullptr;
    decltype(&Ondrel_RigisterDrawFun) draw = nullptr;
    decltype(&Ondrel_GetScale) getScale = nullptr;
    decltype(&Ondrel_GetVolume) getVolume = nullptr;
    decltype(&Ondrel_GetRecordFileSize) getSize = nullptr;
    decltype(&Ondrel_GetPlayedTime) getPlayed = nullptr;
    decltype(&Ondrel_Stop) stop = nullptr;
    decltype(&Ondrel_GetOSDTime) osd = nullptr;
    Bind(setDisplay, "Ondrel_SetDisplayCallBack");
    Bind(draw, "Ondrel_RigisterDrawFun");
    Bind(getScale, "Ondrel_GetScale");
    Bind(getVolume, "Ondrel_GetVolume");
    Bind(getSize, "Ondrel_GetRecordFileSize");
    Bind(getPlayed, "Ondrel_GetPlayedTime");
    Bind(stop, "Ondrel_Stop");
    Bind(osd, "Ondrel_GetOSDTime");
    // 512 and -1 lie outside the table; 0 is an empty slot.
    for (int index : {512, -1, 0, 511}) {
        auto expectFive = [&](int result, int failure, const char* what) {
            EXPECT_EQ(result, failure) << what << " " << index;
            EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT) << what << " " << index;
        };
        // Play with a null URL fails before the stream exports are tried for this index.
        auto reset = [&] { EXPECT_EQ(Play(nullptr, nullptr, 0, 0, nullptr, nullptr), -1); };
        reset();
        expectFive(setDisplay(index, nullptr, nullptr), -1, "SetDisplayCallBack");
        expectFive(draw(index, nullptr, nullptr), -1, "RigisterDrawFun");
        expectFive(stop(index), -1, "Stop");
        OndrelOsdTime t{};
        expectFive(osd(index, &t), -1, "GetOSDTime");
        // GetScale fails with 0.0f, a float, so it is checked apart from expectFive, which
        // compares ints.
        EXPECT_EQ(getScale(index), 0.0f);
        EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
        expectFive(getVolume(index), 0, "GetVolume");
        expectFive(getSize(index), 0, "GetRecordFileSize");
        // GetPlayedTime's result is cast to int only to fit expectFive.
        expectFive(static_cast<int>(getPlayed(index)), 0, "GetPlayedTime");
    }
}

TEST_F(Rivulet, JobExportsCheckArgumentsAndIndices)
{
    decltype(&Ondrel_StartDownload) startDownload = nullptr;
    decltype(&Ondrel_StopDownload) stopDownload = nullptr;
    decltype(&Ondrel_GetDownloadStatus) downloadStatus = nullptr;
    decltype(&Ondrel_StartUpgrade) startUpgrade = nullptr;
    decltype(&Ondrel_StopUpgrade) stopUpgrade = nullptr;
    decltype(&Ondrel_UpgradeStatus) upgradeStatus = nullptr;
    decltype(&Ondrel_ExportDeviceLog) exportLog = nullptr;
    decltype(&Ondrel_ExportDeviceConfig) exportConfig = nullptr;
    decltype(&Ondrel_ImportDeviceConfig) importConfig = nullptr;
    decltype(&Ondrel_Upload) upload = nullptr;
    decltype(&Ondrel_StartVoiceTalk) startTalk = nullptr;
    decltype(&Ondrel_StopVoiceTalk) stopTalk = nullptr;
    decltype(&Ondrel_Download) download = nullptr;
    decltype(&Ondrel_SetDisplayBuf) setDisplayBuf = nullptr;
    Bind(startDownload, "Ondrel_StartDownload");
    Bind(stopDownload, "Ondrel_StopDownload");
    Bind(downloadStatus, "Ondrel_GetDownloadStatus");
    Bind(startUpgrade, "Ondrel_StartUpgrade");
    Bind(stopUpgrade, "Ondrel_StopUpgrade");
    Bind(upgradeStatus, "Ondrel_UpgradeStatus");
    Bind(exportLog, "Ondrel_ExportDeviceLog");
    Bind(exportConfig, "Ondrel_ExportDeviceConfig");
    Bind(importConfig, "Ondrel_ImportDeviceConfig");
    Bind(upload, "Ondrel_Upload");
    Bind(startTalk, "Ondrel_StartVoiceTalk");
    Bind(stopTalk, "Ondrel_StopVoiceTalk");
    Bind(download, "Ondrel_Download");
    Bind(setDisplayBuf, "Ondrel_SetDisplayBuf");

    // Null where a text is required: -1 and 5.
    struct Case {
        const char* what;
        std::function<int()> call;
    } nulls[] = {
        {"StartDownload url", [&] { return startDownload(nullptr, nullptr, "f", nullptr); }},
        {"StartDownload file", [&] { return startDownload("http://h/", nullptr, nullptr, nullptr); }},
        {"StartUpgrade status", [&] { return startUpgrade("http://h/", nullptr, nullptr, "f"); }},
        {"ExportDeviceLog xml", [&] { return exportLog(nullptr, "out", 1); }},
        {"ExportDeviceLog file", [&] { return exportLog("<a/>", nullptr, 0); }},
        {"ExportDeviceConfig", [&] { return exportConfig(nullptr, nullptr, "f"); }},
        {"ImportDeviceConfig", [&] { return importConfig("http://h/", nullptr, nullptr); }},
        {"Upload", [&] { return upload(nullptr, nullptr, "f", nullptr, nullptr); }},
        {"StartVoiceTalk", [&] { return startTalk("http://h/o", nullptr, "http://h/d", nullptr, 1); }},
    };
    for (const auto& c : nulls) {
        // Play with a null URL sets the last error to ONDREL_ERR_ARGUMENT before each case.
        EXPECT_EQ(Play(nullptr, nullptr, 0, 0, nullptr, nullptr), -1);
        EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
        EXPECT_EQ(FiniLib(), -1);  // leaves 5 as it is, so a 0 below would show
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT) << c.what;
    }

    // Bad or empty job indices: -1 without a code.
    decltype(&Ondrel_Pause) pause = nullptr;
    Bind(pause, "Ondrel_Pause");
    // Pause on -1 sets the last error to ONDREL_ERR_ARGUMENT; the check after the loop shows that
    // none of the failing job calls changed it.
    pause(-1);
    int status = 0, percent = 0;
    // No job has been started, so even the indices that could lie inside a table are empty, and
    // each call fails.
    for (int index : {-1, 0, 63, 64, 1000}) {
        EXPECT_EQ(stopDownload(index), -1);
        EXPECT_EQ(downloadStatus(index, &status, &percent), -1);
        EXPECT_EQ(stopUpgrade(index), -1);
        EXPECT_EQ(upgradeStatus(index, &status, &percent), -1);
        EXPECT_EQ(stopTalk(index), -1);
    }
    EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);

    // Ondrel_Download is always -1 and sets nothing.
    int dummy = 0;
    EXPECT_EQ(download(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // Even with valid pointers for every argument, Ondrel_Download fails.
    EXPECT_EQ(download(&dummy, &dummy, &dummy, &dummy, &dummy), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
    // Ondrel_SetDisplayBuf is always 0.
    for (unsigned count : {0u, 1u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(setDisplayBuf(count), 0);
}

TEST_F(Rivulet, PlayTakesStreamSlotsUpTo512)
{
    const std::string dir = kFakes + "/full";
    ASSERT_EQ(InitLib(dir.c_str()), 0);
    void* cordline = dlopen((dir + "/libCordline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(cordline, nullptr);
    // Fake_SetAnswer sets the value the fake returns from the named entry; Fake_LastText returns
    // the text the fake last recorded under a key.
    auto answer = reinterpret_cast<void (*)(const char*, long)>(dlsym(cordline, "Fake_SetAnswer"));
    auto lastText = reinterpret_cast<const char* (*)(const char*)>(dlsym(cordline, "Fake_LastText"));
    // Sets the fake's describe text to 80 '1' characters, and the answer below sets its describe
    // return value to 1.
    reinterpret_cast<void (*)(const char*)>(dlsym(cordline, "Fake_SetDescribeText"))(std::string(80, '1').c_str());
    answer("describe", 1);
    decltype(&Ondrel_Stop) stop = nullptr;
    decltype(&Ondrel_GetScale) getScale = nullptr;
    decltype(&Ondrel_Fast) fast = nullptr;
    decltype(&Ondrel_ChangeRange) changeRange = nullptr;
    Bind(stop, "Ondrel_Stop");
    Bind(getScale, "Ondrel_GetScale");
    Bind(fast, "Ondrel_Fast");
    Bind(changeRange, "Ondrel_ChangeRange");

    // A failed start gives its slot back.
    answer("Corvak_StartEx", -1);
    answer("Corvak_GetLastError", 9);
    EXPECT_EQ(Play("rtsp://127.0.0.1/tracks/1", "", 0, 1, "", ""), -1);
    // With the fake's error answer at 9, the last error Play leaves is 56.
    EXPECT_EQ(LastError(), 56);
    answer("Corvak_StartEx", 0);
    ASSERT_EQ(Play("rtsp://127.0.0.1/tracks/1", "", 0, 1, "", ""), 0);
    // A new stream starts at scale 1.0, and one Fast doubles it to 2.0.
    EXPECT_EQ(getScale(0), 1.0f);
    ASSERT_EQ(fast(0), 0);
    EXPECT_EQ(getScale(0), 2.0f);
    // Empty range texts reach the session as none.
    ASSERT_EQ(changeRange(0, "", ""), 0);
    EXPECT_STREQ(lastText("range"), "(null)|(null)");

    // Play hands out the lowest free slot, so slots 1 to 511 come back in order and the table is
    // full.
    for (int i = 1; i < 512; ++i)
        ASSERT_EQ(Play("rtsp://127.0.0.1/channels/1", "", 0, 1, nullptr, nullptr), i);
    // Fast on slot 1 fails with ONDREL_ERR_SPEED; that code then shows that the failing 513th Play
    // leaves the last error alone.
    ASSERT_EQ(fast(1), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_SPEED);
    // The 513th leaves the last error as it was.
    EXPECT_EQ(Play("rtsp://127.0.0.1/channels/1", "", 0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_SPEED);
    // Freeing slot 300 in the middle of the full table lets the next Play take exactly that slot.
    EXPECT_EQ(stop(300), 0);
    EXPECT_EQ(Play("rtsp://127.0.0.1/channels/1", "", 0, 1, nullptr, nullptr), 300);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(stop(i), 0);
    // Once every slot is stopped, slot 0 is empty, so Stop fails with ONDREL_ERR_ARGUMENT.
    EXPECT_EQ(stop(0), -1);
    EXPECT_EQ(LastError(), ONDREL_ERR_ARGUMENT);
    EXPECT_EQ(FiniLib(), 0);
    dlclose(cordline);
}

TEST_F(Rivulet, ExportDeviceLogWritesTheTextTable)
{
    decltype(&Ondrel_ExportDeviceLog) exportLog = nullptr;
    Bind(exportLog, "Ondrel_ExportDeviceLog");
    TempDir dir;
    const std::string xml =
        "<CMSearchResult><laLogTime>T</laLogTime><laLogMajorType>M</laLogMajorType>"
        "<laLogMinorType>N</laLogMinorType><laLogChannel>C</laLogChannel><laLogRemoteUser>U</laLogRemoteUser>"
        "<laLogRemoteIP>A</laLogRemoteIP><matchList><searchMatchItem><LogTime>t</LogTime><MajorType>m</MajorType>"
        "<MinorType>n</MinorType><ChannelId>1</ChannelId><UserName>u</UserName><RemoteAddress>a</RemoteAddress>"
        "</searchMatchItem></matchList></CMSearchResult>";
    // The third argument is 0 for this call; the expected file below is a fixed-width text table.
    ASSERT_EQ(exportLog(xml.c_str(), dir.file("log.txt").c_str(), 0), 0);
    // Pads each cell with spaces up to its column width; every text here is shorter than its
    // width.
    auto pad = [](std::string s, size_t w) { return s.append(w - s.size(), ' '); };
    // One character per column, each read as that column's width, for the seven columns.
    const std::string widths = "\x0a\x1e\x19\x19\x14\x23\x1e";
    std::string header, item;
    // Header cells come from the la* elements after a blank first cell; item cells come from
    // searchMatchItem in the same order after "1".
    const char* h[] = {" ", "T", "M", "N", "C", "U", "A"};
    const char* r[] = {"1", "t", "m", "n", "1", "u", "a"};
    for (size_t i = 0; i < 7; ++i) {
        header += pad(h[i], size_t(widths[i]));
        item += pad(r[i], size_t(widths[i]));
    }
    // Each row ends in CRLF, header first, then one row for the single match item.
    EXPECT_EQ(halvex::test::ReadFile(dir.file("log.txt")), header + "\r\n" + item + "\r\n");
}
