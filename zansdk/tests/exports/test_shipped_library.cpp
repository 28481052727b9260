// The shipped libZANSDK.so: exactly the declared ZAN_* names leave it, the
// lifecycle works through them, the last error is kept per thread, and the
// exports whose work is not built yet fail cleanly.
#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "testsupport.h"

using halvex::test::RunCommand;

namespace {

std::set<std::string> DeclaredNames()
{
    std::ifstream in(ZANSDK_HEADER_PATH);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // Each declaration: "ZAN_API <result type> ZAN_<name>(".
    std::set<std::string> names;
    for (size_t at = header.find("ZAN_API "); at != std::string::npos; at = header.find("ZAN_API ", at + 1)) {
        const size_t paren = header.find('(', at);
        const size_t name = header.rfind(" ZAN_", paren);
        if (paren == std::string::npos || name == std::string::npos || name < at)
            continue;
        names.insert(header.substr(name + 1, paren - name - 1));
    }
    return names;
}

uint32_t ErrorOnNewThread()
{
    uint32_t code = 0xFFFFFFFF;
    std::thread t([&] { code = ZAN_GetLastError(); });
    t.join();
    return code;
}

} // namespace

TEST(ShippedLibrary, ExportsExactlyTheDeclaredNames)
{
    const std::set<std::string> declared = DeclaredNames();
    // The 103 functions of the interface, the two last-error readers and
    // the five receivers of push-mode devices.
    ASSERT_EQ(declared.size(), 110u);

    const auto nm = RunCommand({"nm", "-D", "--defined-only", ZANSDK_LIBRARY_PATH});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> exported;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty())  // symbols without an address
            name = type;
        if (!name.empty())
            exported.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(exported, declared);

    void* lib = dlopen(ZANSDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string& name : declared)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    for (const char* inner : {"GetGlobalCtrl", "LUX_Init", "WriteLog", "CloseAllModules", "InitAbilityLib"})
        EXPECT_EQ(dlsym(lib, inner), nullptr) << inner;
    dlclose(lib);
}

TEST(ShippedLibrary, CountedInitAndCleanup)
{
    EXPECT_EQ(ZAN_GetSDKVersion(), -1);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_Cleanup(), 0);
    int32_t code = -1;
    EXPECT_STREQ(ZAN_GetErrorMsg(&code), "SDK is not initialized.");
    EXPECT_EQ(code, 3);

    ASSERT_EQ(ZAN_Init(), 1);
    ASSERT_EQ(ZAN_Init(), 1);
    EXPECT_EQ(ZAN_Cleanup(), 1);
    EXPECT_EQ(ZAN_GetSDKVersion(), 0x00040002) << "still initialised after one of two cleanups";
    EXPECT_EQ(ZAN_GetLastError(), 0u);
    EXPECT_EQ(ZAN_Cleanup(), 1);
    EXPECT_EQ(ZAN_Cleanup(), 0);
    EXPECT_EQ(ZAN_GetLastError(), 3u);
    EXPECT_EQ(ZAN_GetSDKVersion(), -1);

    ASSERT_EQ(ZAN_Init(), 1) << "a new start after the last cleanup";
    EXPECT_EQ(ZAN_Cleanup(), 1);
}

TEST(ShippedLibrary, LastErrorIsPerThreadOnceInitialised)
{
    // Before the first start a failure is visible from every thread.
    EXPECT_EQ(ZAN_SetRecvTimeOut(2000), 0);
    EXPECT_EQ(ErrorOnNewThread(), 3u);

    ASSERT_EQ(ZAN_Init(), 1);
    EXPECT_EQ(ZAN_SetNetworkEnvironment(2), 0);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    uint32_t other = 0xFFFFFFFF;
    std::thread t([&] {
        EXPECT_EQ(ZAN_SetNetworkEnvironment(1), 1);
        other = ZAN_GetLastError();
    });
    t.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(ZAN_GetLastError(), 17u) << "another thread's success leaves this thread's error";
    EXPECT_STREQ(ZAN_GetErrorMsg(nullptr), "Parameter error. Input or output parameter in the SDK API is NULL.");
    EXPECT_EQ(ZAN_Cleanup(), 1);
}

TEST(ShippedLibrary, NoExportIsAPlaceholder)
{
    // Every export carries its real work: the library defines no weak
    // stand-in that a missing module would leave behind.
    const auto nm = RunCommand({"nm", "-D", "--defined-only", ZANSDK_LIBRARY_PATH});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> weak;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (type == "W" && name.rfind("ZAN_", 0) == 0)
            weak.insert(name.substr(0, name.find('@')));
    }
    EXPECT_TRUE(weak.empty()) << *weak.begin();
}
