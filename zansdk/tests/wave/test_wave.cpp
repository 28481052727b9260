// Wave capture and playback: ring size, pacing by a hand-driven clock, the
// full ring, software gain, and the three back-ends (ALSA through
// libasound's own null and file devices, silence when ALSA cannot open the
// device, and files).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "globalctrl/GlobalCtrl.h"
#include "testsupport.h"
#include "wave/Wave.h"
#include "wave/WaveBackend.h"

namespace {

using halvex::test::TempDir;
using halvex::test::WaitUntil;
using namespace std::chrono_literals;

uint32_t LastError()
{
    uint32_t code = 0;
    GetGlobalCtrl()->GetLastError(&code);
    return code;
}

WAVE_FORMAT Format(uint32_t rate)
{
    return WAVE_FORMAT{1, 1, rate, rate * 2, 2, 16, 0};
}

// Time moves only when the test says so. Reads are counted so that a test
// can tell the worker has looked at the clock since the last step.
class ManualClock final : public IWaveClock {
public:
    int64_t NowUs() override
    {
        reads.fetch_add(1);
        return now.load();
    }
    int64_t MaxWaitUs() override { return 200; }
    void Set(int64_t us) { now.store(us); }
    // Waits until the worker has read the clock twice more.
    bool Observed()
    {
        const uint64_t start = reads.load();
        return WaitUntil([&] { return reads.load() >= start + 2; }, 2s);
    }

    std::atomic<int64_t> now{0};
    std::atomic<uint64_t> reads{0};
};

struct Captured {
    std::mutex mu;
    std::vector<std::pair<int64_t, std::string>> blocks;   // clock time, data
    ManualClock* clock = nullptr;

    static int Callback(char* data, uint32_t length, void* user)
    {
        auto* self = static_cast<Captured*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->blocks.emplace_back(self->clock != nullptr ? self->clock->now.load() : 0, std::string(data, length));
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return blocks.size();
    }
};

class Wave : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ZANSDK_AUDIO_BACKEND");
        unsetenv("ZANSDK_AUDIO_DEVICE");
        unsetenv("ZANSDK_AUDIO_CAPTURE_FILE");
        unsetenv("ZANSDK_AUDIO_PLAYBACK_FILE");
        WaveSetClock(&clock);
    }
    void TearDown() override { WaveSetClock(nullptr); }

    ManualClock clock;
    TempDir dir;
};

