// The smart search through the shipped library against the simulated
// device: the 832-byte request, the statuses of the next-result call while
// the device searches, ends, finds nothing or drops the link, the 4000-item
// limit and the refusals before any session exists.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ZANSDK.h"
#include "devsim/devsim.h"
#include "devsim/search_service.h"
#include "testsupport.h"

namespace {

using devsim::SearchPlan;
using devsim::SearchStep;
using namespace std::chrono_literals;
constexpr uint32_t kSmart = 0x1110C1;

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct Condition {
    uint8_t bytes[6208] = {};
    Condition(ZXR_TIME start = {2024, 2, 29, 0, 0, 0}, ZXR_TIME end = {2024, 3, 1, 24, 0, 0})
    {
        std::memcpy(bytes + 4, &start, sizeof start);
        std::memcpy(bytes + 28, &end, sizeof end);
    }
};

// `count` smart items of 112 bytes; item i carries i + base in every word.
std::vector<uint8_t> SmartItems(uint32_t count, uint32_t base = 0)
{
    std::vector<uint8_t> out(size_t(count) * 112);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t w = 0; w < 28; ++w)
            PutBe32(out.data() + i * 112 + w * 4, (base + i) * 100 + w);
    return out;
}

class SmartSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZAN_Init());
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        user = ZAN_Login("127.0.0.1", device.Port(), "admin", "12345", nullptr);
        ASSERT_GE(user, 0) << ZAN_GetLastError();
    }
    void TearDown() override
    {
        service.Release();
        ZAN_Logout(user);
        ZAN_Cleanup();
        device.Stop();
    }

    // Polls until `want` or a bound of polls.
    int PollUntil(int handle, int want, ZXR_SMART_SEARCH_RESULT* result, int bound = 500)
    {
        int status = -1;
        for (int i = 0; i < bound; ++i) {
            status = ZAN_SearchNextInfo(handle, result);
            if (status == want)
                break;
        }
        return status;
    }

    devsim::Device device;
    devsim::SearchService service{device};
    int user = -1;
};

// The request's bytes, then 1002 until items come, 1000 per item, one 1003
// and 1002 after; the result is the item's first twelve words in host order.
TEST_F(SmartSearch, RequestItemsAndEnd)
{
    SearchPlan plan;
    plan.steps = {SearchStep::Progress(), SearchStep::Gate(), SearchStep::Items(2, SmartItems(2)),
                  SearchStep::Items(1, SmartItems(1, 2)), SearchStep::End()};
    service.SetPlan(kSmart, plan);

    Condition cond;
    cond.bytes[0] = 0xA5;
    cond.bytes[6196] = 0x5A;
    // Row 0: cells 0, 9 and 95; row 63: cell 1.
    cond.bytes[52 + 0] = 1;
    cond.bytes[52 + 9] = 1;
    cond.bytes[52 + 95] = 1;
    cond.bytes[52 + 63 * 96 + 1] = 1;
    cond.bytes[52 + 2] = 2;   // only 1 selects a cell
    const int handle = ZAN_SmartSearch(user, cond.bytes);
    ASSERT_GE(handle, 0) << ZAN_GetLastError();

    ASSERT_TRUE(device.WaitForRequests(2, 5s));
    const auto requests = service.Requests(kSmart);
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<uint8_t>& r = requests[0];
    ASSERT_EQ(r.size(), 832u);
    std::vector<uint8_t> want(832, 0);
    want[0] = 0xA5;
    const uint32_t times[12] = {2024, 2, 29, 0, 0, 0, 2024, 3, 1, 24, 0, 0};
    for (int i = 0; i < 12; ++i)
        PutBe32(want.data() + 4 + 4 * i, times[i]);
    want[52] = 0x01;
    want[53] = 0x02;
    want[52 + 11] = 0x80;
    want[52 + 12 * 63] = 0x02;
    want[820] = 0x5A;
    EXPECT_EQ(r, want);

    ZXR_SMART_SEARCH_RESULT result;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ZAN_SearchNextInfo(handle, &result), 1002);
    service.Release();
    for (uint32_t item = 0; item < 3; ++item) {
        std::memset(&result, 0xEE, sizeof result);
        ASSERT_EQ(PollUntil(handle, 1000, &result), 1000) << item;
        uint32_t words[16];
        std::memcpy(words, &result, sizeof words);
        for (uint32_t w = 0; w < 12; ++w)
            EXPECT_EQ(words[w], item * 100 + w);
        for (uint32_t w = 12; w < 16; ++w)
            EXPECT_EQ(words[w], 0u);
    }
    EXPECT_EQ(PollUntil(handle, 1003, &result), 1003);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZAN_SearchNextInfo(handle, &result), 1002);
    EXPECT_TRUE(ZAN_FindClose(handle));
    // A second close finds no session.
    EXPECT_FALSE(ZAN_StopSearch(handle));
    EXPECT_EQ(ZAN_GetLastError(), 12u);
}

TEST_F(SmartSearch, NothingFoundAnswers1001Always)
{
    SearchPlan plan;
    plan.steps = {SearchStep::Progress(), SearchStep::End()};
    service.SetPlan(kSmart, plan);
    Condition cond;
    const int handle = ZAN_SmartSearch(user, cond.bytes);
    ASSERT_GE(handle, 0);
    ZXR_SMART_SEARCH_RESULT result;
    EXPECT_EQ(PollUntil(handle, 1001, &result), 1001);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZAN_SearchNextInfo(handle, &result), 1001);
    EXPECT_TRUE(ZAN_StopSearch(handle));
}

