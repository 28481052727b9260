// Shared pieces of the voice tests: test signals, ffmpeg as the independent
// coder, the data-callback collector and signal comparisons.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace voicetest {

using Samples = std::vector<int16_t>;

inline bool HaveSpeechTools()
{
    return halvex::test::HasProgram("espeak-ng") && halvex::test::HasProgram("sox");
}

#define VOICE_REQUIRE_SPEECH_TOOLS()                                       \
    do {                                                                   \
        if (!voicetest::HaveSpeechTools()) {                               \
            if (halvex::test::UnderCi())                                   \
                FAIL() << "espeak-ng or sox is missing";                   \
            GTEST_SKIP() << "espeak-ng or sox is missing";                 \
        }                                                                  \
    } while (0)

// A spoken sentence: espeak-ng's synthesis resampled with sox to `rate`,
// leading silence cut, peak at -6 dBFS, no dither (so the same bytes every
// run). Made once per rate; empty when a tool failed.
inline const Samples& SpokenSentence(int rate)
{
    static std::mutex mu;
    static std::map<int, Samples> made;
    std::lock_guard<std::mutex> lock(mu);
    if (const auto found = made.find(rate); found != made.end())
        return found->second;
    halvex::test::TempDir dir;
    const std::string wav = dir.file("sentence.wav");
    const std::string raw = dir.file("sentence.raw");
    Samples speech;
    const auto spoken = halvex::test::RunCommand(
        {"espeak-ng", "-w", wav, "The quick brown fox jumps over the lazy dog. Seven slow swans swam south in June."});
    EXPECT_EQ(spoken.exitCode, 0) << spoken.output;
    if (spoken.exitCode == 0) {
        const auto resampled = halvex::test::RunCommand({"sox", "-D", wav, "-r", std::to_string(rate), "-b", "16",
                                                         "-c", "1", "-e", "signed-integer", "-t", "raw", raw,
                                                         "silence", "1", "0.02", "1%", "norm", "-6"});
        EXPECT_EQ(resampled.exitCode, 0) << resampled.output;
        if (resampled.exitCode == 0) {
            const std::string bytes = halvex::test::ReadFile(raw);
            speech.resize(bytes.size() / 2);
            std::memcpy(speech.data(), bytes.data(), speech.size() * 2);
        }
    }
    return made.emplace(rate, std::move(speech)).first->second;
}

// A 1 kHz tone for the first half, then the spoken sentence from its start
// (silence where the sentence is shorter). Every sample is a multiple of 4,
// as a 14-bit source gives. Tests using it first VOICE_REQUIRE_SPEECH_TOOLS().
inline Samples TestSignal(int rate, double seconds)
{
    const int n = int(rate * seconds);
    const int half = n / 2;
    const Samples& speech = SpokenSentence(rate);
    Samples out(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        int v;
        if (i < half)
            v = int(9000.0 * std::sin(2 * M_PI * 1000.0 * double(i) / rate));
        else
            v = size_t(i - half) < speech.size() ? speech[size_t(i - half)] : 0;
        out[size_t(i)] = int16_t(v & ~3);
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
