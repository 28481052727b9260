// The parts every plug-in shares from its common headers: the manager's
// uninit, the host's message callbacks, the rule for device counts and the
// streams that call the host directly.
#include "device_count.h"
#include "direct_streams.h"
#include "host_messages.h"
#include "manager_holder.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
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

// Forgetting a manager returns its logins, after which no report naming one
// of them reaches the host while those of another manager's logins do; and
// it returns only once a host callback that was running has returned.
TEST(HostMessages, ForgetEndsTheReportsOfTheOwnersLoginsOnceRunningCallbacksReturned)
{
    HostMessages messages;
    int oldManager = 0, newManager = 0, user = 0;
    messages.Set(&oldManager, ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&Alarm), &user);
    messages.AddLogin(&oldManager, 5);
    messages.AddLogin(&oldManager, 7);
    messages.AddLogin(&newManager, 6);
    messages.RemoveLogin(7);
    const auto reaches = [&](int login) { return messages.ToAlarm(login, [](const auto&) {}); };
    EXPECT_TRUE(reaches(5));
    EXPECT_FALSE(reaches(7)) << "a login logged out";
    EXPECT_FALSE(messages.ToException(5, [](const auto&) {})) << "no exception callback set";

    std::atomic<bool> entered{false}, release{false}, returned{false};
    std::thread report([&] {
        messages.ToAlarm(5, [&](const auto&) {
            entered = true;
            halvex::test::WaitUntil([&] { return release.load(); }, std::chrono::seconds(5));
            returned = true;
        });
    });
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return entered.load(); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    EXPECT_EQ(messages.Forget(&oldManager), std::vector<int>{5});
    EXPECT_TRUE(returned.load()) << "Forget returned while a host callback still ran";
    report.join();
    releaser.join();

    messages.Set(&newManager, ORVO_MESSAGE_ALARM_STATE, reinterpret_cast<void*>(&Alarm), &user);
    EXPECT_FALSE(reaches(5)) << "a report of a forgotten manager's login reached the host";
    EXPECT_TRUE(reaches(6));
}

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

// A start on its own thread whose library call runs until released, then
// gives `handle`; what the start answered is in `result` once it returned.
struct RunningStart {
    RunningStart(DirectStreams& streams, int kind, int handle, const DirectStreams::Stop& stop)
        : thread([this, &streams, kind, handle, stop] {
              result = streams.Open(kind, [this, handle] {
                  starting = true;
                  while (!release)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  return handle;
              }, stop);
          })
    {
    }
    ~RunningStart() { release = true; }
    int Returned()
    {
        release = true;
        thread.join();
        return result;
    }

    std::atomic<bool> starting{false}, release{false};
    int result = -1;
    std::jthread thread; // last: joined before the flags go
};

// Closing stops every stream filed and no other; a start running meanwhile
// is waited for and stops its own stream, and a later start never runs.
TEST(DirectStreams, CloseStopsTheFiledStreamsAndTheStartsStillRunning)
{
    DirectStreams streams;
    std::vector<std::pair<int, int>> stopped; // under stoppedLock
    std::mutex stoppedLock;
    const DirectStreams::Stop stop = [&](int handle, int kind) {
        std::lock_guard<std::mutex> lock(stoppedLock);
        stopped.emplace_back(handle, kind);
    };
    EXPECT_EQ(streams.Open(1, [] { return 5; }, stop), 5);
    EXPECT_EQ(streams.Open(2, [] { return 6; }, stop), 6);
    EXPECT_EQ(streams.Open(1, [] { return 0; }, stop), 0);
    streams.Remove(6); // the host stopped it

    RunningStart late(streams, 2, 7, stop);
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return late.starting.load(); }));
    std::jthread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        late.release = true;
    });
    EXPECT_TRUE(streams.Close(stop));
    // Close returned only after the running start had stopped its stream.
    {
        std::lock_guard<std::mutex> lock(stoppedLock);
        EXPECT_EQ(stopped, (std::vector<std::pair<int, int>>{{5, 1}, {7, 2}}));
    }
    EXPECT_EQ(late.Returned(), 0);
    bool ran = false;
    EXPECT_EQ(streams.Open(1, [&] { ran = true; return 8; }, stop), 0);
    EXPECT_FALSE(ran) << "a start ran after close";
}

// A start that does not return within the limit: Close gives up after it,
// and the start still stops its stream and fails when it comes back.
TEST(DirectStreams, CloseWaitsForARunningStartAtMostItsLimit)
{
    DirectStreams streams;
    std::atomic<int> stopped{0};
    const DirectStreams::Stop stop = [&](int, int) { ++stopped; };
    RunningStart late(streams, 1, 3, stop);
    ASSERT_TRUE(halvex::test::WaitUntil([&] { return late.starting.load(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(streams.Close(stop));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(DirectStreams::kStartEndWaitMs - 5));
    EXPECT_LT(took, std::chrono::milliseconds(DirectStreams::kStartEndWaitMs + 2000));
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_EQ(late.Returned(), 0);
    EXPECT_EQ(stopped.load(), 1);
}

} // namespace
