// The ability library's frame: its log channel, its lock array and its
// start and release by the global control.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AbilityLib.h"
#include "globalctrl/GlobalCtrl.h"

namespace {

std::vector<std::pair<int, std::string>> g_first;
std::vector<std::pair<int, std::string>> g_second;
void FirstLog(int level, const char* text) { g_first.emplace_back(level, text); }
void SecondLog(int level, const char* text) { g_second.emplace_back(level, text); }

} // namespace

TEST(AbilityFrame, LogLinesCarryThePrefixAndAreCutToTheBuffer)
{
    ASSERT_EQ(SetAbilityLogFunc(FirstLog), 0);
    g_first.clear();
    AbilityLog(3, "Network--local xml path %s", "/x/y.xml");
    ASSERT_EQ(g_first.size(), 1u);
    EXPECT_EQ(g_first[0].first, 3);
    EXPECT_EQ(g_first[0].second, "AbilityAnalyze---Network--local xml path /x/y.xml");

    const std::string longText(2000, 'q');
    AbilityLog(1, "%s", longText.c_str());
    ASSERT_EQ(g_first.size(), 2u);
    EXPECT_EQ(g_first[1].second, "AbilityAnalyze---" + std::string(1006, 'q'));

    // A null function is refused and the earlier one stays.
    EXPECT_EQ(SetAbilityLogFunc(nullptr), -1);
    AbilityLog(1, "after");
    ASSERT_EQ(g_first.size(), 3u);
    EXPECT_EQ(g_first[2].second, "AbilityAnalyze---after");

    ASSERT_EQ(SetAbilityLogFunc(SecondLog), 0);
    AbilityLog(1, "moved");
    EXPECT_EQ(g_first.size(), 3u);
    ASSERT_EQ(g_second.size(), 1u);
}

TEST(AbilityFrame, LockArrayBounds)
{
    const struct {
        int count;
        bool usable;
    } cases[] = {{0, false}, {1, true}, {500, true}, {501, false}, {-3, false}};
    for (const auto& c : cases) {
        CLockArray locks(c.count);
        EXPECT_EQ(locks.IsUsable(), c.usable) << c.count;
        if (!c.usable) {
            EXPECT_EQ(locks.Lock(0), -1);
            EXPECT_EQ(locks.Unlock(0), -1);
            continue;
        }
        EXPECT_EQ(locks.Lock(-1), -1);
        EXPECT_EQ(locks.Lock(c.count), -1);
        EXPECT_EQ(locks.Lock(c.count - 1), 0);
        EXPECT_EQ(locks.Unlock(c.count - 1), 0);
    }
}

TEST(AbilityFrame, StartedByTheGlobalControlFromTheProgramFolder)
{
    // Linked into this program, the library's folder is the program's, which
    // holds no local ability archive: the start reports no device list.
    GlobalCtrlInstance gc;
    ASSERT_EQ(gc.Init(), 0);
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_STREQ(GetAbilityModulePath(), exe);
    EXPECT_EQ(std::string(GetAbilityLibDirectory()), std::filesystem::path(exe).parent_path().string());
    EXPECT_EQ(gc.Fini(), 0);

    EXPECT_FALSE(InitAbilityLib());
    EXPECT_TRUE(FiniAbilityLib());
}
