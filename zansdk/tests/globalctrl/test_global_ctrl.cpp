// Global control: counted start and release, the per-thread last error and
// its messages, settings and their defaults, the local address tables, the
// helper-library loader and the small routines of the unit.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

// Starts at 0xFFFFFFFF so that a GetLastError that wrote nothing is not read as 0.
uint32_t LastError(GlobalCtrl& gc)
{
    uint32_t code = 0xFFFFFFFF;
    gc.GetLastError(&code);
    return code;
}

// The new thread has never set an error of its own. Before Init it reads the shared field, and
// after Init it reads 0.
uint32_t ErrorOnNewThread(GlobalCtrl& gc)
{
    uint32_t code = 0xFFFFFFFF;
    std::thread t([&] { gc.GetLastError(&code); });
    t.join();
    return code;
}

// Hook recorder for the parts that start and stop with the SDK.
struct HookLog {
    std::vector<std::string> calls;
    // Returned by FakeCreate; -1 makes Init fail.
    int createResult = 0;
};
// Points at the fixture's log_ only between SetUp and TearDown. The fakes use it without a null
// check, so they may run only inside a HookedInit test.
HookLog* g_hooks = nullptr;

int FakeCreate()
{
    g_hooks->calls.push_back("create");
    return g_hooks->createResult;
}
void FakeDestroy() { g_hooks->calls.push_back("destroy"); }
int FakeSetLog(AbilityLogFunc f)
{
    g_hooks->calls.push_back(f != nullptr ? "setlog" : "setlog-null");
    return 0;
}
bool FakeInitAbility()
{
    g_hooks->calls.push_back("ability-init");
    return true;
}
bool FakeFiniAbility()
{
    g_hooks->calls.push_back("ability-fini");
    return true;
}
void FakeUnloadRtsp() { g_hooks->calls.push_back("rtsp-unload"); }

class HookedInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_hooks = &log_;
        // Recorders replace the message-callback, ability-library and RTSP hooks, so the order of
        // Init and Fini shows up in log_ without loading those libraries.
        SetMessCallBackHooks(FakeCreate, FakeDestroy);
        SetAbilityLibHooks(FakeSetLog, FakeInitAbility, FakeFiniAbility);
        // Only the RTSP unload hook is given; the second one stays null.
        SetRtspLibHooks(FakeUnloadRtsp, nullptr);
    }
    void TearDown() override
    {
        SetMessCallBackHooks(nullptr, nullptr);
        SetAbilityLibHooks(nullptr, nullptr, nullptr);
        SetRtspLibHooks(nullptr, nullptr);
        g_hooks = nullptr;
    }
    HookLog log_;
};

} // namespace

TEST_F(HookedInit, InitAndFiniAreCountedAndOnlyTheOuterPairDoesTheWork)
{
    GlobalCtrlInstance gc;
    EXPECT_EQ(gc.CheckInit(), -1);
    EXPECT_EQ(LastError(gc), 3u);

    ASSERT_EQ(gc.Init(), 0);
    ASSERT_EQ(gc.Init(), 0);
    EXPECT_EQ(gc.GetInitCount(), 2u);
    // Only the first Init does the work: create, then setlog with a non-null function, then
    // ability-init. The second Init only raises the count to 2.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"create", "setlog", "ability-init"}));
    EXPECT_STREQ(gc.GetPlayerLibPath(), "libGlimmer.so");
    EXPECT_STREQ(gc.GetQosLibPath(), "libTideguard.so");

    // The count drops from 2 to 1, and the SDK still counts as started.
    EXPECT_EQ(gc.Fini(), 0);
    EXPECT_EQ(gc.CheckInit(), 0);
    EXPECT_EQ(log_.calls.size(), 3u) << "an inner Fini releases nothing";

    EXPECT_EQ(gc.Fini(), 0);
    EXPECT_EQ(gc.GetInitCount(), 0u);
    // The outer Fini runs rtsp-unload, destroy and then ability-fini; this is not the reverse of
    // the start order.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"create", "setlog", "ability-init", "rtsp-unload", "destroy",
                                                    "ability-fini"}));

    // A Fini with the count already at zero fails with error 3.
    EXPECT_EQ(gc.Fini(), -1);
    EXPECT_EQ(LastError(gc), 3u);

    // A new start after the last release starts over.
    ASSERT_EQ(gc.Init(), 0);
    EXPECT_EQ(gc.GetInitCount(), 1u);
    EXPECT_EQ(gc.Fini(), 0);
}

