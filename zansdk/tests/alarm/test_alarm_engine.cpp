// The alarm module's own limits: one tick thread for all registered links
// that ends with the last, and the table of 1024 sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "ZANSDK.h"
#include "alarm/AlarmEngine.h"
#include "testsupport.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_ticks[3];

int OnTick(void* context, char*, uint32_t, uint32_t error)
{
    if (error == ZAN_ERR_NETWORK_RECV_TIMEOUT)
        ++g_ticks[reinterpret_cast<intptr_t>(context)];
    return 0;
}

} // namespace

TEST(AlarmTick, OneThreadServesEveryLinkAndEndsWithTheLast)
{
    SetAlarmTickPeriod(20);
    TimeoutProxy proxy;
    EXPECT_FALSE(proxy.TickThreadRunning());
    ASSERT_EQ(proxy.Register(5, &OnTick, reinterpret_cast<void*>(1)), 0);
    ASSERT_EQ(proxy.Register(7, &OnTick, reinterpret_cast<void*>(2)), 0);
    EXPECT_EQ(proxy.Register(7, &OnTick, reinterpret_cast<void*>(2)), 0);   // already there
    EXPECT_EQ(proxy.Count(), 2u);
    EXPECT_EQ(proxy.Register(1024, &OnTick, nullptr), -1);
    EXPECT_TRUE(halvex::test::WaitUntil([] { return g_ticks[1] >= 2 && g_ticks[2] >= 2; }, 5s));

    EXPECT_EQ(proxy.Unregister(5), 0);
    EXPECT_TRUE(proxy.TickThreadRunning());
    const int before = g_ticks[2];
    EXPECT_TRUE(halvex::test::WaitUntil([&] { return g_ticks[2] > before; }, 5s));
    const int one = g_ticks[1];
    EXPECT_EQ(proxy.Unregister(5), -1);
    EXPECT_EQ(proxy.Unregister(-1), -1);
    EXPECT_EQ(proxy.Unregister(7), 0);
    EXPECT_FALSE(proxy.TickThreadRunning());
    // The unregistered link saw no tick after it left.
    EXPECT_EQ(g_ticks[1], one);
    SetAlarmTickPeriod(0);
}

TEST(AlarmTable, The1025thSessionIsRefused)
{
    std::vector<int> indices;
    for (int i = 0; i < kAlarmSessionMax; ++i) {
        int index = -1;
        ASSERT_EQ(CAlarmEngine::AllocSession(&index), 0) << i;
        indices.push_back(index);
    }
    int index = -1;
    EXPECT_EQ(CAlarmEngine::AllocSession(&index), -1);
    uint32_t error = 0;
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, uint32_t(ZAN_ERR_MAX_NUM));
    for (int i : indices)
        EXPECT_EQ(CAlarmEngine::FreeSession(i), 0);
    EXPECT_EQ(CAlarmEngine::SessionCount(), 0u);
}
