// The talk session's G.711 coders over every 16-bit sample against python3's
// audioop, and the audio frames built from captured buffers for each talk
// type, with buffers longer than one frame holds.
#include "media/g711encode.h"
#include "media/talksession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using halvex::test::RunCommand;
using halvex::test::TempDir;

namespace {

// For every sample from -32768 to 32767: audioop's A-law and mu-law codes,
// then the linear value of each of the 256 codes of both laws.
const char* kReference = R"(
import audioop, struct, sys, warnings
warnings.simplefilter('ignore')
pcm = b''.join(struct.pack('<h', s) for s in range(-32768, 32768))
codes = bytes(range(256))
out = audioop.lin2alaw(pcm, 2) + audioop.lin2ulaw(pcm, 2) + audioop.alaw2lin(codes, 2) + audioop.ulaw2lin(codes, 2)
open(sys.argv[1], 'wb').write(out)
)";

struct Reference {
    std::string alaw, ulaw;
    std::array<int, 256> alawValue{}, ulawValue{};
};

bool LoadReference(Reference* ref, std::string* error)
{
    TempDir dir;
    halvex::test::WriteFile(dir.file("ref.py"), kReference);
    const auto r = RunCommand({"python3", dir.file("ref.py"), dir.file("ref.bin")});
    if (r.exitCode != 0) {
        *error = r.output;
        return false;
    }
    const std::string all = halvex::test::ReadFile(dir.file("ref.bin"));
    if (all.size() != 2 * 65536 + 2 * 512) {
        *error = "reference of " + std::to_string(all.size()) + " bytes";
        return false;
    }
    ref->alaw = all.substr(0, 65536);
    ref->ulaw = all.substr(65536, 65536);
    for (int c = 0; c < 256; ++c) {
        // Assembles a signed 16-bit value from two little-endian bytes; for example, 0x00 then
        // 0x80 gives 0x8000, which is -32768.
        auto at = [&](size_t off) { return int(int16_t(uint16_t(uint8_t(all[off]) | uint8_t(all[off + 1]) << 8))); };
        // The value tables start at 131072, which is 2 * 65536, right after both code tables; the
        // mu-law values follow 512 bytes later.
        ref->alawValue[size_t(c)] = at(131072 + 2 * size_t(c));
        ref->ulawValue[size_t(c)] = at(131072 + 512 + 2 * size_t(c));
    }
    return true;
}

// Position of a code's value among the law's distinct values: adjacent
// quantisation steps differ by one.
int Rank(const std::array<int, 256>& values, uint8_t code)
{
    // Sorting and dropping duplicates makes codes with equal linear values share one rank. The
    // lower_bound index then counts the distinct levels below the value, so a rank difference of 1
    // means adjacent levels. The table is rebuilt on every call.
    std::vector<int> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return int(std::lower_bound(sorted.begin(), sorted.end(), values[code]) - sorted.begin());
}

// Packs samples little-endian, two bytes each; for example, -2 (0xFFFE) becomes 0xFE, 0xFF.
std::string Samples(const std::vector<int16_t>& s)
{
    std::string out;
    for (int16_t v : s) {
        out.push_back(char(uint16_t(v) & 0xFF));
        out.push_back(char(uint16_t(v) >> 8));
    }
    return out;
}

// Runs BuildFrames over the whole input with a scratch buffer. Each frame is copied as its n bytes
// arrive at the callback, so the list keeps callback order.
std::vector<std::string> Frames(int type, int bits, const std::string& input)
{
    std::vector<std::string> frames;
    std::vector<char> buffer;
    CTalkSession::BuildFrames(type, bits, input.data(), int(input.size()), buffer,
                              [&](char* f, int n) { frames.emplace_back(f, size_t(n)); });
    return frames;
}

} // namespace