TEST_F(HookedInit, FailedStartLeavesTheCountUnchangedWithError41)
{
    GlobalCtrlInstance gc;
    log_.createResult = -1;
    // A failing create makes Init return -1 with 41, and the count stays at 0 so a later Init
    // starts from scratch.
    EXPECT_EQ(gc.Init(), -1);
    EXPECT_EQ(LastError(gc), 41u);
    EXPECT_EQ(gc.GetInitCount(), 0u);
    EXPECT_EQ(gc.CheckInit(), -1);

    log_.createResult = 0;
    ASSERT_EQ(gc.Init(), 0);
    EXPECT_EQ(gc.Fini(), 0);
}

TEST(GlobalCtrlLastError, FallbackBeforeStartIsSharedThenEachThreadHasItsOwn)
{
    GlobalCtrlInstance gc;
    // Before the first start every thread sees the same code.
    gc.SetLastError(3);
    EXPECT_EQ(ErrorOnNewThread(gc), 3u);

    ASSERT_EQ(gc.Init(), 0);
    // Once started, every thread has its own code, and a thread that never set one reads 0.
    EXPECT_EQ(ErrorOnNewThread(gc), 0u) << "a thread that never set an error reads 0";
    gc.SetLastError(17);
    uint32_t other = 0;
    std::thread t([&] {
        gc.SetLastError(47);
        gc.GetLastError(&other);
    });
    t.join();
    EXPECT_EQ(other, 47u);
    // The other thread's 47 did not replace this thread's 17.
    EXPECT_EQ(LastError(gc), 17u);

    uint32_t code = 0;
    EXPECT_STREQ(gc.GetLastErrorMsg(&code), "Parameter error. Input or output parameter in the SDK API is NULL.");
    EXPECT_EQ(code, 17u);
    // A null code pointer still returns the message.
    EXPECT_STREQ(gc.GetLastErrorMsg(nullptr), "Parameter error. Input or output parameter in the SDK API is NULL.");
    gc.GetLastError(nullptr);  // a null out is ignored
    EXPECT_EQ(gc.Fini(), 0);

    // After the last release the shared field is used again.
    gc.SetLastError(9);
    EXPECT_EQ(ErrorOnNewThread(gc), 9u);
}

