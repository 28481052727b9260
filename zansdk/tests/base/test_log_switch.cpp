#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/Log.h"
#include "lux_init.h"
#include "testsupport.h"

namespace fs = std::filesystem;

// The runtime's switch turns the module's file output on and off: lines
// written while it is on end up in a file of the given folder, and switching
// it off flushes what was queued.
TEST(LogSwitch, RuntimeSwitchDrivesTheFileOutput)
{
    halvex::test::TempDir dir;
    const std::string folder = dir.path() + "/";
    ASSERT_EQ(LUX_SetLogOutput(LUX_LOG_OUTPUT_FILE, folder.c_str()), 0);
    ASSERT_EQ(WriteLog(3, __FILE__, __LINE__, "switch line %d", 42), 0);
    ASSERT_EQ(LUX_SetLogOutput(0, nullptr), 0);

    std::string all;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        all += halvex::test::ReadFile(entry.path().string());
    EXPECT_NE(all.find("switch line 42"), std::string::npos) << all;

    // Off again: nothing is formatted or written.
    EXPECT_NE(WriteLog(3, __FILE__, __LINE__, "after off"), 0);
}