TEST_F(Wave, RingSizeIsComputedInTheStatedOrder)
{
    struct Case { uint32_t bytesPerSecond, block, count; };
    const Case cases[] = {{16000, 320, 12}, {32000, 1280, 6}, {16000, 640, 6}, {16000, 6000, 0}, {16000, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(WaveBlockCount(c.bytesPerSecond, c.block), c.count) << c.bytesPerSecond << "/" << c.block;
}

TEST_F(Wave, NullArgumentsAreRefused)
{
    const WAVE_FORMAT format = Format(8000);
    EXPECT_EQ(WaveIn_Create(nullptr, 320, &Captured::Callback, nullptr), nullptr);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(WaveIn_Create(&format, 320, nullptr, nullptr), nullptr);
    EXPECT_EQ(LastError(), 17u);
    EXPECT_EQ(WaveOut_Create(nullptr, 320), nullptr);
    for (auto call : {+[] { return WaveIn_Destroy(nullptr); }, +[] { return WaveOut_Destroy(nullptr); },
                      +[] { return WaveOut_Write(nullptr, "x", 1); }, +[] { return WaveOut_SetVolume(nullptr, 1); }}) {
        GetGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(LastError(), 17u);
    }
}

// 16000 bytes/s in 320-byte blocks: one 320-byte callback at every 20 ms of
// clock time and none between.
TEST_F(Wave, CaptureCallsBackEveryBlockDuration)
{
    setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
    Captured captured;
    captured.clock = &clock;
    const WAVE_FORMAT format = Format(8000);
    CWaveIn* in = WaveIn_Create(&format, 320, &Captured::Callback, &captured);
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(WaveIn_DeviceName(in), "silent");
    for (int k = 1; k <= 5; ++k) {
        clock.Set(k * 20000 - 1);
        ASSERT_TRUE(clock.Observed());
        EXPECT_EQ(captured.Count(), size_t(k - 1)) << "early at block " << k;
        clock.Set(k * 20000);
        ASSERT_TRUE(WaitUntil([&] { return captured.Count() == size_t(k); }, 2s)) << k;
    }
    EXPECT_EQ(WaveIn_Destroy(in), 0);
    for (const auto& block : captured.blocks) {
        EXPECT_EQ(block.second, std::string(320, '\0'));
    }
    for (size_t i = 0; i < captured.blocks.size(); ++i)
        EXPECT_EQ(captured.blocks[i].first, int64_t(i + 1) * 20000);
}

// The 13th write at once to a 12-block ring finds its block still queued;
// once the first block has played, its slot takes a write again.
TEST_F(Wave, FullRingRefusesTheThirteenthWrite)
{
    setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
    const WAVE_FORMAT format = Format(8000);
    CWaveOut* out = WaveOut_Create(&format, 320);
    ASSERT_NE(out, nullptr);
    const std::string block(320, '\x11');
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(WaveOut_Write(out, block.data(), 320), 0) << i;
    EXPECT_EQ(WaveOut_Write(out, block.data(), 320), -1);
    EXPECT_EQ(WaveOut_Written(out), 12u);
    clock.Set(20000);
    ASSERT_TRUE(WaitUntil([&] { return WaveOut_Played(out) == 1; }, 2s));
    EXPECT_EQ(WaveOut_Write(out, block.data(), 320), 0);
    EXPECT_EQ(WaveOut_Write(out, block.data(), 320), -1);
    EXPECT_EQ(WaveOut_Write(out, nullptr, 320), -1);
    EXPECT_EQ(WaveOut_Destroy(out), 0);
}

std::vector<int16_t> WavSamples(const std::string& wav)
{
    std::vector<int16_t> samples;
    if (wav.size() < 44)
        return samples;
    samples.resize((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

// The file back-end plays into a WAV file at the gain of the low 16 bits of
// the volume: 0x8000 halves, 0x12345 acts as 0x2345, 0 is silence.
TEST_F(Wave, FilePlaybackAppliesSoftwareGain)
{
    struct Case { uint32_t volume; int16_t expected; };
    const Case cases[] = {{0xFFFF, 10000}, {0x8000, 5000}, {0x12345, int16_t(10000 * 0x2345 / 0xFFFF)}, {0, 0}};
    for (const Case& c : cases) {
        const std::string path = dir.file("out.wav");
        setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
        setenv("ZANSDK_AUDIO_PLAYBACK_FILE", path.c_str(), 1);
        const WAVE_FORMAT format = Format(8000);
        CWaveOut* out = WaveOut_Create(&format, 320);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(WaveOut_DeviceName(out), "file");
        EXPECT_EQ(WaveOut_SetVolume(out, c.volume), 0);
        std::vector<int16_t> pcm(160, 10000);
        ASSERT_EQ(WaveOut_Write(out, reinterpret_cast<const char*>(pcm.data()), 320), 0);
        clock.Set(clock.now.load() + 20000);
        ASSERT_TRUE(WaitUntil([&] { return WaveOut_Played(out) == 1; }, 2s));
        EXPECT_EQ(WaveOut_Destroy(out), 0);
        const std::string wav = halvex::test::ReadFile(path);
        ASSERT_EQ(wav.substr(0, 4), "RIFF");
        const std::vector<int16_t> samples = WavSamples(wav);
        ASSERT_EQ(samples.size(), 160u) << c.volume;
        for (int16_t s : samples)
            ASSERT_EQ(s, c.expected) << std::hex << c.volume;
    }
}

// Capture from a WAV file hands its data chunk, then silence; a raw file is
// taken as it stands; a missing file fails with the device error.
TEST_F(Wave, FileCaptureReadsWavOrRawThenSilence)
{
    std::string data;
    for (int i = 0; i < 200; ++i)
        data += char(i), data += char(0x10);
    std::string wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x40\x1f\0\0\x80\x3e\0\0\2\0\x10\0LIST\4\0\0\0abcddata", 52);
    wav += std::string("\x90\x01\0\0", 4) + data;
    struct Case { std::string file; };
    for (const std::string& content : {wav, data}) {
        const std::string path = dir.file("in.bin");
        halvex::test::WriteFile(path, content);
        setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
        setenv("ZANSDK_AUDIO_CAPTURE_FILE", path.c_str(), 1);
        Captured captured;
        clock.Set(0);
        const WAVE_FORMAT format = Format(8000);
        CWaveIn* in = WaveIn_Create(&format, 320, &Captured::Callback, &captured);
        ASSERT_NE(in, nullptr);
        clock.Set(60000);
        ASSERT_TRUE(WaitUntil([&] { return captured.Count() >= 3; }, 2s));
        EXPECT_EQ(WaveIn_Destroy(in), 0);
        std::string got;
        for (const auto& block : captured.blocks)
            got += block.second;
        EXPECT_EQ(got.substr(0, 400), data);
        EXPECT_EQ(got.substr(400, 560), std::string(560, '\0'));
    }
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("missing.raw").c_str(), 1);
    const WAVE_FORMAT format = Format(8000);
    EXPECT_EQ(WaveIn_Create(&format, 320, &Captured::Callback, nullptr), nullptr);
    EXPECT_EQ(LastError(), 30u);
}

// ALSA itself: libasound's null device for both directions and its file
// plug-in for playback run the real open, parameter, read and write calls.
TEST_F(Wave, AlsaNullAndFileDevices)
{
    const WAVE_FORMAT format = Format(8000);
    setenv("ZANSDK_AUDIO_DEVICE", "null", 1);
    Captured captured;
    CWaveIn* in = WaveIn_Create(&format, 320, &Captured::Callback, &captured);
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(WaveIn_DeviceName(in), "alsa");
    clock.Set(40000);
    ASSERT_TRUE(WaitUntil([&] { return captured.Count() >= 2; }, 2s));
    EXPECT_EQ(WaveIn_Destroy(in), 0);
    EXPECT_EQ(captured.blocks[0].second, std::string(320, '\0'));

    const std::string raw = dir.file("alsa.raw");
    const std::string device = "file:'" + raw + "',raw";
    setenv("ZANSDK_AUDIO_DEVICE", device.c_str(), 1);
    CWaveOut* out = WaveOut_Create(&format, 320);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(WaveOut_DeviceName(out), "alsa");
    EXPECT_EQ(WaveOut_SetVolume(out, 0x8000), 0);
    std::vector<int16_t> pcm(160);
    for (int i = 0; i < 160; ++i)
        pcm[size_t(i)] = int16_t(i * 100 - 8000);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(WaveOut_Write(out, reinterpret_cast<const char*>(pcm.data()), 320), 0);
    clock.Set(clock.now.load() + 60000);
    ASSERT_TRUE(WaitUntil([&] { return WaveOut_Played(out) == 3; }, 2s));
    EXPECT_EQ(WaveOut_Destroy(out), 0);
    const std::string written = halvex::test::ReadFile(raw);
    ASSERT_GE(written.size(), 320u);
    std::vector<int16_t> got(160);
    std::memcpy(got.data(), written.data(), 320);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(got[size_t(i)], int16_t(pcm[size_t(i)] * 0x8000 / 0xFFFF)) << i;
}

// A device ALSA cannot open gives the silent back-end, which still paces.
TEST_F(Wave, MissingAlsaDeviceFallsBackToSilence)
{
    setenv("ZANSDK_AUDIO_DEVICE", "halvex_no_such_device", 1);
    const WAVE_FORMAT format = Format(16000);
    Captured captured;
    CWaveIn* in = WaveIn_Create(&format, 1280, &Captured::Callback, &captured);
    ASSERT_NE(in, nullptr);
    EXPECT_STREQ(WaveIn_DeviceName(in), "silent");
    clock.Set(39999);
    ASSERT_TRUE(clock.Observed());
    EXPECT_EQ(captured.Count(), 0u);
    clock.Set(40000);
    ASSERT_TRUE(WaitUntil([&] { return captured.Count() == 1; }, 2s));
    EXPECT_EQ(WaveIn_Destroy(in), 0);
    EXPECT_EQ(captured.blocks[0].second, std::string(1280, '\0'));

    CWaveOut* out = WaveOut_Create(&format, 1280);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(WaveOut_DeviceName(out), "silent");
    EXPECT_EQ(WaveOut_Destroy(out), 0);
}

} // namespace
