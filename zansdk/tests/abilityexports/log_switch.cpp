// The merge switch seen through the SDK's own log: switched off, the
// device-ability export never enters the ability library, so no line of the
// library's family appears; switched on (the positive control), its lines
// do.
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/ability_answers.h"
#include "devsim/devsim.h"
#include "log/Log.h"
#include "testsupport.h"

namespace {

// Every line the SDK logged into `dir` during one start.
std::string LogOfOneStart(bool mergeOn, const std::string& dir)
{
    if (mergeOn)
        setenv("ZANSDK_LOCAL_ABILITY", "1", 1);
    else
        unsetenv("ZANSDK_LOCAL_ABILITY");
    EXPECT_EQ(ZAN_Init(), 1);
    EXPECT_EQ(EnableLogOutput(LOG_OUTPUT_FILE, dir.c_str(), 0, 0), LOG_OK);
    SetLogLevel(LOG_LEVEL_INF);
    SDK_LOG(LOG_LEVEL_ERR, "test start, merge %s", mergeOn ? "on" : "off");

    devsim::Device device;
    devsim::AbilityAnswers answers;
    std::string error;
    EXPECT_TRUE(device.Start(&error)) << error;
    answers.Install(device);
    answers.SetXml(1, "<BasicCapability><HardwareCapability/></BasicCapability>");
    const int32_t user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
    EXPECT_GE(user, 0) << ZAN_GetLastError();
    std::vector<char> out(64 * 1024, 0);
    // One answered and one refused type of the merge.
    ZAN_GetDeviceAbility(user, 1, nullptr, 0, out.data(), static_cast<uint32_t>(out.size()));
    ZAN_GetDeviceAbility(user, 2, nullptr, 0, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(ZAN_Logout(user), 1);
    // The last release closes the log and writes out what it holds.
    EXPECT_EQ(ZAN_Cleanup(), 1);
    device.Stop();

    std::string all;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                all += halvex::test::ReadFile(dir + "/" + e->d_name);
        closedir(d);
    }
    return all;
}

} // namespace

TEST(AbilityLogSwitch, TheLibraryIsEnteredOnlyWithTheMergeOn)
{
    halvex::test::TempDir off, on;
    const std::string offLog = LogOfOneStart(false, off.path());
    ASSERT_NE(offLog.find("test start, merge off"), std::string::npos) << "the log itself works";
    EXPECT_EQ(offLog.find("AbilityAnalyze---"), std::string::npos) << offLog;

    const std::string onLog = LogOfOneStart(true, on.path());
    ASSERT_NE(onLog.find("test start, merge on"), std::string::npos);
    EXPECT_NE(onLog.find("AbilityAnalyze---"), std::string::npos) << onLog;
}
