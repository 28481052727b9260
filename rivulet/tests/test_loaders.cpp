// The loaders of the outside libraries against fakes that record calls and
// script answers: load counts, missing libraries and entries, the wrappers'
// error rules, library paths and the disk free-space check.
#include <dlfcn.h>
#include <sys/statvfs.h>

#include <string>

#include <gtest/gtest.h>

#include "ConvertLib.h"
#include "DiskSpace.h"
#include "GlimmerUnitMgr.h"
#include "LastError.h"
#include "LibPaths.h"
#include "TransUnitMgr.h"
#include "testsupport.h"

using namespace rivulet;

namespace {

const std::string kFakes = RIVULET_FAKES_DIR;

// The Fake_* controls of one fake library; opening it by the same path as
// the loader gives the very instance the loader uses.
struct Fake {
    explicit Fake(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "Fake_Reset"));
        calls = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "Fake_Calls"));
        answer = reinterpret_cast<void (*)(const char*, long)>(dlsym(handle, "Fake_SetAnswer"));
        lastArg = reinterpret_cast<long (*)(const char*, int)>(dlsym(handle, "Fake_LastArg"));
        reset();
    }
    ~Fake() { dlclose(handle); }
    void* handle;
    void (*reset)();
    int (*calls)(const char*);
    void (*answer)(const char*, long);
    long (*lastArg)(const char*, int);
};

std::string FakePath(const char* variant, const char* file) { return kFakes + "/" + variant + "/" + file; }

}  // namespace

TEST(RivuletLoaders, PlayerLoadCountAndWrappersBeforeLoad)
{
    CGlimmerUnitMgr mgr;
    // Before any load every wrapper answers its failure value and sets no code.
    SetLastError(4711);
    int32_t port = 0;
    EXPECT_EQ(mgr.GetPort(&port), -1);
    EXPECT_EQ(mgr.OpenStream(0, nullptr, 40, 1024), -1);
    EXPECT_EQ(mgr.InputData(0, nullptr, 0), -1);
    EXPECT_EQ(mgr.GetVolume(0), 0);
    EXPECT_EQ(mgr.GetPlayedTime(0), 0u);
    EXPECT_EQ(mgr.GetLastError(0), -1);
    EXPECT_EQ(GetLastError(), 4711);

    const std::string path = FakePath("full", "libGlimmer.so");
    ASSERT_EQ(mgr.LoadGlimmerLib(path), 0);
    ASSERT_EQ(mgr.LoadGlimmerLib(path), 0);
    EXPECT_EQ(mgr.LoadCount(), 2);
    Fake fake(path);
    mgr.UnloadGlimmerLib();
    EXPECT_EQ(mgr.LoadCount(), 1);
    EXPECT_EQ(mgr.FreePort(3), 0);  // still loaded: the call reaches the library
    EXPECT_EQ(fake.calls("Glim4_FreePort"), 1);
    mgr.UnloadGlimmerLib();
    EXPECT_EQ(mgr.LoadCount(), 0);
    EXPECT_FALSE(mgr.IsLoaded());
    // After the last unload the entries count as missing; nothing is called.
    EXPECT_EQ(mgr.FreePort(3), -1);
    EXPECT_EQ(fake.calls("Glim4_FreePort"), 1);
    mgr.UnloadGlimmerLib();
    EXPECT_EQ(mgr.LoadCount(), 0);
    EXPECT_EQ(GetLastError(), 4711);
}

TEST(RivuletLoaders, PlayerErrorsBecomeLastErrors)
{
    CGlimmerUnitMgr mgr;
    SetLastError(0);
    EXPECT_EQ(mgr.LoadGlimmerLib(FakePath("nowhere", "libGlimmer.so")), -1);
    EXPECT_EQ(GetLastError(), 2);

    const std::string path = FakePath("partial", "libGlimmer.so");
    ASSERT_EQ(mgr.LoadGlimmerLib(path), 0);
    Fake fake(path);
    // A missing entry: 27, failure value.
    SetLastError(0);
    EXPECT_EQ(mgr.GetVolume(1), 0);
    EXPECT_EQ(GetLastError(), 27);

    // Not ok: 100 + the player's own error for that port.
    fake.answer("Glim4_Play", 0);
    fake.answer("Glim4_GetLastError", 7);
    EXPECT_EQ(mgr.Play(5, nullptr), -1);
    EXPECT_EQ(GetLastError(), 107);
    EXPECT_EQ(fake.lastArg("Glim4_GetLastError", 0), 5);
    // GetPort and StopSound ask for the error without a port.
    fake.answer("Glim4_GetPort", 0);
    fake.answer("Glim4_GetLastError", 3);
    int32_t port = 0;
    EXPECT_EQ(mgr.GetPort(&port), -1);
    EXPECT_EQ(GetLastError(), 103);
    EXPECT_EQ(fake.lastArg("Glim4_GetLastError", 0), -1);
    fake.answer("Glim4_StopSound", 0);
    fake.answer("Glim4_GetLastError", 4);
    EXPECT_EQ(mgr.StopSound(), -1);
    EXPECT_EQ(GetLastError(), 104);
    EXPECT_EQ(fake.lastArg("Glim4_GetLastError", 0), -1);

    // A full buffer is -1 without a code.
    fake.answer("Glim4_InputData", 0);
    SetLastError(0);
    EXPECT_EQ(mgr.InputData(1, nullptr, 10), -1);
    EXPECT_EQ(GetLastError(), 0);

    // Ok entries pass their arguments through; value entries their value.
    fake.answer("port", 511);
    fake.answer("Glim4_GetPort", 1);
    EXPECT_EQ(mgr.GetPort(&port), 0);
    EXPECT_EQ(port, 511);
    EXPECT_EQ(mgr.SetTimerType(9, 2, 0), 0);
    EXPECT_EQ(fake.lastArg("Glim4_SetTimerType", 0), 9);
    EXPECT_EQ(fake.lastArg("Glim4_SetTimerType", 1), 2);
    fake.answer("Glim4_GetSourceBufferRemain", 123456);
    EXPECT_EQ(mgr.GetSourceBufferRemain(9), 123456u);
    mgr.UnloadGlimmerLib();
}

