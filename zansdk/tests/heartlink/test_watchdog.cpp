// The link watchdog: stale entries are reported once per period of their
// class, refreshed ones never; the thread lives while entries exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "halvex/CheckProxy.h"
#include "testsupport.h"

using halvex::test::WaitUntil;

namespace {

struct Probe {
    std::atomic<int> reports{0};
    std::atomic<bool> badArguments{false};
    int refresh = -1;  // an entry this report refreshes, or -1
};

int OnStale(void* user, char* data, uint32_t length, uint32_t error)
{
    auto* probe = static_cast<Probe*>(user);
    if (data != nullptr || length != 0 || error != ZAN_ERR_NETWORK_RECV_TIMEOUT)
        probe->badArguments = true;
    ++probe->reports;
    if (probe->refresh >= 0)
        GetCheckProxy()->RefreshLink(probe->refresh);
    return 0;
}

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

CheckProxyEntry Entry(int index, Probe* probe, uint32_t period)
{
    return CheckProxyEntry{index, &OnStale, probe, period, 1};
}

struct Watchdog : ::testing::Test {
    void SetUp() override { ASSERT_EQ(GetGlobalCtrl()->Init(), 0); }
    void TearDown() override
    {
        CheckProxy::SetTickMs(0);
        GetGlobalCtrl()->Fini();
    }
};

} // namespace

TEST_F(Watchdog, StaleEntriesAreReportedOncePerPeriodAndActiveOnesNever)
{
    CheckProxy::SetTickMs(25);  // periods of 100, 125 and 150 ms
    CheckProxy* proxy = GetCheckProxy();
    Probe stale20, stale30, active;
    // The stale 20 s entry refreshes the active one from its report: every
    // check of the class sees the active entry refreshed since the previous
    // one, whatever the scheduling of the threads (entries are checked in
    // index order, 3 before 5).
    stale20.refresh = 5;
    const CheckProxyEntry a = Entry(3, &stale20, 20000), b = Entry(4, &stale30, 30000), c = Entry(5, &active, 20000);
    ASSERT_EQ(proxy->AddLink(&a), 0);
    ASSERT_EQ(proxy->AddLink(&b), 0);
    ASSERT_EQ(proxy->AddLink(&c), 0);
    ASSERT_TRUE(WaitUntil([&] { return stale20.reports >= 6; }));
    // Both counts read together: a 30 s check comes every one and a half
    // 20 s checks, give or take the check that may fall between the reads.
    const int reports30 = stale30.reports;
    const int reports20 = stale20.reports;
    EXPECT_GE(reports30, reports20 * 2 / 3 - 1) << reports20;
    EXPECT_LE(reports30, reports20 * 2 / 3 + 1) << reports20;
    EXPECT_EQ(active.reports, 0);
    EXPECT_FALSE(stale20.badArguments);
    for (const CheckProxyEntry* e : {&a, &b, &c})
        EXPECT_EQ(proxy->RemoveLink(e), 0);
    EXPECT_EQ(proxy->Total(), 0);
}

TEST_F(Watchdog, RemovingTheLastEntryEndsTheThreadAtOnceAndANewEntryStartsAnother)
{
    CheckProxy::SetTickMs(10000);
    CheckProxy* proxy = GetCheckProxy();
    Probe probe;
    const CheckProxyEntry e = Entry(7, &probe, 20000);
    ASSERT_EQ(proxy->AddLink(&e), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(proxy->RemoveLink(&e), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    CheckProxy::SetTickMs(10);
    ASSERT_EQ(proxy->AddLink(&e), 0);
    EXPECT_TRUE(WaitUntil([&] { return probe.reports >= 1; }));
    EXPECT_EQ(proxy->RemoveLink(&e), 0);
}

TEST_F(Watchdog, BadIndexesAndFreeSlotsAreRefused)
{
    CheckProxy* proxy = GetCheckProxy();
    Probe probe;
    const CheckProxyEntry outside[] = {Entry(-1, &probe, 20000), Entry(2048, &probe, 20000)};
    for (const CheckProxyEntry& e : outside) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(proxy->AddLink(&e), -1);
        EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
        EXPECT_EQ(proxy->RemoveLink(&e), -1);
        EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    }
    EXPECT_EQ(proxy->AddLink(nullptr), -1);
    // A free slot: refused, and the count of a live entry is untouched.
    const CheckProxyEntry live = Entry(1, &probe, 25000), free = Entry(2, &probe, 25000);
    ASSERT_EQ(proxy->AddLink(&live), 0);
    EXPECT_EQ(proxy->RemoveLink(&free), -1);
    EXPECT_EQ(LastError(), uint32_t(ZAN_ERR_PARAMETER));
    EXPECT_EQ(proxy->AddLink(&live), -1) << "a slot in use is not registered twice";
    EXPECT_EQ(proxy->Total(), 1);
    EXPECT_EQ(proxy->RemoveLink(&live), 0);
    EXPECT_EQ(proxy->Total(), 0);
}
