// Process-wide services made on first use from several threads at once:
// exactly one instance, and the same one for every caller.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/lazyinstance.h"

namespace {

struct Counted {
    static inline std::atomic<int> made{0};
    Counted() { ++made; }
};

TEST(LazyInstance, ConcurrentFirstUseMakesOneInstance)
{
    CLazyInstance<Counted> lazy;
    for (int round = 0; round < 20; ++round) {
        Counted::made = 0;
        std::atomic<bool> go{false};
        std::vector<Counted*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                seen[i] = lazy.Get();
            });
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(Counted::made.load(), 1);
        EXPECT_EQ(std::set<Counted*>(seen.begin(), seen.end()).size(), 1u);
        lazy.Release();
    }
}

} // namespace