TEST(TalkG711, EveryInputSampleAgainstAudioop)
{
    // A missing python3 fails under CI, so the comparison can't pass there by being skipped;
    // elsewhere the test is only skipped.
    if (!halvex::test::HasProgram("python3")) {
        if (halvex::test::UnderCi())
            FAIL() << "python3 missing";
        GTEST_SKIP() << "python3 missing";
    }
    Reference ref;
    std::string error;
    ASSERT_TRUE(LoadReference(&ref, &error)) << error;
    std::vector<int16_t> all;
    // All 65536 values in ascending order, so index i holds sample i - 32768, the same layout as
    // the reference tables.
    for (int s = -32768; s <= 32767; ++s)
        all.push_back(int16_t(s));
    const std::string pcm = Samples(all);
    for (bool alaw : {true, false}) {
        SCOPED_TRACE(alaw ? "A-law" : "mu-law");
        // One byte more than the 65536 codes. Every byte starts at 0xEE, so a change to the last
        // one shows a write past the end.
        std::vector<unsigned char> codes(65536 + 1, 0xEE);
        int n = -1;
        // The ternary picks the coder by law. The coder takes the byte count (131072), reports the
        // code count through n and returns 1 on success.
        ASSERT_EQ((alaw ? g711::EncodeALaw : g711::EncodeMuLaw)(pcm.data(), int(pcm.size()), codes.data(), &n), 1);
        ASSERT_EQ(n, 65536);
        EXPECT_EQ(codes[65536], 0xEE) << "nothing written past length / 2";
        const std::string& expect = alaw ? ref.alaw : ref.ulaw;
        const auto& values = alaw ? ref.alawValue : ref.ulawValue;
        int differing = 0;
        for (int i = 0; i < 65536; ++i) {
            const int sample = i - 32768;
            const uint8_t got = codes[size_t(i)], want = uint8_t(expect[size_t(i)]);
            // Non-negative samples must match audioop exactly. Negative ones may land one level
            // away; for example, ranks 40 and 41 pass, but 40 and 42 fail.
            if (sample >= 0) {
                ASSERT_EQ(got, want) << "sample " << sample;
            } else {
                ASSERT_LE(std::abs(Rank(values, got) - Rank(values, want)), 1) << "sample " << sample;
                differing += got != want;
            }
        }
        // The coders differ below zero only where audioop codes the one's
        // complement instead of the magnitude: a minority of the samples.
        EXPECT_LT(differing, 32768 / 2);
    }
    // The ends of both laws, -32768 included.
    EXPECT_EQ(g711::ALawCode(0), 0xD5);
    EXPECT_EQ(g711::ALawCode(32767), 0xAA);
    EXPECT_EQ(g711::ALawCode(-32768), 0x2A);
    EXPECT_EQ(g711::MuLawCode(0), 0xFF);
    EXPECT_EQ(g711::MuLawCode(-3), 0x7F);
    EXPECT_EQ(g711::MuLawCode(32767), 0x80);
    EXPECT_EQ(g711::MuLawCode(-32768), 0x00);
}