TEST(RivuletLoaders, RtspLoadInitAndFini)
{
    {
        CTransUnitMgr mgr;
        SetLastError(0);
        EXPECT_EQ(mgr.LoadTransUnitLib(FakePath("nowhere", "libCordline.so")), -1);
        EXPECT_EQ(GetLastError(), 1);
        EXPECT_EQ(mgr.LoadTransUnitLib(FakePath("noinit", "libCordline.so")), -1);
        EXPECT_EQ(GetLastError(), 26);
        EXPECT_FALSE(mgr.IsLoaded());
        EXPECT_EQ(mgr.LoadCount(), 0);
    }
    const std::string path = FakePath("full", "libCordline.so");
    Fake fake(path);
    CTransUnitMgr mgr;
    // A failing Corvak_InitLib leaves the library loaded, with 50.
    fake.answer("Corvak_InitLib", 3);
    SetLastError(0);
    ASSERT_EQ(mgr.LoadTransUnitLib(path), 0);
    EXPECT_EQ(GetLastError(), 50);
    EXPECT_TRUE(mgr.IsLoaded());
    ASSERT_EQ(mgr.LoadTransUnitLib(path), 0);
    EXPECT_EQ(fake.calls("Corvak_InitLib"), 1);
    EXPECT_EQ(mgr.LoadCount(), 2);
    mgr.UnloadTransUnitLib();
    EXPECT_EQ(fake.calls("Corvak_FiniLib"), 0);
    mgr.UnloadTransUnitLib();
    EXPECT_EQ(fake.calls("Corvak_FiniLib"), 1);
    EXPECT_FALSE(mgr.IsLoaded());
    // Unloaded: every entry counts as missing.
    SetLastError(0);
    EXPECT_EQ(mgr.Stop(1), -1);
    EXPECT_EQ(GetLastError(), 26);
    EXPECT_EQ(fake.calls("Corvak_Stop"), 0);
}

TEST(RivuletLoaders, RtspWrappersMapLibraryErrors)
{
    const std::string path = FakePath("partial", "libCordline.so");
    Fake fake(path);
    CTransUnitMgr mgr;
    ASSERT_EQ(mgr.LoadTransUnitLib(path), 0);
    for (int e = 0; e < CTransUnitMgr::kEntryCount; ++e)
        EXPECT_EQ(mgr.HasEntry(static_cast<CTransUnitMgr::Entry>(e)), e != CTransUnitMgr::kPauseEx)
            << CTransUnitMgr::kNames[e];
    SetLastError(0);
    EXPECT_EQ(mgr.PauseEx(2), -1);
    EXPECT_EQ(GetLastError(), 26);

    struct Case {
        int libraryError;
        int lastError;
    } cases[] = {{0, 0}, {4, 4}, {5, 52}, {9, 56}, {12, 59}, {13, 51}, {14, 14}, {404, 404}, {1111, 1111}};
    fake.answer("Corvak_ChangeRateEx", -1);
    for (const auto& c : cases) {
        fake.answer("Corvak_GetLastError", c.libraryError);
        SetLastError(-7);
        EXPECT_EQ(mgr.ChangeRateEx(17, 2.0f), -1);
        EXPECT_EQ(GetLastError(), c.lastError) << c.libraryError;
        EXPECT_EQ(MapRtspError(c.libraryError), c.lastError);
    }
    EXPECT_EQ(fake.lastArg("Corvak_GetLastError", 0), 17);
    EXPECT_EQ(fake.lastArg("Corvak_ChangeRateEx", 1), 200);

    // Session ids come back as given; -1 is a failure with the library's code.
    fake.answer("session", 311);
    EXPECT_EQ(mgr.CreateSessionEx(nullptr, nullptr, nullptr), 311);
    fake.answer("session", -1);
    fake.answer("Corvak_GetLastError", 7);
    EXPECT_EQ(mgr.CreateSessionEx(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), 54);
    EXPECT_EQ(mgr.PlayEx(4, "npt=0-", nullptr, 0.5f, 1), 0);
    EXPECT_EQ(fake.lastArg("Corvak_PlayEx", 1), 50);
    EXPECT_EQ(fake.lastArg("Corvak_PlayEx", 2), 1);
    mgr.UnloadTransUnitLib();
}