// Codes the table does not fill read "Unknown Error", for example 100, 241, 900, 1217 and
// 0xFFFFFFFF. Code 700 has its own lowercase "no error", separate from 0.
TEST(GlobalCtrlLastError, MessageTable)
{
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {3, "SDK is not initialized."},
        {99, "Decode channel can not bind two display channel"},
        {100, "Unknown Error"},
        {150, "The same alias name was used on the DDNS."},
        {241, "Unknown Error"},
        {446, "RTSP TEARDOWN device returns the error that values 401 or 501."},
        {700, "no error"},
        {900, "Unknown Error"},
        {951, "reach max allowed window overlap number"},
        {1006, "xml ability node format error"},
        {1216, "zoom is fault status"},
        {1217, "Unknown Error"},
        {0xFFFFFFFF, "Unknown Error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetErrorMessage(c.code), c.text) << c.code;
}

TEST(GlobalCtrlSettings, ClampsRoundTripsAndDefaultsAfterLastRelease)
{
    GlobalCtrlInstance gc;
    ASSERT_EQ(gc.Init(), 0);

    uint32_t a = 0, b = 0;
    gc.GetConnectTime(&a, &b);
    EXPECT_EQ(a, 3000u);
    EXPECT_EQ(b, 3u);
    // 100 becomes 300, and the second value 5 is stored as given.
    gc.SetConnectTime(100, 5);
    // A null second output is accepted, and only the first value is written.
    gc.GetConnectTime(&a, nullptr);
    EXPECT_EQ(a, 300u);
    gc.SetConnectTime(100000, 1);
    gc.GetConnectTime(&a, &b);
    EXPECT_EQ(a, 75000u);
    EXPECT_EQ(b, 1u);

    EXPECT_EQ(gc.GetRecvTimeOut(), 5000u);
    // Defaults: receive timeout 5000, link timeout 30000.
    EXPECT_EQ(gc.GetLinkTimeout(), 30000u);
    gc.SetRecvTimeOut(10);
    EXPECT_EQ(gc.GetRecvTimeOut(), 1000u);
    gc.SetRecvTimeOut(2000);
    gc.SetNetworkEnvironment(1);
    // With the receive timeout at 2000, environment 1 gives 36000. The export test got 18000 with
    // 1000.
    EXPECT_EQ(gc.GetLinkTimeout(), 36000u);

    // The global control takes the reconnect flag first and the interval second, the reverse of
    // ZAN_SetReconnect.
    gc.SetReconnect(0, 30000);
    gc.GetReconnect(&a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 30000u);
    gc.SetReLogon(0);
    // Relogon off reads -1; after the last release it reads 0 again.
    EXPECT_EQ(gc.CheckReLogon(), -1);
    gc.SetAudioMode(1);
    // Here the global control's mode 1 reads as shared (0), the state the export test reaches with
    // ZAN_SetAudioMode(2).
    EXPECT_EQ(gc.CheckAudioShareMode(), 0);
    gc.SetShowMode(1, 0x123456);
    gc.SetCapturePictureMode(1);
    // Kind 1 is accepted and kind 2 is refused, which leaves 1 stored.
    EXPECT_EQ(gc.SetUpgradeKind(1), 0);
    EXPECT_EQ(gc.SetUpgradeKind(2), -1);
    EXPECT_EQ(gc.GetUpgradeKind(), 1);
    // Stored low byte first, so options[0] is 1 and options[1] is 3, as read back below.
    gc.SetLocalOptions(0x0301);
    uint8_t cfg[512];
    std::memset(cfg, 0xAB, sizeof(cfg));
    // A 512-byte block filled with 0xAB so it can be compared byte for byte after the release.
    gc.SetLocalCfgBlock(cfg);

    EXPECT_EQ(gc.Fini(), 0);

    // Restored by the last release.
    gc.GetConnectTime(&a, &b);
    EXPECT_EQ(a, 3000u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(gc.GetRecvTimeOut(), 5000u);
    EXPECT_EQ(gc.GetLinkTimeout(), 30000u);
    gc.GetReconnect(&a, &b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 5000u);
    EXPECT_EQ(gc.CheckReLogon(), 0);
    EXPECT_EQ(gc.CheckAudioShareMode(), -1);
    gc.GetCapturePictureMode(&a);
    EXPECT_EQ(a, 0u);
    gc.GetShowMode(&a, &b);
    EXPECT_EQ(a, 0u);
    // Kept as they are.
    EXPECT_EQ(b, 0x123456u);
    // The upgrade kind, local options and configuration block all survive the last release.
    EXPECT_EQ(gc.GetUpgradeKind(), 1);
    uint8_t options[20] = {};
    gc.GetLocalOptions(options);
    EXPECT_EQ(options[0], 1);
    EXPECT_EQ(options[1], 3);
    uint8_t back[512] = {};
    gc.GetLocalCfgBlock(back);
    EXPECT_EQ(std::memcmp(back, cfg, sizeof(cfg)), 0);
}

TEST(GlobalCtrlSettings, DefaultLocalOptionsAndVersion)
{
    // A fresh instance that was never started, so this shows the built-in defaults.
    GlobalCtrlInstance gc;
    uint8_t options[20];
    std::memset(options, 0xFF, sizeof(options));
    gc.GetLocalOptions(options);
    // The default options are 2 in the first byte and 0 in the other nineteen.
    EXPECT_EQ(options[0], 2);
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(options[i], 0) << i;
    EXPECT_EQ(gc.GetVersion(), 0x04020102u);
    // Asked twice to check that the version is the same on every call.
    EXPECT_EQ(gc.GetVersion(), 0x04020102u);
    EXPECT_STREQ(gc.GetTypeName(0xFFFFFF), "UNKNOWN TYPE");
}

// The type names are ours, by kind and generation, and each fits the 24-byte
// field the converters copy it into, with its ending zero.
TEST(GlobalCtrlSettings, DeviceTypeNames)
{
    GlobalCtrlInstance gc;
    const struct {
        uint32_t type;
        const char* name;
    } cases[] = {{1, "RECORDER"},      {6, "RECORDER 2"},         {16, "RECORDER 11"}, {3, "ENCODER"},
                 {13, "ENCODER 2"},    {30, "IP CAMERA"},         {31, "IP CAMERA 2"}, {32, "IP CAMERA 3"},
                 {60, "NETWORK RECORDER"}, {61, "NETWORK RECORDER 2"}, {0, "UNKNOWN TYPE"}};
    for (const auto& c : cases)
        EXPECT_STREQ(gc.GetTypeName(c.type), c.name) << c.type;
    // Checks every one of the 65536 codes: each name stays under 24 characters, so it still fits
    // with its ending zero.
    for (uint32_t type = 0; type < 0x10000; ++type)
        ASSERT_LT(std::strlen(gc.GetTypeName(type)), 24u) << type;
}

namespace {

// A small adapter list: the text fields as the runtime fills them.
struct FakeAdapters {
    // Room for 20 IPv4 and 3 IPv6 nodes; the constructor does not check the sizes of its inputs.
    LUX_ADAPTER_INFO adapters[2]{};
    LUX_ADAPTER_ADDR v4[20]{};
    LUX_ADAPTER_ADDR6 v6[3]{};

    // Adapter 0 gets `texts` (each an IPv4 text); adapter 1 gets the IPv6
    // addresses given.
    FakeAdapters(const std::vector<std::string>& texts, const std::vector<std::vector<uint8_t>>& six)
    {
        // Adapter 0 links to adapter 1. Adapter 1's own next is left null by value-initialisation.
        adapters[0].next = &adapters[1];
        // The MACs differ only in their last byte, 01 and 02, so a test can tell which adapter a
        // bind selection took its MAC from.
        const uint8_t mac0[6] = {0x02, 0, 0, 0, 0, 0x01};
        const uint8_t mac1[6] = {0x02, 0, 0, 0, 0, 0x02};
        std::memcpy(adapters[0].address, mac0, 6);
        std::memcpy(adapters[1].address, mac1, 6);
        for (size_t i = 0; i < texts.size(); ++i) {
            // Copying at most size - 1 keeps the last byte, which is zero from
            // value-initialisation, as the terminator.
            std::strncpy(v4[i].address, texts[i].c_str(), sizeof(v4[i].address) - 1);
            v4[i].next = i + 1 < texts.size() ? &v4[i + 1] : nullptr;
        }
        adapters[0].ipList = texts.empty() ? nullptr : &v4[0];
        for (size_t i = 0; i < six.size(); ++i) {
            std::memcpy(v6[i].address, six[i].data(), 16);
            v6[i].next = i + 1 < six.size() ? &v6[i + 1] : nullptr;
        }
        adapters[1].ipv6List = six.empty() ? nullptr : &v6[0];
    }
};

// kLoop6 is ::1 and kLink6 is the link-local fe80::42.
const std::vector<uint8_t> kLoop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<uint8_t> kLink6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

} // namespace

TEST(GlobalCtrlAddresses, OnlyLoopbackIPv4WithAnIPv6AddressStillSucceeds)
{
    GlobalCtrlInstance gc;
    FakeAdapters list({"127.0.0.1", "0.0.0.0"}, {kLoop6, kLink6});
    EXPECT_EQ(gc.FillLocalAddressTables(list.adapters), 0);

    char texts[16][16];
    // Set to 99 so that a written 0 shows.
    uint32_t count = 99, bind = 99;
    ASSERT_EQ(gc.GetIPv4List(texts, &count, &bind), 0);
    EXPECT_EQ(count, 0u);
    uint8_t six[16][16];
    ASSERT_EQ(gc.GetIPv6List(six, &count, &bind), 0);
    ASSERT_EQ(count, 1u) << "::1 is skipped";
    EXPECT_EQ(std::memcmp(six[0], kLink6.data(), 16), 0);

    FakeAdapters none({"127.0.0.1"}, {kLoop6});
    // With only loopback addresses in both families, the fill fails with 53.
    EXPECT_EQ(gc.FillLocalAddressTables(none.adapters), -1);
    EXPECT_EQ(LastError(gc), 53u);
}

TEST(GlobalCtrlAddresses, TableFillBindSelectionAndRefresh)
{
    GlobalCtrlInstance gc;
    std::vector<std::string> many = {"10.0.0.5", "127.0.0.1", "192.168.1.300"};
    for (int i = 0; i < 16; ++i)
        many.push_back("172.16.0." + std::to_string(i + 1));
    FakeAdapters list(many, {kLink6});
    ASSERT_EQ(gc.FillLocalAddressTables(list.adapters), 0);

    char texts[16][16];
    uint32_t count = 0, bind = 0;
    ASSERT_EQ(gc.GetIPv4List(texts, &count, &bind), 0);
    EXPECT_EQ(count, 16u) << "at most 16 entries";
    EXPECT_STREQ(texts[0], "10.0.0.5");
    EXPECT_STREQ(texts[1], "192.168.1.300");
    EXPECT_STREQ(texts[15], "172.16.0.14");

    // Entry 1 does not parse as an address: it keeps its text and reads 0.
    ASSERT_EQ(gc.SetBindIPv4(1, 1), 0);
    // Starts at 1 so that the 0 written for the unparsable entry shows.
    uint32_t address = 1;
    gc.GetBindIPv4(&address);
    EXPECT_EQ(address, 0u);
    ASSERT_EQ(gc.SetBindIPv4(0, 1), 0);
    gc.GetBindIPv4(&address);
    EXPECT_EQ(address, 0x0A000005u) << "host order";
    char text[16] = {};
    gc.GetBindIPString(text);
    EXPECT_STREQ(text, "10.0.0.5");
    // The second argument of the bind setters switches binding on (1) or off (0). It reads 0 here
    // and -1 after SetBindIPv6(0, 0).
    EXPECT_EQ(gc.IsBindEnabled(), 0);
    uint8_t mac[6] = {};
    gc.GetBindMac(mac);
    // The MAC comes from adapter 0, which holds the selected IPv4 text.
    EXPECT_EQ(mac[5], 0x01);

    // The table has 16 entries, so 16 is out of range. IPv6 entry 1 is empty because only one IPv6
    // address was given.
    EXPECT_EQ(gc.SetBindIPv4(16, 1), -1);
    EXPECT_EQ(LastError(gc), 17u);
    EXPECT_EQ(gc.SetBindIPv6(1, 1), -1) << "empty entry";
    EXPECT_EQ(LastError(gc), 17u);
    gc.GetBindIPString(text);
    EXPECT_STREQ(text, "10.0.0.5") << "a refused selection changes nothing";

    ASSERT_EQ(gc.SetBindIPv6(0, 0), 0);
    EXPECT_EQ(gc.IsBindEnabled(), -1);
    gc.GetBindMac(mac);
    EXPECT_EQ(mac[5], 0x02) << "the IPv6 entry's adapter once IPv6 is selected";

    // A refresh with fewer addresses leaves no stale entry behind.
    FakeAdapters fewer({"10.0.0.9"}, {});
    // A refresh replaces both tables: one IPv4 entry, and no IPv6 entry because none was given.
    ASSERT_EQ(gc.FillLocalAddressTables(fewer.adapters), 0);
    ASSERT_EQ(gc.GetIPv4List(texts, &count, &bind), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(texts[0], "10.0.0.9");
    uint8_t six[16][16];
    ASSERT_EQ(gc.GetIPv6List(six, &count, &bind), 0);
    EXPECT_EQ(count, 0u);

    gc.ResetParams();
    // ResetParams leaves binding switched off.
    EXPECT_EQ(gc.IsBindEnabled(), -1);
}

TEST(GlobalCtrlAddresses, SecondRefreshWithinFourSecondsDoesNothing)
{
    GlobalCtrlInstance gc;
    // Fills the tables from the system and starts the four-second window.
    gc.GetLocalIP();  // the system's list, whatever it holds
    FakeAdapters marker({"198.51.100.7"}, {});
    ASSERT_EQ(gc.FillLocalAddressTables(marker.adapters), 0);
    // Called inside the window, it returns 0 without reading the system again, so the marker table
    // stays.
    EXPECT_EQ(gc.GetLocalIP(), 0);
    char texts[16][16];
    uint32_t count = 0, bind = 0;
    ASSERT_EQ(gc.GetIPv4List(texts, &count, &bind), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(texts[0], "198.51.100.7");
}

class HelperLibraryLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the SDK folder at a temporary directory holding the helper under the default
        // player name. The other folder holds it under both names.
        GlobalCtrlInstance::SetSdkDirectoryForTest(sdkDir_.path().c_str());
        fs::copy_file(ZGLOBAL_HELPERLIB_PATH, sdkDir_.file("libGlimmer.so"));
        fs::copy_file(ZGLOBAL_HELPERLIB_PATH, elsewhere_.file("libHexcard.so"));
        fs::copy_file(ZGLOBAL_HELPERLIB_PATH, elsewhere_.file("libGlimmer.so"));
    }
    // Clears the override so later tests use the real SDK folder.
    void TearDown() override { GlobalCtrlInstance::SetSdkDirectoryForTest(nullptr); }

    static bool Works(LUX_MODULE_T module)
    {
        if (module == nullptr)
            return false;
        auto marker = reinterpret_cast<int (*)()>(LUX_GetProcAddress(module, "zglobal_helper_marker"));
        // A load counts only if the marker symbol is found and returns the value helperlib.cpp
        // returns. The module is freed whenever it was loaded.
        const bool ok = marker != nullptr && marker() == 0x5A17;
        LUX_FreeLibrary(module);
        return ok;
    }

    TempDir sdkDir_;
    TempDir elsewhere_;
};

TEST_F(HelperLibraryLoader, LoadsTheDefaultNameFromTheSdkFolderOnly)
{
    GlobalCtrlInstance gc;
    ASSERT_EQ(gc.Init(), 0);
    // libGlimmer.so is the default player name (see GetPlayerLibPath above) and is found in the
    // SDK folder.
    EXPECT_TRUE(Works(gc.LoadDependentLibrary(DEP_LIB_PLAYER)));

    // libHexcard.so exists only in another folder, which is both the current
    // directory and on the library search path: it must not be found.
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere_.path());
    const char* oldPath = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = oldPath != nullptr ? oldPath : "";
    setenv("LD_LIBRARY_PATH", elsewhere_.path().c_str(), 1);
    // Only the SDK folder is searched, so the copy reachable through the current directory and
    // LD_LIBRARY_PATH is not loaded.
    EXPECT_EQ(gc.LoadDependentLibrary(DEP_LIB_DECODE_CARD), nullptr);
    // Put back right after the check. EXPECT does not abort, so the directory and environment are
    // restored even if the check fails.
    fs::current_path(before);
    if (oldPath != nullptr)
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");

    // 5 is not a known library id, so the load fails with 17.
    EXPECT_EQ(gc.LoadDependentLibrary(5), nullptr);
    EXPECT_EQ(LastError(gc), 17u);
    EXPECT_EQ(gc.Fini(), 0);
}

TEST_F(HelperLibraryLoader, SetPathsOutsideTheSdkFolderAreRefused)
{
    GlobalCtrlInstance gc;
    ASSERT_EQ(gc.Init(), 0);
    const std::string inside = sdkDir_.file("libGlimmer.so");
    // This path reaches the other folder's existing libGlimmer.so through "..", and the loader
    // must still refuse it.
    const std::string dotted = sdkDir_.path() + "/../" + fs::path(elsewhere_.path()).filename().string() +
                               "/libGlimmer.so";
    const struct {
        std::string name;
        bool loads;
    } cases[] = {
        {inside, true},
        {elsewhere_.file("libGlimmer.so"), false},   // absolute, another folder
        {dotted, false},                             // leaves the folder through ".."
        {"sub/libGlimmer.so", false},                // relative path
        {"..", false},
        {"libGlimmer.so", true},                     // a bare name is looked for in the folder
    };
    for (const auto& c : cases) {
        // The setter accepts every name; a path outside the folder is refused only when loading.
        ASSERT_EQ(gc.SetPlayerLibPath(c.name.c_str()), 0) << c.name;
        EXPECT_EQ(Works(gc.LoadDependentLibrary(DEP_LIB_PLAYER)), c.loads) << c.name;
    }

    // Windows separators become '/'; null and over-long names are refused.
    ASSERT_EQ(gc.SetRtspLibPath("a\\b\\libCordline.so"), 0);
    // Each backslash is stored as '/'.
    EXPECT_STREQ(gc.GetRtspLibPath(), "a/b/libCordline.so");
    EXPECT_EQ(gc.SetRtspLibPath(nullptr), -1);
    EXPECT_EQ(LastError(gc), 17u);
    EXPECT_EQ(gc.SetRtspLibPath(std::string(257, 'x').c_str()), -1);
    // A 257-character name is refused and the earlier path is kept. 256 characters are accepted.
    EXPECT_STREQ(gc.GetRtspLibPath(), "a/b/libCordline.so");
    EXPECT_EQ(gc.SetRtspLibPath(std::string(256, 'x').c_str()), 0);
    EXPECT_EQ(gc.Fini(), 0);
}

TEST(GlobalCtrlSdkDirectory, IsTheFolderOfTheBinaryHoldingTheCode)
{
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    // The code is linked into the test program, so the SDK folder is the program's own folder.
    EXPECT_EQ(GlobalCtrlInstance::SdkDirectory(), fs::path(exe).parent_path().string());
}

// Python's encoder is the reference. The inputs go to it as hex, one per line, so that zero and
// high bytes pass through stdin, and output line i answers input i.
TEST(GlobalCtrlRoutines, Base64MatchesPython)
{
    const std::vector<std::string> inputs = {
        "a", "ab", "abc", "abcd", "Hello, device!", std::string("\x00\xff\x10\x80\x7f", 5),
        std::string(200, '\xfb'),
    };
    std::string hexList;
    for (const std::string& in : inputs) {
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        for (unsigned char ch : in) {
            hex += kHex[ch >> 4];
            hex += kHex[ch & 15];
        }
        hexList += hex + "\n";
    }
    const auto result = RunCommand(
        {"python3", "-c",
         "import sys,base64\nfor l in sys.stdin.read().split():\n print(base64.b64encode(bytes.fromhex(l)).decode())"},
        hexList);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> expected;
    size_t start = 0;
    for (size_t nl; (nl = result.output.find('\n', start)) != std::string::npos; start = nl + 1)
        expected.push_back(result.output.substr(start, nl - start));
    ASSERT_EQ(expected.size(), inputs.size());

    for (size_t i = 0; i < inputs.size(); ++i) {
        // The result is allocated with malloc and released with free.
        char* out = Base64Encode(static_cast<uint32_t>(inputs[i].size()), inputs[i].data());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), expected[i]) << i;
        free(out);
    }
    // Length 0: up to the terminating zero.
    char* text = Base64Encode(0, "abc\0def");
    ASSERT_NE(text, nullptr);
    // Length 0 encodes up to the first zero byte, so only "abc" is encoded.
    EXPECT_STREQ(text, "YWJj");
    free(text);
    // A null input with a nonzero length gives null.
    EXPECT_EQ(Base64Encode(3, nullptr), nullptr);
}