TEST(TalkFrames, EachTalkTypeGivesItsFrame)
{
    std::vector<int16_t> s;
    // The product wraps modulo 2^32 and its top 16 bits, cast to int16_t, give varied samples of
    // both signs.
    for (int i = 0; i < 4096; ++i)
        s.push_back(int16_t((i * 2654435761u) >> 16));
    const std::string pcm = Samples(s);
    struct Case {
        int type, bits, length;
        std::string header; // the frame's eight header bytes; empty: a frame of length 0
        size_t frameLength;
    };
    const std::vector<Case> cases = {
        {2, 16, 960, std::string("\x00\x00\x01\xF0\x0E\x02\xE0\x01", 8), 488},
        {2, 8, 960, std::string("\x00\x00\x01\xF0\x0E\x02\xE0\x01", 8), 488},
        {4, 16, 320, std::string("\x00\x00\x01\xF0\x0A\x02\xA0\x00", 8), 168},
        {0, 8, 1024, std::string("\x00\x00\x01\xF0\x07\x02\x00\x04", 8), 1032},
        {1, 16, 1024, std::string("\x00\x00\x01\xF0\x0C\x02\x00\x04", 8), 1032},
        {3, 16, 320, "", 0},
        {9, 16, 1024, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " bits " + std::to_string(c.bits));
        // Each case takes the first length bytes, an even count, so whole 16-bit samples are used.
        const std::string input = pcm.substr(0, size_t(c.length));
        // Kept to detect any change BuildFrames makes to the caller's bytes.
        const std::string before = input;
        const auto frames = Frames(c.type, c.bits, input);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].size(), c.frameLength);
        EXPECT_EQ(input, before) << "the captured bytes stay as they were";
        if (c.header.empty())
            continue;
        EXPECT_EQ(frames[0].substr(0, 8), c.header);
        std::string payload;
        // The expected payload ignores c.bits. Types 2 and 4 code input.size() / 2 samples with
        // the same library's coders, checked by the previous test; so 960 bytes give 480 codes.
        // Other types flip the top bit of each byte, for example 0x00 to 0x80.
        if (c.type == 2 || c.type == 4) {
            for (size_t i = 0; i < input.size() / 2; ++i)
                payload.push_back(char(c.type == 2 ? g711::ALawCode(s[i]) : g711::MuLawCode(s[i])));
        } else {
            for (char b : input)
                payload.push_back(char(uint8_t(b) ^ 0x80));
        }
        EXPECT_EQ(frames[0].substr(8), payload);
    }
}

TEST(TalkFrames, BuffersBeyondOneFrameAreSplitNeverOverrun)
{
    std::vector<int16_t> s(6000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(i * 37);
    const std::string pcm = Samples(s); // 12000 bytes
    // PCM: 4088 payload bytes a frame; A-law: 8176 input bytes give 4088 codes.
    const std::vector<std::pair<int, std::vector<size_t>>> cases = {{0, {4096, 4096, 3832}}, {2, {4096, 1920}}};
    for (const auto& [type, lengths] : cases) {
        SCOPED_TRACE(type);
        const auto frames = Frames(type, 16, pcm);
        ASSERT_EQ(frames.size(), lengths.size());
        std::string payloads;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), lengths[i]);
            // Bytes 6 and 7 hold the payload length little-endian, which must equal the frame size
            // minus the 8 header bytes.
            const size_t declared = uint8_t(frames[i][6]) | size_t(uint8_t(frames[i][7])) << 8;
            EXPECT_EQ(declared, lengths[i] - 8);
            // Joining the payloads checks that no byte is lost, repeated or reordered across frame
            // boundaries.
            payloads += frames[i].substr(8);
        }
        std::string expect;
        if (type == 2) {
            for (int16_t v : s)
                expect.push_back(char(g711::ALawCode(v)));
        } else {
            for (char b : pcm)
                expect.push_back(char(uint8_t(b) ^ 0x80));
        }
        EXPECT_EQ(payloads, expect) << "the frames carry the whole buffer in order";
    }
    // A lone odd byte of 16-bit samples makes no frame.
    EXPECT_TRUE(Frames(2, 16, std::string(1, '\x11')).empty());
}

TEST(TalkFrames, BitsPerSampleFromEitherWordOfTheFormat)
{
    struct Case {
        // Four 32-bit words of one format entry and the bit count FormatBits must report for them.
        int32_t words[4];
        int bits;
    };
    const Case cases[] = {
        {{2, 16, 8000, 0}, 16},  // bits in word 1
        {{1, 0, 8000, 8}, 8},    // bits in word 3 (word 1 unused)
        {{1, 0, 8000, 0}, 16},   // neither: 16
    };
    for (const Case& c : cases) {
        uint8_t entry[16];
        // Copies the 16 bytes of the four words in host byte order, the layout FormatBits reads
        // from.
        std::memcpy(entry, c.words, sizeof entry);
        EXPECT_EQ(CTalkSession::FormatBits(entry), c.bits) << c.words[1] << " " << c.words[3];
    }
}
