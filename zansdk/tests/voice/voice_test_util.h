// Shared pieces of the voice tests: test signals, ffmpeg as the independent
// coder, the data-callback collector and signal comparisons.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace voicetest {

using Samples = std::vector<int16_t>;

// A 1 kHz tone followed by a gliding, amplitude-modulated voice-band sweep
// (a stand-in for speech: its level and pitch keep changing).
inline Samples TestSignal(int rate, double seconds)
{
    const int n = int(rate * seconds);
    Samples out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v;
        if (t < seconds / 2) {
            v = 9000.0 * std::sin(2 * M_PI * 1000.0 * t);
        } else {
            const double u = t - seconds / 2;
            const double f = 200.0 + 1200.0 * u / (seconds / 2);
            v = 7000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * u)) * std::sin(2 * M_PI * f * u) +
                2000.0 * std::sin(2 * M_PI * 2.3 * f * u);
        }
        // Multiples of 4, as a 14-bit source gives.
        out[size_t(i)] = int16_t(int(v) & ~3);
    }
    return out;
}

inline std::string ToBytes(const Samples& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

inline Samples FromBytes(const std::string& b, size_t skip = 0)
{
    Samples s;
    if (b.size() <= skip)
        return s;
    s.resize((b.size() - skip) / 2);
    std::memcpy(s.data(), b.data() + skip, s.size() * 2);
    return s;
}

inline bool HaveFfmpeg()
{
    return halvex::test::HasProgram("ffmpeg");
}

#define VOICE_REQUIRE_FFMPEG()                                             \
    do {                                                                   \
        if (!voicetest::HaveFfmpeg()) {                                    \
            if (halvex::test::UnderCi())                                   \
                FAIL() << "ffmpeg is missing";                             \
            GTEST_SKIP() << "ffmpeg is missing";                           \
        }                                                                  \
    } while (0)

// ffmpeg's input options for a coding: -f mulaw / alaw / g726 (2 bits).
inline std::vector<std::string> CodedFormat(int type)
{
    switch (type) {
    case 1: return {"-f", "mulaw", "-ar", "8000", "-ac", "1"};
    case 2: return {"-f", "alaw", "-ar", "8000", "-ac", "1"};
    default: return {"-f", "g726", "-code_size", "2", "-sample_rate", "8000"};
    }
}

// Decodes coded bytes with ffmpeg into 16-bit samples.
inline Samples FfmpegDecode(const halvex::test::TempDir& dir, int type, const std::string& coded)
{
    const std::string in = dir.file("dec_in.bin");
    const std::string out = dir.file("dec_out.raw");
    halvex::test::WriteFile(in, coded);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    for (const std::string& a : CodedFormat(type))
        argv.push_back(a);
    for (const std::string& a : {std::string("-i"), in, std::string("-f"), std::string("s16le"), out})
        argv.push_back(a);
    const auto r = halvex::test::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return FromBytes(halvex::test::ReadFile(out));
}

// Encodes 8 kHz samples with ffmpeg's encoder of the coding.
inline std::string FfmpegEncode(const halvex::test::TempDir& dir, int type, const Samples& pcm)
{
    const std::string in = dir.file("enc_in.raw");
    const std::string out = dir.file("enc_out.bin");
    halvex::test::WriteFile(in, ToBytes(pcm));
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1",
                                     "-i", in};
    if (type == 1)
        argv.insert(argv.end(), {"-f", "mulaw"});
    else if (type == 2)
        argv.insert(argv.end(), {"-f", "alaw"});
    else
        argv.insert(argv.end(), {"-c:a", "g726", "-code_size", "2", "-f", "g726"});
    argv.push_back(out);
    const auto r = halvex::test::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return halvex::test::ReadFile(out);
}

// Signal-to-noise ratio of `got` against `ref` over their common length, in dB.
inline double SnrDb(const Samples& ref, const Samples& got, size_t offset = 0)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i + offset < got.size() && i < ref.size(); ++i) {
        const double r = ref[i], d = double(got[i + offset]) - r;
        signal += r * r;
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

// Half a G.711 quantisation step around a sample, with room for rounding.
inline int G711HalfStep(int sample)
{
    return (std::abs(sample) + 132) / 32 + 8;
}

// What a data callback received, in order.
struct VoiceData {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> calls;   // direction, bytes

    static void Callback(int32_t, char* data, uint32_t length, int32_t direction, void* user)
    {
        auto* self = static_cast<VoiceData*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->calls.emplace_back(direction, std::string(data, length));
    }
    size_t Count(int direction)
    {
        std::lock_guard<std::mutex> lock(mu);
        return size_t(std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.first == direction; }));
    }
    std::vector<size_t> Lengths(int direction)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<size_t> out;
        for (auto& c : calls)
            if (c.first == direction)
                out.push_back(c.second.size());
        return out;
    }
    std::string Joined(int direction)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::string out;
        for (auto& c : calls)
            if (c.first == direction)
                out += c.second;
        return out;
    }
};

} // namespace voicetest
