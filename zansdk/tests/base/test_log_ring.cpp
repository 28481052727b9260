#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "log/LogRing.h"

namespace {

// A line that takes `len` bytes in the ring: the text and its zero.
std::string Line(uint32_t len, char fill)
{
    return std::string(len - 1, fill);
}

bool Push(CLogRing& ring, const std::string& s)
{
    return ring.Push(s.c_str(), static_cast<uint32_t>(s.size() + 1));
}

std::string PopFront(CLogRing& ring)
{
    const char* text = nullptr;
    uint32_t len = 0;
    if (!ring.Front(&text, &len))
        return "<empty>";
    std::string s(text, len - 1);
    ring.Pop();
    return s;
}

} // namespace

TEST(LogRing, WrapCountsTheSkippedTailSoUnreadLinesSurvive)
{
    CLogRing ring(100);
    ASSERT_TRUE(ring.Allocate());
    const std::string a = Line(40, 'a'), b = Line(40, 'b'), c = Line(30, 'c'), d = Line(15, 'd');

    ASSERT_TRUE(Push(ring, a));  // [0,40)
    ASSERT_TRUE(Push(ring, b));  // [40,80)
    EXPECT_EQ(PopFront(ring), a);
    EXPECT_EQ(ring.FreeBytes(), 60u);

    // 20 bytes left at the end: c wraps to the start and holds the tail too.
    ASSERT_TRUE(Push(ring, c));  // [0,30), tail [80,100) held
    EXPECT_EQ(ring.FreeBytes(), 10u);
    // Only [30,40) is really free; 15 bytes would reach into b.
    EXPECT_FALSE(Push(ring, d));

    EXPECT_EQ(PopFront(ring), b);
    EXPECT_EQ(PopFront(ring), c);
    EXPECT_EQ(ring.FreeBytes(), 100u);
    ASSERT_TRUE(Push(ring, d));
    EXPECT_EQ(PopFront(ring), d);
}

TEST(LogRing, RefusesWhatDoesNotFitAndNeedsItsBuffer)
{
    CLogRing ring(64);
    const std::string small = Line(8, 's');
    EXPECT_FALSE(Push(ring, small));  // not allocated yet
    ASSERT_TRUE(ring.Allocate());
    EXPECT_FALSE(Push(ring, Line(65, 'x')));
    ASSERT_TRUE(Push(ring, Line(64, 'y')));  // exactly the capacity
    EXPECT_EQ(ring.FreeBytes(), 0u);
    EXPECT_FALSE(Push(ring, Line(1, 'z')));
    EXPECT_EQ(PopFront(ring), Line(64, 'y'));

    ASSERT_TRUE(Push(ring, small));
    ring.Release();
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.FreeBytes(), 64u);
    EXPECT_FALSE(ring.Allocated());
}

// Random pushes and pops against a plain FIFO: every line comes out intact
// and in order, and the free count always matches what the ring really holds.
TEST(LogRing, RandomTrafficKeepsEveryLineIntact)
{
    constexpr uint32_t kCapacity = 257;
    CLogRing ring(kCapacity);
    ASSERT_TRUE(ring.Allocate());
    std::deque<std::string> model;
    std::mt19937 rng(12345);
    int refused = 0;
    int wrapped = 0;

    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2 == 0) {
            const uint32_t len = 2 + rng() % 90;
            std::string s(len - 1, ' ');
            for (auto& ch : s)
                ch = static_cast<char>('A' + rng() % 26);
            if (Push(ring, s)) {
                model.push_back(s);
            } else {
                ++refused;
            }
        } else if (!model.empty()) {
            const char* text = nullptr;
            uint32_t len = 0;
            ASSERT_TRUE(ring.Front(&text, &len));
            ASSERT_EQ(std::string(text, len - 1), model.front()) << "step " << step;
            ASSERT_EQ(text[len - 1], '\0');
            ring.Pop();
            model.pop_front();
        }
        uint32_t held = 0;
        for (const auto& s : model)
            held += static_cast<uint32_t>(s.size() + 1);
        // Held bytes are the lines plus at most one skipped tail at a time.
        ASSERT_GE(kCapacity - ring.FreeBytes(), held);
        ASSERT_EQ(ring.Queued(), model.size());
        if (kCapacity - ring.FreeBytes() > held)
            ++wrapped;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(wrapped, 0);
}
