// G.711 both laws: the fixed edge values, and agreement with two independent
// peers (ffmpeg's pcm_alaw/pcm_mulaw and Python's audioop) over every code and
// every 16-bit sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/G711.h"
#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"

using namespace halvex::test;

namespace {

// Every 16-bit sample appears once, ascending, in the host's byte order, which ffmpeg is told is
// s16le. Index i holds sample i - 32768, and the comparison loops use the same mapping to line up
// with the peers' output.
std::string AllSamplesPcm()
{
    std::string pcm(65536 * 2, '\0');
    for (int i = 0; i < 65536; ++i) {
        const int16_t s = static_cast<int16_t>(i - 32768);
        std::memcpy(&pcm[static_cast<size_t>(i) * 2], &s, 2);
    }
    return pcm;
}

// Any law other than G711_LAW_A selects mu-law.
uint8_t Encode(int law, int16_t s)
{
    return law == G711_LAW_A ? G711_ALawEncodeSample(s) : G711_MuLawEncodeSample(s);
}

int16_t Decode(int law, uint8_t c)
{
    return law == G711_LAW_A ? G711_ALawDecodeSample(c) : G711_MuLawDecodeSample(c);
}

const char* FfmpegFormat(int law)
{
    return law == G711_LAW_A ? "alaw" : "mulaw";
}

} // namespace

// A-law has no zero level: sample 0 codes to 0xD5, which decodes to 8, and -1 codes to 0x55, which
// decodes to -8. Mu-law sends both to codes that decode to 0. Mu-law samples 32767 and 32000 share
// code 0x80, which decodes to 32124.
TEST(G711, EdgeValues)
{
    struct Case {
        int law;
        int16_t sample;
        uint8_t code;
    } encodeCases[] = {
        {G711_LAW_A, 0, 0xD5},     {G711_LAW_A, -1, 0x55},     {G711_LAW_MU, 0, 0xFF},
        {G711_LAW_MU, -1, 0x7F},   {G711_LAW_MU, 32767, 0x80}, {G711_LAW_MU, 32000, 0x80},
        {G711_LAW_A, 32767, 0xAA}, {G711_LAW_A, -32768, 0x2A}, {G711_LAW_MU, -32768, 0x00},
    };
    for (const Case& c : encodeCases)
        EXPECT_EQ(Encode(c.law, c.sample), c.code) << "law " << c.law << " sample " << c.sample;

    struct DecodeCase {
        int law;
        uint8_t code;
        int16_t sample;
    } decodeCases[] = {
        {G711_LAW_A, 0xD5, 8},       {G711_LAW_A, 0x55, -8},      {G711_LAW_MU, 0xFF, 0},
        {G711_LAW_MU, 0x7F, 0},      {G711_LAW_MU, 0x80, 32124},  {G711_LAW_MU, 0x00, -32124},
        {G711_LAW_A, 0xAA, 32256},   {G711_LAW_A, 0x2A, -32256},
    };
    for (const DecodeCase& c : decodeCases)
        EXPECT_EQ(Decode(c.law, c.code), c.sample) << "law " << c.law << " code " << int(c.code);
}

