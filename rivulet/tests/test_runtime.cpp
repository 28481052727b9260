// Process-wide pieces behind the exports: the message dispatcher, the slot
// tables and the UTF-8 to GB2312 conversion.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Brookline.h"
#include "MessageMgr.h"
#include "SlotTable.h"
#include "Tables.h"
#include "TextConvert.h"
#include "testsupport.h"

using namespace rivulet;
using halvex::test::WaitUntil;

namespace {

struct Inbox {
    std::mutex lock;
    std::multiset<std::pair<int, int>> got;
    std::set<std::thread::id> threads;
    std::atomic<int> count{0};
};

void Collect(int index, int message, void* user)
{
    auto* inbox = static_cast<Inbox*>(user);
    {
        std::lock_guard<std::mutex> lock(inbox->lock);
        inbox->got.emplace(index, message);
        inbox->threads.insert(std::this_thread::get_id());
    }
    inbox->count.fetch_add(1);
}

}  // namespace

TEST(RivuletRuntime, MessagesReachTheHandlerOnPoolThreads)
{
    CMessageMgr mgr;
    // No handler: nothing is queued, not even a pool is made.
    EXPECT_EQ(mgr.Post(1, 2), -1);

    Inbox inbox;
    mgr.SetHandler(&Collect, &inbox);
    constexpr int kMessages = 400;
    std::multiset<std::pair<int, int>> sent;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(mgr.Post(i % 512, i % 4), 0);
        sent.emplace(i % 512, i % 4);
    }
    ASSERT_TRUE(WaitUntil([&] { return inbox.count.load() == kMessages; }));
    {
        std::lock_guard<std::mutex> lock(inbox.lock);
        EXPECT_EQ(inbox.got, sent);
        EXPECT_EQ(inbox.threads.count(std::this_thread::get_id()), 0u);
        EXPECT_LE(inbox.threads.size(), static_cast<size_t>(CMessageMgr::kMaxWorkers));
    }

    // Null stops delivery: posting fails and the handler sees nothing more.
    mgr.SetHandler(nullptr, nullptr);
    EXPECT_EQ(mgr.Post(3, 1), -1);
    mgr.DestroyPool();
    EXPECT_EQ(inbox.count.load(), kMessages);
    // The pool comes back on demand.
    mgr.SetHandler(&Collect, &inbox);
    EXPECT_EQ(mgr.Post(7, 3), 0);
    EXPECT_TRUE(WaitUntil([&] { return inbox.count.load() == kMessages + 1; }));
}

TEST(RivuletRuntime, SlotTableTakesTheLowestFreeSlot)
{
    CSlotTable<int, 4> table;
    int created = 0;
    auto make = [&](int index) {
        ++created;
        return std::make_shared<int>(index);
    };
    EXPECT_EQ(table.Take(make), 0);
    EXPECT_EQ(table.Take(make), 1);
    EXPECT_EQ(table.Take(make), 2);
    auto first = table.Get(1);
    table.Release(1, first.get());
    EXPECT_EQ(table.Get(1), nullptr);
    EXPECT_EQ(table.Take(make), 1);
    EXPECT_EQ(*table.Get(1), 1);
    // A late second release of the first object leaves the newcomer alone.
    table.Release(1, first.get());
    EXPECT_NE(table.Get(1), nullptr);
    first.reset();
    EXPECT_EQ(table.Take(make), 3);
    // Full: -1 and nothing is created.
    EXPECT_EQ(table.Take(make), -1);
    EXPECT_EQ(created, 5);
    // Outside the table.
    EXPECT_EQ(table.Get(-1), nullptr);
    EXPECT_EQ(table.Get(4), nullptr);
    table.Release(4, nullptr);
    // A failed creation leaves the slot empty for the next one.
    table.Release(2, table.Get(2).get());
    EXPECT_EQ(table.Take([](int) { return std::shared_ptr<int>(); }), -1);
    EXPECT_EQ(table.Get(2), nullptr);
    EXPECT_EQ(table.Take(make), 2);
    // A holder keeps its object alive across a release.
    auto held = table.Get(0);
    table.Release(0, held.get());
    EXPECT_EQ(*held, 0);
}

TEST(RivuletRuntime, Utf8ToGb2312)
{
    struct Case {
        const char* utf8;
        std::string gb2312;
    } cases[] = {
        {"", ""},
        {"Halvex 3 ok", "Halvex 3 ok"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // two Chinese characters
        {"a\xE2\x82\xAC" "b", "a?b"},                        // the euro sign has no GB2312 form
        {"x\xFFy", "x?y"},                                   // not UTF-8
        {"\xC0\x80", "??"},                                  // overlong form of NUL
        {"z\xE4\xB8", "z??"},                                // cut sequence at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToAnsiText(c.utf8), c.gb2312) << c.utf8;
        char* copy = Utf8ToAnsiCopy(c.utf8);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), c.gb2312);
        std::free(copy);
    }
    EXPECT_EQ(Utf8ToAnsiCopy(nullptr), nullptr);
    EXPECT_EQ(Utf8ToAnsiText(nullptr), "");
}

TEST(RivuletRuntime, DisplayBufferCountIsHeldWithinOneToFifty)
{
    struct Case {
        unsigned given;
        unsigned kept;
    } cases[] = {{0, 1}, {1, 1}, {7, 7}, {50, 50}, {51, 50}, {100, 50}, {0xFFFFFFFFu, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(ClampDisplayBuf(c.given), c.kept) << c.given;
}