// 0 means valid and -1 invalid. 2000 and 2024 are leap years, but 1900 and 2023 are not. Hour 24
// is allowed only as 24:00:00, and year 0 is accepted.
TEST(GlobalCtrlRoutines, TimeChecks)
{
    const struct {
        GlobalTime t;
        int valid;
    } cases[] = {
        {{2000, 2, 29, 0, 0, 0}, 0},
        {{2024, 2, 29, 23, 59, 59}, 0},
        {{2012, 12, 31, 24, 0, 0}, 0},
        {{1900, 2, 29, 0, 0, 0}, -1},
        {{2023, 2, 29, 0, 0, 0}, -1},
        {{2001, 4, 31, 0, 0, 0}, -1},
        {{2001, 1, 31, 24, 0, 1}, -1},
        {{2001, 1, 31, 25, 0, 0}, -1},
        {{2001, 1, 31, 0, 60, 0}, -1},
        {{2001, 1, 31, 0, 0, 60}, -1},
        {{2001, 0, 1, 0, 0, 0}, -1},
        {{2001, 13, 1, 0, 0, 0}, -1},
        {{2001, 1, 0, 0, 0, 0}, -1},
        {{0, 1, 1, 0, 0, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckTimeValid(&c.t), c.valid) << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hour
                                                 << ":" << c.t.minute << ":" << c.t.second;
    EXPECT_EQ(CheckTimeValid(nullptr), -1);

    const GlobalTime a{2020, 5, 1, 10, 0, 0};
    const GlobalTime b{2020, 5, 1, 10, 0, 1};
    const GlobalTime older{2019, 12, 31, 23, 59, 59};
    const GlobalTime bad{2020, 2, 30, 0, 0, 0};
    // Returns 0 when the start is not later than the end, equal times included. An invalid or null
    // time gives -1.
    EXPECT_EQ(CheckTimeRange(&a, &a), 0);
    EXPECT_EQ(CheckTimeRange(&a, &b), 0);
    EXPECT_EQ(CheckTimeRange(&b, &a), -1);
    EXPECT_EQ(CheckTimeRange(&older, &a), 0);
    EXPECT_EQ(CheckTimeRange(&a, &older), -1);
    EXPECT_EQ(CheckTimeRange(&bad, &a), -1);
    EXPECT_EQ(CheckTimeRange(&a, nullptr), -1);
}

TEST(GlobalCtrlRoutines, DeviceStatusBecomesTheThreadsLastError)
{
    // The process-wide instance, which the free function below writes into.
    GlobalCtrl* gc = GetGlobalCtrl();
    const struct {
        uint32_t status;
        int result;
        uint32_t error;
    } cases[] = {
        {1, 0, 0}, {3, 0, 1}, {17, 0, 14}, {30, 0, 47}, {39, 0, 0}, {100, 0, 0}, {250, 0, 250}, {1216, 0, 1216},
    };
    for (const auto& c : cases) {
        // 12345 is a marker: every known status must overwrite it, in some cases with 0.
        gc->SetLastError(12345);
        // Known statuses succeed: 1 maps to 0, 3 to 1, 17 to 14 and 30 to 47; 39 and 100 map to 0;
        // 250 and 1216 pass through unchanged.
        EXPECT_EQ(SetLastErrorFromStatus(c.status), c.result) << c.status;
        uint32_t error = 0;
        gc->GetLastError(&error);
        EXPECT_EQ(error, c.error) << c.status;
    }
    // Unknown statuses fail and never read as "No error".
    for (uint32_t status : {0u, 2u, 199u, 0xFFFFFFFFu}) {
        // An unknown status returns -1 and leaves a nonzero error.
        EXPECT_EQ(SetLastErrorFromStatus(status), -1) << status;
        uint32_t error = 0;
        gc->GetLastError(&error);
        EXPECT_NE(error, 0u) << status;
    }
}