// Block calls must give the same bytes as the per-sample functions over a whole block. After that,
// each null buffer is refused with a return of 0 and last error 17.
TEST(G711, BlockFunctionsAndNullBuffers)
{
    int16_t pcm[kG711BlockSamples];
    // The samples go up in steps of 397 from -30000, so i = 0 gives -30000 and i = 1 gives -29603.
    for (int i = 0; i < kG711BlockSamples; ++i)
        pcm[i] = static_cast<int16_t>(i * 397 - 30000);
    uint8_t coded[kG711BlockSamples];
    int16_t back[kG711BlockSamples];
    for (int law : {G711_LAW_MU, G711_LAW_A}) {
        // Encode takes a sample count. Decode takes none, and its kG711BlockSamples outputs are
        // all checked.
        ASSERT_EQ(G711_Encode(law, kG711BlockSamples, pcm, coded), 1);
        ASSERT_EQ(G711_Decode(law, coded, back), 1);
        for (int i = 0; i < kG711BlockSamples; ++i) {
            EXPECT_EQ(coded[i], Encode(law, pcm[i]));
            EXPECT_EQ(back[i], Decode(law, coded[i]));
        }
    }
    uint32_t error = 0;
    GetGlobalCtrl()->SetLastError(0);
    // A count of 4 with a null input. The call must refuse before reading anything.
    EXPECT_EQ(G711_Encode(G711_LAW_A, 4, nullptr, coded), 0);
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 17u);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(G711_Encode(G711_LAW_A, 4, pcm, nullptr), 0);
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 17u);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(G711_Decode(G711_LAW_MU, nullptr, back), 0);
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 17u);
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(G711_Decode(G711_LAW_MU, coded, nullptr), 0);
    GetGlobalCtrl()->GetLastError(&error);
    EXPECT_EQ(error, 17u);
}

// Every code decodes exactly as ffmpeg decodes it; ffmpeg's encoder rounds
// to the nearer level where ours truncates, so the two encoders may differ,
// but only by one adjacent level and on a bounded number of samples.
TEST(G711, AgreesWithFfmpeg)
{
    if (!HasProgram("ffmpeg"))
        HALVEX_PEER_MISSING("ffmpeg");
    TempDir dir;
    // codes.bin holds each of the 256 codes once, in order, so decoded sample c belongs to code c.
    std::string codes(256, '\0');
    for (int i = 0; i < 256; ++i)
        codes[static_cast<size_t>(i)] = static_cast<char>(i);
    WriteFile(dir.file("codes.bin"), codes);
    WriteFile(dir.file("all.raw"), AllSamplesPcm());

    for (int law : {G711_LAW_MU, G711_LAW_A}) {
        SCOPED_TRACE(FfmpegFormat(law));
        const std::string decoded = dir.file(std::string("dec_") + FfmpegFormat(law) + ".raw");
        // Law bytes in and 16-bit little-endian PCM out, mono at 8 kHz. 256 codes give 512 bytes.
        CommandResult r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", FfmpegFormat(law), "-ar", "8000",
                                      "-ac", "1", "-i", dir.file("codes.bin"), "-f", "s16le", decoded});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string pcm = ReadFile(decoded);
        ASSERT_EQ(pcm.size(), 512u);
        for (int c = 0; c < 256; ++c) {
            int16_t theirs;
            std::memcpy(&theirs, &pcm[static_cast<size_t>(c) * 2], 2);
            EXPECT_EQ(Decode(law, static_cast<uint8_t>(c)), theirs) << "code " << c;
        }

        const std::string encoded = dir.file(std::string("enc.") + FfmpegFormat(law));
        // The reverse direction: all 65536 samples in, one code byte per sample out.
        r = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                        dir.file("all.raw"), "-f", FfmpegFormat(law), encoded});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string theirCodes = ReadFile(encoded);
        ASSERT_EQ(theirCodes.size(), 65536u);

        // Rank of every decoded level, to tell adjacent codes.
        std::vector<int> levels;
        // levels becomes the sorted distinct decoded values. rank gives a code's index in that
        // list, so two codes whose levels are neighbours differ in rank by exactly 1.
        for (int c = 0; c < 256; ++c)
            levels.push_back(Decode(law, static_cast<uint8_t>(c)));
        std::sort(levels.begin(), levels.end());
        // unique after sort drops repeated levels, such as mu-law 0xFF and 0x7F, which both decode
        // to 0.
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        auto rank = [&](uint8_t c) {
            // Every code's level is in the list, so lower_bound lands on it exactly.
            return std::lower_bound(levels.begin(), levels.end(), Decode(law, c)) - levels.begin();
        };
        int differences = 0;
        for (int i = 0; i < 65536; ++i) {
            const int16_t s = static_cast<int16_t>(i - 32768);
            const uint8_t ours = Encode(law, s);
            const uint8_t theirs = static_cast<uint8_t>(theirCodes[static_cast<size_t>(i)]);
            if (ours == theirs)
                continue;
            ++differences;
            EXPECT_EQ(std::abs(rank(ours) - rank(theirs)), 1) << "sample " << s;
        }
        // At most 964 of the 65536 samples may differ. The count is also recorded as a test
        // property and printed.
        EXPECT_LE(differences, 964);
        RecordProperty(std::string("differences_") + FfmpegFormat(law), differences);
        std::printf("%s: ffmpeg's encoder differs on %d of 65536 samples\n", FfmpegFormat(law), differences);
    }
}