// A link that drops before the end: the stored items are handed out, then 1004.
TEST_F(SmartSearch, DroppedLinkAnswers1004AfterStoredItems)
{
    SearchPlan plan;
    plan.steps = {SearchStep::Items(2, SmartItems(2))};
    plan.dropAfter = true;
    service.SetPlan(kSmart, plan);
    Condition cond;
    const int handle = ZAN_SmartSearch(user, cond.bytes);
    ASSERT_GE(handle, 0);
    ZXR_SMART_SEARCH_RESULT result;
    ASSERT_EQ(PollUntil(handle, 1000, &result), 1000);
    ASSERT_EQ(PollUntil(handle, 1000, &result), 1000);
    EXPECT_EQ(PollUntil(handle, 1004, &result), 1004);
    EXPECT_EQ(ZAN_SearchNextInfo(handle, &result), 1004);
    EXPECT_TRUE(ZAN_FindClose(handle));
}

// Batches that keep the total within 4000 are kept; the one that crosses
// it and every later one are lost.
TEST_F(SmartSearch, MoreThanTheMaximumKeepsTheBatchesWithin4000)
{
    SearchPlan plan;
    plan.steps = {SearchStep::Items(2000, SmartItems(2000)), SearchStep::Items(1999, SmartItems(1999, 2000)),
                  SearchStep::Items(2, SmartItems(2, 3999)), SearchStep::Items(1, SmartItems(1, 4001)),
                  SearchStep::End()};
    service.SetPlan(kSmart, plan);
    Condition cond;
    const int handle = ZAN_SmartSearch(user, cond.bytes);
    ASSERT_GE(handle, 0);
    ZXR_SMART_SEARCH_RESULT result;
    int items = 0;
    int status = 0;
    for (int i = 0; i < 20000 && status != 1003; ++i) {
        status = ZAN_SearchNextInfo(handle, &result);
        if (status == 1000) {
            uint32_t first;
            std::memcpy(&first, &result, 4);
            EXPECT_EQ(first, uint32_t(items) * 100);
            ++items;
        }
    }
    EXPECT_EQ(status, 1003);
    EXPECT_EQ(items, 3999);
    EXPECT_TRUE(ZAN_FindClose(handle));
}

// A batch whose count passes its packet keeps only the items the packet
// holds.
TEST_F(SmartSearch, CountPastThePacketKeepsWhatArrived)
{
    SearchPlan plan;
    plan.steps = {SearchStep::Items(1000, SmartItems(2)), SearchStep::End()};
    service.SetPlan(kSmart, plan);
    Condition cond;
    const int handle = ZAN_SmartSearch(user, cond.bytes);
    ASSERT_GE(handle, 0);
    ZXR_SMART_SEARCH_RESULT result;
    int items = 0, status = 0;
    for (int i = 0; i < 2000 && status != 1003; ++i) {
        status = ZAN_SearchNextInfo(handle, &result);
        items += status == 1000;
    }
    EXPECT_EQ(status, 1003);
    EXPECT_EQ(items, 2);
    EXPECT_TRUE(ZAN_FindClose(handle));
}

// Refusals before any session: bad dates, start after end, null arguments.
TEST_F(SmartSearch, RefusalsBeforeAnySession)
{
    struct Case {
        const char* name;
        ZXR_TIME start, end;
    } cases[] = {
        {"31 April", {2023, 4, 31, 0, 0, 0}, {2023, 5, 1, 0, 0, 0}},
        {"29 February of 2023", {2023, 2, 29, 0, 0, 0}, {2023, 3, 1, 0, 0, 0}},
        {"29 February of 1900", {1900, 2, 29, 0, 0, 0}, {1900, 3, 1, 0, 0, 0}},
        {"start after end", {2023, 5, 1, 0, 0, 1}, {2023, 5, 1, 0, 0, 0}},
        {"24:00:01", {2023, 5, 1, 0, 0, 0}, {2023, 5, 1, 24, 0, 1}},
    };
    for (const Case& c : cases) {
        Condition cond(c.start, c.end);
        EXPECT_EQ(ZAN_SmartSearch(user, cond.bytes), -1) << c.name;
        EXPECT_EQ(ZAN_GetLastError(), 17u) << c.name;
    }
    EXPECT_EQ(service.Requests(kSmart).size(), 0u);
    EXPECT_EQ(ZAN_SmartSearch(user, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    EXPECT_EQ(ZAN_SearchNextInfo(0, nullptr), -1);
    EXPECT_EQ(ZAN_GetLastError(), 17u);
    Condition ok;
    EXPECT_EQ(ZAN_SmartSearch(user + 1, ok.bytes), -1);
    ZXR_SMART_SEARCH_RESULT result;
    EXPECT_EQ(ZAN_SearchNextInfo(600, &result), -1);
    // 29 February of 2000 is valid.
    Condition leap({2000, 2, 29, 0, 0, 0}, {2000, 2, 29, 23, 59, 59});
    const int handle = ZAN_SmartSearch(user, leap.bytes);
    EXPECT_GE(handle, 0) << ZAN_GetLastError();
    EXPECT_TRUE(ZAN_FindClose(handle));
}

// A device that refuses the request: no session stays.
TEST_F(SmartSearch, RefusedRequestLeavesNoSession)
{
    SearchPlan plan;
    plan.replyStatus = 13;
    service.SetPlan(kSmart, plan);
    Condition cond;
    EXPECT_EQ(ZAN_SmartSearch(user, cond.bytes), -1);
    EXPECT_NE(ZAN_GetLastError(), 0u);
    ZXR_SMART_SEARCH_RESULT result;
    for (int h = 0; h < 4; ++h)
        EXPECT_EQ(ZAN_SearchNextInfo(h, &result), -1);
}

} // namespace
