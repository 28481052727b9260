// The configuration fuzz target without libFuzzer: every seed of its corpus,
// then a bounded number of seeded random mutations of them (bytes flipped,
// cut short or grown), so that builds without clang run the same target
// under their own address checker.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(ZANSDK_CONFIG_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

} // namespace

TEST(ConfigFuzzDriver, SeedsAndMutations)
{
    const auto seeds = Seeds();
    ASSERT_GE(seeds.size(), 8u);
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    std::mt19937 random(20261214);
    constexpr int kMutations = 5000;
    for (int i = 0; i < kMutations; ++i) {
        std::vector<uint8_t> input = seeds[random() % seeds.size()];
        switch (random() % 4) {
        case 0:   // cut short
            if (input.size() > 4)
                input.resize(4 + random() % (input.size() - 4));
            break;
        case 1:   // grown
            input.resize(input.size() + 1 + random() % 64, uint8_t(random()));
            break;
        default:  // bytes changed behind the selector
            for (int k = 0; k < 8 && input.size() > 4; ++k)
                input[4 + random() % (input.size() - 4)] = uint8_t(random());
            break;
        }
        if (random() % 8 == 0 && input.size() >= 4)
            input[1] = uint8_t(random()), input[2] = uint8_t(random());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}