// Python's audioop follows the same reference routines: A-law encoding equals
// ours on every sample; its mu-law encoder negates a negative sample where
// ours complements it, which moves exactly the negative samples that sit on a
// decision level by one code.
TEST(G711, AgreesWithAudioop)
{
    if (!HasProgram("python3"))
        HALVEX_PEER_MISSING("python3");
    TempDir dir;
    WriteFile(dir.file("all.raw"), AllSamplesPcm());
    // The script writes both encodings of all.raw and both decodings of the 256 codes into the
    // files named by arguments 1 to 5. Warnings are turned off so they stay out of the captured
    // output.
    const std::string script =
        "import sys, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import audioop\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "open(sys.argv[2], 'wb').write(audioop.lin2alaw(d, 2))\n"
        "open(sys.argv[3], 'wb').write(audioop.lin2ulaw(d, 2))\n"
        "open(sys.argv[4], 'wb').write(audioop.alaw2lin(bytes(range(256)), 2))\n"
        "open(sys.argv[5], 'wb').write(audioop.ulaw2lin(bytes(range(256)), 2))\n";
    const CommandResult r = RunCommand({"python3", "-c", script, dir.file("all.raw"), dir.file("a.bin"),
                                        dir.file("u.bin"), dir.file("a.raw"), dir.file("u.raw")});
    // A failure whose output mentions audioop is treated as the peer missing, not as a
    // disagreement.
    if (r.exitCode != 0 && r.output.find("audioop") != std::string::npos)
        HALVEX_PEER_MISSING("python3 audioop");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string alaw = ReadFile(dir.file("a.bin"));
    const std::string ulaw = ReadFile(dir.file("u.bin"));
    ASSERT_EQ(alaw.size(), 65536u);
    ASSERT_EQ(ulaw.size(), 65536u);
    // uDiffNonNegative counts the mu-law differences at samples of 0 or above.
    int aDiff = 0, uDiff = 0, uDiffNonNegative = 0;
    for (int i = 0; i < 65536; ++i) {
        const int16_t s = static_cast<int16_t>(i - 32768);
        if (G711_ALawEncodeSample(s) != static_cast<uint8_t>(alaw[static_cast<size_t>(i)]))
            ++aDiff;
        if (G711_MuLawEncodeSample(s) != static_cast<uint8_t>(ulaw[static_cast<size_t>(i)])) {
            ++uDiff;
            if (s >= 0)
                ++uDiffNonNegative;
        }
    }
    EXPECT_EQ(aDiff, 0);
    // Exactly 508 mu-law codes must differ, and none of them at a non-negative sample. Any change
    // in how ours codes negative samples moves this count.
    EXPECT_EQ(uDiff, 508);
    EXPECT_EQ(uDiffNonNegative, 0);

    // Both decoders must give the same level as ours for every one of the 256 codes.
    for (int law : {G711_LAW_A, G711_LAW_MU}) {
        const std::string pcm = ReadFile(dir.file(law == G711_LAW_A ? "a.raw" : "u.raw"));
        ASSERT_EQ(pcm.size(), 512u);
        for (int c = 0; c < 256; ++c) {
            int16_t theirs;
            std::memcpy(&theirs, &pcm[static_cast<size_t>(c) * 2], 2);
            EXPECT_EQ(Decode(law, static_cast<uint8_t>(c)), theirs) << "law " << law << " code " << c;
        }
    }
}
