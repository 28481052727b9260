// The I420 shrinker: each output sample is the mean of the source pair
// around its centre, in both directions, for exact halves, uneven ratios and
// planes one sample wide; nothing is read outside the planes (exact-size
// buffers, checked by the sanitizer builds) and impossible sizes are refused.
#include "media/i420shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Size {
    int w, h;
};

// Luma rises by one per column (modulo 256 is never reached here), chroma
// is flat.
std::vector<uint8_t> Ramp(Size s)
{
    std::vector<uint8_t> pic(CI420Shrinker::PackedBytes(s.w, s.h), 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            pic[static_cast<size_t>(y) * s.w + x] = static_cast<uint8_t>(x % 250);
    const size_t luma = static_cast<size_t>(s.w) * s.h;
    const size_t chroma = static_cast<size_t>((s.w + 1) / 2) * ((s.h + 1) / 2);
    std::fill(pic.begin() + luma, pic.begin() + luma + chroma, 77);
    std::fill(pic.begin() + luma + chroma, pic.end(), 150);
    return pic;
}

} // namespace

TEST(I420Shrinker, EachSampleIsTheMeanAroundItsCentre)
{
    const struct {
        Size from, to;
    } cases[] = {
        {{240, 136}, {120, 68}}, // exact halves
        {{240, 136}, {40, 22}},  // six to one, rows uneven
        {{240, 136}, {238, 134}}, // just smaller
        {{14, 10}, {5, 3}},       // odd output, chroma 3 x 2
        {{2, 2}, {1, 1}},         // chroma planes one sample each
    };
    CI420Shrinker shrinker;
    for (const auto& c : cases) {
        const auto src = Ramp(c.from);
        std::vector<uint8_t> dst(CI420Shrinker::PackedBytes(c.to.w, c.to.h), 0);
        ASSERT_TRUE(shrinker.ShrinkPacked(src.data(), c.from.w, c.from.h, dst.data(), c.to.w, c.to.h))
            << c.to.w << "x" << c.to.h;
        for (int y = 0; y < c.to.h; ++y)
            for (int x = 0; x < c.to.w; ++x) {
                // The pair's mean is within a level of the centre's position
                // (clamped where the pair meets the picture's edge).
                const double centre = (x + 0.5) * c.from.w / c.to.w - 0.5;
                const double want = std::clamp(centre, 0.5, c.from.w - 1.5);
                const int got = dst[static_cast<size_t>(y) * c.to.w + x];
                ASSERT_LE(std::abs(got - want), 1.0)
                    << c.from.w << "x" << c.from.h << " -> " << c.to.w << "x" << c.to.h << " at " << x << "," << y;
            }
        const size_t luma = static_cast<size_t>(c.to.w) * c.to.h;
        const size_t chroma = (dst.size() - luma) / 2;
        for (size_t i = 0; i < chroma; ++i) {
            ASSERT_EQ(dst[luma + i], 77);
            ASSERT_EQ(dst[luma + chroma + i], 150);
        }
    }
}

TEST(I420Shrinker, RefusesToGrowOrEmptySizesAndWritesNothing)
{
    CI420Shrinker shrinker;
    const auto src = Ramp({16, 16});
    std::vector<uint8_t> dst(CI420Shrinker::PackedBytes(32, 32), 9);
    const Size bad[] = {{17, 16}, {16, 18}, {0, 8}, {8, -2}};
    for (const Size& s : bad)
        EXPECT_FALSE(shrinker.ShrinkPacked(src.data(), 16, 16, dst.data(), s.w, s.h)) << s.w << "x" << s.h;
    EXPECT_FALSE(shrinker.ShrinkPacked(nullptr, 16, 16, dst.data(), 8, 8));
    for (uint8_t b : dst)
        ASSERT_EQ(b, 9);
    EXPECT_EQ(CI420Shrinker::PackedBytes(5, 3), 15u + 2u * 3u * 2u);
    EXPECT_EQ(CI420Shrinker::PackedBytes(0, 3), 0u);
}