TEST(RivuletLoaders, ConverterLoadsCountedWithoutCode)
{
    CConvertLib lib;
    SetLastError(0);
    EXPECT_EQ(lib.LoadConvertLib(FakePath("nowhere", "libMorphex.so")), -1);
    EXPECT_EQ(GetLastError(), 0);
    const std::string path = FakePath("partial", "libMorphex.so");
    ASSERT_EQ(lib.LoadConvertLib(path), 0);
    ASSERT_EQ(lib.LoadConvertLib(path), 0);
    EXPECT_EQ(lib.LoadCount(), 2);
    for (int e = 0; e < CConvertLib::kEntryCount; ++e)
        EXPECT_EQ(lib.EntryAddress(static_cast<CConvertLib::Entry>(e)) != nullptr, e != CConvertLib::kManualSwitch)
            << CConvertLib::kNames[e];
    lib.UnloadConvertLib();
    EXPECT_NE(lib.EntryAddress(CConvertLib::kCreate), nullptr);
    lib.UnloadConvertLib();
    EXPECT_EQ(lib.EntryAddress(CConvertLib::kCreate), nullptr);
    EXPECT_EQ(lib.UnloadConvertLib(), 0);
    EXPECT_EQ(lib.LoadCount(), 0);
}

TEST(RivuletLoaders, LibraryPaths)
{
    SetLibraryPaths("/opt/cams//");
    EXPECT_EQ(LibraryPath(OutsideLib::Glimmer), "/opt/cams//libGlimmer.so");
    SetLibraryPaths("/opt/cams/");
    EXPECT_EQ(LibraryPath(OutsideLib::Cordline), "/opt/cams/libCordline.so");
    EXPECT_EQ(LibraryPath(OutsideLib::Morphex), "/opt/cams/libMorphex.so");
    SetLibraryPaths("/");
    EXPECT_EQ(LibraryPath(OutsideLib::Glimmer), "/libGlimmer.so");

    // Null and empty both mean the folder this code was loaded from.
    const std::string own = OwnModuleDirectory();
    ASSERT_FALSE(own.empty());
    SetLibraryPaths(nullptr);
    EXPECT_EQ(LibraryPath(OutsideLib::Glimmer), own + "/libGlimmer.so");
    SetLibraryPaths("");
    EXPECT_EQ(LibraryPath(OutsideLib::Morphex), own + "/libMorphex.so");

    // A path beyond 259 bytes is no path: that library is missing.
    const std::string fits(kMaxLibPath - 1 - std::string("/libCordline.so").size(), 'd');
    SetLibraryPaths(fits.c_str());
    EXPECT_EQ(LibraryPath(OutsideLib::Cordline).size(), kMaxLibPath - 1);
    EXPECT_EQ(LibraryPath(OutsideLib::Glimmer).size(), kMaxLibPath - 2);
    const std::string tooLong = fits + "d";
    SetLibraryPaths(tooLong.c_str());
    EXPECT_TRUE(LibraryPath(OutsideLib::Cordline).empty());
    EXPECT_EQ(LibraryPath(OutsideLib::Morphex).size(), kMaxLibPath - 1);
    CTransUnitMgr mgr;
    SetLastError(0);
    EXPECT_EQ(mgr.LoadTransUnitLib(LibraryPath(OutsideLib::Cordline)), -1);
    EXPECT_EQ(GetLastError(), 1);
}

TEST(RivuletLoaders, DiskFreeSpace)
{
    EXPECT_EQ(GetLocalDiskFreeSpace(nullptr), 0u);
    EXPECT_EQ(GetLocalDiskFreeSpace("/no/such/folder"), 0u);
    halvex::test::TempDir dir;
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const uint64_t got = GetLocalDiskFreeSpace(dir.path().c_str());
    // Other processes write meanwhile; the block count is the same order.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 64.0 * 1024 * 1024);
    EXPECT_EQ(CheckDiskFreeSpace(dir.path().c_str(), 0), got > 0 ? 1 : 0);
    EXPECT_EQ(CheckDiskFreeSpace(dir.path().c_str(), UINT64_MAX), 0);
    // A volume with nothing free: a limit equal to the free bytes is not enough.
    ASSERT_EQ(GetLocalDiskFreeSpace("/proc"), 0u);
    EXPECT_EQ(CheckDiskFreeSpace("/proc", 0), 0);
    EXPECT_EQ(CheckDiskFreeSpace(nullptr, 0), 0);
}
