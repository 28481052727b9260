// The shipped libZANSDK.so opened by path and its exports bound by name, as
// an application does: with the merge switched on, the device-ability export
// reads LocalXml.zip from the library's own folder, whatever the current
// directory holds.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/ability_answers.h"
#include "devsim/ability_lists.h"
#include "devsim/devsim.h"
#include "testsupport.h"

namespace {

struct Sdk {
    void* handle = nullptr;
    decltype(&ZAN_Init) init = nullptr;
    decltype(&ZAN_Cleanup) cleanup = nullptr;
    decltype(&ZAN_SetRecvTimeOut) setRecvTimeOut = nullptr;
    decltype(&ZAN_Login) login = nullptr;
    decltype(&ZAN_Logout) logout = nullptr;
    decltype(&ZAN_GetDeviceAbility) getDeviceAbility = nullptr;
    decltype(&ZAN_GetLastError) getLastError = nullptr;
    decltype(&ZAN_GetErrorMsg) getErrorMsg = nullptr;

    template <typename F>
    void Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }
};

} // namespace

TEST(ShippedAbilityLibrary, OpenedByPathFindsItsArchiveBesideItself)
{
    setenv("ZANSDK_LOCAL_ABILITY", "1", 1);
    Sdk sdk;
    sdk.handle = dlopen(ZANSDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sdk.handle, nullptr) << dlerror();
    sdk.Bind(sdk.init, "ZAN_Init");
    sdk.Bind(sdk.cleanup, "ZAN_Cleanup");
    sdk.Bind(sdk.setRecvTimeOut, "ZAN_SetRecvTimeOut");
    sdk.Bind(sdk.login, "ZAN_Login");
    sdk.Bind(sdk.logout, "ZAN_Logout");
    sdk.Bind(sdk.getDeviceAbility, "ZAN_GetDeviceAbility");
    sdk.Bind(sdk.getLastError, "ZAN_GetLastError");
    sdk.Bind(sdk.getErrorMsg, "ZAN_GetErrorMsg");

    // A current directory with an archive of its own that must not be read.
    halvex::test::TempDir elsewhere;
    std::ofstream(elsewhere.path() + "/LocalXml.zip") << "not an archive";
    char previous[4096] = {};
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);

    ASSERT_EQ(sdk.init(), 1);
    ASSERT_EQ(sdk.setRecvTimeOut(2000), 1);
    devsim::Device device;
    devsim::AbilityAnswers answers;
    devsim::AbilityLists lists;
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    answers.Install(device);
    lists.Install(device);
    const int32_t user = sdk.login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    ASSERT_GE(user, 0) << sdk.getLastError();

    std::vector<char> out(64 * 1024, 0);
    auto ask = [&](uint32_t type, std::string input, uint32_t size) {
        std::fill(out.begin(), out.end(), 0);
        return sdk.getDeviceAbility(user, type, input.empty() ? nullptr : input.data(),
                                    static_cast<uint32_t>(input.size()), out.data(), size);
    };
    // Refused by the device: the section of the shipped default model file.
    ASSERT_EQ(ask(2, "", 64 * 1024), 1) << sdk.getLastError();
    EXPECT_NE(std::string(out.data()).find("<NetworkSetting xmlType=\"default\""), std::string::npos) << out.data();
    // The library's own code and its message.
    EXPECT_EQ(ask(1, "", 64), 0);
    EXPECT_EQ(sdk.getLastError(), 1001u);
    int32_t code = 0;
    EXPECT_STRNE(sdk.getErrorMsg(&code), "");
    EXPECT_EQ(code, 1001);
    // A record type beside them: the default lists of a device without its own.
    std::vector<char> list(160232, 0);
    const uint32_t channel = 1;
    ASSERT_EQ(sdk.getDeviceAbility(user, 1024, const_cast<char*>(reinterpret_cast<const char*>(&channel)), 4,
                                   list.data(), static_cast<uint32_t>(list.size())),
              1)
        << sdk.getLastError();
    uint32_t blocks = 0;
    std::memcpy(&blocks, list.data() + 4, 4);
    EXPECT_EQ(blocks, 7u);

    EXPECT_EQ(sdk.logout(user), 1);
    EXPECT_EQ(sdk.cleanup(), 1);
    device.Stop();
    EXPECT_EQ(chdir(previous), 0);
    dlclose(sdk.handle);
}
