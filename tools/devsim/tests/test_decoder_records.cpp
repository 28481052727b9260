// The decoder's records on their own: sizes, what a write of one output
// takes from the list it carries, refusals, and the kept writes.
#include "devsim/decoder_records.h"
#include "devsim/program_commands.h"

#include <gtest/gtest.h>

namespace {

using devsim::quor::DecoderRecords;
using Bytes = std::vector<uint8_t>;

int32_t Le32(const Bytes& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

TEST(DecoderRecords, SeededPlausiblyAndWrittenByOutput)
{
    DecoderRecords d;
    const Bytes tours = d.Read(5);
    ASSERT_EQ(tours.size(), 214660u);
    ASSERT_EQ(d.Read(6).size(), 2624u);
    EXPECT_TRUE(d.Read(7).empty());
    // Output 1: enabled, touring, 6 s, entry 1, policy -1, 8 entries; entry
    // 0 named and addressed, entry 2 free.
    const size_t o = 4 + 6708;
    EXPECT_EQ(Le32(tours, o + 0), 1);
    EXPECT_EQ(Le32(tours, o + 8), 1);
    EXPECT_EQ(Le32(tours, o + 12), 6);
    EXPECT_EQ(Le32(tours, o + 16), 1);
    EXPECT_EQ(Le32(tours, o + 20), -1);
    EXPECT_EQ(Le32(tours, o + 48), 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(&tours[o + 52 + 4]), "out2-cam1");
    EXPECT_STREQ(reinterpret_cast<const char*>(&tours[o + 52 + 36]), "10.0.1.1");
    EXPECT_EQ(Le32(tours, o + 52 + 2 * 208), 0);
    EXPECT_EQ(Le32(d.Read(6), 4), 2);

    // A write naming output 3 takes output 3 of the list and nothing else.
    Bytes list(214660, 0xEE);
    ASSERT_TRUE(d.Store(5, 3, list.data(), list.size()));
    const Bytes after = d.Read(5);
    for (size_t i = 0; i < after.size(); ++i) {
        const bool output3 = i >= 4 + 3 * 6708 && i < 4 + 4 * 6708;
        ASSERT_EQ(after[i], output3 ? 0xEE : tours[i]) << i;
    }
    // Channel -1 takes all; wrong sizes, channels and commands change nothing.
    EXPECT_FALSE(d.Store(5, 32, list.data(), list.size()));
    EXPECT_FALSE(d.Store(5, -2, list.data(), list.size()));
    EXPECT_FALSE(d.Store(5, 0, list.data(), list.size() - 1));
    EXPECT_FALSE(d.Store(6, -1, list.data(), 2623));
    EXPECT_FALSE(d.Store(9, -1, list.data(), 252));
    EXPECT_EQ(d.Read(5), after);
    ASSERT_TRUE(d.Store(5, -1, list.data(), list.size()));
    EXPECT_EQ(d.Read(5), list);
    ASSERT_TRUE(d.Store(6, -1, list.data(), 2624));
    EXPECT_EQ(d.Read(6), Bytes(2624, 0xEE));
    const auto writes = d.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].channel, 3);
    EXPECT_EQ(writes[2].command, 6);
    for (int i = 0; i < 20; ++i)
        d.Store(6, -1, list.data(), 2624);
    EXPECT_EQ(d.Writes().size(), DecoderRecords::kKeptWrites);
}

TEST(DecoderRecords, ProgramCommandAnswersTheBytesInHex)
{
    DecoderRecords d;
    devsim::ProgramTargets targets;
    targets.quorDecoderRecord = [&](int command) { return d.Read(command); };
    const Bytes tours = d.Read(5);
    const std::string entry = devsim::RunProgramCommand("quorlib decoder 1 0", targets);
    ASSERT_EQ(entry.size(), 3u + 2 * 208);
    // The entry's address at 36, as text in hex: "10.0.1.1".
    EXPECT_EQ(entry.substr(3 + 2 * 36, 16), "31302e302e312e31");
    EXPECT_EQ(devsim::RunProgramCommand("quorlib decoder 0 settings", targets).size(), 3u + 2 * 52);
    EXPECT_EQ(devsim::RunProgramCommand("quorlib decoder display", targets).substr(0, 19), "ok 5a61686f02000000");
    for (const char* bad : {"quorlib decoder", "quorlib decoder 32 0", "quorlib decoder 1 -1", "quorlib decoder 1 x",
                            "quorlib decoder 1 0 0", "pallnet decoder 1 0"})
        EXPECT_EQ(devsim::RunProgramCommand(bad, targets).rfind("error", 0), 0u) << bad;
    targets.quorDecoderRecord = nullptr;
    EXPECT_EQ(devsim::RunProgramCommand("quorlib decoder 1 0", targets), "error: no decoder");
}

} // namespace
