// Coded-frame bit layout of the wide-band codec: word order, byte order,
// tail bits, and what a reader past the end sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/G7221Frame.h"

TEST(G7221Frame, BitPlacesAndTail)
{
    uint8_t frame[40];
    G7221FrameWriter w(frame, sizeof frame);
    w.Put(1, 1); // bit 0: bit 7 of byte 1
    w.Put(0, 7);
    w.Put(1, 1); // bit 8: bit 7 of byte 0
    w.Put(0, 7);
    w.Put(0x5, 3); // bits 16-18: 101 at the top of word 1 (byte 3)
    EXPECT_EQ(w.bitsWritten(), 19u);
    w.FillTail();
    EXPECT_FALSE(w.overflowed());
    EXPECT_EQ(frame[1], 0x80);
    EXPECT_EQ(frame[0], 0x80);
    EXPECT_EQ(frame[3], 0xBF); // 101 then tail ones
    EXPECT_EQ(frame[2], 0xFF);
    for (size_t i = 4; i < sizeof frame; ++i)
        EXPECT_EQ(frame[i], 0xFF) << i;
}

TEST(G7221Frame, RoundTripAtEveryRateAndPastTheEnd)
{
    for (uint32_t rate : {16000u, 24000u, 32000u}) {
        SCOPED_TRACE(rate);
        const size_t bytes = G7221FrameBytes(rate);
        ASSERT_EQ(bytes, rate / 400);
        std::vector<uint8_t> frame(bytes);
        G7221FrameWriter w(frame.data(), bytes);
        // Fields of mixed widths up to the frame's end, then one too many.
        std::vector<std::pair<uint32_t, int>> fields;
        size_t used = 0;
        for (uint32_t i = 0; used + 13 <= bytes * 8; ++i) {
            const int width = 1 + static_cast<int>(i % 13);
            const uint32_t value = (i * 2654435761u) & ((1u << width) - 1);
            fields.emplace_back(value, width);
            w.Put(value, width);
            used += static_cast<size_t>(width);
        }
        EXPECT_FALSE(w.overflowed());
        w.FillTail();
        G7221FrameReader r(frame.data(), bytes);
        for (const auto& [value, width] : fields)
            ASSERT_EQ(r.Get(width), value);
        EXPECT_EQ(r.bitsLeft(), bytes * 8 - used);
        EXPECT_EQ(r.Get(static_cast<int>(r.bitsLeft())), (1u << (bytes * 8 - used)) - 1); // tail ones
        EXPECT_FALSE(r.exhausted());
        EXPECT_EQ(r.Get(3), 7u); // past the end: ones, and reported
        EXPECT_TRUE(r.exhausted());

        G7221FrameWriter full(frame.data(), bytes);
        for (size_t i = 0; i < bytes * 8; ++i)
            full.Put(0, 1);
        EXPECT_FALSE(full.overflowed());
        full.Put(1, 1);
        EXPECT_TRUE(full.overflowed());
        for (uint8_t b : frame)
            EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(G7221FrameBytes(20000), 0u);
}
