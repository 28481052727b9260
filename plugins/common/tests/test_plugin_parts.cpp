// The parts every plug-in shares from its common headers: the manager's
// uninit, the host's message callbacks and the rule for device counts.
#include "device_count.h"
#include "host_messages.h"
#include "manager_holder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct FakeManager {
    static inline int made = 0, closed = 0, ended = 0;
    FakeManager() { ++made; }
    ~FakeManager() { ++ended; }
    void Close() { ++closed; }
};

// Uninit takes the manager out and closes it in one step; a call still
// running keeps it; a second uninit neither builds nor closes anything.
TEST(PluginUnInit, ClosesTheManagerOnceAndASecondCallDoesNothing)
{
    std::shared_ptr<FakeManager> running = PluginManagerHolder<FakeManager>().Get();
    ASSERT_EQ(FakeManager::made, 1);
    PluginUnInit<FakeManager>();
    EXPECT_EQ(FakeManager::closed, 1);
    EXPECT_EQ(FakeManager::ended, 0) << "a running call lost its manager";
    PluginUnInit<FakeManager>();
    EXPECT_EQ(FakeManager::made, 1) << "a second uninit built a manager";
    EXPECT_EQ(FakeManager::closed, 1);
    running.reset();
    EXPECT_EQ(FakeManager::ended, 1);
    // A later call gets a fresh manager.
    EXPECT_NE(PluginManagerHolder<FakeManager>().Get(), nullptr);
    EXPECT_EQ(FakeManager::made, 2);
    PluginUnInit<FakeManager>();
    EXPECT_EQ(FakeManager::ended, 2);
}

void Alarm(int, int, uint8_t*, int, void*) {}
void Exception(int, int, int, void*) {}

// A manager that ends takes only the callbacks it set and nobody replaced.
TEST(HostMessages, AnEndingManagerClearsOnlyItsOwnCallbacks)
{
    HostMessages messages;
    int oldManager = 0, newManager = 0, user = 0;
    messages.Set(&oldManager, ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&Alarm), &user);
    messages.Set(&oldManager, ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&Exception), &user);
    messages.Set(&newManager, ORVO_MESSAGE_EXCEPTION, reinterpret_cast<void*>(&Exception), &newManager);
    messages.Set(&newManager, 1, reinterpret_cast<void*>(&Alarm), &newManager); // another kind: ignored
    messages.Forget(&oldManager);
    EXPECT_EQ(messages.Alarm().callback, nullptr);
    EXPECT_EQ(messages.Exception().callback, &Exception);
    EXPECT_EQ(messages.Exception().user, &newManager);
    messages.Forget(&newManager);
    EXPECT_EQ(messages.Exception().callback, nullptr);
}

std::vector<std::string> g_lines;
void Collect(const char* line)
{
    g_lines.emplace_back(line);
}

TEST(DeviceCount, OneRuleForEveryReportedCount)
{
    struct Case {
        int64_t value;
        std::optional<int32_t> count;
        const char* line; // nullptr: nothing told
    };
    const Case cases[] = {
        {0, 0, nullptr},
        {4, 4, nullptr},
        {254, 254, nullptr},
        {255, std::nullopt, "device does not report its channels (255)"},
        {256, 254, "device reports 256 channels, taken as 254"},
        {0x7FFFFFFF, 254, "device reports 2147483647 channels, taken as 254"},
        {-1, 0, "device reports -1 channels, taken as 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        g_lines.clear();
        EXPECT_EQ(device_count::Read(c.value, "channels", &Collect), c.count);
        EXPECT_EQ(g_lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

} // namespace
